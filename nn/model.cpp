// The network graph over caller-owned states, for one stream or several that
// share the weights, one frame or several consecutive frames of each.
// Records are addressed by their names in network.toml (CALYX_REC_*). The
// convolutions (small weights that stay in cache) run stream by stream; the
// dense and recurrent layers, which hold nearly all of the weight bytes, run
// over all streams at once and, for several frames, layer by layer: a layer
// finishes every frame while its weights are still in the core's cache, so
// the 9.2 MB come from memory once per call instead of once per frame.
#include "model.h"

#include "conv_kernels.h"
#include "ops_frame.h"
#include "ops_pointwise.h"
#include "ops_recurrent.h"

namespace {

constexpr uint32_t kMaps = CALYX_NET_CHANNELS;
constexpr uint32_t kBands = CALYX_NET_BANDS;
constexpr uint32_t kDfBins = CALYX_NET_DF_BINS;
constexpr uint32_t kDfOrder = CALYX_NET_DF_ORDER;
constexpr uint32_t kGroups = CALYX_NET_GROUPS;
constexpr uint32_t kRows = 1;  // every grouped-linear call handles one frame

// The layout operators are written for these sizes; the GRU width, the
// grouped-linear widths and the convolution kernels follow the description.
static_assert(kMaps == 64 && kBands == 32 && kDfBins == 96,
              "op_transpose_* and the deep-filter operators assume 64 maps, 32 bands, 96 bins");

// One state buffer (plus an offset) of every stream.
struct Views {
    dtype_t *v[CALYX_NN_MAX_STREAMS];
};
Views views(model_state *const *s, uint32_t n, dtype_t *model_state::*member, uint32_t offset = 0) {
    Views out{};
    for (uint32_t i = 0; i < n; ++i) out.v[i] = s[i]->*member + offset;
    return out;
}

// The parameter table and, when the engine reads them in half precision,
// the copies of the dense and recurrent matrices.
struct Weights {
    const param_record *p;
    const half_weights *half;
    const uint16_t *half_of(int record) const { return half ? half->record[record] : nullptr; }
};

void grouped_linear(model_state *const *s, uint32_t n, dtype_t *model_state::*in,
                    dtype_t *model_state::*out, dtype_t *model_state::*scratch, const Weights &w,
                    int record, uint32_t I, uint32_t O, op_activation act) {
    op_grouped_linear_streams(views(s, n, in).v, views(s, n, out).v, s[0]->*scratch, w.p[record].data,
                              w.half_of(record), I, O, kGroups, kRows, n, act);
}

// Band features (32) -> 64-channel maps at 32, 16, 8 and 8 bands (e0 .. e3,
// kept for the gain decoder's skip paths) and the bin-major band embedding
// in emb_cat[0 .. 511].
void encode_bands(const dtype_t *band_features, const param_record *p, model_state *s) {
    dtype_t *scratch = s->conv_scratch;
    op_framewise(band_features, s->band_window, &s->band_window_pos, s->band_ring, 1, 3, 1, kBands);

    conv_e0_conv(s->band_window, s->e0, p[CALYX_REC_E0_CONV].data, scratch);
    op_bn_relu(s->e0, p[CALYX_REC_E0_BN_SCALE].data, p[CALYX_REC_E0_BN_BIAS].data, 1, kMaps, 1, kBands);

    conv_e1_dw(s->e0, s->e1_dw, p[CALYX_REC_E1_DW].data, scratch);
    conv_e1_pw(s->e1_dw, s->e1, p[CALYX_REC_E1_PW].data, scratch);
    op_bn_relu(s->e1, p[CALYX_REC_E1_BN_SCALE].data, p[CALYX_REC_E1_BN_BIAS].data, 1, kMaps, 1, kBands / 2);

    conv_e2_dw(s->e1, s->e2_dw, p[CALYX_REC_E2_DW].data, scratch);
    conv_e2_pw(s->e2_dw, s->e2, p[CALYX_REC_E2_PW].data, scratch);
    op_bn_relu(s->e2, p[CALYX_REC_E2_BN_SCALE].data, p[CALYX_REC_E2_BN_BIAS].data, 1, kMaps, 1, kBands / 4);

    conv_e3_dw(s->e2, s->e3_dw, p[CALYX_REC_E3_DW].data, scratch);
    conv_e3_pw(s->e3_dw, s->e3, p[CALYX_REC_E3_PW].data, scratch);
    op_bn_relu(s->e3, p[CALYX_REC_E3_BN_SCALE].data, p[CALYX_REC_E3_BN_BIAS].data, 1, kMaps, 1, kBands / 4);

    op_transpose_8x64_to_2x8x64(s->emb_cat, s->e3);
}

// Spectrum features [2][96] -> c0 [64][96] (also the deep-filter branch's
// input) -> c1 [64][48], bin-major in c1_flat.
void encode_spectrum(const dtype_t *spec_features, const param_record *p, model_state *s) {
    dtype_t *scratch = s->conv_scratch;
    op_framewise(spec_features, s->spec_window, &s->spec_window_pos, s->spec_ring, 1, 3, 2, kDfBins);

    // Two groups: channels 0..31 from the real parts, 32..63 from the imaginary.
    conv_c0_conv(s->spec_window, s->c0_dw, p[CALYX_REC_C0_CONV].data, scratch);
    conv_c0_pw(s->c0_dw, s->c0, p[CALYX_REC_C0_PW].data, scratch);
    op_bn_relu(s->c0, p[CALYX_REC_C0_BN_SCALE].data, p[CALYX_REC_C0_BN_BIAS].data, 1, kMaps, 1, kDfBins);

    conv_c1_dw(s->c0, s->c1_dw, p[CALYX_REC_C1_DW].data, scratch);
    conv_c1_pw(s->c1_dw, s->c1, p[CALYX_REC_C1_PW].data, scratch);
    op_bn_relu(s->c1, p[CALYX_REC_C1_BN_SCALE].data, p[CALYX_REC_C1_BN_BIAS].data, 1, kMaps, 1, kDfBins / 2);

    op_transpose_48x64_to_64x48(s->c1_flat, s->c1);
}

// The 512-value spectrum embedding c_emb.
void embed_spectrum(const Weights &w, model_state *const *s, uint32_t n) {
    grouped_linear(s, n, &model_state::c1_flat, &model_state::c_emb, &model_state::lin_scratch_0, w,
                   CALYX_REC_C_LIN, CALYX_LINEAR_C_LIN_INPUTS, CALYX_LINEAR_C_LIN_OUTPUTS, op_act_none);
}

// Joint embedding: band embedding (emb_cat 0..511, written by encode_bands)
// beside the rectified spectrum embedding, mapped to the GRU's width.
void joint_embedding(const Weights &w, model_state *const *s, uint32_t n) {
    constexpr uint32_t kBandEmbedding = kMaps * kBands / 4;
    for (uint32_t i = 0; i < n; ++i)
        op_relu_replace(s[i]->emb_cat + kBandEmbedding, s[i]->c_emb, kBandEmbedding);
    grouped_linear(s, n, &model_state::emb_cat, &model_state::emb, &model_state::lin_scratch_1, w,
                   CALYX_REC_EMB_LIN, CALYX_LINEAR_EMB_LIN_INPUTS, CALYX_LINEAR_EMB_LIN_OUTPUTS,
                   op_act_relu);
}


// The gain decoder's U-Net part: climbs back from 8 to 32 bands, joining the
// encoder maps e3 .. e0 and the recurrent embedding gain_emb.
void decode_gains(dtype_t *band_gains, const param_record *p, model_state *s) {
    dtype_t *scratch = s->conv_scratch;
    // Level 3 (8 bands): encoder map plus the recurrent embedding.
    conv_d3_conv(s->e3, s->d3, p[CALYX_REC_D3_CONV].data, scratch);
    op_bn_relu(s->d3, p[CALYX_REC_D3_BN_SCALE].data, p[CALYX_REC_D3_BN_BIAS].data, 1, kMaps, 1, kBands / 4);
    op_accumulate_transpose_8x64_to_64x8(s->d3, s->gain_emb);
    conv_d3_dw(s->d3, s->d3_dw, p[CALYX_REC_D3_DW].data, scratch);
    conv_d3_pw(s->d3_dw, s->d3_main, p[CALYX_REC_D3_PW].data, scratch);
    op_bn_relu(s->d3_main, p[CALYX_REC_D3_MAIN_BN_SCALE].data, p[CALYX_REC_D3_MAIN_BN_BIAS].data, 1, kMaps, 1, kBands / 4);

    // Level 2 (8 -> 16 bands).
    conv_d2_skip(s->e2, s->d2_skip, p[CALYX_REC_D2_SKIP].data, scratch);
    op_bn(s->d2_skip, p[CALYX_REC_D2_SKIP_BN_SCALE].data, p[CALYX_REC_D2_SKIP_BN_BIAS].data, 1, kMaps, 1, kBands / 4);
    op_relu_sum(s->d2_skip, s->d3_main, kMaps * kBands / 4);
    op_conv_tr(s->d2_skip, s->d2_up, p[CALYX_REC_D2_UP].data, kMaps, 1, 1, kBands / 4, 1, kBands / 2, 3);
    conv_d2_pw(s->d2_up, s->d2_main, p[CALYX_REC_D2_PW].data, scratch);
    op_bn_relu(s->d2_main, p[CALYX_REC_D2_BN_SCALE].data, p[CALYX_REC_D2_BN_BIAS].data, 1, kMaps, 1, kBands / 2);

    // Level 1 (16 -> 32 bands).
    conv_d1_skip(s->e1, s->d1_skip, p[CALYX_REC_D1_SKIP].data, scratch);
    op_bn(s->d1_skip, p[CALYX_REC_D1_SKIP_BN_SCALE].data, p[CALYX_REC_D1_SKIP_BN_BIAS].data, 1, kMaps, 1, kBands / 2);
    op_relu_sum(s->d1_skip, s->d2_main, kMaps * kBands / 2);
    op_conv_tr(s->d1_skip, s->d1_up, p[CALYX_REC_D1_UP].data, kMaps, 1, 1, kBands / 2, 1, kBands, 3);
    conv_d1_pw(s->d1_up, s->d1_main, p[CALYX_REC_D1_PW].data, scratch);
    op_bn_relu(s->d1_main, p[CALYX_REC_D1_BN_SCALE].data, p[CALYX_REC_D1_BN_BIAS].data, 1, kMaps, 1, kBands);

    // Level 0 (32 bands) and the single-channel gain map.
    conv_d0_skip(s->e0, s->d0_skip, p[CALYX_REC_D0_SKIP].data, scratch);
    op_bn(s->d0_skip, p[CALYX_REC_D0_SKIP_BN_SCALE].data, p[CALYX_REC_D0_SKIP_BN_BIAS].data, 1, kMaps, 1, kBands);
    op_relu_sum(s->d0_skip, s->d1_main, kMaps * kBands);
    conv_gain_conv(s->d0_skip, band_gains, p[CALYX_REC_GAIN_CONV].data, scratch);
    op_bn_sigmod(band_gains, p[CALYX_REC_GAIN_BN_SCALE].data, p[CALYX_REC_GAIN_BN_BIAS].data, 1, 1, 1, kBands);
}

// The deep-filter convolution spans the last five c0 maps of each channel
// (tap 0 the oldest). They stay where they were written, in a ring of five
// slots per channel, and the newest map replaces the oldest: the taps are
// rotated to the slots instead (1,600 values per frame rather than moving
// 30,720). Slots never written read as silence.
void deep_filter_window(model_state *s, const dtype_t *taps) {
    constexpr uint32_t kSlots = kDfOrder, kBins = kDfBins, kOut = 2 * kDfOrder, kPerGroup = kMaps / 2;
    const uint32_t newest = s->df_window_pos;
    for (uint32_t c = 0; c < kMaps; ++c)
        for (uint32_t k = 0; k < kBins; ++k) s->df_ring[(c * kSlots + newest) * kBins + k] = s->c0[c * kBins + k];
    const uint32_t oldest = (newest + 1) % kSlots;
    for (uint32_t row = 0; row < kOut * kPerGroup; ++row)
        for (uint32_t a = 0; a < kSlots; ++a)
            s->df_weights[row * kSlots + (oldest + a) % kSlots] = taps[row * kSlots + a];
    s->df_window_pos = oldest;
}

// The deep filter's convolution branch over the last five c0 maps. It needs
// only the encoder, so it runs with it (df_conv2 waits for the GRU branch).
void deep_filter_branch(const param_record *p, model_state *s) {
    deep_filter_window(s, p[CALYX_REC_DF_CONV1].data);
    op_conv2d_ld(s->df_ring, s->df_conv1, s->df_weights, 2, kMaps / 2, kDfOrder, kDfOrder, kDfBins,
                 kDfBins, 0, kDfOrder, 1);
    op_conv2d_ld(s->df_conv1, s->df_conv2, p[CALYX_REC_DF_CONV2].data, 1, 2 * kDfOrder, 2 * kDfOrder,
                 1, kDfBins, kDfBins, 0, 1, 1);
    op_bn_relu(s->df_conv2, p[CALYX_REC_DF_BN_SCALE].data, p[CALYX_REC_DF_BN_BIAS].data, 1,
               2 * kDfOrder, 1, kDfBins);
}

// Per-frame buffers: what one step of the schedule below leaves for a later
// one. Every other buffer is either the stream's memory or workspace that a
// step fills and uses up, so the frames after the first share them.
constexpr const char *kFrameBuffers[] = {
    "e0", "e1", "e2", "e3",                                 // encoder maps, for the gain decoder
    "emb_cat", "c1_flat", "c_emb", "emb", "emb_out",        // embeddings
    "gru_sums",                                             // a GRU layer's sums, input part first
    "gain_in", "gru_scratch", "gain_gru_out", "gain_emb",   // gain decoder, GRU layer to layer
    "df_in", "df_gru_out", "df_lin", "df_conv2"};           // deep-filter decoder

constexpr bool same(const char *a, const char *b) {
    return *a == *b && (*a == '\0' || same(a + 1, b + 1));
}
constexpr bool per_frame(const char *name) {
    for (const char *f : kFrameBuffers)
        if (same(f, name)) return true;
    return false;
}
// 64-byte steps, as every state buffer is aligned.
constexpr uint64_t padded(uint64_t floats) { return (floats + 15) / 16 * 16; }

#define CALYX_FRAME_FLOATS_(name, floats) +(per_frame(#name) ? padded(floats) : 0)
constexpr uint64_t kFrameSlotFloats = 0 CALYX_MODEL_STATE_BUFFERS(CALYX_FRAME_FLOATS_);
#undef CALYX_FRAME_FLOATS_

// The ring positions travel with the frames of a stream.
void copy_positions(model_state *to, const model_state *from) {
    to->band_window_pos = from->band_window_pos;
    to->spec_window_pos = from->spec_window_pos;
    to->df_window_pos = from->df_window_pos;
}

// `frames` x `n` states, frame-major: s[f * n + i] is frame f of stream i.
// Runs `step(states of frame f, f)` frame by frame.
template <class Step>
void each_frame(uint32_t frames, uint32_t n, model_state *const *s, Step step) {
    for (uint32_t f = 0; f < frames; ++f) step(s + (uint64_t)f * n, (uint64_t)f * n);
}

// Layer `layer` of the GRU whose records start at `first`, over `frames`
// frames of every stream: x -> y, state carried in `state`. The input part
// of the sums needs no state, so it is formed for all frames together, a
// unit's input rows serving every frame from the first-level cache; the
// state part follows frame by frame.
void gru_layer(const Weights &w, uint32_t frames, uint32_t n, model_state *const *s, uint64_t first,
               uint32_t layer, dtype_t *model_state::*x, dtype_t *model_state::*y,
               dtype_t *model_state::*state) {
    const uint64_t total = (uint64_t)frames * n;
    for (uint64_t at = 0; at < total; at += CALYX_NN_MAX_STREAMS) {
        const uint32_t m = total - at < CALYX_NN_MAX_STREAMS ? uint32_t(total - at) : CALYX_NN_MAX_STREAMS;
        op_gru_input_streams(views(s + at, m, x).v, views(s + at, m, &model_state::gru_sums).v, m, w.p,
                             first, layer, w.half);
    }
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t) {
        op_gru_state_streams(views(sf, n, &model_state::gru_sums).v, views(sf, n, y).v,
                             views(sf, n, state).v, n, w.p, first, layer, w.half);
    });
}

