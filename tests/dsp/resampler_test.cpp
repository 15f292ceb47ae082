// Resampler: block sizes for every rate, refusals, copying at equal rates,
// the output clamp, the index rules, block-to-block continuity against a
// reference of the formulas, and the measured round-trip response to a
// 1 kHz tone (gain and strongest alias/image) for every supported rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/iir.h"
#include "dsp/resampler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct RateCase {
    uint32_t rate;
    uint32_t internal;
    uint32_t hop;  // the engine's external frames per 480 internal frames
    const float *table;
};

const RateCase kRates[] = {
    {6000, 48000, 60, kLpCoeffLow48000Family},   {8000, 48000, 80, kLpCoeffLow48000Family},
    {12000, 48000, 120, kLpCoeffLow48000Family}, {16000, 48000, 160, kLpCoeffLow48000Family},
    {24000, 48000, 240, kLpCoeffLow48000Family}, {32000, 48000, 320, kLpCoeff32000},
    {48000, 48000, 480, nullptr},                {64000, 48000, 640, kLpCoeff64000},
    {96000, 48000, 960, kLpCoeff96000},          {192000, 48000, 1920, kLpCoeff192000},
    {11025, 44100, 120, kLpCoeffLow44100Family}, {22050, 44100, 240, kLpCoeffLow44100Family},
    {44100, 44100, 480, nullptr},                {88200, 44100, 960, kLpCoeff88200},
    {176400, 44100, 1920, kLpCoeff176400},
};

struct Resampler {
    resampler_state *r = nullptr;
    Resampler() { EXPECT_EQ(resampler_create(&r), 0); }
    ~Resampler() { EXPECT_EQ(resampler_destroy(&r), 0); }
};

// Direct-form-I reference with its own shift register, one per channel.
struct RefFilter {
    std::vector<float> b, a;
    std::vector<std::vector<float>> x, y;
    RefFilter(const float *table, uint32_t channels)
        : b(table, table + 6), a(table + 6, table + 12),
          x(channels, std::vector<float>(6, 0.0f)), y(channels, std::vector<float>(6, 0.0f)) {}
    float step(uint32_t ch, float in) {
        std::vector<float> &xh = x[ch], &yh = y[ch];
        for (int k = 5; k >= 1; --k) {
            xh[k] = xh[k - 1];
            yh[k] = yh[k - 1];
        }
        xh[0] = in;
        float acc = b[0] * in;
        for (int k = 1; k <= 5; ++k) {
            acc = std::fmaf(xh[k], b[k], acc);
            acc = std::fmaf(-yh[k], a[k], acc);
        }
        yh[0] = acc;
        return acc;
    }
};

// The conversion formulas, written out once more: repeat frame trunc(j / up),
// filter, keep frame trunc(down x j), all in single precision.
struct RefResampler {
    float up, down;
    uint32_t e, i, f, k;
    RefFilter forward, back;
    RefResampler(const RateCase &c, uint32_t channels)
        : up(1.0f), down(1.0f), e(c.hop), i(0), f(0), k(channels),
          forward(c.table, channels), back(c.table, channels) {
        const float ext = float(c.rate), in = float(c.internal);
        if (c.internal > c.rate) up = c.rate == 32000 ? in * 0.00003125f : in / ext;
        if (c.internal < c.rate) down = ext / in;
        i = c.internal >= c.rate ? uint32_t(float(e) * up) : uint32_t(float(e) / down);
        f = std::max(e, i);
    }
    std::vector<float> convert(const std::vector<float> &in, uint32_t in_frames, float rep,
                               float pick, uint32_t out_frames, RefFilter &filt) {
        std::vector<float> up_buf(size_t(f) * k, 0.0f), filtered(size_t(f) * k);
        const uint32_t n = uint32_t(rep * float(in_frames));
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t ch = 0; ch < k; ++ch)
                up_buf[j * k + ch] = in[uint32_t(float(j) / rep) * k + ch];
        for (uint32_t ch = 0; ch < k; ++ch)
            for (uint32_t j = 0; j < f; ++j) filtered[j * k + ch] = filt.step(ch, up_buf[j * k + ch]);
        std::vector<float> out(size_t(out_frames) * k);
        for (uint32_t j = 0; j < out_frames; ++j)
            for (uint32_t ch = 0; ch < k; ++ch)
                out[j * k + ch] = filtered[uint32_t(pick * float(j)) * k + ch];
        return out;
    }
    std::vector<float> to_internal(const std::vector<float> &in) {
        return convert(in, e, up, down, i, forward);
    }
    std::vector<float> to_external(const std::vector<float> &in) {
        std::vector<float> out = convert(in, i, down, up, e, back);
        for (float &v : out) v = v > 0.9999f ? 0.9999f : (v < -0.9999f || std::isnan(v)) ? -0.9999f : v;
        return out;
    }
};

