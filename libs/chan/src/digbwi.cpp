// Bit-wise digital inputs of the processor board (10 bits) and of a DIO bank (12 bits):
// one output per input bit, no calibration.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// Board values double as the integer board/kind codes taken by the exported entry points: 1
// selects the processor board, and any other value is treated as DIO (see XDDigBWIBldSpecStr).
enum Board { kMpb = 1, kDio = 2 };

_digbwixdcr *Rec(_genchan *c) { return static_cast<_digbwixdcr *>(c->XdcrRec); }
// Bit count per board. It is the cap in Outputs, the MaxIDs set by Init and the upper bound of the
// range check in Load.
int MaxBits(Board b) { return b == kMpb ? 10 : 12; }
// Transducer type code for the board, passed to GenXdcrInit and used to look up the allowed sample
// rates in CheckRate.
int TypeOf(Board b) { return b == kMpb ? 103 : 114; }

// Clamps NumIDs to 0..MaxBits so loops over Bits never pass the board's bit count. For example,
// NumIDs 15 on DIO gives 12, and a negative count gives 0.
int Outputs(const _genchan *c, Board b) {
    const int n = c->NumIDs;
    return n < 0 ? 0 : n > MaxBits(b) ? MaxBits(b) : n;
}

// Returns 0 and configures nothing when NewRecord fails. Otherwise the channel is fixed as a
// logical channel with data type 264, full scale 0..1 and no calibration date.
int32_t Init(_genchan *c, Board b) {
    if (!NewRecord(c, sizeof(_digbwixdcr), b == kMpb ? "MS_MPB" : "MS_DIO"))
        return 0;
    _digbwixdcr *r = Rec(c);
    GenXdcrInit(c, TypeOf(b), &r->Gen);
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "logic");
    c->MaxIDs = MaxBits(b);
    SetDescription(c, "Digital BWI");
    snprintf(c->Type, sizeof c->Type, "Logical");
    snprintf(c->Units, sizeof c->Units, "logic");
    c->IsLogical = 1;
    c->ChanDataType = 264;
    c->FSMin = 0.0f;
    c->FSMax = 1.0f;
    snprintf(c->CalDate, sizeof c->CalDate, "n/a");
    return 1;
}

// Lists at most four outputs as "ID(bit) " and then appends ",.." if more remain. For example, six
// outputs give "a(3) b(4) c(5) d(6) ,..". Does nothing when SpecText is null, and the output is
// truncated to 256 bytes.
void BuildSpec(_genchan *c, Board b) {
    if (c->SpecText == nullptr)
        return;
    std::string s;
    const int n = Outputs(c, b);
    for (int i = 0; i < n; ++i) {
        if (i == 4) {
            s += ",..";
            break;
        }
        // A missing ID name prints as an empty string, so the bit number still appears.
        s += c->IDs != nullptr && c->IDs[i] != nullptr ? c->IDs[i] : "";
        s += FormatString("(%hd) ", Rec(c)->Bits[i]);
    }
    snprintf(c->SpecText, 256, "%s", s.c_str());
}

