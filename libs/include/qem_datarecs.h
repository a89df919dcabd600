// The parameter blocks of the data modes, as far as the other desktop libraries read
// them. A _gendata's Params points at the block of its type.
#pragma once

#include <stdint.h>

// One output bit of the bit-wise output data modes ("MS_DIGBWO", "MS_DIOBWO",
// "MS_UDBBWO"): the bit from 1, the output mode, the initial state and, on the universal
// digital board, the power mode (0 "5 Volt @ 200 ma", 1 "12 Volt @ 120 ma").
typedef struct _bwoentry {
    int32_t Bit;
    int32_t OutputMode;
    int32_t InitState;
    int32_t PowerMode;
} _bwoentry;

// "MS_UDBBWO": the daughter board, then one entry per input.
#define QEM_UDBBWO_MAXBITS 16
typedef struct _bwoudb {
    int32_t DaughterBoard;
    _bwoentry Entry[QEM_UDBBWO_MAXBITS];
} _bwoudb;
