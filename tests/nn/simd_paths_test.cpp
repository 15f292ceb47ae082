// Every vector set of inner loops against the scalar reference, over sizes
// that hit each tile edge and remainder.
#include <gtest/gtest.h>

#include "half_weights.h"
#include "nn_test_util.h"

namespace {

using calyx_nn::kernel_set;

// Parameterized by instruction set. `SetUp` skips the test when `kernels_for` returns null, so
// test bodies may use `vec_` unchecked.
class SimdPaths : public ::testing::TestWithParam<calyx_nn::kernel_isa> {
protected:
    const kernel_set *vec_ = nullptr;
    void SetUp() override {
        vec_ = calyx_nn::kernels_for(GetParam());
        if (vec_ == nullptr) GTEST_SKIP() << nn_test::isa_name(GetParam()) << " not available here";
    }
};

TEST_P(SimdPaths, RowCombinationAgreesWithScalarAtEveryEdge) {
    std::mt19937 rng(nn_test::seed());
    // Attaches `seed_note()` to every failure in this scope, so a failing draw can be tied to its
    // seed.
    SCOPED_TRACE(nn_test::seed_note());
    const kernel_set &ref = calyx_nn::kernels_scalar;
    // rows=0 covers the empty combination. The n values sit on and around multiples of 4, 8, 16
    // and 32, so that each tile edge and remainder is hit.
    for (uint32_t rows : {0u, 1u, 2u, 3u, 5u, 64u, 160u, 384u})
        for (uint32_t n : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 31u, 32u, 33u, 48u, 64u, 96u, 120u, 127u}) {
            // rows % 3 is 0, 1 or 2. For rows 1, 2, 5, 64 and 160 the stride exceeds n, which
            // catches kernels that treat the rows as contiguous.
            const uint32_t ld = n + rows % 3;  // rows further apart than n
            const std::vector<float> a = nn_test::random_vec(rng, rows);
            // The +1 keeps the matrix non-empty even when rows is 0.
            const std::vector<float> M = nn_test::random_vec(rng, (size_t)rows * ld + 1);
            nn_test::Poisoned y(n), yr(n);
            vec_->rowcomb(a.data(), M.data(), rows, n, ld, y.data());
            ref.rowcomb(a.data(), M.data(), rows, n, ld, yr.data());
            for (uint32_t j = 0; j < n; ++j) {
                double mag = 0;
                // The tolerance scales with the sum of absolute terms rather than with the result.
                // When terms cancel (say +1000 and -1000), reordering can move the rounding far
                // more than the near-zero result suggests.
                for (uint32_t r = 0; r < rows; ++r) mag += std::fabs((double)a[r] * M[(size_t)r * ld + j]);
                ASSERT_TRUE(nn_test::close(y[j], yr[j], mag))
                    << "rows " << rows << " n " << n << " j " << j << ": " << y[j] << " vs " << yr[j];
            }
            // The guard check runs after the elementwise comparisons, so any write past the n
            // outputs fails the case.
            ASSERT_TRUE(y.guards_intact()) << "rows " << rows << " n " << n;
        }
}

TEST_P(SimdPaths, GruSumsAgreeWithScalar) {
    std::mt19937 rng(nn_test::seed());
    SCOPED_TRACE(nn_test::seed_note());
    // 256 covers full tiles, while 8, 12, 13 and 3 inputs and 5 units exercise remainders.
    for (uint32_t n_in : {256u, 8u, 12u, 13u, 3u})
        for (uint32_t units : {256u, 5u}) {
            std::vector<std::vector<float>> w(6);
            const float *W[6];
            for (int m = 0; m < 6; ++m) {
                w[m] = nn_test::random_vec(rng, (size_t)units * n_in);
                W[m] = w[m].data();
            }
            const std::vector<float> x = nn_test::random_vec(rng, n_in), h = nn_test::random_vec(rng, n_in);
            // Each stream gets 4*units sums. The tolerance scale is fixed at 2*n_in here, not
            // computed per element.
            nn_test::Poisoned s(4 * units), sr(4 * units);
            const float *xp = x.data(), *hp = h.data();
            float *sp = s.data(), *srp = sr.data();
            // A single stream, passed through the pointer-to-pointer batch interface.
            calyx_nn::gru_sums(vec_->gru_part, W, &xp, &hp, 1, units, n_in, &sp);
            calyx_nn::gru_sums(calyx_nn::kernels_scalar.gru_part, W, &xp, &hp, 1, units, n_in, &srp);
            for (uint32_t i = 0; i < 4 * units; ++i)
                ASSERT_TRUE(nn_test::close(s[i], sr[i], 2.0 * n_in)) << "n_in " << n_in << " sum " << i;
            ASSERT_TRUE(s.guards_intact());
        }
}

