// Test doubles of the block constructors of the transducer types not built yet, linked
// into a test build of the transducer core in place of its stand-ins. Each fills a block
// of the device's size from its arguments and records the call. The doubles of the types'
// calibration operations take the place of the real ones too: that build compiles the
// core without them (QEMMSCHN_CALOP_DOUBLES).
#pragma once

#include "qem_export.h"

// Every call since the last reset, one line each: the operation and its arguments.
QEM_CAPI const char *XdcrDoublesLog(void);
QEM_CAPI void XdcrDoublesReset(void);
// The next calls of the power and threshold check answer this (default 1).
QEM_CAPI void XdcrDoublesSetPowerCheck(int answer);
// The interface entry every virtual channel with an interface name finds (null: none) and
// whether the module's master settings override its active querying.
QEM_CAPI void XdcrDoublesSetVirtIface(void *iface, int overridden);

// ---- the calibration operations ----

// The next calls of the named operation answer this (default 1); for a check operation 0
// makes it return none.
QEM_CAPI void XdcrDoublesSetResult(const char *op, int result);
// Readings handed out by the group readings, one array per call in order (then zeros).
QEM_CAPI void XdcrDoublesPushValues(const float *values, int count);
// What the shunt operations measure for the item at index (in the set's order).
QEM_CAPI void XdcrDoublesSetShunt(int index, float zeroSignal, float shuntSignal, float factor, int accepted);
// What a check operation hands back, and what a successful interactive run stores.
QEM_CAPI void XdcrDoublesSetCal(float slope, float intercept);
// What the group zero adjustments add to each intercept.
QEM_CAPI void XdcrDoublesSetZeroShift(float shift);
// The full-scale checks of the types: result and whether they moved the limits.
QEM_CAPI void XdcrDoublesSetFullScale(int result, int adjusted);
QEM_CAPI void XdcrDoublesResetCal(void);
