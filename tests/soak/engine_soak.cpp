// Soak run of the engine with its shipped weights: for as long as asked,
// random streams (channel count, rate, intensity changes, hostile bursts) are
// processed twice, once in one call per stretch between intensity changes and
// once in random blocks of 1 to 4096 frames (some in place), and the two
// outputs must be bit-identical, finite and within the limiter's threshold.
//
//   engine_soak [seconds] [seed]     (defaults: 3600 s, seed 1)
//
// Prints a progress line every minute and a summary; exits 1 on any mismatch.
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <vector>

#include "calyx.h"
#include "frame_constants.h"

namespace {

// Every output sample of the split run must satisfy |v| <= this value.
constexpr float kThreshold = CALYX_LIMITER_THRESHOLD;  // the output bound
// Thirteen rates, indexed by rng() % 13 in make_stream, so each rate is drawn with equal
// probability.
constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  24000,  32000, 44100,
                               48000, 64000, 88200, 96000, 176400, 192000};

// An intensity that applies once processing reaches `frame`; run applies every change whose frame
// is at or before the current position before it processes the next block.
struct Change {
    size_t frame;
    float intensity;
};

// One random test case. Both runs read the same Stream, so they see the same samples and the same
// order of changes, even where std::sort left changes with equal frames in either order.
struct Stream {
    uint32_t channels, rate;
    float intensity;
    std::vector<float> samples;   // interleaved
    std::vector<Change> changes;  // ascending frames
};