TEST(Resampler, EngineBlockSizesGiveOneInternalHop) {
    for (const RateCase &c : kRates) {
        SCOPED_TRACE(c.rate);
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 1, c.rate, c.hop, 0), 0);
        uint32_t v = 0;
        ASSERT_EQ(resampler_get_internal_samples(rs.r, &v), 0);
        EXPECT_EQ(v, 480u);
        ASSERT_EQ(resampler_get_external_samples(rs.r, &v), 0);
        EXPECT_EQ(v, c.hop);
        ASSERT_EQ(resampler_get_internal_sample_rate(rs.r, &v), 0);
        EXPECT_EQ(v, c.internal);
        uint32_t stat = 0;
        ASSERT_EQ(static_resampler_get_internal_sample_rate(c.rate, &stat), 0);
        EXPECT_EQ(stat, c.internal);
    }
}

TEST(Resampler, UnsupportedRatesAndStateCodes) {
    uint32_t out = 12345;
    for (uint32_t rate : {44000u, 22000u, 0u, 47999u, 384000u}) {
        EXPECT_EQ(static_resampler_get_internal_sample_rate(rate, &out), 3) << rate;
        EXPECT_EQ(out, 12345u);
        Resampler rs;
        EXPECT_EQ(resampler_setup(rs.r, 1, rate, 480, 0), 3) << rate;
        float x[480] = {}, y[480];
        EXPECT_EQ(resampler_run_external_to_internal(rs.r, x, y), 9);
        EXPECT_EQ(resampler_get_internal_samples(rs.r, &out), 9);
    }
    ASSERT_EQ(static_resampler_get_internal_sample_rate(22050, &out), 0);
    EXPECT_EQ(out, 44100u);
    ASSERT_EQ(static_resampler_get_internal_sample_rate(12000, &out), 0);
    EXPECT_EQ(out, 48000u);

    EXPECT_EQ(resampler_create(nullptr), -1);
    Resampler rs;
    resampler_state *taken = rs.r;
    EXPECT_EQ(resampler_create(&taken), -1);
    EXPECT_EQ(resampler_setup(nullptr, 1, 48000, 480, 0), -1);
    EXPECT_EQ(resampler_setup(rs.r, 0, 48000, 480, 0), 1);
    float x[480] = {}, y[480];
    EXPECT_EQ(resampler_run_internal_to_external(rs.r, x, y), 9);
    EXPECT_EQ(resampler_run_internal_to_external(nullptr, x, y), -1);
    EXPECT_EQ(resampler_get_external_samples(rs.r, &out), 9);
    EXPECT_EQ(resampler_get_internal_sample_rate(rs.r, &out), 9);
    // A failed setup after a good one leaves the resampler not set up.
    ASSERT_EQ(resampler_setup(rs.r, 1, 16000, 160, 0), 0);
    EXPECT_EQ(resampler_setup(rs.r, 1, 44000, 160, 0), 3);
    EXPECT_EQ(resampler_run_external_to_internal(rs.r, x, y), 9);

    // Destroy on a created, never set-up handle.
    resampler_state *fresh = nullptr;
    ASSERT_EQ(resampler_create(&fresh), 0);
    EXPECT_EQ(resampler_destroy(&fresh), 0);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(resampler_destroy(&fresh), -1);
    EXPECT_EQ(resampler_destroy(nullptr), -1);
}

