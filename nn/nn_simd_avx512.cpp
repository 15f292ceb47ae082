// AVX-512F versions of the network's inner loops: 16 floats per vector and
// 32 vector registers. The build compiles this file alone with -mavx512f
// -mfma (x86-64 only) and defines CALYX_NN_AVX512; nn_simd_dispatch.cpp
// selects it only when the CPU reports AVX-512F. As with the AVX2 file,
// nothing here may use an inline function from a shared header.
#include "nn_simd.h"

#if defined(CALYX_NN_AVX512)
#if !defined(__AVX512F__) || !defined(__FMA__)
#error "nn_simd_avx512.cpp needs -mavx512f -mfma"
#endif

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused
// merge operand, which its own uninitialised-value warnings report once
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

namespace {
struct vec16 {
    typedef __m512 v;
    static const uint32_t width = 16;
    static v zero() { return _mm512_setzero_ps(); }
    static v set1(float f) { return _mm512_set1_ps(f); }
    static v load(const float *p) { return _mm512_loadu_ps(p); }
    static v load_half(const uint16_t *p) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    }
    static void store(float *p, v a) { _mm512_storeu_ps(p, a); }
    static v add(v a, v b) { return _mm512_add_ps(a, b); }
    static v sub(v a, v b) { return _mm512_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm512_mul_ps(a, b); }
    static v div(v a, v b) { return _mm512_div_ps(a, b); }
    // The second argument when either is NaN.
    static v min(v a, v b) { return _mm512_min_ps(a, b); }
    static v max(v a, v b) { return _mm512_max_ps(a, b); }
    static v pow2n(v n) {
        return _mm512_castsi512_ps(
            _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvttps_epi32(n), _mm512_set1_epi32(127)), 23));
    }
    static v fma(v a, v b, v c) { return _mm512_fmadd_ps(a, b, c); }
    // Halves folded pairwise, as the narrower sets do.
    static float hsum(v a) {
        const __m256 lo = _mm512_castps512_ps256(a);
        const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
        __m256 s8 = _mm256_add_ps(lo, hi);
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(s8), _mm256_extractf128_ps(s8, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55)));
    }
};
}  // namespace

#include "nn_simd_body.h"

namespace calyx_nn {
extern const kernel_set kernels_avx512 = {"avx512",
                                        rowcomb_vec<vec16>,
                                        gru_part_float<vec16>,
                                        gru_gates_vec<vec16>,
                                        rowcomb_vec<vec16, HalfWeights>,
                                        gru_part_half<vec16>};
}

#endif  // CALYX_NN_AVX512
