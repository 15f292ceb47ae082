// Parameter store: blob and file parsing, every failure message, clean
// failure (no partial table; LeakSanitizer checks nothing stays allocated
// in the sanitizer build), alignment, round trips and the built-in blob's
// record layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "nn/model.h"
#include "nn/params.h"
#include "nn/model_state_buffers.h"
#include "weight_sets.h"

namespace {

using calyx_weights::WeightSet;
using Bytes = std::vector<unsigned char>;

// Exact stderr texts the parser prints for the three format errors.
const char kNoLength[] = "data reading error: not enough data for length\n";
const char kNoPos[] = "data reading error: not enough data for pos\n";
const char kNegative[] = "data reading error: negative length\n";
// Only a prefix: perror appends ": " and the system's error text.
const char kOpen[] = "file opening failed";

// Carries the record count, since destroy_params needs it to free each record.
struct TableDeleter {
    int32_t count;
    void operator()(param_record *t) const { destroy_params(t, count); }
};
using Table = std::unique_ptr<param_record, TableDeleter>;

Table parse(const Bytes &b, int32_t size, int32_t count) {
    // The size argument can differ from b.size(), so tests can present a shortened view of the
    // same bytes.
    return Table(load_from_array(b.data(), size, count), TableDeleter{count});
}

bool aligned64(const void *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// perror() output: the message, then ": " and the system error text.
bool starts_with(const std::string &text, const char *prefix) {
    // If text is shorter than prefix, the compared substring is shorter, so it reports no match.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Small seeded set with awkward values: empty record, -0, NaN payload,
// denormal, infinity, power-of-two and odd lengths.
WeightSet awkward_set(uint32_t seed) {
    // Record lengths are 2, 0, 16, 33 and 1.
    WeightSet set = {{1.5f, -0.0f}, {}, std::vector<float>(16), std::vector<float>(33), {7.0f}};
    uint32_t s = seed;
    for (auto &rec : set)
        for (float &x : rec) {
            s = s * 1664525u + 1013904223u;
            // (s>>8) - 2^23 spans [-2^23, 2^23); dividing by 2^20 gives values in [-8, 8).
            x = float(int32_t(s >> 8) - (1 << 23)) / float(1 << 20);
        }
    set[2][3] = std::numeric_limits<float>::denorm_min();
    set[2][4] = std::numeric_limits<float>::infinity();
    // A NaN with payload bits set. The bitwise comparisons fail if a loader rewrites NaN bits.
    uint32_t nan_bits = 0x7FC01234u;
    std::memcpy(&set[3][5], &nan_bits, 4);
    // Set again after the random fill, which overwrote the -0 from the initializer.
    set[0][1] = -0.0f;
    return set;
}

void expect_bits_equal(const param_record *t, const WeightSet &set) {
    // Checks every record, including empty ones, for length and a non-null data pointer. memcmp
    // runs only on records with values.
    for (size_t i = 0; i < set.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_EQ(t[i].length, int32_t(set[i].size()));
        ASSERT_NE(t[i].data, nullptr);
        if (!set[i].empty()) {
            EXPECT_EQ(std::memcmp(t[i].data, set[i].data(), set[i].size() * 4), 0);
        }
    }
}

// Writes little-endian bytes whatever the host's byte order, matching how the blob stores counts.
void put_i32(Bytes &b, size_t at, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = static_cast<unsigned char>(u >> (8 * k));
}

// The process id in the name keeps concurrently running test binaries from sharing a file.
std::string temp_path(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/calyx_params_test_" + name + "_" +
           std::to_string(long(getpid()));
}

// An ASSERT failure here returns only from this helper. The caller continues, and its own checks
// then fail.
void write_bytes(const std::string &path, const Bytes &b, size_t n) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, n, f), n);
    std::fclose(f);
}

// ---------------------------------------------------------------------------

