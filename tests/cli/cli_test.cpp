// calyx_cli as a program: texts, exit statuses, block counting, random block
// mode and refusals. Runs the built binary on WAV files made here; asserts
// nothing about the enhanced samples themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "wavio/wav_test_util.h"
#include "wavio/wav_reader.h"
#include "wavio/wav_writer.h"

using namespace wavtest;

namespace {

// Outcome of one shell run: the exit code, or -1 when the shell did not exit normally (for example
// when killed by a signal), plus the bytes captured from standard output and standard error.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps `s` in single quotes for a POSIX shell; each embedded quote becomes '\'' (close the quote,
// an escaped quote, reopen), so "it's" turns into 'it'\''s' and no character is expanded.
std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Fixture whose TempDir is fresh for each test; every helper below writes its files into that
// directory.
class CliTest : public testing::Test {
protected:
    // Runs calyx_cli with `args`; `before` is shell text put in front of the
    // command (limits, traps, a pipe into it), `stdoutTo` a shell redirection
    // or pipe, `stdinFrom` a file for standard input (empty: none, for pipes).
    Result run(const std::vector<std::string> &args, const std::string &before = "",
               const std::string &stdoutTo = "", const std::string &stdinFrom = "/dev/null") {
        // Both capture files are reused by every run in a test. When `stdoutTo` is given, this run
        // does not write stdout.txt, so r.out holds whatever an earlier run left there, if
        // anything.
        const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
        std::string cmd = quote(CALYX_CLI_PATH);
#ifdef CALYX_CLI_EMULATOR
        // The emulator text goes in unquoted so that it may carry its own arguments.
        cmd = std::string(CALYX_CLI_EMULATOR) + " " + cmd;
#endif
        for (const std::string &a : args) cmd += " " + quote(a);
        // `before` comes first so that text ending in a pipe, such as "cat x | ", feeds this
        // command. Standard error always goes to the capture file, and the "<" redirection is
        // added only for a non-empty `stdinFrom`.
        cmd = before + cmd + " 2>" + quote(err) + (stdinFrom.empty() ? "" : " <" + quote(stdinFrom)) +
              (stdoutTo.empty() ? " >" + quote(out) : " " + stdoutTo);
        Result r;
        // std::system returns a wait status, not the exit code; the WIFEXITED and WEXITSTATUS
        // macros unpack it.
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const Bytes o = readFile(out), e = readFile(err);
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        return r;
    }

    // A seeded noise file of `frames` frames.
    std::string makeWav(const std::string &name, unsigned rate, unsigned short ch,
                        unsigned short bits, size_t frames) {
        const std::string path = dir.file(name);
        // The seed depends only on frame and channel counts, so two files of the same shape hold
        // the same samples, whatever their names or rates.
        std::mt19937 rng(frames * 31 + ch);
        std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
        std::vector<float> s(frames * ch);
        for (float &v : s) v = dist(rng);
        OWavIO::OWavWriter w;
        // These expectations take 1 as the writer's success value for each step.
        EXPECT_EQ(1u, w.createWavWriter(path.c_str(), rate, ch, bits));
        EXPECT_EQ(1u, w.writeAudioSamples(s.data(), s.size()));
        EXPECT_EQ(1u, w.closeWavWriter());
        return path;
    }

    struct Info { unsigned rate = 0, ch = 0, bits = 0; unsigned long long frames = 0; };
    static Info inspect(const std::string &path) {
        OWavIO::OWavReader r;
        Info i;
        unsigned long long len = 0;
        EXPECT_EQ(1u, r.createWavReader(path.c_str(), &len)) << path;
        i.rate = r.getSampleRate();
        i.ch = r.getNumChannels();
        i.bits = r.getBitsPerSample();
        // Frames are data bytes divided by bytes per frame; for example 2880 bytes of mono 16-bit
        // audio give 2880 / (1 * 2) = 1440. The guard avoids dividing by zero on a header that
        // reports no channels or bits.
        if (i.ch && i.bits) i.frames = len / (i.ch * (i.bits / 8));
        return i;
    }

    // Exact help text the program is expected to print, with `program` being the path it was
    // invoked by.
    static std::string usage(const std::string &program) {
        return "Usage: " + program + " -i input -o output\n"
               "\n"
               "Print help / information:\n"
               "  -h, --help      | Show help\n"
               "  -v, --version   | Show version\n"
               "Options:\n"
               "  -i, --input     | Set the input  .wav filepath\n"
               "  -o, --output    | Set the output .wav filepath\n"
               "  -s, --sample    | Set the samples per block    (Default:   480                       )\n"
               "  -t, --intensity | Set the intensity            (Default:   1.0, 0: no change ~ 1: max)\n";
    }

