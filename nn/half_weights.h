/* Half-precision copies of the network's heavy weights: the grouped-linear
 * and GRU matrices, 2.3 million of the 2.3 million + 50 thousand values,
 * stored as IEEE 754 binary16 and widened to float as they are read, so
 * that a frame streams 4.6 MB instead of 9.2 MB. All arithmetic stays in
 * float; only the weights are rounded (relative error at most 2^-11).
 * Biases, normalisations and convolutions stay float.
 *
 * Off by default: the engine uses these when built with CALYX_HALF_WEIGHTS
 * (see engine/calyx_api.cpp). Plain C. */
#ifndef CALYX_NN_HALF_WEIGHTS_H
#define CALYX_NN_HALF_WEIGHTS_H

#include <stdint.h>

#include "network_layout.h"
#include "nn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* record[i]: the half copy of parameter record i, or null where the record
 * stays float. */
typedef struct half_weights {
    const uint16_t *record[CALYX_NET_RECORD_COUNT];
    uint16_t *store; /* owns every copy */
} half_weights;

/* Converts the heavy records (kinds linear and gru) of a parameter table
 * in the layout of network_layout.h. Null when memory runs
 * out or a heavy record is missing. Release with half_weights_destroy. */
half_weights *half_weights_create(const param_record *params);
void half_weights_destroy(half_weights *h);

/* binary16 <-> float, rounding to nearest even (overflow to infinity, NaN
 * kept, subnormals exact). The reference the vector loaders follow. */
uint16_t half_from_float(float f);
float half_to_float(uint16_t h);

#ifdef __cplusplus
}
#endif

#endif /* CALYX_NN_HALF_WEIGHTS_H */