TEST(Resampler, EqualRatesCopyUnclamped) {
    for (uint32_t rate : {48000u, 44100u}) {
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 2, rate, 480, 0), 0);
        std::vector<float> x(960), y(960, 0.0f), z(960, 0.0f);
        for (size_t n = 0; n < x.size(); ++n) x[n] = float(n % 7) - 3.0f + 0.125f;
        x[5] = 1.5f;
        x[6] = -2.0f;
        ASSERT_EQ(resampler_run_external_to_internal(rs.r, x.data(), y.data()), 0);
        EXPECT_EQ(x, y);
        ASSERT_EQ(resampler_run_internal_to_external(rs.r, x.data(), z.data()), 0);
        EXPECT_EQ(x, z);
    }
}

TEST(Resampler, OutputIsClamped) {
    Resampler rs;
    ASSERT_EQ(resampler_setup(rs.r, 3, 16000, 160, 0), 0);
    // Three channels of constant 1.5, -2 and NaN at the internal rate.
    std::vector<float> in(480 * 3), out(160 * 3);
    for (uint32_t n = 0; n < 480; ++n) {
        in[3 * n] = 1.5f;
        in[3 * n + 1] = -2.0f;
        in[3 * n + 2] = NAN;
    }
    for (int block = 0; block < 20; ++block)
        ASSERT_EQ(resampler_run_internal_to_external(rs.r, in.data(), out.data()), 0);
    for (uint32_t n = 0; n < 160; ++n) {
        EXPECT_EQ(out[3 * n], 0.9999f);
        EXPECT_EQ(out[3 * n + 1], -0.9999f);
        EXPECT_EQ(out[3 * n + 2], -0.9999f);
    }
}

// Filters `x` (F frames, mono) with the given table through the library's IIR.
std::vector<float> lowpass(const float *table, const std::vector<float> &x) {
    iir_state *f = nullptr;
    EXPECT_EQ(iir_create(&f), 0);
    EXPECT_EQ(iir_setup(f, 1, uint32_t(x.size()), 5, table + 6, table), 0);
    std::vector<float> y(x.size());
    EXPECT_EQ(iir_process(f, x.data(), y.data()), 0);
    EXPECT_EQ(iir_destroy(&f), 0);
    return y;
}

TEST(Resampler, IndexRules) {
    {   // 16000: each input frame repeated three times before filtering.
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 1, 16000, 160, 0), 0);
        std::vector<float> x(160, 0.0f), y(480), rep(480, 0.0f);
        x[10] = 1.0f;
        x[11] = -0.5f;
        for (int j = 30; j < 33; ++j) rep[j] = 1.0f;
        for (int j = 33; j < 36; ++j) rep[j] = -0.5f;
        ASSERT_EQ(resampler_run_external_to_internal(rs.r, x.data(), y.data()), 0);
        EXPECT_EQ(y, lowpass(kLpCoeffLow48000Family, rep));
    }
    {   // 96000: internal frame j is filtered frame 2j.
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 1, 96000, 960, 0), 0);
        std::vector<float> x(960), y(480);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (float &v : x) v = dist(rng);
        ASSERT_EQ(resampler_run_external_to_internal(rs.r, x.data(), y.data()), 0);
        const std::vector<float> filtered = lowpass(kLpCoeff96000, x);
        for (uint32_t j = 0; j < 480; ++j) ASSERT_EQ(y[j], filtered[2 * j]) << j;
    }
    {   // 64000 in: internal frame 479 comes from filtered frame 638.
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 1, 64000, 640, 0), 0);
        std::vector<float> x(640, 0.0f), y(480);
        x[638] = 0.5f;
        ASSERT_EQ(resampler_run_external_to_internal(rs.r, x.data(), y.data()), 0);
        EXPECT_EQ(y[479], 0.5f * kLpCoeff64000[0]);
        for (uint32_t j = 0; j < 479; ++j) ASSERT_EQ(y[j], 0.0f) << j;
        // 64000 out: external frame 639 is the only copy of internal frame 479.
        std::vector<float> in(480, 0.0f), out(640);
        in[479] = 0.5f;
        ASSERT_EQ(resampler_run_internal_to_external(rs.r, in.data(), out.data()), 0);
        EXPECT_EQ(out[639], 0.5f * kLpCoeff64000[0]);
        for (uint32_t j = 0; j < 639; ++j) ASSERT_EQ(out[j], 0.0f) << j;
    }
}

