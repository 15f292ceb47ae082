// Fuzz target: the parameter loaders (from memory, as float or fp16 storage,
// and from a file). Whatever the bytes, a loader returns a table whose
// records it can release, or null; an accepted table holds exactly the
// records the bytes describe.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Walks the records as the format defines them; the count of bytes they
// take, or -1 when the bytes do not hold `count` records.
int64_t described_bytes(const uint8_t *data, size_t size, int32_t count) {
    size_t at = 0;
    for (int32_t r = 0; r < count; ++r) {
        if (size - at < 4) return -1;
        int32_t n;
        std::memcpy(&n, data + at, 4);
        if (n < 0 || static_cast<uint64_t>(n) * 4 > size - at - 4) return -1;
        at += 4 + static_cast<size_t>(n) * 4;
    }
    return static_cast<int64_t>(at);
}

void check(param_record *table, const uint8_t *data, size_t size, int32_t count) {
    const bool valid = described_bytes(data, size, count) >= 0;
    require((table != nullptr) == valid);
    if (!table) return;
    size_t at = 0;
    for (int32_t r = 0; r < count; ++r) {
        int32_t n;
        std::memcpy(&n, data + at, 4);
        require(table[r].length == n);
        if (n > 0) require(std::memcmp(table[r].data, data + at + 4, 4 * size_t(n)) == 0);
        at += 4 + 4 * size_t(n);
    }
    destroy_params(table, count);
}

int g_file = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // One in-memory file for the file loader, rewritten for every input.
    g_file = memfd_create("calyx-params-fuzz", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte chooses the record count, the rest is the blob.
    if (size < 1 || size > (1u << 20)) return 0;
    const int32_t count = static_cast<int32_t>(data[0] % 100) - 2;
    const uint8_t *blob = data + 1;
    const size_t bytes = size - 1;
    if (count < 1) {
        param_record *t = load_from_array(blob, static_cast<int32_t>(bytes), count);
        require(t != nullptr);
        destroy_params(t, count);
        return 0;
    }
    check(load_from_array(blob, static_cast<int32_t>(bytes), count), blob, bytes, count);
    check(load_from_array_fp16(blob, static_cast<int32_t>(bytes), count), blob, bytes, count);
    if (g_file >= 0 && ftruncate(g_file, 0) == 0 && pwrite(g_file, blob, bytes, 0) == ssize_t(bytes)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", g_file);
        check(load_from_file(path, count), blob, bytes, count);
    }
    return 0;
}
