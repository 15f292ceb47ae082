// OWavWriter: header bytes, fmt forms, sample encodings, RF64 switch at close.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "wav_test_util.h"
#include "wavio/wav_writer.h"

using namespace wavtest;
using OWavIO::OWavWriter;

namespace {

// Writes `samples` with the given format and returns the file's bytes.
Bytes writeFloats(TempDir &dir, unsigned rate, unsigned short ch, unsigned short bits,
                  const std::vector<float> &samples) {
    const std::string path = dir.file("w.wav");
    OWavWriter w;
    // These are EXPECTs rather than ASSERTs because gtest's ASSERT macros work only in functions
    // that return void. A failure is still recorded, and the file is read back anyway.
    EXPECT_EQ(1u, w.createWavWriter(path.c_str(), rate, ch, bits));
    EXPECT_EQ(1u, w.writeAudioSamples(samples.data(), samples.size()));
    EXPECT_EQ(1u, w.closeWavWriter());
    return readFile(path);
}

// Exposes the close-time header so that sizes of several GiB can be checked
// without writing them.
class HeaderProbe : public OWavWriter {
public:
    // Sets the byte count that the close-time header reports, seeks to byte 0 and rewrites the
    // header over the 116 bytes written at creation. It then closes the stream directly, not
    // through closeWavWriter, so the file stays 116 bytes long while its sizes describe several
    // GiB.
    void rewriteHeaderAs(unsigned long long dataBytes) {
        m_dataBytes = dataBytes;
        m_file.seekp(0, std::ios::beg);
        _writeWavHeader();
        m_file.close();
    }
};

} // namespace

TEST(WavWriterHeader, EmptyMono16IsThe116ByteLayout) {
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    OWavWriter w;
    ASSERT_EQ(1u, w.createWavWriter(path.c_str(), 48000, 1, 16));
    EXPECT_EQ(48000u, w.getSampleRate());
    EXPECT_EQ(1u, w.getNumChannels());
    // 96000 = 48000 Hz × 1 channel × 2 bytes per sample, and the block alignment is 1 channel × 2
    // bytes.
    EXPECT_EQ(96000u, w.getBytesPerSecond());
    EXPECT_EQ(2u, w.getBlockAlignment());
    EXPECT_EQ(16u, w.getBitsPerSample());
    // A plain PCM writer created without valid bits or a mask reports 0 for both.
    EXPECT_EQ(0u, w.getValidBitsPerSample());
    EXPECT_EQ(0u, w.getChannelMask());
    ASSERT_EQ(1u, w.closeWavWriter());
    const Bytes b = readFile(path);
    // 116 bytes = 12 RIFF + 36 JUNK + 12 ORVL + 48 fmt + 8 data header, and the RIFF size is 116 -
    // 8 = 108.
    ASSERT_EQ(116u, b.size());
    EXPECT_EQ("RIFF", idAt(b, 0));
    EXPECT_EQ(108u, get32(b, 4));
    EXPECT_EQ("WAVE", idAt(b, 8));
    EXPECT_EQ("JUNK", idAt(b, 12));
    EXPECT_EQ(28u, get32(b, 16));
    // The JUNK body has the same 28 bytes as a ds64 body, which the RF64 test below expects in
    // this same place.
    for (size_t i = 20; i < 48; ++i) EXPECT_EQ(0, b[i]) << "JUNK byte " << i;
    EXPECT_EQ("ORVL", idAt(b, 48));
    EXPECT_EQ(4u, get32(b, 52));
    EXPECT_EQ(100u, get32(b, 56));
    EXPECT_EQ("fmt ", idAt(b, 60));
    // Even plain PCM gets a 40-byte fmt with a 22-byte zeroed extension, so the first sample is
    // always at offset 116.
    EXPECT_EQ(40u, get32(b, 64));
    EXPECT_EQ(1u, get16(b, 68));      // PCM
    EXPECT_EQ(1u, get16(b, 70));      // channels
    EXPECT_EQ(48000u, get32(b, 72));  // rate
    EXPECT_EQ(96000u, get32(b, 76));  // bytes per second
    EXPECT_EQ(2u, get16(b, 80));      // block alignment
    EXPECT_EQ(16u, get16(b, 82));     // bits
    EXPECT_EQ(22u, get16(b, 84));     // extension size
    for (size_t i = 86; i < 108; ++i) EXPECT_EQ(0, b[i]) << "fmt byte " << i;
    EXPECT_EQ("data", idAt(b, 108));
    EXPECT_EQ(0u, get32(b, 112));
    // Closed: getters report "not open".
    EXPECT_EQ(2000u, w.getSampleRate());
    EXPECT_EQ(2000u, w.getNumChannels());
    EXPECT_EQ(2000u, w.getChannelMask());
    // A second close returns the same not-open code, 2000, instead of rewriting the header.
    EXPECT_EQ(2000u, w.closeWavWriter());
    // After close, a write returns 0 even for a null pointer and zero samples.
    EXPECT_EQ(0u, w.writeAudioSamples(static_cast<const float *>(nullptr), 0));
}