// One long multichannel signal in engine-sized blocks, both directions,
// against the reference: the filters run on without seams between blocks.
TEST(Resampler, ContinuousAcrossBlocksForEveryRate) {
    const uint32_t seed = 1234, channels = 2;
    for (const RateCase &c : kRates) {
        if (c.table == nullptr) continue;
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-0.6f, 0.6f);
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, channels, c.rate, c.hop, 0), 0);
        RefResampler ref(c, channels);
        std::vector<float> ext(size_t(c.hop) * channels), internal(480 * channels),
            back(size_t(c.hop) * channels), inner(480 * channels);
        for (int block = 0; block < 12; ++block) {
            for (float &v : ext) v = dist(rng);
            for (float &v : inner) v = dist(rng);
            ASSERT_EQ(resampler_run_external_to_internal(rs.r, ext.data(), internal.data()), 0);
            ASSERT_EQ(resampler_run_internal_to_external(rs.r, inner.data(), back.data()), 0);
            const std::vector<float> want_in = ref.to_internal(ext);
            const std::vector<float> want_back = ref.to_external(inner);
            for (size_t n = 0; n < internal.size(); ++n)
                ASSERT_NEAR(internal[n], want_in[n], 1e-6f) << "block " << block << " n " << n;
            for (size_t n = 0; n < back.size(); ++n)
                ASSERT_NEAR(back[n], want_back[n], 1e-6f) << "block " << block << " n " << n;
        }
    }
}

// A different channel count on the way back, and return_channels 0 = same.
TEST(Resampler, ReturnChannels) {
    const RateCase c = kRates[3];  // 16000
    Resampler rs;
    ASSERT_EQ(resampler_setup(rs.r, 2, c.rate, c.hop, 1), 0);
    RefResampler mono(c, 1);
    std::vector<float> in(480), out(160);
    for (uint32_t n = 0; n < 480; ++n) in[n] = 0.3f * std::sin(0.05f * float(n));
    ASSERT_EQ(resampler_run_internal_to_external(rs.r, in.data(), out.data()), 0);
    const std::vector<float> want = mono.to_external(in);
    for (uint32_t n = 0; n < 160; ++n) ASSERT_NEAR(out[n], want[n], 1e-6f);
}

