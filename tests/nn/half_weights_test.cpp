// Half-precision weights: the binary16 conversions (against worked values and
// a full round trip) and the copies of the heavy records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "half_weights.h"

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(HalfConversion, WorkedValuesRoundToNearestEven) {
    struct Case { float f; uint16_t h; };
    const Case cases[] = {
        {0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},                      // largest finite half
        {65519.99f, 0x7BFF}, {65520.0f, 0x7C00},  // the tie above it rounds to infinity
        {1e30f, 0x7C00}, {-INFINITY, 0xFC00},
        {1.0f + 1.0f / 2048, 0x3C00},            // tie: to the even neighbour below
        {1.0f + 3.0f / 2048, 0x3C02},            // tie: to the even neighbour above
        {1.0f + 1.0f / 4096, 0x3C00},            // below the tie
        {0x1p-14f, 0x0400},                      // smallest normal
        {0x1p-24f, 0x0001},                      // smallest subnormal
        {0x1p-25f, 0x0000}, {0x3p-25f, 0x0002},  // subnormal ties to even
        {0x1.8p-24f, 0x0002}, {0x1p-30f, 0x0000},
    };
    for (const Case &c : cases) EXPECT_EQ(half_from_float(c.f), c.h) << c.f;
    EXPECT_EQ(half_from_float(NAN) & 0x7C00, 0x7C00);
    EXPECT_NE(half_from_float(NAN) & 0x03FF, 0);
}

TEST(HalfConversion, EveryHalfSurvivesTheRoundTrip) {
    for (uint32_t h = 0; h < 65536; ++h) {
        const float f = half_to_float(static_cast<uint16_t>(h));
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) {
            ASSERT_TRUE(std::isnan(f)) << std::hex << h;
            continue;
        }
        ASSERT_EQ(half_from_float(f), h) << std::hex << h;
    }
    EXPECT_EQ(bits(half_to_float(0x0001)), bits(0x1p-24f));
    EXPECT_EQ(bits(half_to_float(0x3555)), bits(0x1.554p-2f));
    // Every float lies within half a step of its half.
    for (float f = -70000.0f; f < 70000.0f; f += 0.37f) {
        const float back = half_to_float(half_from_float(f));
        if (std::fabs(f) > 65519.0f) continue;
        ASSERT_LE(std::fabs(back - f), std::fmax(std::fabs(f) * 0x1p-11f, 0x1p-25f)) << f;
    }
}

TEST(HalfWeights, CopiesExactlyTheHeavyRecords) {
    std::vector<std::vector<float>> store(90);
    std::vector<param_record> table(90);
    for (int r = 0; r < 90; ++r) {
        store[r].assign(static_cast<size_t>(7 + r), 0.0f);
        for (size_t i = 0; i < store[r].size(); ++i) store[r][i] = 0.001f * float(r) - 0.01f * float(i);
        table[r] = param_record{int32_t(store[r].size()), store[r].data()};
    }
    half_weights *h = half_weights_create(table.data());
    ASSERT_NE(h, nullptr);
    const std::vector<int> heavy = {23, 24, 25, 26, 27, 28, 29, 30, 35, 36, 37, 38, 39, 40, 41,
                                    46, 74, 75, 76, 77, 78, 79, 80, 85};
    for (int r = 0; r < 90; ++r) {
        const bool want = std::find(heavy.begin(), heavy.end(), r) != heavy.end();
        ASSERT_EQ(h->record[r] != nullptr, want) << "record " << r;
        if (!want) continue;
        for (size_t i = 0; i < store[r].size(); ++i)
            ASSERT_EQ(h->record[r][i], half_from_float(store[r][i])) << "record " << r << " value " << i;
    }
    half_weights_destroy(h);
    half_weights_destroy(nullptr);
    table[30].data = nullptr;
    EXPECT_EQ(half_weights_create(table.data()), nullptr) << "a heavy record is missing";
    EXPECT_EQ(half_weights_create(nullptr), nullptr);
}

}  // namespace
