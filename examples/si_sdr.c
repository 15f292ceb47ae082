/* si_sdr: how close a processed signal is to a reference, as the
 * scale-invariant signal-to-distortion ratio in dB. Both files are raw mono
 * 32-bit float (sox x.wav -t f32 x.f32). The processed signal may lag the
 * reference (calyx delays its output by about 30 ms): the lag from 0 to
 * MAX_LAG frames (default 4800) that correlates best is used, and the first
 * LAG frames of the processed signal are dropped.
 *
 *     si_sdr clean.f32 enhanced.f32 [MAX_LAG]    prints e.g. "14.2 dB (lag 1471)"
 *
 * SI-SDR = 10 log10(|a r|^2 / |x - a r|^2) with a = <x, r> / <r, r>. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static float *read_f32(const char *path, long *n) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    float *v = NULL;
    long cap = 0;
    *n = 0;
    for (;;) {
        if (*n == cap) {
            cap = cap ? 2 * cap : 1 << 16;
            float *grown = realloc(v, (size_t)cap * sizeof *v);
            if (!grown) {
                free(v);
                fclose(f);
                return NULL;
            }
            v = grown;
        }
        const size_t got = fread(v + *n, sizeof *v, (size_t)(cap - *n), f);
        *n += (long)got;
        if (got == 0) break;
    }
    fclose(f);
    return v;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s REFERENCE.f32 PROCESSED.f32 [MAX_LAG]\n", argv[0]);
        return 2;
    }
    const long max_lag = argc == 4 ? atol(argv[3]) : 4800;
    long nr = 0, nx = 0;
    float *r = read_f32(argv[1], &nr), *x = read_f32(argv[2], &nx);
    if (!r || !x || nr == 0 || nx == 0 || max_lag < 0) {
        fprintf(stderr, "si_sdr: cannot read %s\n", !r || nr == 0 ? argv[1] : !x || nx == 0 ? argv[2] : "MAX_LAG");
        return 2;
    }
    /* The lag with the largest normalised correlation. */
    long best_lag = 0;
    double best = -1.0;
    for (long lag = 0; lag <= max_lag && lag < nx; ++lag) {
        const long n = nr < nx - lag ? nr : nx - lag;
        double rx = 0.0, xx = 0.0;
        for (long i = 0; i < n; ++i) {
            rx += (double)r[i] * x[i + lag];
            xx += (double)x[i + lag] * x[i + lag];
        }
        const double c = xx > 0.0 ? rx / sqrt(xx) : 0.0;
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    const long n = nr < nx - best_lag ? nr : nx - best_lag;
    double rr = 0.0, rx = 0.0;
    for (long i = 0; i < n; ++i) {
        rr += (double)r[i] * r[i];
        rx += (double)r[i] * x[i + best_lag];
    }
    const double a = rr > 0.0 ? rx / rr : 0.0;
    double target = 0.0, error = 0.0;
    for (long i = 0; i < n; ++i) {
        const double t = a * r[i], e = x[i + best_lag] - t;
        target += t * t;
        error += e * e;
    }
    printf("%.1f dB (lag %ld)\n", 10.0 * log10((target + 1e-20) / (error + 1e-20)), best_lag);
    free(r);
    free(x);
    return 0;
}
