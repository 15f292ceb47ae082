/* Recurrent (GRU, 256 units) and grouped-linear operators: the network's
 * temporal memory and its dense layers.
 *
 * GRU weights are ten consecutive parameter records starting at *cursor:
 * W_ir, W_iz, W_in, W_hr, W_hz, W_hn ([layer][unit j][input k], 256 x 256
 * per layer, row-major), then b_r, b_z, b_in, b_hn ([layer][256]). Each
 * call reads its ten records and advances *cursor by 10. The hidden state
 * is the caller's (256 floats per layer, zeroed at set-up) and is replaced
 * in place after all units of a layer are computed.
 *
 * Grouped linear weights are [group][input][output]; input chunk g of I
 * values feeds only output chunk g of O values; no bias. `scratch` holds at
 * least O floats. Nothing allocates; each operator has a `_float` twin with
 * the same arguments on float arrays. Plain C. */
#ifndef CALYX_NN_OPS_RECURRENT_H
#define CALYX_NN_OPS_RECURRENT_H

#include <stdint.h>

#include "half_weights.h"
#include "nn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One GRU layer: x (256) -> y (256); h (256) is the state, in and out. */
void op_gru_nl1_io256(const dtype_t *x, dtype_t *y, dtype_t *h,
                      const param_record *params, uint64_t *cursor);
void op_gru_nl1_io256_float(const float *x, float *y, float *h,
                            const param_record *params, uint64_t *cursor);

/* Two stacked GRU layers: h is 512 floats (layer 0, then layer 1); scratch
 * (256) receives layer 0's output, which feeds layer 1; y is layer 1's new
 * state. Layer 1 uses the second half of every record. */
void op_gru_nl2_io256(const dtype_t *x, dtype_t *y, dtype_t *h,
                      const param_record *params, uint64_t *cursor, dtype_t *scratch);
void op_gru_nl2_io256_float(const float *x, float *y, float *h,
                            const param_record *params, uint64_t *cursor, float *scratch);

/* B rows of G chunks: out[(b*G + g)*O + o] = sum_i in[(b*G + g)*I + i] * W[g][i][o]. */
void op_grouped_linear_einsum(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                              const dtype_t *weights, uint32_t I, uint32_t O,
                              uint32_t G, uint32_t B);
void op_grouped_linear_einsum_float(const float *in, float *out, float *scratch,
                                    const float *weights, uint32_t I, uint32_t O,
                                    uint32_t G, uint32_t B);

/* As above, each output rectified: max(v, +0). */
void op_grouped_linear_einsum_relu(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                                   const dtype_t *weights, uint32_t I, uint32_t O,
                                   uint32_t G, uint32_t B);
void op_grouped_linear_einsum_relu_float(const float *in, float *out, float *scratch,
                                         const float *weights, uint32_t I, uint32_t O,
                                         uint32_t G, uint32_t B);

/* As above, each output through tanhf. */
void op_grouped_linear_einsum_tanh(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                                   const dtype_t *weights, uint32_t I, uint32_t O,
                                   uint32_t G, uint32_t B);
void op_grouped_linear_einsum_tanh_float(const float *in, float *out, float *scratch,
                                         const float *weights, uint32_t I, uint32_t O,
                                         uint32_t G, uint32_t B);

/* Streams: the layers above over `streams` independent inputs that share
 * the weights (the channels of one handle). Stream i reads x[i] / in[i],
 * writes y[i] / out[i] and carries h[i] (scratch[i] for two layers); every
 * stream's result is bit for bit what a call of its own gives, while each
 * weight row is fetched from memory once for all of them. streams is at
 * most CALYX_NN_MAX_STREAMS (nn_types.h); 0 does nothing. */

typedef enum op_activation { op_act_none = 0, op_act_relu = 1, op_act_tanh = 2 } op_activation;

/* `half`, when not null, holds half-precision copies of the matrices,
 * which are then read instead of the float records (the biases stay
 * float). */
void op_gru_nl1_io256_streams(const float *const *x, float *const *y, float *const *h,
                              uint32_t streams, const param_record *params, uint64_t *cursor,
                              const half_weights *half);
void op_gru_nl2_io256_streams(const float *const *x, float *const *y, float *const *h,
                              float *const *scratch, uint32_t streams,
                              const param_record *params, uint64_t *cursor,
                              const half_weights *half);
/* Layer `layer` (0 or 1) alone of the GRU whose ten records start at
 * `first`: h[i] points at the whole state (layer 1's 256 values follow
 * layer 0's). Two calls, layer 0 then layer 1, are op_gru_nl2_io256_streams
 * bit for bit; a caller running several frames of a stream can so finish
 * one layer for every frame while its 1.5 MB of weights stay in cache. */
void op_gru_layer_streams(const float *const *x, float *const *y, float *const *h,
                          uint32_t streams, const param_record *params, uint64_t first,
                          uint32_t layer, const half_weights *half);
/* op_gru_layer_streams in two steps. The input part needs only x, so a
 * caller with several frames of a stream forms it for all of them in one
 * pass (each frame a "stream" here; any count, the weights then serve them
 * all) before the recurrence takes the frames one by one. sums[i] holds
 * 4 x 256 floats: the input step fills three quarters, the state step
 * completes them and applies the gates (h, y as above, at most
 * CALYX_NN_MAX_STREAMS streams). The two steps give op_gru_layer_streams's
 * results bit for bit. */
void op_gru_input_streams(const float *const *x, float *const *sums, uint32_t streams,
                          const param_record *params, uint64_t first, uint32_t layer,
                          const half_weights *half);
void op_gru_state_streams(float *const *sums, float *const *y, float *const *h, uint32_t streams,
                          const param_record *params, uint64_t first, uint32_t layer,
                          const half_weights *half);
/* `scratch` holds at least O floats, shared by the streams. With
 * `weights_half` not null the weights are read from it instead. */
void op_grouped_linear_streams(const float *const *in, float *const *out, float *scratch,
                               const float *weights, const uint16_t *weights_half, uint32_t I,
                               uint32_t O, uint32_t G, uint32_t B, uint32_t streams,
                               op_activation act);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_NN_OPS_RECURRENT_H */
