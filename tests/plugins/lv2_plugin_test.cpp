// The LV2 plugin as a host loads it (dlopen of the bundle's library): the
// latency it reports is the delay measured at every supported rate, any
// block size works (1, and sizes that change on every call), run() never
// allocates, the bypass cross-fades without a click and then passes the input
// exactly, stereo channels stay independent, and an unsupported rate is
// refused with the reason through the host's log.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "test_signals.h"

namespace {

constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  24000,  32000, 44100,
                               48000, 64000, 88200, 96000, 176400, 192000};

// A minimal host: URID map and a log that keeps what the plugin says.
struct Host {
    std::vector<std::string> uris;
    std::string logged;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                         auto *self = static_cast<Host *>(h);
                         for (size_t i = 0; i < self->uris.size(); ++i)
                             if (self->uris[i] == uri) return LV2_URID(i + 1);
                         self->uris.emplace_back(uri);
                         return LV2_URID(self->uris.size());
                     }};
    LV2_Log_Log log{this, nullptr, nullptr};
    LV2_Feature map_feature{LV2_URID__map, &map};
    LV2_Feature log_feature{LV2_LOG__log, &log};
    const LV2_Feature *features[3] = {&map_feature, &log_feature, nullptr};

    Host() {
        log.vprintf = log_vprintf;
        log.printf = log_printf;
    }

    static int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *fmt, va_list ap) {
        char buf[512];
        const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
        static_cast<Host *>(h)->logged += buf;
        return n;
    }
    static int log_printf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int n = log_vprintf(h, type, fmt, ap);
        va_end(ap);
        return n;
    }
};

const LV2_Descriptor *descriptor(uint32_t index) {
    static void *library = dlopen(CALYX_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto fn = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return fn ? fn(index) : nullptr;
}

// One plugin instance with its ports; runs planar signals in given block sizes.
struct Instance {
    const LV2_Descriptor *d;
    LV2_Handle h = nullptr;
    uint32_t channels;
    float intensity = 1.0f, enabled = 1.0f, latency = -1.0f;

    Instance(uint32_t ch, uint32_t rate, Host &host) : d(descriptor(ch == 2 ? 1 : 0)), channels(ch) {
        if (!d) return;
        h = d->instantiate(d, rate, "", host.features);
        if (!h) return;
        const uint32_t first = 2 * ch;
        d->connect_port(h, first, &intensity);
        d->connect_port(h, first + 1, &enabled);
        d->connect_port(h, first + 2, &latency);
        d->activate(h);
    }
    ~Instance() {
        if (h) {
            d->deactivate(h);
            d->cleanup(h);
        }
    }
    // Processes `in` (one vector per channel) in place in calls of the sizes
    // `next()` gives; `during(pos)` may change controls before each call.
    template <typename Next, typename During>
    std::vector<std::vector<float>> run(std::vector<std::vector<float>> io, Next next,
                                        During during) {
        const size_t frames = io[0].size();
        for (size_t pos = 0; pos < frames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(next(), frames - pos));
            during(pos);
            for (uint32_t c = 0; c < channels; ++c) {
                d->connect_port(h, c, io[c].data() + pos);
                d->connect_port(h, channels + c, io[c].data() + pos);
            }
            d->run(h, n);
            pos += n;
        }
        return io;
    }
};

std::vector<float> noisy(uint32_t rate, size_t n, uint32_t seed) {
    std::vector<float> x = engine_test::speech_like(rate, n, seed);
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.02f);
    for (float &v : x) v += g(rng);
    return x;
}

}  // namespace

TEST(Lv2Plugin, ReportedLatencyIsTheMeasuredDelayAtEveryRate) {
    // At intensity 0 the output is the input, delayed (and resampled, away
    // from the internal rates): the lag of best match is the true delay.
    Host host;
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        Instance p(1, rate, host);
        ASSERT_NE(p.h, nullptr);
        p.intensity = 0.0f;
        const size_t frames = rate;
        const std::vector<float> x = noisy(rate, frames, rate);
        std::mt19937 rng(rate);
        std::uniform_int_distribution<uint32_t> size(1, 700);
        const auto y = p.run({x}, [&] { return size(rng); }, [](size_t) {});
        const size_t reported = static_cast<size_t>(p.latency);
        ASSERT_EQ(static_cast<float>(reported), p.latency);
        const auto best = engine_test::best_lag(x, y[0], reported - 20, reported + 20,
                                                frames / 4, frames / 2);
        // The resamplers' IIR filters delay frequencies differently: the
        // reported figure is their delay over the speech band, within a frame
        // of the best match for any speech-band signal.
        const size_t slack = (rate == 48000 || rate == 44100) ? 0 : 1;
        EXPECT_LE(best.lag, reported + slack);
        EXPECT_GE(best.lag + slack, reported);
        EXPECT_GT(best.corr, 0.98);
        if (rate == 48000 || rate == 44100) {  // no resampling: the very samples
            for (size_t i = reported; i < frames; ++i) ASSERT_EQ(y[0][i], x[i - reported]) << i;
        }
    }
}

