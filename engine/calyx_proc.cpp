// Stream processor: builds, drives and tears down the components and buffers
// of one channel.
#include "calyx_proc.h"

#include <cmath>
#include <cstring>

#include "dsp_common.h"
#include "frame_processor.h"

namespace {


// `spec` and `power` are taken larger than the 481 values they use.
constexpr size_t kSpecFloats = 1936;
// Both scratch sizes leave room past the 481 values used: 1936 floats for `spec`, and 488 doubles
// for `power`, seven more than needed.
constexpr size_t kPowerDoubles = 488;

// Every float buffer of the processor comes from this aligned allocator and goes back through
// `release` below.
float *alloc_floats(size_t n) {
    return static_cast<float *>(dsp_alloc_aligned_array(n, sizeof(float)));
}

// Frees the buffer and nulls the pointer, so the field reads as empty to a later release or to
// reallocation in calyx_proc_setup_hops.
template <typename T>
void release(T *&p) {
    dsp_free_aligned(p);
    p = nullptr;
}

// Host samples per hop: rate * 480 / internal rate, rounded half up in float.
uint32_t host_hop(uint32_t sample_rate, uint32_t internal_rate) {
    // Scales the 480-sample internal hop to the host rate, e.g. 8000 * 480 / 48000 = 80, 11025 *
    // 480 / 44100 = 120, 192000 * 480 / 48000 = 1920; adding 0.5 before truncation rounds half up.
    float v = static_cast<float>(sample_rate) * static_cast<float>(CALYX_HOP) /
                  static_cast<float>(internal_rate) +
              0.5f;
    return static_cast<uint32_t>(v);
}

// Only the two host buffers depend on the caller's size, which the caller passes as one host hop
// times the channel count; every other buffer is sized at the internal rate.
void allocate_buffers(calyx_proc *p, uint32_t host_hop_samples) {
    p->host_in_buf = alloc_floats(host_hop_samples);
    p->host_out_buf = alloc_floats(host_hop_samples);
    p->hop_in_buf = alloc_floats(CALYX_HOP);
    p->hop_out_buf = alloc_floats(CALYX_HOP);
    p->dry_delay = alloc_floats(CALYX_DRY_HOPS * CALYX_HOP);
    p->analysis = alloc_floats(CALYX_FFT_SIZE);
    p->overlap = alloc_floats(CALYX_FFT_SIZE);
    p->frame = alloc_floats(CALYX_FFT_SIZE);
    p->packed = alloc_floats(CALYX_FFT_SIZE);
    p->fft_work = alloc_floats(CALYX_FFT_SIZE);
    p->window = alloc_floats(CALYX_FFT_SIZE);
    p->spec = alloc_floats(kSpecFloats);
    p->power = static_cast<double *>(dsp_alloc_aligned_array(kPowerDoubles, sizeof(double)));
    p->erb_norm = alloc_floats(CALYX_ERB_BANDS);
    p->spec_norm = alloc_floats(CALYX_DF_BINS);
    p->erb_feat = alloc_floats(CALYX_ERB_BANDS);
    p->spec_feat = alloc_floats(2 * CALYX_DF_BINS);
    p->erb_gains = alloc_floats(CALYX_ERB_BANDS);
    p->df_coefs = alloc_floats(CALYX_DF_ORDER * CALYX_DF_BINS * 2);
// CALYX_MODEL_STATE_BUFFERS expands the given macro once per model state buffer with its name and
// float count, so allocation here and release below walk the same list.
#define CALYX_ALLOC_STATE_(name, floats) p->model_state.name = alloc_floats(floats);
    CALYX_MODEL_STATE_BUFFERS(CALYX_ALLOC_STATE_)
#undef CALYX_ALLOC_STATE_
    p->spec_delay = alloc_floats(2 * CALYX_BINS * 2);
    p->df_history = alloc_floats(4 * CALYX_BINS * 2);
    p->df_taps = alloc_floats(CALYX_DF_ORDER * CALYX_DF_BINS * 2);
}

// Undoes allocate_buffers and also frees the run storage that calyx_proc_setup_hops adds, leaving
// batch_hops at 0.
void release_buffers(calyx_proc *p) {
    release(p->host_in_buf);
    release(p->host_out_buf);
    release(p->hop_in_buf);
    release(p->hop_out_buf);
    release(p->dry_delay);
    release(p->analysis);
    release(p->overlap);
    release(p->frame);
    release(p->packed);
    release(p->fft_work);
    release(p->window);
    release(p->spec);
    release(p->power);
    release(p->erb_norm);
    release(p->spec_norm);
    release(p->erb_feat);
    release(p->spec_feat);
    release(p->erb_gains);
    release(p->df_coefs);
    release(p->spec_delay);
    release(p->df_history);
    release(p->df_taps);
    release(p->frame_slot_storage);
    release(p->hop_slots);
    release(p->frame_slots);
    p->batch_hops = 0;
#define CALYX_RELEASE_STATE_(name, floats) release(p->model_state.name);
    CALYX_MODEL_STATE_BUFFERS(CALYX_RELEASE_STATE_)
#undef CALYX_RELEASE_STATE_
}

// Each component is tested before destruction, so this also cleans up after setup_components
// stopped part way; the FFT setup has no slot-clearing destroy, so its pointer is nulled here.
void destroy_components(calyx_proc *p) {
    if (p->queue) dynamic_queue_destroy(&p->queue);
    if (p->resampler) resampler_destroy(&p->resampler);
    if (p->high_pass) iir_hq_destroy(&p->high_pass);
    if (p->limiter) limiter_destroy(&p->limiter);
    if (p->fft) {
        ovfft_destroy_setup(p->fft);
        p->fft = nullptr;
    }
    if (p->erb) erb_destroy(&p->erb);
    if (p->wet_gain) gain_destroy(&p->wet_gain);
    if (p->dry_gain) gain_destroy(&p->dry_gain);
}

// Sets up every component; returns the first refusal.
int32_t setup_components(calyx_proc *p, uint32_t channels, uint32_t sample_rate,
                         uint32_t internal_rate, uint32_t block_size, uint32_t hop_in) {
    // Each step runs only while rc is still 0, so the first refusal is returned and later
    // components are never created.
    int32_t rc = dynamic_queue_create(&p->queue);
    if (rc == 0)
        rc = dynamic_queue_setup(p->queue, p, calyx_process_inner, channels, channels, block_size,
                                 hop_in, block_size != 0 ? 1u : 0u);
    if (rc == 0) rc = resampler_create(&p->resampler);
    // Blocks of exactly hop_in external frames, so each host hop becomes one internal hop;
    // return_channels is 1.
    if (rc == 0) rc = resampler_setup(p->resampler, channels, sample_rate, hop_in, 1);
    if (rc == 0) {
        // The resampler derives its internal rate from the host rate; a
        // mismatched pair would feed the wrong number of samples per hop.
        uint32_t derived = 0;
        rc = resampler_get_internal_sample_rate(p->resampler, &derived);
        // Example: a host rate of 44100 paired with internal_rate 48000 is refused with
        // DSP_ERR_SAMPLE_RATE here.
        if (rc == 0 && derived != internal_rate) rc = DSP_ERR_SAMPLE_RATE;
    }
    if (rc == 0) rc = limiter_create(&p->limiter);
    // The limiter works at the host rate on host hops, after resampling back.
    if (rc == 0) rc = limiter_setup(p->limiter, channels, sample_rate, hop_in, CALYX_LIMITER_THRESHOLD);
    if (rc == 0) rc = iir_hq_create(&p->high_pass);
    if (rc == 0)
        rc = iir_hq_setup(p->high_pass, channels, CALYX_HOP, 3, kCxHighPassDen, kCxHighPassNum);
    if (rc == 0) {
        p->fft = ovfft_new_setup(CALYX_FFT_SIZE, OVFFT_REAL);
        if (!p->fft) rc = DSP_ERR_INVALID;
    }
    if (rc == 0) rc = erb_create(&p->erb);
    if (rc == 0)
        rc = erb_setup(p->erb, internal_rate, CALYX_BINS, CALYX_ERB_BANDS);
    // Two gains let an intensity cross-fade the enhanced and dry signals; calyx_proc_update drives
    // them with intensity and 1 - intensity.
    if (rc == 0) rc = gain_create(&p->wet_gain);
    if (rc == 0) rc = gain_create(&p->dry_gain);
    if (rc == 0) rc = gain_setup(p->wet_gain, channels, CALYX_HOP, 1);
    if (rc == 0) rc = gain_setup(p->dry_gain, channels, CALYX_HOP, 1);
    return rc;
}

void init_state(calyx_proc *p) {
    // fmaf forms i * step + offset with one rounding before the sine.
    for (uint32_t i = 0; i < CALYX_FFT_SIZE; ++i)
        p->window[i] = sinf(fmaf(static_cast<float>(i), CALYX_WINDOW_STEP, CALYX_WINDOW_OFFSET));
    // Runs after allocate_buffers because the window is written into its buffer.
    calyx_frame_reset(p);
}

}  // namespace

