/* The network graph: one call of `model` turns one frame's 32 band features
 * and 96-bin complex spectrum into 32 band gains and the 5-tap complex
 * deep-filter coefficients of those 96 bins.
 *
 * The network state is caller-owned (the stream processor allocates it):
 * three ring positions followed by CALYX_MODEL_STATE_BUFFER_COUNT dtype_t
 * buffers, each 64-byte aligned, with the sizes listed in
 * CALYX_MODEL_STATE_BUFFERS (network_layout.h, generated from
 * network.toml). The first CALYX_MODEL_STATE_PERSISTENT buffers (rings and
 * recurrent states) and the three positions are the network's whole memory
 * and must be zeroed before the first frame; the others are workspace,
 * rewritten every frame before they are read. Plain C. */
#ifndef CALYX_NN_MODEL_H
#define CALYX_NN_MODEL_H

#include <stdint.h>

#include "half_weights.h"
#include "network_layout.h"
#include "nn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALYX_MODEL_STATE_MEMBER_(name, floats) dtype_t *name;
typedef struct model_state {
    uint32_t band_window_pos;  /* ring position of the band-feature window */
    uint32_t spec_window_pos;  /* ring position of the spectrum window */
    uint32_t df_window_pos;    /* slot of df_ring that the next c0 map replaces (0..4) */
    CALYX_MODEL_STATE_BUFFERS(CALYX_MODEL_STATE_MEMBER_)
} model_state;
#undef CALYX_MODEL_STATE_MEMBER_

/* One frame of the network.
 * band_features: 32 values; spec_features: 192 values (96 real parts, then
 * 96 imaginary parts); band_gains (out): 32 values in [0, 1];
 * df_coefs (out): 960 values, [tap 5][bin 96][re, im].
 * params: the parameter table of params.h (CALYX_NET_RECORD_COUNT records
 * in the layout of network_layout.h), read only. */
void model(const dtype_t *band_features, const dtype_t *spec_features,
           dtype_t *band_gains, dtype_t *df_coefs,
           const param_record *params, model_state *state);

/* `streams` frames of as many independent streams (the channels of one
 * handle) at once: stream i reads band_features[i] and spec_features[i],
 * writes band_gains[i] and df_coefs[i] and carries states[i]. Each stream's
 * outputs are bit for bit those of `model` on that stream alone; the dense
 * and recurrent layers' weights (nearly all of the 9.2 MB) are read from
 * memory once for all streams. 1 <= streams <= CALYX_NN_MAX_STREAMS.
 * `half`, when not null, holds half-precision copies of those layers'
 * matrices, which are read instead (half the bytes per frame). */
void model_streams(uint32_t streams, const dtype_t *const *band_features,
                   const dtype_t *const *spec_features, dtype_t *const *band_gains,
                   dtype_t *const *df_coefs, const param_record *params,
                   model_state *const *states, const half_weights *half);

/* `frames` consecutive frames of each of `streams` streams in one call:
 * every array is frame-major, entry f x streams + i being frame f of stream
 * i. states[i] (frame 0) is stream i's state; states[f x streams + i] for
 * f > 0 is a frame slot bound to it with model_frame_slot_bind. Each frame's
 * outputs are bit for bit those of `frames` successive model_streams calls,
 * while each dense or recurrent layer runs for every frame before the next
 * layer starts, so its weights are read from memory once per call and from
 * the core's cache for the later frames. The slots' ring positions and
 * buffers are left undefined; the stream's state ends after the last frame.
 * 1 <= streams <= CALYX_NN_MAX_STREAMS, frames >= 1. */
void model_frames(uint32_t frames, uint32_t streams, const dtype_t *const *band_features,
                  const dtype_t *const *spec_features, dtype_t *const *band_gains,
                  dtype_t *const *df_coefs, const param_record *params,
                  model_state *const *states, const half_weights *half);

/* Floats of storage that one frame slot owns (the buffers that carry a
 * frame from one layer to the next; about 57 KB); the rest of a slot is the
 * stream's own memory and workspace, shared. */
uint64_t model_frame_slot_floats(void);

/* Makes `slot` a frame slot of `stream`: its own buffers in `storage`
 * (model_frame_slot_floats() floats, 64-byte aligned, owned by the
 * caller), every other buffer the stream's. Binding allocates nothing. */
void model_frame_slot_bind(model_state *slot, const model_state *stream, float *storage);

/* The stages of `model`, in call order: together one frame, the same
 * values as `model` (which runs the deep filter's convolution branch,
 * here part of decoder_02, with the encoders). */
void encoder_01(const dtype_t *band_features, const param_record *params, model_state *state);
void encoder_02(const dtype_t *spec_features, const param_record *params, model_state *state);
void encoder_03(const param_record *params, model_state *state);
void decoder_01(dtype_t *band_gains, const param_record *params, model_state *state);
void decoder_02(dtype_t *df_coefs, const param_record *params, model_state *state);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_NN_MODEL_H */