// The gates on the polynomial exponential against the reference on the C
// library's: within 5e-7 over typical and extreme sums (saturated gates give
// exactly the reference's 0, 1 or h), NaN stays NaN, odd unit counts take
// the tail path.
TEST_P(SimdPaths, GruGatesFollowTheReference) {
    std::mt19937 rng(nn_test::seed());
    SCOPED_TRACE(nn_test::seed_note());
    for (uint32_t units : {256u, 37u, 3u}) {
        // A spread of 1e30 drives the sums far past saturation, where the gates must match the
        // reference's exact 0, 1 or h.
        for (float spread : {0.5f, 4.0f, 40.0f, 1e30f}) {
            std::vector<float> s = nn_test::random_vec(rng, 4 * units, -spread, spread);
            std::vector<std::vector<float>> bias(4);
            const float *b[4];
            for (int q = 0; q < 4; ++q) {
                bias[q] = nn_test::random_vec(rng, units);
                b[q] = bias[q].data();
            }
            const std::vector<float> h = nn_test::random_vec(rng, units, -1.0f, 1.0f);
            nn_test::Poisoned y(units), yr(units);
            vec_->gru_gates(s.data(), b, h.data(), y.data(), units);
            calyx_nn::gru_gates_reference(s.data(), b, h.data(), yr.data(), units);
            for (uint32_t j = 0; j < units; ++j)
                ASSERT_NEAR(y[j], yr[j], 5e-7) << "units " << units << " spread " << spread << " unit " << j;
            ASSERT_TRUE(y.guards_intact());
        }
    }
    // In place, and a NaN sum gives a NaN output in its own unit only.
    std::vector<float> s(4 * 16, 0.25f), h(16, 0.5f), bias(16, 0.0f);
    s[3] = NAN;
    // Unit 9 of the third block of sums.
    s[2 * 16 + 9] = NAN;
    const float *b[4] = {bias.data(), bias.data(), bias.data(), bias.data()};
    std::vector<float> expect(16);
    // The reference is computed before the in-place call, because that call overwrites `h`.
    calyx_nn::gru_gates_reference(s.data(), b, h.data(), expect.data(), 16);
    vec_->gru_gates(s.data(), b, h.data(), h.data(), 16);
    for (uint32_t j = 0; j < 16; ++j) {
        if (j == 3 || j == 9) EXPECT_TRUE(std::isnan(h[j])) << j;
        else EXPECT_NEAR(h[j], expect[j], 5e-7) << j;
    }
}

// Several streams through one call give each stream exactly its own call's
// sums (the batching only reorders which stream a unit serves first), in
// every set including the scalar reference.
TEST(SimdPaths, GruSumsOfSeveralStreamsEqualSeparateCalls) {
    std::mt19937 rng(nn_test::seed());
    SCOPED_TRACE(nn_test::seed_note());
    // Sizes are shared across sets, so one weight draw serves every set compared below.
    const uint32_t units = 19, n_in = 37;  // remainders in every vector width
    std::vector<std::vector<float>> w(6);
    const float *W[6];
    for (int m = 0; m < 6; ++m) {
        w[m] = nn_test::random_vec(rng, (size_t)units * n_in);
        W[m] = w[m].data();
    }
    // Not parameterized: this loops over every set, including the scalar one, and skips those
    // `kernels_for` does not provide.
    for (int i = 0; i < calyx_nn::isa_count; ++i) {
        const kernel_set *k = calyx_nn::kernels_for(static_cast<calyx_nn::kernel_isa>(i));
        if (k == nullptr) continue;
        for (uint32_t streams : {2u, 3u, 8u}) {
            std::vector<std::vector<float>> xs, hs;
            std::vector<nn_test::Poisoned> together, alone;
            for (uint32_t j = 0; j < streams; ++j) {
                xs.push_back(nn_test::random_vec(rng, n_in));
                hs.push_back(nn_test::random_vec(rng, n_in));
                together.emplace_back(4 * units);
                alone.emplace_back(4 * units);
            }
            std::vector<const float *> xp, hp;
            std::vector<float *> sp;
            for (uint32_t j = 0; j < streams; ++j) {
                xp.push_back(xs[j].data());
                hp.push_back(hs[j].data());
                sp.push_back(together[j].data());
                float *one = alone[j].data();
                // Each stream alone, one call per stream, into its own buffer.
                calyx_nn::gru_sums(k->gru_part, W, &xp[j], &hp[j], 1, units, n_in, &one);
            }
            calyx_nn::gru_sums(k->gru_part, W, xp.data(), hp.data(), streams, units, n_in, sp.data());
            for (uint32_t j = 0; j < streams; ++j) {
                for (uint32_t e = 0; e < 4 * units; ++e)
                    ASSERT_EQ(together[j][e], alone[j][e])
                        << k->name << ", " << streams << " streams, stream " << j << " sum " << e;
                ASSERT_TRUE(together[j].guards_intact()) << k->name;
            }
        }
    }
}

