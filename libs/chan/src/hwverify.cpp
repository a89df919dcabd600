// Channels held against the hardware their device reports: board presence and kind,
// firmware and daughter boards, vehicle-bus modules of DIO boards, smart modules, and
// the DIO hardware configuration of bit-wise inputs and pulse counters.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chan.h"
#include "hwverify.h"
#include "qem_diocounters.h"
#include "qem_hardmods.h"

using namespace chan;

namespace {

// Severity shared by every board mismatch message below; a board missing from its slot is reported
// with kError instead.
constexpr UINT kBoardMsg = kWarning; // warning icon, OK

void BoardMsg(const std::string &text) { Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kBoardMsg); }

// A board record that a query fills for the duration of a check.
_genhard *TempBoard(TSharedGlobal *shared, const char *board) {
    // calloc zeroes the record, so ModuleLoaded and Prefix start false and null; ReleaseBoard
    // relies on this to skip Destroy when no query ever set them.
    auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
    if (h == nullptr)
        return nullptr;
    // A board ID longer than the field is cut to fit, and snprintf always null-terminates it.
    snprintf(h->BoardID, sizeof h->BoardID, "%s", board);
    h->Shared = shared;
    h->TypeIdx = -1;
    return h;
}

// Releases through the Destroy entry of the kind the query set, once its Init has run.
void ReleaseBoard(_genhard *h) {
    if (h == nullptr)
        return;
    // The release entry name is built from the kind prefix: a Prefix of "MS_DIO" calls
    // "MS_DIODestroy". Without both ModuleLoaded and a Prefix only the memory is freed.
    if (h->ModuleLoaded && h->Prefix != nullptr) {
        const std::string name = std::string(h->Prefix) + "Destroy";
        CallDLL(nullptr, name.c_str(), h);
    }
    free(h);
}

// Null-safe equality: if either side is null the result is false, so a record whose Prefix was
// never set matches no expected type.
bool Is(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

} // namespace