TEST(ParamsBlob, BuiltInBlobHoldsTheNinetyRecordLayout) {
    // The symbol's recorded size must equal the build-time constant before the blob is parsed with
    // it.
    EXPECT_EQ(PARAMS_90_size, uint32_t(CALYX_PARAMS_90_BYTES));
    param_record *t = load_from_array(PARAMS_90, CALYX_PARAMS_90_BYTES, CALYX_PARAMS_90_COUNT);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(aligned64(PARAMS_90));
    EXPECT_TRUE(aligned64(t));
    int64_t total = 0;
    for (int i = 0; i < CALYX_PARAMS_90_COUNT; ++i) {
        EXPECT_EQ(t[i].length, calyx_weights::record_length(i)) << "record " << i;
        EXPECT_TRUE(aligned64(t[i].data)) << "record " << i;
        total += t[i].length;
    }
    // Consumed exactly: counts plus elements fill the blob to its last byte.
    EXPECT_EQ(total, 2303162);
    // Each record costs a 4-byte count plus 4 bytes per value. 4 × (2303162 + 90) = 9213008 bytes,
    // the whole blob.
    EXPECT_EQ(4 * (total + CALYX_PARAMS_90_COUNT), int64_t(CALYX_PARAMS_90_BYTES));
    EXPECT_EQ(t[0].length, 576);
    EXPECT_EQ(t[88].length, 10);
    EXPECT_EQ(t[89].length, 10);
    destroy_params(t, CALYX_PARAMS_90_COUNT);
}

TEST(ParamsLayout, AcceptsTheBuiltInBlobAndNamesTheFirstRecordThatDiffers) {
    param_record *t = load_from_array(PARAMS_90, CALYX_PARAMS_90_BYTES, CALYX_PARAMS_90_COUNT);
    ASSERT_NE(t, nullptr);
    char why[160] = "untouched";
    // A matching layout returns -1 and leaves the message buffer untouched.
    EXPECT_EQ(check_params_layout(t, CALYX_PARAMS_90_COUNT, why, sizeof why), -1);
    EXPECT_STREQ(why, "untouched");
    destroy_params(t, CALYX_PARAMS_90_COUNT);

    // A blob of another layout parses (the loader only needs well-formed
    // records), and the layout check names the record that does not fit.
    calyx_weights::WeightSet set = calyx_weights::random_set(5);
    // One value too few in one record and one too many in another. The report must name the record
    // that comes first.
    set[CALYX_REC_E3_PW].pop_back();
    set[CALYX_REC_DF_LIN_OUT].push_back(0.0f);
    const std::vector<unsigned char> blob = calyx_weights::encode_blob(set);
    t = load_from_array(blob.data(), int32_t(blob.size()), CALYX_PARAMS_90_COUNT);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(check_params_layout(t, CALYX_PARAMS_90_COUNT, why, sizeof why), CALYX_REC_E3_PW);
    EXPECT_STREQ(why, "weight record 12 (e3_pw) holds 4095 values; the network needs 4096");
    // With no buffer the index is still returned.
    EXPECT_EQ(check_params_layout(t, CALYX_PARAMS_90_COUNT, nullptr, 0), CALYX_REC_E3_PW);
    // A short message buffer gets a terminated prefix.
    char tiny[8];
    // A buffer of 8 holds 7 characters plus the terminator, which is exactly "weight ".
    check_params_layout(t, CALYX_PARAMS_90_COUNT, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "weight ");
    destroy_params(t, CALYX_PARAMS_90_COUNT);

    // The wrong number of records, or no table, is reported as such.
    t = load_from_array(PARAMS_90, CALYX_PARAMS_90_BYTES, 89);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(check_params_layout(t, 89, why, sizeof why), 89);
    EXPECT_STREQ(why, "weight table has 89 records; the network needs 90");
    destroy_params(t, 89);
    // A null table is reported the same way as a wrong count: the expected count is returned.
    EXPECT_EQ(check_params_layout(nullptr, CALYX_PARAMS_90_COUNT, nullptr, 0), CALYX_PARAMS_90_COUNT);
}

