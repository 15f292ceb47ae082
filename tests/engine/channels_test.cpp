// The channels of one handle go through the network together (one weight
// read per hop for up to eight of them), yet each channel's output is bit for
// bit what a handle of its own gives: with the shipped weights, more channels
// than one network call takes, different signals, a hostile burst in one
// channel, interleaved and planar calls, fixed and varying block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "calyx.h"
#include "calyx_testing.h"
#include "engine_handle.h"
#include "engine_test_util.h"

namespace {

using engine_test::Engine;

std::vector<float> channel_signal(uint32_t rate, size_t frames, uint32_t c) {
    std::vector<float> x = engine_test::speech_like(rate, frames, 100 + c);
    std::mt19937 rng(200 + c);
    std::normal_distribution<float> noise(0.0f, 0.01f * static_cast<float>(c + 1));
    for (float &v : x) v += noise(rng);
    return x;
}

TEST(EngineChannels, EachChannelOfABatchedHandleIsWhatItWouldBeAlone) {
    const uint32_t channels = 11, frames = 8000;  // half a second at 16 kHz; 8 + 3 streams
    for (const auto &[rate, block] : {std::pair<uint32_t, uint32_t>{16000, 160}, {44100, 0}}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<float>> mono(channels);
        std::vector<float> inter(static_cast<size_t>(frames) * channels);
        for (uint32_t c = 0; c < channels; ++c) {
            mono[c] = channel_signal(rate, frames, c);
            if (c == 9) mono[c][frames / 2] = INFINITY;  // the burst stays in its channel
            for (uint32_t f = 0; f < frames; ++f) inter[static_cast<size_t>(f) * channels + c] = mono[c][f];
        }
        const std::vector<uint32_t> sizes =
            block ? std::vector<uint32_t>{block} : std::vector<uint32_t>{1, 700, 333, 2048, 17};

        Engine together(channels, rate, block, 0.7f);
        const std::vector<float> y = together.run(inter, sizes);

        // The same stream through the planar call, in place.
        std::vector<std::vector<float>> planar(mono);
        CX_HANDLE *h = nullptr;
        const CX_CONFIG config{channels, channels, rate, block};
        const float intensity = 0.7f;
        ASSERT_EQ(CX_CREATE(&h), CX_OK);
        ASSERT_EQ(CX_SETUP(h, &config, &intensity), CX_OK);
        size_t pos = 0, call = 0;
        while (pos < frames) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[call++ % sizes.size()], frames - pos));
            std::vector<const float *> in(channels);
            std::vector<float *> out(channels);
            for (uint32_t c = 0; c < channels; ++c) out[c] = planar[c].data() + pos;
            for (uint32_t c = 0; c < channels; ++c) in[c] = out[c];
            ASSERT_EQ(CX_PROCESS_PLANAR(h, in.data(), out.data(), n), CX_OK);
            pos += n;
        }
        CX_DESTROY(&h);

        for (uint32_t c = 0; c < channels; ++c) {
            Engine alone(1, rate, block, 0.7f);
            const std::vector<float> ref = alone.run(mono[c], sizes);
            for (uint32_t f = 0; f < frames; ++f) {
                ASSERT_EQ(y[static_cast<size_t>(f) * channels + c], ref[f]) << "channel " << c << " frame " << f;
                ASSERT_EQ(planar[c][f], ref[f]) << "planar, channel " << c << " frame " << f;
            }
        }
    }
}

// Handles that read the dense and recurrent weights in half precision: the
// output stays within a small distance of the float engine's (the level of
// the difference, relative to the output, is printed), and the channels of
// a half-precision handle are still exactly what they would be alone.
TEST(EngineChannels, HalfPrecisionWeightsChangeTheOutputOnlySlightly) {
    const uint32_t rate = 48000, frames = rate;
    const std::vector<float> left = channel_signal(rate, frames, 1), right = channel_signal(rate, frames, 4);
    std::vector<float> stereo(2 * frames);
    for (uint32_t f = 0; f < frames; ++f) {
        stereo[2 * f] = left[f];
        stereo[2 * f + 1] = right[f];
    }
    std::vector<float> exact, half, half_left;
    {
        Engine e(2, rate, 480);
        exact = e.run(stereo, {480});
    }
    calyx_use_half_weights(1);
    {
        Engine e(2, rate, 480), alone(1, rate, 480);
        half = e.run(stereo, {480});
        half_left = alone.run(left, {480});
    }
    calyx_use_half_weights(0);
    double diff = 0.0, energy = 0.0;
    for (size_t i = 0; i < exact.size(); ++i) {
        diff += (double(half[i]) - exact[i]) * (double(half[i]) - exact[i]);
        energy += double(exact[i]) * exact[i];
    }
    const double db = 10.0 * std::log10(diff / energy + 1e-30);
    std::printf("half-precision weights: difference %.1f dB below the output\n", db);
    EXPECT_GT(diff, 0.0) << "the half-precision path was not taken";
    EXPECT_LT(db, -60.0);
    for (uint32_t f = 0; f < frames; ++f) ASSERT_EQ(half[2 * f], half_left[f]) << "frame " << f;
}

}  // namespace