// Amplitude (peak) of the component at `freq` Hz: Hann-windowed projection.
double tone_level(const std::vector<double> &x, double rate, double freq) {
    double re = 0.0, im = 0.0, wsum = 0.0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
        const double ph = 2.0 * kPi * freq * double(i) / rate;
        re += w * x[i] * std::cos(ph);
        im += w * x[i] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

// Strongest component at 1 kHz + k x spacing (folded into the band of
// `rate`), in dB relative to `ref` (a peak amplitude); 0 Hz when every such
// component folds onto 1 kHz itself.
struct Spur {
    double dbc = -400.0;
    double freq = 0.0;
};
Spur worst_spur(const std::vector<double> &x, double rate, double spacing, double ref) {
    Spur worst;
    const double nyquist = rate / 2.0;
    const int reach = int(rate / spacing) + 2;
    for (int k = -reach; k <= reach; ++k) {
        double f = std::fmod(std::fabs(1000.0 + double(k) * spacing), rate);
        if (f > nyquist) f = rate - f;
        if (std::fabs(f - 1000.0) < 50.0 || f < 50.0 || f > nyquist - 50.0) continue;
        const double level = 20.0 * std::log10(tone_level(x, rate, f) / ref + 1e-20);
        if (level > worst.dbc) worst = Spur{level, f};
    }
    return worst;
}

void print_spur(const Spur &s) {
    if (s.freq == 0.0)
        std::printf(" %9s %7s", "none", "-");
    else
        std::printf(" %9.1f %7.0f", s.dbc, s.freq);
}

// Round trip external -> internal -> external of a 1 kHz tone at amplitude
// 0.5. Repetition and decimation put images/aliases at 1 kHz + k x
// gcd(external, internal); the strongest is reported relative to the tone,
// at the internal rate (what the analysis sees) and after the round trip.
TEST(Resampler, RoundTripToneResponse) {
    std::printf("%7s %8s %9s %7s %8s %9s %7s\n", "rate", "int_dB", "int_dBc", "at_Hz",
                "trip_dB", "trip_dBc", "at_Hz");
    for (const RateCase &c : kRates) {
        SCOPED_TRACE(c.rate);
        Resampler rs;
        ASSERT_EQ(resampler_setup(rs.r, 1, c.rate, c.hop, 0), 0);
        const uint32_t blocks = (2 * c.rate + c.hop - 1) / c.hop;  // two seconds
        std::vector<float> ext(c.hop), internal(480), back(c.hop);
        std::vector<double> mid, out;
        for (uint32_t b = 0; b < blocks; ++b) {
            for (uint32_t n = 0; n < c.hop; ++n)
                ext[n] = float(0.5 * std::sin(2.0 * kPi * 1000.0 * double(b * c.hop + n) / c.rate));
            ASSERT_EQ(resampler_run_external_to_internal(rs.r, ext.data(), internal.data()), 0);
            ASSERT_EQ(resampler_run_internal_to_external(rs.r, internal.data(), back.data()), 0);
            mid.insert(mid.end(), internal.begin(), internal.end());
            out.insert(out.end(), back.begin(), back.end());
        }
        uint32_t g = c.rate, h = c.internal;
        while (h != 0) {
            const uint32_t t = g % h;
            g = h;
            h = t;
        }
        // Analyse the last second of each stream; transients have died out.
        const std::vector<double> mid_tail(mid.end() - c.internal, mid.end());
        const std::vector<double> tail(out.end() - c.rate, out.end());
        const double mid_amp = tone_level(mid_tail, c.internal, 1000.0);
        const double out_amp = tone_level(tail, c.rate, 1000.0);
        const double mid_db = 20.0 * std::log10(mid_amp / 0.5);
        const double out_db = 20.0 * std::log10(out_amp / 0.5);
        const Spur mid_spur = worst_spur(mid_tail, c.internal, g, mid_amp);
        const Spur out_spur = worst_spur(tail, c.rate, g, out_amp);
        std::printf("%7u %8.3f", c.rate, mid_db);
        print_spur(mid_spur);
        std::printf(" %8.3f", out_db);
        print_spur(out_spur);
        std::printf("\n");
        EXPECT_NEAR(mid_db, 0.0, 1.0);
        EXPECT_NEAR(out_db, 0.0, 1.0);
        // The shared 48 kHz-family low-pass is wide for the lowest rates: the
        // first image of 6 kHz input (at 5 kHz) stays near -14 dBc.
        EXPECT_LT(mid_spur.dbc, -12.0);
        EXPECT_LT(out_spur.dbc, -25.0);
    }
}

}  // namespace