TEST(ParamsBlob, InPlaceTablesBorrowTheBlobAndRunTheModelAlike) {
    // The engine's loader points into the constant blob instead of copying
    // 9.2 MB per handle: the same values, and the network computes the same
    // bits from either table.
    const Bytes b = calyx_weights::encode_blob(calyx_weights::random_set(21));
    param_record *copy = load_from_array(b.data(), int32_t(b.size()), 90);
    // Borrows the values from b instead of copying them, so b must outlive the table.
    param_record *borrowed = load_from_array_in_place(b.data(), int32_t(b.size()), 90);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(borrowed, nullptr);
    for (int i = 0; i < 90; ++i) {
        ASSERT_EQ(borrowed[i].length, copy[i].length) << i;
        const auto *at = reinterpret_cast<const unsigned char *>(borrowed[i].data);
        // The data must lie strictly after the blob's start, past the first 4-byte count, and end
        // within the blob.
        EXPECT_TRUE(at > b.data() && at + 4 * size_t(borrowed[i].length) <= b.data() + b.size()) << i;
        EXPECT_EQ(0, std::memcmp(borrowed[i].data, copy[i].data, 4 * size_t(copy[i].length))) << i;
    }
    ModelStateBuffers sa, sb;
    std::vector<float> erb(32), spec(192), ga(32), gb(32), da(960), db(960);
    for (int frame = 0; frame < 6; ++frame) {
        for (size_t i = 0; i < erb.size(); ++i) erb[i] = std::sin(0.3f * float(i + frame));
        for (size_t i = 0; i < spec.size(); ++i) spec[i] = std::cos(0.1f * float(i * frame));
        // Separate states so the two tables are compared under identical histories.
        model(erb.data(), spec.data(), ga.data(), da.data(), copy, sa.get());
        model(erb.data(), spec.data(), gb.data(), db.data(), borrowed, sb.get());
        ASSERT_EQ(ga, gb) << frame;
        ASSERT_EQ(0, std::memcmp(da.data(), db.data(), da.size() * 4)) << frame;
    }
    destroy_params(copy, 90);
    destroy_params(borrowed, 90);  // frees only the table: the blob stays

    // The built-in blob itself, and a misaligned blob (copied instead).
    param_record *builtin = load_from_array_in_place(PARAMS_90, CALYX_PARAMS_90_BYTES, 90);
    ASSERT_NE(builtin, nullptr);
    // The first record's values begin right after its 4-byte count.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(builtin[0].data), PARAMS_90 + 4);
    destroy_params(builtin, 90);
    const WeightSet set = awkward_set(3);
    // One leading byte shifts the encoded blob one byte past the vector's start.
    Bytes shifted(1);
    const Bytes enc = calyx_weights::encode_blob(set);
    shifted.insert(shifted.end(), enc.begin(), enc.end());
    param_record *moved = load_from_array_in_place(shifted.data() + 1, int32_t(enc.size()),
                                                   int32_t(set.size()));
    ASSERT_NE(moved, nullptr);
    expect_bits_equal(moved, set);
    // The loader copies the values to an aligned allocation instead of pointing into the shifted
    // bytes.
    EXPECT_TRUE(aligned64(moved[0].data)) << "a misaligned blob is copied";
    destroy_params(moved, int32_t(set.size()));
    // A blob too short for its records is refused, with the usual message.
    testing::internal::CaptureStderr();
    // 1000 bytes end inside a record's values, so the in-place loader reports the same
    // missing-position error as the copying loader.
    EXPECT_EQ(nullptr, load_from_array_in_place(b.data(), 1000, 90));
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kNoPos));
}

