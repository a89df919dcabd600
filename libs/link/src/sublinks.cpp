// Sub-links of the open network object and the framing shared by the command families.
#include <string.h>

#include "group_internal.h"
#include "kivparms.h"
#include "link_internal.h"
#include "shim.h"

using namespace kivlink;

// Opens the sub-link the letter names on the shared network object and keeps it in comm->Link
// until CloseSubLink deletes it. A version mismatch is always reported, any other open error only
// with notifyUser. Both leave comm->Link null and return 0.
int OpenSubLink(char letter, TSharedGlobal *shared, int notifyUser) {
    if (shared == nullptr || shared->CommLink == nullptr || shared->CommLink->Network == nullptr) return 0;
    MiStCommObject *comm = shared->CommLink;
    // One sub-link at a time: a caller that left one open loses it here, so the new one is
    // never confused with the bytes of the old.
    if (comm->Link != nullptr) CloseSubLink(shared);
    comm->Link = new CMStackIoLink(comm->Network, letter, KIV_LINK_VERSION);
    const char *address = comm->Network->Address();
    if (comm->Link->VersionMismatch()) {
        KIVVersionErrorMsg(shared, KIV_LINK_VERSION, address);
        delete comm->Link;
        comm->Link = nullptr;
        return 0;
    }
    if (comm->Link->Error()) {
        if (notifyUser) CommOpenErrorMsg(address);
        delete comm->Link;
        comm->Link = nullptr;
        return 0;
    }
    return 1;
}

// Returns the link's status before deleting it, which is how callers learn why a command on it
// failed; returns 0 when no sub-link is open.
uint32_t CloseSubLink(TSharedGlobal *shared) {
    if (shared == nullptr || shared->CommLink == nullptr || shared->CommLink->Link == nullptr) return 0;
    MiStCommObject *comm = shared->CommLink;
    const uint32_t status = comm->Link->KIVLinkStatus;
    delete comm->Link;
    comm->Link = nullptr;
    return status;
}

int ControlLinkOpen(TSharedGlobal *shared, int notifyUser) { return OpenSubLink('C', shared, notifyUser); }
uint32_t ControlLinkClose(TSharedGlobal *shared) { return CloseSubLink(shared); }
int RTPlotLinkOpen(TSharedGlobal *shared, int notifyUser) { return OpenSubLink('R', shared, notifyUser); }
uint32_t RTPlotLinkClose(TSharedGlobal *shared) { return CloseSubLink(shared); }

// Returns 1 once at least count bytes are queued. The wait never falls below the network's read
// timeout: a 10000 ms request with a 30000 ms read timeout waits 30000 ms. Elapsed time is an
// unsigned difference of tick counts, so it stays right when GetTickCount wraps.
int ReadQueueReady(CMStackIoLink *link, uint32_t count, uint32_t timeoutMs, const char *) {
    if (link == nullptr) return 0;
    const uint32_t least = link->Network() != nullptr ? link->Network()->ReadTimeout() : CEtherNetLink::kReadTimeoutMs;
    if (timeoutMs < least) timeoutMs = least;
    const DWORD start = GetTickCount();
    link->Fill();
    for (;;) {
        if (link->sizeReadQueue() >= count) return 1;
        const uint32_t elapsed = static_cast<uint32_t>(GetTickCount() - start);
        if (elapsed >= timeoutMs) return 0;
        // Sleeps on the socket until bytes come or the time is up; an ended connection
        // brings nothing more, so the wait is over.
        if (!link->WaitFill(timeoutMs - elapsed) && link->sizeReadQueue() < count) return 0;
    }
}

// The request is the letter and subcommand 1. The reply must be exactly size bytes followed by the
// trailer readOk checks; a short block fails with KIVLINK_SHORTREAD.
int GetKIVBlock(char letter, MiStCommObject *comm, void *buffer, uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || buffer == nullptr) return 0;
    link->writeByte(static_cast<uint8_t>(letter));
    link->writeByte(1);
    if (!flush(link)) return 0;
    if (link->readBlock(buffer, size) != size) return fail(link, KIVLINK_SHORTREAD);
    return readOk(link) ? 1 : 0;
}

// Sends the letter, subcommand 2 and the block, and reads no reply; callers that expect an
// acknowledgement read it afterwards. A short write drops the queued request before failing.
int SetKIVBlock(char letter, MiStCommObject *comm, const void *buffer, uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr || buffer == nullptr) return 0;
    link->writeByte(static_cast<uint8_t>(letter));
    link->writeByte(2);
    if (link->writeBlock(buffer, size) != size) {
        link->DiscardRequest();
        return fail(link, KIVLINK_SHORTWRITE);
    }
    return flush(link) ? 1 : 0;
}

