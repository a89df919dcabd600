// Transducer and amplifier parameter blocks of a group of channels ('T' and 'A'), in the
// group and per-connector forms of every board family, the bit-wise block and the virtual
// channel file.
#include <string.h>

#include "group_internal.h"
#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"

using namespace kivlink;

namespace kivlink {

// The kind byte sent to the device. For GenDigPC, selector 1 gives 1 and every other selector 11;
// GenVirt and GenTC map their type code. The -1 after the switch is reached only by a value
// outside the enumeration.
int familyKind(Family family, int selector) {
    switch (family) {
    case Family::UnivDig: return 15;
    case Family::GenDigPC: return selector == 1 ? 1 : 11;
    case Family::HiLev: return 2;
    case Family::Hlss: return 9;
    case Family::GenVirt:
    case Family::GenTC: return XdcrTypeToLinkBoardKind(selector);
    case Family::LoLev: return 3;
    case Family::Bridge: return 13;
    }
    return -1;
}

// Parses the connector with its family's parser into a board name and either a channel number or a
// ready mask value. An entry is added only for a named board, a mask word 0 to 7 and a nonzero
// mask; otherwise devices stays null and ok() is false.
SingleEntry::SingleEntry(Family family, int selector, const char *connector) {
    if (connector == nullptr) return;
    char board[KIV_CONNID_SIZE] = {};
    // A channel left at -1 means the parser gave the mask itself in value; word stays 0 unless the
    // family sets it.
    int32_t word = 0, value = 0, channel = -1;
    bool parsed = false;
    switch (family) {
    case Family::UnivDig: {
        int32_t kind = 0, index = 0;
        // For the universal digital board, the parsed kind becomes the mask word and the index
        // becomes the bit.
        parsed = UdbDigConnIDParse(connector, board, &kind, &index) == 1;
        word = kind;
        channel = index;
        break;
    }
    case Family::GenDigPC:
        if (selector == 1) {
            // The processor-board parser gives only a mask, in word 0; the DIO parser gives both
            // the word and the mask.
            parsed = MpbDigConnIDParse(connector, board, &value) == 1;
        } else {
            parsed = DioDigConnIDParse(connector, board, &word, &value) == 1;
        }
        break;
    case Family::HiLev: parsed = HiLevConnIDParse(connector, board, &channel) == 1; break;
    case Family::Hlss: parsed = HlssConnIDParse(connector, board, &channel) == 1; break;
    case Family::LoLev: parsed = LoLevConnIDParse(connector, board, &channel) == 1; break;
    case Family::Bridge: parsed = BridgeConnIDParse(connector, board, &channel) == 1; break;
    case Family::GenTC: parsed = GenTCConnIDParse(selector, connector, board, &channel) == 1; break;
    case Family::GenVirt:
        parsed = VirtualConnIDParse(selector, connector, board, &channel) == 1;
        // Virtual channels are numbered across words: channel 70 gives word 2, bit 6.
        if (parsed && channel >= 0) {
            word = channel / 32;
            channel %= 32;
        }
        break;
    }
    if (!parsed || board[0] == '\0') return;
    if (channel >= 0) {
        // A bit beyond 31 does not fit the mask word, so no entry is added; channel 5 gives the
        // mask 0x20.
        if (channel >= 32) return;
        value = static_cast<int32_t>(1u << channel);
    }
    if (word < 0 || word >= 8 || value == 0) return;
    DevListAdd(&devices, board, word, static_cast<uint32_t>(value));
}

int groupSet(char letter, int kind, int operation, MiStCommObject *comm, int count, _devList *devices,
             _ptrList *blocks, uint32_t size, uint32_t waitMs) {
    CMStackIoLink *link = linkOf(comm);
    if (link == nullptr) return 0;
    // Count 0 sends nothing and counts as success, but only once a link exists.
    if (count == 0) return 1;
    if (!SetKIVGroupBlocks(letter, kind, operation, comm, count, devices, blocks, size)) return 0;
    // One byte must arrive within waitMs; otherwise the result is whatever fail gives for
    // KIVLINK_TIMEOUT.
    if (!ReadQueueReady(link, 1, waitMs, nullptr)) return fail(link, KIVLINK_TIMEOUT);
    return readAck(link) ? 1 : 0;
}

} // namespace kivlink

