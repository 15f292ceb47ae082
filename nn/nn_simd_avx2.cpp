// AVX2+FMA versions of the network's inner loops (F16C widens half-precision
// weights). The build compiles this file alone with -mavx2 -mfma -mf16c (x86-64 only) and defines CALYX_NN_AVX2;
// nn_simd_dispatch.cpp selects it only when the CPU reports both features.
// Nothing here may use an inline function from a shared header: such a
// copy, compiled for AVX2, could be picked by the linker for baseline code.
#include "nn_simd.h"

#if defined(CALYX_NN_AVX2)
#if !defined(__AVX2__) || !defined(__FMA__) || !defined(__F16C__)
#error "nn_simd_avx2.cpp needs -mavx2 -mfma -mf16c"
#endif

#include <immintrin.h>

namespace {
struct vec8 {
    typedef __m256 v;
    static const uint32_t width = 8;
    static v zero() { return _mm256_setzero_ps(); }
    static v set1(float f) { return _mm256_set1_ps(f); }
    static v load(const float *p) { return _mm256_loadu_ps(p); }
    static v load_half(const uint16_t *p) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static void store(float *p, v a) { _mm256_storeu_ps(p, a); }
    static v add(v a, v b) { return _mm256_add_ps(a, b); }
    static v sub(v a, v b) { return _mm256_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
    static v div(v a, v b) { return _mm256_div_ps(a, b); }
    // The second argument when either is NaN.
    static v min(v a, v b) { return _mm256_min_ps(a, b); }
    static v max(v a, v b) { return _mm256_max_ps(a, b); }
    static v pow2n(v n) {
        return _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23));
    }
    static v fma(v a, v b, v c) { return _mm256_fmadd_ps(a, b, c); }
    static float hsum(v a) {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55)));
    }
};
}  // namespace

#include "nn_simd_body.h"

namespace calyx_nn {
extern const kernel_set kernels_avx2 = {"avx2",
                                      rowcomb_vec<vec8>,
                                      gru_part_float<vec8>,
                                      gru_gates_vec<vec8>,
                                      rowcomb_vec<vec8, HalfWeights>,
                                      gru_part_half<vec8>};
}

#endif  // CALYX_NN_AVX2
