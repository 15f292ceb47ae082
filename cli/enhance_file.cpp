/*
 * Enhances one WAV input into one WAV output through the engine; "-" stands for standard input or
 * output. enhanceFile opens the reader, then refuses an output that is the input itself or input
 * with too many channels. It opens the writer with the input's rate, channel count and bit depth,
 * and hands over to enhanceBlocks, which sets up the engine and loops read, process, write until
 * the reader reports nothing more. Run holds the reader, writer and engine. Failures from the
 * engine or writer on, and out-of-memory in the loop, go through Run::fail, which closes both
 * files and deletes a regular-file output.
 */
#include "enhance_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "calyx.h"
#include "wav_reader.h"
#include "wav_writer.h"

const char *engineResultText(int code) {
    const char *text = "unknown engine error";
    // The default text stands only if CX_GET_RESULT_TEXT leaves the pointer unchanged.
    CX_GET_RESULT_TEXT(code, &text);
    return text;
}

bool startEngine(CX_HANDLE **engine, const CX_CONFIG &config, float intensity, FILE *err) {
    int rc = CX_CREATE(engine);
    // Setup runs only when creation succeeded. On any failure, whatever *engine holds is left for
    // Run's destructor to release.
    if (rc == CX_OK) rc = CX_SETUP(*engine, &config, &intensity);
    if (rc == CX_OK) return true;
    if (rc == CX_ERR_SAMPLE_RATE)
        std::fprintf(err, "Engine setup failed: unsupported sample rate %u Hz\n", config.sample_rate);
    else
        std::fprintf(err, "Engine setup failed: %s (code %d)\n", engineResultText(rc), rc);
    return false;
}

void removeOutput(const std::string &path) {
    struct stat st;
    // Only a path that stat reports as a regular file is removed, so a device or pipe given as
    // output is left alone.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // Device and inode are compared, so two spellings or links of one file match. The result is
    // false when either path cannot be stat'ed, for example an output that does not exist yet.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static void reportWriteFailure(const OWavIO::OWavWriter &writer, const char *path, FILE *err) {
    // Uses the writer's saved error number when it has one, otherwise the library's generic
    // write-failure text.
    const int why = writer.lastErrorNumber();
    std::fprintf(err, "Failed to write '%s': %s\n", path,
                 why ? std::strerror(why) : OWavIO::wavResultText(OWavIO::kWriterWriteFailed));
}

namespace {

// Everything a run holds, released in reverse order of acquisition.
struct Run {
    OWavIO::OWavReader reader;
    OWavIO::OWavWriter writer;
    CX_HANDLE *engine = nullptr;
    ~Run() {
        if (engine) CX_DESTROY(&engine);
    }
    // Abandons the run: closes both files and deletes the partial output.
    int fail(const std::string &output) {
        // Both files are closed before the output is removed.
        reader.closeWavReader();
        writer.closeWavWriter();
        removeOutput(output);
        return kExitFailure;
    }
};

} // namespace

static int enhanceBlocks(Run &run, const CliOptions &options, FILE *err);

// "-" names standard input or output; the WAV library opens them by path.
static const char *streamPath(const std::string &path, const char *stdioDevice) {
    return path == kStdioPath ? stdioDevice : path.c_str();
}

