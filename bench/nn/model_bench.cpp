// One `model` call per 10 ms frame, single thread, seeded random weights
// (the work does not depend on the values). Reports per frame: the exact
// multiply-add count, GFLOP/s (2 per multiply-add) and the weight bytes
// streamed per second; the stages are timed on their own too.
//
// BM_ModelStreams/isa/n/half runs n streams through one `model_streams` call per
// frame with the inner loops of one instruction set (0 scalar, 1 SSE2/NEON,
// 2 AVX2, 3 AVX-512), half = 1 reading the dense and recurrent matrices in
// half precision; its per_stream time against n = 1 is what batching the
// channels of a handle saves. BM_WeightReadFloor reads a buffer the size of
// the weights once per iteration, as fast as this core can: the memory
// bandwidth floor under which no frame can run with float32 weights.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "nn/model.h"
#include "nn/nn_simd.h"
#include "nn/params.h"
#include "nn/model_state_buffers.h"
#include "weight_sets.h"

namespace {

// Multiply-adds of one output frame of a convolution along frequency,
// counting only taps that meet a real input bin (padding contributes none).
int64_t conv_macs(int64_t out_channels, int64_t in_per_group, int64_t time_taps, int64_t in_bins,
                  int64_t out_bins, int64_t freq_taps, int64_t pad, int64_t stride) {
    int64_t taps = 0;
    for (int64_t f = 0; f < out_bins; ++f)
        for (int64_t b = 0; b < freq_taps; ++b) {
            const int64_t bin = f * stride + b - pad;
            taps += (bin >= 0 && bin < in_bins) ? 1 : 0;
        }
    return out_channels * in_per_group * time_taps * taps;
}

int64_t pw(int64_t bins) { return conv_macs(64, 64, 1, bins, bins, 1, 0, 1); }
int64_t dw3(int64_t in_bins, int64_t stride) { return conv_macs(64, 1, 1, in_bins, in_bins / stride, 3, 1, stride); }
int64_t dw1(int64_t bins) { return 64 * bins; }
int64_t norm(int64_t channels, int64_t bins) { return channels * bins; }  // one FMA per value
// Depthwise transposed convolution doubling the bins: 2 W_in - 1 products
// for the odd outputs' two taps, W_in for the even ones.
int64_t upsample(int64_t in_bins) { return 64 * (3 * in_bins - 1); }
int64_t linear(int64_t in, int64_t out) { return 8 * in * out; }
int64_t gru_layer() { return 6 * 256 * 256; }

struct MacCount {
    int64_t weights = 0;  // products of a weight and an activation
    int64_t norms = 0;    // folded normalisation multiply-adds
};

MacCount frame_macs() {
    MacCount m;
    // encoder_01
    m.weights += conv_macs(64, 1, 3, 32, 32, 3, 1, 1) + dw3(32, 2) + pw(16) + dw3(16, 2) + pw(8) +
                 dw3(8, 1) + pw(8);
    m.norms += norm(64, 32) + norm(64, 16) + norm(64, 8) + norm(64, 8);
    // encoder_02
    m.weights += conv_macs(64, 1, 3, 96, 96, 3, 1, 1) + pw(96) + dw3(96, 2) + pw(48) + linear(384, 64);
    m.norms += norm(64, 96) + norm(64, 48);
    // encoder_03
    m.weights += linear(128, 32) + gru_layer();
    // decoder_01
    m.weights += linear(32, 32) + 2 * gru_layer() + linear(32, 64);
    m.weights += dw1(8) + dw3(8, 1) + pw(8) + dw1(8) + upsample(8) + pw(16) + dw1(16) + upsample(16) +
                 pw(32) + dw1(32) + conv_macs(1, 64, 1, 32, 32, 3, 1, 1);
    m.norms += 2 * norm(64, 8) + norm(64, 8) + 2 * norm(64, 16) + 2 * norm(64, 32) + norm(64, 32) + norm(1, 32);
    // decoder_02
    m.weights += linear(32, 32) + 2 * gru_layer() + linear(32, 120) + 10 * 96 * 32 * 5 + 10 * 96 * 10;
    m.norms += norm(10, 96);
    return m;
}

int64_t weight_bytes() {
    int64_t n = 0;
    for (int i = 0; i < calyx_weights::kRecordCount; ++i) n += calyx_weights::record_length(i);
    return 4 * n;
}

struct Fixture {
    std::vector<unsigned char> blob = calyx_weights::encode_blob(calyx_weights::random_set(3));
    param_record *params = load_from_array(blob.data(), int32_t(blob.size()), calyx_weights::kRecordCount);
    half_weights *half = half_weights_create(params);
    ModelStateBuffers state;
    std::vector<float> band = std::vector<float>(32, 0.25f), spec = std::vector<float>(192, -0.125f);
    std::vector<float> gains = std::vector<float>(32), coefs = std::vector<float>(960);
    Fixture() {
        for (size_t i = 0; i < spec.size(); ++i) spec[i] = float(int(i % 7) - 3) * 0.1f;
    }
    ~Fixture() {
        half_weights_destroy(half);
        destroy_params(params, calyx_weights::kRecordCount);
    }
};

void BM_ModelFrame(benchmark::State &st) {
    Fixture fx;
    for (auto _ : st) {
        model(fx.band.data(), fx.spec.data(), fx.gains.data(), fx.coefs.data(), fx.params, fx.state.get());
        benchmark::DoNotOptimize(fx.gains.data());
        benchmark::DoNotOptimize(fx.coefs.data());
        benchmark::ClobberMemory();
    }
    const MacCount m = frame_macs();
    const auto rate = benchmark::Counter::kIsIterationInvariantRate;
    st.counters["MACs/frame"] = benchmark::Counter(double(m.weights + m.norms));
    st.counters["weight_MACs/frame"] = benchmark::Counter(double(m.weights));
    st.counters["FLOP/s"] = benchmark::Counter(2.0 * double(m.weights + m.norms), rate);
    st.counters["weight_B/s"] = benchmark::Counter(double(weight_bytes()), rate);
    st.counters["frames/s"] = benchmark::Counter(1.0, rate);
    st.SetLabel("exact MACs/frame " + std::to_string(m.weights + m.norms) + " (weights " +
                std::to_string(m.weights) + ", normalisation " + std::to_string(m.norms) + ")");
}
BENCHMARK(BM_ModelFrame)->Unit(benchmark::kMicrosecond);

void BM_ModelStreams(benchmark::State &st) {
    if (!calyx_nn::select_kernels(static_cast<calyx_nn::kernel_isa>(st.range(0)))) {
        st.SkipWithError("instruction set not available");
        return;
    }
    st.SetLabel(calyx_nn::active_kernels().name);
    const uint32_t n = static_cast<uint32_t>(st.range(1));
    Fixture fx;
    std::vector<ModelStateBuffers> states(n);
    std::vector<model_state *> sp;
    std::vector<std::vector<float>> gains(n, std::vector<float>(32)), coefs(n, std::vector<float>(960));
    std::vector<const float *> band, spec;
    std::vector<float *> gp, cp;
    for (uint32_t i = 0; i < n; ++i) {
        sp.push_back(states[i].get());
        band.push_back(fx.band.data());
        spec.push_back(fx.spec.data());
        gp.push_back(gains[i].data());
        cp.push_back(coefs[i].data());
    }
    for (auto _ : st) {
        model_streams(n, band.data(), spec.data(), gp.data(), cp.data(), fx.params, sp.data(),
                      st.range(2) ? fx.half : nullptr);
        benchmark::ClobberMemory();
    }
    // Seconds per stream and frame.
    st.counters["per_stream"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    calyx_nn::select_preferred_kernels();
}
BENCHMARK(BM_ModelStreams)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 4, 6, 8}, {0}})
    ->ArgsProduct({{2}, {1, 2, 6}, {1}})
    ->ArgNames({"isa", "streams", "half"})
    ->Unit(benchmark::kMicrosecond);

