// The planar, allocation-free processing call: the same output as the
// interleaved call, in place or not, with any block sizes; argument checks;
// and no heap allocation at all while it runs (nor in CX_UPDATE and the
// latency queries), which is what makes it usable on a real-time thread.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "alloc_counter.h"
#include "calyx.h"
#include "engine_test_util.h"

namespace {

// Creates and sets up a handle at intensity 0.9, failing the test without stopping it if either
// call is refused; the handle is destroyed at scope exit.
struct Handle {
    CX_HANDLE *h = nullptr;
    Handle(uint32_t channels, uint32_t rate, uint32_t block) {
        const float intensity = 0.9f;
        const CX_CONFIG c{channels, channels, rate, block};
        EXPECT_EQ(CX_CREATE(&h), CX_OK);
        EXPECT_EQ(CX_SETUP(h, &c, &intensity), CX_OK);
    }
    ~Handle() { CX_DESTROY(&h); }
};

// Channel c gets a speech-like signal seeded with 40 + c, so the channels differ and a channel
// mix-up would show.
std::vector<float> interleaved_signal(uint32_t channels, uint32_t rate, size_t frames) {
    std::vector<float> x(frames * channels);
    for (uint32_t c = 0; c < channels; ++c) {
        const std::vector<float> mono = engine_test::speech_like(rate, frames, 40 + c);
        for (size_t f = 0; f < frames; ++f) x[f * channels + c] = mono[f];
    }
    return x;
}

}  // namespace

TEST(EnginePlanar, MatchesInterleavedProcessingInAndOutOfPlace) {
    const uint32_t channels = 3, rate = 22050;
    const size_t frames = rate;
    const std::vector<float> x = interleaved_signal(channels, rate, frames);
    // Three independent free-mode handles, so the random chunk sizes below are all accepted: a
    // gives the interleaved reference in one 22050-frame call, b runs planar with separate
    // buffers, c runs planar in place.
    Handle a(channels, rate, 0), b(channels, rate, 0), c(channels, rate, 0);
    std::vector<float> ref(x.size());
    ASSERT_EQ(CX_PROCESS(a.h, x.data(), ref.data(), static_cast<uint32_t>(frames)), CX_OK);

    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    std::vector<std::vector<float>> outs(channels, std::vector<float>(frames));
    // De-interleaves x: channel ch of frame f sits at f*channels + ch.
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < channels; ++ch) planes[ch][f] = x[f * channels + ch];
    std::vector<std::vector<float>> in_place = planes;

    // Chunks of 1 to 700 frames, clipped to what remains so the last one ends exactly at the end;
    // the seed comes from the shared helper, so a failing split can be repeated.
    std::mt19937 rng(engine_test::test_seed());
    std::uniform_int_distribution<uint32_t> size(1, 700);
    for (size_t pos = 0; pos < frames;) {
        const uint32_t n = std::min<uint32_t>(size(rng), static_cast<uint32_t>(frames - pos));
        // channels is a compile-time constant, so these are fixed-size arrays of per-channel
        // pointers moved to the current position.
        const float *in[channels];
        float *out[channels], *io[channels];
        for (uint32_t ch = 0; ch < channels; ++ch) {
            in[ch] = planes[ch].data() + pos;
            out[ch] = outs[ch].data() + pos;
            io[ch] = in_place[ch].data() + pos;
        }
        ASSERT_EQ(CX_PROCESS_PLANAR(b.h, in, out, n), CX_OK);
        ASSERT_EQ(CX_PROCESS_PLANAR(c.h, io, io, n), CX_OK);
        pos += n;
    }
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < channels; ++ch) {
            // Exact equality: planar processing, whatever the chunking, must give the one-call
            // interleaved result bit for bit.
            ASSERT_EQ(outs[ch][f], ref[f * channels + ch]) << f << " " << ch;
            ASSERT_EQ(in_place[ch][f], ref[f * channels + ch]) << f << " " << ch;
        }
}