namespace {

// The entries of a device list or a block list.
template <class Entry> int lengthOf(Entry *list) {
    int n = 0;
    for (Entry *e = list; e != nullptr; e = e->next)
        ++n;
    return n;
}

} // namespace

// A list that the device would refuse is never sent.
int kivlink::checkGroup(int kind, int count, _devList *devices) {
    // Returns 0 for an empty group, which callers take as success with nothing sent. Returns -1
    // for a kind outside 1 to 15, a count outside the one byte it is sent in, or a count that
    // differs from the list's length, for example 2 with a one-entry list. Otherwise returns 1.
    if (count == 0) return 0;
    if (kind < 1 || kind > 15 || count < 0 || count > 255 || count != lengthOf(devices)) return -1;
    return 1;
}

namespace {

// Counts the set bits from first to last inclusive; last 31 is handled apart, because shifting 1u
// by 32 is undefined. For first 2 and last 9, word 0x3FF gives 0x3FC, which is 8 bits.
int bitsIn(uint32_t word, int first, int last) {
    const uint32_t high = last >= 31 ? 0xFFFFFFFFu : (1u << (last + 1)) - 1;
    return __builtin_popcount(word & high & ~((1u << first) - 1));
}

} // namespace

// Sums, over every device, the bits first to last of each of its first words mask words. Returns
// -1 for an unknown kind and for 'V' on LBK_UNIVDIG, which blocksFit then does not check. For
// example, LBK_MPB with mask 0x3FF gives 10 channels for 'T' and 8 for 'V'.
int kivlink::replyChannels(char letter, int kind, _devList *devices) {
    // Bits of mask word 0 and of the words after it that the kind's reply loops over.
    int first = 0, last = 31, words = 1;
    switch (kind) {
    // The parameter blocks ('T' and 'A') cover every channel of the masks, the bit-wise
    // input included; the live values ('V') only the counters.
    case LBK_MPB: first = letter == 'V' ? 2 : 0, last = 9; break;
    case LBK_DIO: first = letter == 'V' ? 2 : 0, last = 7, words = 3; break;
    case LBK_HILEV:
    case LBK_HLSS:
    case LBK_BRIDGE: last = 15; break;
    case LBK_LOLEV:
    case LBK_ISOTC: last = 7; break;
    case LBK_STDTC: break;
    case LBK_UNIVDIG:
        if (letter == 'V') return -1;
        words = 4;
        break;
    case LBK_VBUS:
    case LBK_CATPCM:
    case LBK_CATECM:
    case LBK_MPBSER:
    case LBK_DIOGPS:
    case LBK_DIOVBB: words = 8; break;
    default: return -1;
    }
    int n = 0;
    for (_devList *d = devices; d != nullptr; d = d->next)
        for (int w = 0; w < words; ++w)
            n += bitsIn(d->mask[w], first, last);
    return n;
}

// Called after the trailer: bytes still queued mean the reply was longer than the blocks read, so
// the read fails with KIVLINK_READ.
bool kivlink::replyEnded(CMStackIoLink *link) {
    if (link->sizeReadQueue() == 0) return true;
    fail(link, KIVLINK_READ);
    return false;
}

// Writes each entry's id, an empty string for a null one, followed by all its mask words. The
// callers write the count before the list and the closing 0 after it.
void WriteDevList(CMStackIoLink *link, int kind, _devList *devices) {
    if (link == nullptr || kind < 1 || kind > 15) return;
    for (_devList *d = devices; d != nullptr; d = d->next) {
        link->writeString(d->id != nullptr ? d->id : "");
        for (uint32_t word : d->mask)
            link->writeDWord(word);
    }
}

namespace {

// The device answers or takes one block per channel its masks select: a block list of
// another length would be read past the reply's end, or the reply's blocks misplaced.
bool blocksFit(char letter, int kind, _devList *devices, _ptrList *blocks) {
    // A kind with no known channel count passes; a mismatch shows cardCountMessage, and nothing is
    // sent.
    const int channels = replyChannels(letter, kind, devices);
    if (channels < 0 || channels == lengthOf(blocks)) return true;
    cardCountMessage();
    return false;
}

} // namespace

