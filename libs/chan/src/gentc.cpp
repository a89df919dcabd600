// The thermocouple channels of the isolated (8 channels, one kind per board) and the
// standard (32 channels) thermocouple boards: one body for both, told apart by the type
// code the generic block carries.
#include <math.h>
#include <stdlib.h>

#include "qem_hardmods.h"
#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

QEM_API int32_t _GenTCCurrentXdcrType = -1;

namespace {

// Every helper below picks the isolated-board value only for kIso. Any other code, not just kStd,
// gets the standard board's values.
constexpr int kIso = 110, kStd = 113;
// The layout of the device image that XdcrFile fills. A slot mask sits at offset 0, per-slot
// transducer blocks start at kXdcrAt, and per-slot amplifier blocks start at AmplAt(type),
// kAmplSize bytes apart.
constexpr size_t kXdcrAt = 8, kXdcrSize = KIV_GENTC_XDCR_SIZE, kAmplSize = 20;

// There is no null check: Load, Save, FilList, BatchKIV, XdcrFile and Chk4Run all need a record
// that Init or Copy has already set up.
_gentcxdcr *Rec(_genchan *c) { return static_cast<_gentcxdcr *>(c->XdcrRec); }
const char *HardTypeOf(int type) { return type == kIso ? "MS_ISOTC" : "MS_STDTC"; }
int Slots(int type) { return type == kIso ? 8 : 32; }
size_t AmplAt(int type) { return type == kIso ? 872 : 3464; }

const char *KindName(const _genchan *c, int tcType) {
    return Label(c->Shared != nullptr ? c->Shared->TCTypeNames : nullptr, 5, tcType);
}

// Both outputs are zeroed first, so they hold a defined value whatever TCGetSigLimits leaves in
// them.
void Limits(int tcType, float *lo, float *hi) {
    *lo = 0.0f;
    *hi = 0.0f;
    TCGetSigLimits(tcType, lo, hi);
}

// The board's thermocouple kind, for an isolated board of the setup; false when the
// channel's connector names none.
bool BoardKind(_genchan *c, int *kind) {
    _genhard *h = BoardOfChannel(c, "MS_ISOTC");
    if (h == nullptr || h->ModRec == nullptr)
        return false;
    *kind = static_cast<const _tcmod *>(h->ModRec)->TCType;
    return true;
}

int32_t Init(_genchan *c, int type) {
    // The record is allocated under the board's hardware type name. A failed allocation returns 0
    // before any field is set.
    if (!NewRecord(c, sizeof(_gentcxdcr), HardTypeOf(type)))
        return 0;
    _gentcxdcr *r = Rec(c);
    GenXdcrInit(c, type, &r->Gen);
    // Init sets data type 32, and Load with check set reports any other type as an invalid
    // transducer type.
    c->ChanDataType = 32;
    c->HasValidFlags = 1;
    r->DoInvalidFills = 0;
    r->TCType = 1;
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "C");
    return 1;
}

