/* realtime_loop: calyx the way a plugin or an audio callback uses it. The
 * handle is set up off the audio thread; the "callback" then receives planar
 * blocks whose size changes from call to call (as many hosts do) and calls
 * only functions that never allocate, lock or block: CX_PROCESS_PLANAR and,
 * when the user moves the intensity control, CX_UPDATE. Here the callback is
 * driven by a plain loop over 10 seconds of a synthetic stereo signal; the
 * program reports the slowest callback against its real-time budget.
 *
 * Build: cc realtime_loop.c $(pkg-config --cflags --libs --static calyx) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <calyx/calyx.h>

#define RATE 48000
#define CHANNELS 2
#define MAX_BLOCK 2048

typedef struct {
    CX_HANDLE *engine;
    float intensity; /* what the engine was last told */
} Processor;

/* The audio callback: real-time safe. */
static int process(Processor *p, const float *const *in, float *const *out, uint32_t frames,
                   float intensity_control) {
    if (intensity_control != p->intensity) {
        p->intensity = intensity_control;
        CX_UPDATE(p->engine, &p->intensity); /* ramps over 10 ms, no click */
    }
    return CX_PROCESS_PLANAR(p->engine, in, out, frames) == CX_OK;
}

static double seconds_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(void) {
    Processor p = {NULL, 1.0f};
    const CX_CONFIG config = {CHANNELS, CHANNELS, RATE, 0}; /* 0: block sizes vary */
    if (CX_CREATE(&p.engine) != CX_OK || CX_SETUP(p.engine, &config, &p.intensity) != CX_OK)
        return 1;
    uint32_t delay = 0;
    CX_GET_LATENCY_FRAMES(p.engine, &delay);

    static float left[MAX_BLOCK], right[MAX_BLOCK];
    const float *in[CHANNELS] = {left, right};
    float *out[CHANNELS] = {left, right}; /* in place */
    unsigned seed = 1;
    double worst = 0.0, worst_budget = 1.0;
    unsigned long long t = 0;
    int ok = 1;
    while (t < 10ull * RATE) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t frames = 16 + (seed >> 16) % (MAX_BLOCK - 16);
        for (uint32_t i = 0; i < frames; ++i, ++t) {
            const double s = (double)t / RATE;
            const float voice = (float)(0.3 * sin(2 * M_PI * 180 * s) * (0.5 + 0.5 * sin(2 * M_PI * 3 * s)));
            seed = seed * 1103515245u + 12345u;
            const float hiss = 0.05f * ((float)(seed >> 8 & 0xFFFF) / 32768.0f - 1.0f);
            left[i] = voice + hiss;
            right[i] = 0.5f * voice + hiss;
        }
        const float control = (t / RATE) % 4 == 3 ? 0.5f : 1.0f; /* an automated knob */
        const double start = seconds_now();
        ok &= process(&p, in, out, frames, control);
        const double took = seconds_now() - start, budget = (double)frames / RATE;
        if (took / budget > worst / worst_budget) {
            worst = took;
            worst_budget = budget;
        }
        for (uint32_t i = 0; i < frames; ++i) ok &= isfinite(left[i]) && fabsf(right[i]) < 1.0f;
    }
    CX_DESTROY(&p.engine);
    printf("realtime_loop: %s; delay %u frames; slowest callback %.3f ms for a %.3f ms block "
           "(%.0f %% of its budget)\n",
           ok ? "ok" : "FAILED", delay, 1e3 * worst, 1e3 * worst_budget, 100.0 * worst / worst_budget);
    return ok ? 0 : 1;
}