int32_t Load(_genchan *c, Board b, TQEMReadProfileState *state, int32_t check) {
    _digbwixdcr *r = Rec(c);
    Keys k{c, state};
    // These values are reset on every load, whatever the profile held, so a BWI channel always
    // stays logical 0..1.
    c->ChanDataType = 264;
    c->FSMin = 0.0f;
    c->FSMax = 1.0f;
    const int max = MaxBits(b);
    if (c->NumIDs > max) {
        // The record holds no more bits than the board has: never read past it.
        Log(c, F("TEXT_BWI_TOO_MANY_BITS", c->NumIDs, max), kLogError, "NumIDs");
        return 0;
    }
    int result = 1;
    // Profile keys are 1-based (Bit_1..Bit_n) while Bits is 0-based.
    for (int i = 0; i < Outputs(c, b); ++i) {
        const std::string key = FormatString("Bit_%d", i + 1);
        const int v = k.getInt(key.c_str(), "Error!", -1);
        // Values outside the int16 range become -1, which the range check below rejects when check
        // is set.
        const int16_t bit = v >= INT16_MIN && v <= INT16_MAX ? static_cast<int16_t>(v) : -1;
        // When check is zero, every value is stored without validation.
        if (check) {
            // Valid bits run from 1 to the board's bit count. For example, bit 13 on a DIO bank is
            // rejected.
            if (bit < 1 || bit > max) {
                Log(c, F("TEXT_DIGITAL_INPUT_BIT_OUTRANGE", bit, max), kLogError, key.c_str());
                result = 0;
            } else {
                // Only earlier outputs, already stored in this pass, are compared. The message
                // names the earlier output's 1-based number j+1.
                for (int j = 0; j < i; ++j)
                    if (r->Bits[j] == bit) {
                        Log(c, F("TEXT_DUPLICATED_DIGITAL_INPUT", static_cast<short>(j + 1)), kLogError, key.c_str());
                        result = 0;
                        break;
                    }
            }
        }
        // The bit is stored even when invalid, so a single pass logs every bad entry instead of
        // stopping at the first.
        r->Bits[i] = bit;
    }
    // The spec text is rebuilt only when every bit passed.
    if (result)
        BuildSpec(c, b);
    return result;
}

// Writes the same 1-based Bit_n names that Load reads, so a save and reload round-trips the bits.
int32_t Save(_genchan *c, Board b, TQEMWriteProfileState *state) {
    for (int i = 0; i < Outputs(c, b); ++i)
        WriteQEMProfileString(c->Section, FormatString("Bit_%d", i + 1).c_str(),
                              FormatString("%hd", Rec(c)->Bits[i]).c_str(), state);
    return 1;
}

// A null file is treated as success with nothing written.
int32_t FilList(_genchan *c, Board b, FILE *f) {
    if (f == nullptr)
        return 1;
    const int n = Outputs(c, b);
    fprintf(f, "    # of Outputs    = %d\n", n);
    for (int i = 0; i < n; ++i)
        fprintf(f, "    Digital Bit %02hd  : Chan = %s\n", Rec(c)->Bits[i],
                c->IDs != nullptr && c->IDs[i] != nullptr ? c->IDs[i] : "");
    fprintf(f, "\n");
    return 1;
}

int32_t BatchKIV(_genchan *c, Board b) {
    Batch lines(c);
    TSharedGlobal *g = c->Shared;
    // Decimation is derived from the master rate and the channel rate. Without a shared global the
    // master rate is taken as 0.
    const int32_t d = Decimation(g != nullptr ? g->MasterSampleRate : 0.0f, c->SampleRate);
    // The failure is flagged, but the Decimate value is still emitted.
    if (d <= 0)
        lines.fail("Decimate");
    lines.value("Decimate", FormatString("%lu", static_cast<unsigned long>(d)));
    // Only DIO channels carry a BankIndex, parsed from the connector ID.
    if (b == kDio) {
        char board[QEM_ITEM_ID_SIZE] = {};
        int32_t bank = 0, mask = 0;
        if (!DioDigConnIDParse(c->ConnID, board, &bank, &mask))
            lines.fail("Connector");
        lines.value("BankIndex", FormatString("%ld", static_cast<long>(bank)));
    }
    // Batch keys are 0-based (Bit.0 ...), unlike the 1-based profile keys.
    for (int i = 0; i < Outputs(c, b); ++i)
        lines.value(FormatString("Bit.%d", i), FormatString("%hd", Rec(c)->Bits[i]));
    return lines.commit(false, nullptr, 1.0f);
}

