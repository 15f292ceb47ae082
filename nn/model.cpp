// The network graph: five stages per frame over caller-owned states, for one
// stream or several that share the weights. Record numbers (R<n>) index the
// 90-record parameter table; each record is consumed exactly once per frame,
// in index order. The convolutions (small weights that stay in cache) run
// stream by stream; the dense and recurrent layers, which hold nearly all of
// the weight bytes, run over all streams at once.
#include "model.h"

#include "conv_kernels.h"
#include "ops_frame.h"
#include "ops_pointwise.h"
#include "ops_recurrent.h"

namespace {

// Groups of the grouped-linear layers; every call handles one row.
constexpr uint32_t kGroups = 8;
constexpr uint32_t kRows = 1;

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
    op_framewise(band_features, s->band_window, &s->band_window_pos, s->band_ring, 1, 3, 1, 32);

    op_convolution_g1_i1_o64_si03_si132_so01_so132_p00_p11_k03_k13_st01_st11(s->band_window, s->e0, p[0].data, scratch);
    op_bn_relu(s->e0, p[1].data, p[2].data, 1, 64, 1, 32);

    op_convolution_g64_i1_o1_si01_si132_so01_so116_p00_p11_k01_k13_st01_st12(s->e0, s->e1_dw, p[3].data);
    op_convolution_g1_i64_o64_si01_si116_so01_so116_p00_p10_k01_k11_st01_st11(s->e1_dw, s->e1, p[4].data, scratch);
    op_bn_relu(s->e1, p[5].data, p[6].data, 1, 64, 1, 16);

    op_convolution_g64_i1_o1_si01_si116_so01_so18_p00_p11_k01_k13_st01_st12(s->e1, s->e2_dw, p[7].data);
    op_convolution_g1_i64_o64_si01_si18_so01_so18_p00_p10_k01_k11_st01_st11(s->e2_dw, s->e2, p[8].data, scratch);
    op_bn_relu(s->e2, p[9].data, p[10].data, 1, 64, 1, 8);

    op_convolution_g64_i1_o1_si01_si18_so01_so18_p00_p11_k01_k13_st01_st11(s->e2, s->e3_dw, p[11].data, scratch);
    op_convolution_g1_i64_o64_si01_si18_so01_so18_p00_p10_k01_k11_st01_st11(s->e3_dw, s->e3, p[12].data, scratch);
    op_bn_relu(s->e3, p[13].data, p[14].data, 1, 64, 1, 8);

    op_transpose_8x64_to_2x8x64(s->emb_cat, s->e3);
}

// Spectrum features [2][96] -> c0 [64][96] (also the deep-filter branch's
// input) -> c1 [64][48], bin-major in c1_flat.
void encode_spectrum(const dtype_t *spec_features, const param_record *p, model_state *s) {
    dtype_t *scratch = s->conv_scratch;
    op_framewise(spec_features, s->spec_window, &s->spec_window_pos, s->spec_ring, 1, 3, 2, 96);

    // Two groups: channels 0..31 from the real parts, 32..63 from the imaginary.
    op_convolution_g2_i1_o32_si03_si196_so01_so196_p00_p11_k03_k13_st01_st11(s->spec_window, s->c0_dw, p[15].data, scratch);
    op_convolution_g1_i64_o64_si01_si196_so01_so196_p00_p10_k01_k11_st01_st11(s->c0_dw, s->c0, p[16].data, scratch);
    op_bn_relu(s->c0, p[17].data, p[18].data, 1, 64, 1, 96);

    op_convolution_g64_i1_o1_si01_si196_so01_so148_p00_p11_k01_k13_st01_st12(s->c0, s->c1_dw, p[19].data);
    op_convolution_g1_i64_o64_si01_si148_so01_so148_p00_p10_k01_k11_st01_st11(s->c1_dw, s->c1, p[20].data, scratch);
    op_bn_relu(s->c1, p[21].data, p[22].data, 1, 64, 1, 48);

    op_transpose_48x64_to_64x48(s->c1_flat, s->c1);
}

// The 512-value spectrum embedding c_emb (record 23).
void embed_spectrum(const Weights &w, model_state *const *s, uint32_t n) {
    grouped_linear(s, n, &model_state::c1_flat, &model_state::c_emb, &model_state::lin_scratch_0, w, 23,
                   384, 64, op_act_none);
}

