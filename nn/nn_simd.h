// The two inner loops that carry nearly all of the network's arithmetic,
// with one implementation per instruction set chosen once at run time:
//  - rowcomb: y[0..n) = sum_r a[r] * M[r*ld + 0..n) (pointwise convolutions,
//    grouped linear layers, window convolutions);
//  - gru_gates: a GRU layer's gate functions, on a polynomial exponential;
//  - gru_part: the input part or the state part of a GRU layer's gate sums
//    for one or more streams that share the weights, fetching each unit's
//    three weight rows from memory once for all of them.
// The scalar set is the reference; vector sets agree with it up to float
// rounding (they only reorder the sums). Internal to the network code.
#ifndef CALYX_NN_SIMD_H
#define CALYX_NN_SIMD_H

#include <stdint.h>

// 4-lane vectors (SSE2 on x86, NEON on Arm) unless the build is scalar only.
#if !defined(CALYX_FORCE_SCALAR) && (defined(__SSE2__) || defined(__ARM_NEON))
#define CALYX_NN_HAVE_VEC4 1
#endif
// CALYX_NN_AVX2 and CALYX_NN_AVX512 are set by the build
// (nn/kernels/flags.cmake) on the files that hold or select the AVX2+FMA
// and AVX-512F sets; only x86-64 builds compile them.

namespace calyx_nn {

// y[j] = sum_{r < rows} a[r] * M[r * ld + j] for j < n; rows = 0 gives zeros.
// y must not overlap a or M.
using rowcomb_fn = void (*)(const float *a, const float *M, uint32_t rows, uint32_t n,
                            uint32_t ld, float *y);

// The sums of a GRU layer, for stream i < streams and unit j < units, with
// row(X) = X + j * n_in, x = x[i], h = h[i], s = s[i] (4 * units floats):
//   s[j]             = row(W_ir).x + row(W_hr).h   (reset gate, no bias)
//   s[units + j]     = row(W_iz).x + row(W_hz).h   (update gate)
//   s[2 * units + j] = row(W_in).x                  (candidate, input part)
//   s[3 * units + j] = row(W_hn).h                  (candidate, state part)
// in two parts: the input part (state = false, W = {W_ir, W_iz, W_in},
// v = x) writes the three x products; the state part (state = true, W =
// {W_hr, W_hz, W_hn}, v = h) adds its products to the first two sums and
// writes the last. The input part of several frames can so be formed
// together, before the recurrence needs their states. Units are taken one
// at a time for all streams, so a unit's rows come from memory once and
// from the first-level cache for the other streams; each stream's sums are
// formed exactly as they would be alone.
using gru_part_fn = void (*)(const float *const W[3], const float *const *v, uint32_t streams,
                             uint32_t units, uint32_t n_in, bool state, float *const *s);

// The gates of a GRU layer from its sums s (4 * units, as the two parts of
// gru_part leave them) and biases b = {b_r, b_z, b_in, b_hn}: for j < units
//   r = 1 / (1 + e^-(b_r + s_r)),   z = 1 / (1 + e^-(b_z + s_z))
//   n = tanh(b_in + s_in + r (b_hn + s_hn)),   y[j] = n + z (h[j] - n)
// with tanh(v) = 1 - 2 / (e^2v + 1). y may be h. The vector sets use a
// polynomial e^x (within 1.2e-7 relative of e^x for every float in [-87, 88], inputs
// clamped there, NaN kept) and stay within 5e-7 of the reference.
using gru_gates_fn = void (*)(const float *s, const float *const b[4], const float *h,
                              float *y, uint32_t units);

// The reference gates, on the C library's expf.
void gru_gates_reference(const float *s, const float *const b[4], const float *h, float *y,
                         uint32_t units);

// The reference loops on binary16 weights; sets without a half-precision
// load (SSE2, NEON) use these.
void rowcomb_half_reference(const float *a, const uint16_t *M, uint32_t rows, uint32_t n,
                            uint32_t ld, float *y);
void gru_part_half_reference(const uint16_t *const W[3], const float *const *v, uint32_t streams,
                             uint32_t units, uint32_t n_in, bool state, float *const *s);

// rowcomb and gru_part on binary16 weights (half_weights.h): the same sums
// with every weight widened to float as it is read.
using rowcomb_half_fn = void (*)(const float *a, const uint16_t *M, uint32_t rows, uint32_t n,
                                 uint32_t ld, float *y);
using gru_part_half_fn = void (*)(const uint16_t *const W[3], const float *const *v,
                                  uint32_t streams, uint32_t units, uint32_t n_in, bool state,
                                  float *const *s);

struct kernel_set {
    const char *name;
    rowcomb_fn rowcomb;
    gru_part_fn gru_part;
    gru_gates_fn gru_gates;
    rowcomb_half_fn rowcomb_half;
    gru_part_half_fn gru_part_half;
};

// All four sums of one frame, W = {W_ir, W_iz, W_in, W_hr, W_hz, W_hn}:
// the input part, then the state part.
template <class T, class Part>
inline void gru_sums(Part part, const T *const W[6], const float *const *x, const float *const *h,
                     uint32_t streams, uint32_t units, uint32_t n_in, float *const *s) {
    part(W, x, streams, units, n_in, false, s);
    part(W + 3, h, streams, units, n_in, true, s);
}

enum kernel_isa { isa_scalar = 0, isa_vec4 = 1, isa_avx2 = 2, isa_avx512 = 3, isa_count = 4 };

// Default order of preference. AVX2 comes before AVX-512: the network is
// bound by reading its weights and the per-unit sums are short, and on the
// Xeons measured the 512-bit set ran 10 to 25 % slower per frame (lower
// clock under 512-bit work, same memory bandwidth). AVX-512 stays
// selectable, for CPUs where it wins.
constexpr kernel_isa kPreference[] = {isa_avx2, isa_avx512, isa_vec4, isa_scalar};

// The set every operator uses: the first of kPreference this CPU runs,
// unless select_kernels chose another.
const kernel_set &active_kernels();

// The set for `isa`, or null when this build or this CPU lacks it. isa_vec4
// is SSE2 on x86 and NEON on Arm.
const kernel_set *kernels_for(kernel_isa isa);

// Makes `isa` the active set (tests and benchmarks compare the paths this
// way). False, and nothing changes, when it is unavailable. Not for use
// while another thread runs the network.
bool select_kernels(kernel_isa isa);

// Makes the first available set of kPreference active again.
void select_preferred_kernels();

// Per-ISA sets, defined in nn_simd_<isa>.cpp where that file is compiled in.
extern const kernel_set kernels_scalar;
extern const kernel_set kernels_vec4;
extern const kernel_set kernels_avx2;
extern const kernel_set kernels_avx512;

}  // namespace calyx_nn

#endif  // CALYX_NN_SIMD_H
