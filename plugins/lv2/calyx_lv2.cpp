// LV2 wrapper of the engine: a mono and a stereo noise-removal plugin with an
// intensity control, a bypass that cross-fades without clicks, and a latency
// port that reports the engine's whole delay in host frames.
//
// Real-time safety: everything is allocated in instantiate() (or activate()
// after the plugin has run); run() only calls CX_PROCESS_PLANAR and CX_UPDATE,
// which never allocate, lock or block, and works through its own fixed-size
// chunk buffers, so any host block size works, 1 included, changing freely.
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "calyx.h"
#include "calyx_lv2_ports.h"

namespace {

// Frames handled per engine call inside run(): bounds the dry scratch.
constexpr uint32_t kChunk = 256;
// Bypass cross-fade: 20 ms, long enough to be inaudible as a click.
constexpr double kFadeSeconds = 0.020;

struct Plugin {
    uint32_t channels = 0;
    uint32_t rate = 0;
    CX_HANDLE *engine = nullptr;
    bool ran = false;  // run() since the engine was set up
    const float *in[kMaxChannels] = {};
    float *out[kMaxChannels] = {};
    const float *intensity_port = nullptr;
    const float *enabled_port = nullptr;
    float *latency_port = nullptr;
    float intensity = 1.0f;  // what the engine was last told
    uint32_t latency = 0;    // frames
    // Dry path: the input delayed by `latency` frames, one ring per channel,
    // so that bypassed audio lines up with processed audio.
    float *dry_ring[kMaxChannels] = {};
    uint32_t dry_pos = 0;
    float dry_chunk[kMaxChannels][kChunk] = {};
    float wet = 1.0f;       // current mix: 1 processed, 0 bypassed
    float fade_step = 0.0f;  // change of `wet` per frame while fading
    LV2_Log_Logger logger{};
};

// Sets up a fresh engine at the plugin's rate; false (with the reason
// logged) when the engine refuses.
bool start_engine(Plugin *p) {
    if (p->engine) CX_DESTROY(&p->engine);
    const CX_CONFIG config{p->channels, p->channels, p->rate, 0};
    const float full = 1.0f;
    int32_t rc = CX_CREATE(&p->engine);
    if (rc == CX_OK) rc = CX_SETUP(p->engine, &config, &full);
    if (rc == CX_OK) rc = CX_GET_LATENCY_FRAMES(p->engine, &p->latency);
    if (rc != CX_OK) {
        const char *why = "";
        CX_GET_RESULT_TEXT(rc, &why);
        lv2_log_error(&p->logger, "calyx: cannot run at %u Hz: %s (supported: 8000, 11025, "
                      "16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, "
                      "176400, 192000 Hz)\n", p->rate, why);
        CX_DESTROY(&p->engine);
        return false;
    }
    p->intensity = 1.0f;
    p->ran = false;
    return true;
}

void release(Plugin *p) {
    if (p->engine) CX_DESTROY(&p->engine);
    for (uint32_t c = 0; c < p->channels; ++c) std::free(p->dry_ring[c]);
    delete p;
}

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double rate, const char *,
                       const LV2_Feature *const *features) {
    Plugin *p = new (std::nothrow) Plugin;
    if (!p) return nullptr;
    LV2_URID_Map *map = nullptr;
    LV2_Log_Log *log = nullptr;
    lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &map, false, nullptr);
    lv2_log_logger_init(&p->logger, map, log);
    p->channels = std::strcmp(descriptor->URI, kStereoUri) == 0 ? 2 : 1;
    // A rate with a fraction is no rate the engine knows.
    p->rate = rate == std::floor(rate) && rate > 0 && rate < 4.0e9 ? static_cast<uint32_t>(rate) : 0;
    if (!start_engine(p)) {
        release(p);
        return nullptr;
    }
    for (uint32_t c = 0; c < p->channels; ++c) {
        p->dry_ring[c] = static_cast<float *>(std::calloc(p->latency, sizeof(float)));
        if (!p->dry_ring[c]) {
            release(p);
            return nullptr;
        }
    }
    p->fade_step = static_cast<float>(1.0 / (kFadeSeconds * p->rate));
    return p;
}

