// Frame processor: one hop in, one enhanced hop out. Analysis, features,
// network, band gains two frames back, deep filter, resynthesis, intensity
// blend with the delayed dry signal, resampling back and limiting.
#include "frame_processor.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "params.h"
#include "proc_record.h"

extern "C" const float kSpecNormFloor = CALYX_SPEC_NORM_FLOOR;

namespace {

constexpr uint32_t kHop = CALYX_HOP;
constexpr uint32_t kN = CALYX_FFT_SIZE;
constexpr uint32_t kBins = CALYX_BINS;
constexpr uint32_t kBands = CALYX_ERB_BANDS;
constexpr uint32_t kDfBins = CALYX_DF_BINS;
constexpr uint32_t kDfOrder = CALYX_DF_ORDER;

// Every value below is explained in engine/frame.toml.
constexpr float kAnalysisScale = CALYX_ANALYSIS_SCALE;
constexpr float kSynthesisScale = CALYX_SYNTHESIS_SCALE;
constexpr uint32_t kGainBandEdges[] = CALYX_BAND_EDGES;
static_assert(sizeof kGainBandEdges / sizeof kGainBandEdges[0] == kBands + 1, "one edge per band, plus the end");
constexpr float kNormKeep = CALYX_NORM_KEEP;
constexpr float kNormTake = CALYX_NORM_TAKE;
constexpr float kErbFeatScale = CALYX_ERB_FEATURE_SCALE;

// Start values of the running means: lines across the bands and bins.
void init_running_means(calyx_proc *p) {
    for (uint32_t b = 0; b < kBands; ++b)
        p->erb_norm[b] = static_cast<float>(CALYX_ERB_NORM_FIRST - b * CALYX_ERB_NORM_SPAN / (kBands - 1));
    for (uint32_t k = 0; k < kDfBins; ++k)
        p->spec_norm[k] = static_cast<float>(CALYX_SPEC_NORM_FIRST - k * CALYX_SPEC_NORM_SPAN / (kDfBins - 1));
}

// Step 2-5: slide the analysis window, window, transform, unpack.
void analyse(calyx_proc *p) {
    float *a = p->analysis;
    std::memcpy(a, a + kHop, kHop * sizeof(float));
    std::memcpy(a + kHop, p->hop_in_buf, kHop * sizeof(float));
    const float *w = p->window;
    float *fr = p->frame;
    for (uint32_t i = 0; i < kN; ++i) fr[i] = kAnalysisScale * (a[i] * w[i]);
    ovfft_transform_ordered(p->fft, fr, p->packed, p->fft_work, OVFFT_FORWARD);

    const float *pk = p->packed;
    float *s = p->spec;
    s[0] = pk[0];
    s[1] = 0.0f;
    s[2 * (kBins - 1)] = pk[1];
    s[2 * (kBins - 1) + 1] = 0.0f;
    std::memcpy(s + 2, pk + 2, (kN - 2) * sizeof(float));
}

// Step 6-9: bin powers, band levels and the two running normalisations.
void features(calyx_proc *p) {
    const float *s = p->spec;
    double *pw = p->power;
    for (uint32_t k = 0; k < kBins; ++k) {
        const float re = s[2 * k], im = s[2 * k + 1];
        pw[k] = static_cast<double>(re * re) + static_cast<double>(im * im);
    }
    erb_freq_forward(p->erb, pw, p->erb_feat);

    float *ef = p->erb_feat;
    float *en = p->erb_norm;
    for (uint32_t b = 0; b < kBands; ++b) {
        const float x = ef[b];
        const float m = kNormKeep * en[b] + kNormTake * x;
        en[b] = m;
        ef[b] = (x - m) * kErbFeatScale;
    }

    float *sn = p->spec_norm;
    float *sf = p->spec_feat;
    for (uint32_t k = 0; k < kDfBins; ++k) {
        const float mag = sqrtf(static_cast<float>(pw[k]));
        float m = kNormTake * mag + kNormKeep * sn[k];
        // Without a floor, long digital silence drives the mean towards the
        // smallest float and the division below towards infinity.
        if (!(m >= kSpecNormFloor)) m = kSpecNormFloor;
        sn[k] = m;
        const float scale = 1.0f / sqrtf(m);
        sf[k] = s[2 * k] * scale;
        sf[kDfBins + k] = s[2 * k + 1] * scale;
    }
}

// Step 11: the gains computed from frame t scale the spectrum of frame t-2,
// so the network looks two frames ahead of the frame it enhances. Every bin
// takes the gain of the one band it lies in.
void apply_band_gains(calyx_proc *p) {
    float *s = p->spec;
    float *older = p->spec_delay;            // frame t-2
    float *newer = p->spec_delay + 2 * kBins;  // frame t-1
    const float *g = p->erb_gains;
    for (uint32_t b = 0; b < kBands; ++b) {
        const float gain = g[b];
        for (uint32_t k = kGainBandEdges[b]; k < kGainBandEdges[b + 1]; ++k) {
            const float dre = older[2 * k], dim = older[2 * k + 1];
            older[2 * k] = newer[2 * k];
            older[2 * k + 1] = newer[2 * k + 1];
            newer[2 * k] = s[2 * k];
            newer[2 * k + 1] = s[2 * k + 1];
            s[2 * k] = dre * gain;
            s[2 * k + 1] = dim * gain;
        }
    }
}

// Step 12: five-tap complex filter across the band-gained frames, lowest bins.
void deep_filter(calyx_proc *p) {
    constexpr uint32_t kSlot = 2 * kBins;       // floats per history slot
    constexpr uint32_t kTap = 2 * kDfBins;      // floats per tap
    float *s = p->spec;
    float *hist = p->df_history;
    float *taps = p->df_taps;
    for (uint32_t j = 0; j < kDfOrder - 1; ++j)
        std::memcpy(taps + j * kTap, hist + j * kSlot, kTap * sizeof(float));
    std::memcpy(taps + (kDfOrder - 1) * kTap, s, kTap * sizeof(float));
    std::memmove(hist, hist + kSlot, 3 * kSlot * sizeof(float));
    std::memcpy(hist + 3 * kSlot, s, kSlot * sizeof(float));

    std::memset(s, 0, kTap * sizeof(float));
    const float *c = p->df_coefs;
    for (uint32_t j = 0; j < kDfOrder; ++j) {
        const float *cj = c + j * kTap;
        const float *xj = taps + j * kTap;
        for (uint32_t k = 0; k < kDfBins; ++k) {
            const float cre = cj[2 * k], cim = cj[2 * k + 1];
            const float xre = xj[2 * k], xim = xj[2 * k + 1];
            s[2 * k] += cre * xre - cim * xim;
            s[2 * k + 1] += cre * xim + cim * xre;
        }
    }
}

// Step 13-16: pack, inverse transform, window, overlap-add, emit one hop.
void synthesise(calyx_proc *p) {
    const float *s = p->spec;
    float *fr = p->frame;
    fr[0] = s[0];
    fr[1] = s[2 * (kBins - 1)];
    std::memcpy(fr + 2, s + 2, (kN - 2) * sizeof(float));
    ovfft_transform_ordered(p->fft, fr, p->packed, p->fft_work, OVFFT_BACKWARD);

    const float *pk = p->packed;
    const float *w = p->window;
    float *ov = p->overlap;
    for (uint32_t i = 0; i < kN; ++i) ov[i] += kSynthesisScale * pk[i] * w[i];
    std::memcpy(p->hop_out_buf, ov, kHop * sizeof(float));
    std::memcpy(ov, ov + kHop, kHop * sizeof(float));
    std::memset(ov + kHop, 0, kHop * sizeof(float));
}

// Step 17-19: blend with the unprocessed hop of three calls ago.
void blend_dry(calyx_proc *p) {
    std::memcpy(p->dry_delay + p->dry_pos, p->hop_in_buf, kHop * sizeof(float));
    p->dry_pos = (p->dry_pos + kHop) % (CALYX_DRY_HOPS * kHop);
    float *dry = p->dry_delay + p->dry_pos;
    gain_process_inplace(p->wet_gain, p->hop_out_buf);
    gain_process_inplace(p->dry_gain, dry);
    float *out = p->hop_out_buf;
    for (uint32_t i = 0; i < kHop; ++i) out[i] += dry[i];
}

// Step 1: the host hop enters bounded (CALYX_INPUT_BOUND); written so that
// the compiler keeps it branch-free (a NaN fails both comparisons). `stride`
// is the distance between this channel's samples in the host hop.
void bound_input(calyx_proc *p, const float *input, uint32_t stride) {
    const uint32_t n = p->hop_in;
    float *dst = p->host_in_buf;
    for (uint32_t i = 0; i < n; ++i) {
        const float v = input[static_cast<size_t>(i) * stride];
        const float finite = std::fabs(v) <= FLT_MAX ? v : 0.0f;
        dst[i] = std::fmin(std::fmax(finite, -CALYX_INPUT_BOUND), CALYX_INPUT_BOUND);
    }
}

bool all_finite(const float *x, uint32_t n) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) sum += x[i] * 0.0f;  // 0 unless some x[i] is NaN or infinite
    return sum == 0.0f;
}

