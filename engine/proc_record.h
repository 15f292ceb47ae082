/* The stream processor record: every component and buffer of one channel.
 * Built and torn down by the stream processor (calyx_proc.h), worked on hop
 * by hop by the frame processor (frame_processor.h); both include this
 * header, neither the other's. Sizes: frame_constants.h. Plain C. */
#ifndef CALYX_PROC_RECORD_H
#define CALYX_PROC_RECORD_H

#include <stdint.h>

#include "dynamic_queue.h"
#include "erb.h"
#include "frame_constants.h"
#include "gain.h"
#include "half_weights.h"
#include "iir.h"
#include "limiter.h"
#include "model.h"
#include "nn_types.h"
#include "ovfft.h"
#include "resampler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct calyx_proc {
    dynamic_queue_state *queue;     /* host blocks -> hops of hop_in samples */
    resampler_state *resampler;     /* host rate <-> internal rate */
    iir_hq_state *high_pass;        /* set up with the record, never run */
    limiter_state *limiter;         /* host-rate output limiter */
    struct ovfft_setup *fft;        /* real transform of 960 points */
    erb_state *erb;                 /* band levels of the power spectrum */
    gain_state *wet_gain;           /* enhanced signal x intensity */
    gain_state *dry_gain;           /* delayed dry signal x (1 - intensity) */
    uint32_t dry_pos;               /* write position in dry_delay, multiple of 480 */
    float *host_in_buf;             /* hop_in: one host-rate input hop, bounded */
    float *host_out_buf;            /* hop_in: one host-rate output hop, when interleaved */
    float *hop_in_buf;              /* 480: one input hop at the internal rate */
    float *hop_out_buf;             /* 480: one output hop at the internal rate */
    float *dry_delay;               /* 1920: ring of four unprocessed hops */
    float *analysis;                /* 960: last two input hops, oldest first */
    float *overlap;                 /* 960: overlap-add accumulator */
    float *frame;                   /* 960: windowed frame, later the packed inverse input */
    float *packed;                  /* 960: ordered forward spectrum, later the inverse output */
    float *fft_work;                /* 960: transform work area */
    float *window;                  /* 960: sine window over 961 points */
    float *spec;                    /* 1936 (481 complex used): current spectrum */
    double *power;                  /* 488 (481 used): power of each bin */
    float *erb_norm;                /* 32: running mean of the band levels (dB) */
    float *spec_norm;               /* 96: running mean of the low-bin magnitudes */
    float *erb_feat;                /* 32: normalised band levels */
    float *spec_feat;               /* 192: 96 normalised real parts, then 96 imaginary */
    float *erb_gains;               /* 32: band gains from the network */
    float *df_coefs;                /* 960: [tap 5][bin 96][re, im] */
    float intensity;                /* weight of the enhanced signal */
    float dry_level;                /* 1 - intensity */
    const param_record *params;     /* shared weights, not owned */
    const half_weights *half;       /* half-precision copies read instead, or null; not owned */
    int32_t param_count;            /* CALYX_NET_RECORD_COUNT */
    model_state model_state;        /* network memory and workspace */
    float *spec_delay;              /* 2 x 481 complex: spectra of frames t-2, t-1 */
    float *df_history;              /* 4 x 481 complex: band-gained spectra, oldest first */
    float *df_taps;                 /* 5 x 96 complex: deep-filter input */
    uint32_t batch_hops;            /* hops one network pass may take (1: hop by hop) */
    struct model_state *frame_slots; /* batch_hops - 1 frame slots of model_state */
    float *frame_slot_storage;      /* their own buffers */
    float *hop_slots;               /* batch_hops x CALYX_HOP_SLOT_FLOATS: each hop of a run */
    uint32_t run_restarts;          /* restarts before the current run of hops */
    uint32_t hop_in;                /* host samples per hop */
    uint32_t restarts;              /* times the running state was found corrupt */
    uint32_t initialised;           /* 1 once set up */
} calyx_proc;

#ifdef __cplusplus
}
#endif

#endif /* CALYX_PROC_RECORD_H */