// Joint embedding: band embedding (emb_cat 0..511, written by encode_bands)
// beside the rectified spectrum embedding, mapped to 256 values and run
// through the one-layer GRU (records 24 .. 34).
void joint_embedding(const Weights &w, model_state *const *s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) op_relu_replace(s[i]->emb_cat + 512, s[i]->c_emb, 512);
    grouped_linear(s, n, &model_state::emb_cat, &model_state::emb, &model_state::lin_scratch_1, w, 24,
                   128, 32, op_act_relu);
    uint64_t cursor = 25;
    op_gru_nl1_io256_streams(views(s, n, &model_state::emb).v, views(s, n, &model_state::emb_out).v,
                             views(s, n, &model_state::emb_gru_state).v, n, w.p, &cursor, w.half);
}

// The gain decoder's U-Net part: climbs back from 8 to 32 bands, joining the
// encoder maps e3 .. e0 and the recurrent embedding gain_emb.
void decode_gains(dtype_t *band_gains, const param_record *p, model_state *s) {
    dtype_t *scratch = s->conv_scratch;
    // Level 3 (8 bands): encoder map plus the recurrent embedding.
    op_convolution_g64_i1_o1_si01_si18_so01_so18_p00_p10_k01_k11_st01_st11(s->e3, s->d3, p[47].data, scratch);
    op_bn_relu(s->d3, p[48].data, p[49].data, 1, 64, 1, 8);
    op_accumulate_transpose_8x64_to_64x8(s->d3, s->gain_emb);
    op_convolution_g64_i1_o1_si01_si18_so01_so18_p00_p11_k01_k13_st01_st11(s->d3, s->d3_dw, p[50].data, scratch);
    op_convolution_g1_i64_o64_si01_si18_so01_so18_p00_p10_k01_k11_st01_st11(s->d3_dw, s->d3_main, p[51].data, scratch);
    op_bn_relu(s->d3_main, p[52].data, p[53].data, 1, 64, 1, 8);

    // Level 2 (8 -> 16 bands).
    op_convolution_g64_i1_o1_si01_si18_so01_so18_p00_p10_k01_k11_st01_st11(s->e2, s->d2_skip, p[54].data, scratch);
    op_bn(s->d2_skip, p[55].data, p[56].data, 1, 64, 1, 8);
    op_relu_sum(s->d2_skip, s->d3_main, 512);
    op_conv_tr(s->d2_skip, s->d2_up, p[57].data, 64, 1, 1, 8, 1, 16, 3);
    op_convolution_g1_i64_o64_si01_si116_so01_so116_p00_p10_k01_k11_st01_st11(s->d2_up, s->d2_main, p[58].data, scratch);
    op_bn_relu(s->d2_main, p[59].data, p[60].data, 1, 64, 1, 16);

    // Level 1 (16 -> 32 bands).
    op_convolution_g64_i1_o1_si01_si116_so01_so116_p00_p10_k01_k11_st01_st11(s->e1, s->d1_skip, p[61].data, scratch);
    op_bn(s->d1_skip, p[62].data, p[63].data, 1, 64, 1, 16);
    op_relu_sum(s->d1_skip, s->d2_main, 1024);
    op_conv_tr(s->d1_skip, s->d1_up, p[64].data, 64, 1, 1, 16, 1, 32, 3);
    op_convolution_g1_i64_o64_si01_si132_so01_so132_p00_p10_k01_k11_st01_st11(s->d1_up, s->d1_main, p[65].data, scratch);
    op_bn_relu(s->d1_main, p[66].data, p[67].data, 1, 64, 1, 32);

    // Level 0 (32 bands) and the single-channel gain map.
    op_convolution_g64_i1_o1_si01_si132_so01_so132_p00_p10_k01_k11_st01_st11(s->e0, s->d0_skip, p[68].data, scratch);
    op_bn(s->d0_skip, p[69].data, p[70].data, 1, 64, 1, 32);
    op_relu_sum(s->d0_skip, s->d1_main, 2048);
    op_convolution_g1_i64_o1_si01_si132_so01_so132_p00_p11_k01_k13_st01_st11(s->d0_skip, band_gains, p[71].data, scratch);
    op_bn_sigmod(band_gains, p[72].data, p[73].data, 1, 1, 1, 32);
}

// Embedding -> two-layer GRU -> gain_emb (records 35 .. 46), then the U-Net.
void decoder_01_streams(dtype_t *const *band_gains, const Weights &w, model_state *const *s,
                        uint32_t n) {
    grouped_linear(s, n, &model_state::emb_out, &model_state::gain_in, &model_state::lin_scratch_2, w, 35,
                   32, 32, op_act_relu);
    uint64_t cursor = 36;
    op_gru_nl2_io256_streams(views(s, n, &model_state::gain_in).v, views(s, n, &model_state::gain_gru_out).v,
                             views(s, n, &model_state::gain_gru_state).v,
                             views(s, n, &model_state::gru_scratch).v, n, w.p, &cursor, w.half);
    grouped_linear(s, n, &model_state::gain_gru_out, &model_state::gain_emb, &model_state::lin_scratch_3,
                   w, 46, 32, 64, op_act_relu);
    for (uint32_t i = 0; i < n; ++i) decode_gains(band_gains[i], w.p, s[i]);
}

