// OWavReader: chunk walk, formats, conversions, end-of-data results.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "wav_test_util.h"
#include "wavio/wav_reader.h"

using namespace wavtest;
using OWavIO::OWavReader;

namespace {

// Appends each sample through put16 in order, two bytes per sample.
Bytes pcm16Data(std::initializer_list<int16_t> v) {
    Bytes b;
    for (int16_t s : v) put16(b, uint16_t(s));
    return b;
}

// Opens `file` through a caller-owned stream; returns the creation result.
unsigned openBytes(OWavReader &r, std::istringstream &s, const Bytes &file,
                   unsigned long long *len = nullptr) {
    // The caller owns the stream, so it outlives createWavReader and every later read; the reader
    // is handed s itself.
    s.str(std::string(file.begin(), file.end()));
    return r.createWavReader(s, len);
}

} // namespace

// With one fmt chunk and one data chunk, riffFile yields 44 bytes of headers plus 8 data bytes for
// four 16-bit samples.
TEST(WavReaderHeader, Plain44ByteFile) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 16000, 16));
    putChunk(chunks, "data", pcm16Data({0x7FFF, -0x8000, 1, -1}));
    const Bytes file = riffFile(chunks);
    ASSERT_EQ(44u + 8u, file.size());
    OWavReader r;
    std::istringstream s;
    // Prefilled with 99 to show that createWavReader writes the data length: 4 samples x 2 bytes =
    // 8.
    unsigned long long len = 99;
    ASSERT_EQ(1u, openBytes(r, s, file, &len));
    EXPECT_EQ(8u, len);
    EXPECT_EQ(16000u, r.getSampleRate());
    EXPECT_EQ(1u, r.getNumChannels());
    EXPECT_EQ(16u, r.getBitsPerSample());
    // Derived fields: 16000 Hz x 1 channel x 2 bytes gives 32000 bytes per second and a 2-byte
    // block. The fields that only the extensible form carries read 0 for a plain format.
    EXPECT_EQ(32000u, r.getBytesPerSecond());
    EXPECT_EQ(2u, r.getBlockAlignment());
    EXPECT_EQ(0u, r.getValidBitsPerSample());
    EXPECT_EQ(0u, r.getChannelMask());
    EXPECT_EQ(0u, r.getOWavIoExtensionVersion());
    EXPECT_EQ(8u, r.getDataLength());
    float out[4];
    // A read that ends exactly at the end of the data returns 0, as EndOfDataResults also shows.
    EXPECT_EQ(0u, r.readAudioSamples(out, 4));
    // Samples are divided by 32768, so -32768 maps to exactly -1 and 32767 stays just below 1.
    EXPECT_EQ(32767.0f / 32768.0f, out[0]);
    EXPECT_EQ(-1.0f, out[1]);
    EXPECT_EQ(1.0f / 32768.0f, out[2]);
    EXPECT_EQ(-1.0f / 32768.0f, out[3]);
    EXPECT_EQ(1u, r.closeWavReader()); // caller's stream: nothing to close
}

TEST(WavReaderHeader, EighteenByteFmtAndOddUnknownChunk) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 2, 22050, 16, 2));
    // A 5-byte chunk is followed by a pad byte, and the reader must skip it to find the data chunk
    // at the right offset.
    putChunk(chunks, "LIST", {'a', 'b', 'c', 'd', 'e'}); // odd: pad byte follows
    putChunk(chunks, "data", pcm16Data({100, -100}));
    OWavReader r;
    std::istringstream s;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks)));
    EXPECT_EQ(2u, r.getNumChannels());
    EXPECT_EQ(22050u, r.getSampleRate());
    // The short overload delivers the raw 16-bit values.
    short out[2] = {0, 0};
    EXPECT_EQ(0u, r.readAudioSamples(out, 2));
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(-100, out[1]);
}

