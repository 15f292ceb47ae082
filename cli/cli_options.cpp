/*
 * Reads the calyx_cli command line into CliOptions and checks it in two steps. parseCliOptions
 * only stores the strings, plus leniently parsed numbers for -s and -t, and raises helpRequested
 * on anything it does not know. validateCliOptions then applies the ranges and writes a single
 * line to `err` for the first bad value. rawStreamFormat turns the raw-stream strings into numbers
 * and ignores parse failures, so it depends on validation having passed first.
 */
#include "cli_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "calyx.h"

// The engine takes block sizes below 32768 frames.
static constexpr long long kMaxBlockMagnitude = 32767;
// Option codes of the long-only options, outside the range of characters.
enum { kOptRaw = 256, kOptRate, kOptChannels };

// A whole positive number, nothing after it.
static bool parseWholeNumber(const std::string &text, unsigned long *value) {
    // Text must start with a digit before strtoul sees it. strtoul itself would skip leading
    // spaces and accept a sign, turning "-1" into a huge value.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoul(text.c_str(), &end, 10);
    // errno catches overflow, *end rejects trailing text such as "48k", and zero is refused; "0"
    // returns false.
    return errno == 0 && *end == '\0' && *value > 0;
}

bool rawStreamFormat(const CliOptions &options, RawFormat *format) {
    if (options.rawFormat.empty()) return false;
    unsigned long rate = 0, channels = 0;
    // Parse results are ignored here, because validation has already accepted both strings.
    parseWholeNumber(options.rateArg, &rate);
    parseWholeNumber(options.channelsArg, &channels);
    // Any format other than "s16le" maps to 4 bytes. This is correct only because validation
    // allows nothing but s16le and f32le.
    format->bytesPerSample = options.rawFormat == "s16le" ? 2 : 4;
    format->rate = static_cast<uint32_t>(rate);
    format->channels = static_cast<uint32_t>(channels);
    return true;
}

void parseCliOptions(int argc, char **argv, CliOptions *options) {
    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"input", required_argument, nullptr, 'i'},
        {"output", required_argument, nullptr, 'o'},
        {"sample", required_argument, nullptr, 's'},
        {"intensity", required_argument, nullptr, 't'},
        // Additions for raw streams; long names only.
        {"raw", required_argument, nullptr, kOptRaw},
        {"rate", required_argument, nullptr, kOptRate},
        {"channels", required_argument, nullptr, kOptChannels},
        {nullptr, 0, nullptr, 0},
    };
    // Starts scanning again from argv[1], even if getopt ran earlier in this process.
    optind = 1;
    int c;
    // "p" takes no argument and matches no case, so it lands in default and requests help.
    while ((c = getopt_long(argc, argv, "hvpi:o:s:t:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'v':
            options->versionRequested = true;
            break;
        case 'i':
            options->input = optarg;
            break;
        case 'o':
            options->output = optarg;
            break;
        case 's':
            options->sampleArg = optarg;
            // A later -s replaces an earlier one. "12abc" stores 12, and text with no leading
            // number stores 0, which validation rejects as not nonzero.
            if (!parseLeadingInt(optarg, &options->samplesPerBlock)) options->samplesPerBlock = 0;
            break;
        case 't':
            options->intensityArg = optarg;
            // NaN marks a -t with no leading number; the 0-to-1 test in validation fails for it.
            if (!parseLeadingFloat(optarg, &options->intensity)) options->intensity = NAN;
            break;
        case kOptRaw:
            options->rawFormat = optarg;
            break;
        case kOptRate:
            options->rateArg = optarg;
            break;
        case kOptChannels:
            options->channelsArg = optarg;
            break;
        default: // 'h', 'p', and '?' for unknown options or missing arguments
            options->helpRequested = true;
            break;
        }
    }
}

// strtoll accepts leading spaces and a sign, so "-480" yields -480, the random block-size mode.
// Out-of-range values are clamped: "99999999999" becomes INT32_MAX, which the block range check
// later rejects.
bool parseLeadingInt(const char *text, int32_t *value) {
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // end == text means no digits were taken, as for "abc" or "".
    if (end == text) return false;
    if (v > INT32_MAX)
        *value = INT32_MAX;
    else if (v < INT32_MIN)
        *value = INT32_MIN;
    else
        *value = static_cast<int32_t>(v);
    return true;
}

