// The network graph: transparent weights give exact unity outputs, random
// weights agree with a plain double-precision reference, and the state is
// the only memory (deterministic, per-stream, workspace never read stale).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model_state_buffers.h"
#include "nn/model.h"
#include "nn/params.h"
#include "reference_model.h"
#include "weight_sets.h"

namespace {

using calyx_weights::WeightSet;

// Frees a loaded table as a whole, passing kRecordCount to destroy_params, so every Table built by
// load below must hold that many records.
struct TableDeleter {
    void operator()(param_record *t) const { destroy_params(t, calyx_weights::kRecordCount); }
};
using Table = std::unique_ptr<param_record, TableDeleter>;

// Encodes the weight set into the blob byte format and parses it back with load_from_array. The
// bytes are a local vector, so the returned table must own its own copy of the values and not
// point into them.
Table load(const WeightSet &set) {
    const std::vector<unsigned char> b = calyx_weights::encode_blob(set);
    return Table(load_from_array(b.data(), int32_t(b.size()), calyx_weights::kRecordCount));
}

// Seeded feature frames: band levels around the normalised range, spectrum
// values of either sign.
struct Frames {
    std::vector<float> band, spec;
    int count;
    // Each frame takes 32 band values and 192 spectrum values, stored frame after frame, so frame
    // i starts at 32*i and 192*i.
    Frames(int n, uint32_t seed, float scale = 1.0f) : band(size_t(32 * n)), spec(size_t(192 * n)), count(n) {
        uint32_t s = seed;
        auto next = [&s, scale] {
            s = s * 1664525u + 1013904223u;
            // Linear congruential step. The top 24 bits minus 2^23 span [-2^23, 2^23), and
            // dividing by 2^23 maps that onto [-1, 1) before scaling. For example s>>8 == 0 gives
            // -scale, and s>>8 == 2^23 gives 0.
            return scale * (float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23));
        };
        for (float &v : band) v = next();
        for (float &v : spec) v = next();
    }
    const float *b(int i) const { return band.data() + 32 * i; }
    const float *s(int i) const { return spec.data() + 192 * i; }
};

struct Outputs {
    // 32 band gains and 960 coefficients: 5 taps × 96 bins × (real, imaginary), as
    // expect_transparent indexes them.
    std::vector<float> gains = std::vector<float>(32), coefs = std::vector<float>(960);
    bool operator==(const Outputs &o) const {
        // memcmp compares bit patterns, not values, so NaN matches NaN and -0 differs from +0.
        // This is what makes the equality tests below bit-exact checks.
        return std::memcmp(gains.data(), o.gains.data(), 32 * 4) == 0 &&
               std::memcmp(coefs.data(), o.coefs.data(), 960 * 4) == 0;
    }
};

Outputs run_frame(const Frames &f, int i, const param_record *p, model_state *s) {
    Outputs o;
    // Writes one frame's outputs and advances the state s. Calling it again with the same state
    // continues the same stream.
    model(f.b(i), f.s(i), o.gains.data(), o.coefs.data(), p, s);
    return o;
}

std::vector<Outputs> run_all(const Frames &f, const param_record *p) {
    // A fresh, zeroed state on every call, so two run_all calls over the same frames start from
    // identical history.
    ModelStateBuffers state;
    std::vector<Outputs> out;
    for (int i = 0; i < f.count; ++i) out.push_back(run_frame(f, i, p, state.get()));
    return out;
}

void expect_transparent(const Outputs &o) {
    for (int b = 0; b < 32; ++b) ASSERT_EQ(o.gains[size_t(b)], 1.0f) << "band " << b;
    for (int t = 0; t < 5; ++t)
        for (int f = 0; f < 96; ++f) {
            // Interleaved layout: bin f of tap t has its real part at (t*96+f)*2. For example tap
            // 4, bin 0 is at index 768, and its imaginary part is at 769.
            const float re = o.coefs[size_t((t * 96 + f) * 2)], im = o.coefs[size_t((t * 96 + f) * 2 + 1)];
            // Only tap 4 has unit real parts; taps 0 to 3 must be exactly zero.
            ASSERT_EQ(re, t == 4 ? 1.0f : 0.0f) << "tap " << t << " bin " << f;
            ASSERT_EQ(im, 0.0f) << "tap " << t << " bin " << f;
        }
}

