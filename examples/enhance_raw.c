/* enhance_raw: the smallest complete use of calyx. Reads raw interleaved
 * 32-bit float samples, removes the noise and writes raw samples of the same
 * length, time-aligned with the input (the engine's delay is trimmed from
 * the start and flushed out at the end with silence).
 *
 *     enhance_raw 48000 1 noisy.f32 clean.f32
 *     sox noisy.wav -t f32 noisy.f32 && enhance_raw 48000 1 noisy.f32 out.f32 &&
 *         sox -t f32 -r 48000 -c 1 out.f32 clean.wav
 *
 * Build: cc enhance_raw.c $(pkg-config --cflags --libs --static calyx)
 *    or: target_link_libraries(enhance_raw PRIVATE calyx::engine) */
#include <stdio.h>
#include <stdlib.h>

#include <calyx/calyx.h>

#define BLOCK 480 /* frames per call; any size works */

static int fail(const char *what, int32_t code) {
    const char *text = "";
    CX_GET_RESULT_TEXT(code, &text);
    fprintf(stderr, "enhance_raw: %s: %s\n", what, text);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s RATE CHANNELS IN.f32 OUT.f32\n", argv[0]);
        return 2;
    }
    const CX_CONFIG config = {(uint32_t)atoi(argv[2]), (uint32_t)atoi(argv[2]),
                              (uint32_t)atoi(argv[1]), 0};
    const float intensity = 1.0f;
    CX_HANDLE *h = NULL;
    int32_t rc = CX_CREATE(&h);
    if (rc == CX_OK) rc = CX_SETUP(h, &config, &intensity);
    if (rc != CX_OK) return fail("setup", rc);
    uint32_t delay = 0;
    CX_GET_LATENCY_FRAMES(h, &delay);

    FILE *in = fopen(argv[3], "rb"), *out = fopen(argv[4], "wb");
    if (!in || !out) {
        fprintf(stderr, "enhance_raw: cannot open %s\n", !in ? argv[3] : argv[4]);
        return 2;
    }
    const size_t ch = config.channels_in;
    float *block = calloc(BLOCK * ch, sizeof(float));
    if (!block) return 1;
    unsigned long long read_frames = 0, written = 0, skipped = 0;
    int at_end = 0;
    while (!at_end || written < read_frames) {
        size_t n = at_end ? 0 : fread(block, sizeof(float) * ch, BLOCK, in);
        if (n < BLOCK) at_end = 1;
        read_frames += n;
        if (at_end) { /* flush the delay line with silence */
            for (size_t i = n * ch; i < BLOCK * ch; ++i) block[i] = 0.0f;
            n = BLOCK;
        }
        rc = CX_PROCESS(h, block, block, (uint32_t)n); /* in place */
        if (rc != CX_OK) return fail("process", rc);
        /* The first `delay` output frames precede the input: drop them. */
        size_t from = 0;
        if (skipped < delay) {
            from = (delay - skipped < n) ? (size_t)(delay - skipped) : n;
            skipped += from;
        }
        size_t keep = n - from;
        if (written + keep > read_frames && at_end) keep = (size_t)(read_frames - written);
        if (fwrite(block + from * ch, sizeof(float) * ch, keep, out) != keep) {
            fprintf(stderr, "enhance_raw: cannot write %s\n", argv[4]);
            return 2;
        }
        written += keep;
    }
    free(block);
    fclose(in);
    if (fclose(out) != 0) {
        fprintf(stderr, "enhance_raw: cannot write %s\n", argv[4]);
        return 2;
    }
    CX_DESTROY(&h);
    fprintf(stderr, "enhance_raw: %llu frames, delay of %u frames removed\n", read_frames, delay);
    return 0;
}