    // Counts newline characters, so a single-line diagnostic gives 1.
    static size_t lines(const std::string &s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

    TempDir dir;
};

// Each case, from no arguments to a lone -i or -o or the -p flag, prints the help text to standard
// output with status 0 and nothing on standard error. The final check looks for "out.wav" relative
// to the working directory, the same relative path the cases pass.
TEST_F(CliTest, UsageTextAndExitZero) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-h"}, {"--help"}, {"-p"}, {"-i", "in.wav"}, {"-o", "out.wav"},
        {"-i", "in.wav", "-o", "out.wav", "-p"}, {"-s", "480", "-t", "0.5"},
    };
    for (const auto &args : cases) {
        const Result r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(usage(CALYX_CLI_PATH), r.out);
        EXPECT_EQ("", r.err);
    }
    EXPECT_FALSE(fileExists("out.wav"));
}

// Options getopt_long rejects also end in the help text and status 0, but getopt_long writes its
// own complaint to standard error.
TEST_F(CliTest, UnknownOptionOrMissingArgumentShowsUsage) {
    for (const auto &args : std::vector<std::vector<std::string>>{{"-x"}, {"--bogus"}, {"-i"}}) {
        const Result r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(usage(CALYX_CLI_PATH), r.out);
        EXPECT_NE("", r.err); // getopt_long's own diagnostic
    }
}

// -v is answered even after -h and even with valid -i and -o, and no output file appears, so the
// version is printed before any processing starts.
TEST_F(CliTest, VersionWinsOverEverything) {
    const std::string in = makeWav("in.wav", 48000, 1, 16, 480);
    const std::string out = dir.file("out.wav");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-v"}, {"--version"}, {"-h", "-v"}, {"-v", "-i", in, "-o", out}}) {
        const Result r = run(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("v1.1.2 (fefed85)\n", r.out);
        EXPECT_EQ("", r.err);
    }
    EXPECT_FALSE(fileExists(out));
}

// The output holds whole blocks: ceil(frames / block) * block frames. For example, 1000 frames in
// blocks of 480 take 3 blocks, giving 1440; in blocks of 100 they take exactly 10, giving 1000;
// 700 frames in blocks of 256 give 3 * 256 = 768. Rate, channel count and sample width are kept.
TEST_F(CliTest, FixedBlocksRoundTheLengthUpToWholeBlocks) {
    struct Case { unsigned short ch, bits; size_t frames; std::vector<std::string> extra; size_t want; };
    const Case cases[] = {
        {1, 16, 1000, {"-s", "480"}, 1440},
        {1, 24, 1000, {}, 1440},
        {2, 32, 1000, {"--sample", "480"}, 1440},
        {1, 16, 3 * 480, {}, 3 * 480},      // exact multiple: no extra block
        {2, 16, 1000, {"-s", "100"}, 1000},
        {1, 16, 1000, {"-s", "100", "-s", "480"}, 1440}, // last value wins
        {1, 16, 1000, {"-s", "480frames"}, 1440},         // leading number
        {1, 24, 700, {"-s", "256", "-t", "0"}, 768},
        {1, 16, 700, {"-t", "0.25"}, 960},
    };
    // Case number shown by SCOPED_TRACE, so a failure names the row that produced it.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++);
        // Each case rewrites in.wav and out.wav at the same paths in the shared directory.
        const std::string in = makeWav("in.wav", 48000, c.ch, c.bits, c.frames);
        const std::string out = dir.file("out.wav");
        std::vector<std::string> args = {"-i", in, "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
        const Info i = inspect(out);
        EXPECT_EQ(48000u, i.rate);
        EXPECT_EQ(c.ch, i.ch);
        EXPECT_EQ(c.bits, i.bits);
        EXPECT_EQ(c.want, i.frames);
    }
}

// A negative -s value selects random block sizes from 1 to its magnitude. The short and --sample=
// spellings must give identical bytes, so the block sequence depends only on the seed and not on
// the run.
TEST_F(CliTest, RandomBlocksAreSeededAndRepeatable) {
    const size_t frames = 2000;
    const std::string in = makeWav("in.wav", 48000, 2, 16, frames);
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    ASSERT_EQ(0, run({"-i", in, "-o", a, "-s", "-100"}).status);
    ASSERT_EQ(0, run({"-i", in, "-o", b, "--sample=-100"}).status);
    EXPECT_EQ(readFile(a), readFile(b));
    // Block sizes 1..100 from MT19937 seeded with 0, until the input is used up.
    std::mt19937 gen(0);
    // Rebuilds the sequence the program is expected to draw. The sum stops at the first total of
    // at least 2000 frames, so the output runs past the input by fewer than 100 frames.
    std::uniform_int_distribution<uint32_t> dist(1, 100);
    size_t total = 0;
    while (total < frames) total += dist(gen);
    EXPECT_EQ(total, inspect(a).frames);
    EXPECT_EQ(2u, inspect(a).ch);
}

