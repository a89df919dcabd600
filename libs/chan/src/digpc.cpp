// Pulse counters of the processor board (eight counters) and of the DIO board (six per
// bank): one record and one body with a board selector.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// Board values match the integer kind passed to XDGenDigPCBldSpecStr, GenDigPCXdcrConstruct and
// SetGenDigPCDefaultRate, where 1 is the processor board.
enum Board { kMpb = 1, kDio = 2 };

_digpcxdcr *Rec(_genchan *c) { return static_cast<_digpcxdcr *>(c->XdcrRec); }

// Type codes 105 and 115 are also what SigLimits, the CheckRate entry points and
// SetGenDigPCDefaultRate test for.
int TypeOf(Board b) { return b == kMpb ? 105 : 115; }
// Modes are 1-based indices into a label list of this length.
int ModeCount(Board b) { return b == kMpb ? 4 : 5; }
// Without a shared global there are no labels, so mode names cannot be resolved.
TQemLabels Modes(const _genchan *c, Board b) {
    return c->Shared == nullptr ? nullptr : b == kMpb ? c->Shared->PulseModeNames1 : c->Shared->PulseModeNames2;
}
// Converts the 1-based mode to the 0-based label index.
const char *ModeName(const _genchan *c, Board b, int mode) { return Label(Modes(c, b), ModeCount(b), mode - 1); }

// Mode 3 is a ratio on the processor board but usecs on DIO. Mode 5 exists only on DIO. A null
// result leaves the existing units unchanged.
const char *SigUnitsOf(Board b, int mode) {
    switch (mode) {
    case 1:
        return "usecs";
    case 2:
        return "Hz";
    case 3:
        return b == kMpb ? "ratio" : "usecs";
    case 4:
        return "Hz";
    case 5:
        return b == kDio ? "counts" : nullptr;
    default:
        return nullptr;
    }
}

// Any type other than 105 takes the DIO limits.
void SigLimits(int xdcrType, int mode, float *lo, float *hi) {
    if (xdcrType == 105)
        MpbDigPCGetSigLimits(mode, lo, hi);
    else
        DioDigPCGetSigLimits(mode, lo, hi);
}

// New counters start in mode 2 with Hz units and data type 32.
int32_t Init(_genchan *c, Board b) {
    if (!NewRecord(c, sizeof(_digpcxdcr), b == kMpb ? "MS_MPB" : "MS_DIO"))
        return 0;
    GenXdcrInit(c, TypeOf(b), &Rec(c)->Gen);
    c->ChanDataType = 32;
    snprintf(Rec(c)->Gen.SigUnits, sizeof Rec(c)->Gen.SigUnits, "Hz");
    Rec(c)->XdcrMode = 2;
    return 1;
}

void BuildSpec(Board b, _genchan *c) {
    if (c->SpecText == nullptr)
        return;
    // Format is "[data type : mode name] FS=min/max units", truncated to 256 bytes.
    snprintf(c->SpecText, 256, "[%s : %s] FS=%g/%g %s", DataTypeName(c->ChanDataType).c_str(),
             ModeName(c, b, Rec(c)->XdcrMode), static_cast<double>(c->FSMin), static_cast<double>(c->FSMax),
             c->Units);
}

} // namespace

// The DIO counter's pairs of data type and mode; page 1 offers the same rule.
QEM_CAPI int DigPCModeValidForDataType(int dataType, int mode) {
    // Data type 288 forbids modes 2 and 5, data type 800 allows only mode 5, and any other type
    // allows every mode. For example, (288,4) gives 1 and (800,2) gives 0.
    if (dataType == 288) return mode != 2 && mode != 5 ? 1 : 0;
    if (dataType == 800) return mode == 5 ? 1 : 0;
    return 1;
}

