/*
 * Computes one frame of the network in double precision with plain loops, for comparison against
 * the optimized model. `run` is the only entry point and must be called once per frame in stream
 * order: it feeds the band and spectrum inputs through two encoders, a one-layer GRU embedding, a
 * band-gain decoder with skip connections from the encoder maps, and a deep-filter decoder. State
 * lives only in the three frame histories (updated by `window`) and the three hidden-state vectors
 * (updated by `gru`), so each output depends on every earlier call. The other helpers are pure
 * functions over flat row-major vectors.
 */
#include "reference_model.h"

#include <cmath>

namespace {

using Vec = std::vector<double>;
using Weights = std::vector<float>;

enum class Act { kNone, kRelu, kSigmoid, kTanh };

// `kNone` leaves the switch through `break` and falls to the final return, so it passes `v`
// through unchanged.
double activate(double v, Act act) {
    switch (act) {
        case Act::kRelu: return v > 0.0 ? v : 0.0;
        case Act::kSigmoid: return 1.0 / (1.0 + std::exp(-v));
        case Act::kTanh: return std::tanh(v);
        case Act::kNone: break;
    }
    return v;
}

// One output frame of a grouped 2-D convolution over an input of
// channels x S0 frames x S1 bins (the whole window: no time padding).
// y[oc][f] = sum_{c,a,b} W[oc][c][a][b] * x[g*I + c][a][f*D1 + b - P1].
Vec conv(const Vec &x, int S0, int S1, const Weights &w, int G, int I, int O, int K1, int P1,
         int D1, int T1) {
    Vec y(size_t(G * O * T1), 0.0);
    for (int oc = 0; oc < G * O; ++oc) {
        const int g = oc / O;
        for (int f = 0; f < T1; ++f) {
            double acc = 0.0;
            for (int c = 0; c < I; ++c)
                for (int a = 0; a < S0; ++a)
                    for (int b = 0; b < K1; ++b) {
                        // Zero padding is done by skipping out-of-range bins. With K1=3, P1=1,
                        // D1=2 and S1=32, f=0 reads bins -1, 0, 1 (-1 skipped), and f=15 reads
                        // bins 29, 30, 31.
                        const int bin = f * D1 + b - P1;
                        if (bin < 0 || bin >= S1) continue;
                        // Weights are [G*O][I][S0][K1] and input is [G*I][S0][S1]. The kernel
                        // spans all S0 frames, so the time axis collapses to one output frame.
                        acc += double(w[size_t(((oc * I + c) * S0 + a) * K1 + b)]) *
                               x[size_t(((g * I + c) * S0 + a) * S1 + bin)];
                    }
            y[size_t(oc * T1 + f)] = acc;
        }
    }
    return y;
}

// In place on a [C][W] map: each channel gets its own scale and bias, then the activation.
void norm(Vec &x, int C, int W, const Weights &scale, const Weights &bias, Act act) {
    for (int c = 0; c < C; ++c)
        for (int f = 0; f < W; ++f) {
            double &v = x[size_t(c * W + f)];
            v = activate(v * scale[size_t(c)] + bias[size_t(c)], act);
        }
}

Vec linear(const Vec &in, const Weights &w, int I, int O, Act act) {
    const int G = 8;
    Vec out(size_t(G * O));
    for (int g = 0; g < G; ++g)
        for (int o = 0; o < O; ++o) {
            double acc = 0.0;
            for (int i = 0; i < I; ++i) acc += in[size_t(g * I + i)] * w[size_t((g * I + i) * O + o)];
            out[size_t(g * O + o)] = activate(acc, act);
        }
    return out;
}

// One GRU layer of CALYX_NET_UNITS units; records first .. first + 9, layer `layer`.
Vec gru(const Vec &x, Vec &h, size_t h_off, const calyx_weights::WeightSet &ws, int first,
        int layer) {
    // Each weight record holds one n*n matrix or n-vector per layer. `m_off` and `v_off` pick
    // layer `layer`. Records first..first+2 act on x for r, z and the candidate, first+3..first+5
    // act on h, and first+6..first+9 are biases. `dot` reads n values from `x`, so the input size
    // must equal the unit count.
    const size_t n = CALYX_NET_UNITS, m_off = size_t(layer) * n * n, v_off = size_t(layer) * n;
    auto dot = [&](int rec, const Vec &v, size_t v0, size_t j) {
        double acc = 0.0;
        for (size_t k = 0; k < n; ++k) acc += double(ws[size_t(rec)][m_off + j * n + k]) * v[v0 + k];
        return acc;
    };
    auto bias = [&](int rec, size_t j) { return double(ws[size_t(rec)][v_off + j]); };
    Vec y(n);
    for (size_t j = 0; j < n; ++j) {
        // The reset and update gates each take one bias. The candidate keeps separate input and
        // hidden biases, so that r scales only the hidden part `s_hn`.
        const double r = activate(bias(first + 6, j) + dot(first, x, 0, j) + dot(first + 3, h, h_off, j), Act::kSigmoid);
        const double z = activate(bias(first + 7, j) + dot(first + 1, x, 0, j) + dot(first + 4, h, h_off, j), Act::kSigmoid);
        const double s_in = bias(first + 8, j) + dot(first + 2, x, 0, j);
        const double s_hn = bias(first + 9, j) + dot(first + 5, h, h_off, j);
        const double cand = std::tanh(s_in + r * s_hn);
        y[j] = (1.0 - z) * cand + z * h[h_off + j];
    }
    // `h` is written only after every unit is done, because each unit's `dot` reads the whole
    // previous state. Updating inside the first loop would mix new and old values.
    for (size_t j = 0; j < n; ++j) h[h_off + j] = y[j];
    return y;
}

// Stride-2 depthwise transposed convolution doubling the bins of 64 maps.
Vec upsample(const Vec &x, int W_in, const Weights &w) {
    // Even output bin 2m is w[1]*x[m]. Odd bin 2m+1 is w[2]*x[m] + w[0]*x[m+1], where x[W_in]
    // counts as 0. With W_in=8, bin 15 is w[2]*x[7] alone.
    Vec y(size_t(64 * 2 * W_in), 0.0);
    for (int c = 0; c < 64; ++c)
        for (int m = 0; m < W_in; ++m) {
            const double next = m + 1 < W_in ? x[size_t(c * W_in + m + 1)] : 0.0;
            const double cur = x[size_t(c * W_in + m)];
            y[size_t(c * 2 * W_in + 2 * m)] = w[size_t(c * 3 + 1)] * cur;
            y[size_t(c * 2 * W_in + 2 * m + 1)] = w[size_t(c * 3 + 2)] * cur + w[size_t(c * 3)] * next;
        }
    return y;
}

// [C][K][W] window: the K - 1 past frames (oldest first) then `now`;
// updates the history.
Vec window(std::deque<Vec> &past, const Vec &now, int K, int C, int W) {
    while (int(past.size()) < K - 1) past.push_front(Vec(now.size(), 0.0));
    // On the first call, zero frames are pushed at the front, so the model starts from K-1 silent
    // frames. Each frame is laid out [C][W], and output is [C][K][W].
    Vec out(size_t(C * K * W));
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k) {
            const Vec &frame = k < K - 1 ? past[size_t(k)] : now;
            for (int f = 0; f < W; ++f) out[size_t((c * K + k) * W + f)] = frame[size_t(c * W + f)];
        }
    // Dropping the oldest frame and appending `now` keeps the history at K-1 frames for the next
    // call.
    past.pop_front();
    past.push_back(now);
    return out;
}