// All randomness, the noise included, comes from rng, so a seed reproduces the whole sequence of
// streams. A stream lasts 1 to 4 seconds: at 48000 Hz that is 48000 to 192000 frames. Mono is
// drawn three times in eight and stereo twice.
Stream make_stream(std::mt19937 &rng) {
    Stream s;
    const uint32_t channel_choices[] = {1, 1, 1, 2, 2, 3, 6, 8};
    s.channels = channel_choices[rng() % 8];
    s.rate = kRates[rng() % 13];
    // The starting intensity is 0.0 to 1.0 in steps of 0.1, since rng() % 11 gives 0 to 10.
    s.intensity = static_cast<float>(rng() % 11) / 10.0f;
    const size_t frames = static_cast<size_t>(s.rate) * (1 + rng() % 4);
    s.samples.resize(frames * s.channels);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const double f0 = 100.0 + rng() % 300;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / s.rate;
        // A tone at f0 (100 to 399 Hz) with amplitude 0.3, under an envelope that swings between 0
        // and 1 three times a second; each channel gets the same tone with its own Gaussian noise.
        const float voice = static_cast<float>(0.3 * std::sin(2 * M_PI * f0 * t) *
                                               (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
        for (uint32_t c = 0; c < s.channels; ++c) s.samples[f * s.channels + c] = voice + noise(rng);
    }
    // A few bursts of hostile values.
    const float hostile[] = {NAN, INFINITY, -INFINITY, FLT_MAX, -1e30f, 1e6f, 1e-42f, 3.0f};
    // Zero to three bursts, each filling 1 to 2000 frames of one channel with a single value, cut
    // short at the end of the stream.
    for (int b = static_cast<int>(rng() % 4); b > 0; --b) {
        const size_t at = rng() % frames, len = 1 + rng() % 2000;
        const float v = hostile[rng() % 8];
        const uint32_t c = rng() % s.channels;
        for (size_t f = at; f < at + len && f < frames; ++f) s.samples[f * s.channels + c] = v;
    }
    // Zero to five changes at random frames; a frame may be 0 or may repeat, and run then applies
    // such changes back to back.
    for (int k = static_cast<int>(rng() % 6); k > 0; --k)
        s.changes.push_back({rng() % frames, static_cast<float>(rng() % 11) / 10.0f});
    std::sort(s.changes.begin(), s.changes.end(),
              [](const Change &a, const Change &b) { return a.frame < b.frame; });
    return s;
}

// Runs the stream in blocks whose sizes `next_block` draws, cut at every
// intensity change so that each change lands on the same frame.
template <typename NextBlock>
std::vector<float> run(const Stream &s, NextBlock next_block, bool sometimes_in_place,
                       std::mt19937 &rng, int *failures) {
    CX_HANDLE *h = nullptr;
    const CX_CONFIG config{s.channels, s.channels, s.rate, 0};
    *failures += CX_CREATE(&h) != 0;
    *failures += CX_SETUP(h, &config, &s.intensity) != 0;
    // Frame count; make_stream sizes samples as frames times channels, so this division is exact.
    const size_t frames = s.samples.size() / s.channels;
    std::vector<float> out(s.samples.size());
    size_t pos = 0, change = 0;
    while (pos < frames) {
        // Applies every change due at or before pos. All such changes are consumed here, so the
        // next change's frame is above pos and every block has at least one frame.
        while (change < s.changes.size() && s.changes[change].frame <= pos) {
            *failures += CX_UPDATE(h, &s.changes[change].intensity) != 0;
            ++change;
        }
        // The block is cut first at the next change and then at the drawn size. Example: with a
        // change at 1000, pos 900 and a draw of 4096, the block is 100 frames.
        size_t end = change < s.changes.size() ? s.changes[change].frame : frames;
        end = std::min(end, pos + next_block());
        const size_t n = end - pos;
        float *dst = out.data() + pos * s.channels;
        // Short-circuiting keeps the whole run from drawing from rng. In the split run, about one
        // block in three is processed in place on a copy of its input placed in out.
        if (sometimes_in_place && rng() % 3 == 0) {
            std::copy(s.samples.begin() + pos * s.channels, s.samples.begin() + end * s.channels, dst);
            *failures += CX_PROCESS(h, dst, dst, static_cast<uint32_t>(n)) != 0;
        } else {
            *failures += CX_PROCESS(h, s.samples.data() + pos * s.channels, dst,
                                    static_cast<uint32_t>(n)) != 0;
        }
        pos = end;
    }
    *failures += CX_DESTROY(&h) != 0;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    // The only source of randomness. A mismatch line prints the seed and the stream's number, and
    // together these replay that stream.
    std::mt19937 rng(seed);
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // The next report time is advanced by a minute rather than reset from now, so reports stay on
    // whole minutes counted from the start.
    auto next_report = start + std::chrono::minutes(1);
    long streams = 0, mismatches = 0, unbounded = 0, call_failures = 0;
    double audio_seconds = 0.0;
    while (std::chrono::duration<double>(clock::now() - start).count() < seconds) {
        const Stream s = make_stream(rng);
        int failures = 0;
        // A block size of 2^40 frames never cuts a block, so this run makes one process call per
        // stretch between changes.
        const std::vector<float> whole = run(s, [] { return size_t(1) << 40; }, false, rng, &failures);
        // The upper bound of the split blocks is chosen per stream, 4096 or 64 with equal odds, so
        // some streams use only small blocks.
        std::uniform_int_distribution<size_t> size(1, rng() % 2 ? 4096 : 64);
        const std::vector<float> split = run(s, [&] { return size(rng); }, true, rng, &failures);
        ++streams;
        // Counts the audio of both runs, so a 2-second stream adds 4 seconds.
        audio_seconds += 2.0 * static_cast<double>(s.samples.size() / s.channels) / s.rate;
        call_failures += failures;
        if (whole != split) {
            ++mismatches;
            std::printf("mismatch: stream %ld (%u ch, %u Hz), seed %u\n", streams, s.channels,
                        s.rate, seed);
        }
        // Only split is scanned, since whole equals it unless a mismatch is already counted. The
        // negated comparison also catches NaN, and the break makes unbounded a count of streams,
        // not of samples.
        for (float v : split)
            if (!(std::fabs(v) <= kThreshold)) {
                ++unbounded;
                std::printf("unbounded output %g: stream %ld, seed %u\n", v, streams, seed);
                break;
            }
        if (clock::now() >= next_report) {
            next_report += std::chrono::minutes(1);
            std::printf("%.0f s: %ld streams, %.0f s of audio, %ld mismatches, %ld unbounded, "
                        "%ld failed calls\n",
                        std::chrono::duration<double>(clock::now() - start).count(), streams,
                        audio_seconds, mismatches, unbounded, call_failures);
            // Flushes so that progress shows up when stdout is a pipe or a file.
            std::fflush(stdout);
        }
    }
    // The run passes only if all three counters are zero; otherwise the program exits with 1.
    const bool ok = mismatches == 0 && unbounded == 0 && call_failures == 0;
    std::printf("soak %s: %ld streams, %.0f s of audio in %.0f s; %ld mismatches, %ld unbounded, "
                "%ld failed calls\n",
                ok ? "passed" : "FAILED", streams, audio_seconds,
                std::chrono::duration<double>(clock::now() - start).count(), mismatches, unbounded,
                call_failures);
    return ok ? 0 : 1;
}