namespace {

// Errors accumulate instead of returning early, so one load logs every problem. Full-scale
// problems are only warnings. The spec text is built only on success.
int32_t LoadKeys(Board b, _genchan *c, TQEMReadProfileState *state, int32_t check) {
    _digpcxdcr *r = Rec(c);
    Keys k{c, state};
    bool error = false;
    const int dt = c->ChanDataType;
    // The processor board accepts data types 32 and 288, and DIO also accepts 800.
    if (check && !(b == kMpb ? InList(dt, {32, 288}) : InList(dt, {32, 288, 800}))) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        error = true;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        error = true;
    // The mode is stored by label name, with "Frequency" as the default. An unknown name becomes
    // mode -1.
    const std::string name = k.get("XdcrMode", "Frequency", 32);
    const int idx = LabelIndex(Modes(c, b), ModeCount(b), name);
    r->XdcrMode = idx >= 0 ? idx + 1 : -1;
    if (check) {
        if (r->XdcrMode == -1) {
            Log(c, F("TEXT_INVALID_TRANS_OUTMODE", name.c_str()), kLogError, "XdcrMode");
            error = true;
        } else if (b == kDio && !DigPCModeValidForDataType(dt, r->XdcrMode)) {
            Log(c, T("TEXT_BAD_PCMODE_DTYPE"), kLogError, "XdcrMode");
            error = true;
        } else if (b == kMpb && dt != 32 && (r->XdcrMode == 2 || r->XdcrMode == 3)) {
            Log(c, T("TEXT_BAD_MPB_PCMODE_DTYPE"), kLogError, "XdcrMode");
            error = true;
        }
    }
    // For an invalid mode, SigUnitsOf returns null, so the previous units stay.
    if (const char *units = SigUnitsOf(b, r->XdcrMode); units != nullptr)
        snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "%s", units);
    if (check) {
        // Signal limits are checked only for calibrated channels, and only as a warning.
        if (IsCalibrated(c)) {
            float lo = 0.0f, hi = 0.0f;
            SigLimits(TypeOf(b), r->XdcrMode, &lo, &hi);
            int adjusted = 0;
            if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
                Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                    kLogWarning, nullptr);
        }
        if (!ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
            Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    }
    if (error)
        return 0;
    BuildSpec(b, c);
    return 1;
}

void SaveKeys(_genchan *c, Board b, TQEMWriteProfileState *state) {
    GenXdcrSave(c, &Rec(c)->Gen, state);
    WriteQEMProfileString(c->Section, "XdcrMode", ModeName(c, b, Rec(c)->XdcrMode), state);
}

void ListKeys(_genchan *c, Board b, FILE *f) {
    if (f != nullptr)
        fprintf(f, "    Xdcr Mode       = %s\n", ModeName(c, b, Rec(c)->XdcrMode));
    GenXdcrFilList(c, &Rec(c)->Gen, f);
}

