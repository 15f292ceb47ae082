// Fuzz target: the engine with its shipped weights. The input chooses the
// channel count, the sample rate, fixed or varying block sizes, intensity
// changes and the samples, drawn from a palette of hostile values (NaN,
// infinities, denormals, 1e30, the largest floats) and raw float bits. Every
// call must succeed and every output sample be finite and within the
// limiter's threshold.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calyx.h"
#include "frame_constants.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

constexpr float kThreshold = CALYX_LIMITER_THRESHOLD;  // the output bound
constexpr uint32_t kRates[] = {8000,  11025, 16000, 22050,  24000,  32000, 44100,
                               48000, 64000, 88200, 96000, 176400, 192000};
const float kPalette[] = {0.0f,  -0.0f,   0.5f,    -1.0f,     1.0f,    NAN,      -NAN,
                          INFINITY, -INFINITY, 1e-45f, -1e-40f, 1e30f,  -1e30f,   FLT_MAX,
                          -FLT_MAX, 1e6f,    4.0f,    -4.01f,    1.0019e22f, FLT_MIN};

// Reads the fuzz input front to back; zeros once it runs out.
struct Bytes {
    const uint8_t *p;
    size_t left;
    uint8_t u8() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    float sample() {
        const uint8_t kind = u8();
        if (kind < 128) return kPalette[kind % (sizeof kPalette / sizeof kPalette[0])];
        if (kind < 192) return (static_cast<int>(u8()) - 128) / 128.0f;  // ordinary audio
        uint32_t bits = static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in{data, size};
    const uint32_t channels = 1 + in.u8() % 3;
    const uint32_t rate = kRates[in.u8() % 13];
    const uint8_t mode = in.u8();
    // Fixed blocks of 1 to 1024 frames, or varying ones (block size 0).
    const uint32_t fixed = (mode & 1) ? 1 + in.u16() % 1024 : 0;
    float intensity = (in.u8() % 11) / 10.0f;

    CX_HANDLE *h = nullptr;
    require(CX_CREATE(&h) == 0);
    const CX_CONFIG config{channels, channels, rate, fixed};
    require(CX_SETUP(h, &config, &intensity) == 0);

    // At most 40 ms of audio per input (four hops, more with the queue's
    // own): enough to cross hop boundaries in every way, and fast enough for
    // a hundred thousand inputs in half an hour.
    const size_t max_frames = rate / 25;
    size_t done = 0;
    std::vector<float> buf, out;
    while (in.left > 0 && done < max_frames) {
        const uint8_t op = in.u8();
        if (op % 16 == 0) {
            intensity = (in.u8() % 11) / 10.0f;
            require(CX_UPDATE(h, &intensity) == 0);
            continue;
        }
        uint32_t frames = fixed ? fixed : in.u16() % 2048;
        if (done + frames > max_frames) frames = static_cast<uint32_t>(max_frames - done);
        if (fixed && frames != fixed) break;
        // A repeated value (op bit 7) makes long runs cheap to express.
        const bool run = op & 0x80;
        // One spare sample keeps the pointers valid for a call of 0 frames.
        buf.resize(size_t(frames) * channels + 1);
        out.assign(buf.size(), 0.0f);
        float held = in.sample();
        for (float &v : buf) v = run ? held : in.sample();
        const bool in_place = op & 0x40;
        require(CX_PROCESS(h, buf.data(), in_place ? buf.data() : out.data(), frames) == 0);
        const float *y = in_place ? buf.data() : out.data();
        for (size_t i = 0; i < size_t(frames) * channels; ++i) require(std::fabs(y[i]) <= kThreshold);
        done += frames;
    }
    require(CX_DESTROY(&h) == 0);
    return 0;
}