// Bounded input keeps every value finite, but the running means and the
// network's memory are carried from hop to hop for the whole stream: should
// one of them ever turn non-finite, the damage would be permanent. The hop is
// then dropped (silence) and the state restarted. The recurrent states are
// checked themselves: a rectifier after them turns NaN into 0, so their
// corruption need not reach the output.
void guard_state(calyx_proc *p) {
    const model_state &m = p->model_state;
    if (all_finite(p->hop_out_buf, kHop) && all_finite(p->erb_norm, kBands) &&
        all_finite(p->spec_norm, kDfBins) && all_finite(m.emb_gru_state, CALYX_NET_UNITS) &&
        all_finite(m.gain_gru_state, 2 * CALYX_NET_UNITS) && all_finite(m.df_gru_state, 2 * CALYX_NET_UNITS))
        return;
    std::memset(p->hop_out_buf, 0, kHop * sizeof(float));
    calyx_frame_reset(p);
    ++p->restarts;
}

}  // namespace

extern "C" void calyx_frame_reset(calyx_proc *p) {
    auto clear = [](float *buf, size_t n) { std::memset(buf, 0, n * sizeof(float)); };
    clear(p->dry_delay, CALYX_DRY_HOPS * kHop);
    clear(p->analysis, kN);
    clear(p->overlap, kN);
    clear(p->spec_delay, CALYX_LOOKAHEAD * kBins * 2);
    clear(p->df_history, (kDfOrder - 1) * kBins * 2);
#define CALYX_CLEAR_STATE_(name, floats) clear(p->model_state.name, floats);
    CALYX_MODEL_STATE_BUFFERS(CALYX_CLEAR_STATE_)
#undef CALYX_CLEAR_STATE_
    p->model_state.band_window_pos = 0;
    p->model_state.spec_window_pos = 0;
    p->model_state.df_window_pos = 0;
    init_running_means(p);
}

