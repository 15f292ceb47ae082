// GRU (CALYX_NET_UNITS units, 256 in the shipped network; one or two layers) and grouped linear operators. The
// weight streaming is done by the dispatched inner loops of nn_simd.h; the
// gate arithmetic here is shared by every instruction set. Every operator
// runs over one or more streams that share the weights; the single-stream
// entry points are streams of one.
#include "ops_recurrent.h"

#include <math.h>
#include <string.h>

#include "network_layout.h"
#include "nn_simd.h"

namespace {

// The width comes from the network description; the operators' names keep
// the shipped width.
const uint32_t kUnits = CALYX_NET_UNITS;
const uint64_t kLayerMatrix = (uint64_t)kUnits * kUnits;

// tanh(x) as 1 - 2 / (e^2x + 1), as the GRU gates take it: one expf, where
// the C library's tanhf costs about three times as much.
// Within 1.8e-7 of tanhf over every finite float (absolute; the values lie in [-1, 1]),
// exactly +-1 beyond |x| of about 44 and NaN for NaN.
inline float tanh_exp(float x) { return 1.0f - 2.0f / (expf(2.0f * x) + 1.0f); }

// One part of the sums (the input part: W = the first three matrices, v =
// x; the state part: the last three, v = h) for n streams; Wh, when not
// null, holds the matrices in half precision instead of W.
void gru_part(const float *const W[6], const uint16_t *const *Wh, const float *const *v, uint32_t n,
              bool state, float *const *sums) {
    const calyx_nn::kernel_set &k = calyx_nn::active_kernels();
    const int first = state ? 3 : 0;
    if (Wh != nullptr) k.gru_part_half(Wh + first, v, n, kUnits, kUnits, state, sums);
    else k.gru_part(W + first, v, n, kUnits, kUnits, state, sums);
}

// The state part and the gates for n streams whose input part is in sums.
// b: b_r, b_z, b_in, b_hn of this layer. y[i] may alias h[i]: every dot
// product is taken before the first output is written, and unit j reads
// only h[j] afterwards.
void gru_finish(float *const *sums, float *const *y, float *const *h, uint32_t n,
                const float *const W[6], const uint16_t *const *Wh, const float *const b[4]) {
    gru_part(W, Wh, h, n, true, sums);
    const calyx_nn::kernel_set &k = calyx_nn::active_kernels();
    for (uint32_t i = 0; i < n; ++i) {
        k.gru_gates(sums[i], b, h[i], y[i], kUnits);
        if (y[i] != h[i]) memcpy(h[i], y[i], kUnits * sizeof(float));
    }
}

// Layer `layer` of the ten records starting at record `first`; Wh is left
// null unless `half` holds copies of the six matrices.
const uint16_t *const *gru_params(const param_record *params, uint64_t first, uint32_t layer,
                                  const half_weights *half, const float *W[6], const float *b[4],
                                  const uint16_t *Wh[6]) {
    const param_record *rec = params + first;
    for (int i = 0; i < 6; ++i) W[i] = rec[i].data + layer * kLayerMatrix;
    for (int i = 0; i < 4; ++i) b[i] = rec[6 + i].data + (uint64_t)layer * kUnits;
    if (half == nullptr) return nullptr;
    for (int i = 0; i < 6; ++i) {
        const uint16_t *m = half->record[first + i];
        if (m == nullptr) return nullptr;
        Wh[i] = m + layer * kLayerMatrix;
    }
    return Wh;
}

// Stream i's pointer advanced by `offset` floats, for every stream.
void offset_all(float *const *base, uint64_t offset, uint32_t n, float **out) {
    for (uint32_t i = 0; i < n; ++i) out[i] = base[i] + offset;
}

float activate(float v, op_activation act) {
    switch (act) {
    case op_act_relu:
        return v > 0.0f ? v : 0.0f;
    case op_act_tanh:
        return tanh_exp(v);
    default:
        return v;
    }
}

}  // namespace

