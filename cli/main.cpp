// calyx_cli: removes background noise from one WAV file.
#include <cstdio>

#include "cli_options.h"
#include "enhance_file.h"
#include "enhance_raw_stream.h"

int main(int argc, char **argv) {
    CliOptions options;
    parseCliOptions(argc, argv, &options);
    // Checked first, so a version request wins over help and over missing paths.
    if (options.versionRequested) {
        printVersion(stdout);
        return kExitOk;
    }
    const char *program = argc > 0 ? argv[0] : "calyx_cli";
    // A missing input or output path prints the usage and exits with success.
    if (options.helpRequested || options.input.empty() || options.output.empty()) {
        printUsage(stdout, program);
        return kExitOk;
    }
    if (!validateCliOptions(options, stderr)) return kExitFailure;
    RawFormat raw;
    // Chooses between the raw stream and the WAV file loop, only after the options passed
    // validation.
    if (rawStreamFormat(options, &raw)) return enhanceRawStream(options, raw, stderr);
    return enhanceFile(options, stderr);
}