extern "C" int32_t calyx_proc_setup(calyx_proc *proc, uint32_t channels, uint32_t sample_rate,
                                    uint32_t internal_rate, uint32_t block_size,
                                    const param_record *params, int32_t param_count) {
    if (!proc) return DSP_ERR_INVALID;
    if (internal_rate == 0) return DSP_ERR_SAMPLE_RATE;
    // Tears down a previous setup before the memset, which would otherwise drop the pointers to
    // live components and buffers.
    if (proc->initialised) calyx_proc_destroy(proc);
    std::memset(proc, 0, sizeof(*proc));

    const uint32_t hop_in = host_hop(sample_rate, internal_rate);
    int32_t rc = setup_components(proc, channels, sample_rate, internal_rate, block_size, hop_in);
    // No buffers exist yet and initialised stays 0, so destroying the components is the whole
    // cleanup and a later calyx_proc_destroy does nothing.
    if (rc != 0) {
        destroy_components(proc);
        return rc;
    }
    proc->dry_pos = 0;
    proc->param_count = param_count;
    proc->params = params;
    proc->hop_in = hop_in;
    allocate_buffers(proc, hop_in * channels);
    init_state(proc);
    // Starts fully wet; CX_SETUP applies the caller's intensity right after.
    proc->intensity = 1.0f;
    proc->dry_level = 0.0f;
    gain_update(proc->wet_gain, 1.0f);
    gain_update(proc->dry_gain, 0.0f);
    // Set last: every other entry point refuses a processor without it.
    proc->initialised = 1;
    return 0;
}