TEST(ParamsBlob, GeneratedSetsHaveTheBuiltInByteLength) {
    EXPECT_EQ(int64_t(calyx_weights::encode_blob(calyx_weights::transparent_set()).size()), calyx_weights::kBlobBytes);
    EXPECT_EQ(int64_t(calyx_weights::encode_blob(calyx_weights::random_set(7)).size()), calyx_weights::kBlobBytes);
    // Same seed, same bytes; another seed, other bytes.
    EXPECT_EQ(calyx_weights::encode_blob(calyx_weights::random_set(7)), calyx_weights::encode_blob(calyx_weights::random_set(7)));
    EXPECT_NE(calyx_weights::encode_blob(calyx_weights::random_set(7)), calyx_weights::encode_blob(calyx_weights::random_set(8)));
}

TEST(ParamsBlob, ParsesEveryRecordBitForBitAndAligned) {
    const WeightSet set = awkward_set(11);
    const Bytes b = calyx_weights::encode_blob(set);
    // Both loaders must give back every float bit for bit, including the NaN payload, the denormal
    // and -0.
    for (auto loader : {load_from_array, load_from_array_fp16}) {
        Table t(loader(b.data(), int32_t(b.size()), int32_t(set.size())), TableDeleter{int32_t(set.size())});
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(aligned64(t.get()));
        expect_bits_equal(t.get(), set);
        for (size_t i = 0; i < set.size(); ++i) EXPECT_TRUE(aligned64(t.get()[i].data));
        // The empty record still owns a valid allocation.
        EXPECT_NE(t.get()[1].data, nullptr);
    }
}

TEST(ParamsBlob, TrailingBytesAndFewerRecordsAreIgnored) {
    const WeightSet set = awkward_set(12);
    Bytes b = calyx_weights::encode_blob(set);
    // Five extra bytes after the last record, with only 3 records requested. Records 3 and 4 and
    // the trailing bytes are all ignored.
    b.insert(b.end(), {1, 2, 3, 4, 5});
    Table t = parse(b, int32_t(b.size()), 3);
    ASSERT_NE(t, nullptr);
    expect_bits_equal(t.get(), WeightSet(set.begin(), set.begin() + 3));
}

TEST(ParamsBlob, CountBelowOneGivesEmptyTable) {
    const Bytes b = calyx_weights::encode_blob(awkward_set(13));
    // Zero, negative and the most negative count all yield a table to be freed with the same
    // count.
    for (int32_t count : {0, -1, std::numeric_limits<int32_t>::min()}) {
        param_record *t = load_from_array(b.data(), int32_t(b.size()), count);
        EXPECT_NE(t, nullptr);
        destroy_params(t, count);
    }
    destroy_params(nullptr, 90);  // accepted, nothing happens
}

TEST(ParamsBlob, ZeroLengthRecordConsumesFourBytes) {
    const Bytes b = calyx_weights::encode_blob({{}, {2.0f}});
    // An empty record is just its 4-byte count; the next record takes 4 + 4 bytes, 12 in all.
    ASSERT_EQ(b.size(), 12u);
    Table t = parse(b, 12, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t.get()[0].length, 0);
    EXPECT_EQ(t.get()[1].length, 1);
    EXPECT_EQ(t.get()[1].data[0], 2.0f);
}