// SubDevID carries the connector mask. A parse failure is flagged but the values are still
// emitted.
int32_t BatchKeys(_genchan *c, Board b) {
    Batch lines(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    const int parsed = b == kMpb ? MpbDigConnIDParse(c->ConnID, board, &mask)
                                 : DioDigConnIDParse(c->ConnID, board, &bank, &mask);
    if (!parsed)
        lines.fail("Connector");
    if (b == kDio)
        lines.value("BankIndex", FormatString("%ld", static_cast<long>(bank)));
    lines.value("SubDevID", FormatString("%d", mask));
    lines.value("XdcrMode", FormatString("%d", Rec(c)->XdcrMode));
    // Unlike the bit-wise inputs, the general transducer record is included in the batch.
    return lines.commit(true, &Rec(c)->Gen, 1.0f);
}

// The counter of a kind mask (4 << n), or -1.
int CounterOf(int32_t mask, int count) {
    // For example, mask 16 equals 4<<2 and gives counter 2. Masks 1, 2 and 3 never match.
    for (int n = 0; n < count; ++n)
        if (mask == (4 << n))
            return n;
    return -1;
}

void FillCounter(_genchan *c, int kind, uint8_t *bank, size_t xdcrAt, size_t amplAt, int n) {
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    // The ratio is master/rate rounded to nearest, so master 100000 and rate 1000 give 100. A zero
    // rate produces infinity or NaN, which fails the range test and yields 0.
    const double ratio = floor(static_cast<double>(master) / static_cast<double>(c->SampleRate) + 0.5);
    const int32_t r = ratio >= 0.0 && ratio < 2147483648.0 ? static_cast<int32_t>(ratio) : 0;
    // Counter n owns a 104-byte transducer block at xdcrAt+104n and a 20-byte amplifier block at
    // amplAt+20n.
    GenDigPCXdcrConstruct(c, kind, c->XdcrRec, r, bank + xdcrAt + 104 * static_cast<size_t>(n));
    const _genxdcr &gen = Rec(c)->Gen;
    GenDigPCAmplConstruct(c->FSMin, c->FSMax, gen.CalSlope, gen.CalIntercept,
                          bank + amplAt + 20 * static_cast<size_t>(n));
}

// On the processor board, the free-connector match also depends on the current mode. When no free
// connector matches, wellFormed reports whether the ID parses with a mask other than 1 or 2.
int32_t AvailConn(_genchan *c, Board b, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    TSharedGlobal *g = c->Shared;
    const int free = b == kMpb ? MatchAvailMpbDigNetConn(g, c->Prefix, Rec(c)->XdcrMode, c->NodeName, c->ConnID)
                               : MatchAvailDioDigNetConn(g, c->Prefix, c->NodeName, c->ConnID);
    if (free) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    const int parsed = b == kMpb ? MpbDigConnIDParse(c->ConnID, board, &mask)
                                 : DioDigConnIDParse(c->ConnID, board, &bank, &mask);
    *wellFormed = parsed && mask != 1 && mask != 2 ? 1 : 0;
    return 0;
}

} // namespace

// Zeroes the whole block before filling it. A non-positive ratio gives divisor 0 with count 1.
// Only non-processor kinds split the ratio into divisor and count.
QEM_CAPI int GenDigPCXdcrConstruct(_genchan *channel, int kind, void *record, int32_t ratio, void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _digpcxdcr *>(record);
    memset(block, 0, KIV_GENDIGPC_XDCR_SIZE);
    PutHead(block, channel);
    const float rate = channel->SampleRate;
    uint32_t divisor = ratio > 0 ? static_cast<uint32_t>(ratio) : 0, count = 1;
    // The DIO board's counters hold about five (or 3.2) seconds of master ticks.
    if (kind != kMpb)
        SplitDecimation(ratio, rate, 4.9, 5.0, 3.1, 3.2, &divisor, &count);
    PutF(block, 80, rate);
    Put32(block, 84, divisor);
    Put32(block, 88, count);
    PutI(block, 92, r->Gen.PrerunZeroMode);
    PutF(block, 96, r->Gen.PrerunZeroValue);
    PutI(block, 100, r->XdcrMode);
    return 1;
}

QEM_CAPI int GenDigPCAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    return 1;
}

// Limits are chosen by the record's own type code, not by a board argument.
QEM_CAPI int GenDigPCFSSigChk(HWND window, _genchan *channel, void *record, int mode, int *adjusted) {
    auto *r = static_cast<_digpcxdcr *>(record);
    if (r == nullptr)
        return 0;
    float lo = 0.0f, hi = 0.0f;
    SigLimits(r->Gen.XdcrType, r->XdcrMode, &lo, &hi);
    return GenXdcrFSSigChk(window, channel, &r->Gen, lo, hi, mode, adjusted);
}