int enhanceFile(const CliOptions &options, FILE *err) {
    Run run;
    const char *input = options.input.c_str();
    const char *output = options.output.c_str();
    // Cleared so that errno read after a failed open reflects only that open attempt.
    errno = 0;
    const unsigned opened =
        run.reader.createWavReader(streamPath(options.input, "/dev/stdin"), nullptr);
    if (opened != OWavIO::kWavOk) {
        const int why = errno;
        std::fprintf(err, "Failed to open '%s'\n", input);
        std::fprintf(err, "%s: %s\n", input,
                     opened == OWavIO::kReaderOpenFailed && why != 0
                         ? std::strerror(why)
                         : OWavIO::wavResultText(opened));
        return kExitFailure;
    }
    // Checked before createWavWriter touches the output path; stdio streams are never compared.
    if (options.input != kStdioPath && options.output != kStdioPath &&
        sameFile(options.input, options.output)) {
        std::fprintf(err, "Refusing to overwrite the input '%s' with the output\n", input);
        return kExitFailure;
    }
    const unsigned int rate = run.reader.getSampleRate();
    const unsigned short channels = run.reader.getNumChannels();
    const unsigned short bits = run.reader.getBitsPerSample();
    if (channels > kCliMaxChannels) {
        std::fprintf(err, "'%s' has %u channels; calyx_cli handles at most %u\n", input,
                     static_cast<unsigned>(channels), kCliMaxChannels);
        return kExitFailure;
    }
    // The output copies the input's rate, channel count and bits per sample.
    if (run.writer.createWavWriter(streamPath(options.output, "/dev/stdout"), rate, channels,
                                   bits) != OWavIO::kWavOk) {
        std::fprintf(err, "Failed to open '%s'\n", output);
        return kExitFailure;
    }

    // A bad_alloc from the buffers in enhanceBlocks becomes an ordinary failure, and the partial
    // output is removed.
    try {
        return enhanceBlocks(run, options, err);
    } catch (const std::bad_alloc &) {
        std::fprintf(err, "Out of memory while enhancing '%s'\n", input);
        return run.fail(options.output);
    }
}

// The block loop, once both files are open. Reports failures on `err`.
static int enhanceBlocks(Run &run, const CliOptions &options, FILE *err) {
    const char *output = options.output.c_str();
    const unsigned int rate = run.reader.getSampleRate();
    const unsigned short channels = run.reader.getNumChannels();
    const int32_t n = options.samplesPerBlock;
    // Negation is done in int64_t, so even INT32_MIN would not overflow.
    const uint32_t frames = static_cast<uint32_t>(n < 0 ? -static_cast<int64_t>(n) : n);
    CX_CONFIG config;
    config.channels_in = channels;
    config.channels_out = channels;
    config.sample_rate = rate;
    // A positive n fixes the engine's block size. A negative n gives block_size 0 and draws each
    // call's size from 1 to |n|; with n = -480, frames is 480 and each block holds 1 to 480
    // frames.
    config.block_size = n > 0 ? frames : 0;
    const float intensity = options.intensity;
    // Seed 0 repeats the same block-size sequence on every run, so random-mode output can be
    // reproduced.
    std::mt19937 generator(0);
    std::uniform_int_distribution<uint32_t> blockSizes(1, frames);

    // Sized for the largest block: frames × channels interleaved samples.
    std::vector<float> in(static_cast<size_t>(frames) * channels, 0.0f);
    std::vector<float> out(in.size(), 0.0f);

    if (!startEngine(&run.engine, config, intensity, err)) return run.fail(options.output);

    for (;;) {
        if (n < 0) {
            const size_t k = blockSizes(generator);
            in.resize(k * channels, 0.0f);
            out.resize(k * channels, 0.0f);
        }
        // The block just read is processed and written even when more is 0, so the last partial
        // read still reaches the output before the loop ends. The engine gets in.size() / channels
        // frames.
        const unsigned int more = run.reader.readAudioSamples(in.data(), in.size());
        const int rc = CX_PROCESS(run.engine, in.data(), out.data(),
                        static_cast<uint32_t>(in.size() / channels));
        if (rc != 0) {
            std::fprintf(err, "Engine processing failed: %s (code %d)\n", engineResultText(rc),
                         rc);
            return run.fail(options.output);
        }
        // A return other than 1 is treated as a failed write.
        if (run.writer.writeAudioSamples(out.data(), out.size()) != 1) {
            reportWriteFailure(run.writer, output, err);
            return run.fail(options.output);
        }
        if (!more) break;
    }
    run.reader.closeWavReader();
    // The last samples and the final header reach the disk only here.
    if (run.writer.closeWavWriter() != OWavIO::kWavOk) {
        reportWriteFailure(run.writer, output, err);
        return run.fail(options.output);
    }
    // On success the engine is released explicitly before returning.
    CX_DESTROY(&run.engine);
    return kExitOk;
}