TEST(WavWriterHeader, FloatFilesUseTagThreeAndRawBytes) {
    TempDir dir;
    const std::vector<float> s = {0.25f, -3.5f, std::numeric_limits<float>::denorm_min(), 1e30f};
    const Bytes b = writeFloats(dir, 44100, 2, 32, s);
    // Four floats × 4 bytes give 16 data bytes after the header.
    ASSERT_EQ(116u + 16u, b.size());
    EXPECT_EQ(3u, get16(b, 68));
    // 8 = 2 channels × 4 bytes, and bytes per second is 44100 × 8.
    EXPECT_EQ(8u, get16(b, 80));
    EXPECT_EQ(44100u * 8u, get32(b, 76));
    EXPECT_EQ(16u, get32(b, 112));
    EXPECT_EQ(16u + 108u, get32(b, 4));
    // The float samples, including a denormal and 1e30, are expected as their exact bytes, with no
    // scaling or clamping.
    EXPECT_EQ(0, std::memcmp(b.data() + 116, s.data(), 16));
}

TEST(WavWriterHeader, ExtensibleFormWritesDefaultsToFileOnly) {
    struct Case { unsigned short ch, bits, valid; unsigned mask, fileValid, fileMask, code; };
    const Case cases[] = {
        {2, 24, 20, 0, 20, 3, 1}, // two channels: front left and right
        {1, 24, 20, 0, 20, 4, 1}, // one channel: front centre
        {3, 24, 20, 0, 20, 0, 1}, // no default beyond stereo
        {2, 32, 0, 0x33, 32, 0x33, 3}, // mask alone makes it extensible; float sub-format
    };
    TempDir dir;
    for (const Case &c : cases) {
        const std::string path = dir.file("ext.wav");
        OWavWriter w;
        // A nonzero valid-bits or mask argument makes the file extensible (tag 0xFFFE). The last
        // case passes only a mask.
        ASSERT_EQ(1u, w.createWavWriter(path.c_str(), 48000, c.ch, c.bits, c.valid, c.mask));
        // The getters return the arguments as given, while the file gets defaults: 20 or 32 valid
        // bits, and mask 3 for two channels or 4 for one.
        EXPECT_EQ(c.mask, w.getChannelMask());
        EXPECT_EQ(c.valid, w.getValidBitsPerSample());
        ASSERT_EQ(1u, w.closeWavWriter());
        const Bytes b = readFile(path);
        ASSERT_EQ(116u, b.size());
        EXPECT_EQ(0xFFFEu, get16(b, 68));
        EXPECT_EQ(22u, get16(b, 84));
        EXPECT_EQ(c.fileValid, get16(b, 86)) << c.ch;
        EXPECT_EQ(c.fileMask, get32(b, 88)) << c.ch;
        // The sub-format code matches the plain tag: 1 for 24-bit PCM, 3 for 32-bit float.
        EXPECT_EQ(c.code, get32(b, 92));
        EXPECT_EQ(0x0000u, get16(b, 96));
        EXPECT_EQ(0x0010u, get16(b, 98));
        // Bytes 96 to 107 are the same fixed twelve bytes after the code in every case.
        const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(0, std::memcmp(b.data() + 100, tail, 8));
    }
}

