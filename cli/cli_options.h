// Command-line options of calyx_cli and the texts it prints about them.
#ifndef CALYX_CLI_OPTIONS_H
#define CALYX_CLI_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

struct CliOptions {
    std::string input;
    std::string output;
    int32_t samplesPerBlock = 480; // negative: random block sizes 1..|n|
    float intensity = 1.0f;        // 0: no change ... 1: full effect
    bool helpRequested = false;
    bool versionRequested = false;
    // Last -s / -t argument as given, kept for validation after parsing.
    std::string sampleArg;
    std::string intensityArg;
    // Raw streams (--raw FORMAT --rate R --channels C): headerless samples in
    // and out instead of WAV files. Empty rawFormat: WAV.
    std::string rawFormat;   // "s16le" or "f32le"
    std::string rateArg;
    std::string channelsArg;
};

// "-" as a path: standard input or output.
constexpr char kStdioPath[] = "-";

// A raw stream's layout: interleaved little-endian samples, no header.
struct RawFormat {
    uint32_t bytesPerSample;  // 2 (s16le) or 4 (f32le)
    uint32_t rate;
    uint32_t channels;
};

// True when --raw was given; fills `format` (call after validateCliOptions).
bool rawStreamFormat(const CliOptions &options, RawFormat *format);

// Parses argv with getopt_long ("hvpi:o:s:t:"); unknown options and missing
// arguments set helpRequested after getopt_long's own diagnostic.
void parseCliOptions(int argc, char **argv, CliOptions *options);

// Leading base-10 integer of `text`; false when it does not begin with one.
// Values beyond the 32-bit range come back clamped to it.
bool parseLeadingInt(const char *text, int32_t *value);
// Leading floating-point number of `text`; false when it does not begin with one.
bool parseLeadingFloat(const char *text, float *value);

// Checks -s and -t (and the raw-stream options) before any file is touched.
// On a bad value writes one line naming it to `err` and returns false.
bool validateCliOptions(const CliOptions &options, FILE *err);

void printUsage(FILE *out, const char *programPath);
void printVersion(FILE *out);

#endif // CALYX_CLI_OPTIONS_H