// A missing input gives two lines, the second being a perror-style line with the system's reason;
// an output path in a directory that does not exist gives only the first line. Both runs exit with
// status 2.
TEST_F(CliTest, UnopenableFilesExitTwo) {
    const std::string missing = dir.file("missing.wav");
    const std::string out = dir.file("out.wav");
    Result r = run({"-i", missing, "-o", out});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Failed to open '" + missing + "'\n" + missing + ": No such file or directory\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(fileExists(out));

    const std::string in = makeWav("in.wav", 48000, 1, 16, 100);
    const std::string badOut = dir.file("no-such-dir/out.wav");
    r = run({"-i", in, "-o", badOut});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Failed to open '" + badOut + "'\n", r.err);
}

// Each bad -s or -t value, including NaN, 1.5 and -0.1, gives status 2 and one line of standard
// error quoting the value, and no output file appears. This shows the values are checked before
// the output is opened.
TEST_F(CliTest, BadValuesAreRefusedBeforeAnyFileIsMade) {
    const std::string in = makeWav("in.wav", 48000, 1, 16, 500);
    const std::string out = dir.file("out.wav");
    const std::vector<std::vector<std::string>> cases = {
        {"-s", "0"}, {"-s", "abc"}, {"-s", ""}, {"-s", "32768"}, {"-s", "-32768"},
        {"-s", "99999999999"}, {"-t", "abc"}, {"-t", "1.5"}, {"-t", "-0.1"}, {"-t", "nan"},
    };
    for (const auto &extra : cases) {
        std::vector<std::string> args = {"-i", in, "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        EXPECT_EQ(2, r.status) << extra[0] << " " << extra[1];
        EXPECT_EQ(1u, lines(r.err)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("'" + extra[1] + "'")) << r.err;
        EXPECT_FALSE(fileExists(out)) << extra[1];
    }
}

// 12345 Hz passes the CLI's own checks but is refused by the engine: exit status 2, a one-line
// reason naming the rate, and no output file left behind.
TEST_F(CliTest, EngineRefusalRemovesTheOutput) {
    const std::string in = makeWav("odd.wav", 12345, 1, 16, 1000);
    const std::string out = dir.file("out.wav");
    const Result r = run({"-i", in, "-o", out});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("12345")) << r.err;
    EXPECT_FALSE(fileExists(out));
}

// "/./" names the input file by another path, so the alias check must compare the files
// themselves; the input's bytes must come out unchanged.
TEST_F(CliTest, OutputOverTheInputIsRefused) {
    const std::string in = makeWav("in.wav", 48000, 1, 16, 1000);
    const Bytes before = readFile(in);
    const std::string alias = in.substr(0, in.rfind('/')) + "/./in.wav";
    const Result r = run({"-i", in, "-o", alias});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1u, lines(r.err)) << r.err;
    EXPECT_EQ(before, readFile(in));
}