namespace chan {

// Board presence through the device's board list. The same reply gives each board's
// kind byte: a smart-module board (9) is refused any other query ('H'), so it cannot be
// of any other expected type.
bool BoardPresent(TSharedGlobal *shared, const char *board, const char *expected) {
    _tstrList *ids = nullptr;
    uint8_t *kinds = nullptr;
    const int ok = QueryKIVHardList(shared->CommLink, &ids, &kinds);
    int index = -1, i = 0;
    // i advances for every entry so that it stays aligned with the kinds array, while index keeps
    // only the first match. A failed query skips the walk and leaves index at -1.
    for (_tstrList *e = ids; ok && e != nullptr; e = e->next, ++i)
        if (index < 0 && Is(e->text, board))
            index = i;
    // Kind is 0 when the board was not found or the reply carried no kind bytes.
    const uint8_t kind = (index >= 0 && kinds != nullptr) ? kinds[index] : 0;
    // Both reply lists are freed here, before any return path.
    TStrListDest(&ids);
    free(kinds);
    if (index < 0) {
        Notify(QEM_MAIN_WND, F("TEXT_EMPTYMISTSLOT", board), "TEXT_CAP_QEM", kError);
        return false;
    }
    // Only the kind-9 case is checked here. For an expected "MS_HLSS", a board of any other kind
    // still passes this presence test.
    if (kind == 9 && !Is(expected, "MS_HLSS")) {
        BoardMsg(F("TEXT_WRONGBOARDTYPE", board, expected));
        return false;
    }
    return true;
}

namespace {

// Presence, query and type: the queried record when all hold (released by the caller),
// else null after the message.
_genhard *QueryBoard(TSharedGlobal *shared, const char *board, const char *expected) {
    // A null shared or board returns null without a message, as if the board were absent.
    if (shared == nullptr || board == nullptr || !BoardPresent(shared, board, expected))
        return nullptr;
    _genhard *h = TempBoard(shared, board);
    if (h == nullptr)
        return nullptr;
    // A failed query releases the record and returns null without a message from here.
    if (!QueryHardBoard(shared->CommLink, h, 1, nullptr, nullptr)) {
        ReleaseBoard(h);
        return nullptr;
    }
    // The type test uses the Prefix the query set; a Prefix left null never matches.
    if (!Is(h->Prefix, expected)) {
        BoardMsg(F("TEXT_WRONGBOARDTYPE", board, expected));
        ReleaseBoard(h);
        return nullptr;
    }
    return h;
}

// Compares the attached vehicle-bus modules the board reports against the setup record found by
// node and board. It stops with a message at the first half-bank that differs.
bool VehBusModulesFit(TSharedGlobal *shared, const char *node, const char *board, const _genhard *queried) {
    _genhard *setup = FindHard(shared, node, board);
    // Returns false without a message when the setup record or either module record is missing.
    if (setup == nullptr || setup->ModRec == nullptr || queried->ModRec == nullptr)
        return false;
    const auto *q = static_cast<const _diomod *>(queried->ModRec);
    const auto *s = static_cast<const _diomod *>(setup->ModRec);
    // A Lite board is checked on bank 0 only; any other board on all three banks, two halves each.
    const int banks = q->Lite ? 1 : 3;
    for (int bank = 0; bank < banks; ++bank) {
        for (int half = 0; half < 2; ++half) {
            char name[64] = {};
            const bool inUse = DIO_VehBusModule_InUse(setup, bank, half, name) != 0;
            if (inUse != (q->Bank[bank].VBMAttached[half] != 0)) {
                BoardMsg(F("TEXT_BAD_DIO_VBM_CONFIG", board));
                return false;
            }
            // Half 0 covers the low nibble and half 1 the high one. For example, an InputMask of
            // 0x3F with half 1 gives 0x30, which is not 0xF0, so the check fails.
            const uint16_t mask = half == 0 ? 0x0F : 0xF0;
            const _diobank &b = s->Bank[bank];
            // Every half in use needs its setup bank at OutputPower 12 and InputThreshold 2500,
            // with all four bits of that half set as inputs.
            if (inUse && (b.OutputPower != 12 || b.InputThreshold != 2500 || (b.InputMask & mask) != mask)) {
                BoardMsg(F("TEXT_BAD_DIO_VBM_CONFIG2", board));
                return false;
            }
        }
    }
    return true;
}

// Gives "" for a null table, an out-of-range index (such as -1) or a null entry, so message
// formatting always receives a string.
const char *NameAt(TQemLabels names, int count, int index) {
    return (names != nullptr && index >= 0 && index < count && names[index] != nullptr) ? names[index] : "";
}

} // namespace

// Returns 1 once presence and type hold. DIO boards must also pass the vehicle-bus module check
// for this node.
int VerifyChanBoardHardware(TSharedGlobal *shared, const char *node, const char *board, const char *expected) {
    _genhard *h = QueryBoard(shared, board, expected);
    if (h == nullptr)
        return 0;
    int ok = 1;
    if (Is(h->Prefix, "MS_DIO"))
        ok = VehBusModulesFit(shared, node, board, h) ? 1 : 0;
    ReleaseBoard(h);
    return ok;
}

// Firmware and module checks run only when "MS_DIO" is expected; any other type passes as soon as
// QueryBoard succeeds.
int VerifyDigPCBoardHardware(TSharedGlobal *shared, const char *board, const char *expected, _genchan *channel) {
    if (channel == nullptr)
        return 0;
    _genhard *h = QueryBoard(shared, board, expected);
    if (h == nullptr)
        return 0;
    int ok = 1;
    if (Is(expected, "MS_DIO")) {
        const auto *q = static_cast<const _diomod *>(h->ModRec);
        // The reported firmware is "" when the query left no module record.
        const char *reported = q != nullptr ? q->FirmwareType : "";
        _genhard *setup = FindHard(shared, channel->NodeName, board);
        const auto *s = setup != nullptr ? static_cast<const _diomod *>(setup->ModRec) : nullptr;
        if (s == nullptr) {
            BoardMsg(F("TEXT_WRONGBOARDFIRMTYPE", reported, board, "NotFound!"));
            ok = 0;
        } else if (strncmp(s->FirmwareType, reported, sizeof s->FirmwareType) != 0) {
            BoardMsg(F("TEXT_WRONGBOARDFIRMTYPE", reported, board, s->FirmwareType));
            ok = 0;
        } else {
            // The vehicle-bus modules are compared only when the firmware matches.
            ok = VehBusModulesFit(shared, channel->NodeName, board, h) ? 1 : 0;
        }
    }
    ReleaseBoard(h);
    return ok;
}

// Checks both firmware and daughter board. Both mismatches are reported, each with its own
// message, before returning 0.
int VerifyUdbBoardHardware(TSharedGlobal *shared, const char *board, _genchan *channel) {
    if (channel == nullptr)
        return 0;
    _genhard *h = QueryBoard(shared, board, "MS_UDB");
    if (h == nullptr)
        return 0;
    const auto *q = static_cast<const _udbmod *>(h->ModRec);
    const char *reported = q != nullptr ? q->FirmwareType : "";
    _genhard *setup = FindHard(shared, channel->NodeName, board);
    const auto *s = setup != nullptr ? static_cast<const _udbmod *>(setup->ModRec) : nullptr;
    int ok = 1;
    if (s == nullptr) {
        BoardMsg(F("TEXT_WRONGBOARDFIRMTYPE", reported, board, "NotFound!"));
        ok = 0;
    } else {
        if (strncmp(s->FirmwareType, reported, sizeof s->FirmwareType) != 0) {
            BoardMsg(F("TEXT_WRONGBOARDFIRMTYPE", reported, board, s->FirmwareType));
            ok = 0;
        }
        // -1 when the query gave no module record, which NameAt shows as "".
        const int found = q != nullptr ? q->DaughterBoard : -1;
        if (found != s->DaughterBoard) {
            // The names table is read as two entries, so only daughter board values 0 and 1 get a
            // name.
            BoardMsg(F("TEXT_WRONGDAUGHTERBOARDTYPE", NameAt(shared->ExtenderNames, 2, found), board,
                       NameAt(shared->ExtenderNames, 2, s->DaughterBoard)));
            ok = 0;
        }
    }
    ReleaseBoard(h);
    return ok;
}

} // namespace chan

