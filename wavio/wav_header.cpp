/*
 * Defines the bit-width tables and the format predicates that the header declares, and maps each
 * result code to one English sentence. The reader table and the writer table both list 16, 24 and
 * 32. wavTableHasBits scans a three-entry table for an exact match. wavResultText returns a fixed
 * string for every code it names and a generic sentence for any other code.
 */
#include "wav_header.h"

namespace OWavIO {

const uint32_t kReaderSupportBitsPerSample[3] = {16, 24, 32};
const uint32_t kWriterSupportBitsPerSample[3] = {16, 24, 32};

// Written as greater than kMinSampleRate - 1, so with a minimum of 4000 the rate 3999 is refused
// and 4000 is accepted.
bool wavSupportsSampleRate(unsigned int sampleRate) { return sampleRate > kMinSampleRate - 1; }

bool wavSupportsNumChannels(unsigned int numChannels) { return numChannels != 0; }

bool wavTableHasBits(const uint32_t (&table)[3], unsigned int bitsPerSample) {
    for (uint32_t b : table)
        if (b == bitsPerSample) return true;
    return false;
}

// Every path returns a string literal, so the result never needs freeing. Any code outside the
// listed constants, such as 0, gets the default sentence rather than null.
const char *wavResultText(unsigned int code) {
    switch (code) {
    case kWavOk: return "success";
    case kReaderNotOpen: return "the file is not open";
    case kReaderOpenFailed: return "the file could not be opened for reading";
    case kReaderEmptyFile: return "the file is empty";
    case kReaderBadSampleRate: return "no \"fmt \" chunk, or a sample rate below 4000 Hz";
    case kReaderBadChannels: return "the format declares zero channels";
    case kReaderBadBitsPerSample:
        return "unsupported sample width: only 16-bit and 24-bit integer and 32-bit float "
               "samples are read (32-bit integer PCM is not)";
    case kReaderNoData:
        return "no \"data\" chunk before the end of the file (truncated, or a chunk size is "
               "wrong)";
    case kReaderNoDs64: return "an RF64 file without its \"ds64\" size chunk";
    case kReaderBadFormat:
        return "unsupported sample encoding: only integer PCM and 32-bit IEEE float are read";
    case kWriterNotOpen: return "the output file is not open";
    case kWriterOpenFailed: return "the file could not be created";
    case kWriterBadSampleRate: return "sample rate below 4000 Hz";
    case kWriterBadChannels: return "zero channels";
    case kWriterBadBitsPerSample: return "bits per sample other than 16, 24 or 32";
    case kWriterWriteFailed: return "writing failed (is the disk full?)";
    default: return "unknown WAV result code";
    }
}

} // namespace OWavIO