// ---------------------------------------------------------------------------

TEST(ModelTransparent, EmbeddedBlobIsTheGeneratedTransparentSet) {
    // The embedded blob's size must match the build-time byte count before its contents are
    // compared.
    ASSERT_EQ(PARAMS_90_size, uint32_t(CALYX_PARAMS_90_BYTES));
    const std::vector<unsigned char> expected = calyx_weights::encode_blob(calyx_weights::transparent_set());
    ASSERT_EQ(expected.size(), size_t(CALYX_PARAMS_90_BYTES));
    EXPECT_EQ(std::memcmp(PARAMS_90, expected.data(), expected.size()), 0);
}

TEST(ModelTransparent, UnityGainsAndTapFourIdentityOnEveryFrame) {
    // Loads the embedded blob itself, not a regenerated one, so this checks the bytes that ship.
    Table p(load_from_array(PARAMS_90, CALYX_PARAMS_90_BYTES, CALYX_PARAMS_90_COUNT));
    ASSERT_NE(p, nullptr);
    // Inputs scaled down to 1e-6 and up to 1e6 must still give exact unity outputs, so the
    // transparent weights cannot depend on input magnitude.
    for (float scale : {1.0f, 1e-6f, 1e6f}) {
        SCOPED_TRACE("input scale " + std::to_string(scale));
        const Frames f(7, 101, scale);
        for (const Outputs &o : run_all(f, p.get())) expect_transparent(o);
    }
    // Silence as well (zero features, as after a quiet start).
    Frames zero(3, 1);
    // The constructor fills random values; both vectors are then overwritten with zeros, so the
    // seed has no effect here.
    std::fill(zero.band.begin(), zero.band.end(), 0.0f);
    std::fill(zero.spec.begin(), zero.spec.end(), 0.0f);
    for (const Outputs &o : run_all(zero, p.get())) expect_transparent(o);
}

// ---------------------------------------------------------------------------

// Frames 0 .. 7 cover the start (all-zero history), the filled three-frame
// windows and the filled five-frame deep-filter window.
TEST(ModelReference, RandomWeightsMatchThePlainReference) {
    // Two weight seeds; their frame seeds become 7919 and 15838.
    for (uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE("weight seed " + std::to_string(seed));
        const WeightSet set = calyx_weights::random_set(seed);
        Table p = load(set);
        ASSERT_NE(p, nullptr);
        ReferenceModel ref(set);
        // One state for all eight frames, advanced in step with the reference's own history. Each
        // comparison therefore covers outputs that depend on earlier frames.
        ModelStateBuffers state;
        const Frames f(8, uint32_t(seed * 7919));
        std::vector<double> ref_gains, ref_coefs;
        double worst = 0.0;
        for (int i = 0; i < f.count; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Outputs o = run_frame(f, i, p.get(), state.get());
            ref.run(f.b(i), f.s(i), ref_gains, ref_coefs);
            for (int b = 0; b < 32; ++b) {
                // Gains use an absolute tolerance of 5e-5.
                ASSERT_NEAR(o.gains[size_t(b)], ref_gains[size_t(b)], 5e-5) << "band " << b;
                worst = std::max(worst, std::fabs(o.gains[size_t(b)] - ref_gains[size_t(b)]));
            }
            for (int k = 0; k < 960; ++k) {
                // Coefficients use a tolerance that grows with the reference value. For example a
                // reference of 3.0 allows 5e-5 × 4 = 2e-4.
                ASSERT_NEAR(o.coefs[size_t(k)], ref_coefs[size_t(k)], 5e-5 * (1.0 + std::fabs(ref_coefs[size_t(k)]))) << "coef " << k;
                worst = std::max(worst, std::fabs(o.coefs[size_t(k)] - ref_coefs[size_t(k)]));
            }
        }
        // The random weights must actually exercise the network: outputs
        // vary from band to band and coefficients are not all zero.
        EXPECT_GT(std::fabs(ref_gains[0] - ref_gains[17]), 1e-3);
        // ref_gains and ref_coefs still hold the last frame's outputs here, so both sanity checks
        // judge frame 7 only.
        double energy = 0.0;
        for (double c : ref_coefs) energy += c * c;
        EXPECT_GT(energy, 1.0);
        // Stores the largest deviation as a test property in the report, for tracking without
        // failing.
        RecordProperty("worst_abs_error_seed_" + std::to_string(seed), std::to_string(worst));
    }
}