namespace {

// Acknowledgement waits in milliseconds; sizesOf gives the HLSS and bridge families the longer
// one.
constexpr uint32_t kWait = 10000;
constexpr uint32_t kLongWait = 30000;

struct Sizes {
    uint32_t xdcr, ampl, wait;
};

// Block sizes per family for 'T' (transducer) and 'A' (amplifier), with the set wait; the fallback
// gives size 0.
Sizes sizesOf(Family f) {
    switch (f) {
    case Family::UnivDig: return {KIV_UNIVDIG_XDCR_SIZE, 20, kWait};
    case Family::GenDigPC: return {KIV_GENDIGPC_XDCR_SIZE, 20, kWait};
    case Family::HiLev: return {KIV_HILEV_XDCR_SIZE, 24, kWait};
    case Family::Hlss: return {KIV_HLSS_XDCR_SIZE, 24, kLongWait};
    case Family::GenVirt: return {KIV_GENVIRT_XDCR_SIZE, 28, kWait};
    case Family::LoLev: return {KIV_LOLEV_XDCR_SIZE, 20, kWait};
    case Family::Bridge: return {KIV_BRIDGE_XDCR_SIZE, 20, kLongWait};
    case Family::GenTC: return {KIV_GENTC_XDCR_SIZE, 20, kWait};
    }
    return {0, 0, kWait};
}

int grpGet(char letter, Family f, int selector, MiStCommObject *comm, int count, _devList *devices,
           _ptrList *blocks) {
    const Sizes s = sizesOf(f);
    // Any letter but 'T' takes the amplifier size.
    return GetKIVGroupBlocks(letter, familyKind(f, selector), comm, count, devices, blocks,
                             letter == 'T' ? s.xdcr : s.ampl);
}

int grpSet(char letter, Family f, int selector, int operation, MiStCommObject *comm, int count, _devList *devices,
           _ptrList *blocks) {
    const Sizes s = sizesOf(f);
    return groupSet(letter, familyKind(f, selector), operation, comm, count, devices, blocks,
                    letter == 'T' ? s.xdcr : s.ampl, s.wait);
}

// The per-connector form: one entry, one block, device count 1.
int single(bool set, char letter, Family f, int selector, int operation, MiStCommObject *comm,
           const char *connector, void *block) {
    // A bad connector or a null block returns 0 before anything is sent on the link.
    SingleEntry entry(f, selector, connector);
    if (!entry.ok() || block == nullptr) return 0;
    _ptrList *blocks = nullptr;
    // Wraps the caller's single block in a one-node list for this exchange; the list is destroyed
    // afterwards, whatever the result.
    PtrListAdd(&blocks, block);
    const int r = set ? grpSet(letter, f, selector, operation, comm, 1, entry.devices, blocks)
                      : grpGet(letter, f, selector, comm, 1, entry.devices, blocks);
    PtrListDest(&blocks);
    return r;
}

} // namespace

// Six functions per family, all with selector 0: group get and set of 'T', group get of 'A', and
// the per-connector get and set of 'T' and get of 'A'. Gets use operation 1 and sets 2; the 'A'
// set comes from one of the two macros below.
#define GROUP_FAMILY(Name, Fam)                                                                                       \
    int Get##Name##GrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks) {             \
        return grpGet('T', Fam, 0, comm, count, devices, blocks);                                                    \
    }                                                                                                                \
    int Set##Name##GrpXdcrParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks) {             \
        return grpSet('T', Fam, 0, 2, comm, count, devices, blocks);                                                 \
    }                                                                                                                \
    int Get##Name##GrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks) {             \
        return grpGet('A', Fam, 0, comm, count, devices, blocks);                                                    \
    }                                                                                                                \
    int Get##Name##XdcrParms(MiStCommObject *comm, const char *connector, void *block) {                            \
        return single(false, 'T', Fam, 0, 1, comm, connector, block);                                                \
    }                                                                                                                \
    int Set##Name##XdcrParms(MiStCommObject *comm, const char *connector, void *block) {                            \
        return single(true, 'T', Fam, 0, 2, comm, connector, block);                                                 \
    }                                                                                                                \
    int Get##Name##AmplParms(MiStCommObject *comm, const char *connector, void *block) {                            \
        return single(false, 'A', Fam, 0, 1, comm, connector, block);                                                \
    }

// The plain amplifier set: operation 2 in both the group and the per-connector form.
#define GROUP_AMPLSET(Name, Fam)                                                                                      \
    int Set##Name##GrpAmplParms(MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks) {             \
        return grpSet('A', Fam, 0, 2, comm, count, devices, blocks);                                                 \
    }                                                                                                                \
    int Set##Name##AmplParms(MiStCommObject *comm, const char *connector, void *block) {                            \
        return single(true, 'A', Fam, 0, 2, comm, connector, block);                                                 \
    }

// The centring forms: 2 stores and centres the analog outputs, 3 only takes the scaling.
#define GROUP_AMPLSET_CENTRE(Name, Fam)                                                                               \
    int Set##Name##GrpAmplParms(int centre, MiStCommObject *comm, int count, _devList *devices, _ptrList *blocks) { \
        return grpSet('A', Fam, 0, centre != 0 ? 2 : 3, comm, count, devices, blocks);                               \
    }                                                                                                                \
    int Set##Name##AmplParms(int centre, MiStCommObject *comm, const char *connector, void *block) {                \
        return single(true, 'A', Fam, 0, centre != 0 ? 2 : 3, comm, connector, block);                               \
    }

