// The CX_* interface: argument checks, weight loading, one stream processor
// per channel, all driven hop by hop by one interleaved queue so that the
// network runs over every channel of the handle at once.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calyx.h"
#include "calyx_proc.h"
#include "calyx_testing.h"
#include "dynamic_queue.h"
#include "frame_processor.h"
#include "params.h"

struct CX_HANDLE {
    uint32_t channels;
    uint32_t sample_rate;
    uint32_t internal_rate;
    uint32_t block_size;
    param_record *params;
    half_weights *half;             // half-precision copies read instead, or null
    int32_t param_count;
    calyx_proc *processors;
    calyx_proc **proc_list;        // &processors[c], for the frame callback
    calyx_channel_set channel_set;  // the queue's user data
    dynamic_queue_state *queue;     // all channels, interleaved
    uint32_t initialised;
};

namespace {

constexpr int32_t kParamCount = CALYX_NET_RECORD_COUNT;
// Block sizes must fit in 15 bits.
constexpr uint32_t kMaxBlockSize = 32768;

// Whether new handles read the dense and recurrent weights in half
// precision: the build's choice, which tests may change.
#if defined(CALYX_HALF_WEIGHTS)
bool g_half_weights = true;
#else
bool g_half_weights = false;
#endif

// Internal rate for a supported host rate, 0 for any other.
uint32_t internal_rate_for(uint32_t rate) {
    switch (rate) {
        case 11025: case 22050: case 44100: case 88200: case 176400:
            return 44100;
        case 8000: case 16000: case 24000: case 32000: case 48000:
        case 64000: case 96000: case 192000:
            return 48000;
        default:
            return 0;
    }
}

// NaN fails both comparisons.
bool valid_intensity(float v) { return v >= 0.0f && v <= 1.0f; }

void release_processors(CX_HANDLE *h, uint32_t count) {
    if (h->queue) dynamic_queue_destroy(&h->queue);
    for (uint32_t c = 0; c < count; ++c) calyx_proc_destroy(&h->processors[c]);
    std::free(h->processors);
    h->processors = nullptr;
    std::free(h->proc_list);
    h->proc_list = nullptr;
}

// Hops that one call can complete: a fixed block of B frames completes at
// most ceil(B / hop) of them; free mode takes whatever comes. Runs are
// capped at CALYX_MAX_RUN_HOPS; a handle of one-hop blocks (the usual
// real-time case) keeps no run storage at all.
uint32_t run_hops(uint32_t block_size, uint32_t hop) {
    if (block_size == 0) return CALYX_MAX_RUN_HOPS;
    const uint32_t most = (block_size + hop - 1) / hop;
    return most < CALYX_MAX_RUN_HOPS ? most : CALYX_MAX_RUN_HOPS;
}

// The handle's queue: the same block size and hop as each channel's own,
// so its hops fall exactly where each channel's would; the hops that one
// call completes go through the network together.
int32_t setup_queue(CX_HANDLE *h) {
    h->channel_set.procs = h->proc_list;
    h->channel_set.count = h->channels;
    const uint32_t hop = h->processors[0].hop_in;
    const uint32_t hops = run_hops(h->block_size, hop);
    for (uint32_t c = 0; c < h->channels; ++c)
        if (calyx_proc_setup_hops(&h->processors[c], hops) != 0) return -1;
    int32_t rc = dynamic_queue_create(&h->queue);
    if (rc == 0)
        rc = dynamic_queue_setup_hops(h->queue, &h->channel_set, calyx_process_channel_hops,
                                      h->channels, h->channels, h->block_size, hop,
                                      h->block_size != 0 ? 1u : 0u, hops);
    return rc;
}

}  // namespace

extern "C" void calyx_use_half_weights(int on) { g_half_weights = on != 0; }

extern "C" calyx_proc *calyx_handle_processor(CX_HANDLE *handle, uint32_t channel) {
    if (!handle || !handle->initialised || channel >= handle->channels) return nullptr;
    return &handle->processors[channel];
}