QEM_CAPI int MpbDigPCXlatXdcrMode(TSharedGlobal *shared, const char *name) {
    // Returns a 1-based mode. Null inputs give 0, and so does a not-found label index of -1.
    return shared != nullptr && name != nullptr ? LabelIndex(shared->PulseModeNames1, 4, name) + 1 : 0;
}
QEM_CAPI int DioDigPCXlatXdcrMode(TSharedGlobal *shared, const char *name) {
    return shared != nullptr && name != nullptr ? LabelIndex(shared->PulseModeNames2, 5, name) + 1 : 0;
}

QEM_CAPI char *XDGenDigPCBldSpecStr(int kind, _genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    // Kind 1 means the processor board and anything else means DIO.
    BuildSpec(kind == kMpb ? kMpb : kDio, c);
    return c->SpecText;
}

// ---- processor board ----

QEM_CAPI int32_t XDMS_DIGPCInit(_genchan *c) { return Init(c, kMpb); }
QEM_CAPI int32_t XDMS_DIGPCCopy(_genchan *s, _genchan *t, int32_t) {
    // Byte copy of the whole record.
    return CopyRecord(s, t, sizeof(_digpcxdcr)) ? 1 : 0;
}
QEM_CAPI int32_t XDMS_DIGPCDestroy(_genchan *c) {
    FreeRecord(c);
    return 1;
}
QEM_CAPI int32_t XDMS_DIGPCLoad(_genchan *c, TQEMReadProfileState *s, int32_t check) {
    return LoadKeys(kMpb, c, s, check);
}
QEM_CAPI int32_t XDMS_DIGPCSave(_genchan *c, TQEMWriteProfileState *s) {
    SaveKeys(c, kMpb, s);
    return 1;
}
QEM_CAPI int32_t XDMS_DIGPCFilList(_genchan *c, FILE *f) {
    ListKeys(c, kMpb, f);
    return 1;
}
QEM_CAPI int32_t XDMS_DIGPCBatchKIV(_genchan *c) { return BatchKeys(c, kMpb); }

QEM_CAPI int32_t XDMS_DIGPCXdcrFile(_genchan *c, int32_t mask, void *image) {
    // Only masks 4<<0 through 4<<7 are valid. Others return 0 before the image is touched.
    const int n = CounterOf(mask, 8);
    if (image == nullptr || n < 0)
        return 0;
    // Flags are ORed into the image header and the counter's blocks are placed at fixed bases 32
    // and 864.
    Or32(image, 0, static_cast<uint32_t>(mask));
    FillCounter(c, kMpb, static_cast<uint8_t *>(image), 32, 864, n);
    return 1;
}

QEM_CAPI int32_t XDMS_DIGPCSetUnAvail(_genchan *c) {
    // The connector suffix ".c01" to ".c08" selects counter n, which is marked at Avail[n-1]. Mode
    // 3 also reserves the next counter, so ".c03" marks Avail[2] and Avail[3]. Counter 8 has no
    // next counter.
    const char *dot = strchr(c->ConnID, '.');
    _genhard *h = dot != nullptr ? BoardOfChannel(c, "MS_MPB") : nullptr;
    if (h == nullptr || h->Avail == nullptr)
        return 1;
    for (int n = 1; n <= 8; ++n) {
        if (FormatString(".c%02d", n) != dot)
            continue;
        h->Avail[n - 1] = 0;
        if (Rec(c)->XdcrMode == 3 && n < 8)
            h->Avail[n] = 0;
    }
    return 1;
}

QEM_CAPI int32_t XDMS_DIGPCChk4Run(_genchan *c) {
    // Short-circuits, so the consistency check is skipped when the calibration check fails.
    return CheckGoodCal(QEM_MAIN_WND, c, Rec(c)->Gen.CalExpSpan) && ChkMpbDigPCConsistent(QEM_MAIN_WND, c, 0) ? 1 : 0;
}
QEM_CAPI int32_t XDMS_DIGPCChkLoadX(_genchan *c) {
    // The result is ignored and problems are only logged, so loading never fails here.
    ChkMpbDigPCConsistent(nullptr, c, 1);
    return 1;
}
QEM_CAPI int32_t XDMS_DIGPCAvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(c, kMpb, wellFormed); }
QEM_CAPI int32_t XDMS_DIGPCCheckRate(_genchan *c) { return GenXdcrCheckRate(c, 105); }