// Accepts the sample rate if it matches a listed rate for this board's type within 0.001, and
// snaps it to the exact listed value. Returns 0 on no match or a null list.
int32_t CheckRate(_genchan *c, Board b) {
    int16_t n = 0;
    const char *const *list = GetChanSampleRateList(c->Shared, TypeOf(b), &n, nullptr);
    for (int i = 0; list != nullptr && i < n; ++i) {
        const float v = strtof(list[i], nullptr);
        if (FloatsEqual(&c->SampleRate, &v, 0.001f)) {
            c->SampleRate = v;
            return 1;
        }
    }
    return 0;
}

// Builds a mask with bit (n-1) set for each used input bit n in 1..16. For example, bits 1 and 3
// give 0x0005. Out-of-range bits are skipped, mask may be null, and the result is always 1.
int32_t BitUsage(_genchan *c, Board b, uint16_t *mask) {
    uint16_t m = 0;
    for (int i = 0; i < Outputs(c, b); ++i) {
        const int bit = Rec(c)->Bits[i];
        if (bit >= 1 && bit <= 16)
            m = static_cast<uint16_t>(m | (1u << (bit - 1)));
    }
    if (mask != nullptr)
        *mask = m;
    return 1;
}

// The DIO bank of a bit-wise input connector; false when it is none.
bool DioBank(const _genchan *c, int32_t *bank) {
    // The parse writes into bank even when the function goes on to return false. Only mask 2 with
    // bank 0..2 is accepted.
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t mask = 0;
    return DioDigConnIDParse(c->ConnID, board, bank, &mask) && mask == 2 && *bank >= 0 && *bank <= 2;
}

_genhard *MpbBoard(_genchan *c) {
    // Requires the text after the first dot of the connector ID to be exactly ".bwi", and requires
    // the board to have an Avail array.
    const char *dot = strchr(c->ConnID, '.');
    if (dot == nullptr || strcmp(dot, ".bwi") != 0)
        return nullptr;
    _genhard *h = BoardOfChannel(c, "MS_MPB");
    return h != nullptr && h->Avail != nullptr ? h : nullptr;
}

// Every output whose bit is also a digital output of the board.
int VerifyBits(HWND owner, _genchan *c, Board b, int warningCaption) {
    // The DIO check fails outright for a connector that is not a bit-wise bank. The processor
    // board check needs a ".bwi" connector.
    int32_t bank = 0;
    _genhard *h = nullptr;
    if (b == kDio) {
        if (!DioBank(c, &bank))
            return 0;
        h = BoardOfChannel(c, "MS_DIO");
    } else {
        h = MpbBoard(c);
    }
    int result = 1;
    // With no board or no Avail array, no conflicts are checked and result stays 1, apart from the
    // DIO hardware check below.
    if (h != nullptr && h->Avail != nullptr) {
        for (int i = 0; i < Outputs(c, b); ++i) {
            const int bit = Rec(c)->Bits[i];
            bool conflict = false;
            // Processor board bits 1..10 are checked at Avail[17+bit]. DIO bits 1..8 are checked
            // at Avail[26*bank+17+bit]; for example, bank 1 bit 3 gives index 46. Higher DIO bits
            // are never flagged.
            if (b == kMpb)
                conflict = bit >= 1 && bit <= 10 && h->Avail[17 + bit] == 0;
            else
                conflict = bit >= 1 && bit <= 8 && h->Avail[26 * bank + 18 + (bit - 1)] == 0;
            if (!conflict)
                continue;
            std::string id = FirstID(c);
            // The message names the first ID, with ",..." appended when the channel has several.
            if (c->NumIDs > 1)
                id += ",...";
            const std::string text = F("TEXT_DIGBWIMS_INANDOUT", id.c_str(), static_cast<short>(bit));
            // With an owner window, the first conflict is shown and ends the check. Without one,
            // each conflict is logged and the loop continues.
            if (owner != nullptr) {
                Notify(owner, text, warningCaption ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", kInfo);
                return 0;
            }
            LogQEMSetupEntry(c->Shared, text.c_str(), 4, nullptr, nullptr);
            result = 0;
        }
    }
    // A failed DIO hardware configuration check only affects the result when warningCaption is
    // zero.
    if (b == kDio && !VerifyDioDigBitIOHardConfig(owner, c, warningCaption) && !warningCaption)
        result = 0;
    return result;
}

} // namespace

