/* Frame processor: turns one hop of host-rate audio into one hop of
 * enhanced audio, three internal hops (plus the limiter's 31 samples) late.
 * Works only on the records' own buffers and never allocates. Plain C.
 *
 * A hop runs in three steps: the front (input bounding, resampling,
 * analysis, features) and the back (band gains, deep filter, synthesis,
 * intensity blend, state guard, resampling back, limiter) of each channel,
 * with the network between them run over all channels at once, so that
 * its weights are read once per hop for the whole handle; when one call
 * brings several hops, over all of them too (a run). Channels stay
 * independent and runs invisible: each channel's output is exactly what it
 * would be alone, hop by hop. */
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

/* Floats a channel keeps per hop of a run: the hop at the internal rate
 * (480), its spectrum (962), features (32 + 192) and the network's outputs
 * (32 + 960), padded to 64 bytes. */
#define CALYX_HOP_SLOT_FLOATS 2672

/* Most hops in one run. Eight bring the network to about half its per-hop
 * cost (the later frames read the weights from the core's cache); each
 * further hop would add 68 KB per channel for a few percent. */
#define CALYX_MAX_RUN_HOPS 8

/* Hops callback of a handle's interleaved queue (dynamic_queue_setup_hops):
 * the fronts of all `hops` hops of every channel, the network over all of
 * them (each dense layer's weights read once for the run), then the backs.
 * Every channel needs batch_hops >= hops (calyx_proc_setup_hops). Outputs
 * are bit for bit those of `hops` calls of calyx_process_channels, also
 * when a channel restarts its state within the run: its later hops are then
 * done again hop by hop from their kept input. Always returns 0. */
int32_t calyx_process_channel_hops(void *user_data, const float *input, float *output,
                                   uint32_t hops);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_FRAME_PROCESSOR_H */
