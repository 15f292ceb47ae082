/* Test seam of the engine interface, not part of the public header.
 * Plain C. */
#ifndef CALYX_TESTING_H
#define CALYX_TESTING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes handles set up from now on read the network's dense and recurrent
 * weights in half precision (on != 0) or in float (0), whatever the build
 * chose with CALYX_HALF_WEIGHTS. Not for use while another thread sets up
 * a handle. */
void calyx_use_half_weights(int on);

/* The stream processor of `channel` in a set-up handle (null otherwise), so
 * that tests can inspect or corrupt its state. */
struct CX_HANDLE;
struct calyx_proc;
struct calyx_proc *calyx_handle_processor(struct CX_HANDLE *handle, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_TESTING_H */
