/* Test seam of the engine interface, not part of the public header.
 * Plain C. */
#ifndef CALYX_TESTING_H
#define CALYX_TESTING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stream processor of `channel` in a set-up handle (null otherwise), so
 * that tests can inspect or corrupt its state. */
struct CX_HANDLE;
struct calyx_proc;
struct calyx_proc *calyx_handle_processor(struct CX_HANDLE *handle, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_TESTING_H */