// ---------------------------------------------------------------------------

class ModelStreams : public testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs if the weights fail to load.
    void SetUp() override { p_ = load(calyx_weights::random_set(5)); ASSERT_NE(p_, nullptr); }
    Table p_;
};

TEST_F(ModelStreams, SameFramesGiveBitIdenticalOutputs) {
    const Frames f(9, 31);
    // Each run_all uses its own fresh state, so any hidden state kept outside model_state would
    // make the two runs differ.
    EXPECT_EQ(run_all(f, p_.get()), run_all(f, p_.get()));
}

TEST_F(ModelStreams, InterleavedStreamsDoNotInfluenceEachOther) {
    const Frames a(9, 41), other(9, 42);
    const std::vector<Outputs> alone = run_all(a, p_.get());
    ModelStateBuffers s1, s2, s3;
    for (int i = 0; i < a.count; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // s2 sees the same frames as s1; s3, run in between, sees others.
        const Outputs o1 = run_frame(a, i, p_.get(), s1.get());
        // Its output is discarded; it only disturbs anything shared between calls that is not in
        // s3.
        run_frame(other, i, p_.get(), s3.get());
        const Outputs o2 = run_frame(a, i, p_.get(), s2.get());
        EXPECT_TRUE(o1 == alone[size_t(i)]);
        EXPECT_TRUE(o2 == alone[size_t(i)]);
    }
}

// Working buffers are rewritten before they are read: overwriting them
// between frames (NaN, huge values) leaves every output bit unchanged.
TEST_F(ModelStreams, WorkspaceContentsBetweenFramesDoNotMatter) {
    const Frames f(9, 51);
    const std::vector<Outputs> clean = run_all(f, p_.get());
    ModelStateBuffers state;
    for (int i = 0; i < f.count; ++i) {
        // Even frames get NaN and odd frames 1e30. Either would spread into the outputs if a stage
        // read a workspace buffer before writing it.
        state.poison_workspace(i % 2 ? 1e30f : ModelStateBuffers::kNaN);
        EXPECT_TRUE(run_frame(f, i, p_.get(), state.get()) == clean[size_t(i)]) << "frame " << i;
    }
}

TEST_F(ModelStreams, RingPositionsAdvanceOncePerFrame) {
    const Frames f(9, 61);
    ModelStateBuffers state;
    for (int i = 0; i < f.count; ++i) {
        run_frame(f, i, p_.get(), state.get());
        // Band and spectrum positions alternate 0, 1 and the deep-filter position cycles through 0
        // to 4. After frame 0 all three are 1; after frame 4 the deep-filter position is back to
        // 0.
        EXPECT_EQ(state.get()->band_window_pos, uint32_t((i + 1) % 2));
        EXPECT_EQ(state.get()->spec_window_pos, uint32_t((i + 1) % 2));
        EXPECT_EQ(state.get()->df_window_pos, uint32_t((i + 1) % 5));
    }
}

TEST_F(ModelStreams, StagesCalledInOrderReproduceModel) {
    const Frames f(6, 71);
    const std::vector<Outputs> whole = run_all(f, p_.get());
    ModelStateBuffers state;
    for (int i = 0; i < f.count; ++i) {
        Outputs o;
        // The stage order matters: the encoders fill the state in this sequence, and the two
        // decoders read it to write gains and then coefficients.
        encoder_01(f.b(i), p_.get(), state.get());
        encoder_02(f.s(i), p_.get(), state.get());
        encoder_03(p_.get(), state.get());
        decoder_01(o.gains.data(), p_.get(), state.get());
        decoder_02(o.coefs.data(), p_.get(), state.get());
        EXPECT_TRUE(o == whole[size_t(i)]) << "frame " << i;
    }
}