TEST(Lv2Plugin, BlockSizesDoNotChangeTheOutputAndRunNeverAllocates) {
    Host host;
    const uint32_t rate = 44100;
    const std::vector<float> l = noisy(rate, rate, 1), r = noisy(rate, rate, 2);
    Instance ones(2, rate, host), varying(2, rate, host);
    ASSERT_NE(ones.h, nullptr);
    const auto a = ones.run({l, r}, [] { return 1u; }, [](size_t) {});
    uint32_t k = 0;
    struct Controls {
        size_t from;
        float intensity, enabled;
    };
    std::vector<Controls> seen;
    seen.reserve(4096);
    std::vector<std::vector<float>> b, io{l, r};  // built before counting starts
    const long allocations = alloc_counter::during([&] {
        b = varying.run(std::move(io), [&] { return (k = k * 7 % 2049 + 1); },
                        [&](size_t pos) {
                            varying.intensity = pos > rate / 2 ? 0.6f : 1.0f;
                            varying.enabled = (pos / 9000) % 2 ? 0.0f : 1.0f;
                            seen.push_back({pos, varying.intensity, varying.enabled});
                        });
    });
    if (ALLOC_COUNTER_ACTIVE) {
        EXPECT_EQ(0, allocations) << "run() allocated";
    }
    // The same control values from the same frames on give the same samples,
    // one frame per call.
    Instance again(2, rate, host);
    size_t next = 0;
    const auto c = again.run({l, r}, [] { return 1u; }, [&](size_t pos) {
        while (next < seen.size() && seen[next].from <= pos) {
            again.intensity = seen[next].intensity;
            again.enabled = seen[next].enabled;
            ++next;
        }
    });
    EXPECT_TRUE(b == c);
    EXPECT_FALSE(a == b);
}

TEST(Lv2Plugin, BypassCrossFadesThenPassesTheInputExactly) {
    Host host;
    const uint32_t rate = 48000;
    const std::vector<float> x = noisy(rate, 2 * rate, 5);
    Instance p(1, rate, host);
    ASSERT_NE(p.h, nullptr);
    const size_t off = 94 * 256;  // bypass from the call at about 0.5 s on
    const auto y = p.run({x}, [] { return 256u; },
                         [&](size_t pos) { p.enabled = pos >= off ? 0.0f : 1.0f; });
    const size_t L = static_cast<size_t>(p.latency);
    const size_t fade = rate / 50;  // 20 ms
    // After the fade: the input, delayed by the reported latency, exactly.
    for (size_t i = off + fade; i < y[0].size(); ++i) ASSERT_EQ(y[0][i], x[i - L]) << i;
    // During it: no step larger than the signal's own largest step.
    float largest_step = 0.0f;
    for (size_t i = 1; i < x.size(); ++i) largest_step = std::fmax(largest_step, std::fabs(x[i] - x[i - 1]));
    for (size_t i = off - 10; i < off + fade + 10; ++i)
        EXPECT_LE(std::fabs(y[0][i] - y[0][i - 1]), 1.2f * largest_step) << i;
}

TEST(Lv2Plugin, StereoChannelsAreIndependent) {
    Host host;
    const uint32_t rate = 16000;
    const std::vector<float> l = noisy(rate, rate, 8), r = noisy(rate, rate, 9);
    Instance stereo(2, rate, host), left(1, rate, host), right(1, rate, host);
    const auto s = stereo.run({l, r}, [] { return 160u; }, [](size_t) {});
    EXPECT_EQ(s[0], left.run({l}, [] { return 333u; }, [](size_t) {})[0]);
    EXPECT_EQ(s[1], right.run({r}, [] { return 1u; }, [](size_t) {})[0]);
}

TEST(Lv2Plugin, UnsupportedRateIsRefusedWithTheReasonInTheLog) {
    Host host;
    const LV2_Descriptor *d = descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(nullptr, d->instantiate(d, 12345.0, "", host.features));
    EXPECT_NE(std::string::npos, host.logged.find("cannot run at 12345 Hz")) << host.logged;
    EXPECT_EQ(nullptr, d->instantiate(d, 48000.5, "", host.features));
    EXPECT_EQ(nullptr, descriptor(2));
    // Without a log feature it still refuses (and says so on stderr).
    const LV2_Feature *none[] = {nullptr};
    EXPECT_EQ(nullptr, d->instantiate(d, 7000.0, "", none));
}