void connect_port(LV2_Handle handle, uint32_t port, void *data) {
    Plugin *p = static_cast<Plugin *>(handle);
    const PortLayout &l = layout_for(p->channels);
    if (port >= l.first_input && port < l.first_input + p->channels)
        p->in[port - l.first_input] = static_cast<const float *>(data);
    else if (port >= l.first_output && port < l.first_output + p->channels)
        p->out[port - l.first_output] = static_cast<float *>(data);
    else if (port == l.intensity)
        p->intensity_port = static_cast<const float *>(data);
    else if (port == l.enabled)
        p->enabled_port = static_cast<const float *>(data);
    else if (port == l.latency)
        p->latency_port = static_cast<float *>(data);
}

// After a deactivate the next activation starts from silence, as a fresh
// instance would; activate() may allocate (it is not on the audio thread).
void activate(LV2_Handle handle) {
    Plugin *p = static_cast<Plugin *>(handle);
    if (p->ran) {
        start_engine(p);
        for (uint32_t c = 0; c < p->channels; ++c)
            std::memset(p->dry_ring[c], 0, p->latency * sizeof(float));
        p->dry_pos = 0;
    }
    p->wet = (p->enabled_port && *p->enabled_port <= 0.0f) ? 0.0f : 1.0f;
}

void run(LV2_Handle handle, uint32_t frames) {
    Plugin *p = static_cast<Plugin *>(handle);
    if (p->latency_port) *p->latency_port = static_cast<float>(p->latency);
    if (!p->engine) {  // a failed re-activation: pass silence rather than garbage
        for (uint32_t c = 0; c < p->channels; ++c) std::memset(p->out[c], 0, frames * sizeof(float));
        return;
    }
    p->ran = true;
    if (p->intensity_port) {
        float wanted = *p->intensity_port;
        wanted = wanted >= 0.0f ? (wanted <= 1.0f ? wanted : 1.0f) : 0.0f;  // NaN -> 0
        if (wanted != p->intensity) {
            p->intensity = wanted;
            CX_UPDATE(p->engine, &p->intensity);
        }
    }
    const float target = (p->enabled_port && *p->enabled_port <= 0.0f) ? 0.0f : 1.0f;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kChunk ? frames - done : kChunk;
        // The dry samples are taken before the engine writes: the host may
        // hand the same buffer as input and output.
        uint32_t pos = p->dry_pos;
        for (uint32_t c = 0; c < p->channels; ++c) {
            pos = p->dry_pos;
            const float *x = p->in[c] + done;
            float *ring = p->dry_ring[c];
            for (uint32_t i = 0; i < n; ++i) {
                p->dry_chunk[c][i] = ring[pos];
                ring[pos] = x[i];
                if (++pos == p->latency) pos = 0;
            }
        }
        p->dry_pos = pos;
        const float *in[kMaxChannels];
        float *out[kMaxChannels];
        for (uint32_t c = 0; c < p->channels; ++c) {
            in[c] = p->in[c] + done;
            out[c] = p->out[c] + done;
        }
        CX_PROCESS_PLANAR(p->engine, in, out, n);
        if (p->wet != 1.0f || target != 1.0f) {
            float wet = p->wet;
            for (uint32_t i = 0; i < n; ++i) {
                wet = wet < target ? std::fmin(wet + p->fade_step, target)
                                   : std::fmax(wet - p->fade_step, target);
                for (uint32_t c = 0; c < p->channels; ++c)
                    out[c][i] = wet * out[c][i] + (1.0f - wet) * p->dry_chunk[c][i];
            }
            p->wet = wet;
        }
        done += n;
    }
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { release(static_cast<Plugin *>(handle)); }

const void *extension_data(const char *) { return nullptr; }

const LV2_Descriptor kMono = {kMonoUri, instantiate, connect_port, activate,
                              run, deactivate, cleanup, extension_data};
const LV2_Descriptor kStereo = {kStereoUri, instantiate, connect_port, activate,
                                run, deactivate, cleanup, extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    switch (index) {
        case 0: return &kMono;
        case 1: return &kStereo;
        default: return nullptr;
    }
}
