// The parameter blocks of the data mode types, as the library and its dialogs read them.
#pragma once

#include <stdint.h>

#include "qemdata.h"

struct _ms_timhis {
    int16_t DataType;
    int32_t PCMStorage;
};

struct _brshis {
    int16_t DataType;
    uint32_t Brst;
    float Posttrigger;
    float Pretrigger;
    int32_t MaxBurstsMode;
    float MaxBurstsRefValue;
    int32_t PCMStorage;
    int32_t PCMDirectMode;
};

// The blocks of the three sample-storing slice members share one layout up to the field
// that tells them apart (Hyst or StoreInitState).
struct _ms_pekval {
    int16_t DataType;
    float Hyst;
    int32_t PCMStorage;
};
typedef _ms_pekval _ms_pvslice;
struct _evslice {
    int16_t DataType;
    int32_t StoreInitState;
    int32_t PCMStorage;
};
struct _msglog {
    int32_t PCMStorage;
};

struct _ranflw {
    int32_t NumBins;
    int16_t BinType;
    GenHistBounds *bounds;
    float *edges[2];
    float Hyst;
    int16_t Mode;
    int32_t PCMStorage;
    int32_t AccumulateRuns;
};
typedef _ranflw _pvmatr;

struct _tal_1d {
    int32_t NumBins;
    int16_t BinType;
    GenHistBounds *bounds;
    float *edges[1];
    int32_t PCMStorage;
    int32_t AccumulateRuns;
};

#define TIMLEV_MAXDIMS 6
struct _timlev {
    int32_t NumBins[TIMLEV_MAXDIMS];
    int16_t BinType;
    GenHistBounds *bounds;
    float *edges[TIMLEV_MAXDIMS];
    int32_t PCMStorage;
    int32_t AccumulateRuns;
};
