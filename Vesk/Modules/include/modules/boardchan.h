// Board channel devices: one analog channel of a board, or one digital input word,
// counter or universal digital input, turned into data nodes for the length of a test.
//   "XDMS_BRIDGE", "XDMS_HILEV", "XDMS_HLSS", "XDMS_LOLEV", "XDMS_ISOTC"/"XDMS_STDTC"
//       analog channels (boardchan.cpp)
//   "XDMS_DIGBWI", "XDMS_DIOBWI" one-bit channels of an input word; "XDMS_DIGPC",
//       "XDMS_DIOPC", "XDMS_UDBIN" counters and universal inputs (digin.cpp)
// The texts and full scale of a channel come from its slot's settings file; a set-up
// refuses a slot without one and a channel whose records lie beyond its end.
#pragma once

#include <stdint.h>

#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "modules/modsupport.h"

// Source paths of the devices in error locations.
#define BOARDCHAN_SOURCE "Vesk/Modules/Xdbridge"
#define DIGIN_SOURCE "Vesk/Modules/Xddigin"

// The parts of a channel's records in the settings file that the devices read.
struct ChanRecords {
    const uint8_t *xdcr;   // transducer record: ID at 0, Type at 16, Units at 32, Description at 48
    uint32_t xdcr_size;    // bytes of the record the texts may take
    const uint8_t *amp;    // amplifier record: FSMin and FSMax (float32) at 0 and 4
    bool bus_record;       // a bus channel record: a 32-byte ID at 0 and no Type field
};

// The board slot named by "Connector"; false when the key or the slot is missing (reported).
bool boardchan_slot(Profile *p, int *slot, ModWhere at);
// The channel's records of the slot's settings file, the transducer record of xdcr_size
// bytes at xdcr_at and the amplifier record at amp_at. A slot without a settings file,
// or a record not wholly inside it, is a bad request (reported, false).
bool boardchan_records(int slot, uint64_t xdcr_at, uint32_t xdcr_size, uint64_t amp_at, ChanRecords *out,
                       ModWhere at);
// Sets "ID", "Units", "Type", "Description", "FSMin" and "FSMax" in the node's profile.
void boardchan_describe(DataNode *node, const ChanRecords *r);