// Half-precision weights: every set's loops against the reference on the
// same halves, and the reference against the float loops on the halves
// widened (widening is exact, so only the rounding of the sums may differ:
// a compiler may fuse the two loops' multiply-adds differently).
TEST_P(SimdPaths, HalfWeightLoopsFollowTheFloatLoopsOnWidenedWeights) {
    std::mt19937 rng(nn_test::seed());
    SCOPED_TRACE(nn_test::seed_note());
    const kernel_set &ref = calyx_nn::kernels_scalar;
    auto halves = [&](size_t n, std::vector<uint16_t> &h, std::vector<float> &wide) {
        const std::vector<float> f = nn_test::random_vec(rng, n);
        h.resize(n);
        wide.resize(n);
        // Rounds each random float to half, then widens it back. `wide` therefore holds exactly
        // the values the half kernels see.
        for (size_t i = 0; i < n; ++i) wide[i] = half_to_float(h[i] = half_from_float(f[i]));
    };
    for (uint32_t rows : {1u, 5u, 64u, 384u})
        for (uint32_t n : {3u, 8u, 16u, 33u, 64u, 120u}) {
            std::vector<uint16_t> Mh;
            std::vector<float> Mw;
            halves((size_t)rows * n, Mh, Mw);
            const std::vector<float> a = nn_test::random_vec(rng, rows);
            nn_test::Poisoned y(n), yr(n), yf(n);
            vec_->rowcomb_half(a.data(), Mh.data(), rows, n, n, y.data());
            // The scalar half path on the same halves.
            ref.rowcomb_half(a.data(), Mh.data(), rows, n, n, yr.data());
            ref.rowcomb(a.data(), Mw.data(), rows, n, n, yf.data());
            for (uint32_t j = 0; j < n; ++j) {
                double mag = 0;
                for (uint32_t r = 0; r < rows; ++r) mag += std::fabs((double)a[r] * Mw[(size_t)r * n + j]);
                ASSERT_TRUE(nn_test::close(y[j], yr[j], mag)) << "rows " << rows << " n " << n << " j " << j;
                // The scalar half path against the float path on the widened weights, bounded by
                // the same magnitude.
                ASSERT_TRUE(nn_test::close(yr[j], yf[j], mag)) << "rows " << rows << " n " << n << " j " << j;
            }
            ASSERT_TRUE(y.guards_intact());
        }
    const uint32_t units = 19, n_in = 37;
    std::vector<std::vector<uint16_t>> wh(6);
    std::vector<std::vector<float>> ww(6);
    const uint16_t *Wh[6];
    const float *Ww[6];
    for (int m = 0; m < 6; ++m) {
        halves((size_t)units * n_in, wh[m], ww[m]);
        Wh[m] = wh[m].data();
        Ww[m] = ww[m].data();
    }
    const std::vector<float> x = nn_test::random_vec(rng, n_in), h = nn_test::random_vec(rng, n_in);
    const float *xp = x.data(), *hp = h.data();
    nn_test::Poisoned s(4 * units), sr(4 * units), sf(4 * units);
    float *sp = s.data(), *srp = sr.data(), *sfp = sf.data();
    // The vectorized half path first, then the scalar half path and the scalar float path on the
    // widened weights; the loop below compares them in the same two pairs.
    calyx_nn::gru_sums(vec_->gru_part_half, Wh, &xp, &hp, 1, units, n_in, &sp);
    calyx_nn::gru_sums(ref.gru_part_half, Wh, &xp, &hp, 1, units, n_in, &srp);
    calyx_nn::gru_sums(ref.gru_part, Ww, &xp, &hp, 1, units, n_in, &sfp);
    for (uint32_t i = 0; i < 4 * units; ++i) {
        ASSERT_TRUE(nn_test::close(s[i], sr[i], 2.0 * n_in)) << "sum " << i;
        ASSERT_TRUE(nn_test::close(sr[i], sf[i], 2.0 * n_in)) << "sum " << i;
    }
}

TEST(SimdPaths, ActiveSetIsThePreferredAvailable) {
    const kernel_set *preferred = nullptr;
    for (calyx_nn::kernel_isa isa : calyx_nn::kPreference)
        if ((preferred = calyx_nn::kernels_for(isa)) != nullptr) break;
    ASSERT_NE(preferred, nullptr);
    EXPECT_EQ(&calyx_nn::active_kernels(), preferred) << calyx_nn::active_kernels().name;
    // Every set this build has is somewhere in the order.
    for (int i = 0; i < calyx_nn::isa_count; ++i) {
        bool listed = false;
        // Each set index in this build must appear at least once in `kPreference`.
        for (calyx_nn::kernel_isa isa : calyx_nn::kPreference) listed |= isa == i;
        EXPECT_TRUE(listed) << i;
    }
#if defined(CALYX_FORCE_SCALAR)
    // With scalar forced, the scalar set must be the one found first.
    EXPECT_EQ(preferred, &calyx_nn::kernels_scalar);
#endif
}

// The scalar set is not a parameter here. It serves as the reference inside each parameterized
// test.
INSTANTIATE_TEST_SUITE_P(Isa, SimdPaths, ::testing::Values(calyx_nn::isa_vec4, calyx_nn::isa_avx2, calyx_nn::isa_avx512),
                         nn_test::isa_param_name);

}  // namespace