bool parseLeadingFloat(const char *text, float *value) {
    char *end = nullptr;
    // strtof also accepts "nan" and "inf", so "-t nan" passes parsing and only the range test
    // stops it.
    const float v = std::strtof(text, &end);
    if (end == text) return false;
    *value = v;
    return true;
}

bool validateCliOptions(const CliOptions &options, FILE *err) {
    const char *sample = options.sampleArg.c_str();
    const char *intensity = options.intensityArg.c_str();
    int32_t n = 0;
    float t = 0.0f;
    // This parses again only to tell "not a number" apart from "out of range". The range test uses
    // samplesPerBlock, which was stored at parse time.
    if (!options.sampleArg.empty() && !parseLeadingInt(sample, &n)) {
        std::fprintf(err, "Invalid samples per block '%s': not a number\n", sample);
        return false;
    }
    const long long blocks = options.samplesPerBlock;
    // Allowed values are -32767 to -1 (random sizes) and 1 to 32767; 0 and 32768 fail.
    if (blocks == 0 || blocks > kMaxBlockMagnitude || blocks < -kMaxBlockMagnitude) {
        std::fprintf(err, "Invalid samples per block '%s': must be nonzero, from -%lld to %lld\n",
                     sample, kMaxBlockMagnitude, kMaxBlockMagnitude);
        return false;
    }
    if (!options.intensityArg.empty() && !parseLeadingFloat(intensity, &t)) {
        std::fprintf(err, "Invalid intensity '%s': not a number\n", intensity);
        return false;
    }
    // Written as a negated in-range test so that NaN also fails.
    if (!(options.intensity >= 0.0f && options.intensity <= 1.0f)) {
        std::fprintf(err, "Invalid intensity '%s': must be from 0 to 1\n", intensity);
        return false;
    }
    // Without --raw, giving --rate or --channels is an error rather than being ignored.
    if (options.rawFormat.empty()) {
        if (!options.rateArg.empty() || !options.channelsArg.empty()) {
            std::fprintf(err, "--rate and --channels describe raw streams: give --raw too\n");
            return false;
        }
        return true;
    }
    unsigned long value = 0;
    if (options.rawFormat != "s16le" && options.rawFormat != "f32le") {
        std::fprintf(err, "Invalid raw format '%s': must be s16le or f32le\n",
                     options.rawFormat.c_str());
        return false;
    }
    // The UINT32_MAX bound matters where unsigned long is 64 bits; it keeps the later cast in
    // rawStreamFormat from truncating.
    if (!parseWholeNumber(options.rateArg, &value) || value > UINT32_MAX) {
        std::fprintf(err, "Invalid rate '%s': --raw needs --rate, a sample rate in Hz\n",
                     options.rateArg.c_str());
        return false;
    }
    if (!parseWholeNumber(options.channelsArg, &value) || value > 256) {
        std::fprintf(err, "Invalid channels '%s': --raw needs --channels, 1 to 256\n",
                     options.channelsArg.c_str());
        return false;
    }
    return true;
}

void printUsage(FILE *out, const char *programPath) {
    std::fprintf(out, "Usage: %s -i input -o output\n", programPath);
    std::fputs("\n"
               "Print help / information:\n"
               "  -h, --help      | Show help\n"
               "  -v, --version   | Show version\n"
               "Options:\n"
               "  -i, --input     | Set the input  .wav filepath\n"
               "  -o, --output    | Set the output .wav filepath\n"
               "  -s, --sample    | Set the samples per block    (Default:   480                       )\n"
               "  -t, --intensity | Set the intensity            (Default:   1.0, 0: no change ~ 1: max)\n",
               out);
}

void printVersion(FILE *out) {
    const char *version = nullptr;
    // When the version lookup fails or yields null, an empty line is printed.
    if (CX_GET_VERSION(&version) != 0 || !version) version = "";
    std::fprintf(out, "%s\n", version);
}