QEM_CAPI int VerifyHlssChanHardware(TSharedGlobal *shared, TSpeKIVCardDevSet *set) {
    if (shared == nullptr || set == nullptr)
        return 0;
    // All of the set's lists for this kind sit at the index that CDSIndexFromXdcrType returns for
    // 112.
    const int idx = CDSIndexFromXdcrType(112);
    const int count = set->DevCount[idx];
    _devList *devices = set->DevList[idx];
    // Every device is checked for presence first; one absent device returns 0 before any record is
    // allocated.
    for (_devList *d = devices; d != nullptr; d = d->next)
        if (!BoardPresent(shared, d->id, "MS_HLSS"))
            return 0;
    std::vector<_genhard *> boards;
    _ptrList *list = nullptr;
    // One record per device, in list order, also collected into the pointer list for the set
    // query. A failed allocation stops the loop early.
    for (_devList *d = devices; d != nullptr; d = d->next) {
        _genhard *h = TempBoard(shared, d->id);
        if (h == nullptr)
            break;
        boards.push_back(h);
        PtrListAdd(&list, h);
    }
    // A shortfall in allocated records fails the check, unless count is 0.
    int ok = boards.size() == static_cast<size_t>(count) || count == 0 ? 1 : 0;
    if (ok)
        ok = QuerySmartHardBoardSet(shared->CommLink, 0, 9, count, devices, list, 1, nullptr, nullptr) ? 1 : 0;
    // Only the temporary list is destroyed here; the records are released through boards at the
    // end.
    PtrListDest(&list);
    // One cursor walks the channel list across all devices, taking one channel per set connector
    // bit. Channels must therefore be ordered by device, then by connector.
    _ptrList *cursor = set->ChanList[idx];
    size_t bi = 0;
    // bi pairs each device with the record created for it, in the same order.
    for (_devList *d = devices; ok && d != nullptr && bi < boards.size(); d = d->next, ++bi) {
        const _genhard *h = boards[bi];
        if (!Is(h->Prefix, "MS_HLSS")) {
            BoardMsg(F("TEXT_WRONGBOARDTYPE", d->id, "MS_HLSS"));
            ok = 0;
            break;
        }
        const auto *m = static_cast<const _hlssmod *>(h->ModRec);
        // Connectors 1 to 16 map to mask bits 0 to 15. For example, a mask of 0x0005 consumes
        // channels for connectors 1 and 3.
        for (int conn = 1; ok && conn <= 16; ++conn) {
            if ((d->mask[0] & (1u << (conn - 1))) == 0)
                continue;
            if (cursor == nullptr)
                break;
            const auto *c = static_cast<const _genchan *>(cursor->data);
            cursor = cursor->next;
            const auto *x = c != nullptr ? static_cast<const _hlssxdcr *>(c->XdcrRec) : nullptr;
            // A skipped connector has already consumed its channel, so the channels stay aligned
            // with the connectors.
            if (x == nullptr || m == nullptr)
                continue;
            const int foundType = m->SmartType[conn - 1];
            const char *foundSN = m->Smart[conn - 1] != nullptr ? m->Smart[conn - 1]->SerialNum : "";
            // A configured smart type must match both the found type and the serial number. A
            // configured type of 0 with a module found counts as rogue. The first error ends both
            // loops through ok.
            if (x->SmartType != 0) {
                if (x->SmartType != foundType) {
                    BoardMsg(F("TEXT_SMART_NOT_FOUND", x->SmartModSN, conn, d->id));
                    ok = 0;
                } else if (strncmp(x->SmartModSN, foundSN, sizeof x->SmartModSN) != 0) {
                    BoardMsg(F("TEXT_SMART_SN_MISMATCH", x->SmartModSN, conn, d->id, foundSN));
                    ok = 0;
                }
            } else if (foundType != 0) {
                BoardMsg(F("TEXT_ROGUESMARTMODULE", conn, d->id));
                ok = 0;
            }
        }
    }
    // Every allocated record is released, whatever the outcome.
    for (_genhard *h : boards)
        ReleaseBoard(h);
    return ok;
}