// Writing to /dev/full fails with ENOSPC. The stat check shows it is still a character device
// afterwards, so the CLI did not delete or replace it on failure.
TEST_F(CliTest, WriteFailureExitsTwoAndSparesDevices) {
    if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string in = makeWav("long.wav", 48000, 1, 32, 48000);
    const Result r = run({"-i", in, "-o", "/dev/full"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Failed to write '/dev/full': No space left on device\n", r.err);
    struct stat st;
    ASSERT_EQ(0, stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CliTest, DiskFillingUpMidFileExitsTwoAndRemovesTheOutput) {
    // A file-size limit of 128 KiB stands in for a full disk: the writes past
    // it fail as they would on a full filesystem. The samples still buffered
    // at the end meet the failure only when the file is closed, which used to
    // report success with a file cut short and a header saying 0 bytes.
    const std::string in = makeWav("in.wav", 48000, 1, 32, 40000);  // 160 KB out
    const std::string out = dir.file("out.wav");
    // ulimit -f counts 512-byte blocks, so 256 blocks are 131072 bytes. Ignoring SIGXFSZ makes
    // writes past the limit fail with EFBIG ("File too large") instead of killing the process.
    // 40000 frames of 4 bytes are 160000 bytes, over the limit.
    const Result r = run({"-i", in, "-o", out}, "trap '' XFSZ; ulimit -f 256; ");
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Failed to write '" + out + "': File too large\n", r.err);
    EXPECT_FALSE(fileExists(out));
    // Just under the limit everything is written and the header is final.
    const std::string small = makeWav("small.wav", 48000, 1, 32, 30000);  // 120 KB out
    // 30000 frames round up to 63 blocks of 480, which is 30240 frames or 120960 bytes plus the
    // header, under the 131072-byte limit.
    const Result ok = run({"-i", small, "-o", out}, "trap '' XFSZ; ulimit -f 256; ");
    EXPECT_EQ(0, ok.status) << ok.err;
    EXPECT_EQ(30240u, inspect(out).frames);
}

TEST_F(CliTest, FilesWithoutUsableAudioAreRefusedWithTheReason) {
    auto make = [&](const std::string &name, const Bytes &bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    // 960 bytes of sample data, each byte 1, shared by the files that have a data chunk.
    Bytes samples(960, 1);
    Bytes noData, rf64, tag55, int32, hugeFmt;
    putChunk(noData, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(rf64, "fmt ", fmtBody(1, 1, 48000, 16));
    putChunk(rf64, "data", samples);
    putChunk(tag55, "fmt ", fmtBody(0x55, 1, 48000, 16));
    putChunk(tag55, "data", samples);
    putChunk(int32, "fmt ", fmtExtensible(1, 48000, 32, 32, 4, 1));
    putChunk(int32, "data", samples);
    putChunk(hugeFmt, "fmt ", fmtBody(1, 1, 48000, 16), 100000);
    putChunk(hugeFmt, "data", samples);
    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {make("nodata.wav", riffFile(noData)), "no \"data\" chunk"},
        {make("rf64.wav", riffFile(rf64, "RF64")), "without its \"ds64\""},
        {make("tag55.wav", riffFile(tag55)), "unsupported sample encoding"},
        {make("int32.wav", riffFile(int32)), "32-bit integer PCM is not"},
        {make("hugefmt.wav", riffFile(hugeFmt)), "no \"data\" chunk"},
    };
    const std::string out = dir.file("out.wav");
    for (const auto &c : cases) {
        const Result r = run({"-i", c.path, "-o", out});
        EXPECT_EQ(2, r.status) << c.path;
        // find returning 0 means standard error begins with the "Failed to open" line; the reason
        // follows on a second line.
        EXPECT_EQ(0u, r.err.find("Failed to open '" + c.path + "'\n")) << r.err;
        EXPECT_EQ(2u, lines(r.err)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
        EXPECT_FALSE(fileExists(out)) << c.path;
    }
}

TEST_F(CliTest, AbsurdChannelCountIsRefusedBeforeAllocating) {
    // 65535 declared channels would take about 42 GB of engine state.
    Bytes chunks;
    // 262140 bytes are 65535 channels * 2 bytes * 2 frames, so the data chunk is consistent with
    // the header; only the channel count is refused.
    putChunk(chunks, "fmt ", fmtBody(1, 65535, 48000, 16));
    putChunk(chunks, "data", Bytes(262140, 0));
    const std::string in = dir.file("wide.wav"), out = dir.file("out.wav");
    const Bytes file = riffFile(chunks);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    const Result r = run({"-i", in, "-o", out});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("'" + in + "' has 65535 channels; calyx_cli handles at most 256\n", r.err);
    EXPECT_FALSE(fileExists(out));
}

TEST_F(CliTest, OutputToAPipeCarriesTheHeaderOfAStreamOfUnknownLength) {
    // A pipe cannot be rewound to write the final sizes: the header says
    // "unknown length" from the start instead of a data size of 0.
    const std::string in = makeWav("in.wav", 16000, 2, 16, 1000);
    const std::string piped = dir.file("piped.wav");
    const Result r = run({"-i", in, "-o", "/dev/stdout"}, "", "| cat > " + quote(piped));
    EXPECT_EQ(0, r.status) << r.err;
    const Bytes b = readFile(piped);
    // A 116-byte header, then 1000 frames rounded up to 1440, each of 2 channels * 2 bytes. The
    // RIFF size at offset 4 and the data size at offset 112 both carry 0xFFFFFFFF.
    ASSERT_EQ(116u + 1440u * 2 * 2, b.size());  // three blocks of 480
    EXPECT_EQ("RIFF", idAt(b, 0));
    EXPECT_EQ(0xFFFFFFFFu, get32(b, 4));
    EXPECT_EQ("data", idAt(b, 108));
    EXPECT_EQ(0xFFFFFFFFu, get32(b, 112));
}

TEST_F(CliTest, StandardInputAndOutputCarryWav) {
    // "-" reads the WAV from standard input (here a pipe) and writes it to
    // standard output; the samples are those of a run on files.
    const std::string in = makeWav("in.wav", 24000, 2, 24, 5000);
    const std::string direct = dir.file("direct.wav"), piped = dir.file("piped.wav");
    ASSERT_EQ(0, run({"-i", in, "-o", direct}).status);
    // The input comes through a pipe from cat, and the empty `stdinFrom` suppresses the /dev/null
    // redirection. Standard output is redirected to a regular file, which can seek.
    const Result r = run({"-i", "-", "-o", "-"}, "cat " + quote(in) + " | ", "> " + quote(piped), "");
    EXPECT_EQ(0, r.status) << r.err;
    const Bytes a = readFile(direct), b = readFile(piped);
    ASSERT_EQ(a.size(), b.size());
    // Samples are compared from byte 116, past the header; the data size fields are compared
    // separately below.
    EXPECT_TRUE(std::equal(a.begin() + 116, a.end(), b.begin() + 116)) << "samples differ";
    // Standard output redirected to a file can seek: the header is final.
    EXPECT_EQ(get32(a, 112), get32(b, 112));
}

TEST_F(CliTest, RawStreamsKeepTheirLengthAndMatchWavProcessing) {
    // 16-bit raw stereo through standard input and output: as long as the
    // input (no rounding up to blocks), and the samples of a WAV run with the
    // same free block size (-s negative), where both are defined.
    const size_t frames = 4000;
    const std::string wav = makeWav("in.wav", 16000, 2, 16, frames);
    const Bytes file = readFile(wav);
    const std::string raw = dir.file("in.raw"), out = dir.file("out.raw"), ref = dir.file("ref.wav");
    // Raw input is the WAV file with its 116-byte header stripped: interleaved 16-bit stereo
    // samples.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()) + 116, std::streamsize(file.size() - 116));
    const Result r = run({"--raw", "s16le", "--rate", "16000", "--channels", "2", "-i", "-", "-o", "-"},
                         "", "> " + quote(out), raw);
    EXPECT_EQ(0, r.status) << r.err;
    const Bytes o = readFile(out);
    // 4000 frames * 2 channels * 2 bytes: raw output is exactly as long as the input, with no
    // rounding up to whole blocks.
    ASSERT_EQ(frames * 4, o.size());
    // The reference WAV is processed with random blocks of up to 300 frames. Its data may be
    // longer because of block rounding, so only the raw output's length is compared.
    ASSERT_EQ(0, run({"-i", wav, "-o", ref, "-s", "-300"}).status);
    const Bytes w = readFile(ref);
    ASSERT_GE(w.size(), 116 + o.size());
    EXPECT_TRUE(std::equal(o.begin(), o.end(), w.begin() + 116));
    // Float, from a file to a file, in random blocks: the same length again.
    const Result f = run({"--raw", "f32le", "--rate", "8000", "--channels", "1", "-s", "-77", "-i", raw,
                          "-o", dir.file("f.raw")});
    EXPECT_EQ(0, f.status) << f.err;
    EXPECT_EQ(readFile(raw).size(), readFile(dir.file("f.raw")).size());
}

TEST_F(CliTest, RawStreamOptionsAreChecked) {
    const std::string out = dir.file("out.raw");
    // Rejected setups: the s24le format, a missing rate, a non-numeric rate, 0 or 999 channels,
    // and --rate without --raw. Each gives status 2 and one line of standard error before any
    // output is made.
    const std::vector<std::vector<std::string>> cases = {
        {"--raw", "s24le", "--rate", "16000", "--channels", "1"},
        {"--raw", "s16le", "--channels", "1"},
        {"--raw", "s16le", "--rate", "16k", "--channels", "1"},
        {"--raw", "f32le", "--rate", "16000", "--channels", "0"},
        {"--raw", "f32le", "--rate", "16000", "--channels", "999"},
        {"--rate", "16000"},
    };
    for (const auto &extra : cases) {
        std::vector<std::string> args = {"-i", "-", "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        EXPECT_EQ(2, r.status) << extra[1];
        EXPECT_EQ(1u, lines(r.err)) << r.err;
        EXPECT_FALSE(fileExists(out));
    }
    // An unsupported rate is the engine's refusal, as for WAV files.
    const Result r = run({"--raw", "s16le", "--rate", "12345", "--channels", "1", "-i", "-", "-o", out});
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find("unsupported sample rate 12345 Hz")) << r.err;
    EXPECT_FALSE(fileExists(out));
}

} // namespace