// BM_ModelFrames/frames/streams: `frames` consecutive frames of each stream
// through one `model_frames` call (each layer for every frame in turn, its
// weights read from memory once per call); per_frame against frames = 1 is
// what a handle gains when a call brings several hops.
void BM_ModelFrames(benchmark::State &st) {
    const uint32_t frames = static_cast<uint32_t>(st.range(0)), n = static_cast<uint32_t>(st.range(1));
    Fixture fx;
    std::vector<ModelStateBuffers> states(n);
    std::vector<model_state> slots(size_t(frames) * n);
    std::vector<float> storage(size_t(model_frame_slot_floats()) * frames * n + 16);
    float *aligned = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t(63));
    std::vector<model_state *> sp(size_t(frames) * n);
    std::vector<std::vector<float>> gains(size_t(frames) * n, std::vector<float>(32)),
        coefs(size_t(frames) * n, std::vector<float>(960));
    std::vector<const float *> band, spec;
    std::vector<float *> gp, cp;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = size_t(f) * n + i;
            if (f == 0) {
                sp[at] = states[i].get();
            } else {
                model_frame_slot_bind(&slots[at], states[i].get(), aligned + at * model_frame_slot_floats());
                sp[at] = &slots[at];
            }
            band.push_back(fx.band.data());
            spec.push_back(fx.spec.data());
            gp.push_back(gains[at].data());
            cp.push_back(coefs[at].data());
        }
    for (auto _ : st) {
        model_frames(frames, n, band.data(), spec.data(), gp.data(), cp.data(), fx.params, sp.data(), nullptr);
        benchmark::ClobberMemory();
    }
    st.counters["per_frame"] = benchmark::Counter(
        double(frames) * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModelFrames)
    ->ArgsProduct({{1, 2, 4, 8}, {1, 2}})
    ->ArgNames({"frames", "streams"})
    ->Unit(benchmark::kMicrosecond);