// The deep-filter convolution spans the last five c0 maps of each channel
// (tap 0 the oldest). They stay where they were written, in a ring of five
// slots per channel, and the newest map replaces the oldest: the taps are
// rotated to the slots instead (1,600 values per frame rather than moving
// 30,720). Slots never written read as silence.
void deep_filter_window(model_state *s, const dtype_t *taps) {
    constexpr uint32_t kMaps = 64, kSlots = 5, kBins = 96, kOut = 10, kPerGroup = 32;
    const uint32_t newest = s->df_window_pos;
    for (uint32_t c = 0; c < kMaps; ++c)
        for (uint32_t k = 0; k < kBins; ++k) s->df_ring[(c * kSlots + newest) * kBins + k] = s->c0[c * kBins + k];
    const uint32_t oldest = (newest + 1) % kSlots;
    for (uint32_t row = 0; row < kOut * kPerGroup; ++row)
        for (uint32_t a = 0; a < kSlots; ++a)
            s->df_weights[row * kSlots + (oldest + a) % kSlots] = taps[row * kSlots + a];
    s->df_window_pos = oldest;
}

// Embedding -> two-layer GRU -> tanh layer, plus a convolution branch over
// the last five c0 maps; their sum is the 5-tap complex deep filter.
void decoder_02_streams(dtype_t *const *df_coefs, const Weights &w, model_state *const *s,
                        uint32_t n) {
    grouped_linear(s, n, &model_state::emb_out, &model_state::df_in, &model_state::lin_scratch_4, w, 74,
                   32, 32, op_act_relu);
    uint64_t cursor = 75;
    op_gru_nl2_io256_streams(views(s, n, &model_state::df_in).v, views(s, n, &model_state::df_gru_out).v,
                             views(s, n, &model_state::df_gru_state).v,
                             views(s, n, &model_state::gru_scratch).v, n, w.p, &cursor, w.half);
    grouped_linear(s, n, &model_state::df_gru_out, &model_state::df_lin, &model_state::lin_scratch_5, w, 85,
                   32, 120, op_act_tanh);

    for (uint32_t i = 0; i < n; ++i) {
        model_state *si = s[i];
        deep_filter_window(si, w.p[86].data);
        op_conv2d_ld(si->df_ring, si->df_conv1, si->df_weights, 2, 32, 5, 5, 96, 96, 0, 5, 1);
        op_conv2d_ld(si->df_conv1, si->df_conv2, w.p[87].data, 1, 10, 10, 1, 96, 96, 0, 1, 1);
        op_bn_relu(si->df_conv2, w.p[88].data, w.p[89].data, 1, 10, 1, 96);
        op_compute_df_coefs(df_coefs[i], si->df_lin, si->df_conv2);
    }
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
    joint_embedding(Weights{params, nullptr}, &state, 1);
}

void decoder_01(dtype_t *band_gains, const param_record *p, model_state *s) {
    decoder_01_streams(&band_gains, Weights{p, nullptr}, &s, 1);
}

void decoder_02(dtype_t *df_coefs, const param_record *p, model_state *s) {
    decoder_02_streams(&df_coefs, Weights{p, nullptr}, &s, 1);
}

void model_streams(uint32_t n, const dtype_t *const *band_features,
                   const dtype_t *const *spec_features, dtype_t *const *band_gains,
                   dtype_t *const *df_coefs, const param_record *params,
                   model_state *const *states, const half_weights *half) {
    const Weights w{params, half};
    for (uint32_t i = 0; i < n; ++i) {
        encode_bands(band_features[i], params, states[i]);
        encode_spectrum(spec_features[i], params, states[i]);
    }
    embed_spectrum(w, states, n);
    joint_embedding(w, states, n);
    decoder_01_streams(band_gains, w, states, n);
    decoder_02_streams(df_coefs, w, states, n);
}

void model(const dtype_t *band_features, const dtype_t *spec_features, dtype_t *band_gains,
           dtype_t *df_coefs, const param_record *params, model_state *state) {
    model_streams(1, &band_features, &spec_features, &band_gains, &df_coefs, params, &state, nullptr);
}

}  // extern "C"
