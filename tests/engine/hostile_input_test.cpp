// The engine with its shipped weights under hostile input: whatever the
// samples (the largest floats, infinities, NaN, denormals), every output is
// finite and below the limiter's threshold, a burst disturbs the stream only
// for a bounded time, and the output does not depend on how the stream is cut
// into blocks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "calyx.h"
#include "frame_constants.h"
#include "calyx_proc.h"
#include "calyx_testing.h"
#include "engine_handle.h"
#include "engine_test_util.h"

namespace {

using engine_test::Engine;
using engine_test::speech_like;

constexpr float kThreshold = CALYX_LIMITER_THRESHOLD;  // the output bound

// Speech-like partials over a steady noise floor: the network has both
// something to keep and something to remove.
std::vector<float> noisy_speech(uint32_t rate, size_t n, uint32_t seed) {
    std::vector<float> x = speech_like(rate, n, seed);
    std::mt19937 rng(seed + 1);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    for (float &v : x) v += noise(rng);
    return x;
}

size_t count_out_of_bounds(const std::vector<float> &y) {
    size_t bad = 0;
    for (float v : y) bad += !(std::fabs(v) <= kThreshold);
    return bad;
}

struct Disturbance {
    double worst_level_db = 0.0;  // largest |level difference| of a 500 ms window
    double worst_diff_db = -300.0;  // largest difference energy of a 500 ms window
};

// How far `y` strays from the undisturbed `ref` from sample `from` on, in
// windows of 500 ms: the level difference and the energy of the difference,
// both in dB relative to the undisturbed output.
Disturbance disturbance(const std::vector<float> &ref, const std::vector<float> &y, size_t from,
                        uint32_t rate) {
    Disturbance d;
    const size_t window = rate / 2;
    for (size_t w = from; w + window <= y.size(); w += window) {
        double diff = 0.0, e_ref = 0.0, e_y = 0.0;
        for (size_t i = w; i < w + window; ++i) {
            const double q = static_cast<double>(y[i]) - ref[i];
            diff += q * q;
            e_ref += static_cast<double>(ref[i]) * ref[i];
            e_y += static_cast<double>(y[i]) * y[i];
        }
        d.worst_level_db = std::fmax(d.worst_level_db, std::fabs(10.0 * std::log10(e_y / e_ref)));
        d.worst_diff_db = std::fmax(d.worst_diff_db, 10.0 * std::log10(diff / e_ref + 1e-30));
    }
    return d;
}

}  // namespace

TEST(HostileInput, ExtremeSamplesGiveFiniteOutputBelowTheThreshold) {
    // The cases that used to escape: FLT_MAX and -1e30 at intensity 0 (an
    // output of 1.95e29), a single 1.0019e22 at intensity 1 (-1.000005), and
    // a hop of FLT_MAX (479 NaN samples at any intensity).
    struct Case {
        const char *name;
        std::vector<std::pair<size_t, float>> samples;
        size_t run_length;
    };
    const Case cases[] = {
        {"-1e30 and FLT_MAX", {{10000, -1e30f}, {20000, FLT_MAX}}, 1},
        {"1.0019e22", {{10000, 1.0019e22f}}, 1},
        {"a hop of FLT_MAX", {{9600, FLT_MAX}}, 480},
        {"a hop of -FLT_MAX", {{9650, -FLT_MAX}}, 480},
        {"infinities", {{5000, INFINITY}, {15000, -INFINITY}}, 700},
        {"NaN", {{5000, NAN}}, 2000},
        {"denormals", {{0, 1e-42f}}, 48000},
        {"alternating 1e30", {{4000, 1e30f}}, 4000},
    };
    for (const Case &c : cases)
        for (float intensity : {0.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << c.name << " at intensity " << intensity);
            std::vector<float> x(48000, 0.0f);
            for (const auto &s : c.samples)
                for (size_t k = s.first; k < s.first + c.run_length && k < x.size(); ++k)
                    x[k] = (c.run_length > 1 && k % 2 && std::isfinite(s.second)) ? -s.second
                                                                                   : s.second;
            Engine e(1, 48000, 0, intensity);
            EXPECT_EQ(count_out_of_bounds(e.run(x, {480})), 0u);
        }
}

TEST(HostileInput, StreamRecoversFromAnyBurst) {
    // A burst 2 s into 6 s of noisy speech. Samples are bounded on entry, so a
    // huge burst is exactly a burst at the bound (12 dB above full scale) and
    // a non-finite one is exactly silence: the stream then behaves as after
    // any loud or silent stretch. Unbounded, one sample of 1e30 left the rest
    // of a stream 16 to 26 dB quieter.
    const uint32_t rate = 48000;
    const size_t n = 6 * rate, at = 2 * rate;
    const std::vector<float> x = noisy_speech(rate, n, 7);
    Engine clean(1, rate, 0, 1.0f);
    const std::vector<float> ref = clean.run(x, {480});
    struct Burst {
        const char *name;
        float value;
        size_t length;
        float same_as;  // the value the burst enters as
    };
    const Burst bursts[] = {
        {"one sample of 1e30", 1e30f, 1, CALYX_INPUT_BOUND},
        {"one sample of 1e10", 1e10f, 1, CALYX_INPUT_BOUND},
        {"a hop of FLT_MAX", FLT_MAX, 480, CALYX_INPUT_BOUND},
        {"100 ms of 1e6", 1e6f, 4800, CALYX_INPUT_BOUND},
        {"100 ms of NaN", NAN, 4800, 0.0f},
        {"100 ms of infinity", INFINITY, 4800, 0.0f},
    };
    for (const Burst &b : bursts) {
        SCOPED_TRACE(b.name);
        std::vector<float> hostile = x, tame = x;
        for (size_t k = at; k < at + b.length; ++k) {
            hostile[k] = (k % 2) ? -b.value : b.value;
            tame[k] = (k % 2) ? -b.same_as : b.same_as;
        }
        Engine e(1, rate, 0, 1.0f), t(1, rate, 0, 1.0f);
        const std::vector<float> y = e.run(hostile, {480});
        EXPECT_EQ(count_out_of_bounds(y), 0u);
        EXPECT_TRUE(y == t.run(tame, {480})) << "not the same as its bounded input";
        EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + at, y.begin()));
        // From 1 s after the burst: the level within 1 dB of the undisturbed
        // stream and the difference at least 20 dB below it (measured: at most
        // 0.4 dB and -22.7 dB).
        const Disturbance d = disturbance(ref, y, at + b.length + rate, rate);
        std::printf("  %-20s from 1 s after: level %.2f dB, difference %.1f dB\n", b.name,
                    d.worst_level_db, d.worst_diff_db);
        EXPECT_LE(d.worst_level_db, 1.0);
        EXPECT_LE(d.worst_diff_db, -20.0);
    }
}