// One pass over `n` floats (n a multiple of 64), summed so the reads stay.
float read_generic(const float *p, size_t n) {
    // Generic vectors: 64 bytes per step in whatever registers the target has.
    typedef float v16 __attribute__((vector_size(64)));
    v16 a = {}, b = {}, c = {}, d = {};
    for (size_t i = 0; i < n; i += 64) {
        v16 x[4];
        std::memcpy(x, p + i, sizeof(x));
        a += x[0];
        b += x[1];
        c += x[2];
        d += x[3];
    }
    const v16 sum = (a + b) + (c + d);
    return sum[0];
}

#if defined(__x86_64__)
// The widest loads the network's kernels use, so the floor is not the
// loads' own limit.
__attribute__((target("avx2"))) float read_avx2(const float *p, size_t n) {
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    for (size_t i = 0; i < n; i += 32) {
        a = _mm256_add_ps(a, _mm256_loadu_ps(p + i));
        b = _mm256_add_ps(b, _mm256_loadu_ps(p + i + 8));
        c = _mm256_add_ps(c, _mm256_loadu_ps(p + i + 16));
        d = _mm256_add_ps(d, _mm256_loadu_ps(p + i + 24));
    }
    return _mm256_cvtss_f32(_mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
}
#endif

void BM_WeightReadFloor(benchmark::State &st) {
    const size_t count = static_cast<size_t>(weight_bytes()) / sizeof(float) / 64 * 64;
    std::vector<float> buf(count);
    for (size_t i = 0; i < count; ++i) buf[i] = float(i % 97) * 1e-3f;
    float (*read)(const float *, size_t) = read_generic;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) read = read_avx2;
#endif
    for (auto _ : st) {
        float sum = read(buf.data(), count);
        benchmark::DoNotOptimize(sum);
    }
    st.counters["B/s"] = benchmark::Counter(double(count * sizeof(float)),
                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeightReadFloor)->Unit(benchmark::kMicrosecond);

// Each stage alone on a warm state; together they are one frame.
template <int kStage>
void BM_Stage(benchmark::State &st) {
    Fixture fx;
    model(fx.band.data(), fx.spec.data(), fx.gains.data(), fx.coefs.data(), fx.params, fx.state.get());
    for (auto _ : st) {
        switch (kStage) {
            case 1: encoder_01(fx.band.data(), fx.params, fx.state.get()); break;
            case 2: encoder_02(fx.spec.data(), fx.params, fx.state.get()); break;
            case 3: encoder_03(fx.params, fx.state.get()); break;
            case 4: decoder_01(fx.gains.data(), fx.params, fx.state.get()); break;
            case 5: decoder_02(fx.coefs.data(), fx.params, fx.state.get()); break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Stage<1>)->Name("encoder_01")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage<2>)->Name("encoder_02")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage<3>)->Name("encoder_03")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage<4>)->Name("decoder_01")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stage<5>)->Name("decoder_02")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