TEST(WavReaderHeader, FormatRefusalsAndLimits) {
    struct Case { Bytes fmt; unsigned want; };
    // Accepted cases expect 1. Code 1005 covers integer widths 32, 8 and 20 and the extensible
    // 32-bit layouts; 1003 covers a rate of 3999, next to an accepted 4000; 1004 covers zero
    // channels; 1008 covers the other refused encodings.
    const Case cases[] = {
        {fmtBody(1, 1, 48000, 32), 1005},   // 32-bit integer PCM
        {fmtBody(1, 1, 48000, 8), 1005},
        {fmtBody(1, 1, 48000, 20), 1005},
        {fmtBody(1, 1, 3999, 16), 1003},
        {fmtBody(1, 0, 48000, 16), 1004},
        {fmtBody(1, 1, 4000, 16), 1},
        {fmtBody(3, 1, 48000, 32), 1},
        {fmtExtensible(1, 48000, 32, 32, 4, 3), 1},
        {fmtExtensible(2, 48000, 24, 20, 3, 1), 1},
        // Encodings the conversions do not implement are refused, never
        // decoded as something else: 32-bit integers in the extensible form
        // (what sox writes for -b 32), "float" of 16 or 24 bits, compressed
        // tags such as 0x55, and unknown sub-formats.
        {fmtExtensible(1, 48000, 32, 32, 4, 1), 1005},
        {fmtExtensible(2, 48000, 32, 24, 3, 1), 1005},
        {fmtBody(3, 1, 48000, 16), 1008},
        {fmtBody(3, 1, 48000, 24), 1008},
        {fmtExtensible(1, 48000, 16, 16, 4, 3), 1008},
        {fmtBody(0x55, 1, 48000, 16), 1008},
        {fmtBody(2, 1, 48000, 16), 1008},
        {fmtExtensible(1, 48000, 16, 16, 4, 0x55), 1008},
    };
    // Each case gets a 12-byte data chunk, so len must be 12 when the file is accepted and be
    // reset from 7 to 0 when it is refused. The failure message shows the 16-bit field at offset
    // 14 of the fmt body.
    for (const Case &c : cases) {
        Bytes chunks;
        putChunk(chunks, "fmt ", c.fmt);
        putChunk(chunks, "data", Bytes(12, 0));
        OWavReader r;
        std::istringstream s;
        unsigned long long len = 7;
        EXPECT_EQ(c.want, openBytes(r, s, riffFile(chunks), &len)) << get16(c.fmt, 14);
        EXPECT_EQ(c.want == 1 ? 12u : 0u, len);
    }
    // No "fmt " chunk at all.
    Bytes chunks;
    putChunk(chunks, "data", Bytes(4, 0));
    OWavReader r;
    std::istringstream s;
    // A missing fmt chunk gives the same code as a rate of 3999.
    EXPECT_EQ(1003u, openBytes(r, s, riffFile(chunks)));
    // A format but no "data" chunk: nothing to read is an error, not silence.
    const Bytes list = {'a', 'b', 'c', 'd', 'e'};
    Bytes noData;
    putChunk(noData, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(noData, "LIST", list);
    OWavReader r2;
    std::istringstream s2;
    EXPECT_EQ(OWavIO::kReaderNoData, openBytes(r2, s2, riffFile(noData)));
    // Every code has its own sentence.
    for (unsigned code = 1000; code <= 1008; ++code)
        EXPECT_STRNE("unknown WAV result code", OWavIO::wavResultText(code)) << code;
    EXPECT_STRNE(OWavIO::wavResultText(1006), OWavIO::wavResultText(1007));
}

// The extensible form's valid bits and channel mask reach their own getters, while bits per sample
// keeps the container width of 24.
TEST(WavReaderHeader, ExtensibleFieldsAreRead) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtExtensible(2, 96000, 24, 20, 3, 1));
    putChunk(chunks, "data", Bytes(6, 0));
    OWavReader r;
    std::istringstream s;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks)));
    EXPECT_EQ(20u, r.getValidBitsPerSample());
    EXPECT_EQ(3u, r.getChannelMask());
    EXPECT_EQ(24u, r.getBitsPerSample());
}

