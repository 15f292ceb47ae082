// An engine handle for tests: created and set up through the CX_* calls,
// fed in calls of chosen sizes, each output written into a buffer with guard
// values behind it that must survive.
#ifndef CALYX_TESTS_ENGINE_HANDLE_H
#define CALYX_TESTS_ENGINE_HANDLE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calyx.h"

namespace engine_test {

constexpr float kGuard = 1234.5f;

struct Engine {
    CX_HANDLE *h = nullptr;
    uint32_t channels;
    Engine(uint32_t ch, uint32_t rate, uint32_t block, float intensity = 1.0f) : channels(ch) {
        EXPECT_EQ(CX_CREATE(&h), 0);
        const CX_CONFIG c{ch, ch, rate, block};
        EXPECT_EQ(CX_SETUP(h, &c, &intensity), 0);
    }
    ~Engine() { CX_DESTROY(&h); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Queue latency in host samples, from the reported milliseconds.
    size_t queue_latency(uint32_t rate) {
        float ms = 0.0f;
        EXPECT_EQ(CX_GET_LATENCY(h, &ms), 0);
        return static_cast<size_t>(std::lround((ms - 30.0f) * rate / 1000.0f));
    }

    // Feeds interleaved `in` in calls of the given sizes (cycled). Each call
    // writes into a buffer with guard values behind it, which must survive.
    std::vector<float> run(const std::vector<float> &in, const std::vector<uint32_t> &sizes) {
        const size_t frames = in.size() / channels;
        std::vector<float> out(in.size());
        size_t pos = 0, call = 0;
        while (pos < frames) {
            const size_t n = std::min<size_t>(sizes[call++ % sizes.size()], frames - pos);
            std::vector<float> buf(n * channels + 8, kGuard);
            EXPECT_EQ(CX_PROCESS(h, in.data() + pos * channels, buf.data(), static_cast<uint32_t>(n)), 0);
            for (size_t g = n * channels; g < buf.size(); ++g)
                EXPECT_EQ(buf[g], kGuard) << "output overrun";
            std::copy(buf.begin(), buf.begin() + n * channels, out.begin() + pos * channels);
            pos += n;
        }
        return out;
    }
};

}  // namespace engine_test

#endif  // CALYX_TESTS_ENGINE_HANDLE_H
