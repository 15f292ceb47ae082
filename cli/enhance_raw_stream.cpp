/*
 * Runs a headerless raw stream through one engine handle. It opens the input and output, with
 * kStdioPath selecting standard input or output, and refuses an output that is the input's own
 * file. It then sets up the engine for the format's channel count and rate, and reads, converts to
 * float, processes, converts back and writes block by block, flushing after each block. RawRun
 * owns the streams and the engine, so every early return releases them, and fail() also deletes a
 * partly written output file. A negative block size makes each block's frame count random in
 * 1..|n|.
 */
#include "enhance_raw_stream.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "calyx.h"
#include "enhance_file.h"
#include "wav_convert.h"

namespace {

// The two streams of a raw run; standard input and output stay open.
struct RawRun {
    FILE *in = nullptr;
    FILE *out = nullptr;
    bool outIsFile = false;
    CX_HANDLE *engine = nullptr;
    // Releases whatever an early return left open; standard input and output are never closed
    // here.
    ~RawRun() {
        if (engine) CX_DESTROY(&engine);
        if (in && in != stdin) std::fclose(in);
        if (out && out != stdout) std::fclose(out);
    }
    // Abandons the run: closes and deletes an output file (standard output
    // stays as it is).
    int fail(const std::string &output) {
        if (out && out != stdout) {
            std::fclose(out);
            out = nullptr;
            removeOutput(output);
        }
        return kExitFailure;
    }
};

FILE *openStream(const std::string &path, bool forWriting) {
    if (path == kStdioPath) return forWriting ? stdout : stdin;
    return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
}

int failWriting(RawRun &run, const CliOptions &options, FILE *err, int why) {
    std::fprintf(err, "Failed to write '%s': %s\n", options.output.c_str(), std::strerror(why));
    return run.fail(options.output);
}

}  // namespace

int enhanceRawStream(const CliOptions &options, const RawFormat &format, FILE *err) {
    RawRun run;
    // Cleared so that the message below shows this open's error code and not an older one.
    errno = 0;
    run.in = openStream(options.input, false);
    if (!run.in) {
        std::fprintf(err, "Failed to open '%s'\n%s: %s\n", options.input.c_str(),
                     options.input.c_str(), std::strerror(errno));
        return kExitFailure;
    }
    // Checked before the output is opened, because opening it with "wb" would truncate the input
    // first; standard streams are not compared.
    if (options.input != kStdioPath && options.output != kStdioPath &&
        sameFile(options.input, options.output)) {
        std::fprintf(err, "Refusing to overwrite the input '%s' with the output\n",
                     options.input.c_str());
        return kExitFailure;
    }
    run.out = openStream(options.output, true);
    if (!run.out) {
        std::fprintf(err, "Failed to open '%s'\n", options.output.c_str());
        return kExitFailure;
    }

    const CX_CONFIG config{format.channels, format.channels, format.rate, 0};
    // On a refusal the handle is left to RawRun's destructor, as startEngine requires.
    if (!startEngine(&run.engine, config, options.intensity, err)) return run.fail(options.output);

    // Blocks as with WAV files; the engine takes any frame count (block size
    // 0 at setup), so the last, short block is processed at its own length
    // and the output is exactly as long as the input.
    const int32_t n = options.samplesPerBlock;
    // The magnitude is taken in 64 bits so that negating INT32_MIN cannot overflow; n = -512 gives
    // most = 512 and blocks of 1..512 frames.
    const size_t most = static_cast<size_t>(n < 0 ? -static_cast<int64_t>(n) : n);
    const size_t frameBytes = static_cast<size_t>(format.bytesPerSample) * format.channels;
    // Seed 0 makes the sequence of random block sizes the same on every run.
    std::mt19937 generator(0);
    std::uniform_int_distribution<size_t> blockSizes(1, most);
    std::vector<uint8_t> bytes(most * frameBytes);
    std::vector<float> samples(most * format.channels);
    for (;;) {
        const size_t want = n < 0 ? blockSizes(generator) : most;
        // fread waits for a whole block (or the end of the stream): at most
        // one block of added buffering.
        const size_t got = std::fread(bytes.data(), 1, want * frameBytes, run.in);
        const size_t frames = got / frameBytes;
        // A short read is either the end of the stream or an error, and ferror tells them apart.
        if (got != want * frameBytes && std::ferror(run.in)) {
            std::fprintf(err, "Failed to read '%s': %s\n", options.input.c_str(), std::strerror(errno));
            return kExitFailure;
        }
        if (frames > 0) {
            const size_t count = frames * format.channels;
            if (format.bytesPerSample == 2)
                OWavIO::wavPcm16ToFloat(bytes.data(), samples.data(), count);
            else
                OWavIO::wavFloat32ToFloat(bytes.data(), samples.data(), count);
            // Processes in place: samples is both the input and the output.
            const int rc = CX_PROCESS(run.engine, samples.data(), samples.data(), static_cast<uint32_t>(frames));
            if (rc != CX_OK) {
                std::fprintf(err, "Engine processing failed: %s (code %d)\n", engineResultText(rc), rc);
                return kExitFailure;
            }
            if (format.bytesPerSample == 2)
                OWavIO::wavFloatToPcm16(samples.data(), bytes.data(), count);
            else
                OWavIO::wavFloatToFloat32(samples.data(), bytes.data(), count);
            // Cleared so that a short write or failed flush that sets no errno is reported as EIO.
            errno = 0;
            if (std::fwrite(bytes.data(), frameBytes, frames, run.out) != frames ||
                std::fflush(run.out) != 0)
                return failWriting(run, options, err, errno ? errno : EIO);
        }
        // Ends the loop after the short read's whole frames were written; with frameBytes 4 and
        // got 10, 2 frames are written and 2 bytes ignored.
        if (got < want * frameBytes) {
            if (got % frameBytes)
                std::fprintf(err, "Ignoring %zu bytes at the end of '%s': less than one frame\n",
                             got % frameBytes, options.input.c_str());
            break;
        }
    }
    // Closed here rather than in the destructor so that a failed close is reported and the file
    // removed; run.out is nulled first so the destructor does not close it again.
    if (run.out != stdout) {
        FILE *out = run.out;
        run.out = nullptr;
        if (std::fclose(out) != 0) {
            const int why = errno;
            std::fprintf(err, "Failed to write '%s': %s\n", options.output.c_str(), std::strerror(why));
            removeOutput(options.output);
            return kExitFailure;
        }
    }
    return kExitOk;
}
