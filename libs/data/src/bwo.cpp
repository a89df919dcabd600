// Bit-wise digital outputs of the processor board, a DIO bank and the universal digital
// board: one shared body per operation, chosen by the board kind.
#include <math.h>

#include "data.h"
#include "dlgservices.h"
#include "kivboards.h"
#include "qem_hardmods.h"
#include "qem_xdcrrecs.h"

using namespace data;

namespace {

// These values are the Bwo template argument. Every member picks its board's behaviour by
// comparing Kind with MPB or DIO, so any other value falls into the UDB branches of capacity,
// blockSize and boardPrefix.
enum BoardKind { MPB = 1, DIO = 2, UDB = 3 };

// One output bit as the setup file holds it: a 1-based board bit, an output mode of 1 to 5, an
// initial state of 0 or 1, and, only on UDB, a power mode of 0 or 1. Load sets PowerMode to -1 on
// the other boards.
struct BwoEntry {
    int32_t Bit;
    int32_t OutputMode;
    int32_t InitState;
    int32_t PowerMode;
};
struct _bwo_mpb {
    BwoEntry Entry[10];
};
struct _bwo_dio {
    BwoEntry Entry[8];
};
// The UDB block begins with the daughter board number, so its entries start after that field.
// entries() reaches them through Entry, while MPB and DIO blocks are read as entry arrays from
// their first byte.
struct _bwo_udb {
    int32_t DaughterBoard;
    BwoEntry Entry[16];
};

// These sizes match the Entry arrays: 10, 8 and 16.
constexpr int capacity(int kind) { return kind == MPB ? 10 : kind == DIO ? 8 : 16; }
constexpr size_t blockSize(int kind) {
    return kind == MPB ? sizeof(_bwo_mpb) : kind == DIO ? sizeof(_bwo_dio) : sizeof(_bwo_udb);
}
// The prefix is copied into BoardType by Init and compared with the hardware item's Prefix in the
// checks and in SetUnAvail.
const char *boardPrefix(int kind) { return kind == MPB ? "MS_MPB" : kind == DIO ? "MS_DIO" : "MS_UDB"; }

// Returns null when Init's calloc failed or Destroy ran. Every operation tests for null before
// indexing.
BwoEntry *entries(const _gendata *d, int kind) {
    if (d->Params == nullptr)
        return nullptr;
    if (kind == UDB)
        return static_cast<_bwo_udb *>(d->Params)->Entry;
    return static_cast<BwoEntry *>(d->Params);
}

// The entries that belong to inputs: never more than the table holds.
int used(const _gendata *d, int kind) {
    // For example, NumInputs 12 on a DIO record gives 8, and -3 gives 0, so loops bounded by this
    // never run past Entry.
    return d->NumInputs < 0 ? 0 : (d->NumInputs > capacity(kind) ? capacity(kind) : d->NumInputs);
}

// The bit is shifted by Bit - 1 into masks and added to Avail offsets, so bits outside 1 to
// capacity are skipped there.
bool bitOk(int32_t bit, int kind) { return bit >= 1 && bit <= capacity(kind); }

// Null when the node or board lookup fails or the shared hardware table is absent.
const _genhard *boardOf(const _gendata *d, const char *board) {
    const int i = GetNetHardIDIdx(d->NodeName, board, d->Shared);
    if (i < 0 || d->Shared == nullptr || d->Shared->HardItems == nullptr)
        return nullptr;
    return d->Shared->HardItems[i];
}

bool isPrefix(const _genhard *h, const char *prefix) { return h->Prefix != nullptr && strcmp(h->Prefix, prefix) == 0; }

// The base is 12.5 only when the master rate is exactly 100000, otherwise 12.8. Large frames
// divide it by 5, giving 2.5 or 2.56.
float outputRate(const _gendata *d, int32_t largeFrames) {
    const float base = (d->Shared != nullptr && d->Shared->MasterSampleRate == 100000.0f) ? 12.5f : 12.8f;
    return largeFrames ? base / 5.0f : base;
}

// A zero return stops Verify, ChkLoadX and SetRate. largeFrames selects the divided rate of
// outputRate.
int32_t frameSize(const _gendata *d, int32_t *largeFrames) {
    return GetMPBHardFrameSize(d->Shared, d->NodeName, largeFrames);
}

// "%d %d %d[ %d]" of an entry; what does not parse stays -1.
void parseEntry(const std::string &text, BwoEntry *e) {
    // The key default "Error!" parses nothing, so a missing Bit_n key leaves every field -1 and
    // fails each range check in Load.
    e->Bit = e->OutputMode = e->InitState = e->PowerMode = -1;
    sscanf(text.c_str(), "%d %d %d %d", &e->Bit, &e->OutputMode, &e->InitState, &e->PowerMode);
}

// A single body serves all three boards and is exported per kind through BWO_EXPORT. Init
// allocates Params and SpecText, Copy duplicates them, and Destroy frees them. Load fills the
// entries and range-checks them. Verify and ChkLoadX run the input and board checks. SetRate,
// XdcrFile, SetUnAvail and BitUsage then apply the table to rates, image bytes and the hardware
// availability table.
template <int Kind> struct Bwo {
    static int32_t Init(_gendata *d) {
        GenDataInit(d);
        // This code is what bwoInputCheck and bwoBoardChecks switch on.
        d->Kind = Kind == MPB ? DM_DIGBWO : Kind == DIO ? DM_DIOBWO : DM_UDBBWO;
        // UDB starts at 0 and takes its limit from MaxInputChs in Load. MPB and DIO use their
        // table size.
        d->MaxInputs = Kind == UDB ? 0 : capacity(Kind);
        snprintf(d->BoardType, sizeof d->BoardType, "%s", boardPrefix(Kind));
        d->OwnRate = 1;
        d->DataStorage = 0;
        d->TrigSet = 0;
        // The block is zeroed. A failed calloc leaves Params null, which makes Load fail and Save
        // and FilList write nothing.
        d->Params = calloc(1, blockSize(Kind));
        d->SpecText = newSpec();
        return 1;
    }

    static int32_t Copy(_gendata *src, _gendata *dst) {
        GenDataCopy(src, dst);
        void *p = nullptr;
        // If the source has no block or allocation fails, the copy's Params is null.
        if (src->Params != nullptr && (p = calloc(1, blockSize(Kind))) != nullptr)
            memcpy(p, src->Params, blockSize(Kind));
        dst->Params = p;
        dst->SpecText = copySpec(src->SpecText);
        // UDB copies return MaxInputs to 0, as Init sets it, until Load reads MaxInputChs again.
        if (Kind == UDB)
            dst->MaxInputs = 0;
        return 1;
    }

    static int32_t Destroy(_gendata *d) {
        GenDataDestroy(d);
        // Nulling both pointers makes a later entries() call see no table.
        free(d->SpecText);
        d->SpecText = nullptr;
        free(d->Params);
        d->Params = nullptr;
        return 1;
    }

    static int32_t Load(_gendata *d, TQEMReadProfileState *prof) {
        BwoEntry *e = entries(d, Kind);
        if (e == nullptr)
            return 0;
        // The checks clear result instead of returning, so every bad key of the record is logged
        // in one load.
        int32_t result = 1;
        if (Kind == UDB) {
            // The default is "8" when the key is missing. Unparsable text counts as 0 and fails
            // the range test below.
            const long max = parseLong(readKey(d, prof, "MaxInputChs", "8"));
            static_cast<_bwo_udb *>(d->Params)->DaughterBoard =
                static_cast<int32_t>(parseLong(readKey(d, prof, "DaughterBoard", "0")));
            // The table holds 16 bits; a larger count would let the file index past it.
            if (max < 1 || max > 16) {
                loadError(d, FormatString(msg("TEXT_DIGWOMS_OUT_OF_RANGE"), 16), "MaxInputChs");
                d->MaxInputs = 0;
                return 0;
            }
            d->MaxInputs = static_cast<int32_t>(max);
        }
        // This is rejected before any entry is written, because the loop below indexes e by
        // NumInputs directly, not through used().
        if (d->NumInputs > capacity(Kind)) {
            loadError(d, FormatString(msg("TEXT_DIGWOMS_OUT_OF_RANGE"), capacity(Kind)), "NumInputChs");
            return 0;
        }
        for (int i = 0; i < d->NumInputs; ++i) {
            const std::string key = fmt("Bit_%d", i + 1);
            // Up to 64 characters of the key are read.
            parseEntry(readKey(d, prof, key.c_str(), "Error!", 64), &e[i]);
            if (Kind != UDB)
                e[i].PowerMode = -1;
            // Bits are checked against MaxInputs: the table size on MPB and DIO, MaxInputChs on
            // UDB. With MaxInputChs 8, Bit 9 fails.
            if (e[i].Bit < 1 || e[i].Bit > d->MaxInputs) {
                loadError(d, FormatString(msg("TEXT_DIGWOMS_OUT_OF_RANGE"), d->MaxInputs), key.c_str());
                result = 0;
            }
            if (e[i].OutputMode < 1 || e[i].OutputMode > 5) {
                loadError(d, FormatString(msg("TEXT_DIGWOMS_OUTBIT_OR"), 5), key.c_str());
                result = 0;
            }
            if (e[i].InitState != 0 && e[i].InitState != 1) {
                loadError(d, msg("TEXT_DIGWOMS_INITSTATE"), key.c_str());
                result = 0;
            }
            if (Kind == UDB && e[i].PowerMode != 0 && e[i].PowerMode != 1) {
                loadError(d, FormatString(msg("TEXT_DIGWOMS_POWER_OR"), 1), key.c_str());
                result = 0;
            }
            // Each entry is compared with every earlier one, and the message names the earlier
            // 1-based key. If Bit_3 repeats the bit of Bit_1, it reports 1.
            for (int j = 0; j < i; ++j)
                if (e[j].Bit == e[i].Bit) {
                    loadError(d, FormatString(msg("TEXT_DIGWOMS_OUTBIT_ASSIGN"), j + 1), key.c_str());
                    result = 0;
                }
        }
        // The spec text is cleared only when every key passed.
        if (result)
            setSpec(d, "");
        return result;
    }

    static int32_t Save(_gendata *d, TQEMWriteProfileState *prof) {
        BwoEntry *e = entries(d, Kind);
        // Without a table nothing is written, yet the save still succeeds.
        if (e == nullptr)
            return 1;
        if (Kind == UDB) {
            writeKey(d, prof, "MaxInputChs", fmt("%d", d->MaxInputs));
            writeKey(d, prof, "DaughterBoard", fmt("%d", static_cast<_bwo_udb *>(d->Params)->DaughterBoard));
        }
        // Only used() entries are written, as three fields on MPB and DIO and four on UDB. This
        // matches what parseEntry reads back.
        for (int i = 0; i < used(d, Kind); ++i) {
            const std::string key = fmt("Bit_%d", i + 1);
            if (Kind == UDB)
                writeKey(d, prof, key.c_str(),
                         fmt("%d %d %d %d", e[i].Bit, e[i].OutputMode, e[i].InitState, e[i].PowerMode));
            else
                writeKey(d, prof, key.c_str(), fmt("%d %d %d", e[i].Bit, e[i].OutputMode, e[i].InitState));
        }
        return 1;
    }

    static int32_t FilList(_gendata *d, FILE *f) {
        BwoEntry *e = entries(d, Kind);
        if (e == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    # Input Chs     = %d\n", d->NumInputs);
        for (int i = 0; i < used(d, Kind); ++i) {
            // Modes are 1-based, so mode 1 names slot 0. States and power modes index directly,
            // and optName gives "" outside its array.
            const char *mode = optName(RC_BWOModeAbbr, e[i].OutputMode - 1);
            const char *state = optName(RC_BWOState, e[i].InitState);
            if (Kind == UDB)
                fprintf(f, "    Digital Bit %02hd  : Mode = %s, Init = %s, Power = %s, Chan = %s\n",
                        static_cast<short>(e[i].Bit), mode, state, optName(RC_BWOPowerAbbr, e[i].PowerMode),
                        input(d, i));
            else
                fprintf(f, "    Digital Bit %02hd  : Mode = %s, Init = %s, Chan = %s\n", static_cast<short>(e[i].Bit),
                        mode, state, input(d, i));
        }
        fprintf(f, "\n");
        return 1;
    }

    // Fills the board name, and on DIO the bank. It accepts only kindMask 1 on MPB and DIO, banks
    // 0 to 2 on DIO, and connector kind 0 with index 0 on UDB. MPB and UDB leave the bank at 0.
    static bool parseConnector(const _gendata *d, char *board, int32_t *bank) {
        int32_t kindMask = 0, connKind = -1, index = -1;
        *bank = 0;
        if (Kind == MPB)
            return MpbDigConnIDParse(d->Connector, board, &kindMask) && kindMask == 1;
        if (Kind == DIO)
            return DioDigConnIDParse(d->Connector, board, bank, &kindMask) && kindMask == 1 && *bank >= 0 &&
                   *bank <= 2;
        return UdbDigConnIDParse(d->Connector, board, &connKind, &index) && connKind == 0 && index == 0;
    }

    static int32_t BatchKIV(_gendata *d) {
        BwoEntry *e = entries(d, Kind);
        BatchBlock b(d);
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        // A missing table, too many inputs or an unreadable connector fails the whole block, which
        // commit then reports as refused.
        if (e == nullptr || d->NumInputs > capacity(Kind) || !parseConnector(d, board, &bank)) {
            b.fail("Connector");
            return b.commit();
        }
        b.value("Connector", board);
        if (Kind == DIO)
            b.value("BankIndex", fmt("%ld", static_cast<long>(bank)));
        uint16_t init = 0;
        for (int i = 0; i < used(d, Kind); ++i) {
            if (!bitOk(e[i].Bit, Kind)) {
                b.fail("Bit");
                // The loop stops at the first invalid bit. The block is already failed, so the
                // partial init mask is never used.
                break;
            }
            b.value(fmt("Bit.%d", i), fmt("%d", e[i].Bit));
            b.value(fmt("OutputMode.%d", i), fmt("%d", e[i].OutputMode));
            if (Kind == UDB)
                b.value(fmt("PowerMode.%d", i), fmt("%d", e[i].PowerMode));
            if (e[i].InitState != 0)
                init = static_cast<uint16_t>(init | (1u << (e[i].Bit - 1)));
        }
        b.value("InitBitState", fmt("%hu", init));
        // The toggle count is int(SampleRate / 2) + 1. A rate of 12.8 gives 7, and 2.56 gives 2.
        b.value("ToggleCount", fmt("%d", static_cast<int>(d->SampleRate / 2.0f) + 1));
        return b.commit();
    }

    // Input check; logOnly is the form ChkLoadX runs.
    static int32_t BwoInputCheck(HWND window, _gendata *d, int32_t largeFrames, bool logOnly) {
        // With a window, the first problem returns 0. Without one, problems are logged and
        // checking continues. A message channel returns 0 at once in both cases, and unreported in
        // the logOnly form.
        int32_t result = 1;
        TSharedGlobal *g = d->Shared;
        for (int i = 0; i < d->NumInputs; ++i) {
            const char *in = input(d, i);
            int32_t isMessage = 0;
            if (GetChanIsMessage(in, g, &isMessage) && isMessage) {
                if (!logOnly)
                    report(d, window, FormatString(msg("TEXT_GENDATA_BAD_MSG_CH"), d->ID, in));
                return 0;
            }
            char *node = nullptr;
            // The node test is skipped in the logOnly form.
            if (!logOnly && GetChanNetNode(in, g, &node) && node != nullptr && strcmp(node, d->NodeName) != 0) {
                report(d, window, FormatString(msg("TEXT_GENDATA_BADNODE"), d->ID, in));
                if (window != nullptr)
                    return 0;
                result = 0;
            }
            int32_t logical = 0;
            if (GetChanIsLogical(in, g, &logical) && !logical) {
                report(d, window, FormatString(msg("TEXT_DIGWOMS_INVALID_INPUT"), d->ID, in));
                if (window != nullptr)
                    return 0;
                result = 0;
            }
        }
        const float base = outputRate(d, largeFrames);
        for (int i = 0; i < d->NumInputs; ++i) {
            const char *in = input(d, i);
            float rate = 0.0f;
            // Inputs whose rate cannot be read are skipped, not counted as failures.
            if (!GetChanSampRate(in, g, &rate))
                continue;
            // The message quotes the input rate, the record's SampleRate and twice that rate.
            if (ChkIntMultiple(base, rate) < 2) {
                report(d, window,
                       FormatString(msg("TEXT_DIGWOMS_SAMPLERATE"), d->ID, static_cast<double>(rate), in,
                                    static_cast<double>(d->SampleRate), 2.0 * static_cast<double>(d->SampleRate)));
                if (window != nullptr)
                    return 0;
                result = 0;
            }
        }
        return result;
    }

    // A bit that a channel uses as a digital input cannot drive an output too.
    static int32_t BwoConflictCheck(HWND window, _gendata *d) {
        BwoEntry *e = entries(d, Kind);
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        // Used only by the MPB branch. DIO uses 26 * bank + 5.
        int first = 7;
        if (Kind == MPB) {
            // On MPB the board name is the connector text before its first dot.
            snprintf(board, sizeof board, "%.*s", static_cast<int>(strcspn(d->Connector, ".")), d->Connector);
            const _genhard *h = boardOf(d, board);
            if (h == nullptr || !isPrefix(h, "MS_MPB"))
                return 0;
            // A board without an availability table has nothing to conflict with.
            if (h->Avail == nullptr)
                return 1;
            return conflicts(window, d, e, h->Avail, first);
        }
        if (!parseConnector(d, board, &bank))
            return 0;
        const _genhard *h = boardOf(d, board);
        if (h == nullptr)
            return 0;
        // Any non-DIO board passes.
        if (!isPrefix(h, "MS_DIO") || h->Avail == nullptr)
            return 1;
        return conflicts(window, d, e, h->Avail, 26 * bank + 5);
    }

    // A zero Avail slot at offset + Bit is reported. MPB bit 3 checks slot 10. DIO bank 1, bit 3
    // checks 26 + 5 + 3 = 34.
    static int32_t conflicts(HWND window, _gendata *d, const BwoEntry *e, const int32_t *avail, int offset) {
        int32_t result = 1;
        for (int i = 0; i < used(d, Kind); ++i) {
            if (!bitOk(e[i].Bit, Kind))
                continue;
            if (avail[offset + e[i].Bit] == 0) {
                report(d, window, FormatString(msg("TEXT_DIGWOMS_INANDOUT"), d->ID, static_cast<short>(e[i].Bit)));
                if (window != nullptr)
                    return 0;
                result = 0;
            }
        }
        return result;
    }

    static int32_t BwoDioConfigCheck(HWND window, _gendata *d) {
        BwoEntry *e = entries(d, Kind);
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        if (!parseConnector(d, board, &bank))
            return 0;
        const _genhard *h = boardOf(d, board);
        if (h == nullptr)
            return 0;
        if (!isPrefix(h, "MS_DIO") || h->ModRec == nullptr)
            return 1;
        // These are the low 8 bits of the bank's input mask, one per DIO bit.
        const uint16_t inputs = static_cast<const _diomod *>(h->ModRec)->Bank[bank].InputMask & 0xFF;
        for (int bit = 1; bit <= 8; ++bit) {
            bool usedBit = false;
            for (int i = 0; i < used(d, Kind); ++i)
                usedBit = usedBit || e[i].Bit == bit;
            // With InputMask 0x05 and an entry on bit 3, 1 << 2 = 4 overlaps, so bit 3 is
            // reported. The first clash returns 0 even without a window.
            if (usedBit && (inputs & (1u << (bit - 1)))) {
                report(d, window, FormatString(msg("TEXT_BAD_DIO_BWO_HDW_SRC"), bit, d->ID));
                return 0;
            }
        }
        return 1;
    }

    static int32_t BwoUdbCheck(HWND window, _gendata *d) {
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        if (!parseConnector(d, board, &bank))
            return 0;
        const _genhard *h = boardOf(d, board);
        if (h == nullptr)
            return 0;
        // A board that is not UDB, or has no module record, counts as daughter board 0.
        const int32_t hw = (isPrefix(h, "MS_UDB") && h->ModRec != nullptr)
                               ? static_cast<const _udbmod *>(h->ModRec)->DaughterBoard
                               : 0;
        const int32_t mine = static_cast<_bwo_udb *>(d->Params)->DaughterBoard;
        int32_t ok = 1;
        // A difference counts only when one side is 1. 0 against 2 passes, while 1 against 0
        // fails.
        if (hw != mine && (hw == 1 || mine == 1)) {
            const std::string text = FormatString(msg("TEXT_WRONG_UDB_DB_TYPE"), d->ID, board,
                                                  labelText(d, QEM_LBL_UDBNames, hw), labelText(d, QEM_LBL_UDBNames, mine));
            if (window != nullptr) {
                UserNotify(window, text.c_str(), msg("TEXT_CAP_QEM"), NOTE_INFO);
                // With a window, a mismatch returns before the power check runs.
                return 0;
            }
            LogQEMSetupEntry(d->Shared, text.c_str(), LOG_WARNING, nullptr, "DaughterBoard");
            ok = 0;
        }
        // The power check runs first, so it is reached even after a logged daughter board
        // mismatch.
        return BwoUdbPowerCheck(window, d, board) && ok;
    }

    // The board powers a sensor on the same connector an output bit drives: the bit's power
    // mode and the input channel's must agree.
    static int32_t BwoUdbPowerCheck(HWND window, _gendata *d, const char *board) {
        const TSharedGlobal *g = d->Shared;
        if (g == nullptr || g->ChanItems == nullptr)
            return 1;
        const BwoEntry *e = entries(d, Kind);
        int32_t ok = 1;
        for (uint32_t c = 0; c < g->NumChan; ++c) {
            const _genchan *ch = g->ChanItems[c];
            // Only UDB input channels of this node are considered, and only those that carry a
            // transducer record.
            if (ch == nullptr || ch->Prefix == nullptr || strcmp(ch->Prefix, "XDMS_UDBIN") != 0 ||
                ch->XdcrRec == nullptr || strcmp(ch->NodeName, d->NodeName) != 0)
                continue;
            char chBoard[KIV_CONNID_MAX + 1] = {0};
            int32_t kind = 0, index = 0;
            if (!UdbDigConnIDParse(ch->ConnID, chBoard, &kind, &index) || strcmp(chBoard, board) != 0)
                continue;
            // Connector kind 3 uses index as the input number, and other kinds use index / 2. Kind
            // 1, index 5 gives input 2, which the entry with Bit 3 matches.
            const int32_t input = kind == 3 ? index : index / 2;
            const int32_t power = static_cast<const _univdigxdcr *>(ch->XdcrRec)->OutputPower;
            for (int i = 0; i < used(d, Kind); ++i) {
                if (e[i].Bit != input + 1 || e[i].PowerMode == power)
                    continue;
                const std::string text = FormatString(
                    msg("TEXT_DM_UDB_POWER_INCONSISTENT"), d->ID, labelText(d, QEM_LBL_SupplyNames, e[i].PowerMode),
                    static_cast<int>(e[i].Bit), labelText(d, QEM_LBL_SupplyNames, power),
                    ch->NumIDs > 0 && ch->IDs != nullptr && ch->IDs[0] != nullptr ? ch->IDs[0] : "");
                if (window != nullptr) {
                    UserNotify(window, text.c_str(), msg("TEXT_CAP_QEM"), NOTE_INFO);
                    return 0;
                }
                LogQEMSetupEntry(d->Shared, text.c_str(), LOG_WARNING, nullptr, "OutputPower");
                ok = 0;
                // Only the first mismatching entry is logged per channel.
                break;
            }
        }
        return ok;
    }

    static int32_t kindChecks(HWND window, _gendata *d, bool all) {
        // UDB runs only the daughter board and power checks, never BwoConflictCheck.
        if (Kind == MPB)
            return BwoConflictCheck(window, d);
        if (Kind == DIO) {
            const int32_t a = BwoConflictCheck(window, d);
            // With all false, a failed conflict check skips the configuration check. With all
            // true, both run.
            if (!a && !all)
                return 0;
            return BwoDioConfigCheck(window, d) && a;
        }
        return BwoUdbCheck(window, d);
    }

    static int32_t Verify(_gendata *d, HWND window, int32_t *pcm) {
        if (pcm != nullptr)
            *pcm = 0;
        if (d->Params == nullptr)
            return 0;
        int32_t large = 0;
        if (!frameSize(d, &large))
            return 0;
        // The && stops after a failed input check, so board checks run only when the inputs pass.
        return BwoInputCheck(window, d, large, false) && kindChecks(window, d, false);
    }

    static int32_t ChkLoadX(_gendata *d, int32_t) {
        if (d->Params == nullptr)
            return 0;
        int32_t large = 0;
        if (!frameSize(d, &large))
            return 0;
        // Both groups run before combining, so the setup log receives every problem.
        const int32_t a = BwoInputCheck(nullptr, d, large, true);
        const int32_t b = kindChecks(nullptr, d, true);
        return a && b;
    }

    static int32_t Memory(_gendata *, uint32_t *bytes) {
        if (bytes != nullptr)
            *bytes = 0;
        return 1;
    }

    static int32_t AvailConn(_gendata *d, int32_t *valid) {
        const char *prefix = d->Prefix != nullptr ? d->Prefix : "";
        int match = 0;
        if (Kind == MPB)
            match = MatchAvailMpbDigNetConn(d->Shared, prefix, 0, d->NodeName, d->Connector);
        else if (Kind == DIO)
            match = MatchAvailDioDigNetConn(d->Shared, prefix, d->NodeName, d->Connector);
        else
            match = MatchAvailUdbDigNetConn(d->Shared, prefix, 0, d->NodeName, d->Connector);
        // A free matching connector returns 1 with valid 1. Otherwise the result is 0, and valid
        // says only whether the connector text parses.
        if (match) {
            if (valid != nullptr)
                *valid = 1;
            return 1;
        }
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        if (valid != nullptr)
            *valid = parseConnector(d, board, &bank) ? 1 : 0;
        return 0;
    }

    static int32_t SetRate(_gendata *d) {
        int32_t large = 0;
        if (!frameSize(d, &large))
            return 0;
        // The rate is fixed by the board and frame size, not by the inputs.
        d->SampleRate = outputRate(d, large);
        return 1;
    }

    // The word is read and written byte by byte as little-endian, independent of host byte order
    // and of the image's alignment.
    static void orWord(uint8_t *p, uint32_t bits) {
        uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        putWord(p, v | bits);
    }
    static void putWord(uint8_t *p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
    static void putFloat(uint8_t *p, float f) {
        uint32_t v = 0;
        memcpy(&v, &f, sizeof v);
        putWord(p, v);
    }

    static uint32_t decimation(const _gendata *d) {
        const double base = d->Shared != nullptr ? static_cast<double>(d->Shared->MasterSampleRate) : 0.0;
        const double rate = static_cast<double>(d->SampleRate);
        if (!(rate > 0.0))
            return 0;
        // The master rate is divided by the sample rate and rounded, so 100000 / 12.5 gives 8000.
        // A non-positive rate gives 0, as does missing shared state.
        const double dec = floor(base / rate + 0.5);
        return dec < 0.0 ? 0 : dec > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(dec);
    }

    static int32_t XdcrFile(_gendata *d, int32_t, void *image) {
        if (image == nullptr)
            return 0;
        uint8_t *img = static_cast<uint8_t *>(image);
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        if (Kind == MPB) {
            // MPB sets bit 0 of the word at 0, then stores the rate at 8 and the decimation at 12.
            orWord(img, 1);
            putFloat(img + 8, d->SampleRate);
            putWord(img + 12, decimation(d));
            return 1;
        }
        if (!parseConnector(d, board, &bank))
            return 0;
        if (Kind == DIO) {
            // DIO banks use sections of 836 bytes, so bank 2 begins at 1672.
            uint8_t *section = img + 836 * bank;
            orWord(section + 60, 1);
            putFloat(section + 68, d->SampleRate);
            putWord(section + 72, decimation(d));
            return 1;
        }
        // UDB sets only bit 0 of the first word.
        orWord(img, 1);
        return 1;
    }

    static int32_t SetUnAvail(_gendata *d) {
        BwoEntry *e = entries(d, Kind);
        if (e == nullptr)
            return Kind == MPB ? 1 : 0;
        char board[KIV_CONNID_MAX + 1] = {0};
        int32_t bank = 0;
        int offset = 0;
        if (Kind == MPB) {
            snprintf(board, sizeof board, "%.*s", static_cast<int>(strcspn(d->Connector, ".")), d->Connector);
            const char *dot = strchr(d->Connector, '.');
            // MPB marks bits only for a connector ending exactly in ".bwo".
            if (dot == nullptr || strcmp(dot, ".bwo") != 0)
                return 1;
            offset = 17;
        } else {
            if (!parseConnector(d, board, &bank))
                return 0;
            // The DIO offset depends on the bank. Bank 2, bit 4 clears slot 52 + 17 + 4 = 73. UDB
            // always uses offset 79.
            offset = Kind == DIO ? 26 * bank + 17 : 79;
        }
        const _genhard *h = boardOf(d, board);
        // A missing board, another board type or a missing table changes nothing and still
        // succeeds.
        if (h == nullptr || !isPrefix(h, boardPrefix(Kind)) || h->Avail == nullptr)
            return 1;
        for (int i = 0; i < used(d, Kind); ++i)
            if (bitOk(e[i].Bit, Kind))
                h->Avail[offset + e[i].Bit] = 0;
        return 1;
    }

    static int32_t BitUsage(_gendata *d, uint16_t *mask) {
        BwoEntry *e = entries(d, Kind);
        uint16_t m = 0;
        // Valid bits only, with bit n at 1 << (n - 1). With no table the mask is 0.
        for (int i = 0; e != nullptr && i < used(d, Kind); ++i)
            if (bitOk(e[i].Bit, Kind))
                m = static_cast<uint16_t>(m | (1u << (e[i].Bit - 1)));
        if (mask != nullptr)
            *mask = m;
        return 1;
    }
};

} // namespace

namespace data {
// The daughter board type of the universal digital board the connector names; -1 when
// the board is not found.
int32_t UdbBwoDaughterBoardType(_gendata *d) {
    char board[KIV_CONNID_MAX + 1] = {0};
    int32_t kind = -1, index = -1;
    // The parse checks the connector and yields the board name. Its kind and index are not used
    // here.
    if (!UdbDigConnIDParse(d->Connector, board, &kind, &index))
        return -1;
    return UDB_DaughterBoardType(d->Shared, d->NodeName, board);
}

int32_t bwoInputCheck(HWND window, _gendata *d, int32_t largeFrames) {
    // The full, reporting form runs. Unknown kinds return 0.
    switch (d->Kind) {
    case DM_DIGBWO: return Bwo<MPB>::BwoInputCheck(window, d, largeFrames, false);
    case DM_DIOBWO: return Bwo<DIO>::BwoInputCheck(window, d, largeFrames, false);
    case DM_UDBBWO: return Bwo<UDB>::BwoInputCheck(window, d, largeFrames, false);
    default: return 0;
    }
}

// Every board check of the kind runs, each failure shown.
int32_t bwoBoardChecks(HWND window, _gendata *d) {
    switch (d->Kind) {
    case DM_DIGBWO: return Bwo<MPB>::kindChecks(window, d, true);
    case DM_DIOBWO: return Bwo<DIO>::kindChecks(window, d, true);
    case DM_UDBBWO: return Bwo<UDB>::kindChecks(window, d, true);
    default: return 0;
    }
}
} // namespace data

// Adds three board operations to the twelve of DATA_EXPORT_OPS, each under the prefix P, so
// MS_DIGBWO gives names such as MS_DIGBWOInit.
#define BWO_EXPORT(P, T)                                                                                              \
    DATA_EXPORT_OPS(P, T)                                                                                             \
    QEM_CAPI int32_t P##XdcrFile(_gendata *d, int32_t conn, void *image) { return T::XdcrFile(d, conn, image); }      \
    QEM_CAPI int32_t P##SetUnAvail(_gendata *d) { return T::SetUnAvail(d); }                                          \
    QEM_CAPI int32_t P##BitUsage(_gendata *d, uint16_t *mask) { return T::BitUsage(d, mask); }

using DigBwo = Bwo<MPB>;
using DioBwo = Bwo<DIO>;
using UdbBwo = Bwo<UDB>;
BWO_EXPORT(MS_DIGBWO, DigBwo)
BWO_EXPORT(MS_DIOBWO, DioBwo)
BWO_EXPORT(MS_UDBBWO, UdbBwo)
