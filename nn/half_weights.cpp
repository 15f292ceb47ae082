// Half-precision copies of the heavy weight records, and the conversions.
#include "half_weights.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The records that hold the dense and recurrent matrices (not their biases).
bool is_heavy(int record) {
    const calyx_record_kind k = calyx_network_records[record].kind;
    return k == CALYX_RECORD_LINEAR || k == CALYX_RECORD_GRU;
}

uint32_t bits_of(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

float float_of(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

}  // namespace

extern "C" uint16_t half_from_float(float f) {
    const uint32_t u = bits_of(f);
    const uint32_t sign = (u >> 16) & 0x8000u;
    const uint32_t mag = u & 0x7FFFFFFFu;
    if (mag > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u | ((mag >> 13) & 0x3FFu));  // NaN
    if (mag >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds past 65504: infinity
    if (mag < 0x38800000u) {
        // Below the smallest normal half (2^-14): a subnormal, in units of
        // 2^-24, rounded to nearest even by the float addition itself.
        const float scaled = float_of(mag) + 0.5f;  // 0.5 = 2^-1: one unit of 2^-24 sits at bit 0
        return static_cast<uint16_t>(sign | (bits_of(scaled) - bits_of(0.5f)));
    }
    // Normal: rebias the exponent (127 -> 15) and round the 13 dropped bits
    // to nearest even.
    const uint32_t odd = (mag >> 13) & 1u;
    const uint32_t rounded = mag + 0xFFFu + odd;
    return static_cast<uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

extern "C" float half_to_float(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1Fu;
    const uint32_t man = h & 0x3FFu;
    if (exp == 0) {
        // Zero or subnormal: man * 2^-24, exact in float.
        const float v = static_cast<float>(man) * 5.9604644775390625e-8f;
        return float_of(sign | bits_of(v));
    }
    if (exp == 31) return float_of(sign | 0x7F800000u | (man << 13));
    return float_of(sign | ((exp + 112u) << 23) | (man << 13));
}

extern "C" half_weights *half_weights_create(const param_record *params) {
    if (params == nullptr) return nullptr;
    size_t total = 0;
    for (int r = 0; r < CALYX_NET_RECORD_COUNT; ++r) {
        if (!is_heavy(r)) continue;
        if (params[r].data == nullptr || params[r].length <= 0) return nullptr;
        total += static_cast<size_t>(params[r].length);
    }
    half_weights *h = static_cast<half_weights *>(calloc(1, sizeof(half_weights)));
    uint16_t *store = static_cast<uint16_t *>(malloc(total * sizeof(uint16_t)));
    if (h == nullptr || store == nullptr) {
        free(h);
        free(store);
        return nullptr;
    }
    h->store = store;
    for (int r = 0; r < CALYX_NET_RECORD_COUNT; ++r) {
        if (!is_heavy(r)) continue;
        const size_t n = static_cast<size_t>(params[r].length);
        for (size_t i = 0; i < n; ++i) store[i] = half_from_float(params[r].data[i]);
        h->record[r] = store;
        store += n;
    }
    return h;
}

extern "C" void half_weights_destroy(half_weights *h) {
    if (h == nullptr) return;
    free(h->store);
    free(h);
}