// A null channel or record gives 0.
QEM_CAPI int VerifyMpbDigBWIBits(HWND owner, _genchan *c, int warningCaption) {
    return c != nullptr && c->XdcrRec != nullptr ? VerifyBits(owner, c, kMpb, warningCaption) : 0;
}
QEM_CAPI int VerifyDioDigBWIBits(HWND owner, _genchan *c, int warningCaption) {
    return c != nullptr && c->XdcrRec != nullptr ? VerifyBits(owner, c, kDio, warningCaption) : 0;
}

// Board 1 means the processor board and anything else means DIO. The third argument is ignored,
// and the returned pointer is SpecText, which can be null.
QEM_CAPI char *XDDigBWIBldSpecStr(int board, _genchan *c, char *) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    BuildSpec(c, board == kMpb ? kMpb : kDio);
    return c->SpecText;
}

// Generates the exported entry points for one prefix. Chk4Run passes the main window, so the first
// conflict is shown and stops the check. ChkLoadX passes null, so every conflict is logged to
// setup instead.
#define BWI_OPS(P, B)                                                                                                  \
    QEM_CAPI int32_t P##Init(_genchan *c) { return Init(c, B); }                                                     \
    QEM_CAPI int32_t P##Copy(_genchan *s, _genchan *t, int32_t) {                                                    \
        return CopyRecord(s, t, sizeof(_digbwixdcr)) ? 1 : 0;                                                        \
    }                                                                                                                  \
    QEM_CAPI int32_t P##Destroy(_genchan *c) {                                                                       \
        FreeRecord(c);                                                                                                 \
        return 1;                                                                                                      \
    }                                                                                                                  \
    QEM_CAPI int32_t P##Load(_genchan *c, TQEMReadProfileState *s, int32_t check) { return Load(c, B, s, check); }   \
    QEM_CAPI int32_t P##Save(_genchan *c, TQEMWriteProfileState *s) { return Save(c, B, s); }                        \
    QEM_CAPI int32_t P##FilList(_genchan *c, FILE *f) { return FilList(c, B, f); }                                   \
    QEM_CAPI int32_t P##BatchKIV(_genchan *c) { return BatchKIV(c, B); }                                             \
    QEM_CAPI int32_t P##Chk4Run(_genchan *c) { return VerifyBits(QEM_MAIN_WND, c, B, 0); }                           \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *c) { return VerifyBits(nullptr, c, B, 0); }                               \
    QEM_CAPI int32_t P##GrpEdit(_ptrList *list) { return NoGroupEdits(list); }                                            \
    QEM_CAPI int32_t P##CheckRate(_genchan *c) { return CheckRate(c, B); }                                           \
    QEM_CAPI int32_t P##BitUsage(_genchan *c, uint16_t *mask) { return BitUsage(c, B, mask); }

// XDMS_DIGBWI entry points drive the processor board, and XDMS_DIOBWI entry points drive a DIO
// bank.
BWI_OPS(XDMS_DIGBWI, kMpb)
BWI_OPS(XDMS_DIOBWI, kDio)

namespace {
// Reports the master rate through master. A non-positive decimation becomes 0.
uint32_t Decim(const _genchan *c, float *master) {
    *master = c->Shared != nullptr ? c->Shared->MasterSampleRate : 0.0f;
    const int32_t d = Decimation(*master, c->SampleRate);
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}
} // namespace

QEM_CAPI int32_t XDMS_DIGBWIXdcrFile(_genchan *c, int32_t, void *image) {
    if (image == nullptr)
        return 0;
    float master = 0.0f;
    // Flag 2 is ORed into the first word, so flags written by other channels in the same image are
    // kept.
    Or32(image, 0, 2);
    PutF(image, 20, c->SampleRate);
    Put32(image, 24, Decim(c, &master));
    Put32(image, 28, 1);
    return 1;
}