// [64][W] map <-> bin-major vector.
Vec to_bin_major(const Vec &x, int W) {
    // Transposes [64][W] to [W][64], so `linear`'s 8 groups each see whole bins. For W=48, group g
    // covers bins 6g..6g+5.
    Vec y(x.size());
    for (int c = 0; c < 64; ++c)
        for (int f = 0; f < W; ++f) y[size_t(f * 64 + c)] = x[size_t(c * W + f)];
    return y;
}

// `a` is taken by value and returned summed. `b` must be at least as long as `a`.
Vec add(Vec a, const Vec &b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

Vec relu(Vec a) {
    for (double &v : a) v = activate(v, Act::kRelu);
    return a;
}

}  // namespace

// The gain and deep-filter states hold two stacked layers, with layer 1 at offset CALYX_NET_UNITS.
// The histories start empty and are zero-filled by `window` on the first call.
ReferenceModel::ReferenceModel(const calyx_weights::WeightSet &weights)
    : w_(weights), h_emb_(CALYX_NET_UNITS, 0.0), h_gain_(2 * CALYX_NET_UNITS, 0.0), h_df_(2 * CALYX_NET_UNITS, 0.0) {}

// Overwrites `gains` and `coefs` and advances all internal state. Calling it twice on the same
// frame therefore differs from calling it once.
void ReferenceModel::run(const float *band, const float *spec, std::vector<double> &gains,
                         std::vector<double> &coefs) {
    const auto &w = w_;
    // Band encoder: 32 -> 16 -> 8 -> 8 bands, 64 channels.
    Vec e0 = conv(window(band_past_, Vec(band, band + 32), 3, 1, 32), 3, 32, w[CALYX_REC_E0_CONV], 1, 1, 64, 3, 1, 1, 32);
    // The window stacks 3 band frames, and the S0=3 kernel collapses them into 64 maps of 32 bins.
    norm(e0, 64, 32, w[CALYX_REC_E0_BN_SCALE], w[CALYX_REC_E0_BN_BIAS], Act::kRelu);
    // The depthwise stage (G=64, I=O=1, K1=3, stride D1=2) halves 32 bins to 16. The pointwise
    // stage (G=1, I=O=64, K1=1) then mixes channels.
    Vec e1 = conv(conv(e0, 1, 32, w[CALYX_REC_E1_DW], 64, 1, 1, 3, 1, 2, 16), 1, 16, w[CALYX_REC_E1_PW], 1, 64, 64, 1, 0, 1, 16);
    norm(e1, 64, 16, w[CALYX_REC_E1_BN_SCALE], w[CALYX_REC_E1_BN_BIAS], Act::kRelu);
    Vec e2 = conv(conv(e1, 1, 16, w[CALYX_REC_E2_DW], 64, 1, 1, 3, 1, 2, 8), 1, 8, w[CALYX_REC_E2_PW], 1, 64, 64, 1, 0, 1, 8);
    norm(e2, 64, 8, w[CALYX_REC_E2_BN_SCALE], w[CALYX_REC_E2_BN_BIAS], Act::kRelu);
    // Stride 1 here, so e3 stays at 8 bins.
    Vec e3 = conv(conv(e2, 1, 8, w[CALYX_REC_E3_DW], 64, 1, 1, 3, 1, 1, 8), 1, 8, w[CALYX_REC_E3_PW], 1, 64, 64, 1, 0, 1, 8);
    norm(e3, 64, 8, w[CALYX_REC_E3_BN_SCALE], w[CALYX_REC_E3_BN_BIAS], Act::kRelu);

    // Spectrum encoder: 96 -> 48 bins.
    Vec c0 = conv(window(spec_past_, Vec(spec, spec + 192), 3, 2, 96), 3, 96, w[CALYX_REC_C0_CONV], 2, 1, 32, 3, 1, 1, 96);
    // The first conv splits the two 96-bin spectrum channels into 2 groups of 32 outputs. This
    // pointwise conv then mixes all 64.
    c0 = conv(c0, 1, 96, w[CALYX_REC_C0_PW], 1, 64, 64, 1, 0, 1, 96);
    norm(c0, 64, 96, w[CALYX_REC_C0_BN_SCALE], w[CALYX_REC_C0_BN_BIAS], Act::kRelu);
    Vec c1 = conv(conv(c0, 1, 96, w[CALYX_REC_C1_DW], 64, 1, 1, 3, 1, 2, 48), 1, 48, w[CALYX_REC_C1_PW], 1, 64, 64, 1, 0, 1, 48);
    norm(c1, 64, 48, w[CALYX_REC_C1_BN_SCALE], w[CALYX_REC_C1_BN_BIAS], Act::kRelu);
    // c1 is 64 x 48. Read bin-major it forms 8 groups of 384, giving 512 values.
    const Vec c_emb = linear(to_bin_major(c1, 48), w[CALYX_REC_C_LIN], 384, 64, Act::kNone);

    // Joint embedding and the one-layer GRU.
    Vec cat = to_bin_major(e3, 8);
    // ReLU goes to a copy before concatenation, after the 512 bin-major e3 values.
    const Vec c_emb_pos = relu(c_emb);
    cat.insert(cat.end(), c_emb_pos.begin(), c_emb_pos.end());
    const Vec emb = gru(linear(cat, w[CALYX_REC_EMB_LIN], CALYX_LINEAR_EMB_LIN_INPUTS, CALYX_LINEAR_EMB_LIN_OUTPUTS, Act::kRelu), h_emb_, 0, w, CALYX_REC_EMB_GRU_W_IR, 0);

    // Band-gain decoder.
    Vec g = linear(emb, w[CALYX_REC_GAIN_LIN_IN], CALYX_LINEAR_GAIN_LIN_IN_INPUTS, CALYX_LINEAR_GAIN_LIN_IN_OUTPUTS, Act::kRelu);
    // Both layers use the record block starting at CALYX_REC_GAIN_GRU_W_IR. The layer index
    // selects the slice, and the offset selects that layer's half of `h_gain_`.
    g = gru(g, h_gain_, 0, w, CALYX_REC_GAIN_GRU_W_IR, 0);
    g = gru(g, h_gain_, CALYX_NET_UNITS, w, CALYX_REC_GAIN_GRU_W_IR, 1);
    const Vec gain_emb = linear(g, w[CALYX_REC_GAIN_LIN_OUT], CALYX_LINEAR_GAIN_LIN_OUT_INPUTS, CALYX_LINEAR_GAIN_LIN_OUT_OUTPUTS, Act::kRelu);

    Vec d3 = conv(e3, 1, 8, w[CALYX_REC_D3_CONV], 64, 1, 1, 1, 0, 1, 8);
    norm(d3, 64, 8, w[CALYX_REC_D3_BN_SCALE], w[CALYX_REC_D3_BN_BIAS], Act::kRelu);
    // `gain_emb` is read bin-major ([8][64]) while d3 is [64][8], hence the transposed index.
    for (int c = 0; c < 64; ++c)
        for (int f = 0; f < 8; ++f) d3[size_t(c * 8 + f)] += gain_emb[size_t(f * 64 + c)];
    Vec d3_main = conv(conv(d3, 1, 8, w[CALYX_REC_D3_DW], 64, 1, 1, 3, 1, 1, 8), 1, 8, w[CALYX_REC_D3_PW], 1, 64, 64, 1, 0, 1, 8);
    norm(d3_main, 64, 8, w[CALYX_REC_D3_MAIN_BN_SCALE], w[CALYX_REC_D3_MAIN_BN_BIAS], Act::kRelu);

    Vec d2 = conv(e2, 1, 8, w[CALYX_REC_D2_SKIP], 64, 1, 1, 1, 0, 1, 8);
    norm(d2, 64, 8, w[CALYX_REC_D2_SKIP_BN_SCALE], w[CALYX_REC_D2_SKIP_BN_BIAS], Act::kNone);
    // The skip path is normalized without activation, then rectified before the main path is
    // added.
    d2 = add(relu(d2), d3_main);
    // `upsample` doubles 8 bins to 16 before the pointwise conv.
    Vec d2_main = conv(upsample(d2, 8, w[CALYX_REC_D2_UP]), 1, 16, w[CALYX_REC_D2_PW], 1, 64, 64, 1, 0, 1, 16);
    norm(d2_main, 64, 16, w[CALYX_REC_D2_BN_SCALE], w[CALYX_REC_D2_BN_BIAS], Act::kRelu);

    Vec d1 = conv(e1, 1, 16, w[CALYX_REC_D1_SKIP], 64, 1, 1, 1, 0, 1, 16);
    norm(d1, 64, 16, w[CALYX_REC_D1_SKIP_BN_SCALE], w[CALYX_REC_D1_SKIP_BN_BIAS], Act::kNone);
    d1 = add(relu(d1), d2_main);
    Vec d1_main = conv(upsample(d1, 16, w[CALYX_REC_D1_UP]), 1, 32, w[CALYX_REC_D1_PW], 1, 64, 64, 1, 0, 1, 32);
    norm(d1_main, 64, 32, w[CALYX_REC_D1_BN_SCALE], w[CALYX_REC_D1_BN_BIAS], Act::kRelu);

    Vec d0 = conv(e0, 1, 32, w[CALYX_REC_D0_SKIP], 64, 1, 1, 1, 0, 1, 32);
    norm(d0, 64, 32, w[CALYX_REC_D0_SKIP_BN_SCALE], w[CALYX_REC_D0_SKIP_BN_BIAS], Act::kNone);
    d0 = add(relu(d0), d1_main);
    // One output channel over 32 bins, squashed by the sigmoid at 197.
    gains = conv(d0, 1, 32, w[CALYX_REC_GAIN_CONV], 1, 64, 1, 3, 1, 1, 32);
    norm(gains, 1, 32, w[CALYX_REC_GAIN_BN_SCALE], w[CALYX_REC_GAIN_BN_BIAS], Act::kSigmoid);

    // Deep-filter decoder.
    Vec d = linear(emb, w[CALYX_REC_DF_LIN_IN], CALYX_LINEAR_DF_LIN_IN_INPUTS, CALYX_LINEAR_DF_LIN_IN_OUTPUTS, Act::kRelu);
    // Same two-layer scheme as the gain decoder, with its own records and `h_df_`.
    d = gru(d, h_df_, 0, w, CALYX_REC_DF_GRU_W_IR, 0);
    d = gru(d, h_df_, CALYX_NET_UNITS, w, CALYX_REC_DF_GRU_W_IR, 1);
    const Vec df_lin = linear(d, w[CALYX_REC_DF_LIN_OUT], CALYX_LINEAR_DF_LIN_OUT_INPUTS, CALYX_LINEAR_DF_LIN_OUT_OUTPUTS, Act::kTanh);
    // Five frames of post-norm c0 go through a conv with G=2, I=32, O=5, giving 10 channels of 96
    // bins. `c0_past_` is advanced here on every call.
    Vec branch = conv(window(c0_past_, c0, 5, 64, 96), 5, 96, w[CALYX_REC_DF_CONV1], 2, 32, 5, 1, 0, 1, 96);
    branch = conv(branch, 1, 96, w[CALYX_REC_DF_CONV2], 1, 10, 10, 1, 0, 1, 96);
    norm(branch, 10, 96, w[CALYX_REC_DF_BN_SCALE], w[CALYX_REC_DF_BN_BIAS], Act::kRelu);
    // `coefs` is [5][96][2], and each entry sums the GRU path ([96][10]) and the conv branch
    // ([10][96]). For example, t=1, f=3, k=0 writes coefs[198] = df_lin[32] + branch[195].
    coefs.assign(960, 0.0);
    for (int t = 0; t < 5; ++t)
        for (int f = 0; f < 96; ++f)
            for (int k = 0; k < 2; ++k)
                coefs[size_t((t * 96 + f) * 2 + k)] = df_lin[size_t(f * 10 + 2 * t + k)] + branch[size_t((2 * t + k) * 96 + f)];
}