// Output ranges hold for any weights: gains are sigmoids, each coefficient
// is a tanh plus a rectified value.
TEST_F(ModelStreams, OutputsStayInTheirRanges) {
    // A scale of 4 pushes the inputs toward saturation, where range violations would show.
    const Frames f(6, 81, 4.0f);
    for (const Outputs &o : run_all(f, p_.get())) {
        for (float g : o.gains) {
            EXPECT_GE(g, 0.0f);
            EXPECT_LE(g, 1.0f);
        }
        for (float c : o.coefs) {
            EXPECT_TRUE(std::isfinite(c));
            // Only the lower bound and finiteness are checked; coefficients have no upper bound.
            EXPECT_GE(c, -1.0f);
        }
    }
}

// Half-precision copies of the dense and recurrent matrices: three streams
// through one call equal each stream alone bit for bit, and the outputs stay
// close to the float network's (the weights are rounded to 11 bits, the
// arithmetic is not).
TEST_F(ModelStreams, HalfWeightsStayCloseToFloatAndStreamsStayApart) {
    half_weights *half = half_weights_create(p_.get());
    ASSERT_NE(half, nullptr);
    const Frames f0(12, 91), f1(12, 92), f2(12, 93);
    const Frames *fs[3] = {&f0, &f1, &f2};
    // together runs all three streams in one call, alone runs each stream by itself with half
    // weights, and exact runs the float model. Each set advances its own copy of every stream.
    ModelStateBuffers together[3], alone[3], exact[3];
    double worst_gain = 0.0, worst_coef = 0.0;
    for (int i = 0; i < 12; ++i) {
        Outputs o[3], a[3], e[3];
        const float *band[3], *spec[3];
        float *gains[3], *coefs[3];
        model_state *states[3];
        for (int k = 0; k < 3; ++k) {
            band[k] = fs[k]->b(i);
            spec[k] = fs[k]->s(i);
            gains[k] = o[k].gains.data();
            coefs[k] = o[k].coefs.data();
            states[k] = together[k].get();
        }
        // One call processes three streams, each with its own state pointer and output buffers.
        model_streams(3, band, spec, gains, coefs, p_.get(), states, half);
        for (int k = 0; k < 3; ++k) {
            float *g = a[k].gains.data(), *c = a[k].coefs.data();
            model_state *st = alone[k].get();
            model_streams(1, &band[k], &spec[k], &g, &c, p_.get(), &st, half);
            // A batched stream must equal the same stream run alone, bit for bit, so streams
            // cannot share anything through the half path.
            ASSERT_TRUE(o[k] == a[k]) << "frame " << i << " stream " << k;
            model(band[k], spec[k], e[k].gains.data(), e[k].coefs.data(), p_.get(), exact[k].get());
            for (int b = 0; b < 32; ++b)
                worst_gain = std::max(worst_gain, (double)std::fabs(a[k].gains[b] - e[k].gains[b]));
            for (int c2 = 0; c2 < 960; ++c2)
                worst_coef = std::max(worst_coef, (double)std::fabs(a[k].coefs[c2] - e[k].coefs[c2]));
        }
    }
    half_weights_destroy(half);
    // If model_streams ignored the half weights, every difference from the float model would be
    // exactly zero.
    EXPECT_GT(worst_gain + worst_coef, 0.0) << "the half path was not taken";
    EXPECT_LT(worst_gain, 5e-4);
    EXPECT_LT(worst_coef, 5e-4);
    // 36 is 12 frames × 3 streams.
    std::printf("half weights vs float over 36 frames: gains within %.2e, coefficients within %.2e\n",
                worst_gain, worst_coef);
}