// Each bank has an 836-byte block in the image, so bank 2 starts at byte 1672. Fails when the
// connector is not a bit-wise DIO bank.
QEM_CAPI int32_t XDMS_DIOBWIXdcrFile(_genchan *c, int32_t, void *image) {
    int32_t bank = 0;
    if (image == nullptr || !DioBank(c, &bank))
        return 0;
    auto *b = static_cast<uint8_t *>(image) + 836 * static_cast<size_t>(bank);
    float master = 0.0f;
    const uint32_t d = Decim(c, &master);
    const float rate = c->SampleRate;
    // p is the decimation times the rate, which approximates the master rate. It selects which
    // split rule applies.
    const float p = static_cast<float>(d) * rate;
    int32_t s = 1;
    // Above 99990 with a rate under 99.9, s is RoundCount(100/rate), so rate 10 gives
    // RoundCount(10.0). Otherwise, a rate under 102.3 gives RoundCount(102.4/rate). Faster rates
    // keep s at 1.
    if (p > 99990.0f) {
        if (rate < 99.9f)
            s = RoundCount(100.0 / static_cast<double>(rate));
    } else if (rate < 102.3f) {
        s = RoundCount(102.4 / static_cast<double>(rate));
    }
    // Keeps the divisor used below at least 1.
    if (s <= 0)
        s = 1;
    Or32(b, 60, 2);
    PutF(b, 80, rate);
    // Integer division truncates: for example, d 10000 and s 10 give 1000.
    Put32(b, 84, d / static_cast<uint32_t>(s));
    Put32(b, 88, static_cast<uint32_t>(s));
    return 1;
}

// Marks processor board bits 1..10 at Avail[7+bit], so bit 1 is index 8. Returns 1 even when the
// connector is not ".bwi" or the board is absent.
QEM_CAPI int32_t XDMS_DIGBWISetUnAvail(_genchan *c) {
    _genhard *h = MpbBoard(c);
    if (h == nullptr)
        return 1;
    for (int i = 0; i < Outputs(c, kMpb); ++i) {
        const int bit = Rec(c)->Bits[i];
        if (bit >= 1 && bit <= 10)
            h->Avail[7 + bit] = 0;
    }
    return 1;
}

// Marks DIO bits 1..12 at Avail[26*bank+5+bit], so bank 1 bit 1 is index 32. Returns 0 only for a
// connector that is not a bit-wise DIO bank.
QEM_CAPI int32_t XDMS_DIOBWISetUnAvail(_genchan *c) {
    int32_t bank = 0;
    if (!DioBank(c, &bank))
        return 0;
    _genhard *h = BoardOfChannel(c, "MS_DIO");
    if (h != nullptr && h->Avail != nullptr)
        for (int i = 0; i < Outputs(c, kDio); ++i) {
            const int bit = Rec(c)->Bits[i];
            if (bit >= 1 && bit <= 12)
                h->Avail[26 * bank + 5 + bit] = 0;
        }
    return 1;
}

// Returns 1 when a free matching connector exists. Otherwise returns 0 and sets wellFormed to
// whether the ID parses as a mask-2 processor board connector. wellFormed may be null.
QEM_CAPI int32_t XDMS_DIGBWIAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    if (MatchAvailMpbDigNetConn(c->Shared, c->Prefix, 0, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t mask = 0;
    *wellFormed = MpbDigConnIDParse(c->ConnID, board, &mask) && mask == 2 ? 1 : 0;
    return 0;
}

// Same contract as the processor board version, with well-formedness decided by DioBank, which
// also requires bank 0..2.
QEM_CAPI int32_t XDMS_DIOBWIAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    if (MatchAvailDioDigNetConn(c->Shared, c->Prefix, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    int32_t bank = 0;
    *wellFormed = DioBank(c, &bank) ? 1 : 0;
    return 0;
}
