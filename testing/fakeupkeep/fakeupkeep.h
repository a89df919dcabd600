// The fake item types of the upkeep tests and their record of calls.
#pragma once

#include <stdint.h>

#include "qem_export.h"

// Prefixes the fake library exports operations for.
#define FAKEUPK_HARD "UPK_HW"   // ResetInAvail, ResetOutAvail
#define FAKEUPK_CHAN "UPK_CH"   // Init, Destroy, SetUnAvail
#define FAKEUPK_SOFT "UPK_SC"   // SetInherit, SetRate
#define FAKEUPK_NORATE "UPK_SN" // SetInherit only: its SetRate is missing
#define FAKEUPK_DATA "UPK_DM"   // SetUnAvail (the generic GENDATASetRate covers its rate)
#define FAKEUPK_DIGOUT "MS_DIGBWO" // SetUnAvail, SetRate, Verify
#define FAKEUPK_DIOOUT "MS_DIOBWO" // SetUnAvail, SetRate, Verify
#define FAKEUPK_UDBOUT "MS_UDBBWO" // SetUnAvail, SetRate, Verify

// What a fake Init leaves in the fields that a new channel must start without.
#define FAKEUPK_INIT_OBJECTID 4711
#define FAKEUPK_INIT_XDCRID 815

// Every call so far, one per line: "Operation item" plus its further arguments
// ("SetRate S1 owner=1 arg=0"). The rate operations set the item's rate to the float
// its parameter block points at, when it has one.
extern "C" QEM_API const char *FakeUpkeepCalls(void);
extern "C" QEM_API void FakeUpkeepClear(void);
// How many records a fake Init has made and Destroy has let go of.
extern "C" QEM_API int FakeUpkeepLive(void);
