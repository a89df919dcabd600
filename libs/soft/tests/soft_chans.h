// The hand-built transducer channels the computed channel tests take their inputs from:
// every data type and flag, on two nodes, with no channel type library behind them.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "qem_global.h"
#include "qem_items.h"

namespace softtest {

struct ChanSpec {
    const char *id;
    int32_t dataType;
    float rate;
    int32_t logical, bitmap, message, validFlags;
    const char *node;
    float fsMin, fsMax;
    const char *type, *units;
};

// Transducer channels of every data type and flag; NodeA unless named otherwise.
inline const ChanSpec kChans[] = {
    {"F1", 32, 1000, 0, 0, 0, 0, "NodeA", -10, 10, "Force", "N"},
    {"F2", 32, 1000, 0, 0, 0, 0, "NodeA", 0, 5, "Strain", "ue"},
    {"F200", 32, 200, 0, 0, 0, 0, "NodeA", 0, 1, "Voltage", "V"},
    {"F100", 32, 100, 0, 0, 0, 0, "NodeA", 0, 1, "Voltage", "V"},
    {"L1", 264, 1000, 1, 0, 0, 0, "NodeA", 0, 1, "Logical", ""},
    {"L100", 264, 100, 1, 0, 0, 0, "NodeA", 0, 1, "Logical", ""},
    {"I8", 776, 1000, 0, 0, 0, 0, "NodeA", -128, 127, "Count", ""},
    {"I16", 784, 1000, 0, 0, 0, 0, "NodeA", -10, 10, "Torque", "Nm"},
    {"I32", 800, 1000, 0, 0, 0, 0, "NodeA", -1000, 1000, "Count", ""},
    {"U8", 264, 1000, 0, 0, 0, 0, "NodeA", 0, 255, "Count", ""},
    {"U16", 272, 1000, 0, 0, 0, 0, "NodeA", 0, 65535, "Count", ""},
    {"U32", 288, 1000, 0, 0, 0, 0, "NodeA", 0, 1e6f, "Count", ""},
    {"BM", 264, 1000, 0, 1, 0, 0, "NodeA", 0, 255, "Bitmap", ""},
    {"BI8", 776, 1000, 0, 1, 0, 0, "NodeA", 0, 255, "Bitmap", ""},
    {"MSG", 32, 1000, 0, 0, 1, 0, "NodeA", 0, 0, "Message", ""},
    {"VF", 32, 1000, 0, 0, 0, 1, "NodeA", 0, 1, "Flow", "l/s"},
    {"FB", 32, 1000, 0, 0, 0, 0, "NodeB", 0, 1, "Force", "N"},
    {"FB2", 32, 1000, 0, 0, 0, 0, "NodeB", 0, 1, "Force", "N"},
};

// A channel record made from its table row, its one ID allocated as a loaded channel's
// is; the node named by the caller replaces the row's when given.
inline _genchan *newChan(const ChanSpec &spec, TSharedGlobal *shared, const char *node = nullptr) {
    _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
    c->NumIDs = c->MaxIDs = 1;
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
    snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", spec.id);
    c->ChanDataType = spec.dataType;
    c->SampleRate = spec.rate;
    c->IsLogical = spec.logical;
    c->IsBitmap = spec.bitmap;
    c->IsMessage = spec.message;
    c->HasValidFlags = spec.validFlags;
    snprintf(c->NodeName, sizeof c->NodeName, "%s", node != nullptr ? node : spec.node);
    c->FSMin = spec.fsMin;
    c->FSMax = spec.fsMax;
    snprintf(c->Type, sizeof c->Type, "%s", spec.type);
    snprintf(c->Units, sizeof c->Units, "%s", spec.units);
    c->Shared = shared;
    return c;
}

inline void freeChan(_genchan *c) {
    for (int i = 0; i < c->NumIDs; ++i)
        free(c->IDs[i]);
    free(c->IDs);
    free(c);
}

} // namespace softtest
