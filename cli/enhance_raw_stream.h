// The raw-stream loop of calyx_cli (--raw s16le|f32le --rate R --channels C):
// headerless interleaved samples from a file or standard input, enhanced and
// written to a file or standard output, flushed block by block so that a
// pipeline such as `arecord ... | calyx_cli ... | aplay ...` runs live.
#ifndef CALYX_ENHANCE_RAW_STREAM_H
#define CALYX_ENHANCE_RAW_STREAM_H

#include <cstdio>

#include "cli_options.h"

// Runs the whole stream; reports failures as one line on `err`. Returns the
// program's exit status.
int enhanceRawStream(const CliOptions &options, const RawFormat &format, FILE *err);

#endif  // CALYX_ENHANCE_RAW_STREAM_H
