// Runs the C++ network frame by frame on features from raw float files, for
// the training toolkit's parity test against its PyTorch network.
//
//   calyx_model_runner WEIGHTS.bin FRAMES BAND.f32 SPEC.f32 GAINS_OUT.f32 COEFS_OUT.f32
//
// BAND holds FRAMES x 32 floats, SPEC FRAMES x 192; the outputs receive
// FRAMES x 32 gains and FRAMES x 960 deep-filter coefficients (native floats).
// The weights must fit the layout of network_layout.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model.h"
#include "params.h"

namespace {

// Fills v from the start of the file, and v's size sets how many floats are read. A short file
// fails, and bytes past that count are not read.
bool read_floats(const char *path, std::vector<float> &v) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    const size_t got = std::fread(v.data(), sizeof(float), v.size(), f);
    std::fclose(f);
    return got == v.size();
}

// Succeeds only if every float was written and fclose reports no error, because buffered writes
// can fail at close.
bool write_floats(const char *path, const std::vector<float> &v) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    const size_t put = std::fwrite(v.data(), sizeof(float), v.size(), f);
    return std::fclose(f) == 0 && put == v.size();
}

// Owns one 64-byte-aligned, zeroed buffer per entry of CALYX_MODEL_STATE_BUFFERS and points the
// matching model_state field at it, so the model starts from an all-zero state.
struct State {
    model_state s{};
    std::vector<void *> blocks;
    bool ok = true;
    State() {
        // Zeroing s first leaves a field null if its allocation fails. ok then turns false, and
        // the constructor carries on with the remaining buffers.
        std::memset(&s, 0, sizeof s);
#define CALYX_RUNNER_ALLOC_(name, floats)                                        \
        {                                                                        \
            void *p = nullptr;                                                   \
            if (posix_memalign(&p, 64, sizeof(dtype_t) * (floats)) != 0) {       \
                ok = false;                                                      \
            } else {                                                             \
                std::memset(p, 0, sizeof(dtype_t) * (floats));                   \
                blocks.push_back(p);                                             \
                s.name = static_cast<dtype_t *>(p);                              \
            }                                                                    \
        }
        CALYX_MODEL_STATE_BUFFERS(CALYX_RUNNER_ALLOC_)
#undef CALYX_RUNNER_ALLOC_
    }
    // Frees only the buffers that were actually allocated.
    ~State() {
        for (void *p : blocks) std::free(p);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s WEIGHTS FRAMES BAND SPEC GAINS_OUT COEFS_OUT\n", argv[0]);
        return 2;
    }
    const long frames = std::strtol(argv[2], nullptr, 10);
    // Frame counts outside 1 to 1000000 are refused with exit code 2.
    if (frames <= 0 || frames > 1000000) {
        std::fprintf(stderr, "bad frame count %s\n", argv[2]);
        return 2;
    }
    const size_t n = static_cast<size_t>(frames);
    // Floats per frame: one per band for the band features and the gains, two per deep-filter bin
    // for spec, and two per bin per order for the coefficients.
    constexpr size_t kBand = CALYX_NET_BANDS, kSpec = 2 * CALYX_NET_DF_BINS,
                     kCoefs = 2 * CALYX_NET_DF_ORDER * CALYX_NET_DF_BINS;
    std::vector<float> band(n * kBand), spec(n * kSpec), gains(n * kBand), coefs(n * kCoefs);
    if (!read_floats(argv[3], band) || !read_floats(argv[4], spec)) {
        std::fprintf(stderr, "cannot read the feature files\n");
        return 2;
    }
    constexpr int32_t kRecords = CALYX_NET_RECORD_COUNT;
    param_record *params = load_from_file(argv[1], kRecords);
    if (!params) return 2;
    char why[160];
    // A non-negative result is treated as a layout mismatch, with the reason written into why.
    if (check_params_layout(params, kRecords, why, sizeof why) >= 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why);
        destroy_params(params, kRecords);
        return 2;
    }
    State st;
    // Exit code 1 marks only an allocation failure; input, layout and output problems give 2.
    if (!st.ok) {
        destroy_params(params, kRecords);
        return 1;
    }
    // Runs one call per frame, in file order, and every call goes through the same st.
    for (size_t t = 0; t < n; ++t) {
        model(&band[t * kBand], &spec[t * kSpec], &gains[t * kBand], &coefs[t * kCoefs], params, &st.s);
    }
    // The parameters are no longer needed once all frames have run; the results are held in gains
    // and coefs.
    destroy_params(params, kRecords);
    if (!write_floats(argv[5], gains) || !write_floats(argv[6], coefs)) {
        std::fprintf(stderr, "cannot write the outputs\n");
        return 2;
    }
    return 0;
}
