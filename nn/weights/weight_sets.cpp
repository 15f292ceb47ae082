// Transparent and seeded random weight sets of the network's record table.
#include "weight_sets.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace calyx_weights {
namespace {

// splitmix64: fixed arithmetic, so a seed means the same set everywhere.
struct SplitMix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1): 24 random bits, exact in float.
    float symmetric() { return float(int32_t(next() >> 40) - (1 << 23)) / float(1 << 23); }
};

const calyx_record_info &info(int i) { return calyx_network_records[i]; }

}  // namespace

int32_t record_length(int index) {
    return index >= 0 && index < kRecordCount ? info(index).length : 0;
}

WeightSet transparent_set() {
    WeightSet set(kRecordCount);
    for (int i = 0; i < kRecordCount; ++i) set[size_t(i)].assign(size_t(info(i).length), 0.0f);
    // Every map feeding the two outputs is zero; a zero scale discards it
    // and the bias alone decides the output.
    set[CALYX_REC_GAIN_BN_SCALE][0] = 0.0f;
    set[CALYX_REC_GAIN_BN_BIAS][0] = 100.0f;
    // The newest tap's real part (channel 2 * tap + component) is 1; the
    // deep filter's normalisation scale stays 0.
    set[CALYX_REC_DF_BN_BIAS][2 * (CALYX_NET_DF_ORDER - 1)] = 1.0f;
    return set;
}

WeightSet random_set(uint64_t seed) {
    SplitMix rng{seed};
    WeightSet set(kRecordCount);
    for (int i = 0; i < kRecordCount; ++i) {
        const calyx_record_info &r = info(i);
        std::vector<float> &v = set[size_t(i)];
        v.resize(size_t(r.length));
        const bool weight = r.kind == CALYX_RECORD_CONV || r.kind == CALYX_RECORD_LINEAR ||
                            r.kind == CALYX_RECORD_GRU;
        const float amp = weight ? 1.0f / std::sqrt(float(r.fan_in)) : 0.0f;
        for (float &x : v) {
            const float u = rng.symmetric();
            if (weight) x = amp * u;
            else if (r.kind == CALYX_RECORD_SCALE) x = 1.0f + 0.5f * u;
            else x = 0.1f * u;  // biases
        }
    }
    return set;
}

std::vector<unsigned char> encode_blob(const WeightSet &set) {
    std::vector<unsigned char> out;
    auto put32 = [&out](uint32_t u) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(u >> (8 * b)));
    };
    for (const std::vector<float> &rec : set) {
        put32(uint32_t(rec.size()));
        for (float x : rec) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            put32(bits);
        }
    }
    return out;
}

bool write_blob(const std::string &path, const WeightSet &set) {
    const std::vector<unsigned char> bytes = encode_blob(set);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace calyx_weights