// The decoders' steps over one frame of every stream; in schedule order
// they follow the encoders and the joint embedding.
void emb_gru(const Weights &w, uint32_t frames, model_state *const *s, uint32_t n) {
    gru_layer(w, frames, n, s, CALYX_REC_EMB_GRU_W_IR, 0, &model_state::emb, &model_state::emb_out,
              &model_state::emb_gru_state);
}
void gain_in(const Weights &w, model_state *const *s, uint32_t n) {
    grouped_linear(s, n, &model_state::emb_out, &model_state::gain_in, &model_state::lin_scratch_2, w,
                   CALYX_REC_GAIN_LIN_IN, CALYX_LINEAR_GAIN_LIN_IN_INPUTS,
                   CALYX_LINEAR_GAIN_LIN_IN_OUTPUTS, op_act_relu);
}
void gain_gru(const Weights &w, uint32_t frames, model_state *const *s, uint32_t n, uint32_t layer) {
    gru_layer(w, frames, n, s, CALYX_REC_GAIN_GRU_W_IR, layer,
              layer == 0 ? &model_state::gain_in : &model_state::gru_scratch,
              layer == 0 ? &model_state::gru_scratch : &model_state::gain_gru_out,
              &model_state::gain_gru_state);
}
void gain_out(const Weights &w, model_state *const *s, uint32_t n, dtype_t *const *band_gains) {
    grouped_linear(s, n, &model_state::gain_gru_out, &model_state::gain_emb, &model_state::lin_scratch_3,
                   w, CALYX_REC_GAIN_LIN_OUT, CALYX_LINEAR_GAIN_LIN_OUT_INPUTS,
                   CALYX_LINEAR_GAIN_LIN_OUT_OUTPUTS, op_act_relu);
    for (uint32_t i = 0; i < n; ++i) decode_gains(band_gains[i], w.p, s[i]);
}
void df_in(const Weights &w, model_state *const *s, uint32_t n) {
    grouped_linear(s, n, &model_state::emb_out, &model_state::df_in, &model_state::lin_scratch_4, w,
                   CALYX_REC_DF_LIN_IN, CALYX_LINEAR_DF_LIN_IN_INPUTS, CALYX_LINEAR_DF_LIN_IN_OUTPUTS,
                   op_act_relu);
}
void df_gru(const Weights &w, uint32_t frames, model_state *const *s, uint32_t n, uint32_t layer) {
    gru_layer(w, frames, n, s, CALYX_REC_DF_GRU_W_IR, layer,
              layer == 0 ? &model_state::df_in : &model_state::gru_scratch,
              layer == 0 ? &model_state::gru_scratch : &model_state::df_gru_out,
              &model_state::df_gru_state);
}
void df_out(const Weights &w, model_state *const *s, uint32_t n, dtype_t *const *df_coefs) {
    grouped_linear(s, n, &model_state::df_gru_out, &model_state::df_lin, &model_state::lin_scratch_5, w,
                   CALYX_REC_DF_LIN_OUT, CALYX_LINEAR_DF_LIN_OUT_INPUTS,
                   CALYX_LINEAR_DF_LIN_OUT_OUTPUTS, op_act_tanh);
    for (uint32_t i = 0; i < n; ++i) op_compute_df_coefs(df_coefs[i], s[i]->df_lin, s[i]->df_conv2);
}

}  // namespace