int32_t Load(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _gentcxdcr *r = Rec(c);
    Keys k{c, state};
    bool error = false;
    // Errors are collected rather than returned at once. This way the generic keys and the two
    // thermocouple keys are still read and logged.
    if (check && c->ChanDataType != 32) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        error = true;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        error = true;
    r->TCType = k.getInt("TCType", "0", 0);
    r->DoInvalidFills = k.getInt("DoInvalidFills", "0", 0);
    if (check) {
        float lo = 0.0f, hi = 0.0f;
        Limits(r->TCType, &lo, &hi);
        int adjusted = 0;
        // A full-scale range beyond the signal limits of the thermocouple kind only logs a
        // warning. The load still succeeds.
        if (IsCalibrated(c) && !GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
            Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                kLogWarning, nullptr);
        if (!ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
            Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    }
    // The spec text is only rebuilt after a successful load, so a failed load leaves the earlier
    // text in place.
    if (error)
        return 0;
    XDGenTCBldSpecStr(c);
    return 1;
}

int32_t Save(_genchan *c, TQEMWriteProfileState *state) {
    _gentcxdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    // The thermocouple keys are written after the generic ones, into the same section.
    WriteQEMProfileString(c->Section, "TCType", FormatString("%d", r->TCType).c_str(), state);
    WriteQEMProfileString(c->Section, "DoInvalidFills", FormatString("%d", r->DoInvalidFills).c_str(), state);
    return 1;
}

int32_t FilList(_genchan *c, FILE *f) {
    _gentcxdcr *r = Rec(c);
    // A null file skips only the two thermocouple lines here. GenXdcrFilList returns on the null
    // file by itself.
    if (f != nullptr) {
        fprintf(f, "    Xdcr Mode       = %s\n", KindName(c, r->TCType));
        fprintf(f, "    Invalid Fills   = %s\n", r->DoInvalidFills ? "Yes" : "No");
    }
    GenXdcrFilList(c, &r->Gen, f);
    return 1;
}

int32_t BatchKIV(_genchan *c, int type) {
    _gentcxdcr *r = Rec(c);
    Batch b(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t slot = 0;
    // If the connector does not parse, slot stays 0. The DeviceID value is then written as "0"
    // after the failure is recorded.
    if (!GenTCConnIDParse(type, c->ConnID, board, &slot))
        b.fail("Connector");
    b.value("DeviceID", FormatString("%d", slot));
    return b.commit(true, &r->Gen, 1.0f);
}

int32_t XdcrFile(_genchan *c, int type, int32_t slot, void *image) {
    // Valid slots are 0..7 on the isolated board and 0..31 on the standard one. Any other slot, or
    // a missing image, returns 0 and writes nothing.
    if (image == nullptr || slot < 0 || slot >= Slots(type))
        return 0;
    _gentcxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    // This sets the slot's bit in the 32-bit mask at offset 0. Slot 5, for example, ORs in 0x20
    // and leaves the bits of other channels.
    Or32(image, 0, 1u << slot);
    auto *bytes = static_cast<uint8_t *>(image);
    GenTCXdcrConstruct(c, r, Decimation(master, c->SampleRate), bytes + kXdcrAt + kXdcrSize * static_cast<size_t>(slot));
    // An uncalibrated channel gets slope 0 and intercept FSMax. These are stored in the channel's
    // own record, so they stay there after the image is built.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    // For slot 3 of an isolated board, the amplifier block starts at 872 + 20 * 3 = 932.
    GenTCAmplConstruct(c->FSMin, c->FSMax, r->Gen.CalSlope, r->Gen.CalIntercept,
                       bytes + AmplAt(type) + kAmplSize * static_cast<size_t>(slot));
    return 1;
}

int32_t SetUnAvail(_genchan *c, int type) {
    _genhard *h = BoardOfChannel(c, HardTypeOf(type));
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t slot = -1;
    // The slot is only marked taken when the board, its Avail array and a slot within range are
    // all present. The result is 1 either way.
    if (h != nullptr && h->Avail != nullptr && GenTCConnIDParse(type, c->ConnID, board, &slot) && slot >= 0 &&
        slot < Slots(type))
        h->Avail[slot] = 0;
    return 1;
}

int32_t AvailConn(_genchan *c, int type, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // A free connector is also counted as well formed. Otherwise wellFormed only tells whether the
    // connector text parses, which separates a taken connector from a malformed one.
    const int free = type == kIso ? MatchAvailIsoTCNetConn(c->Shared, c->NodeName, c->ConnID)
                                  : MatchAvailStdTCNetConn(c->Shared, c->NodeName, c->ConnID);
    if (free) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t slot = 0;
    *wellFormed = GenTCConnIDParse(type, c->ConnID, board, &slot) ? 1 : 0;
    return 0;
}

int32_t Chk4Run(_genchan *c) {
    // Because of the &&, the consistency check is skipped once the calibration check fails.
    return CheckGoodCal(QEM_MAIN_WND, c, Rec(c)->Gen.CalExpSpan) && ChkGenTCConsistent(QEM_MAIN_WND, c, 0) ? 1 : 0;
}

} // namespace

QEM_CAPI int GenTCBoardTCType(_genchan *c, int32_t *kind) {
    int k = 0;
    // On failure, *kind is left untouched and the result is 0.
    if (c == nullptr || kind == nullptr || !BoardKind(c, &k))
        return 0;
    *kind = k;
    return 1;
}

QEM_CAPI const char *XdcrGenTCHardNameStr(int xdcrType) {
    // Any code other than the two board types gives a null name.
    return xdcrType == kIso ? GetGenTCHardNameStr(11) : xdcrType == kStd ? GetGenTCHardNameStr(12) : nullptr;
}

QEM_CAPI char *XDGenTCBldSpecStr(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr || c->SpecText == nullptr)
        return nullptr;
    // This writes up to 256 bytes into SpecText, which must be at least that large. An example
    // result is "[...] FS=0/1000 C [...]".
    snprintf(c->SpecText, 256, "[%s] FS=%g/%g %s [%s]", DataTypeName(c->ChanDataType).c_str(),
             static_cast<double>(c->FSMin), static_cast<double>(c->FSMax), c->Units, KindName(c, Rec(c)->TCType));
    return c->SpecText;
}

