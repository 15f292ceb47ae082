// Test signals and delay measurement shared by the engine and plugin tests:
// a seeded speech-band signal and the lag at which one signal follows another.
#ifndef CALYX_TESTS_SUPPORT_TEST_SIGNALS_H
#define CALYX_TESTS_SUPPORT_TEST_SIGNALS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace engine_test {

// A speech-band test signal: a few partials between 200 Hz and 3 kHz under a
// syllable-rate envelope, with a little seeded noise, peak about 0.5.
inline std::vector<float> speech_like(uint32_t rate, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double f[] = {220.0, 470.0, 910.0, 1530.0, 2700.0};
    const double a[] = {0.16, 0.12, 0.08, 0.05, 0.03};
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t);
        double v = 0.0;
        for (int p = 0; p < 5; ++p) v += a[p] * std::sin(2.0 * M_PI * f[p] * t + p);
        x[i] = static_cast<float>(env * v + 0.002 * noise(rng));
    }
    return x;
}

// Normalised correlation of y[lag ...] with x[0 ...] over `count` samples
// starting at x[from].
inline double correlation_at(const std::vector<float> &x, const std::vector<float> &y,
                             size_t lag, size_t from, size_t count) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = from; i < from + count; ++i) {
        const double a = x[i], b = y[i + lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return (xx > 0.0 && yy > 0.0) ? xy / std::sqrt(xx * yy) : 0.0;
}

struct BestLag {
    size_t lag = 0;
    double corr = -2.0;
};

// The lag in [lo, hi] at which y follows x most closely.
inline BestLag best_lag(const std::vector<float> &x, const std::vector<float> &y, size_t lo,
                        size_t hi, size_t from, size_t count) {
    BestLag best;
    for (size_t lag = lo; lag <= hi; ++lag) {
        const double c = correlation_at(x, y, lag, from, count);
        if (c > best.corr) best = {lag, c};
    }
    return best;
}

}  // namespace engine_test

#endif  // CALYX_TESTS_SUPPORT_TEST_SIGNALS_H