extern "C" int32_t CX_GET_VERSION(const char **out) {
    if (!out) return CX_ERR_NULL_ARGUMENT;
    *out = "v1.1.2 (fefed85)";
    return CX_OK;
}

extern "C" int32_t CX_GET_RESULT_TEXT(int32_t code, const char **out) {
    if (!out) return CX_ERR_NULL_ARGUMENT;
    switch (code) {
        case CX_OK: *out = "success"; break;
        case CX_ERR_NULL_HANDLE: *out = "no engine handle"; break;
        case CX_ERR_NOT_SET_UP: *out = "engine not set up"; break;
        case CX_ERR_SLOT_TAKEN: *out = "engine handle slot already in use"; break;
        case CX_ERR_ALREADY_SET_UP: *out = "engine already set up"; break;
        case CX_ERR_NULL_ARGUMENT: *out = "null argument, or engine weights or memory unavailable"; break;
        case CX_ERR_NO_CHANNELS: *out = "zero channels"; break;
        case CX_ERR_CHANNEL_MISMATCH: *out = "input and output channel counts differ"; break;
        case CX_ERR_SAMPLE_RATE: *out = "unsupported sample rate"; break;
        case CX_ERR_BLOCK_SIZE: *out = "unsupported block size"; break;
        case CX_ERR_INTENSITY: *out = "intensity outside 0 to 1"; break;
        default: *out = "unknown engine result code"; break;
    }
    return CX_OK;
}

extern "C" int32_t CX_CREATE(CX_HANDLE **slot) {
    if (!slot) return CX_ERR_NULL_ARGUMENT;
    if (*slot) return CX_ERR_SLOT_TAKEN;
    *slot = static_cast<CX_HANDLE *>(std::calloc(1, sizeof(CX_HANDLE)));
    return CX_OK;
}

extern "C" int32_t CX_SETUP(CX_HANDLE *handle, const CX_CONFIG *config, const float *intensity) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!config || !intensity) return CX_ERR_NULL_ARGUMENT;
    if (config->channels_in == 0) return CX_ERR_NO_CHANNELS;
    if (config->channels_in != config->channels_out) return CX_ERR_CHANNEL_MISMATCH;
    if (config->block_size >= kMaxBlockSize) return CX_ERR_BLOCK_SIZE;
    if (!valid_intensity(*intensity)) return CX_ERR_INTENSITY;
    if (handle->initialised) return CX_ERR_ALREADY_SET_UP;
    const uint32_t internal_rate = internal_rate_for(config->sample_rate);
    if (internal_rate == 0) return CX_ERR_SAMPLE_RATE;

    handle->channels = config->channels_in;
    handle->sample_rate = config->sample_rate;
    handle->internal_rate = internal_rate;
    handle->block_size = config->block_size;
    handle->param_count = kParamCount;
    // The built-in blob is constant and outlives every handle: the table
    // points into it rather than holding a 9.2 MB copy per handle.
    if (!handle->params) {
        // The blob's own length, not the one the network expects: a weight
        // file of another layout is then refused by name below instead of
        // being read past its end.
        handle->params = load_from_array_in_place(PARAMS_90, int32_t(PARAMS_90_size), kParamCount);
        char why[160];
        if (handle->params && check_params_layout(handle->params, kParamCount, why, sizeof why) >= 0) {
            std::fprintf(stderr, "calyx: built-in weights do not fit the network: %s\n", why);
            destroy_params(handle->params, kParamCount);
            handle->params = nullptr;
        }
    }
    if (!handle->params) return CX_ERR_NULL_ARGUMENT;
    if (g_half_weights && !handle->half) {
        handle->half = half_weights_create(handle->params);
        if (!handle->half) return CX_ERR_NULL_ARGUMENT;
    }

    handle->processors =
        static_cast<calyx_proc *>(std::calloc(handle->channels, sizeof(calyx_proc)));
    handle->proc_list =
        static_cast<calyx_proc **>(std::calloc(handle->channels, sizeof(calyx_proc *)));
    if (!handle->processors || !handle->proc_list) {
        release_processors(handle, 0);
        return CX_ERR_NULL_ARGUMENT;
    }
    for (uint32_t c = 0; c < handle->channels; ++c) {
        calyx_proc *p = &handle->processors[c];
        handle->proc_list[c] = p;
        if (calyx_proc_setup(p, 1, handle->sample_rate, internal_rate, handle->block_size,
                             handle->params, kParamCount) != 0) {
            release_processors(handle, c);
            return CX_ERR_NULL_ARGUMENT;
        }
        calyx_proc_update(p, *intensity);
        p->half = handle->half;
    }
    if (setup_queue(handle) != 0) {
        release_processors(handle, handle->channels);
        return CX_ERR_NULL_ARGUMENT;
    }
    handle->initialised = 1;
    return CX_OK;
}