TEST(ParamsBlob, ShortBlobReportsPosInsideTheLastRecord) {
    const WeightSet set = awkward_set(14);
    const Bytes b = calyx_weights::encode_blob(set);
    testing::internal::CaptureStderr();
    // Dropping 4 bytes removes the single value of the last record, whose count is still present,
    // so the error names pos.
    Table t = parse(b, int32_t(b.size()) - 4, int32_t(set.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(starts_with(err, kNoPos)) << err;
}

TEST(ParamsBlob, BlobEndingBetweenRecordsReportsLength) {
    const WeightSet set = awkward_set(15);
    const Bytes b = calyx_weights::encode_blob(set);
    testing::internal::CaptureStderr();
    // One record more than the blob holds: the data ends exactly where the next count would start.
    Table t = parse(b, int32_t(b.size()), int32_t(set.size()) + 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(starts_with(err, kNoLength)) << err;
}

// Every cut of the blob short of its full length fails, with the message
// that names where the data ran out.
TEST(ParamsBlob, EveryTruncationFailsWithTheRightMessage) {
    const WeightSet set = awkward_set(16);
    const Bytes b = calyx_weights::encode_blob(set);
    std::vector<size_t> record_start;
    // Offsets of each count field. For these lengths the starts are 0, 12, 16, 84 and 220, and the
    // blob is 228 bytes.
    size_t at = 0;
    for (const auto &rec : set) {
        record_start.push_back(at);
        at += 4 + 4 * rec.size();
    }
    for (size_t cut = 0; cut < b.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        bool in_count = false;
        // A cut inside a count field, such as 14 (12 to 15), must report length; a cut such as 20,
        // inside record 2's values, must report pos. Cut 0 falls in record 0's count.
        for (size_t s : record_start) in_count = in_count || (cut >= s && cut < s + 4);
        testing::internal::CaptureStderr();
        Table t = parse(b, int32_t(cut), int32_t(set.size()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(starts_with(err, in_count ? kNoLength : kNoPos)) << err;
    }
    // A negative size is no data at all.
    testing::internal::CaptureStderr();
    // A negative size is treated like zero bytes, so the first count is already missing.
    EXPECT_EQ(parse(b, -8, 1), nullptr);
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kNoLength));
}

// A record count far beyond what the data can hold fails at the first
// missing count, without reserving a table for all of them.
TEST(ParamsBlob, HugeRecordCountFailsAtTheEndOfTheData) {
    const WeightSet set = awkward_set(19);
    const Bytes b = calyx_weights::encode_blob(set);
    testing::internal::CaptureStderr();
    // INT32_MAX records must fail when the data runs out, after the five real records, not when
    // reserving a table up front.
    Table t = parse(b, int32_t(b.size()), std::numeric_limits<int32_t>::max());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(starts_with(err, kNoLength)) << err;

    const std::string path = temp_path("hugecount");
    write_bytes(path, b, b.size());
    testing::internal::CaptureStderr();
    // The file loader must behave the same way on the same bytes.
    EXPECT_EQ(load_from_file(path.c_str(), std::numeric_limits<int32_t>::max()), nullptr);
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kNoLength));
    std::remove(path.c_str());
}

TEST(ParamsBlob, NegativeElementCountIsAFormatError) {
    const WeightSet set = awkward_set(17);
    for (int32_t bad : {-1, -16, std::numeric_limits<int32_t>::min()}) {
        for (size_t record : {size_t(0), size_t(3)}) {
            Bytes b = calyx_weights::encode_blob(set);
            size_t at = 0;
            // The bad count goes at offset 0 (record 0) or offset 84 (record 3).
            for (size_t i = 0; i < record; ++i) at += 4 + 4 * set[i].size();
            put_i32(b, at, bad);
            testing::internal::CaptureStderr();
            Table t = parse(b, int32_t(b.size()), int32_t(set.size()));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(t, nullptr) << "count " << bad << " in record " << record;
            EXPECT_TRUE(starts_with(err, kNegative)) << err;
        }
    }
}

// Seeded random corruption of the count fields: each parse either fails
// cleanly or yields records that lie inside the blob.
TEST(ParamsBlob, CorruptedCountsNeverReadOutsideTheBlob) {
    const uint32_t seed = 20261208;
    SCOPED_TRACE("seed " + std::to_string(seed));
    uint32_t s = seed;
    auto next = [&s] { return s = s * 1664525u + 1013904223u; };
    const WeightSet set = awkward_set(18);
    const Bytes clean = calyx_weights::encode_blob(set);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes b = clean;
        size_t at = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            // About one count in three is replaced. Odd draws give a large non-negative value up
            // to 2^31-1; even draws give a small value in [-8, 55], which may be negative or just
            // past the real length.
            if (next() % 3 == 0) {
                const uint32_t r = next();
                put_i32(b, at, (r & 1) ? int32_t(r >> 1) : int32_t(r % 64) - 8);
            }
            at += 4 + 4 * set[i].size();
        }
        testing::internal::CaptureStderr();
        Table t = parse(b, int32_t(b.size()), int32_t(set.size()));
        testing::internal::GetCapturedStderr();
        // A successful parse must not have gone past the data: lengths are non-negative and counts
        // plus values fit in the blob.
        if (t != nullptr) {
            int64_t used = 0;
            for (size_t i = 0; i < set.size(); ++i) {
                ASSERT_GE(t.get()[i].length, 0);
                used += 4 + 4 * int64_t(t.get()[i].length);
            }
            EXPECT_LE(used, int64_t(b.size()));
        }
    }
}