TEST(WavWriterHeader, RefusedFormatsLeaveNoFile) {
    TempDir dir;
    const std::string path = dir.file("refused.wav");
    OWavWriter w;
    // 2002, 2003 and 2004 are bad rate, zero channels and bad width. Both 8 and 20 bits fall
    // outside the 16/24/32 table.
    EXPECT_EQ(2002u, w.createWavWriter(path.c_str(), 3999, 1, 16));
    EXPECT_EQ(2003u, w.createWavWriter(path.c_str(), 48000, 0, 16));
    EXPECT_EQ(2004u, w.createWavWriter(path.c_str(), 48000, 1, 8));
    EXPECT_EQ(2004u, w.createWavWriter(path.c_str(), 48000, 1, 20));
    // None of the four refusals leaves a file behind at the path.
    EXPECT_FALSE(fileExists(path));
    // A path in a directory that does not exist gives 2001, the open failure.
    EXPECT_EQ(2001u, w.createWavWriter(dir.file("no/such/dir.wav").c_str(), 48000, 1, 16));
    // 4000 Hz, the lowest accepted rate, succeeds where 3999 gave 2002.
    EXPECT_EQ(1u, w.createWavWriter(path.c_str(), 4000, 1, 16));
    EXPECT_TRUE(w.isSupportBitsPerSample(24));
    EXPECT_FALSE(w.isSupportBitsPerSample(8));
    // Any nonzero count passes, up to the 16-bit maximum of 65535.
    EXPECT_TRUE(w.isSupportNumChannels(65535));
    EXPECT_FALSE(w.isSupportSampleRate(3999));
}

