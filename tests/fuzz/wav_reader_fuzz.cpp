// Fuzz target: the WAV reader on a file held in memory. Creation must end in
// one of its result codes; an accepted file is drained in blocks of varying
// size (as float and, for 16-bit files, as integers), rewound and read again,
// within a number of reads that the file's size bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "wav_reader.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Reads the whole data chunk; every read delivers a full block, and the reads
// end within what the data length allows.
void drain(OWavIO::OWavReader &r, size_t block, unsigned long long dataLength, bool asShort) {
    std::vector<float> f(block);
    std::vector<short> s(block);
    const unsigned bytes = r.getBitsPerSample() / 8u;
    const unsigned long long limit = dataLength / (block * bytes) + 2;
    unsigned long long reads = 0;
    for (;;) {
        const unsigned more = asShort ? r.readAudioSamples(s.data(), s.size())
                                      : r.readAudioSamples(f.data(), f.size());
        require(more <= 1);
        if (!more) break;
        require(++reads < limit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte chooses the block size, the rest is the file.
    if (size < 1) return 0;
    const size_t block = 1 + data[0] % 97;
    std::istringstream stream(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
    OWavIO::OWavReader reader;
    unsigned long long dataLength = 7;
    const unsigned rc = reader.createWavReader(stream, &dataLength);
    if (rc != OWavIO::kWavOk) {
        require(rc >= OWavIO::kReaderEmptyFile && rc <= OWavIO::kReaderBadFormat);
        require(dataLength == 0);
        return 0;
    }
    const unsigned bits = reader.getBitsPerSample();
    require(bits == 16 || bits == 24 || bits == 32);
    require(reader.getNumChannels() > 0 && reader.getSampleRate() >= 4000);
    drain(reader, block, dataLength, false);
    require(reader.seekToWavDataBegin() == OWavIO::kWavOk);
    drain(reader, block * 3, dataLength, bits == 16);
    require(reader.closeWavReader() == OWavIO::kWavOk);
    return 0;
}