// ---------------------------------------------------------------------------

TEST(ParamsFile, SaveThenLoadReproducesEveryBit) {
    const WeightSet set = awkward_set(21);
    const Bytes b = calyx_weights::encode_blob(set);
    Table src = parse(b, int32_t(b.size()), int32_t(set.size()));
    ASSERT_NE(src, nullptr);
    const std::string path = temp_path("roundtrip");
    save_to_file(path.c_str(), src.get(), int32_t(set.size()));

    // The file is the blob format itself.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Asking for one byte more shows that the file holds nothing after the blob.
    Bytes on_disk(b.size() + 1);
    EXPECT_EQ(std::fread(on_disk.data(), 1, on_disk.size(), f), b.size());
    std::fclose(f);
    on_disk.resize(b.size());
    EXPECT_EQ(on_disk, b);

    Table back(load_from_file(path.c_str(), int32_t(set.size())), TableDeleter{int32_t(set.size())});
    ASSERT_NE(back, nullptr);
    expect_bits_equal(back.get(), set);
    // Power-of-two tensors of 16 or more elements come back aligned.
    EXPECT_TRUE(aligned64(back.get()[2].data));
    std::remove(path.c_str());
}

TEST(ParamsFile, EveryTruncationFailsWithoutAPartialTable) {
    const WeightSet set = awkward_set(22);
    const Bytes b = calyx_weights::encode_blob(set);
    const std::string path = temp_path("truncated");
    for (size_t cut = 0; cut < b.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        write_bytes(path, b, cut);
        testing::internal::CaptureStderr();
        param_record *t = load_from_file(path.c_str(), int32_t(set.size()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(starts_with(err, kNoLength) || starts_with(err, kNoPos)) << err;
        // t is null here; destroy_params on null does nothing.
        destroy_params(t, int32_t(set.size()));
    }
    write_bytes(path, b, b.size());
    Table whole(load_from_file(path.c_str(), int32_t(set.size())), TableDeleter{int32_t(set.size())});
    EXPECT_NE(whole, nullptr);
    std::remove(path.c_str());
}

// A pipe has no known size: short data is found by the reads alone.
TEST(ParamsFile, PipeInputIsReadAndTruncationDetected) {
    const WeightSet set = awkward_set(25);
    const Bytes b = calyx_weights::encode_blob(set);
    const std::string path = temp_path("fifo");
    std::remove(path.c_str());
    // Opening a FIFO blocks until both ends are open, so the writer runs on its own thread.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (size_t cut : {b.size(), b.size() - 4, size_t(6), size_t(0)}) {
        SCOPED_TRACE("bytes written " + std::to_string(cut));
        std::thread writer([&] { write_bytes(path, b, cut); });
        testing::internal::CaptureStderr();
        Table t(load_from_file(path.c_str(), int32_t(set.size())), TableDeleter{int32_t(set.size())});
        const std::string err = testing::internal::GetCapturedStderr();
        writer.join();
        if (cut == b.size()) {
            ASSERT_NE(t, nullptr) << err;
            expect_bits_equal(t.get(), set);
        } else {
            EXPECT_EQ(t, nullptr);
            // With 0 bytes the first count is missing. With 6 bytes the data ends inside record
            // 0's values (bytes 4 to 11), and with 4 bytes short it ends inside the last record's
            // values.
            EXPECT_TRUE(starts_with(err, cut == 0 ? kNoLength : kNoPos)) << err;
        }
    }
    std::remove(path.c_str());
}

TEST(ParamsFile, NegativeOrHugeCountIsRejectedBeforeAllocating) {
    const WeightSet set = awkward_set(23);
    const std::string path = temp_path("badcount");
    for (int32_t bad : {-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        Bytes b = calyx_weights::encode_blob(set);
        // Offset 12 is record 1's count. A negative value gives the negative-length error;
        // INT32_MAX asks for more values than the file holds, which gives pos.
        put_i32(b, 4 + 4 * set[0].size(), bad);
        write_bytes(path, b, b.size());
        testing::internal::CaptureStderr();
        param_record *t = load_from_file(path.c_str(), int32_t(set.size()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr) << bad;
        EXPECT_TRUE(starts_with(err, bad < 0 ? kNegative : kNoPos)) << err;
    }
    std::remove(path.c_str());
}

TEST(ParamsFile, MissingFileAndCountZero) {
    // The path goes through a directory that does not exist, so fopen fails.
    const std::string missing = temp_path("missing") + "/none/here";
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_from_file(missing.c_str(), 3), nullptr);
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kOpen));
    testing::internal::CaptureStderr();
    // Opening is tried even with a count of zero, so a missing file still fails.
    EXPECT_EQ(load_from_file(missing.c_str(), 0), nullptr);
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kOpen));

    const std::string path = temp_path("empty");
    // An empty file with count 0 gives a valid, empty table.
    write_bytes(path, Bytes{0}, 0);
    param_record *t = load_from_file(path.c_str(), 0);
    EXPECT_NE(t, nullptr);
    destroy_params(t, 0);
    std::remove(path.c_str());
}