// One hop needs no run storage; for H > 1 hops, H - 1 extra model_state slots are bound to slices
// of one block, e.g. H = 8 gives 7 slots of model_frame_slot_floats() each and 8 hop slots. Old
// run storage is freed first, so calling again replaces it.
extern "C" int32_t calyx_proc_setup_hops(calyx_proc *proc, uint32_t hops) {
    if (!proc || !proc->initialised || hops == 0 || hops > CALYX_MAX_RUN_HOPS) return DSP_ERR_INVALID;
    release(proc->frame_slot_storage);
    release(proc->hop_slots);
    release(proc->frame_slots);
    const uint64_t slot_floats = model_frame_slot_floats();
    if (hops > 1) {
        proc->frame_slots = static_cast<model_state *>(
            dsp_alloc_aligned_array(hops - 1, sizeof(model_state)));
        proc->frame_slot_storage = alloc_floats(static_cast<size_t>(slot_floats) * (hops - 1));
        for (uint32_t f = 0; f + 1 < hops; ++f)
            model_frame_slot_bind(&proc->frame_slots[f], &proc->model_state,
                                  proc->frame_slot_storage + f * slot_floats);
        proc->hop_slots = alloc_floats(static_cast<size_t>(CALYX_HOP_SLOT_FLOATS) * hops);
    }
    proc->batch_hops = hops;
    return 0;
}

// No range check here; CX_UPDATE checks 0 ... 1 before calling. Example: 0.3 sets wet 0.3 and dry
// 0.7.
extern "C" int32_t calyx_proc_update(calyx_proc *proc, float intensity) {
    if (!proc || !proc->initialised) return DSP_ERR_INVALID;
    proc->intensity = intensity;
    proc->dry_level = 1.0f - intensity;
    gain_update(proc->wet_gain, intensity);
    gain_update(proc->dry_gain, 1.0f - intensity);
    return 0;
}

extern "C" int32_t calyx_proc_process(calyx_proc *proc, const float *input, float *output,
                                      uint32_t frames) {
    if (!proc || !proc->initialised) return DSP_ERR_INVALID;
    dynamic_queue_process(proc->queue, input, output, frames);
    return 0;
}

extern "C" int32_t calyx_proc_get_queue_latency(calyx_proc *proc, uint32_t *out) {
    if (!proc || !proc->initialised || !out) return DSP_ERR_INVALID;
    return dynamic_queue_get_latency(proc->queue, out);
}

extern "C" int32_t calyx_proc_get_latency_frames(calyx_proc *proc, uint32_t *out) {
    if (!proc || !proc->initialised || !out) return DSP_ERR_INVALID;
    uint32_t queue = 0, limiter = 0, resampling = 0;
    // Sums the parts, stopping at the first failure. Example at 48 kHz with blocks of 480: queue
    // 0, 3 * 480 = 1440, limiter 31, resampler 0 for equal rates, total 1471.
    int32_t rc = dynamic_queue_get_latency(proc->queue, &queue);
    if (rc == 0) rc = limiter_delay_sample_count(proc->limiter, &limiter);
    if (rc == 0) rc = resampler_get_delay(proc->resampler, &resampling);
    if (rc != 0) return rc;
    // The frame processor emits each hop three hops after it arrives.
    *out = queue + 3 * proc->hop_in + limiter + resampling;
    return 0;
}

extern "C" int32_t calyx_proc_destroy(calyx_proc *proc) {
    // A processor that was never set up, or whose setup failed, is left alone and reported as
    // success.
    if (!proc || !proc->initialised) return 0;
    release_buffers(proc);
    destroy_components(proc);
    return 0;
}
