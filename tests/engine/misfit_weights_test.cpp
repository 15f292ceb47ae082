// The engine's built-in weights must fit the network description: a blob of
// another layout is refused at set-up with the first record that differs
// named, instead of being read with the wrong shapes. This program supplies
// the built-in blob itself (no blob object is linked), so each test can put
// a weight set of its choice in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "calyx.h"
#include "weight_sets.h"

// The engine's built-in blob and its length, filled in by the tests. Large
// enough for the network's blob plus slack.
extern "C" {
alignas(64) unsigned char PARAMS_90[CALYX_NET_BLOB_BYTES + 4096];
uint32_t PARAMS_90_size;
}

namespace {

void install(const calyx_weights::WeightSet &set) {
    const std::vector<unsigned char> blob = calyx_weights::encode_blob(set);
    ASSERT_LE(blob.size(), sizeof PARAMS_90);
    std::memcpy(PARAMS_90, blob.data(), blob.size());
    PARAMS_90_size = uint32_t(blob.size());
}

// CX_SETUP's result and what it printed.
int32_t set_up(std::string *printed) {
    CX_HANDLE *h = nullptr;
    EXPECT_EQ(CX_CREATE(&h), CX_OK);
    const CX_CONFIG config = {1, 1, 48000, 480};
    const float intensity = 1.0f;
    testing::internal::CaptureStderr();
    const int32_t rc = CX_SETUP(h, &config, &intensity);
    *printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CX_DESTROY(&h), CX_OK);
    return rc;
}

TEST(MisfitWeights, AFittingBlobSetsUpAndAMisfitIsRefusedByName) {
    std::string printed;
    install(calyx_weights::random_set(7));
    EXPECT_EQ(set_up(&printed), CX_OK);
    EXPECT_EQ(printed, "");

    // One record too short, a later one too long: the same byte length as a
    // fitting blob, so only the record check can tell.
    calyx_weights::WeightSet set = calyx_weights::random_set(7);
    set[CALYX_REC_E3_PW].pop_back();
    set[CALYX_REC_DF_LIN_OUT].push_back(0.5f);
    install(set);
    EXPECT_EQ(set_up(&printed), CX_ERR_NULL_ARGUMENT);
    EXPECT_NE(printed.find("weight record 12 (e3_pw) holds 4095 values; the network needs 4096"),
              std::string::npos)
        << printed;

    // A blob that ends early: the loader's own message, and no handle.
    install(calyx_weights::random_set(7));
    PARAMS_90_size -= 4;
    EXPECT_EQ(set_up(&printed), CX_ERR_NULL_ARGUMENT);
    EXPECT_NE(printed.find("not enough data"), std::string::npos) << printed;
}

}  // namespace
