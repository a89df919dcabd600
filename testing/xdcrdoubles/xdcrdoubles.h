// Test doubles of the transducer types' block constructors, linked into a test build of
// the transducer core in place of its stand-ins. Each fills a block of the device's size
// from its arguments and records the call.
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
