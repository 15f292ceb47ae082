/* calyx: streaming speech-enhancement engine, public C interface.
 *
 * calyx removes background noise from speech in real time. A host creates a
 * handle, sets it up once for a channel count, a sample rate and a block
 * size, and then hands it blocks of 32-bit float audio; each call returns a
 * block of the same size, the enhanced audio of a fixed delay earlier.
 *
 * Usable from C, C++, Objective-C and Swift. Link the static libraries
 * calyx_engine and calyx_fft with the C++ runtime and libm (the CMake target
 * calyx::engine and `pkg-config --libs --static calyx` carry all of it), or
 * the shared library libcalyx.
 *
 *     CX_HANDLE *h = NULL;
 *     CX_CONFIG config = {2, 2, 48000, 0};   // stereo, 48 kHz, any block size
 *     float intensity = 1.0f;
 *     if (CX_CREATE(&h) != CX_OK || CX_SETUP(h, &config, &intensity) != CX_OK) ...
 *     while (more audio)
 *         CX_PROCESS(h, in, out, frames);    // interleaved, frames per channel
 *     CX_DESTROY(&h);
 *
 * Audio. Samples are 32-bit floats with full scale at +-1.0. CX_PROCESS takes
 * them interleaved frame by frame: sample c of frame f at [f * channels + c].
 * CX_PROCESS_PLANAR takes one array per channel. Any finite or non-finite
 * value is accepted: samples beyond +-4.0 (12 dB above full scale) are
 * clamped on entry and NaN or infinite samples enter as silence. The output
 * never exceeds +-0.99999 and is always finite.
 *
 * Channels are enhanced independently of one another: a channel's output
 * depends only on that channel's input, bit for bit. A handle runs the
 * network over all of its channels at once (up to eight per pass), so one
 * handle of N channels costs much less than N handles of one: at 48 kHz
 * on the machine measured, a channel of a stereo handle took about 0.65
 * and one of a six-channel handle about 0.5 of a mono handle's CPU time.
 *
 * Delay. The output lags the input by a fixed number of frames that
 * CX_GET_LATENCY_FRAMES reports (about 30 ms plus up to one 10 ms hop; for
 * example 1951 frames at 48 kHz with a varying block size, 1471 with blocks
 * of 480). The first output frames of a stream are silence.
 *
 * Threads. No call creates threads, takes locks or blocks. One handle must
 * not be used by two threads at once; separate handles may be used from
 * separate threads at the same time (they share only constant data).
 * CX_GET_VERSION and CX_GET_RESULT_TEXT may be called from any thread at any
 * time.
 *
 * Speed. The engine works in 10 ms hops. The hops that one call completes
 * go through the network together (up to eight at a time), reading its
 * weights from memory once for all of them: blocks of eight hops (3840
 * frames at 48 kHz) cost about half as much CPU per second of audio as
 * blocks of one hop, with exactly the same output and the same latency. Batch tools should hand
 * over large blocks; real-time hosts lose nothing with small ones.
 *
 * Memory. CX_SETUP allocates everything a handle needs (the network's
 * weights and about 0.45 MB per channel, plus 68 KB per channel for each
 * hop beyond the first that one block can complete: up to 0.95 MB per
 * channel with block size 0). CX_PROCESS, CX_PROCESS_PLANAR,
 * CX_UPDATE, CX_GET_LATENCY and CX_GET_LATENCY_FRAMES never allocate and
 * are safe on a real-time audio thread. A failed allocation inside CX_SETUP
 * ends the process with exit status 1.
 *
 * Results. Every function returns a signed 32-bit result code:
 * CX_OK (0) or one of the CX_ERR_ codes below, whose numbers never change.
 * CX_GET_RESULT_TEXT turns a code into an English sentence. A function that
 * fails has no other effect. */
#ifndef CALYX_H
#define CALYX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    CX_OK = 0,
    CX_ERR_NULL_HANDLE = 1,      /* handle is null (CX_DESTROY: the slot holds none) */
    CX_ERR_NOT_SET_UP = 2,       /* the handle has not been set up */
    CX_ERR_SLOT_TAKEN = 3,       /* CX_CREATE on a slot that holds a handle */
    CX_ERR_ALREADY_SET_UP = 4,   /* CX_SETUP on a handle that is set up */
    CX_ERR_NULL_ARGUMENT = 5,    /* a pointer argument is null, or the weights or the
                                    handle's memory could not be had at setup */
    CX_ERR_NO_CHANNELS = 7,      /* channels_in is 0 */
    CX_ERR_CHANNEL_MISMATCH = 8, /* channels_out differs from channels_in */
    CX_ERR_SAMPLE_RATE = 9,      /* the sample rate is not one of the thirteen */
    CX_ERR_BLOCK_SIZE = 10,      /* block size 32768 or more at setup; a frame count
                                    other than the promised block size when processing */
    CX_ERR_INTENSITY = 11        /* intensity outside 0.0 ... 1.0, or NaN */
};