TEST(HostileInput, CorruptStateRestartsInsteadOfSpreading) {
    // Should a running state ever turn non-finite (here: forced into the
    // network's recurrent memory), the hop is dropped and the channel restarts:
    // the output stays finite and follows the input again.
    const uint32_t rate = 16000;
    const std::vector<float> x = noisy_speech(rate, 4 * rate, 3);
    Engine e(1, rate, 160, 1.0f);
    std::vector<float> first(x.begin(), x.begin() + rate);
    e.run(first, {160});
    calyx_proc *proc = calyx_handle_processor(e.h, 0);
    ASSERT_NE(proc, nullptr);
    ASSERT_EQ(proc->restarts, 0u);
    proc->model_state.emb_gru_state[3] = NAN;
    proc->spec_norm[5] = INFINITY;
    std::vector<float> rest(x.begin() + rate, x.end());
    const std::vector<float> y = e.run(rest, {160});
    EXPECT_EQ(count_out_of_bounds(y), 0u);
    EXPECT_GE(proc->restarts, 1u);
    double energy = 0.0;
    for (size_t i = y.size() / 2; i < y.size(); ++i) energy += static_cast<double>(y[i]) * y[i];
    EXPECT_GT(energy, 1e-3 * static_cast<double>(y.size() / 2) * 0.01) << "silent after restart";
}

TEST(HostileInput, RestartWithinARunOfHopsGivesTheHopByHopOutput) {
    // Large calls put several hops through the network together; a channel
    // that restarts within such a run has its later hops done again, so its
    // output is the hop-by-hop one, bit for bit, and the other channel's too.
    const uint32_t rate = 16000;
    const std::vector<float> x = noisy_speech(rate, 3 * rate, 5);
    std::vector<float> stereo(2 * x.size());
    for (size_t f = 0; f < x.size(); ++f) stereo[2 * f] = stereo[2 * f + 1] = x[f];
    Engine by_hop(2, rate, 0, 1.0f), in_runs(2, rate, 0, 1.0f);
    std::vector<float> first(stereo.begin(), stereo.begin() + 2 * rate);
    std::vector<float> rest(stereo.begin() + 2 * rate, stereo.end());
    std::vector<float> a = by_hop.run(first, {160}), b = in_runs.run(first, {1000});
    ASSERT_TRUE(a == b);
    for (Engine *e : {&by_hop, &in_runs}) calyx_handle_processor(e->h, 1)->model_state.gain_gru_state[7] = NAN;
    a = by_hop.run(rest, {160});
    b = in_runs.run(rest, {1290});  // runs of eight hops
    EXPECT_EQ(calyx_handle_processor(by_hop.h, 1)->restarts, 1u);
    EXPECT_EQ(calyx_handle_processor(in_runs.h, 1)->restarts, 1u);
    EXPECT_EQ(count_out_of_bounds(b), 0u);
    EXPECT_TRUE(a == b);
}

TEST(HostileInput, BlockSplitsAndChannelsDoNotChangeTheOutput) {
    // Random block sizes give the output of one fixed split, bit for bit, and
    // each channel of a stereo stream is what it would be alone.
    const uint32_t rate = 44100;
    const size_t frames = 3 * rate;
    const std::vector<float> left = noisy_speech(rate, frames, 11);
    std::vector<float> right = noisy_speech(rate, frames, 12);
    right[rate] = 1e30f;
    right[rate + 1] = NAN;
    std::vector<float> stereo(2 * frames);
    for (size_t f = 0; f < frames; ++f) {
        stereo[2 * f] = left[f];
        stereo[2 * f + 1] = right[f];
    }
    std::mt19937 rng(engine_test::test_seed());
    std::uniform_int_distribution<uint32_t> size(1, 1500);
    std::vector<uint32_t> sizes(64);
    for (uint32_t &s : sizes) s = size(rng);

    Engine whole(2, rate, 0, 0.8f), split(2, rate, 0, 0.8f), alone(1, rate, 0, 0.8f);
    const std::vector<float> a = whole.run(stereo, {441});
    const std::vector<float> b = split.run(stereo, sizes);
    EXPECT_TRUE(a == b) << engine_test::seed_note();
    const std::vector<float> l = alone.run(left, {441});
    for (size_t f = 0; f < frames; ++f) ASSERT_EQ(a[2 * f], l[f]) << "frame " << f;
}
