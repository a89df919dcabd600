// Rainflow counting over a reversal stack, shared by the computed channels that condense
// a load history into cycles (equivalent load, fatigue damage): the stack fed with the
// reversals of a peak-valley detector, the four-point rule with its residue start, and
// the residue counted as if the history were closed now. Each closed cycle is handed to
// the caller's callback with its range.
#pragma once

#include <stdint.h>

#include "modules/modutls.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RainflowCycle)(void *user, float range);

typedef struct RainflowStack {
    float *points;           // capacity points, the caller's
    uint32_t capacity;
    uint32_t depth;          // points on the stack
    uint32_t residue_start;  // first point of the residue still open at its start
    int32_t direction;       // 1 the last point is a valley, 2 a peak, 3 not yet known
} RainflowStack;

enum { RAINFLOW_OK = 0, RAINFLOW_FULL = 1, RAINFLOW_EQUAL_START = 2 };

void rainflow_init(RainflowStack *s, float *points, uint32_t capacity);

// Feeds the values of one extraction (`pv_extract_float32`: r confirmed reversals, then
// the pending extreme) to the stack in order and counts the cycles they close.
// RAINFLOW_FULL: the stack held its capacity before a value, the rest were skipped.
// RAINFLOW_EQUAL_START: the two first points of an empty stack were equal.
int rainflow_feed(RainflowStack *s, const float *values, uint32_t r, RainflowCycle cycle, void *user);

// The scratch a residue count needs for a stack of `capacity` points.
typedef struct RainflowResidue {
    PeakValleyStateF32 detector;
    float *sequence;         // capacity + 1
    float *reversals;        // capacity + 2
    float *work;             // capacity + 1
} RainflowResidue;

// Counts the open residue as closed without changing the stack: the points from the
// residue start to the top, then from the bottom up to the residue start, then the point
// at the residue start once more, through a fresh detector of the hysteresis, counted by
// the three-point rule. Nothing is counted below two points. 0, or -1 when more than one
// point is left at the end (an internal fault).
int rainflow_count_residue(const RainflowStack *s, float hysteresis, RainflowResidue *scratch, RainflowCycle cycle,
                           void *user);

#ifdef __cplusplus
}
#endif
