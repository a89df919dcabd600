// What the scope and spectrum windows make of a captured block, apart from the drawing:
// the block length offered first, the raw samples as values, the scope's range, scale
// and clipped trace, its axis texts, the spectrum's decades and the half life typed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemutlui.h"

namespace rtdisp {

// The Samples entry a window opens with: from the third entry on, the first whose block
// lasts under 2.01 s at the rate, else the last entry.
QEM_API int ChooseSamples(const int *entries, int count, double rate);

// The block's values: float samples as read, integer samples raw x scale + offset. False
// for a sample type outside the seven (nothing converted).
QEM_API bool BlockValues(int32_t type, const uint8_t *raw, size_t samples, float scale, float offset, float *out);

// The scope's vertical range of a block: its extremes with autoscale (a flat block: the
// value +- a 2e8th of the full scale's span), else the full scale. NaN samples are left
// out.
QEM_API void ScopeRange(const float *values, size_t n, bool autoscale, float fsMin, float fsMax, double *lo,
                        double *hi);
// y = value x scale + offset puts hi at 16000 and lo at -16000; a range of no height puts
// its value on the centre line.
QEM_API void ScopeScale(double lo, double hi, double *scale, double *offset);

// The trace of N values at x = (i + 1) x 32000 / N, y = value x scale + offset limited to
// +-1,000,000, cut into the pieces that lie inside y = +-16000: a segment crossing an edge
// ends (or starts) at the crossing; a NaN value breaks the trace.
QEM_API std::vector<std::vector<POINT>> ScopeTrace(const float *values, size_t n, double scale, double offset);

// The decimals of a limit (9.99 x the larger full-scale magnitude): -1 below 1 or from
// 10,000,000, 0 from 100,000, else 5 less one per decade above 1.
QEM_API int DecimalsOfLimit(float limit);
QEM_API int ScopeAxisDecimals(float fsMin, float fsMax);
// The utility library's scope label, as the channel displays write it.
inline std::string FormatScopeAxisValue(float value, int decimals) { return ScopeAxisLabel(value, decimals); }
using ::ShortenExponent;

// The spectrum's amplitude axis in decades: at least one, at most six, ending at the
// decade above the largest amplitude.
QEM_API void CalcLogAxis(double smallest, double largest, int *lo, int *hi);

// The half life typed: an unsigned decimal up to 100000; false for anything else.
QEM_API bool ReadHalfLife(const char *text, unsigned long *value);

} // namespace rtdisp
