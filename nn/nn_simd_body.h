// Vector bodies of the inner loops of nn_simd.h, written once over a vector
// vocabulary V (type v, width, zero, set1, load, store, fma = a*b + c, add,
// sub, mul, div, hsum; min and max that return their second argument when
// it is NaN; pow2n = 2^n for a vector of whole numbers n in [-126, 127]). Each instruction-set file defines V and includes this file; the
// anonymous namespace keeps every instantiation private to its file, so
// code compiled for AVX2 can never be shared with a baseline caller.
#ifndef CALYX_NN_SIMD_BODY_H
#define CALYX_NN_SIMD_BODY_H

#include <stdint.h>

#include "half_weights.h"

namespace {

// How the weights are stored: float, or binary16 widened as it is loaded
// (V::load_half, and half_to_float for the scalar tails).
struct FloatWeights {
    typedef float type;
    template <class V>
    static typename V::v load(const float *p) { return V::load(p); }
    static float one(float w) { return w; }
};
struct HalfWeights {
    typedef uint16_t type;
    template <class V>
    static typename V::v load(const uint16_t *p) { return V::load_half(p); }
    static float one(uint16_t w) { return half_to_float(w); }
};

template <class V, class Wt = FloatWeights>
void rowcomb_vec(const float *a, const typename Wt::type *M, uint32_t rows, uint32_t n, uint32_t ld,
                 float *y) {
    typedef typename V::v vec;
    const uint32_t L = V::width;
    uint32_t j = 0;
    // Eight accumulators across 8 vectors of columns: enough independent
    // chains to hide the multiply-add latency.
    for (; j + 8 * L <= n; j += 8 * L) {
        vec c0 = V::zero(), c1 = V::zero(), c2 = V::zero(), c3 = V::zero();
        vec c4 = V::zero(), c5 = V::zero(), c6 = V::zero(), c7 = V::zero();
        const typename Wt::type *m = M + j;
        for (uint32_t r = 0; r < rows; ++r, m += ld) {
            const vec s = V::set1(a[r]);
            c0 = V::fma(s, Wt::template load<V>(m), c0);
            c1 = V::fma(s, Wt::template load<V>(m + L), c1);
            c2 = V::fma(s, Wt::template load<V>(m + 2 * L), c2);
            c3 = V::fma(s, Wt::template load<V>(m + 3 * L), c3);
            c4 = V::fma(s, Wt::template load<V>(m + 4 * L), c4);
            c5 = V::fma(s, Wt::template load<V>(m + 5 * L), c5);
            c6 = V::fma(s, Wt::template load<V>(m + 6 * L), c6);
            c7 = V::fma(s, Wt::template load<V>(m + 7 * L), c7);
        }
        V::store(y + j, c0);
        V::store(y + j + L, c1);
        V::store(y + j + 2 * L, c2);
        V::store(y + j + 3 * L, c3);
        V::store(y + j + 4 * L, c4);
        V::store(y + j + 5 * L, c5);
        V::store(y + j + 6 * L, c6);
        V::store(y + j + 7 * L, c7);
    }
    // Four vectors of columns: even and odd rows accumulate separately.
    for (; j + 4 * L <= n; j += 4 * L) {
        vec c0 = V::zero(), c1 = V::zero(), c2 = V::zero(), c3 = V::zero();
        vec d0 = V::zero(), d1 = V::zero(), d2 = V::zero(), d3 = V::zero();
        const typename Wt::type *m = M + j;
        uint32_t r = 0;
        for (; r + 2 <= rows; r += 2, m += 2 * (uint64_t)ld) {
            const vec s = V::set1(a[r]);
            const vec t = V::set1(a[r + 1]);
            const typename Wt::type *m1 = m + ld;
            c0 = V::fma(s, Wt::template load<V>(m), c0);
            c1 = V::fma(s, Wt::template load<V>(m + L), c1);
            c2 = V::fma(s, Wt::template load<V>(m + 2 * L), c2);
            c3 = V::fma(s, Wt::template load<V>(m + 3 * L), c3);
            d0 = V::fma(t, Wt::template load<V>(m1), d0);
            d1 = V::fma(t, Wt::template load<V>(m1 + L), d1);
            d2 = V::fma(t, Wt::template load<V>(m1 + 2 * L), d2);
            d3 = V::fma(t, Wt::template load<V>(m1 + 3 * L), d3);
        }
        if (r < rows) {
            const vec s = V::set1(a[r]);
            c0 = V::fma(s, Wt::template load<V>(m), c0);
            c1 = V::fma(s, Wt::template load<V>(m + L), c1);
            c2 = V::fma(s, Wt::template load<V>(m + 2 * L), c2);
            c3 = V::fma(s, Wt::template load<V>(m + 3 * L), c3);
        }
        V::store(y + j, V::add(c0, d0));
        V::store(y + j + L, V::add(c1, d1));
        V::store(y + j + 2 * L, V::add(c2, d2));
        V::store(y + j + 3 * L, V::add(c3, d3));
    }
    // One vector of columns: four rows in flight.
    for (; j + L <= n; j += L) {
        vec c0 = V::zero(), c1 = V::zero(), c2 = V::zero(), c3 = V::zero();
        const typename Wt::type *m = M + j;
        uint32_t r = 0;
        for (; r + 4 <= rows; r += 4, m += 4 * (uint64_t)ld) {
            c0 = V::fma(V::set1(a[r]), Wt::template load<V>(m), c0);
            c1 = V::fma(V::set1(a[r + 1]), Wt::template load<V>(m + ld), c1);
            c2 = V::fma(V::set1(a[r + 2]), Wt::template load<V>(m + 2 * (uint64_t)ld), c2);
            c3 = V::fma(V::set1(a[r + 3]), Wt::template load<V>(m + 3 * (uint64_t)ld), c3);
        }
        for (; r < rows; ++r, m += ld) c0 = V::fma(V::set1(a[r]), Wt::template load<V>(m), c0);
        V::store(y + j, V::add(V::add(c0, c1), V::add(c2, c3)));
    }
    for (; j < n; ++j) {
        float s = 0.0f;
        for (uint32_t r = 0; r < rows; ++r) s += a[r] * Wt::one(M[(uint64_t)r * ld + j]);
        y[j] = s;
    }
}

// One unit for a block of S streams: three dot products of the unit's rows
// R[0..2] with every stream's vector v[i], into s[i][row[q] * units + j],
// written or, where add[q], added to what is there. Each weight vector is loaded
// once for S streams while 3 * S accumulators, three weights and one input
// vector fit the registers (S = 3 uses 13 of AVX2's 16). Every accumulator
// sees the same products in the same order whatever S is, so a stream's
// sums do not depend on its company.
template <class V, uint32_t S, class Wt = FloatWeights>
inline void unit_dots(const typename Wt::type *const R[3], const float *const *v, uint32_t n_in,
                      uint32_t units, uint32_t j, const uint32_t row[3], const bool add[3],
                      float *const *s) {
    typedef typename V::v vec;
    const uint32_t L = V::width;
    const uint32_t nv = n_in - n_in % L;
    vec acc[3][S];
#pragma GCC unroll 4
    for (uint32_t i = 0; i < S; ++i) acc[0][i] = acc[1][i] = acc[2][i] = V::zero();
    for (uint32_t k = 0; k < nv; k += L) {
        const vec w0 = Wt::template load<V>(R[0] + k), w1 = Wt::template load<V>(R[1] + k),
                  w2 = Wt::template load<V>(R[2] + k);
#pragma GCC unroll 4
        for (uint32_t i = 0; i < S; ++i) {
            const vec xv = V::load(v[i] + k);
            acc[0][i] = V::fma(w0, xv, acc[0][i]);
            acc[1][i] = V::fma(w1, xv, acc[1][i]);
            acc[2][i] = V::fma(w2, xv, acc[2][i]);
        }
    }
#pragma GCC unroll 4
    for (uint32_t i = 0; i < S; ++i) {
        const float *vi = v[i];
        float *si = s[i];
        for (uint32_t q = 0; q < 3; ++q) {
            float d = V::hsum(acc[q][i]);
            for (uint32_t k = nv; k < n_in; ++k) d += Wt::one(R[q][k]) * vi[k];
            float &out = si[row[q] * units + j];
            out = add[q] ? out + d : d;
        }
    }
}

// The input part (W = {W_ir, W_iz, W_in}, v = x: s_r, s_z, s_in written) or
// the state part (W = {W_hr, W_hz, W_hn}, v = h: added to s_r and s_z,
// s_hn written) of a GRU layer's sums. Unit by unit, so that a unit's rows
// come from memory once and serve every stream from the first-level cache;
// streams in blocks of three.
template <class V, class Wt>
void gru_part_vec(const typename Wt::type *const W[3], const float *const *v, uint32_t streams,
                  uint32_t units, uint32_t n_in, bool state, float *const *s) {
    typedef typename Wt::type wt;
    const uint32_t row[3] = {0, 1, state ? 3u : 2u};
    const bool add[3] = {state, state, false};
    for (uint32_t j = 0; j < units; ++j) {
        const uint64_t o = (uint64_t)j * n_in;
        const wt *const R[3] = {W[0] + o, W[1] + o, W[2] + o};
        uint32_t i = 0;
        for (; i + 3 <= streams; i += 3) unit_dots<V, 3, Wt>(R, v + i, n_in, units, j, row, add, s + i);
        if (streams - i == 2) unit_dots<V, 2, Wt>(R, v + i, n_in, units, j, row, add, s + i);
        if (streams - i == 1) unit_dots<V, 1, Wt>(R, v + i, n_in, units, j, row, add, s + i);
    }
}

template <class V>
void gru_part_float(const float *const W[3], const float *const *v, uint32_t streams, uint32_t units,
                    uint32_t n_in, bool state, float *const *s) {
    gru_part_vec<V, FloatWeights>(W, v, streams, units, n_in, state, s);
}
template <class V>
void gru_part_half(const uint16_t *const W[3], const float *const *v, uint32_t streams,
                   uint32_t units, uint32_t n_in, bool state, float *const *s) {
    gru_part_vec<V, HalfWeights>(W, v, streams, units, n_in, state, s);
}

// e^x: Cody-Waite reduction x = n ln2 + r with n whole, |r| <= ln2 / 2, a
// degree-6 polynomial for e^r, times 2^n. Inputs are clamped to
// [-87.3, 88.3] (where 2^n stays a normal float); NaN stays NaN.
template <class V>
inline typename V::v exp_vec(typename V::v x) {
    typedef typename V::v vec;
    x = V::min(V::set1(88.3762626647949f), V::max(V::set1(-87.3365447505531f), x));
    // Round x / ln2 to the nearest whole number by adding and removing
    // 1.5 * 2^23, which leaves no fraction bits.
    const vec magic = V::set1(12582912.0f);
    const vec n = V::sub(V::fma(x, V::set1(1.44269504088896341f), magic), magic);
    vec r = V::sub(x, V::mul(n, V::set1(0.693359375f)));
    r = V::sub(r, V::mul(n, V::set1(-2.12194440e-4f)));
    vec p = V::set1(1.9875691500e-4f);
    p = V::fma(p, r, V::set1(1.3981999507e-3f));
    p = V::fma(p, r, V::set1(8.3334519073e-3f));
    p = V::fma(p, r, V::set1(4.1665795894e-2f));
    p = V::fma(p, r, V::set1(1.6666665459e-1f));
    p = V::fma(p, r, V::set1(5.0000001201e-1f));
    p = V::fma(p, V::mul(r, r), V::add(r, V::set1(1.0f)));
    return V::mul(p, V::pow2n(n));
}

template <class V>
void gru_gates_vec(const float *s, const float *const b[4], const float *h, float *y,
                   uint32_t units) {
    typedef typename V::v vec;
    const uint32_t L = V::width;
    const vec one = V::set1(1.0f), two = V::set1(2.0f), zero = V::zero();
    uint32_t j = 0;
    for (; j + L <= units; j += L) {
        const vec sr = V::add(V::load(b[0] + j), V::load(s + j));
        const vec sz = V::add(V::load(b[1] + j), V::load(s + units + j));
        const vec sin_ = V::add(V::load(b[2] + j), V::load(s + 2 * units + j));
        const vec shn = V::add(V::load(b[3] + j), V::load(s + 3 * units + j));
        const vec a = V::add(sin_, V::div(shn, V::add(one, exp_vec<V>(V::sub(zero, sr)))));
        const vec n = V::sub(one, V::div(two, V::add(exp_vec<V>(V::mul(two, a)), one)));
        const vec hz = V::div(V::sub(V::load(h + j), n), V::add(one, exp_vec<V>(V::sub(zero, sz))));
        V::store(y + j, V::add(n, hz));
    }
    if (j < units) {
        const float *const tail_b[4] = {b[0] + j, b[1] + j, b[2] + j, b[3] + j};
        // The reference reads its four sums at units apart: hand it a copy.
        float tail_s[4 * 64];
        const uint32_t m = units - j;
        for (uint32_t q = 0; q < 4; ++q)
            for (uint32_t k = 0; k < m; ++k) tail_s[q * m + k] = s[q * units + j + k];
        calyx_nn::gru_gates_reference(tail_s, tail_b, h + j, y + j, m);
    }
}

}  // namespace

#endif  // CALYX_NN_SIMD_BODY_H
