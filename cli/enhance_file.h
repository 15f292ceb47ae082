// The file loop of calyx_cli: read blocks from the input WAV, enhance them
// with one engine handle and write them to the output WAV.
#ifndef CALYX_ENHANCE_FILE_H
#define CALYX_ENHANCE_FILE_H

#include <cstdio>
#include <string>

#include "calyx.h"
#include "cli_options.h"

constexpr int kExitOk = 0;
constexpr int kExitFailure = 2;

// The most channels a file may have: each channel takes its own stream
// processor (about 0.7 MB), so the engine for this many needs about 180 MB.
// A header declaring more (up to 65535) is refused before anything is
// allocated.
constexpr unsigned kCliMaxChannels = 256;

// Runs the whole file loop; reports failures as one line on `err`.
// Returns the program's exit status.
int enhanceFile(const CliOptions &options, FILE *err);

// One line naming why CX_SETUP (or CX_CREATE) refused, for engine codes 1-11.
const char *engineResultText(int code);

// Creates and sets up an engine handle in *engine; on a refusal writes one
// line naming it to `err` and returns false (the handle is then the caller's
// to destroy).
bool startEngine(CX_HANDLE **engine, const CX_CONFIG &config, float intensity, FILE *err);

// Removes an output that must not be left behind, but only a regular file:
// a device such as /dev/null (or standard output) given as the output stays.
void removeOutput(const std::string &path);

// True when both paths name one existing file: creating the output would
// truncate the input before it is read.
bool sameFile(const std::string &a, const std::string &b);

#endif // CALYX_ENHANCE_FILE_H