static void frame_front(calyx_proc *p, const float *input, uint32_t stride) {
    bound_input(p, input, stride);
    resampler_run_external_to_internal(p->resampler, p->host_in_buf, p->hop_in_buf);
    analyse(p);
    features(p);
}

// Step 10: the network, for up to CALYX_NN_MAX_STREAMS channels at a time.
static void frame_network(calyx_proc *const *procs, uint32_t count) {
    for (uint32_t first = 0; first < count; first += CALYX_NN_MAX_STREAMS) {
        const uint32_t n = count - first < CALYX_NN_MAX_STREAMS ? count - first : CALYX_NN_MAX_STREAMS;
        const float *band[CALYX_NN_MAX_STREAMS], *spec[CALYX_NN_MAX_STREAMS];
        float *gains[CALYX_NN_MAX_STREAMS], *coefs[CALYX_NN_MAX_STREAMS];
        model_state *states[CALYX_NN_MAX_STREAMS];
        for (uint32_t i = 0; i < n; ++i) {
            calyx_proc *p = procs[first + i];
            band[i] = p->erb_feat;
            spec[i] = p->spec_feat;
            gains[i] = p->erb_gains;
            coefs[i] = p->df_coefs;
            states[i] = &p->model_state;
        }
        model_streams(n, band, spec, gains, coefs, procs[first]->params, states, procs[first]->half);
    }
}

static void frame_back(calyx_proc *p, float *output, uint32_t stride) {
    apply_band_gains(p);
    deep_filter(p);
    synthesise(p);
    blend_dry(p);
    guard_state(p);
    float *host = stride == 1 ? output : p->host_out_buf;
    resampler_run_internal_to_external(p->resampler, p->hop_out_buf, host);
    limiter_process_inplace(p->limiter, host);
    if (stride != 1)
        for (uint32_t i = 0; i < p->hop_in; ++i) output[static_cast<size_t>(i) * stride] = host[i];
}

extern "C" int32_t calyx_process_inner(void *user_data, const float *input, float *output) {
    calyx_proc *p = static_cast<calyx_proc *>(user_data);
    frame_front(p, input, 1);
    frame_network(&p, 1);
    frame_back(p, output, 1);
    return 0;
}

extern "C" int32_t calyx_process_channels(void *user_data, const float *input, float *output) {
    const calyx_channel_set *set = static_cast<const calyx_channel_set *>(user_data);
    const uint32_t count = set->count;
    for (uint32_t c = 0; c < count; ++c) frame_front(set->procs[c], input + c, count);
    frame_network(set->procs, count);
    for (uint32_t c = 0; c < count; ++c) frame_back(set->procs[c], output + c, count);
    return 0;
}

