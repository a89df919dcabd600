// The histogram data modes' parameter blocks and the checks they share.
#pragma once

#include "data.h"
#include "qemdatablocks.h"

namespace data {
int32_t GenHistCheckUBB(int32_t n, const float *edges);
int32_t RanflwCheckBins(HWND window, _gendata *d);
int32_t PvmatrCheckBins(HWND window, _gendata *d);
int32_t Tal1dCheckBins(HWND window, _gendata *d);
int32_t TimlevCheckBins(HWND window, _gendata *d);
int32_t TimlevSameDataType(HWND window, _gendata *d, int32_t warning);
} // namespace data