// Several frames per call, layer by layer: each frame's outputs are bit for
// bit those of frame-by-frame calls, for one stream and several, with float
// and half weights, across calls (the state carries on), and no slot buffer
// is read before the call writes it (the slots start as NaN).
TEST_F(ModelStreams, FramesLayerByLayerEqualFrameByFrame) {
    half_weights *half = half_weights_create(p_.get());
    ASSERT_NE(half, nullptr);
    // Number of floats each extra frame slot needs for its own buffers.
    const uint64_t slot_floats = model_frame_slot_floats();
    // 3 frame counts × 2 stream counts × (float, half) gives 12 configurations; nullptr selects
    // the float weights.
    for (const uint32_t frames : {2u, 5u, 8u})
        for (const uint32_t n : {1u, 3u})
            for (const half_weights *h : {(const half_weights *)nullptr, (const half_weights *)half}) {
                // Three calls per configuration, so each stream reads 3 × frames frames. With 5
                // frames that is 15.
                const uint32_t calls = 3, total = calls * frames;
                std::vector<Frames> in;
                for (uint32_t k = 0; k < n; ++k) in.emplace_back(int(total), 100 + k);
                ModelStateBuffers batched[3], single[3];
                std::vector<model_state> slots(size_t(frames) * n);
                // 16 spare floats (64 bytes) cover the rounding up to a 64-byte boundary, which
                // skips at most 15 floats. The slots start as NaN so that any read before a write
                // reaches the outputs.
                std::vector<float> storage(size_t(slot_floats) * frames * n + 16,
                                           ModelStateBuffers::kNaN);
                // Rounds the storage start up to the next multiple of 64 bytes.
                float *aligned = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t(63));
                std::vector<model_state *> states(size_t(frames) * n);
                for (uint32_t f = 0; f < frames; ++f)
                    for (uint32_t k = 0; k < n; ++k) {
                        // Frame-major order: slot f*n+k is frame f of stream k. For example with n
                        // = 3, frame 1 of stream 2 is slot 5.
                        model_state *slot = &slots[f * n + k];
                        // Frame 0 of each stream uses that stream's own state directly. Its slots
                        // entry stays unused.
                        if (f == 0) {
                            states[k] = batched[k].get();
                            continue;
                        }
                        // Later frames get a slot bound to the same stream's persistent state,
                        // with workspace carved from the aligned storage.
                        model_frame_slot_bind(slot, batched[k].get(), aligned + (f * n + k) * slot_floats);
                        states[f * n + k] = slot;
                    }
                for (uint32_t c = 0; c < calls; ++c) {
                    std::vector<Outputs> got(size_t(frames) * n);
                    std::vector<const float *> band, spec;
                    std::vector<float *> gains, coefs;
                    for (uint32_t f = 0; f < frames; ++f)
                        for (uint32_t k = 0; k < n; ++k) {
                            // Call c covers frames c*frames to c*frames+frames-1 of each stream,
                            // so the state carries on across calls.
                            band.push_back(in[k].b(int(c * frames + f)));
                            spec.push_back(in[k].s(int(c * frames + f)));
                            gains.push_back(got[f * n + k].gains.data());
                            coefs.push_back(got[f * n + k].coefs.data());
                        }
                    model_frames(frames, n, band.data(), spec.data(), gains.data(), coefs.data(), p_.get(),
                                 states.data(), h);
                    for (uint32_t f = 0; f < frames; ++f)
                        for (uint32_t k = 0; k < n; ++k) {
                            Outputs want;
                            float *g = want.gains.data(), *co = want.coefs.data();
                            model_state *st = single[k].get();
                            const float *b = band[f * n + k], *sp = spec[f * n + k];
                            // The reference advances single[k] one frame at a time in the same
                            // order, so after each call it is in step with batched[k].
                            model_streams(1, &b, &sp, &g, &co, p_.get(), &st, h);
                            ASSERT_TRUE(got[f * n + k] == want) << frames << " frames, " << n << " streams, call "
                                                                 << c << ", frame " << f << ", stream " << k;
                        }
                }
                for (uint32_t k = 0; k < n; ++k) {
                    // After all calls the batched path must have advanced the ring positions as
                    // many times as the frame-by-frame path.
                    EXPECT_EQ(batched[k].get()->df_window_pos, single[k].get()->df_window_pos);
                    EXPECT_EQ(batched[k].get()->band_window_pos, single[k].get()->band_window_pos);
                }
            }
    half_weights_destroy(half);
}

}  // namespace