// The RF64 length wins over the data chunk's size field. Of the 5 samples stored, only 3 count as
// data, and the read of 5 returns 0 with the rest zeroed.
TEST(WavReaderHeader, Rf64TakesDataLengthFromDs64) {
    Bytes ds64;
    put64(ds64, 200);
    put64(ds64, 6); // data length: 3 samples, although "data" says 0xFFFFFFFF
    put64(ds64, 3);
    put32(ds64, 0);
    Bytes chunks;
    putChunk(chunks, "ds64", ds64);
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", pcm16Data({1, 2, 3, 4, 5}), 0xFFFFFFFF);
    OWavReader r;
    std::istringstream s;
    unsigned long long len = 0;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks, "RF64"), &len));
    EXPECT_EQ(6u, len);
    short out[5];
    EXPECT_EQ(0u, r.readAudioSamples(out, 5));
    EXPECT_EQ(3, out[2]);
    EXPECT_EQ(0, out[3]); // beyond the data length
}

// In a RIFF file the ds64 values of 1000 go unused, and the length is the data chunk's own 4
// bytes.
TEST(WavReaderHeader, Ds64InsideRiffIsIgnored) {
    Bytes ds64;
    put64(ds64, 1000);
    put64(ds64, 1000);
    put64(ds64, 0);
    put32(ds64, 0);
    Bytes chunks;
    putChunk(chunks, "ds64", ds64);
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", pcm16Data({1, 2}));
    OWavReader r;
    std::istringstream s;
    unsigned long long len = 0;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks), &len));
    EXPECT_EQ(4u, len);
}

// Four 24-bit samples of three bytes each. The float read divides by 8388608, so the most negative
// value maps to exactly -1.
TEST(WavReaderSamples, ExactScaleFactors) {
    Bytes d24;
    const uint8_t raw[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    d24.assign(raw, raw + sizeof raw);
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 24));
    putChunk(chunks, "data", d24);
    OWavReader r;
    std::istringstream s;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks)));
    float out[4];
    EXPECT_EQ(0u, r.readAudioSamples(out, 4));
    EXPECT_EQ(-1.0f, out[0]);
    EXPECT_EQ(8388607.0f / 8388608.0f, out[1]);
    EXPECT_EQ(1.0f / 8388608.0f, out[2]);
    EXPECT_EQ(-1.0f / 8388608.0f, out[3]);
    // The 16-bit read of a 24-bit file refuses and leaves the output alone.
    ASSERT_EQ(1u, r.seekToWavDataBegin());
    short untouched[2] = {77, 77};
    EXPECT_EQ(0u, r.readAudioSamples(untouched, 2));
    EXPECT_EQ(77, untouched[0]);
    EXPECT_EQ(77, untouched[1]);
}

TEST(WavReaderSamples, EndOfDataResults) {
    // 6 samples of data; blocks of 2 end exactly, blocks of 4 overrun.
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", pcm16Data({1, 2, 3, 4, 5, 6}));
    OWavReader r;
    std::istringstream s;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks)));
    float out[4];
    // 1 means data remains after the read; the third read of 2 ends exactly at the end of the data
    // and returns 0.
    EXPECT_EQ(1u, r.readAudioSamples(out, 2));
    EXPECT_EQ(1u, r.readAudioSamples(out, 2));
    EXPECT_EQ(0u, r.readAudioSamples(out, 2));
    EXPECT_EQ(6.0f / 32768.0f, out[1]);
    ASSERT_EQ(1u, r.seekToWavDataBegin());
    EXPECT_EQ(1u, r.readAudioSamples(out, 4));
    // The second block of 4 finds only samples 5 and 6 and fills its other two slots with 0.0.
    EXPECT_EQ(0u, r.readAudioSamples(out, 4));
    EXPECT_EQ(5.0f / 32768.0f, out[0]);
    EXPECT_EQ(6.0f / 32768.0f, out[1]);
    EXPECT_EQ(0.0f, out[2]);
    EXPECT_EQ(0.0f, out[3]);
}

