// The one-entry device list that every per-connector command builds: the board of the
// connector ID and one channel bit (or the parser's mask) in one mask word.
#pragma once

#include "kivmstack.h"

namespace kivlink {

enum class Family { UnivDig, GenDigPC, HiLev, Hlss, GenVirt, LoLev, Bridge, GenTC };

// The kind byte of a family (selector: the board selector of GenDigPC, the transducer
// type code of GenVirt and GenTC); -1 when there is none.
int familyKind(Family family, int selector);

// The device list of one connector; empty when its parser refuses it.
struct SingleEntry {
    _devList *devices = nullptr;
    SingleEntry(Family family, int selector, const char *connector);
    ~SingleEntry() { DevListDest(&devices); }
    SingleEntry(const SingleEntry &) = delete;
    SingleEntry &operator=(const SingleEntry &) = delete;
    bool ok() const { return devices != nullptr; }
};

// The device sizes its tables by the count and refuses a list it cannot take (closing the
// link). 1: send; 0: nothing to send (count 0); -1: refused, send nothing.
int checkGroup(int kind, int count, _devList *devices);

// The channels whose values ('V') or records ('T', 'A') the device's reply to a group
// request carries: the mask bits it reads for the kind, counted over the device list.
// -1 when the device alone knows (the universal digital board's values).
int replyChannels(char letter, int kind, _devList *devices);

// A reply read whole must end there: bytes already waiting behind it are a reply longer
// than the request asked for, which would be taken for the next one (status 1).
bool replyEnded(CMStackIoLink *link);

// A set exchange: the request and blocks, then the acknowledgement within the wait.
int groupSet(char letter, int kind, int operation, MiStCommObject *comm, int count, _devList *devices,
             _ptrList *blocks, uint32_t size, uint32_t waitMs);

} // namespace kivlink