extern "C" {

void op_gru_nl1_io256_streams(const float *const *x, float *const *y, float *const *h,
                              uint32_t streams, const param_record *params, uint64_t *cursor,
                              const half_weights *half) {
    op_gru_layer_streams(x, y, h, streams, params, *cursor, 0, half);
    *cursor += 10;
}

void op_gru_nl2_io256_streams(const float *const *x, float *const *y, float *const *h,
                              float *const *scratch, uint32_t streams,
                              const param_record *params, uint64_t *cursor,
                              const half_weights *half) {
    op_gru_layer_streams(x, scratch, h, streams, params, *cursor, 0, half);
    op_gru_layer_streams(scratch, y, h, streams, params, *cursor, 1, half);
    *cursor += 10;
}

void op_gru_layer_streams(const float *const *x, float *const *y, float *const *h,
                          uint32_t streams, const param_record *params, uint64_t first,
                          uint32_t layer, const half_weights *half) {
    if (streams == 0) return;
    // The sums of every stream (4 KB each) sit on the stack: no allocation
    // on the audio path, and streams is bounded by CALYX_NN_MAX_STREAMS.
    alignas(64) float sums[CALYX_NN_MAX_STREAMS][4 * kUnits];
    float *s_of[CALYX_NN_MAX_STREAMS];
    for (uint32_t i = 0; i < streams; ++i) s_of[i] = sums[i];
    op_gru_input_streams(x, s_of, streams, params, first, layer, half);
    op_gru_state_streams(s_of, y, h, streams, params, first, layer, half);
}

void op_gru_input_streams(const float *const *x, float *const *sums, uint32_t streams,
                          const param_record *params, uint64_t first, uint32_t layer,
                          const half_weights *half) {
    if (streams == 0) return;
    const float *W[6], *b[4];
    const uint16_t *Wh[6];
    const uint16_t *const *wh = gru_params(params, first, layer, half, W, b, Wh);
    gru_part(W, wh, x, streams, false, sums);
}

void op_gru_state_streams(float *const *sums, float *const *y, float *const *h, uint32_t streams,
                          const param_record *params, uint64_t first, uint32_t layer,
                          const half_weights *half) {
    if (streams == 0) return;
    const float *W[6], *b[4];
    const uint16_t *Wh[6];
    float *state[CALYX_NN_MAX_STREAMS];
    offset_all(h, (uint64_t)layer * kUnits, streams, state);
    const uint16_t *const *wh = gru_params(params, first, layer, half, W, b, Wh);
    gru_finish(sums, y, state, streams, W, wh, b);
}

void op_grouped_linear_streams(const float *const *in, float *const *out, float *scratch,
                               const float *weights, const uint16_t *weights_half, uint32_t I,
                               uint32_t O, uint32_t G, uint32_t B, uint32_t streams,
                               op_activation act) {
    const calyx_nn::kernel_set &k = calyx_nn::active_kernels();
    const uint64_t group_weights = (uint64_t)I * O;
    // Group by group, so that one group's weights serve every stream while
    // they are in cache.
    for (uint32_t bg = 0; bg < B; ++bg) {
        for (uint32_t g = 0; g < G; ++g) {
            const uint64_t chunk = (uint64_t)bg * G + g;
            for (uint32_t i = 0; i < streams; ++i) {
                if (weights_half != nullptr)
                    k.rowcomb_half(in[i] + chunk * I, weights_half + g * group_weights, I, O, O, scratch);
                else
                    k.rowcomb(in[i] + chunk * I, weights + g * group_weights, I, O, O, scratch);
                float *o = out[i] + chunk * O;
                for (uint32_t k = 0; k < O; ++k) o[k] = activate(scratch[k], act);
            }
        }
    }
}

void op_gru_nl1_io256_float(const float *x, float *y, float *h, const param_record *params,
                            uint64_t *cursor) {
    op_gru_nl1_io256_streams(&x, &y, &h, 1, params, cursor, nullptr);
}
void op_gru_nl1_io256(const dtype_t *x, dtype_t *y, dtype_t *h, const param_record *params,
                      uint64_t *cursor) {
    op_gru_nl1_io256_streams(&x, &y, &h, 1, params, cursor, nullptr);
}

void op_gru_nl2_io256_float(const float *x, float *y, float *h, const param_record *params,
                            uint64_t *cursor, float *scratch) {
    op_gru_nl2_io256_streams(&x, &y, &h, &scratch, 1, params, cursor, nullptr);
}
void op_gru_nl2_io256(const dtype_t *x, dtype_t *y, dtype_t *h, const param_record *params,
                      uint64_t *cursor, dtype_t *scratch) {
    op_gru_nl2_io256_streams(&x, &y, &h, &scratch, 1, params, cursor, nullptr);
}

void op_grouped_linear_einsum_float(const float *in, float *out, float *scratch,
                                    const float *weights, uint32_t I, uint32_t O, uint32_t G,
                                    uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_none);
}
void op_grouped_linear_einsum(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                              const dtype_t *weights, uint32_t I, uint32_t O, uint32_t G,
                              uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_none);
}

void op_grouped_linear_einsum_relu_float(const float *in, float *out, float *scratch,
                                         const float *weights, uint32_t I, uint32_t O,
                                         uint32_t G, uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_relu);
}
void op_grouped_linear_einsum_relu(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                                   const dtype_t *weights, uint32_t I, uint32_t O, uint32_t G,
                                   uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_relu);
}

void op_grouped_linear_einsum_tanh_float(const float *in, float *out, float *scratch,
                                         const float *weights, uint32_t I, uint32_t O,
                                         uint32_t G, uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_tanh);
}
void op_grouped_linear_einsum_tanh(const dtype_t *in, dtype_t *out, dtype_t *scratch,
                                   const dtype_t *weights, uint32_t I, uint32_t O, uint32_t G,
                                   uint32_t B) {
    op_grouped_linear_streams(&in, &out, scratch, weights, nullptr, I, O, G, B, 1, op_act_tanh);
}

}  // extern "C"
