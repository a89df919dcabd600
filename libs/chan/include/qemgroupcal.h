// The group calibration plan's layout and the group meter's parts, for the windowed
// entries that chain the group operations and show the meter.
#pragma once

#include "qemchan.h"

// The scheme code at each position of the plan, in the order the classes run.
inline constexpr int kGroupCalSchemes[GROUPCAL_CLASSES] = {10, 20, 21, 22, 30, 31, 32, 34, 33, 40, 41, 42, 44, 43, 50};

// Opens the node, checks the device (its master rate into *rate) and closes it again.
QEM_CAPI int _TAPI_GroupCal_PrepSetup(struct _netnode *node, int nodeIndex, TSharedGlobal *shared, float *rate);

// What a windowed meter reads the group through: the meter keeps them all; Failed is the
// flag a read sets, after which the meter's end leaves the acquisition alone.
typedef struct GroupDvmParts {
    TSharedGlobal *Shared;
    TSpeKIVCardDevSet *Set;
    float *LoLevExcit;
    float *HlssExcit;
    float *BridgeExcit;
    int32_t *Failed;
} GroupDvmParts;
QEM_CAPI int _TAPI_GroupDVM_Parts(GroupDvm *meter, GroupDvmParts *parts);