// The LIST chunk's 0x55 bytes directly follow the data, so a reader that ignored the data length
// would return them as samples.
TEST(WavReaderSamples, ChunkAfterDataNeverLeaksIntoAudio) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(chunks, "data", pcm16Data({1000, 2000, 3000}));
    putChunk(chunks, "LIST", Bytes(64, 0x55));
    OWavReader r;
    std::istringstream s;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks)));
    float out[8];
    // Prefilled with 9.0 so that any slot left unwritten would show up.
    std::fill(out, out + 8, 9.0f);
    EXPECT_EQ(0u, r.readAudioSamples(out, 8));
    EXPECT_EQ(3000.0f / 32768.0f, out[2]);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(0.0f, out[i]) << i;
    // Further reads deliver silence and keep reporting the end.
    EXPECT_EQ(0u, r.readAudioSamples(out, 8));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0.0f, out[i]) << i;
}

TEST(WavReaderSamples, TruncatedDataReadsWhatIsThere) {
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(1, 1, 48000, 16));
    // The data chunk declares 1000 bytes but only 4 follow, and len still reports 1000.
    putChunk(chunks, "data", pcm16Data({7, 8}), 1000); // declares 1000 bytes
    OWavReader r;
    std::istringstream s;
    unsigned long long len = 0;
    ASSERT_EQ(1u, openBytes(r, s, riffFile(chunks), &len));
    EXPECT_EQ(1000u, len);
    short out[6] = {-1, -1, -1, -1, -1, -1};
    // The read stops at the real end of the stream, returns 0 and zero-fills the remaining slots.
    EXPECT_EQ(0u, r.readAudioSamples(out, 6));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(8, out[1]);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(0, out[i]);
    // The stream state was cleared, so the data can be read again.
    ASSERT_EQ(1u, r.seekToWavDataBegin());
    // Returns 1 because the declared length still has bytes left after one sample.
    EXPECT_EQ(1u, r.readAudioSamples(out, 1));
    EXPECT_EQ(7, out[0]);
}

// Given a path, the reader opens the file itself. After closing, the getters, a second close and a
// seek all return 1000, and reads return 0.
TEST(WavReaderLifecycle, PathFormAndClosedGetters) {
    TempDir dir;
    Bytes chunks;
    putChunk(chunks, "fmt ", fmtBody(3, 1, 48000, 32));
    Bytes data;
    put32(data, 0x3F000000); // 0.5f
    putChunk(chunks, "data", data);
    const std::string path = dir.file("f.wav");
    writeFile(path, riffFile(chunks));
    OWavReader r;
    ASSERT_EQ(1u, r.createWavReader(path.c_str(), nullptr));
    float v = 0;
    EXPECT_EQ(0u, r.readAudioSamples(&v, 1));
    EXPECT_EQ(0.5f, v);
    EXPECT_EQ(1u, r.closeWavReader());
    EXPECT_EQ(1000u, r.getSampleRate());
    EXPECT_EQ(1000u, r.getNumChannels());
    EXPECT_EQ(1000u, r.getDataLength());
    EXPECT_EQ(1000u, r.closeWavReader());
    EXPECT_EQ(1000u, r.seekToWavDataBegin());
    EXPECT_EQ(0u, r.readAudioSamples(&v, 1));

    // A missing path returns 1001 and zeroes len from 5; an empty file returns 1002.
    OWavReader missing;
    unsigned long long len = 5;
    EXPECT_EQ(1001u, missing.createWavReader(dir.file("absent.wav").c_str(), &len));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(1000u, missing.getSampleRate());

    const std::string empty = dir.file("empty.wav");
    writeFile(empty, {});
    OWavReader e;
    EXPECT_EQ(1002u, e.createWavReader(empty.c_str(), nullptr));

    OWavReader fresh; // no stream yet: zeroed fields
    EXPECT_EQ(0u, fresh.getSampleRate());
    // Closing a reader that never opened anything returns 1, the same result as closing one that
    // reads from a caller's stream.
    EXPECT_EQ(1u, fresh.closeWavReader());
}
