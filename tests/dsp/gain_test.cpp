// Ramped gain: the ramp examples, flat blocks, continuity across blocks and
// the handle life cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/gain.h"
#include "test_seed.h"

namespace {

// Owns one gain handle for a test. The three-argument constructor delegates to the default one, so
// create always runs before setup. The destructor skips destroy when the handle is already null.
struct Gain {
    gain_state *g = nullptr;
    Gain() { EXPECT_EQ(gain_create(&g), 0); }
    Gain(uint32_t channels, uint32_t frames, uint32_t ramp) : Gain() {
        EXPECT_EQ(gain_setup(g, channels, frames, ramp), 0);
    }
    ~Gain() {
        if (g != nullptr) gain_destroy(&g);
    }
};

// Per-frame factors of one block, read back from a block of ones.
std::vector<float> factors(gain_state *g, uint32_t channels, uint32_t frames) {
    // Every sample is 1, so each output sample equals the factor the gain applied at that frame.
    // Samples are frame-major and interleaved, at index f * channels + c. Channel 0 supplies the
    // frame's factor, and every other channel of that frame must match it exactly.
    std::vector<float> block(static_cast<size_t>(channels) * frames, 1.0f);
    EXPECT_EQ(gain_process_inplace(g, block.data()), 0);
    std::vector<float> per_frame(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        per_frame[f] = block[static_cast<size_t>(f) * channels];
        for (uint32_t c = 1; c < channels; ++c) EXPECT_EQ(block[static_cast<size_t>(f) * channels + c], per_frame[f]);
    }
    return per_frame;
}

}  // namespace

// The ramp length is 1 on 4 frames. A ramp starts at the previous value and steps (target - start)
// / frames per frame, so the target itself is reached only in the following block.
TEST(GainRamp, ExamplesOfTheRampRule) {
    Gain gain(1, 4, 1);
    // The first block uses the target flat, even with ramping on.
    ASSERT_EQ(gain_update(gain.g, 0.25f), 0);
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    ASSERT_EQ(gain_update(gain.g, 1.0f), 0);
    // The step is (1 - 0.25) / 4 = 0.1875, which gives 0.25, 0.4375, 0.625 and 0.8125. The next
    // check has no update between, so that block is flat at 1.
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{0.25f, 0.4375f, 0.625f, 0.8125f}));
    // From 1 to 0: 1, 0.75, 0.5, 0.25, and the next block reaches 0.
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
    ASSERT_EQ(gain_update(gain.g, 0.0f), 0);
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f}));
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    // An update to the value in effect keeps the block flat.
    ASSERT_EQ(gain_update(gain.g, 0.0f), 0);
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    // After a flush the next block jumps to the target.
    ASSERT_EQ(gain_update(gain.g, 0.5f), 0);
    ASSERT_EQ(gain_flush(gain.g), 0);
    EXPECT_EQ(factors(gain.g, 1, 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(GainRamp, RampOffAppliesChangesAtOnce) {
    Gain gain(2, 8, 0);
    EXPECT_EQ(factors(gain.g, 2, 8), std::vector<float>(8, 1.0f));
    // With ramp 0 a negative target is taken as it stands and applied over the whole block at
    // once.
    ASSERT_EQ(gain_update(gain.g, -0.3f), 0);
    EXPECT_EQ(factors(gain.g, 2, 8), std::vector<float>(8, -0.3f));
}

TEST(GainRamp, EngineSizedRampsAreStraightAndJoinUp) {
    const uint32_t seed = test_seed();
    SCOPED_TRACE(seed_note(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // Two channels of 480 frames with the ramp on. Every third block repeats the previous target,
    // which checks the zero-slope case inside the same loop.
    Gain gain(2, 480, 1);
    float previous = 1.0f;
    bool first = true;
    for (int block = 0; block < 40; ++block) {
        // Frame f of a block should get start + (target - start) * f / 480, where start is the
        // previous block's target. The first block has no previous target, so it starts flat at
        // its own.
        const float target = block % 3 == 0 ? previous : level(rng);
        ASSERT_EQ(gain_update(gain.g, target), 0);
        // The output is filled with NaN, so any sample that gain_process leaves unwritten fails
        // the comparison.
        std::vector<float> in(960), out(960, std::nanf(""));
        for (float &v : in) v = sample(rng);
        ASSERT_EQ(gain_process(gain.g, in.data(), out.data()), 0);
        const float start = first ? target : previous;
        for (uint32_t f = 0; f < 480; ++f) {
            const double want = start + (static_cast<double>(target) - start) * f / 480.0;
            for (uint32_t c = 0; c < 2; ++c) {
                const float x = in[2 * f + c];
                EXPECT_NEAR(out[2 * f + c], x * want, 1e-6) << "block " << block << " frame " << f;
            }
        }
        previous = target;
        first = false;
    }
}

TEST(GainLifecycle, ResultCodes) {
    EXPECT_EQ(gain_create(nullptr), -1);
    EXPECT_EQ(gain_destroy(nullptr), -1);
    gain_state *none = nullptr;
    EXPECT_EQ(gain_destroy(&none), -1);

    Gain gain;
    gain_state *held = gain.g;
    EXPECT_EQ(gain_create(&gain.g), -1);
    EXPECT_EQ(gain.g, held);

    float buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // A call on a created but not set up handle returns 9, and a null handle returns -1. Setup
    // refuses zero channels with 1 and zero frames with 4.
    EXPECT_EQ(gain_update(gain.g, 0.5f), 9);
    EXPECT_EQ(gain_process(gain.g, buf, buf), 9);
    EXPECT_EQ(gain_process_inplace(gain.g, buf), 9);
    EXPECT_EQ(gain_flush(gain.g), 9);
    EXPECT_EQ(gain_reset(gain.g), 9);
    EXPECT_EQ(gain_update(nullptr, 0.5f), -1);
    EXPECT_EQ(gain_process(nullptr, buf, buf), -1);
    EXPECT_EQ(gain_setup(nullptr, 1, 4, 1), -1);
    EXPECT_EQ(gain_setup(gain.g, 0, 4, 1), 1);
    EXPECT_EQ(gain_setup(gain.g, 1, 0, 1), 4);
    EXPECT_EQ(gain_update(gain.g, 0.5f), 9) << "refused setups leave it not set up";

    ASSERT_EQ(gain_setup(gain.g, 2, 4, 1), 0);
    EXPECT_EQ(gain_process(gain.g, nullptr, buf), -1);
    ASSERT_EQ(gain_update(gain.g, 0.5f), 0);
    ASSERT_EQ(gain_process_inplace(gain.g, buf), 0);
    // Setup again restores target 1 and forgets the previous block.
    ASSERT_EQ(gain_setup(gain.g, 2, 4, 1), 0);
    EXPECT_EQ(factors(gain.g, 2, 4), std::vector<float>(4, 1.0f));
    // After reset, update returns 9 again, so reset puts the handle back into the not-set-up
    // state.
    EXPECT_EQ(gain_reset(gain.g), 0);
    EXPECT_EQ(gain_update(gain.g, 0.5f), 9);
}
