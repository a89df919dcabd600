// The histogram data modes' parameter blocks and the checks they share.
#pragma once

#include "data.h"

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

namespace data {
int32_t GenHistCheckUBB(int32_t n, const float *edges);
int32_t RanflwCheckBins(HWND window, _gendata *d);
int32_t PvmatrCheckBins(HWND window, _gendata *d);
int32_t Tal1dCheckBins(HWND window, _gendata *d);
int32_t TimlevCheckBins(HWND window, _gendata *d);
int32_t TimlevSameDataType(HWND window, _gendata *d, int32_t warning);
} // namespace data