TEST(WavWriterSamples, Pcm24BytesAndSaturation) {
    TempDir dir;
    const std::vector<float> s = {1.0f, -1.0f, 0.0f, 0.5f, 2.0f, -7.0f, NAN, -0.5f};
    const Bytes b = writeFloats(dir, 48000, 1, 24, s);
    ASSERT_EQ(116u + 24u, b.size());
    // 24-bit words, low byte first: 1.0 gives 0x7FFFFF, -1.0 gives 0x800000 and 0.5 gives
    // 0x400000. 2.0 and -7.0 saturate to those same extremes, NaN gives 0, and -0.5 gives
    // 0xC00000.
    const uint8_t want[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
                            0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
    EXPECT_EQ(0, std::memcmp(b.data() + 116, want, sizeof want));
}

TEST(WavWriterSamples, Pcm16ScalesBy32767AndSaturates) {
    TempDir dir;
    // Beyond +-1.0 the value saturates instead of wrapping around.
    const std::vector<float> s = {1.0f, -1.0f, 0.5f, 0.0f, 1.5f, -1.5f, 1000.0f, -1e9f, NAN};
    const Bytes b = writeFloats(dir, 48000, 1, 16, s);
    ASSERT_EQ(116u + 18u, b.size());
    // Scaling by 32767 with truncation: 0.5 × 32767 = 16383.5 becomes 16383, and -1.0 gives
    // -32767, not -32768. NaN is written as 0.
    const int16_t want[] = {32767, -32767, 16383, 0, 32767, -32767, 32767, -32767, 0};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(want[i], int16_t(get16(b, 116 + 2 * i))) << "sample " << i << " = " << s[i];
    // Byte order check: 32767 is stored as FF 7F and -32767 as 01 80.
    EXPECT_EQ(0xFF, b[116]);
    EXPECT_EQ(0x7F, b[117]);
    EXPECT_EQ(0x01, b[118]);
    EXPECT_EQ(0x80, b[119]);
}

TEST(WavWriterSamples, Pcm16BlocksMatchSampleBySample) {
    // The 32-sample blocked loop and the remainder agree with a direct formula.
    TempDir dir;
    // 103 samples are three full 32-sample blocks plus a 7-sample remainder.
    std::vector<float> s(32 * 3 + 7);
    uint32_t x = 12345;
    for (float &v : s) {
        // A fixed-seed linear congruential generator gives the same samples on every run.
        x = x * 1664525u + 1013904223u;
        // The top 24 bits map to [0, 1), then to [-1.5, 1.5), so about a third of the samples lie
        // beyond ±1 and exercise saturation.
        v = (float(x >> 8) / float(1 << 24)) * 3.0f - 1.5f;
    }
    const Bytes b = writeFloats(dir, 16000, 1, 16, s);
    for (size_t i = 0; i < s.size(); ++i) {
        // The reference clamps to ±32767 after scaling, then truncates toward zero.
        const float y = std::fmax(-32767.0f, std::fmin(32767.0f, s[i] * 32767.0f));
        ASSERT_EQ(int16_t(std::trunc(y)), int16_t(get16(b, 116 + 2 * i))) << i;
    }
}

TEST(WavWriterSamples, OddDataSizeHasNoPadAndExactRiffSize) {
    TempDir dir;
    // Three 24-bit samples make 9 data bytes, an odd count.
    const Bytes b = writeFloats(dir, 8000, 1, 24, {0.1f, 0.2f, 0.3f});
    ASSERT_EQ(116u + 9u, b.size());
    EXPECT_EQ(9u, get32(b, 112));
    // No pad byte follows the data, and the RIFF size is 125 - 8 = 117.
    EXPECT_EQ(b.size() - 8, get32(b, 4));
}

TEST(WavWriterSamples, ShortSamplesOnlyFor16Bit) {
    TempDir dir;
    const short s[3] = {-32768, 1, 32767};
    const std::string p24 = dir.file("s24.wav");
    OWavWriter w24;
    ASSERT_EQ(1u, w24.createWavWriter(p24.c_str(), 48000, 1, 24));
    // Only a 16-bit writer takes short input. The 24-bit writer returns 0 and the file keeps just
    // its 116-byte header.
    EXPECT_EQ(0u, w24.writeAudioSamples(s, 3));
    ASSERT_EQ(1u, w24.closeWavWriter());
    EXPECT_EQ(116u, readFile(p24).size());

    const std::string p16 = dir.file("s16.wav");
    OWavWriter w16;
    ASSERT_EQ(1u, w16.createWavWriter(p16.c_str(), 48000, 1, 16));
    // A count of 0 returns 0 even on a 16-bit writer.
    EXPECT_EQ(0u, w16.writeAudioSamples(s, 0));
    EXPECT_EQ(1u, w16.writeAudioSamples(s, 3));
    ASSERT_EQ(1u, w16.closeWavWriter());
    const Bytes b = readFile(p16);
    ASSERT_EQ(122u, b.size());
    // The shorts are expected verbatim, including -32768, which the float path above never
    // produces.
    EXPECT_EQ(0, std::memcmp(b.data() + 116, s, 6));
}

TEST(WavWriterSamples, BufferGrowsForLargeBlocks) {
    TempDir dir;
    std::vector<float> s(5000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = float(i) / 5000.0f;
    const Bytes b = writeFloats(dir, 48000, 2, 32, s);
    // 5000 floats × 4 bytes are 20000 bytes written in one call, expected intact and in order.
    ASSERT_EQ(116u + 20000u, b.size());
    EXPECT_EQ(0, std::memcmp(b.data() + 116, s.data(), 20000));
}

TEST(WavWriterLifecycle, DestroyWithoutCloseKeepsCreationSizes) {
    TempDir dir;
    const std::string path = dir.file("open.wav");
    {
        OWavWriter w;
        ASSERT_EQ(1u, w.createWavWriter(path.c_str(), 48000, 1, 16));
        const float s[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        ASSERT_EQ(1u, w.writeAudioSamples(s, 4));
    }
    const Bytes b = readFile(path);
    // The samples reach the file (116 + 4 × 2 = 124 bytes), but without a close the header keeps
    // its creation sizes: RIFF 108 and data 0.
    ASSERT_EQ(124u, b.size());
    EXPECT_EQ(108u, get32(b, 4));
    EXPECT_EQ(0u, get32(b, 112));
}

TEST(WavWriterLifecycle, SecondCreationFinishesTheFirstFile) {
    TempDir dir;
    const std::string first = dir.file("first.wav");
    const std::string second = dir.file("second.wav");
    OWavWriter w;
    const float s[2] = {0.5f, -0.5f};
    ASSERT_EQ(1u, w.createWavWriter(first.c_str(), 48000, 1, 16));
    ASSERT_EQ(1u, w.writeAudioSamples(s, 2));
    // Creating again while a file is open finishes the first file with its final data size, 2
    // samples × 2 bytes = 4.
    ASSERT_EQ(1u, w.createWavWriter(second.c_str(), 48000, 1, 24));
    ASSERT_EQ(1u, w.writeAudioSamples(s, 1));
    ASSERT_EQ(1u, w.closeWavWriter());
    const Bytes a = readFile(first), b = readFile(second);
    ASSERT_EQ(120u, a.size());
    EXPECT_EQ(4u, get32(a, 112));
    // One 24-bit sample makes 116 + 3 = 119 bytes.
    ASSERT_EQ(119u, b.size());
    EXPECT_EQ(3u, get32(b, 112)); // the byte count starts over
}

TEST(WavWriterLifecycle, FailedWritesAreNotReportedAsSuccess) {
    // /dev/full opens normally, but every write to it fails with ENOSPC.
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OWavWriter w;
    ASSERT_EQ(1u, w.createWavWriter("/dev/full", 48000, 1, 32));
    // 65536 floats, or 256 KiB per call, are far more than a stream buffer holds, so a write fails
    // before close.
    std::vector<float> s(1 << 16, 0.25f);
    unsigned ok = 1;
    // The loop stops at the first call that returns 0, and four calls bound it.
    for (int i = 0; i < 4 && ok; ++i) ok = w.writeAudioSamples(s.data(), s.size());
    EXPECT_EQ(0u, ok);
    EXPECT_EQ(OWavIO::kWriterWriteFailed, w.closeWavWriter());
    EXPECT_EQ(ENOSPC, w.lastErrorNumber());
}

TEST(WavWriterLifecycle, SamplesLostAtCloseAreReported) {
    // A regular file on a "full disk" (a file-size limit of 120 bytes, in a
    // child process): the header and a few samples fit the stream's buffer,
    // so every write succeeds and the refusal comes only when close flushes.
    // Close must report it, not 1.
    TempDir dir;
    const std::string path = dir.file("cut.wav");
    // The file-size limit is set only in a forked child, so it never caps the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, an oversized write fails with EFBIG instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // 120 bytes hold the 116-byte header plus only 4 of the 16 sample bytes.
        const struct rlimit limit = {120, 120};
        setrlimit(RLIMIT_FSIZE, &limit);
        OWavWriter w;
        const float s[8] = {0.5f};
        int code = 0;
        if (w.createWavWriter(path.c_str(), 48000, 1, 16) != 1) code = 10;
        else if (w.writeAudioSamples(s, 8) != 1) code = 11;
        else if (w.closeWavWriter() != OWavIO::kWriterWriteFailed) code = 12;
        else if (w.lastErrorNumber() != EFBIG) code = 13;
        // _exit skips gtest teardown and static destructors in the forked copy. The exit code
        // names the step that failed.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10 create, 11 write, 12 close result, 13 errno";

    // A device refuses at once: writes to it are flushed as they come.
    if (fileExists("/dev/full")) {
        OWavWriter w;
        ASSERT_EQ(1u, w.createWavWriter("/dev/full", 48000, 1, 16));
        const float s[8] = {0.5f};
        EXPECT_EQ(0u, w.writeAudioSamples(s, 8));
        EXPECT_EQ(OWavIO::kWriterWriteFailed, w.closeWavWriter());
        // After a failed close the writer counts as closed.
        EXPECT_EQ(OWavIO::kWriterNotOpen, w.closeWavWriter());
        // A fresh creation starts without the old failure.
        const std::string ok = dir.file("ok.wav");
        ASSERT_EQ(1u, w.createWavWriter(ok.c_str(), 48000, 1, 16));
        EXPECT_EQ(1u, w.writeAudioSamples(s, 8));
        EXPECT_EQ(1u, w.closeWavWriter());
        // The new creation resets the stored errno to 0.
        EXPECT_EQ(0, w.lastErrorNumber());
        // Eight 16-bit samples make 116 + 16 bytes.
        EXPECT_EQ(116u + 16u, readFile(ok).size());
    }
}

TEST(WavWriterLifecycle, UnseekableOutputGetsTheUnknownLengthHeader) {
    // Into a named pipe: not a regular file, so the sizes are the "unknown
    // length" maximum from the start instead of a data size of 0 that the
    // writer could never correct.
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    Bytes got;
    // The FIFO is read on a separate thread because opening a FIFO blocks until both ends are
    // open.
    std::thread reader([&] { got = readFile(fifo); });
    OWavWriter w;
    ASSERT_EQ(1u, w.createWavWriter(fifo.c_str(), 48000, 2, 24));
    const float s[6] = {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(1u, w.writeAudioSamples(s, 6));
    EXPECT_EQ(1u, w.closeWavWriter());
    // The reading thread sees end of file only after the writer closes its end, so the join comes
    // after close.
    reader.join();
    // Six samples, the last three zero-initialised, at 3 bytes each make 18 data bytes.
    ASSERT_EQ(116u + 18u, got.size());
    EXPECT_EQ("RIFF", idAt(got, 0));
    // In a pipe both sizes stay at 0xFFFFFFFF instead of the real 126 and 18.
    EXPECT_EQ(0xFFFFFFFFu, get32(got, 4));
    EXPECT_EQ("data", idAt(got, 108));
    EXPECT_EQ(0xFFFFFFFFu, get32(got, 112));
    // The second sample, 0.2, as 24 bits: 0x199999 stored low byte first.
    EXPECT_EQ(0x99u, got[119]);
    EXPECT_EQ(0x99u, got[120]);
    EXPECT_EQ(0x19u, got[121]);
}

TEST(WavWriterRf64, HeaderSwitchesWhenSizesLeave32Bits) {
    TempDir dir;
    struct Case { unsigned long long bytes; bool rf64; };
    const Case cases[] = {
        {0xFFFFFFFFull - 108, false},   // RIFF size exactly 0xFFFFFFFF
        {0xFFFFFFFFull - 107, true},    // RIFF size would wrap
        {0x100000000ull, true},         // 4 GiB
        {0x100000001ull, true},         // odd count: sizes rounded up to even
        {0x2345678901ull, true},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("rf64.wav");
        HeaderProbe w;
        ASSERT_EQ(1u, w.createWavWriter(path.c_str(), 48000, 2, 24));
        // Only the header is written, so the file stays at 116 bytes whatever size it declares.
        w.rewriteHeaderAs(c.bytes);
        const Bytes b = readFile(path);
        ASSERT_EQ(116u, b.size());
        EXPECT_EQ("ORVL", idAt(b, 48));
        EXPECT_EQ("fmt ", idAt(b, 60));
        EXPECT_EQ("data", idAt(b, 108));
        if (!c.rf64) {
            EXPECT_EQ("RIFF", idAt(b, 0));
            // The RIFF size is data + 108. For 0xFFFFFFFF - 108 data bytes that is exactly
            // 0xFFFFFFFF, the last size that fits in 32 bits.
            EXPECT_EQ(c.bytes + 108, get32(b, 4));
            EXPECT_EQ("JUNK", idAt(b, 12));
            EXPECT_EQ(c.bytes, get32(b, 112));
            continue;
        }
        // Odd counts round up to even: 0x100000001 becomes 0x100000002 in the ds64 sizes.
        const unsigned long long even = c.bytes + (c.bytes & 1);
        EXPECT_EQ("RF64", idAt(b, 0)) << c.bytes;
        // In RF64 the 32-bit RIFF and data sizes are 0xFFFFFFFF, and the real values move into
        // ds64.
        EXPECT_EQ(0xFFFFFFFFu, get32(b, 4));
        EXPECT_EQ("WAVE", idAt(b, 8));
        // ds64 takes the place of JUNK: a 64-bit RIFF size at 20, data size at 28, a zero sample
        // count at 36 and a zero table length at 44.
        EXPECT_EQ("ds64", idAt(b, 12));
        EXPECT_EQ(28u, get32(b, 16));
        EXPECT_EQ(even + 108, get64(b, 20));
        EXPECT_EQ(even, get64(b, 28));
        EXPECT_EQ(0u, get64(b, 36));
        EXPECT_EQ(0u, get32(b, 44));
        EXPECT_EQ(0xFFFFFFFFu, get32(b, 112));
    }
}
