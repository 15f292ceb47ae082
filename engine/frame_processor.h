/* Frame processor: turns one hop of host-rate audio into one hop of
 * enhanced audio, three internal hops (plus the limiter's 31 samples) late.
 * Works only on the records' own buffers and never allocates. Plain C.
 *
 * A hop runs in three steps: the front (input bounding, resampling,
 * analysis, features) and the back (band gains, deep filter, synthesis,
 * intensity blend, state guard, resampling back, limiter) of each channel,
 * with the network between them run over all channels at once, so that
 * its weights are read once per hop for the whole handle. Channels stay
 * independent: each one's output is exactly what it would be alone. */
#ifndef CALYX_FRAME_PROCESSOR_H
#define CALYX_FRAME_PROCESSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Floor of the running mean of the low-bin magnitudes (CALYX_SPEC_NORM_FLOOR,
 * 1e-8f; see engine/frame.toml). */
extern const float kSpecNormFloor;

struct calyx_proc;

/* The channels of one handle, driven by one interleaved dynamic queue. */
typedef struct calyx_channel_set {
    struct calyx_proc *const *procs; /* one stream processor per channel */
    uint32_t count;
} calyx_channel_set;

/* Returns the running state (analysis and overlap buffers, spectra behind
 * the deep filter, dry delay, running means, the network's memory) to its
 * start values; components, window, weights and intensity stay. Called at
 * set-up and when a hop produced a non-finite value, so that one bad hop
 * cannot spoil the rest of the stream. */
void calyx_frame_reset(struct calyx_proc *proc);

/* Frame callback of one channel's own queue: `user_data` is its calyx_proc.
 * Always returns 0. */
int32_t calyx_process_inner(void *user_data, const float *input, float *output);

/* Frame callback of a handle's interleaved queue: `user_data` is a
 * calyx_channel_set. Always returns 0. */
int32_t calyx_process_channels(void *user_data, const float *input, float *output);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_FRAME_PROCESSOR_H */