extern "C" int32_t CX_UPDATE(CX_HANDLE *handle, const float *intensity) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!intensity) return CX_ERR_NULL_ARGUMENT;
    if (!valid_intensity(*intensity)) return CX_ERR_INTENSITY;
    if (!handle->initialised) return CX_ERR_NOT_SET_UP;
    for (uint32_t c = 0; c < handle->channels; ++c)
        calyx_proc_update(&handle->processors[c], *intensity);
    return CX_OK;
}

extern "C" int32_t CX_PROCESS(CX_HANDLE *handle, const float *input, float *output,
                              uint32_t frames) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!input || !output) return CX_ERR_NULL_ARGUMENT;
    if (!handle->initialised) return CX_ERR_NOT_SET_UP;
    if (handle->block_size != 0 && frames != handle->block_size) return CX_ERR_BLOCK_SIZE;

    // The stream processors bound the samples themselves (CALYX_INPUT_BOUND).
    dynamic_queue_process(handle->queue, input, output, frames);
    return CX_OK;
}

extern "C" int32_t CX_PROCESS_PLANAR(CX_HANDLE *handle, const float *const *input,
                                     float *const *output, uint32_t frames) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!input || !output) return CX_ERR_NULL_ARGUMENT;
    if (!handle->initialised) return CX_ERR_NOT_SET_UP;
    if (handle->block_size != 0 && frames != handle->block_size) return CX_ERR_BLOCK_SIZE;
    for (uint32_t c = 0; c < handle->channels; ++c)
        if (!input[c] || !output[c]) return CX_ERR_NULL_ARGUMENT;
    // The queue takes each piece of input before writing that piece's
    // output, so input[c] may be output[c].
    dynamic_queue_process_channels(handle->queue, input, output, frames);
    return CX_OK;
}

extern "C" int32_t CX_GET_LATENCY_FRAMES(CX_HANDLE *handle, uint32_t *frames) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!frames) return CX_ERR_NULL_ARGUMENT;
    if (!handle->initialised) return CX_ERR_NOT_SET_UP;
    // Every channel is set up alike, and its own queue like the handle's
    // (same block size and hop): channel 0 speaks for all.
    return calyx_proc_get_latency_frames(&handle->processors[0], frames) == 0
               ? CX_OK
               : CX_ERR_NOT_SET_UP;
}

extern "C" int32_t CX_GET_LATENCY(CX_HANDLE *handle, float *out) {
    if (!handle) return CX_ERR_NULL_HANDLE;
    if (!out) return CX_ERR_NULL_ARGUMENT;
    if (!handle->initialised) return CX_ERR_NOT_SET_UP;
    uint32_t queue = 0;
    calyx_proc_get_queue_latency(&handle->processors[0], &queue);
    // The frame processor's three hops count as 30 ms at either internal rate.
    *out = static_cast<float>(queue) * 1000.0f / static_cast<float>(handle->sample_rate) + 30.0f;
    return CX_OK;
}

extern "C" int32_t CX_DESTROY(CX_HANDLE **slot) {
    if (!slot) return CX_ERR_NULL_ARGUMENT;
    if (!*slot) return CX_ERR_NULL_HANDLE;
    CX_HANDLE *h = *slot;
    if (h->processors) release_processors(h, h->channels);
    half_weights_destroy(h->half);
    destroy_params(h->params, h->param_count);
    std::free(h);
    *slot = nullptr;
    return CX_OK;
}