/* An engine instance; opaque. */
typedef struct CX_HANDLE CX_HANDLE;

/* What CX_SETUP configures. */
typedef struct CX_CONFIG {
    uint32_t channels_in;  /* 1 or more */
    uint32_t channels_out; /* must equal channels_in */
    uint32_t sample_rate;  /* Hz: 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000,
                              64000, 88200, 96000, 176400 or 192000 */
    uint32_t block_size;   /* frames in every CX_PROCESS call (1 ... 32767), or 0 when
                              the count varies from call to call */
} CX_CONFIG;

/* Stores in *out the engine's version text, "v1.1.2 (fefed85)". The text is
 * constant and owned by the library: do not free or modify it.
 * CX_ERR_NULL_ARGUMENT when out is null. */
int32_t CX_GET_VERSION(const char **out);

/* Stores in *out an English sentence describing `code` (any value; unknown
 * codes get a sentence saying so). The text is constant and owned by the
 * library. CX_ERR_NULL_ARGUMENT when out is null. */
int32_t CX_GET_RESULT_TEXT(int32_t code, const char **out);

/* Creates a handle, not yet set up, in *slot. The slot must hold null
 * (CX_ERR_SLOT_TAKEN otherwise); CX_ERR_NULL_ARGUMENT when slot is null. */
int32_t CX_CREATE(CX_HANDLE **slot);

/* Sets the handle up once: loads the network's weights and builds one stream
 * processor per channel. `intensity` (read, not kept) is the effect's
 * strength from 0.0 (input passes unchanged, delayed) to 1.0 (full
 * enhancement). Arguments are checked in this order: handle, config and
 * intensity pointers, channel counts, block size, intensity, already set up,
 * sample rate; the first failure is returned and the handle stays as it
 * was. A set-up handle cannot be set up again: create a new one. */
int32_t CX_SETUP(CX_HANDLE *handle, const CX_CONFIG *config, const float *intensity);

/* Changes the intensity (0.0 ... 1.0). The engine moves to it smoothly over
 * the next 10 ms hop, without clicks. Never allocates. */
int32_t CX_UPDATE(CX_HANDLE *handle, const float *intensity);

/* Enhances `frames` frames of interleaved audio: reads frames x channels
 * samples from `input` and writes as many to `output`. `input` and `output`
 * may be the same buffer (in place); otherwise they must not overlap. With a
 * block size set at setup, `frames` must equal it (CX_ERR_BLOCK_SIZE);
 * with block size 0 any count is accepted, 0 included. Never allocates,
 * locks or blocks: safe on a real-time audio thread. */
int32_t CX_PROCESS(CX_HANDLE *handle, const float *input, float *output, uint32_t frames);

/* The same as CX_PROCESS on planar buffers: input[c] and output[c] each hold
 * `frames` samples of channel c, for every channel of the handle. input[c]
 * may equal output[c] (in place); distinct channels must not overlap. Never
 * allocates, locks or blocks: safe on a real-time audio thread. Gives
 * exactly the output CX_PROCESS gives for the same samples. */
int32_t CX_PROCESS_PLANAR(CX_HANDLE *handle, const float *const *input, float *const *output,
                          uint32_t frames);

/* Stores in *out the delay in milliseconds as the engine has always stated
 * it: the block-size adaptation's part plus 30 ms for three 10 ms hops. It
 * leaves out the output limiter's 31 frames and the resamplers' few frames;
 * CX_GET_LATENCY_FRAMES gives the whole delay. */
int32_t CX_GET_LATENCY(CX_HANDLE *handle, float *out);

/* Stores in *frames the whole delay from input to output in frames at the
 * handle's sample rate: output frame n + delay carries input frame n. This
 * is the figure to report to a plugin host or to trim from a file. */
int32_t CX_GET_LATENCY_FRAMES(CX_HANDLE *handle, uint32_t *frames);

/* Releases the handle in *slot (set up or not) and sets *slot to null.
 * CX_ERR_NULL_HANDLE when the slot holds no handle, CX_ERR_NULL_ARGUMENT
 * when slot is null. */
int32_t CX_DESTROY(CX_HANDLE **slot);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_H */
