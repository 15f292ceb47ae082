// Handles on separate threads: each thread drives its own handle at its own
// rate, channel count and block sizes, at the same time as the others, and
// gets exactly what the same handle gives when it runs alone. The handles
// share only the constant weight blob. Built also with ThreadSanitizer
// (tools/run_tests.sh), which reports any data race between them.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "calyx.h"
#include "engine_test_util.h"

namespace {

struct Job {
    uint32_t channels, rate, block;
    float intensity;
    std::vector<float> input;
    std::vector<float> output;
    int failures = 0;
};

// Creates, runs and destroys one handle; block 0 means random sizes.
void run_job(Job &job, uint32_t seed) {
    CX_HANDLE *h = nullptr;
    const CX_CONFIG config{job.channels, job.channels, job.rate, job.block};
    job.failures += CX_CREATE(&h) != 0;
    job.failures += CX_SETUP(h, &config, &job.intensity) != 0;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> size(1, 1200);
    const size_t frames = job.input.size() / job.channels;
    job.output.assign(job.input.size(), 0.0f);
    for (size_t pos = 0; pos < frames;) {
        uint32_t n = job.block ? job.block : size(rng);
        if (pos + n > frames) {
            if (job.block) break;
            n = static_cast<uint32_t>(frames - pos);
        }
        job.failures += CX_PROCESS(h, job.input.data() + pos * job.channels,
                                   job.output.data() + pos * job.channels, n) != 0;
        pos += n;
        if (pos % 7 == 0) {
            const float changed = job.intensity * 0.5f;
            job.failures += CX_UPDATE(h, &changed) != 0;
        }
    }
    float latency = 0.0f;
    job.failures += CX_GET_LATENCY(h, &latency) != 0;
    job.failures += CX_DESTROY(&h) != 0;
}

std::vector<Job> make_jobs() {
    const struct {
        uint32_t channels, rate, block;
        float intensity;
    } configs[] = {{1, 48000, 480, 1.0f}, {2, 44100, 0, 0.7f}, {1, 16000, 0, 1.0f},
                   {3, 8000, 80, 0.3f}};
    std::vector<Job> jobs;
    uint32_t seed = 5;
    for (const auto &c : configs) {
        Job j{c.channels, c.rate, c.block, c.intensity, {}, {}};
        const size_t frames = c.rate * 6 / 10;
        const std::vector<float> mono = engine_test::speech_like(c.rate, frames, seed++);
        j.input.resize(frames * c.channels);
        for (size_t f = 0; f < frames; ++f)
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                j.input[f * c.channels + ch] = mono[f] * (1.0f - 0.2f * ch);
        jobs.push_back(std::move(j));
    }
    return jobs;
}

}  // namespace

TEST(EngineThreads, HandlesOnSeparateThreadsMatchTheirLoneRuns) {
    std::vector<Job> alone = make_jobs();
    for (size_t i = 0; i < alone.size(); ++i) run_job(alone[i], 100 + uint32_t(i));

    std::vector<Job> together = make_jobs();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < together.size(); ++i)
        threads.emplace_back(run_job, std::ref(together[i]), 100 + uint32_t(i));
    for (std::thread &t : threads) t.join();

    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, alone[i].failures);
        EXPECT_EQ(0, together[i].failures);
        EXPECT_TRUE(alone[i].output == together[i].output);
        EXPECT_TRUE(engine_test::all_finite(together[i].output));
    }
}