// ---- DIO hardware configuration ----

namespace {

// A channel's connection decoded into board, bank and kind mask, with the setup hard record and
// its DIO module.
struct DioSlot {
    std::string board;
    int32_t bank = 0;
    int32_t mask = 0;
    _genhard *hard = nullptr;
    _diomod *mod = nullptr;
};

bool DecodeDio(_genchan *c, DioSlot *s) {
    if (c == nullptr || c->Shared == nullptr)
        return false;
    char board[KIV_CONNID_SIZE] = {};
    // The bank must be 0 to 2, matching the three banks of a DIO module.
    if (!DioDigConnIDParse(c->ConnID, board, &s->bank, &s->mask) || s->bank < 0 || s->bank > 2)
        return false;
    s->board = board;
    s->hard = FindHard(c->Shared, c->NodeName, board);
    s->mod = s->hard != nullptr ? static_cast<_diomod *>(s->hard->ModRec) : nullptr;
    // Succeeds only with a module record, so callers may dereference mod directly.
    return s->mod != nullptr;
}

// The counter index of a pulse counter's kind mask (4 shifted by 0 to 5), else -1.
int CounterOf(int32_t mask) {
    // For example, mask 16 is 4 << 2, giving counter 2; mask 2, the bit-wise input kind, gives -1.
    for (int i = 0; i < 6; ++i)
        if (mask == (4 << i))
            return i;
    return -1;
}

// Bit numbers 1 to 12 map to InputMask bits 0 to 11; bit 3 tests 0x4. Any bit outside that range
// is not an input.
bool IsInput(const _diobank &b, int bit) { return bit >= 1 && bit <= 12 && (b.InputMask & (1u << (bit - 1))) != 0; }

// captionFlag selects the warning caption; key is passed on unchanged to Tell.
void DioTell(HWND owner, int captionFlag, TSharedGlobal *g, const std::string &text, const char *key) {
    Tell(owner, text, captionFlag ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", kInfo, g, kLogWarning, nullptr, key);
}

} // namespace

QEM_CAPI int VerifyDioDigBitIOHardConfig(HWND owner, _genchan *channel, int captionFlag) {
    DioSlot s;
    // Only a mask of 2 is accepted here, the bit-wise input kind that CounterOf rejects.
    if (!DecodeDio(channel, &s) || s.mask != 2 || channel->XdcrRec == nullptr)
        return 0;
    const _diobank &b = s.mod->Bank[s.bank];
    // Outputs are the low eight bits not marked as inputs; an InputMask of 0x0F gives outputs
    // 0xF0.
    const unsigned outputs = ~static_cast<unsigned>(b.InputMask) & 0xFFu;
    const auto *x = static_cast<const _digbwixdcr *>(channel->XdcrRec);
    unsigned used = 0;
    // NumIDs is clamped so that Bits is never read past QEM_BWI_MAXBITS.
    const int n = channel->NumIDs < QEM_BWI_MAXBITS ? channel->NumIDs : QEM_BWI_MAXBITS;
    for (int i = 0; i < n; ++i) {
        const int bit = x->Bits[i];
        if (bit >= 1 && bit <= 12)
            used |= 1u << (bit - 1);
    }
    // Bits 9 to 12 may be collected, but only bits 1 to 8 can collide with outputs. Only the
    // lowest colliding bit is reported.
    for (int bit = 1; bit <= 8; ++bit) {
        if ((used & outputs & (1u << (bit - 1))) == 0)
            continue;
        std::string names = FirstID(channel);
        if (channel->NumIDs > 1)
            names += ",...";
        DioTell(owner, captionFlag, channel->Shared, F("TEXT_BAD_DIO_BWI_HDW_SRC", bit, names.c_str()), nullptr);
        return 0;
    }
    return 1;
}

QEM_CAPI int GetDioDigPCHardConfig(_genchan *channel, int32_t *bank, int32_t *counter, uint16_t *source) {
    DioSlot s;
    // A mask above 3 must still be one of the six counter masks, or 0 is returned; each output
    // pointer is optional.
    if (!DecodeDio(channel, &s) || s.mask <= 3)
        return 0;
    const int c = CounterOf(s.mask);
    if (c < 0)
        return 0;
    if (bank != nullptr)
        *bank = s.bank;
    if (counter != nullptr)
        *counter = c;
    if (source != nullptr)
        *source = s.mod->Bank[s.bank].PCSources[c];
    return 1;
}

QEM_CAPI int SetDioDigPCHardConfig(_genchan *channel, uint16_t source, int reset) {
    DioSlot s;
    if (!DecodeDio(channel, &s) || s.mask <= 3)
        return 0;
    const int c = CounterOf(s.mask);
    if (c < 0)
        return 0;
    _diobank &b = s.mod->Bank[s.bank];
    // The default source is 2c+1, so counter 2 gets source 5. A reset also forces mode 0.
    b.PCSources[c] = (source != 0 && !reset) ? source : static_cast<uint16_t>(2 * c + 1);
    int mode = 0;
    // The hardware mode follows the transducer's mode, unless this is a reset or the channel has
    // no transducer record.
    if (!reset && channel->XdcrRec != nullptr)
        mode = DioPCHardModeFromXdcrMode(static_cast<const _diopcxdcr *>(channel->XdcrRec)->XdcrMode);
    b.PCModes[c] = static_cast<uint16_t>(mode);
    return 1;
}

QEM_CAPI int VerifyDioDigPCHardConfig(HWND owner, _genchan *channel, int captionFlag) {
    DioSlot s;
    if (!DecodeDio(channel, &s) || channel->XdcrRec == nullptr)
        return 0;
    TSharedGlobal *g = channel->Shared;
    if (!s.mod->Lite) {
        char firmware[32] = {};
        int32_t vbbBanks = 0;
        // Fills the firmware name and the number of banks given to the vehicle bus.
        GetDIOFirmwareVBB_Banks(s.hard, firmware, &vbbBanks);
        // A conflict arises when the bank is one of the first vbbBanks banks (vbbBanks 1 takes
        // bank 0) or the firmware does not count on this bank.
        if (s.bank < vbbBanks || !QemDioBankCounts(s.mod->FirmwareType, sizeof s.mod->FirmwareType, 0, s.bank)) {
            // Falls back to the module's firmware field, with its length bounded because the field
            // may lack a terminator.
            if (firmware[0] == '\0')
                snprintf(firmware, sizeof firmware, "%.*s", static_cast<int>(sizeof s.mod->FirmwareType),
                         s.mod->FirmwareType);
            DioTell(owner, captionFlag, g, F("TEXT_DIOPC_FIRM_CONFLICT", FirstID(channel), firmware), nullptr);
            return 0;
        }
    }
    const int c = CounterOf(s.mask);
    if (c < 0)
        return 0;
    const _diobank &b = s.mod->Bank[s.bank];
    // The stored uint16 mode is read back as a signed value for the consistency test.
    const int16_t hw = static_cast<int16_t>(b.PCModes[c]);
    const int source = b.PCSources[c];
    const int mode = static_cast<const _diopcxdcr *>(channel->XdcrRec)->XdcrMode;
    if (!DioPCModeHardConsistent(hw, mode)) {
        DioTell(owner, captionFlag, g,
                F("TEXT_BAD_DIO_PC_HDW_MODE", NameAt(g->PulseModeNames2, 5, mode - 1), FirstID(channel),
                  NameAt(g->PulseCountModeNames, 5, hw)),
                "XdcrMode");
        return 0;
    }
    // The source bit must be an input. In hardware mode 4 the next bit must be one too, so source
    // 5 needs bits 5 and 6; the first failing bit is reported.
    int bad = 0;
    if (!IsInput(b, source))
        bad = source;
    else if (hw == 4 && !IsInput(b, source + 1))
        bad = source + 1;
    if (bad != 0) {
        DioTell(owner, captionFlag, g, F("TEXT_BAD_DIO_PC_HDW_SRC", bad, FirstID(channel)), "XdcrMode");
        return 0;
    }
    return 1;
}