QEM_CAPI int GenTCFSSigChk(HWND owner, _genchan *c, void *record, int mode, int *adjusted) {
    if (c == nullptr || record == nullptr)
        return 0;
    auto *r = static_cast<_gentcxdcr *>(record);
    float lo = 0.0f, hi = 0.0f;
    // The signal limits come from the thermocouple kind stored in the record passed in, not from
    // the channel's own record.
    Limits(r->TCType, &lo, &hi);
    return GenXdcrFSSigChk(owner, c, &r->Gen, lo, hi, mode, adjusted);
}

QEM_CAPI int GenTCXdcrConstruct(_genchan *c, void *record, int32_t decimation, void *block) {
    if (c == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _gentcxdcr *>(record);
    // The block is cleared first, so any byte not written below goes to the device as zero.
    memset(block, 0, kXdcrSize);
    PutHead(block, c);
    const float rate = c->SampleRate;
    const uint32_t d = decimation > 0 ? static_cast<uint32_t>(decimation) : 0u;
    // Slow rates come from a first stage of 1 Hz (1.6 Hz at the power-of-two master
    // rate) and a second divider.
    uint32_t d1 = d, d2 = 1;
    // A decimation times rate above 99990 is taken as the decimal master rate. For example, d =
    // 10000 at 10 Hz gives 100000, so the 1.0 Hz first stage and the 0.99 threshold apply.
    const bool decimal = static_cast<float>(static_cast<double>(d) * static_cast<double>(rate)) > 99990.0f;
    const float first = decimal ? 1.0f : 1.6f;
    // Rates at or above the threshold keep d1 = d and d2 = 1. At 0.5 Hz with d = 200000,
    // RoundCount(1.0 / 0.5) gives d2 = 2 and d1 = 100000.
    if (rate < (decimal ? 0.99f : 1.59f)) {
        const int32_t n = RoundCount(static_cast<double>(first) / static_cast<double>(rate));
        d2 = n > 0 ? static_cast<uint32_t>(n) : 0u;
        d1 = d2 > 0 ? d / d2 : 0u;
    }
    PutF(block, 80, rate);
    Put32(block, 84, d1);
    Put32(block, 88, d2);
    PutI(block, 92, r->Gen.PrerunZeroMode);
    PutF(block, 96, r->Gen.PrerunZeroValue);
    PutI(block, 100, r->DoInvalidFills);
    PutI(block, 104, r->TCType);
    return 1;
}

QEM_CAPI int GenTCAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    return 1;
}

QEM_CAPI int SetGenTCDefaultRate(_genchan *c) {
    if (c == nullptr)
        return 0;
    // The rate of the channel that FindCloseChanMode returns is copied first, when there is one.
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr) {
        c->SampleRate = m->SampleRate;
        return 1;
    }
    TSharedGlobal *g = c->Shared;
    const int type = c->XdcrRec != nullptr ? Rec(c)->Gen.XdcrType : kIso;
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(g, type, &count, nullptr);
    // The search starts at index 4 for a 100000 Hz master rate and at index 5 otherwise. It steps
    // down to index 1 and takes the first rate above 0.99; index 0 is never chosen.
    const int from = g != nullptr && g->MasterSampleRate == 100000.0f ? 4 : 5;
    // If the list is shorter, the search starts at its last entry. An empty list gives a start of
    // -1, so the rate is left as it was.
    for (int i = from < count ? from : count - 1; list != nullptr && i >= 1; --i) {
        const float r = list[i] != nullptr ? strtof(list[i], nullptr) : 0.0f;
        if (r > 0.99f) {
            c->SampleRate = r;
            return 1;
        }
    }
    // The result is 1 even when no rate was found.
    return 1;
}

