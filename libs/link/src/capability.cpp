// Questions about the boards of a setup, answered from the hardware table and the board
// records; none talks to a device.
#include <stdio.h>
#include <string.h>

#include "kivboards.h"
#include "link_internal.h"
#include "qem_hardmods.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "shared_tables.h"

using namespace kivlink;

namespace {

// A null on either side never matches, not even another null.
bool is(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// The board of the table with that node and board ID when it is of the kind and has its
// module record; a board of another kind answers nothing about this one's fields.
const _genhard *boardOf(TSharedGlobal *shared, const char *node, const char *board, const char *prefix) {
    const int i = GetNetHardIDIdx(node, board, shared);
    if (i < 0) return nullptr;
    const _genhard *h = hardItem(shared, i);
    return h != nullptr && is(h->Prefix, prefix) && h->ModRec != nullptr ? h : nullptr;
}

} // namespace

// Parses the connector into a board and a channel, then returns that channel's SmartType. It
// returns 0 when the connector does not parse, or when the board is missing, is not MS_HLSS, or
// has no module record.
int GetHlssSmartTypeFromNetConnID(TSharedGlobal *shared, const char *node, const char *connector) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    if (!HlssConnIDParse(connector, board, &ch)) return 0;
    const _genhard *h = boardOf(shared, node, board, "MS_HLSS");
    return h != nullptr ? static_cast<const _hlssmod *>(h->ModRec)->SmartType[ch] : 0;
}

// The board is looked up through the channel's own Shared table and NodeName. The result is the
// board's Lite flag, or 0 when the channel is null or the board is not found. The parsed channel
// number is not used.
int Hlss_Is_Vesk_Lite(const _genchan *channel) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    if (channel == nullptr || !HlssConnIDParse(channel->ConnID, board, &ch)) return 0;
    const _genhard *h = boardOf(channel->Shared, channel->NodeName, board, "MS_HLSS");
    return h != nullptr ? static_cast<const _hlssmod *>(h->ModRec)->Lite : 0;
}

// Returns 1 only for a bridge board that is not Lite and whose DaughterBoard is exactly 1.
int Brg_Has_Analog_Outs(const _genchan *channel) {
    char board[KIV_CONNID_SIZE];
    int32_t ch = 0;
    if (channel == nullptr || !BridgeConnIDParse(channel->ConnID, board, &ch)) return 0;
    const _genhard *h = boardOf(channel->Shared, channel->NodeName, board, "MS_BRIDGE");
    if (h == nullptr) return 0;
    const auto *m = static_cast<const _bridgemod *>(h->ModRec);
    return m->Lite == 0 && m->DaughterBoard == 1 ? 1 : 0;
}

// Scans the table in order and takes the first MS_UDB board with this node and board ID. It
// returns -1 both when no such board exists and when that board has no module record.
int UDB_DaughterBoardType(TSharedGlobal *shared, const char *node, const char *board) {
    for (int32_t i = 0; i < hardCount(shared); ++i) {
        const _genhard *h = hardItem(shared, i);
        if (h != nullptr && is(h->NodeName, node) && is(h->Prefix, "MS_UDB") && is(h->BoardID, board))
            return h->ModRec != nullptr ? static_cast<const _udbmod *>(h->ModRec)->DaughterBoard : -1;
    }
    return -1;
}

// Sets *count to 0 first. A Lite board reports "DIO_LITE" with a count of 1. Any other board
// compares FirmwareType with the first two names of dioFirmwareNames, and the match's index
// becomes the count. So a match on names[0] and no match at all both give 0, and only the match
// leaves name written. name receives at most sizeof FirmwareType bytes.
void GetDIOFirmwareVBB_Banks(const _genhard *dio, char *name, int32_t *count) {
    if (count != nullptr) *count = 0;
    if (dio == nullptr || dio->ModRec == nullptr) return;
    const auto *m = static_cast<const _diomod *>(dio->ModRec);
    if (m->Lite) {
        if (name != nullptr) snprintf(name, sizeof m->FirmwareType, "%s", "DIO_LITE");
        if (count != nullptr) *count = 1;
        return;
    }
    const char *const *names = dioFirmwareNames(dio->Shared);
    if (names == nullptr) return;
    for (int i = 0; i < 2; ++i)
        if (names[i] != nullptr && strncmp(m->FirmwareType, names[i], sizeof m->FirmwareType) == 0) {
            if (name != nullptr) snprintf(name, sizeof m->FirmwareType, "%s", names[i]);
            if (count != nullptr) *count = i;
            return;
        }
}

// Finds the MS_DIOVBB module on the same node whose parent ID, bank index and connector index
// equal this DIO board, bank and half. It copies that module's interface name and returns 1.
// Without a match, name becomes "None" and the result is 0.
int DIO_VehBusModule_InUse(const _genhard *dio, int bank, int half, char *name) {
    TSharedGlobal *shared = dio != nullptr ? dio->Shared : nullptr;
    for (int32_t i = 0; i < hardCount(shared); ++i) {
        const _genhard *h = hardItem(shared, i);
        if (h == nullptr || h->ModRec == nullptr || !is(h->Prefix, "MS_DIOVBB") || !is(h->NodeName, dio->NodeName))
            continue;
        const auto *m = static_cast<const _virtmod *>(h->ModRec);
        if (strncmp(m->VBMHardParentID, dio->BoardID, sizeof m->VBMHardParentID) != 0 || m->VBMBankIdx != bank ||
            m->VBMConnIdx != half)
            continue;
        if (name != nullptr)
            snprintf(name, sizeof m->VBMHardInterface, "%.*s", static_cast<int>(sizeof m->VBMHardInterface),
                     m->VBMHardInterface);
        return 1;
    }
    if (name != nullptr) strcpy(name, "None");
    return 0;
}

// The output bits are the inverted low byte of the bank's InputMask, so an InputMask of 0x03 gives
// 0xFC. The mask parsed from the connector is not used.
int GetNetDioBankDigIO(TSharedGlobal *shared, const char *node, const char *connector, uint16_t *outputBits) {
    char board[KIV_CONNID_SIZE];
    int32_t bank = 0, mask = 0;
    if (outputBits == nullptr || !DioDigConnIDParse(connector, board, &bank, &mask)) return 0;
    const _genhard *h = boardOf(shared, node, board, "MS_DIO");
    if (h == nullptr) return 0;
    *outputBits = static_cast<uint16_t>(~static_cast<const _diomod *>(h->ModRec)->Bank[bank].InputMask & 0xffu);
    return 1;
}

int GetMPBHardFrameSize(TSharedGlobal *shared, const char *node, int32_t *largeFrames) {
    if (largeFrames != nullptr) *largeFrames = 0;
    // Follows the Next links rather than table indices and takes the first MS_MPB board on the
    // node that has a module record.
    for (const _genhard *h = hardListHead(shared); h != nullptr; h = h->Next)
        if (is(h->Prefix, "MS_MPB") && is(h->NodeName, node) && h->ModRec != nullptr) {
            if (largeFrames != nullptr) *largeFrames = static_cast<const _mpbmod *>(h->ModRec)->LargePipeFrames;
            return 1;
        }
    // When no such board exists, an internal error is shown and the result is 0, with *largeFrames
    // left at 0.
    notify("QEM Internal Error : Can't find MPB card in GetMPBHardFrameSize()", "TEXT_CAP_QEM", kErrorOk);
    return 0;
}
