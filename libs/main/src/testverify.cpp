// What a test initialisation checks before anything starts on a device: the hardware of
// every device, each node's item lists, processor board, digital lines and PC card; and
// the transducer setup images written to the node, one per board.
#include <vector>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "main_internal.h"
#include "qem_hardmods.h"
#include "qemlookup.h"
#include "testcmd.h"

using namespace qemmain;

namespace {

// False for a null prefix; otherwise the match must be exact.
bool prefixIs(const char *prefix, const char *name) { return prefix != nullptr && strcmp(prefix, name) == 0; }

// The lowest set bit's line number (bit index + 1) within the lines searched.
uint16_t lowestBit(uint32_t mask, int lines) {
    // For example, mask 0x14 with 10 lines gives 3. An empty mask, or bits only at or beyond
    // lines, gives 0.
    for (int i = 0; i < lines; ++i)
        if (mask & (1u << i))
            return static_cast<uint16_t>(i + 1);
    return 0;
}

uint32_t bitOf(int16_t line) { return (line >= 1 && line <= 32) ? 1u << (line - 1) : 0u; }

void error(const std::string &text) { notify(text, QEM_ICON_ERROR, QEM_BUTTONS_OK); }

// The channel's first ID, with ",..." when it has more.
std::string chanLabel(const _genchan *c) {
    // The label is empty when the channel has no IDs or its first ID is null.
    std::string s = (c->NumIDs > 0 && c->IDs != nullptr && c->IDs[0] != nullptr) ? c->IDs[0] : "";
    if (c->NumIDs > 1)
        s += ",...";
    return s;
}

// Resolves the named export and casts it to Fn. When the export is missing, CallDLLError gets the
// name, and a cast null pointer is returned if that call comes back.
template <class Fn>
Fn lookup(HINSTANCE lib, const char *name) {
    FARPROC p = GetProcAddressW(lib, name);
    if (p == nullptr)
        CallDLLError(name);
    return reinterpret_cast<Fn>(p);
}

// Returns the library of the channel's type module, or null when the type index lies outside the
// loaded modules. dataLib does the same for data items.
HINSTANCE chanLib(const _genchan *c) {
    const TSharedGlobal &g = SharedGlobal;
    return (g.ChanMods != nullptr && c->TypeIdx >= 0 && c->TypeIdx < g.NumChanMods) ? g.ChanMods[c->TypeIdx].lib
                                                                                    : nullptr;
}
HINSTANCE dataLib(const _gendata *d) {
    const TSharedGlobal &g = SharedGlobal;
    return (g.DataMods != nullptr && d->TypeIndex >= 0 && d->TypeIndex < g.NumDataMods) ? g.DataMods[d->TypeIndex].lib
                                                                                        : nullptr;
}

// Asks the item's module, through its <prefix>BitUsage export, which output bits the item uses.
// The mask starts at 0, so a call that sets nothing reports no bits.
uint16_t dataBitUsage(const _gendata *d, const char *prefix) {
    uint16_t mask = 0;
    const std::string name = std::string(prefix) + "BitUsage";
    lookup<int32_t (*)(_gendata *, uint16_t *)>(dataLib(d), name.c_str())(const_cast<_gendata *>(d), &mask);
    return mask;
}

// Masks of the remote-control lines, one bit per line as built by bitOf.
struct RemoteMasks {
    uint32_t in = 0;
    uint32_t out = 0;
};

// Processor-board remote lines: none when remote control is off. Otherwise the run/stop input and
// four status outputs come from the shared settings.
RemoteMasks mpbMasks(int32_t remote) {
    RemoteMasks m;
    if (!remote)
        return m;
    const TSharedGlobal &g = SharedGlobal;
    m.in = bitOf(g.RemoteRunStopInBit);
    m.out = bitOf(g.RemoteRunningOutBit) | bitOf(g.RemoteAlarmOutBit) | bitOf(g.RemoteRAMMemLowOutBit) |
            bitOf(g.RemotePCMMemLowOutBit);
    return m;
}

// DIO counterparts of the same lines, built regardless of the remote flag. VerifyDioRemoteBits
// returns early when the flag is off.
RemoteMasks dioMasks() {
    const TSharedGlobal &g = SharedGlobal;
    RemoteMasks m;
    m.in = bitOf(g.DIO_RemoteRunStopInBit);
    m.out = bitOf(g.DIO_RemoteRunningOutBit) | bitOf(g.DIO_RemoteAlarmOutBit) | bitOf(g.DIO_RemoteRAMMemLowOutBit) |
            bitOf(g.DIO_RemotePCMMemLowOutBit);
    return m;
}

// True when any node in the shared list is of type 2.
bool hasSlave() {
    for (const _netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next)
        if (n->NodeType == 2)
            return true;
    return false;
}

// The node's processor board: the first in the hardware list, or null.
_genhard *nodeMpb(const char *node) {
    for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
        if (prefixIs(h->Prefix, "MS_MPB") && strcmp(node, h->NodeName) == 0)
            return h;
    return nullptr;
}

// One half of the PC card purge before a test, in the hardware library.
int32_t cardPrep(_genhard *mpb, const char *half) {
    const TSharedGlobal &g = SharedGlobal;
    // The export is taken from the first hardware module. With none loaded, the lookup gets a null
    // library.
    const HINSTANCE lib = (g.HardMods != nullptr && g.NumHardMods > 0) ? g.HardMods[0].lib : nullptr;
    const auto prep = lookup<int32_t (*)(_genhard *, MiStCommObject *)>(lib, half);
    // A missing export counts as failure.
    return prep != nullptr ? prep(mpb, g.CommLink) : 0;
}

void remindSwitchOff() { notify(msg("TEXT_VERIFY_REMCTRL_OFF"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

// Reads the processor board's digital I/O word and checks it against the node's remote lines,
// XDMS_DIGBWI channels and MS_DIGBWO items. The checks treat a set bit as an output line: inputs
// must not fall on set bits, and outputs must fall on them.
int32_t VerifyMpbRemoteBits(const char *node, int32_t remote, bool slave) {
    const RemoteMasks m = mpbMasks(remote);
    uint16_t word = 0;
    if (!GetMpbDigitalIO(SharedGlobal.CommLink, &word))
        return 0;
    int32_t result = 1;
    if (remote) {
        if (m.in & word) {
            // Only the lowest clashing line within the first 10 is named.
            error(FormatString(msg("TEXT_MPBREMCONTROLINBIT"), lowestBit(m.in & word, 10)));
            result = 0;
        }
        const uint32_t outAsIn = ~static_cast<uint32_t>(word) & m.out & 0x3FFu;
        if (outAsIn) {
            error(FormatString(msg("TEXT_MPBREMCONTROLOUTBIT"), lowestBit(outAsIn, 10)));
            result = 0;
        }
    }
    // Each loop stops at the first error, because result is part of its condition.
    for (const _genchan *c = SharedGlobal.ChanList; result && c != nullptr; c = c->Next) {
        if (!prefixIs(c->Prefix, "XDMS_DIGBWI") || strcmp(c->NodeName, node) != 0)
            continue;
        uint32_t mask = 0;
        // The channel's module writes its used bits into mask. Clashes are named within the first
        // 16 lines.
        lookup<int32_t (*)(_genchan *, void *)>(chanLib(c), "XDMS_DIGBWIBitUsage")(const_cast<_genchan *>(c), &mask);
        if (mask & word) {
            error(FormatString(msg("TEXT_MPBDIGINPUTBIT"), chanLabel(c).c_str(), lowestBit(mask & word, 16)));
            result = 0;
        }
    }
    for (const _gendata *d = SharedGlobal.DataList; result && d != nullptr; d = d->Next) {
        if (!prefixIs(d->Prefix, "MS_DIGBWO") || strcmp(d->NodeName, node) != 0)
            continue;
        const uint16_t mask = dataBitUsage(d, "MS_DIGBWO");
        if (m.out != 0) {
            error(FormatString(msg("TEXT_NODIGITALOUTPUT"), d->ID));
            return 0;
        }
        // Item output bits must lie on output lines, checked within the first 10.
        const uint32_t outAsIn = ~static_cast<uint32_t>(word) & mask & 0x3FFu;
        if (outAsIn) {
            error(FormatString(msg("TEXT_MPBDIGOUTPUTBIT"), d->ID, lowestBit(outAsIn, 10)));
            result = 0;
        }
    }
    // A successful check with remote control on, in a network with a slave, ends with a reminder
    // message.
    if (result && remote && slave)
        remindSwitchOff();
    return result;
}

// The node's first DIO board, or an empty ID.
bool FindNodeDioBoard(const char *node, char *board) {
    board[0] = '\0';
    for (const _genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
        if (strcmp(h->NodeName, node) == 0 && prefixIs(h->Prefix, "MS_DIO")) {
            // The copy is bounded by QEM_ITEM_ID_SIZE, the size of the callers' buffers.
            snprintf(board, QEM_ITEM_ID_SIZE, "%s", h->BoardID);
            return true;
        }
    return false;
}

// True only when the connector parses and lies on bank 0 of the given board. The parsed kind is
// not checked.
bool IsRemoteDioBankA(const _gendata *d, const char *remoteBoard) {
    char board[KIV_CONNID_SIZE] = {};
    int32_t bank = -1, kind = 0;
    return DioDigConnIDParse(d->Connector, board, &bank, &kind) && bank == 0 && strcmp(board, remoteBoard) == 0;
}

// Without remote control nothing is checked. Otherwise the node must have a DIO board, and only
// the 8 lines of bank 0 are checked.
int32_t VerifyDioRemoteBits(const char *node, int32_t remote, bool slave) {
    if (!remote)
        return 1;
    const RemoteMasks m = dioMasks();
    char board[QEM_ITEM_ID_SIZE];
    if (!FindNodeDioBoard(node, board)) {
        error(msg("TEXT_NO_DIO_REMOTE"));
        return 0;
    }
    uint32_t outputs = 0;
    const int idx = GetNetHardIDIdx(node, board, &SharedGlobal);
    // Outputs are the clear bits of the board's bank 0 input mask; for example, InputMask 0xF0
    // gives 0x0F. Without a valid hardware record, outputs stay 0.
    if (idx >= 0 && static_cast<uint32_t>(idx) < SharedGlobal.NumHard && SharedGlobal.HardItems != nullptr) {
        const auto *dio = static_cast<const _diomod *>(SharedGlobal.HardItems[idx]->ModRec);
        if (dio != nullptr)
            outputs = ~static_cast<uint32_t>(dio->Bank[0].InputMask) & 0xFFu;
    }
    int32_t result = 1;
    if (m.in & outputs) {
        error(FormatString(msg("TEXT_DIOREMCONTROLINBIT"), lowestBit(m.in & outputs, 8), board));
        result = 0;
    }
    const uint32_t outAsIn = ~outputs & m.out & 0xFFu;
    if (outAsIn) {
        error(FormatString(msg("TEXT_DIOREMCONTROLOUTBIT"), lowestBit(outAsIn, 8), board));
        result = 0;
    }
    // Bank 0 output items of the remote board must not share a line with any remote output.
    for (const _gendata *d = SharedGlobal.DataList; result && d != nullptr; d = d->Next) {
        if (!prefixIs(d->Prefix, "MS_DIOBWO") || strcmp(d->NodeName, node) != 0 || !IsRemoteDioBankA(d, board))
            continue;
        const uint16_t mask = dataBitUsage(d, "MS_DIOBWO");
        if (mask & m.out) {
            error(FormatString(msg("TEXT_DIGITALOUTPUTBITASRC"), d->ID, lowestBit(mask & m.out, 8)));
            result = 0;
        }
    }
    if (result && slave)
        remindSwitchOff();
    return result;
}

} // namespace

// Runs the purge half of the PC card preparation on the node's processor board. Returns 0 for a
// null node or for a node without such a board.
int32_t qemmain::purgeNodeCard(const char *node) {
    _genhard *mpb = node != nullptr ? nodeMpb(node) : nullptr;
    return mpb != nullptr ? cardPrep(mpb, "PREP_PCMTestInitPurge") : 0;
}

// Returns 0 without a hardware module. The wait message is removed whatever the result.
int32_t QemMain::VerifyTestHardware() {
    void *handle = nullptr;
    InitKIVWaitMsg(&handle, msg("TEXT_HARDW_VERIFY_IN_PROGRESS"));
    const int32_t r = PHardMod != nullptr ? PHardMod->VerifyKIVHardList() : 0;
    ExitKIVWaitMsg(handle);
    return r;
}

// Checks the open node in a fixed order: channel list, first software pass, software order, second
// software pass, data list, processor board, remote lines, PC card. It returns 0 at the first
// failure. Only a full pass fills frameSize and config, though boardKind is set as soon as the
// board is found.
int32_t QemMain::VerifyTestSetup(_tstrList **modules, _tstrList **simFiles, _ptrList **refShunts, _tstrList **fluids,
                                 _tstrList **flows, _tstrList **stateMaps, int32_t *triggers, TSpeKIVPCMConfig *config,
                                 int32_t *reordered, int32_t remote, int32_t *frameSize, int32_t *boardKind) {
    if (modules == nullptr || simFiles == nullptr || refShunts == nullptr || fluids == nullptr || flows == nullptr ||
        stateMaps == nullptr || triggers == nullptr || config == nullptr || reordered == nullptr ||
        frameSize == nullptr || boardKind == nullptr)
        return 0;
    TSharedGlobal &g = SharedGlobal;
    const char *nodeName = openNodeName();
    if (nodeName == nullptr)
        return 0;
    const std::string node = nodeName;
    WaitCursor cursor(true);
    if (!PChanMod->VerifyNetList(node.c_str(), modules, simFiles, refShunts))
        return 0;
    if (!PSoftMod->VerifyList_1(node.c_str()))
        return 0;
    int32_t ordered = 0;
    if (!VerifySoftOrder(1, node.c_str(), reordered, &ordered))
        return 0;
    // Setup goes on only when the order checks out, with ordered nonzero after the order actions.
    if (!SoftOrderActions(1, ordered, *reordered, ordered == 0 ? 1 : 0) || !ordered)
        return 0;
    if (!PSoftMod->VerifyList_2(node.c_str(), modules, fluids, flows, stateMaps, triggers))
        return 0;
    int32_t cardStorage = 0;
    if (!PDataMod->VerifyNetList(node.c_str(), modules, &cardStorage))
        return 0;
    _genhard *mpb = nodeMpb(node.c_str());
    const auto *rec = mpb != nullptr ? static_cast<const _mpbmod *>(mpb->ModRec) : nullptr;
    if (rec == nullptr) {
        error(msg("TEXT_NO_MPB_VERIFY"));
        return 0;
    }
    *boardKind = rec->BoardKind;
    // The base rate is a tenth of the master rate at exactly 100000, and a twelfth otherwise. For
    // example, 100000 gives 10000 and 120000 gives 10000.
    const float base = g.MasterSampleRate == 100000.0f ? g.MasterSampleRate / 10.0f : g.MasterSampleRate / 12.0f;
    if (rec->BoardKind == 1) {
        // For board kind 1, d comes from the channel module and 0 fails. A quotient above 1025,
        // such as 10000/5 = 2000, needs a Yes unless in batch mode.
        const unsigned long d = PChanMod->Verify_MPBISR(QEM_OWNER_DEFAULT, node.c_str(), 0);
        if (d == 0)
            return 0;
        if (base / static_cast<float>(d) > 1025.0f && !batchMode() &&
            notify(msg("TEXT_MPB_ISR_RATE"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO) != QEM_ANSWER_YES)
            return 0;
    }
    const bool slave = hasSlave();
    // Board kind 3 uses the DIO checks; every other kind uses the processor board's digital I/O.
    const int32_t bits = rec->BoardKind == 3 ? VerifyDioRemoteBits(node.c_str(), remote, slave)
                                             : VerifyMpbRemoteBits(node.c_str(), remote, slave);
    if (!bits)
        return 0;
    *frameSize = rec->LargePipeFrames;
    // The card is needed when data items store on it or when the remote RAM disk is on.
    const bool useCard = cardStorage != 0 || g.DoRemoteRamDisk != 0;
    if (useCard) {
        // Any card state other than 3 refuses card use. The warning names which of the two needs
        // asked for the card.
        if (rec->PCMCardState != 3) {
            notify(std::string(msg(cardStorage ? "TEXT_PCM_DM_ON_" : "TEXT_PCM_RAMDISK_ON_")) + msg("TEXT_PCM_BUT_NOCARD"),
                   QEM_ICON_WARNING, QEM_BUTTONS_OK);
            return 0;
        }
        if (strcmp(rec->PCMFormat, "RAMDISK") == 0 && !batchMode() &&
            notify(msg("TEXT_PCM_RAMDISK_VOLATILE"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO, "TEXT_CAP_QEMWARN") !=
                QEM_ANSWER_YES)
            return 0;
        // Only the question: the card is purged once every node has been asked
        // everything (purgeNodeCard), so that a later No leaves its files.
        if (!cardPrep(mpb, "PREP_PCMTestInitAsk"))
            return 0;
    } else if (rec->PCMCardState == 3) {
        // A card in state 3 that the test will not use only earns an information message.
        tell(msg("TEXT_PCM_CARDNOSTORE"), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    }
    // The block is zeroed, then four little-endian words are set: card use at 0, ones at 48 and
    // 52, and the RAM disk flag at 72.
    memset(config->Bytes, 0, sizeof config->Bytes);
    putLE32(config->Bytes + 0, useCard ? 1u : 0u);
    putLE32(config->Bytes + 48, 1);
    putLE32(config->Bytes + 52, 1);
    putLE32(config->Bytes + 72, g.DoRemoteRamDisk != 0 ? 1u : 0u);
    return 1;
}

// ---- transducer setup images ----

namespace {

// Upper bound on DIO and UDB board images per node.
constexpr int kMaxDigitalBoards = 8;
constexpr uint32_t kMpbImage = 1024;
constexpr uint32_t kDioImage = 2508;
constexpr uint32_t kUdbImage = 11552;
// Step between bank sections in a DIO image: bank b's first 60 configuration bytes go at b*836.
constexpr uint32_t kDioBankSection = 836;

// Byte size of one board's image, and how many slots it holds.
struct ImageKind {
    uint32_t size;
    int32_t slots;
};

// Size and slot count of the analog and virtual kinds' images by card device set index.
ImageKind cardImage(int index) {
    // An index without an entry gives size 0, which WriteCardXdcrFiles refuses.
    switch (index) {
    case 1: return {1992, 16};
    case 2: return {7560, 16};
    case 3: return {1384, 8};
    case 8: return {1032, 8};
    case 9: return {4104, 32};
    case 12: return {7368, 16};
    case 4:
    case 5:
    case 7:
    case 11:
    case 13: return {41376, 128};
    case 6: return {82108, 254};
    default: return {0, 0};
    }
}

// These kinds are filled through the XdcrFileEx export, which also reports an override flag.
bool isVirtual(int index) {
    return index == 4 || index == 5 || index == 6 || index == 7 || index == 11 || index == 13;
}

// One board's image, named by its board ID and written as one file.
struct Image {
    std::string board;
    std::vector<uint8_t> bytes;
};

// The image of the board, made zeroed when it is new; null when a new one would pass
// the limit of boards.
Image *imageFor(std::vector<Image> &images, const std::string &board, uint32_t size, size_t limit) {
    for (auto &i : images)
        if (i.board == board)
            return &i;
    // For example, with a limit of 1 and one image already present, any second board name gets
    // null.
    if (images.size() >= limit)
        return nullptr;
    images.push_back({board, std::vector<uint8_t>(size, 0)});
    return &images.back();
}

void badBoard(const std::string &board) { error(FormatString(msg("TEXT_BADXDCRFILEWRT_BOARD"), board.c_str())); }

// Each image is written to \xdcr\<test>.<board>. The first failed write returns 0 and leaves the
// later images unwritten.
int32_t writeImages(const std::vector<Image> &images, const char *test) {
    for (const auto &i : images) {
        const std::string path = std::string("\\xdcr\\") + test + "." + i.board;
        if (!MemBufToKIVFile(&SharedGlobal, i.bytes.data(), static_cast<uint32_t>(i.bytes.size()), path.c_str()))
            return 0;
    }
    return 1;
}

bool nodeChan(const _genchan *c, const char *node) { return strcmp(c->NodeName, node) == 0; }
bool nodeData(const _gendata *d, const char *node) { return strcmp(d->NodeName, node) == 0; }

// Makes one zeroed image per listed board, lets each channel's module fill its slot block, then
// writes all images. A bad connector, an unknown board, an out-of-range slot or a module failure
// returns 0 before anything is written.
int32_t WriteCardXdcrFiles(TSpeKIVCardDevSet *set, const char *test, int index) {
    const ImageKind kind = cardImage(index);
    if (kind.size == 0)
        return 0;
    std::vector<Image> images;
    for (_devList *d = set->DevList[index]; d != nullptr; d = d->next)
        images.push_back({d->id != nullptr ? d->id : "", std::vector<uint8_t>(kind.size, 0)});
    long overridden = 0;
    for (_ptrList *p = set->ChanList[index]; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        if (c == nullptr)
            continue;
        char board[KIV_CONNID_SIZE] = {};
        int32_t slot = -1;
        if (!GenXdcrConnIDParse(index, c->ConnID, board, &slot)) {
            badBoard(c->ConnID);
            return 0;
        }
        Image *img = nullptr;
        // No image is added here, so a channel must name a board from the device list.
        for (auto &i : images)
            if (i.board == board)
                img = &i;
        // A connector whose slot lies outside its board's slots would fill a block
        // beyond the image.
        if (img == nullptr || slot < 0 || slot >= kind.slots) {
            badBoard(board);
            return 0;
        }
        HINSTANCE lib = chanLib(c);
        const std::string prefix = c->Prefix != nullptr ? c->Prefix : "";
        if (isVirtual(index)) {
            int32_t over = 0;
            const std::string name = prefix + "XdcrFileEx";
            // Set override flags are counted across all channels of the kind.
            if (!lookup<int32_t (*)(_genchan *, int32_t, int32_t, void *, int32_t *)>(lib, name.c_str())(
                    c, 1, slot, img->bytes.data(), &over)) {
                badBoard(board);
                return 0;
            }
            if (over)
                ++overridden;
        } else {
            const std::string name = prefix + "XdcrFile";
            if (!lookup<int32_t (*)(_genchan *, int32_t, int32_t, void *)>(lib, name.c_str())(c, 1, slot,
                                                                                             img->bytes.data())) {
                badBoard(board);
                return 0;
            }
        }
    }
    // Only kinds 4 and 13 report the count.
    if ((index == 4 || index == 13) && overridden > 0)
        tell(FormatString(msg("TEXT_VEHBUS_OVERRIDDEN"), overridden), QEM_ICON_INFORMATION, QEM_BUTTONS_OK);
    return writeImages(images, test);
}

// Builds one 1024-byte image from the listed channels, the node's XDMS_DIGBWI channels and its
// MS_DIGBWO items, each writing its mask into it. imageFor's limit of 1 refuses a second board
// name.
int32_t WriteMpbXdcrFile(TSpeKIVCardDevSet *set, const char *test, const char *node) {
    std::vector<Image> images;
    for (_devList *d = set->DevList[0]; d != nullptr; d = d->next)
        images.push_back({d->id != nullptr ? d->id : "", std::vector<uint8_t>(kMpbImage, 0)});
    for (_ptrList *p = set->ChanList[0]; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        char board[KIV_CONNID_SIZE] = {};
        int32_t mask = 0;
        if (c == nullptr || !MpbDigConnIDParse(c->ConnID, board, &mask)) {
            badBoard(c != nullptr ? c->ConnID : "");
            return 0;
        }
        Image *img = imageFor(images, board, kMpbImage, 1);
        if (img == nullptr) {
            badBoard(board);
            return 0;
        }
        // A channel without a prefix is handled as XDMS_DIGPC.
        const std::string name = std::string(c->Prefix != nullptr ? c->Prefix : "XDMS_DIGPC") + "XdcrFile";
        if (!lookup<int32_t (*)(_genchan *, int32_t, void *)>(chanLib(c), name.c_str())(c, mask, img->bytes.data())) {
            badBoard(board);
            return 0;
        }
    }
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
        if (!prefixIs(c->Prefix, "XDMS_DIGBWI") || !nodeChan(c, node))
            continue;
        char board[KIV_CONNID_SIZE] = {};
        int32_t mask = 0;
        Image *img = MpbDigConnIDParse(c->ConnID, board, &mask) ? imageFor(images, board, kMpbImage, 1) : nullptr;
        if (img == nullptr ||
            !lookup<int32_t (*)(_genchan *, int32_t, void *)>(chanLib(c), "XDMS_DIGBWIXdcrFile")(c, mask,
                                                                                                img->bytes.data())) {
            // The message names the parsed board, or the raw connector when parsing left the board
            // empty.
            badBoard(board[0] != '\0' ? board : c->ConnID);
            return 0;
        }
    }
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next) {
        if (!prefixIs(d->Prefix, "MS_DIGBWO") || !nodeData(d, node))
            continue;
        char board[KIV_CONNID_SIZE] = {};
        int32_t mask = 0;
        Image *img = MpbDigConnIDParse(d->Connector, board, &mask) ? imageFor(images, board, kMpbImage, 1) : nullptr;
        if (img == nullptr ||
            !lookup<int32_t (*)(_gendata *, int32_t, void *)>(dataLib(d), "MS_DIGBWOXdcrFile")(d, mask,
                                                                                              img->bytes.data())) {
            badBoard(board[0] != '\0' ? board : d->Connector);
            return 0;
        }
    }
    return writeImages(images, test);
}

// Builds up to 8 images of 2508 bytes, filled from the listed channels and from the node's
// XDMS_DIOBWI channels and MS_DIOBWO items. With remote control, the node's first DIO board gets
// an image even without items. Every image then receives its banks' hardware configuration.
int32_t WriteDioXdcrFiles(TSpeKIVCardDevSet *set, const char *test, const char *node, int32_t dioRemote) {
    std::vector<Image> images;
    for (_devList *d = set->DevList[10]; d != nullptr; d = d->next) {
        if (images.size() >= kMaxDigitalBoards) {
            badBoard(d->id != nullptr ? d->id : "");
            return 0;
        }
        images.push_back({d->id != nullptr ? d->id : "", std::vector<uint8_t>(kDioImage, 0)});
    }
    // Parses a DIO connector and accepts only banks 0 to 2. It then finds or adds the board's
    // image within the limit and passes the mask and image to call. On failure it reports the
    // board and returns false.
    auto fill = [&](const char *connector, auto call) {
        char board[KIV_CONNID_SIZE] = {};
        int32_t bank = -1, mask = 0;
        Image *img = DioDigConnIDParse(connector, board, &bank, &mask) && bank >= 0 && bank < 3
                         ? imageFor(images, board, kDioImage, kMaxDigitalBoards)
                         : nullptr;
        if (img == nullptr || !call(mask, img->bytes.data())) {
            badBoard(board[0] != '\0' ? board : connector);
            return false;
        }
        return true;
    };
    for (_ptrList *p = set->ChanList[10]; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        if (c == nullptr)
            continue;
        const std::string name = std::string(c->Prefix != nullptr ? c->Prefix : "XDMS_DIOPC") + "XdcrFile";
        if (!fill(c->ConnID, [&](int32_t mask, void *img) {
                return lookup<int32_t (*)(_genchan *, int32_t, void *)>(chanLib(c), name.c_str())(c, mask, img) != 0;
            }))
            return 0;
    }
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
        if (!prefixIs(c->Prefix, "XDMS_DIOBWI") || !nodeChan(c, node))
            continue;
        if (!fill(c->ConnID, [&](int32_t mask, void *img) {
                return lookup<int32_t (*)(_genchan *, int32_t, void *)>(chanLib(c), "XDMS_DIOBWIXdcrFile")(c, mask,
                                                                                                      img) != 0;
            }))
            return 0;
    }
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next) {
        if (!prefixIs(d->Prefix, "MS_DIOBWO") || !nodeData(d, node))
            continue;
        if (!fill(d->Connector, [&](int32_t mask, void *img) {
                return lookup<int32_t (*)(_gendata *, int32_t, void *)>(dataLib(d), "MS_DIOBWOXdcrFile")(d, mask,
                                                                                                    img) != 0;
            }))
            return 0;
    }
    if (dioRemote) {
        char board[QEM_ITEM_ID_SIZE];
        if (!FindNodeDioBoard(node, board)) {
            error(msg("TEXT_NO_DIO_REMOTE_XDCR"));
            return 0;
        }
        if (imageFor(images, board, kDioImage, kMaxDigitalBoards) == nullptr) {
            badBoard(board);
            return 0;
        }
    }
    // Configuration is prepared for each image's board. At most 3 banks are copied whatever banks
    // reports.
    for (auto &i : images) {
        uint8_t config[3 * KIV_DIOCONFIG_SIZE] = {};
        int32_t banks = 0;
        PrepDioHardConfigParms(&SharedGlobal, node, i.board.c_str(), config, &banks);
        for (int b = 0; b < banks && b < 3; ++b)
            memcpy(i.bytes.data() + kDioBankSection * b, config + KIV_DIOCONFIG_SIZE * b, 60);
    }
    return writeImages(images, test);
}

// Builds up to 8 images of 11552 bytes. Each connector passes as a single-bit mask, 1 << index, so
// index 5 gives 0x20.
int32_t WriteUdbXdcrFiles(TSpeKIVCardDevSet *set, const char *test, const char *node) {
    std::vector<Image> images;
    for (_devList *d = set->DevList[14]; d != nullptr; d = d->next) {
        if (images.size() >= kMaxDigitalBoards) {
            badBoard(d->id != nullptr ? d->id : "");
            return 0;
        }
        images.push_back({d->id != nullptr ? d->id : "", std::vector<uint8_t>(kUdbImage, 0)});
    }
    // Connector kinds 1 and 2 hold 32 connectors, kind 3 16; kind 0 is the outputs.
    auto indexFits = [](int32_t kind, int32_t index) {
        const int32_t limit = kind == 3 ? 16 : 32;
        // Negative indexes and kinds outside 0 to 3 are refused before the shift, which keeps the
        // shift below 32.
        return kind >= 0 && kind <= 3 && index >= 0 && index < limit;
    };
    for (_ptrList *p = set->ChanList[14]; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        if (c == nullptr)
            continue;
        char board[KIV_CONNID_SIZE] = {};
        int32_t kind = -1, index = -1;
        Image *img = UdbDigConnIDParse(c->ConnID, board, &kind, &index) && indexFits(kind, index)
                         ? imageFor(images, board, kUdbImage, kMaxDigitalBoards)
                         : nullptr;
        if (img == nullptr ||
            !lookup<int32_t (*)(_genchan *, int32_t, void *)>(chanLib(c), "XDMS_UDBINXdcrFile")(
                c, static_cast<int32_t>(1u << index), img->bytes.data())) {
            badBoard(board[0] != '\0' ? board : c->ConnID);
            return 0;
        }
    }
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next) {
        if (!prefixIs(d->Prefix, "MS_UDBBWO") || !nodeData(d, node))
            continue;
        char board[KIV_CONNID_SIZE] = {};
        int32_t kind = -1, index = -1;
        Image *img = UdbDigConnIDParse(d->Connector, board, &kind, &index) && indexFits(kind, index)
                         ? imageFor(images, board, kUdbImage, kMaxDigitalBoards)
                         : nullptr;
        if (img == nullptr ||
            !lookup<int32_t (*)(_gendata *, int32_t, void *)>(dataLib(d), "MS_UDBBWOXdcrFile")(
                d, static_cast<int32_t>(1u << index), img->bytes.data())) {
            badBoard(board[0] != '\0' ? board : d->Connector);
            return 0;
        }
    }
    return writeImages(images, test);
}

} // namespace

// Returns 0 without a test name or an open node. Otherwise it gathers the open node's channels
// into card device sets and writes each set's images. The first failing set stops the loop with a
// general error message.
int32_t QemMain::SaveXdcrChanInfo(const char *test, int32_t dioRemote) {
    const char *nodeName = openNodeName();
    if (test == nullptr || nodeName == nullptr)
        return 0;
    const std::string node = nodeName;
    _ptrList *channels = nullptr;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        if (node == c->NodeName)
            PtrListAdd(&channels, c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(channels, &set);
    WaitCursor cursor(true);
    SetStatusMsg(2, msg("TEXT_WRTXDCRFILES"));
    int32_t result = 1;
    // Indexes 0, 10 and 14 are always handled, since they also gather node-wide items beyond the
    // set's channels. Every other index is written only when it has channels.
    for (int index = 0; result && index < KIV_CDS_COUNT; ++index) {
        if (index == 0)
            result = WriteMpbXdcrFile(&set, test, node.c_str());
        else if (index == 10)
            result = WriteDioXdcrFiles(&set, test, node.c_str(), dioRemote);
        else if (index == 14)
            result = WriteUdbXdcrFiles(&set, test, node.c_str());
        else if (set.ChanCount[index] > 0)
            result = WriteCardXdcrFiles(&set, test, index);
    }
    if (!result)
        error(msg("TEXT_BADXDCRFILEWRT"));
    cursor.off();
    // The card device lists are freed after the loop, whatever the result.
    FreeCardDevLists(&set);
    // The list holds borrowed channels: only its cells go.
    PtrListDest(&channels);
    return result;
}