QEM_CAPI int SetGenTCDefaultConfig(int type, int kind, const char *description, _genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr || (type != kIso && type != kStd))
        return 0;
    _gentcxdcr *r = Rec(c);
    bool fahrenheit = false;
    if (type == kIso) {
        int boardKind = 0;
        // On an isolated board the thermocouple kind comes from the board itself. The kind
        // argument only selects Fahrenheit, when it equals 2.
        if (BoardKind(c, &boardKind))
            r->TCType = boardKind;
        fahrenheit = kind == 2;
    } else if (kind >= 1 && kind <= 8) {
        // Standard-board kinds 1..8 wrap onto thermocouple types 1..4; for example, kind 6 gives
        // (5 % 4) + 1 = 2 in Fahrenheit. Other kinds keep the current type and use Celsius.
        r->TCType = (kind - 1) % 4 + 1;
        fahrenheit = kind >= 5;
    }
    r->Gen.CalSteps = 2;
    SetDescription(c, description);
    snprintf(c->Type, sizeof c->Type, "Temperature");
    float lo = 0.0f, hi = 0.0f;
    Limits(r->TCType, &lo, &hi);
    if (fahrenheit) {
        snprintf(c->Units, sizeof c->Units, "F");
        r->Gen.CalSlope = 1.8f;
        r->Gen.CalIntercept = 32.0f;
        // The full-scale range is the Celsius limits converted to Fahrenheit. Limits of 0..100,
        // for example, become 32..212.
        c->FSMin = lo * 1.8f + 32.0f;
        c->FSMax = hi * 1.8f + 32.0f;
        r->Gen.Step[0] = {2, 32.0f, 0.0f};
        r->Gen.Step[1] = {2, 212.0f, 100.0f};
    } else {
        snprintf(c->Units, sizeof c->Units, "C");
        r->Gen.CalSlope = 1.0f;
        r->Gen.CalIntercept = 0.0f;
        c->FSMin = lo;
        c->FSMax = hi;
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1.0f, 1.0f};
    }
    SetToday(c);
    // The result only reports whether a default ID was made. The rate is set either way.
    const int haveID = NewDefaultID(c, type == kIso ? "isotc_%lu" : "stdtc_%lu") ? 1 : 0;
    SetGenTCDefaultRate(c);
    return haveID;
}

// Defines the exported entry points for one board under the prefix P, with the board's type code
// fixed. The Copy and XdcrFile wrappers ignore one argument, and ChkLoadX passes a null owner
// window.
#define GENTC_OPS(P, TYPE)                                                                                             \
    QEM_CAPI int32_t P##Init(_genchan *c) { return Init(c, TYPE); }                                                   \
    QEM_CAPI int32_t P##Copy(_genchan *source, _genchan *target, int32_t) {                                          \
        return CopyRecord(source, target, sizeof(_gentcxdcr)) ? 1 : 0;                                               \
    }                                                                                                                  \
    QEM_CAPI int32_t P##Destroy(_genchan *c) {                                                                        \
        FreeRecord(c);                                                                                                 \
        return 1;                                                                                                      \
    }                                                                                                                  \
    QEM_CAPI int32_t P##Load(_genchan *c, TQEMReadProfileState *s, int32_t check) { return Load(c, s, check); }      \
    QEM_CAPI int32_t P##Save(_genchan *c, TQEMWriteProfileState *s) { return Save(c, s); }                           \
    QEM_CAPI int32_t P##FilList(_genchan *c, FILE *f) { return FilList(c, f); }                                      \
    QEM_CAPI int32_t P##BatchKIV(_genchan *c) { return BatchKIV(c, TYPE); }                                           \
    QEM_CAPI int32_t P##XdcrFile(_genchan *c, int32_t, int32_t slot, void *image) {                                  \
        return XdcrFile(c, TYPE, slot, image);                                                                         \
    }                                                                                                                  \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *c) { return SetUnAvail(c, TYPE); }                                       \
    QEM_CAPI int32_t P##Chk4Run(_genchan *c) { return Chk4Run(c); }                                                   \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *c) { return ChkGenTCConsistent(nullptr, c, 0) ? 1 : 0; }                  \
    QEM_CAPI int32_t P##AvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(c, TYPE, wellFormed); }       \
    QEM_CAPI int32_t P##CheckRate(_genchan *c) { return GenXdcrCheckRate(c, TYPE); }

// These two expansions give the XDMS_ISOTC and XDMS_STDTC sets of entry points.
GENTC_OPS(XDMS_ISOTC, kIso)
GENTC_OPS(XDMS_STDTC, kStd)

QEM_CAPI int32_t XDMS_ISOTCPostCopy(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 1;
    _gentcxdcr *r = Rec(c);
    int kind = 0;
    // A connector that names no isolated board of the setup leaves the kind as it was.
    if (!BoardKind(c, &kind))
        return 1;
    // On a calibrated channel, the range is then narrowed to the new kind's limits after
    // calibration. With limits 0..100, slope 1.8 and intercept 32, a range of 0..500 becomes
    // 32..212, and the range is never widened.
    r->TCType = kind;
    if (IsCalibrated(c)) {
        float lo = 0.0f, hi = 0.0f;
        Limits(kind, &lo, &hi);
        const float cLo = lo * r->Gen.CalSlope + r->Gen.CalIntercept;
        const float cHi = hi * r->Gen.CalSlope + r->Gen.CalIntercept;
        if (c->FSMin < cLo)
            c->FSMin = cLo;
        if (c->FSMax > cHi)
            c->FSMax = cHi;
    }
    XDGenTCBldSpecStr(c);
    return 1;
}
