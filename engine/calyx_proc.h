/* Stream processor: enhances one mono channel at the host's sample rate.
 *
 * The record owns every component and buffer of one channel. Its dynamic
 * queue cuts host blocks of any length into hops of `hop_in` host samples
 * (10 ms at the internal rate) and calls the frame processor once per hop.
 * All storage is taken in calyx_proc_setup and released in
 * calyx_proc_destroy; processing never allocates. The parameter table is
 * shared, read only, and not owned. Plain C. */
#ifndef CALYX_PROC_H
#define CALYX_PROC_H

#include <stdint.h>

#include "proc_record.h"

#ifdef __cplusplus
extern "C" {
#endif



/* Builds a zero-filled record for `channels` (the engine passes 1) at
 * `sample_rate`, processing internally at `internal_rate` (44100 or 48000).
 * block_size 0 selects free mode in the queue. Returns 0, or the code of the
 * first component whose setup refused its arguments (then the record is left
 * not set up with nothing allocated). Allocation failure ends the process
 * with status 1. */
int32_t calyx_proc_setup(calyx_proc *proc, uint32_t channels, uint32_t sample_rate,
                         uint32_t internal_rate, uint32_t block_size,
                         const param_record *params, int32_t param_count);

/* Lets the record take runs of up to `hops` hops (calyx_process_channel_hops):
 * allocates the network's frame slots and the per-hop copies (about 68 KB
 * per hop; nothing for 1, which keeps the record hop by hop). Returns 0, or
 * -1 for a record that is not set up or hops outside 1 ..
 * CALYX_MAX_RUN_HOPS. Allocation failure ends the process with status 1. */
int32_t calyx_proc_setup_hops(calyx_proc *proc, uint32_t hops);
/* Sets the intensity (0 = unchanged input, 1 = full enhancement); the gain
 * stages ramp to it across the next hop. */
int32_t calyx_proc_update(calyx_proc *proc, float intensity);

/* Processes `frames` samples; output lags input by the queue latency plus
 * three internal hops plus the limiter's 31 samples. Input and output may
 * be the same buffer. */
int32_t calyx_proc_process(calyx_proc *proc, const float *input, float *output,
                           uint32_t frames);

/* The queue's part of the latency, in host-rate samples. */
int32_t calyx_proc_get_queue_latency(calyx_proc *proc, uint32_t *out);

/* The whole delay from input to output in host-rate samples: the queue's
 * part, three hops, the limiter's 31 samples and the resamplers' delay. */
int32_t calyx_proc_get_latency_frames(calyx_proc *proc, uint32_t *out);

/* Releases every buffer and component; a record that is not set up is left
 * alone. The parameter table is not released. */
int32_t calyx_proc_destroy(calyx_proc *proc);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_PROC_H */