TEST(EnginePlanar, ArgumentChecks) {
    float a[4] = {}, b[4] = {};
    const float *in[2] = {a, b};
    float *out[2] = {a, b};
    // Its second plane is null, to show that each plane pointer is checked and not only the array.
    const float *half_in[2] = {a, nullptr};
    EXPECT_EQ(CX_PROCESS_PLANAR(nullptr, in, out, 4), CX_ERR_NULL_HANDLE);
    CX_HANDLE *h = nullptr;
    ASSERT_EQ(CX_CREATE(&h), CX_OK);
    EXPECT_EQ(CX_PROCESS_PLANAR(h, in, out, 4), CX_ERR_NOT_SET_UP);
    uint32_t frames = 0;
    EXPECT_EQ(CX_GET_LATENCY_FRAMES(h, &frames), CX_ERR_NOT_SET_UP);
    const CX_CONFIG c{2, 2, 16000, 4};
    const float one = 1.0f;
    // Block size 4 at 16 kHz, so the 3-frame call below is refused with the block-size code.
    ASSERT_EQ(CX_SETUP(h, &c, &one), CX_OK);
    EXPECT_EQ(CX_PROCESS_PLANAR(h, nullptr, out, 4), CX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(CX_PROCESS_PLANAR(h, half_in, out, 4), CX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(CX_PROCESS_PLANAR(h, in, out, 3), CX_ERR_BLOCK_SIZE);
    EXPECT_EQ(CX_PROCESS_PLANAR(h, in, out, 4), CX_OK);
    EXPECT_EQ(CX_GET_LATENCY_FRAMES(h, nullptr), CX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(CX_GET_LATENCY_FRAMES(h, &frames), CX_OK);
    // Must exceed 480 frames, 30 ms at 16 kHz.
    EXPECT_GT(frames, 16000u * 30 / 1000);
    CX_DESTROY(&h);

    const char *text = nullptr;
    EXPECT_EQ(CX_GET_RESULT_TEXT(CX_ERR_SAMPLE_RATE, &text), CX_OK);
    EXPECT_STREQ("unsupported sample rate", text);
    // An unassigned code still returns OK, with a fixed fallback text.
    EXPECT_EQ(CX_GET_RESULT_TEXT(6, &text), CX_OK);
    EXPECT_STREQ("unknown engine result code", text);
    EXPECT_EQ(CX_GET_RESULT_TEXT(0, nullptr), CX_ERR_NULL_ARGUMENT);
}

// Every call a real-time thread makes, planar and interleaved, with block
// sizes that change on every call.
TEST(EnginePlanar, RealTimeCallsNeverAllocate) {
    if (!ALLOC_COUNTER_ACTIVE) GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
    const uint32_t channels = 2, rate = 44100;
    const std::vector<float> x = interleaved_signal(1, rate, rate);
    std::vector<float> left(x), right(x), out_l(x.size()), out_r(x.size());
    std::vector<float> inter(2 * x.size()), inter_out(2 * x.size());
    // Free mode, so every changing frame count is accepted; the return codes below are ignored
    // because only allocations are counted.
    Handle h(channels, rate, 0);
    const long calls = alloc_counter::during([&] {
        size_t pos = 0;
        uint32_t n = 1;
        while (pos < x.size()) {
            // Clipped so the last call ends exactly at the end of the 44100-frame signal.
            n = std::min<uint32_t>(n, static_cast<uint32_t>(x.size() - pos));
            const float *in[2] = {left.data() + pos, right.data() + pos};
            float *out[2] = {out_l.data() + pos, out_r.data() + pos};
            CX_PROCESS_PLANAR(h.h, in, out, n);
            CX_PROCESS(h.h, inter.data() + 2 * pos, inter_out.data() + 2 * pos, n);
            // The intensity switches between 0.5 and 1.0 with pos % 3, so CX_UPDATE sees changing
            // values.
            const float intensity = (pos % 3) ? 0.5f : 1.0f;
            CX_UPDATE(h.h, &intensity);
            uint32_t frames;
            float ms;
            CX_GET_LATENCY_FRAMES(h.h, &frames);
            CX_GET_LATENCY(h.h, &ms);
            pos += n;
            // From 1 the sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1643, …; n*3 % 4099 + 1
            // keeps every size between 1 and 4099.
            n = n * 3 % 4099 + 1;  // 1 to about 4100 frames, changing every call: runs of up to 8 hops
        }
    });
    // Zero allocations across every call inside the lambda.
    EXPECT_EQ(0, calls);
    // The counter does count: creating a handle allocates.
    EXPECT_GT(alloc_counter::during([&] { Handle other(1, rate, 0); }), 0);
}