// ---- DIO board ----

QEM_CAPI int32_t XDMS_DIOPCInit(_genchan *c) { return Init(c, kDio); }
QEM_CAPI int32_t XDMS_DIOPCCopy(_genchan *s, _genchan *t, int32_t) {
    return CopyRecord(s, t, sizeof(_digpcxdcr)) ? 1 : 0;
}
// Registers the copy's hardware configuration with source 0.
QEM_CAPI int32_t XDMS_DIOPCPostCopy(_genchan *c) { return SetDioDigPCHardConfig(c, 0, 0) ? 1 : 0; }

QEM_CAPI int32_t XDMS_DIOPCDestroy(_genchan *c) {
    // The hardware configuration is released only when no other channel uses the same node and
    // connector. Otherwise removing one would clear the other's setting.
    bool shared = false;
    TSharedGlobal *g = c->Shared;
    for (_genchan *p = g != nullptr ? g->ChanList : nullptr; p != nullptr && !shared; p = p->Next)
        shared = p != c && strcmp(p->ConnID, c->ConnID) == 0 && strcmp(p->NodeName, c->NodeName) == 0;
    if (!shared && c->XdcrRec != nullptr)
        SetDioDigPCHardConfig(c, 0, 1);
    FreeRecord(c);
    return 1;
}

QEM_CAPI int32_t XDMS_DIOPCLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    if (!LoadKeys(kDio, c, state, check))
        return 0;
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    // Masks of 3 or less are not counters. For example, bank 0 with mask 8 gives n 2 and the key
    // "PulseCountSource_1_2".
    if (!DioDigConnIDParse(c->ConnID, board, &bank, &mask) || mask <= 3)
        return 0;
    const int n = CounterOf(mask, 6) + 1;
    if (n <= 0 || bank < 0 || bank > 2)
        return 0;
    const std::string key = FormatString("PulseCountSource_%d_%d", bank + 1, n);
    Keys k{c, state};
    std::string value = k.get(key.c_str(), "x", 16);
    // With no channel key, the source is looked up under the board's hardware item section, but
    // only when that item is MS_DIO. Failing that, it defaults to 2n-1, so counter 2 gets bit 3.
    if (value == "x") {
        const int idx = GetNetHardIDIdx(c->NodeName, board, c->Shared);
        if (idx < 0 || c->Shared == nullptr || static_cast<uint32_t>(idx) >= c->Shared->NumHard)
            return 0;
        const std::string hardSection = FormatString("HardItem_%d", idx + 1);
        char buf[32] = {};
        GetQEMProfileString(hardSection.c_str(), "Prefix", "", buf, sizeof buf, state);
        if (strcmp(buf, "MS_DIO") == 0)
            GetQEMProfileString(hardSection.c_str(), key.c_str(), "x", buf, sizeof buf, state);
        else
            snprintf(buf, sizeof buf, "x");
        if (strcmp(buf, "x") != 0) {
            value = buf;
            Log(c, "Converted DIO pulse counter format.", kLogAutoSet, key.c_str());
        } else {
            value = FormatString("%d", 2 * n - 1);
            Log(c, "Source bit not found, set to default.", kLogAutoSet, key.c_str());
        }
        // The channel is marked as corrected whether the value was converted or defaulted.
        MarkCorrected(c);
    }
    unsigned short source = 0;
    // Unparseable text becomes source 0.
    if (sscanf(value.c_str(), "%hu", &source) != 1)
        source = 0;
    return SetDioDigPCHardConfig(c, source, 0) ? 1 : 0;
}

