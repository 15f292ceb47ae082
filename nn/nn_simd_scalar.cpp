// Reference (scalar) versions of the network's inner loops; every vector
// version is tested against these.
#include "nn_simd.h"

#include <math.h>

#include "half_weights.h"

namespace {

// Weights as stored: float, or binary16 widened on reading.
inline float weight(float w) { return w; }
inline float weight(uint16_t w) { return half_to_float(w); }

// Accumulates y[j] = sum over r of a[r] * M[r*ld + j], zeroing y first so that rows of 0 leave n
// zeros. Example: a = {1, 2} with rows {3, 4} and {5, 6} gives y = {13, 16}.
template <class T>
void rowcomb_scalar(const float *a, const T *M, uint32_t rows, uint32_t n, uint32_t ld, float *y) {
    for (uint32_t j = 0; j < n; ++j) y[j] = 0.0f;
    for (uint32_t r = 0; r < rows; ++r) {
        const float ar = a[r];
        // The 64-bit product keeps r * ld from wrapping for matrices past 2^32 elements.
        const T *m = M + (uint64_t)r * ld;
        for (uint32_t j = 0; j < n; ++j) y[j] += ar * weight(m[j]);
    }
}

// Four partial sums, so the additions do not wait on one another.
template <class T>
float dot(const T *w, const float *v, uint32_t n) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += weight(w[k]) * v[k];
        s1 += weight(w[k + 1]) * v[k + 1];
        s2 += weight(w[k + 2]) * v[k + 2];
        s3 += weight(w[k + 3]) * v[k + 3];
    }
    // When n is not a multiple of 4, the leftover elements all go to s0; n = 6 runs one four-wide
    // step, then k = 4 and 5 here.
    for (; k < n; ++k) s0 += weight(w[k]) * v[k];
    return (s0 + s1) + (s2 + s3);
}

// Each matrix row j is dotted with every stream's vector before the next row is read, so one row
// serves all streams. sums[i] is four blocks of `units` floats: r, z, input n and state n. The
// input pass writes the first three; the state pass adds into r and z and writes the fourth.
template <class T>
void gru_part_scalar(const T *const W[3], const float *const *vs, uint32_t streams, uint32_t units,
                     uint32_t n_in, bool state, float *const *ss) {
    for (uint32_t j = 0; j < units; ++j) {
        const uint64_t o = (uint64_t)j * n_in;
        for (uint32_t i = 0; i < streams; ++i) {
            const float *v = vs[i];
            float *s = ss[i];
            const float r = dot(W[0] + o, v, n_in), z = dot(W[1] + o, v, n_in), n = dot(W[2] + o, v, n_in);
            if (state) {
                s[j] += r;
                s[units + j] += z;
                s[3 * units + j] = n;
            } else {
                s[j] = r;
                s[units + j] = z;
                s[2 * units + j] = n;
            }
        }
    }
}

}  // namespace

namespace calyx_nn {

// Computes n = tanh(s_in + r * s_hn) and y = n + z * (h - n), where r and z are the logistic of
// their biased sums. Example: a = 0 gives n = 1 - 2/2 = 0, and sz = 0 then gives y = h / 2.
void gru_gates_reference(const float *s, const float *const b[4], const float *h, float *y,
                         uint32_t units) {
    for (uint32_t j = 0; j < units; ++j) {
        const float sr = b[0][j] + s[j];
        const float sz = b[1][j] + s[units + j];
        const float sin_ = b[2][j] + s[2 * units + j];
        const float shn = b[3][j] + s[3 * units + j];
        // r * s_hn and z * (h - n) as divisions by 1 + e^-s.
        const float a = sin_ + shn / (1.0f + expf(-sr));
        const float n = 1.0f - 2.0f / (expf(2.0f * a) + 1.0f);
        y[j] = n + (h[j] - n) / (1.0f + expf(-sz));
    }
}

void rowcomb_half_reference(const float *a, const uint16_t *M, uint32_t rows, uint32_t n,
                            uint32_t ld, float *y) {
    rowcomb_scalar(a, M, rows, n, ld, y);
}

void gru_part_half_reference(const uint16_t *const W[3], const float *const *v, uint32_t streams,
                             uint32_t units, uint32_t n_in, bool state, float *const *s) {
    gru_part_scalar(W, v, streams, units, n_in, state, s);
}

extern const kernel_set kernels_scalar = {"scalar",
                                          rowcomb_scalar<float>,
                                          gru_part_scalar<float>,
                                          gru_gates_reference,
                                          rowcomb_half_reference,
                                          gru_part_half_reference};
}  // namespace calyx_nn