// All eight functions, with the caller's selector passed to familyKind and to the parser: for
// GenDigPC, selector 1 picks kind 1 and the processor-board parser. The 'A' set here always uses
// operation 2.
#define GROUP_SELECTOR_FAMILY(Name, Fam)                                                                              \
    int Get##Name##GrpXdcrParms(MiStCommObject *comm, int selector, int count, _devList *devices,                   \
                                _ptrList *blocks) {                                                                  \
        return grpGet('T', Fam, selector, comm, count, devices, blocks);                                             \
    }                                                                                                                \
    int Set##Name##GrpXdcrParms(MiStCommObject *comm, int selector, int count, _devList *devices,                   \
                                _ptrList *blocks) {                                                                  \
        return grpSet('T', Fam, selector, 2, comm, count, devices, blocks);                                          \
    }                                                                                                                \
    int Get##Name##GrpAmplParms(MiStCommObject *comm, int selector, int count, _devList *devices,                   \
                                _ptrList *blocks) {                                                                  \
        return grpGet('A', Fam, selector, comm, count, devices, blocks);                                             \
    }                                                                                                                \
    int Set##Name##GrpAmplParms(MiStCommObject *comm, int selector, int count, _devList *devices,                   \
                                _ptrList *blocks) {                                                                  \
        return grpSet('A', Fam, selector, 2, comm, count, devices, blocks);                                          \
    }                                                                                                                \
    int Get##Name##XdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block) {              \
        return single(false, 'T', Fam, selector, 1, comm, connector, block);                                         \
    }                                                                                                                \
    int Set##Name##XdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block) {              \
        return single(true, 'T', Fam, selector, 2, comm, connector, block);                                          \
    }                                                                                                                \
    int Get##Name##AmplParms(MiStCommObject *comm, int selector, const char *connector, void *block) {              \
        return single(false, 'A', Fam, selector, 1, comm, connector, block);                                         \
    }                                                                                                                \
    int Set##Name##AmplParms(MiStCommObject *comm, int selector, const char *connector, void *block) {              \
        return single(true, 'A', Fam, selector, 2, comm, connector, block);                                          \
    }

// The LoLev and Bridge families take the centring amplifier set; the three selector families
// define their own amplifier set.
GROUP_FAMILY(UnivDig, Family::UnivDig)
GROUP_AMPLSET(UnivDig, Family::UnivDig)
GROUP_FAMILY(HiLev, Family::HiLev)
GROUP_AMPLSET(HiLev, Family::HiLev)
GROUP_FAMILY(Hlss, Family::Hlss)
GROUP_AMPLSET(Hlss, Family::Hlss)
GROUP_FAMILY(LoLev, Family::LoLev)
GROUP_AMPLSET_CENTRE(LoLev, Family::LoLev)
GROUP_FAMILY(Bridge, Family::Bridge)
GROUP_AMPLSET_CENTRE(Bridge, Family::Bridge)
GROUP_SELECTOR_FAMILY(GenDigPC, Family::GenDigPC)
GROUP_SELECTOR_FAMILY(GenVirt, Family::GenVirt)
GROUP_SELECTOR_FAMILY(GenTC, Family::GenTC)

namespace {

// The bit-wise block's entry: the processor board (1), a DIO board (2) or a universal
// digital board (3); another selector has none.
int bitwise(bool set, MiStCommObject *comm, int selector, const char *connector, void *block) {
    // The selector picks the family and board selector; UnivDig ignores sel. Any other selector
    // returns 0 without parsing.
    Family f;
    int sel = 0;
    switch (selector) {
    case 1: f = Family::GenDigPC, sel = 1; break;
    case 2: f = Family::GenDigPC, sel = 2; break;
    case 3: f = Family::UnivDig; break;
    default: return 0;
    }
    SingleEntry entry(f, sel, connector);
    if (!entry.ok() || block == nullptr) return 0;
    _ptrList *blocks = nullptr;
    PtrListAdd(&blocks, block);
    const int kind = familyKind(f, sel);
    // Goes straight to groupSet and GetKIVGroupBlocks because every board uses the bit-wise block
    // size here, not the family's size from sizesOf; a set waits kWait.
    const int r = set ? groupSet('T', kind, 2, comm, 1, entry.devices, blocks, KIV_GENBWIO_XDCR_SIZE, kWait)
                      : GetKIVGroupBlocks('T', kind, comm, 1, entry.devices, blocks, KIV_GENBWIO_XDCR_SIZE);
    PtrListDest(&blocks);
    return r;
}

} // namespace

// Reads one connector's bit-wise block; the selector rules are those of bitwise.
int GetGenBWIOXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block) {
    return bitwise(false, comm, selector, connector, block);
}

// Sends one connector's bit-wise block with operation 2 and waits for the acknowledgement.
int SetGenBWIOXdcrParms(MiStCommObject *comm, int selector, const char *connector, void *block) {
    return bitwise(true, comm, selector, connector, block);
}


// Operation 3 with no blocks and size 0; the type code gives the kind. A count of 0 returns 1
// without sending anything.
int MakeGenVirtChanFile(MiStCommObject *comm, int xdcrType, int count, _devList *devices) {
    return groupSet('T', XdcrTypeToLinkBoardKind(xdcrType), 3, comm, count, devices, nullptr, 0, kWait);
}