QEM_CAPI int32_t XDMS_DIOPCSave(_genchan *c, TQEMWriteProfileState *state) {
    SaveKeys(c, kDio, state);
    int32_t bank = 0, counter = 0;
    uint16_t source = 0;
    // Writes 1-based bank and counter numbers, the same names that Load reads.
    if (GetDioDigPCHardConfig(c, &bank, &counter, &source))
        WriteQEMProfileString(c->Section, FormatString("PulseCountSource_%d_%d", bank + 1, counter + 1).c_str(),
                              FormatString("%hu", source).c_str(), state);
    return 1;
}

QEM_CAPI int32_t XDMS_DIOPCFilList(_genchan *c, FILE *f) {
    ListKeys(c, kDio, f);
    uint16_t source = 0;
    // Only written when a hardware configuration exists for the channel.
    if (f != nullptr && GetDioDigPCHardConfig(c, nullptr, nullptr, &source))
        fprintf(f, "    Input Bit = %lu\n", static_cast<unsigned long>(source));
    return 1;
}

QEM_CAPI int32_t XDMS_DIOPCBatchKIV(_genchan *c) { return BatchKeys(c, kDio); }

QEM_CAPI int32_t XDMS_DIOPCXdcrFile(_genchan *c, int32_t mask, void *image) {
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t bank = 0, parsedMask = 0;
    const int n = CounterOf(mask, 6);
    if (image == nullptr || n < 0 || !DioDigConnIDParse(c->ConnID, board, &bank, &parsedMask) || bank < 0 || bank > 2)
        return 0;
    // Each bank has an 836-byte block, and inside it the counter blocks start at 92 and 716.
    auto *b = static_cast<uint8_t *>(image) + 836 * static_cast<size_t>(bank);
    Or32(b, 60, static_cast<uint32_t>(mask));
    FillCounter(c, kDio, b, 92, 716, n);
    return 1;
}

QEM_CAPI int32_t XDMS_DIOPCSetUnAvail(_genchan *c) {
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t bank = 0, mask = 0;
    // Masks 1 and 2 are not counters. Returns 1 whenever a counter was found, even without a board
    // to mark.
    if (!DioDigConnIDParse(c->ConnID, board, &bank, &mask) || mask == 1 || mask == 2)
        return 0;
    const int n = CounterOf(mask, 6);
    _genhard *h = BoardOfChannel(c, "MS_DIO");
    if (h != nullptr && h->Avail != nullptr && n >= 0 && bank >= 0 && bank <= 2)
        h->Avail[bank * 26 + n] = 0;
    return n >= 0 ? 1 : 0;
}

QEM_CAPI int32_t XDMS_DIOPCChk4Run(_genchan *c) {
    // Checks run in order (calibration, then hardware configuration, then consistency), and each
    // runs only if the previous one passed.
    return CheckGoodCal(QEM_MAIN_WND, c, Rec(c)->Gen.CalExpSpan) && VerifyDioDigPCHardConfig(QEM_MAIN_WND, c, 0) &&
                   ChkDioDigPCConsistent(QEM_MAIN_WND, c, 0)
               ? 1
               : 0;
}
QEM_CAPI int32_t XDMS_DIOPCChkLoadX(_genchan *c) {
    // Both checks only log problems, so loading never fails here.
    VerifyDioDigPCHardConfig(nullptr, c, 1);
    ChkDioDigPCConsistent(nullptr, c, 1);
    return 1;
}
QEM_CAPI int32_t XDMS_DIOPCAvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(c, kDio, wellFormed); }
QEM_CAPI int32_t XDMS_DIOPCCheckRate(_genchan *c) { return GenXdcrCheckRate(c, 115); }

// ---- defaults for the setup dialogs ----

QEM_CAPI int GenDigPCModeXlat(int kind) {
    // Maps dialog kind to counter mode: 1→2, 2→4, 3→1, 4→3, 5→5. Any other kind gives -1.
    switch (kind) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 1;
    case 4:
        return 3;
    case 5:
        return 5;
    default:
        return -1;
    }
}