TEST(ParamsFile, SaveToUncreatablePathReports) {
    const WeightSet set = awkward_set(24);
    const Bytes b = calyx_weights::encode_blob(set);
    Table t = parse(b, int32_t(b.size()), int32_t(set.size()));
    const std::string bad = temp_path("missing") + "/none/out.bin";
    testing::internal::CaptureStderr();
    // A save that cannot open its file prints the perror message.
    save_to_file(bad.c_str(), t.get(), int32_t(set.size()));
    EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(), kOpen));
}

// ---------------------------------------------------------------------------

TEST(ParamsHelpers, PowerOfTwoReadsTheValueAsSigned) {
    struct Case { uint32_t v; bool expected; };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, false}, Case{16, true},
                         Case{24, false}, Case{1u << 30, true}, Case{2147483648u, false},
                         Case{0xFFFFFFFFu, false}}) {
        // The value is read as a 32-bit signed integer: 2147483648 becomes the most negative value
        // and 0xFFFFFFFF becomes -1, so both count as not powers of two.
        EXPECT_EQ(is_power_of_two(c.v), c.expected) << c.v;
    }
}

TEST(ParamsHelpers, ConversionsCopyExactlyNElements) {
    const float src[6] = {1.0f, -0.0f, 3.5f, std::numeric_limits<float>::infinity(), -2.0f, 9.0f};
    using Fn = void (*)(const float *, float *, uint64_t);
    // Each conversion is called through a float-to-float signature and must copy the bits
    // unchanged.
    for (Fn fn : {Fn(convert_float_to_dtype_t), Fn(convert_dtype_t_to_float), Fn(convert_dtype_t_to_dtype_t)}) {
        float dst[6] = {7, 7, 7, 7, 7, 7};
        // A count of zero must leave all six sentinels untouched.
        fn(src, dst, 0);
        for (float v : dst) EXPECT_EQ(v, 7.0f);
        fn(src, dst, 5);
        EXPECT_EQ(std::memcmp(dst, src, 5 * sizeof(float)), 0);
        // Five elements copied; the sixth keeps its sentinel.
        EXPECT_EQ(dst[5], 7.0f);
    }
}

}  // namespace