namespace {

// What one hop of a run needs between its front and its back, kept aside
// while the channel's own buffers serve the next hops.
struct HopSlot {
    float *hop_in, *spec, *erb_feat, *spec_feat, *erb_gains, *df_coefs;
};
constexpr uint32_t kSpecValues = 2 * kBins;
constexpr uint32_t kCoefValues = 2 * kDfOrder * kDfBins;
static_assert(kHop + kSpecValues + kBands + 2 * kDfBins + kBands + kCoefValues <= CALYX_HOP_SLOT_FLOATS,
              "a hop slot holds one hop's values");

HopSlot hop_slot(const calyx_proc *p, uint32_t t) {
    float *b = p->hop_slots + static_cast<size_t>(t) * CALYX_HOP_SLOT_FLOATS;
    HopSlot h;
    h.hop_in = b;
    h.spec = h.hop_in + kHop;
    h.erb_feat = h.spec + kSpecValues;
    h.spec_feat = h.erb_feat + kBands;
    h.erb_gains = h.spec_feat + 2 * kDfBins;
    h.df_coefs = h.erb_gains + kBands;
    return h;
}

void copy(float *to, const float *from, uint32_t n) { std::memcpy(to, from, n * sizeof(float)); }

// The network over `hops` hops of every channel, for up to
// CALYX_NN_MAX_STREAMS channels at a time.
void frame_network_hops(calyx_proc *const *procs, uint32_t count, uint32_t hops) {
    constexpr uint32_t kMax = CALYX_MAX_RUN_HOPS * CALYX_NN_MAX_STREAMS;
    for (uint32_t first = 0; first < count; first += CALYX_NN_MAX_STREAMS) {
        const uint32_t n = count - first < CALYX_NN_MAX_STREAMS ? count - first : CALYX_NN_MAX_STREAMS;
        const float *band[kMax], *spec[kMax];
        float *gains[kMax], *coefs[kMax];
        model_state *states[kMax];
        for (uint32_t t = 0; t < hops; ++t)
            for (uint32_t i = 0; i < n; ++i) {
                calyx_proc *p = procs[first + i];
                const HopSlot h = hop_slot(p, t);
                const uint32_t at = t * n + i;
                band[at] = h.erb_feat;
                spec[at] = h.spec_feat;
                gains[at] = h.erb_gains;
                coefs[at] = h.df_coefs;
                states[at] = t == 0 ? &p->model_state : &p->frame_slots[t - 1];
            }
        model_frames(hops, n, band, spec, gains, coefs, procs[first]->params, states, procs[first]->half);
    }
}

}  // namespace

extern "C" int32_t calyx_process_channel_hops(void *user_data, const float *input, float *output,
                                              uint32_t hops) {
    if (hops == 1) return calyx_process_channels(user_data, input, output);
    const calyx_channel_set *set = static_cast<const calyx_channel_set *>(user_data);
    const uint32_t count = set->count;
    const size_t step = static_cast<size_t>(set->procs[0]->hop_in) * count;
    for (uint32_t t = 0; t < hops; ++t)
        for (uint32_t c = 0; c < count; ++c) {
            calyx_proc *p = set->procs[c];
            frame_front(p, input + t * step + c, count);
            const HopSlot h = hop_slot(p, t);
            copy(h.hop_in, p->hop_in_buf, kHop);
            copy(h.spec, p->spec, kSpecValues);
            copy(h.erb_feat, p->erb_feat, kBands);
            copy(h.spec_feat, p->spec_feat, 2 * kDfBins);
        }
    frame_network_hops(set->procs, count, hops);
    for (uint32_t c = 0; c < count; ++c) set->procs[c]->run_restarts = set->procs[c]->restarts;
    for (uint32_t t = 0; t < hops; ++t)
        for (uint32_t c = 0; c < count; ++c) {
            calyx_proc *p = set->procs[c];
            const HopSlot h = hop_slot(p, t);
            copy(p->hop_in_buf, h.hop_in, kHop);
            if (p->restarts == p->run_restarts) {
                copy(p->spec, h.spec, kSpecValues);
                copy(p->erb_gains, h.erb_gains, kBands);
                copy(p->df_coefs, h.df_coefs, kCoefValues);
            } else {
                // Restarted at an earlier hop of this run: the state this hop's
                // front and network saw is gone, so the hop is done again from
                // its resampled input, as it would have been without the run.
                analyse(p);
                features(p);
                frame_network(&p, 1);
            }
            frame_back(p, output + t * step + c, count);
        }
    return 0;
}