QEM_CAPI int SetGenDigPCDefaultRate(int kind, _genchan *c) {
    // Prefers the rate of a close channel found by FindCloseChanMode, and otherwise uses the
    // default for the board's type. Always returns 1.
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr) {
        c->SampleRate = m->SampleRate;
        return 1;
    }
    c->SampleRate = DefaultRate(c->Shared, kind == kMpb ? 105 : 115);
    return 1;
}

namespace {
// Starts every kind from a two-point calibration with slope 1, then overrides mode, units, range
// and calibration per kind. An unlisted kind keeps the preset mode. Returns whether a default ID
// was made.
int DefaultConfig(Board b, int kind, const char *description, _genchan *c) {
    _digpcxdcr *r = Rec(c);
    _genxdcr &gen = r->Gen;
    gen.CalSteps = 2;
    SetDescription(c, description);
    gen.CalSlope = 1.0f;
    gen.CalIntercept = 0.0f;
    gen.Step[0] = {2, 0.0f, 0.0f};
    gen.Step[1] = {3, 1.0f, 1.0f};
    SetToday(c);
    const int haveID = NewDefaultID(c, b == kMpb ? "mpbpc_%lu" : "diopc_%lu") ? 1 : 0;
    auto set = [&](int mode, const char *units, const char *quantity, float lo, float hi, int dt) {
        r->XdcrMode = mode;
        snprintf(c->Units, sizeof c->Units, "%s", units);
        snprintf(c->Type, sizeof c->Type, "%s", quantity);
        c->FSMin = lo;
        c->FSMax = hi;
        c->ChanDataType = dt;
    };
    // Time modes read in usecs but display msecs, so step 1 maps 1000 usecs to 1 msec and the
    // slope is 0.001.
    auto timePeriod = [&](int mode, float hi) {
        set(mode, "msecs", "Time", 0.0f, hi, 32);
        gen.CalSlope = 0.001f;
        gen.Step[1].SigValue = 1000.0f;
    };
    if (kind == 1) {
        set(2, "Hz", "Frequency", 0.0f, 50000.0f, 32);
    } else if (kind == 2) {
        set(4, "Hz", "Frequency", 0.0f, 1000000.0f, 288);
    } else if (kind == 3 && b == kMpb) {
        set(3, "%", "Duty Cycle", 0.0f, 100.0f, 32);
        // Duty cycle maps ratio 1 to 100%.
        gen.CalSlope = 100.0f;
        gen.Step[1].EngValue = 100.0f;
    } else if (kind == 3) {
        timePeriod(1, 100000.0f);
    } else if (kind == 4 && b == kMpb) {
        timePeriod(1, 3000.0f);
    } else if (kind == 4) {
        timePeriod(3, 100000.0f);
    } else if (kind == 5 && b == kDio) {
        set(5, "degrees", "Rotation", -1000000.0f, 1000000.0f, 32);
        // 360 degrees per 1024 counts gives 360/1024 = 0.3515625.
        gen.CalSlope = 0.3515625f;
        gen.Step[1].EngValue = 360.0f;
        gen.Step[1].SigValue = 1024.0f;
    }
    if (const char *units = SigUnitsOf(b, r->XdcrMode); units != nullptr)
        snprintf(gen.SigUnits, sizeof gen.SigUnits, "%s", units);
    // The board value is passed as the kind, so kMpb selects type 105.
    SetGenDigPCDefaultRate(b, c);
    // DIO counters register their hardware configuration with source 0.
    if (b == kDio)
        SetDioDigPCHardConfig(c, 0, 0);
    return haveID;
}
} // namespace

QEM_CAPI int SetMpbDigPCDefaultConfig(int kind, const char *description, _genchan *c) {
    return DefaultConfig(kMpb, kind, description, c);
}
QEM_CAPI int SetDioDigPCDefaultConfig(int kind, const char *description, _genchan *c) {
    return DefaultConfig(kDio, kind, description, c);
}