extern "C" {

void encoder_01(const dtype_t *band_features, const param_record *p, model_state *s) {
    encode_bands(band_features, p, s);
}

void encoder_02(const dtype_t *spec_features, const param_record *p, model_state *s) {
    encode_spectrum(spec_features, p, s);
    embed_spectrum(Weights{p, nullptr}, &s, 1);
}

void encoder_03(const param_record *params, model_state *state) {
    const Weights w{params, nullptr};
    joint_embedding(w, &state, 1);
    emb_gru(w, 1, &state, 1);
}

void decoder_01(dtype_t *band_gains, const param_record *p, model_state *s) {
    const Weights w{p, nullptr};
    gain_in(w, &s, 1);
    gain_gru(w, 1, &s, 1, 0);
    gain_gru(w, 1, &s, 1, 1);
    gain_out(w, &s, 1, &band_gains);
}

void decoder_02(dtype_t *df_coefs, const param_record *p, model_state *s) {
    const Weights w{p, nullptr};
    deep_filter_branch(p, s);
    df_in(w, &s, 1);
    df_gru(w, 1, &s, 1, 0);
    df_gru(w, 1, &s, 1, 1);
    df_out(w, &s, 1, &df_coefs);
}

uint64_t model_frame_slot_floats(void) { return kFrameSlotFloats; }

void model_frame_slot_bind(model_state *slot, const model_state *stream, float *storage) {
    uint64_t at = 0;
    copy_positions(slot, stream);
#define CALYX_BIND_(name, floats)                 \
    if (per_frame(#name)) {                       \
        slot->name = storage + at;                \
        at += padded(floats);                     \
    } else {                                      \
        slot->name = stream->name;                \
    }
    CALYX_MODEL_STATE_BUFFERS(CALYX_BIND_)
#undef CALYX_BIND_
}

void model_frames(uint32_t frames, uint32_t n, const dtype_t *const *band_features,
                  const dtype_t *const *spec_features, dtype_t *const *band_gains,
                  dtype_t *const *df_coefs, const param_record *params, model_state *const *s,
                  const half_weights *half) {
    const Weights w{params, half};
    // The encoders, frame after frame: their rings carry each frame to the next.
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t f = 0; f < frames; ++f) {
            const uint64_t at = (uint64_t)f * n + i;
            if (f > 0) copy_positions(s[at], s[at - n]);
            encode_bands(band_features[at], params, s[at]);
            encode_spectrum(spec_features[at], params, s[at]);
            deep_filter_branch(params, s[at]);
        }
        if (frames > 1) copy_positions(s[i], s[(uint64_t)(frames - 1) * n + i]);
    }
    // Then each dense or recurrent layer for every frame in turn.
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t) { embed_spectrum(w, sf, n); });
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t) { joint_embedding(w, sf, n); });
    emb_gru(w, frames, s, n);
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t) { gain_in(w, sf, n); });
    gain_gru(w, frames, s, n, 0);
    gain_gru(w, frames, s, n, 1);
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t at) { gain_out(w, sf, n, band_gains + at); });
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t) { df_in(w, sf, n); });
    df_gru(w, frames, s, n, 0);
    df_gru(w, frames, s, n, 1);
    each_frame(frames, n, s, [&](model_state *const *sf, uint64_t at) { df_out(w, sf, n, df_coefs + at); });
}

void model_streams(uint32_t n, const dtype_t *const *band_features,
                   const dtype_t *const *spec_features, dtype_t *const *band_gains,
                   dtype_t *const *df_coefs, const param_record *params,
                   model_state *const *states, const half_weights *half) {
    model_frames(1, n, band_features, spec_features, band_gains, df_coefs, params, states, half);
}

void model(const dtype_t *band_features, const dtype_t *spec_features, dtype_t *band_gains,
           dtype_t *df_coefs, const param_record *params, model_state *state) {
    model_streams(1, &band_features, &spec_features, &band_gains, &df_coefs, params, &state, nullptr);
}

}  // extern "C"