// Sends the letter, kind, subcommand 1, count, the list and a closing 0. The reply is one
// size-byte block per entry in list order, then the trailer, then nothing more. A null slot fails
// with the rest of the reply unread.
int GetKIVGroupBlocks(char letter, int kind, MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks,
                      uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    const int check = checkGroup(kind, count, devices);
    if (check <= 0) return check == 0 ? 1 : 0;
    if (!blocksFit(letter, kind, devices, blocks)) return 0;
    link->writeByte(static_cast<uint8_t>(letter));
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(1);
    link->writeByte(static_cast<uint8_t>(count));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    if (!flush(link)) return 0;
    for (_ptrList *b = blocks; b != nullptr; b = b->next) {
        if (b->data == nullptr) return fail(link, KIVLINK_READ);
        if (link->readBlock(b->data, size) != size) return fail(link, KIVLINK_SHORTREAD);
    }
    return readOk(link) && replyEnded(link) ? 1 : 0;
}

// Sends the same request with operation in place of subcommand 1, followed by one size-byte block
// per entry; no reply is read here.
int SetKIVGroupBlocks(char letter, int kind, int operation, MiStCommObject *comm, int count, _devList *devices,
                      _ptrList *blocks, uint32_t size) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    const int check = checkGroup(kind, count, devices);
    if (check <= 0) return check == 0 ? 1 : 0;
    // The virtual channel file (operation 3 without blocks) sends no records.
    if ((blocks != nullptr || size != 0) && !blocksFit(letter, kind, devices, blocks)) return 0;
    link->writeByte(static_cast<uint8_t>(letter));
    link->writeByte(static_cast<uint8_t>(kind));
    link->writeByte(static_cast<uint8_t>(operation));
    link->writeByte(static_cast<uint8_t>(count));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    for (_ptrList *b = blocks; b != nullptr; b = b->next) {
        if (b->data == nullptr || link->writeBlock(b->data, size) != size) {
            link->DiscardRequest();
            return fail(link, KIVLINK_SHORTWRITE);
        }
    }
    return flush(link) ? 1 : 0;
}

int SetKIVMsrClock(MiStCommObject *comm, int on) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    link->writeByte('O');
    link->writeByte(on ? 1 : 2);
    if (!flush(link)) return 0;
    // The device answers the clock switch with 1.
    return readAck(link, 1) ? 1 : 0;
}

namespace {

// A negative mode leaves the mode byte out, and waitMs 0 reads the acknowledgement without first
// waiting for a byte.
int groupCommand(MiStCommObject *comm, uint8_t letter, int kind, int count, _devList *devices, int mode,
                 uint32_t waitMs) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    const int check = checkGroup(kind, count, devices);
    if (check <= 0) return check == 0 ? 1 : 0;
    link->writeByte(letter);
    link->writeByte(static_cast<uint8_t>(kind));
    if (mode >= 0) link->writeByte(static_cast<uint8_t>(mode));
    link->writeByte(static_cast<uint8_t>(count));
    WriteDevList(link, kind, devices);
    link->writeByte(0);
    if (!flush(link)) return 0;
    if (waitMs != 0 && !ReadQueueReady(link, 1, waitMs, nullptr)) return fail(link, KIVLINK_TIMEOUT);
    return readAck(link) ? 1 : 0;
}

} // namespace

int StartKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices, int mode) {
    // The acknowledgement may take up to 10 s, or the network read timeout when that is longer.
    return groupCommand(comm, 'S', kind, count, devices, mode & 0xff, 10000);
}

int StopKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices) {
    return groupCommand(comm, 's', kind, count, devices, -1, 0);
}

int RezeroKIVGroup(MiStCommObject *comm, int kind, int count, _devList *devices) {
    return groupCommand(comm, '0', kind, count, devices, -1, 30000);
}

// Maps xdcr type codes 101 to 121 onto link-board kinds 1 to 15, the range checkGroup accepts.
// Codes 103, 105 and 106 share kind 1; 104 and any code outside the list give -1.
int XdcrTypeToLinkBoardKind(int xdcrType) {
    switch (xdcrType) {
    case 101: return 2;
    case 102: return 3;
    case 103:
    case 105:
    case 106: return 1;
    case 107: return 4;
    case 108: return 6;
    case 109: return 7;
    case 110: return 5;
    case 111: return 8;
    case 112: return 9;
    case 113: return 10;
    case 114:
    case 115:
    case 116: return 11;
    case 117: return 12;
    case 118: return 13;
    case 119: return 14;
    case 120:
    case 121: return 15;
    default: return -1;
    }
}

// Index 10 and any index outside 1 to 13 give 0 channels.
int CDSIndexChannelCount(int cdsIndex) {
    switch (cdsIndex) {
    case 1:
    case 2:
    case 12: return 16;
    case 3:
    case 8: return 8;
    case 4:
    case 5:
    case 7:
    case 11:
    case 13: return 128;
    case 6: return 254;
    case 9: return 32;
    default: return 0;
    }
}
