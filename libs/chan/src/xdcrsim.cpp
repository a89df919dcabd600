// The simulated channels: a message stream, a function generator and the replay of a
// file sent to the device. No board, no connector, no calibration: the device's modules
// of the same names make the data from the profile lines written here.
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

using SimMsgRec = _simmsgxdcr;
using SimFGRec = _simfgxdcr;
using SimFilRec = _simfilxdcr;

// Passed to GenXdcrCheckRate, and kFGRates also to DefaultRate, to pick the generator's and the
// replay's rate lists.
constexpr int kFGRates = 51, kFilRates = 52;
// Largest cycle count that LoadShape keeps.
constexpr uint32_t kMaxCycles = 999999999u;
// Ceiling of the FrameSize line of a message channel.
constexpr uint32_t kMaxFrame = 32757u;

// R must be the record type the channel was created with in NewSim.
template <typename R> R *Rec(_genchan *c) { return static_cast<R *>(c->XdcrRec); }

// Without shared state the tables are null, which Label turns into "" and LabelIndex into -1.
TQemLabels MsgNames(const _genchan *c) { return c->Shared != nullptr ? c->Shared->FileFormatNames : nullptr; }
TQemLabels ModeNames(const _genchan *c) { return c->Shared != nullptr ? c->Shared->WaveformNames : nullptr; }
// The profile names come from the shared state and the display texts from the RC_ tables; messages
// have two entries and modes four.
const char *MsgName(const _genchan *c, int t) { return Label(MsgNames(c), 2, t); }
const char *ModeName(const _genchan *c, int m) { return Label(ModeNames(c), 4, m); }
const char *MsgDisplay(int t) { return Label(RC_MessageType, 2, t); }
const char *ModeDisplay(int m) { return Label(RC_SimFGMode, 4, m); }

// %g drops trailing zeros, so 1.0 is written as "1".
std::string G(float v) { return FormatString("%g", static_cast<double>(v)); }
std::string LU(uint32_t v) { return FormatString("%lu", static_cast<unsigned long>(v)); }

// The leading unsigned number of a text, or fallback when it has none; a value beyond
// 32 bits is held at the largest.
uint32_t Unsigned(const std::string &text, uint32_t fallback) {
    const char *s = text.c_str();
    // Whitespace is skipped by hand, and a first character that is not a digit gives fallback. So
    // "-5" gives fallback instead of the wrapped value strtoull would return, and "4294967296" is
    // held at 4294967295.
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s < '0' || *s > '9')
        return fallback;
    char *end = nullptr;
    const unsigned long long v = strtoull(s, &end, 10);
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The leading number of a text, or fallback when it has none.
template <typename T> T Number(const std::string &text, T fallback) {
    // Any leading number counts: "12x" gives 12 and "x" gives fallback.
    char *end = nullptr;
    const double v = strtod(text.c_str(), &end);
    return end == text.c_str() ? fallback : static_cast<T>(v);
}

bool NewSim(_genchan *c, size_t size, bool message) {
    // A simulated channel has no board, connector or calibration date, so those fields read "n/a".
    // IDs start null with room for one, to be set by NewDefaultID or by the load.
    snprintf(c->HardType, sizeof c->HardType, "n/a");
    c->XdcrRec = calloc(1, size);
    c->SpecText = static_cast<char *>(calloc(1, 256));
    c->MaxIDs = 1;
    c->NumIDs = 0;
    c->IDs = nullptr;
    c->NodeName[0] = '\0';
    c->Type[0] = '\0';
    c->Units[0] = '\0';
    c->Description[0] = '\0';
    c->SampleRate = 0.0f;
    snprintf(c->ConnID, sizeof c->ConnID, "n/a");
    snprintf(c->CalDate, sizeof c->CalDate, "n/a");
    // A message channel gets data type 264 with full scale 0..255; the others get 32 with 0..0.
    c->ChanDataType = message ? 264 : 32;
    c->FSMin = 0.0f;
    c->FSMax = message ? 255.0f : 0.0f;
    c->IsMessage = message ? 1 : 0;
    return c->XdcrRec != nullptr && c->SpecText != nullptr;
}

int32_t CopySim(_genchan *source, _genchan *target, size_t size) {
    // The connector is reset even when CopyRecord failed; the result follows CopyRecord alone.
    const bool ok = CopyRecord(source, target, size);
    snprintf(target->ConnID, sizeof target->ConnID, "n/a");
    return ok ? 1 : 0;
}

void SetLoadedDescription(_genchan *c, const char *form) {
    // The form takes one %s for the first ID: "Sim FG %s" with ID simfg_3 gives "Sim FG simfg_3".
    snprintf(c->Description, sizeof c->Description, form, FirstID(c));
}

// The generator keys the function generator and the replay share; false when one was
// refused (logged with the check flag).
bool LoadShape(_genchan *c, const Keys &k, int32_t check, float *scale, float *offset, float *decay, float *drift,
               uint32_t *cycles) {
    *scale = Number(k.get("Scale", "1.0"), 1.0f);
    *offset = Number(k.get("Offset", "0.0"), 0.0f);
    *decay = Number(k.get("Decay", "1.0"), 1.0f);
    *drift = Number(k.get("Drift", "0.0"), 0.0f);
    // Ten characters with the terminator: at most nine digits are read.
    *cycles = Unsigned(k.get("Cycles", "999999999", 10), 0);
    bool ok = true;
    // Zero cycles, which is also what a value without digits gives, is refused only when check is
    // set; the values are stored either way.
    if (check && *cycles == 0) {
        Log(c, T("TEXT_BADFGCYCLES"), kLogError, "Cycles");
        ok = false;
    }
    if (*cycles > kMaxCycles)
        *cycles = kMaxCycles;
    return ok;
}

bool CheckFullScale(_genchan *c, int32_t check) {
    // Only with check set is an inverted full scale logged and refused.
    if (check && c->FSMin > c->FSMax) {
        Log(c, T("TEXT_FSMINGTRMAX"), kLogError, nullptr);
        return false;
    }
    return true;
}

void ShapeLines(Batch &b, float scale, float offset, float decay, float drift, uint32_t cycles) {
    b.value("Scale", G(scale));
    b.value("Offset", G(offset));
    b.value("Decay", G(decay));
    b.value("Drift", G(drift));
    b.value("Cycles", LU(cycles));
}

void ShapeListing(FILE *f, const _genchan *c, float scale, float offset, float decay, float drift, uint32_t cycles) {
    fprintf(f, "    Scale Factor    = %g\n", static_cast<double>(scale));
    fprintf(f, "    Offset          = %g %s\n", static_cast<double>(offset), c->Units);
    fprintf(f, "    Decay Factor    = %g\n", static_cast<double>(decay));
    fprintf(f, "    Drift Factor    = %g\n", static_cast<double>(drift));
    fprintf(f, "    Cycles          = %lu\n", static_cast<unsigned long>(cycles));
}

void Put(_genchan *c, TQEMWriteProfileState *state, const char *key, const std::string &v) {
    WriteQEMProfileString(c->Section, key, v.c_str(), state);
}

void SaveShape(_genchan *c, TQEMWriteProfileState *state, float scale, float offset, float decay, float drift,
               uint32_t cycles) {
    Put(c, state, "Scale", G(scale));
    Put(c, state, "Offset", G(offset));
    Put(c, state, "Decay", G(decay));
    Put(c, state, "Drift", G(drift));
    Put(c, state, "Cycles", LU(cycles));
}

// The smallest period of a mode in samples; 0 for none.
uint32_t MinPeriod(int mode) { return mode == 1 ? 8u : mode == 2 ? 4u : mode == 3 ? 2u : 0u; }

} // namespace

// ---- spec strings ----

QEM_CAPI char *XDSimMsgBldSpecStr(_genchan *c, char *text) {
    // Without a channel, text or record, text comes back unchanged.
    if (c == nullptr || text == nullptr || c->XdcrRec == nullptr)
        return text;
    const SimMsgRec *r = Rec<SimMsgRec>(c);
    snprintf(text, 256, "%s [Size =%lu Interval = %lg]", MsgDisplay(r->Type), static_cast<unsigned long>(r->Size),
             r->Interval);
    return text;
}

QEM_CAPI char *XDSimFGBldSpecStr(_genchan *c, char *text) {
    if (c == nullptr || text == nullptr || c->XdcrRec == nullptr)
        return text;
    const SimFGRec *r = Rec<SimFGRec>(c);
    // A period of 0 has no frequency; the text says so rather than dividing by it.
    if (r->Period == 0)
        snprintf(text, 256, "%s Freq=n/a", ModeDisplay(r->Mode));
    else
        snprintf(text, 256, "%s Freq=%g", ModeDisplay(r->Mode),
                 static_cast<double>(c->SampleRate) / static_cast<double>(r->Period));
    return text;
}

QEM_CAPI char *XDSimFileBldSpecStr(_genchan *c, char *text) {
    if (c == nullptr || text == nullptr || c->XdcrRec == nullptr)
        return text;
    // A long file name is cut to the summary's 255 characters.
    const char *name = Rec<SimFilRec>(c)->FileName;
    const size_t n = strnlen(name, 255);
    memcpy(text, name, n);
    text[n] = '\0';
    return text;
}

// ---- what the three share ----

namespace {

int32_t Display(int kind) {
    // Kinds 1 to 3 pick a notice and any other kind is silent; the result is 0 either way.
    const char *key = kind == 1 ? "TEXT_DVM_NOTAPPL" : kind == 2 ? "TEXT_SCOPE_NOTAPPL" : kind == 3 ? "TEXT_SPECTRUM_NOTAPPL"
                                                                                                 : nullptr;
    if (key != nullptr)
        Notify(QEM_MAIN_WND, T(key), "TEXT_CAP_QEM", kInfo);
    return 0;
}

int32_t AvailConn(_genchan *c, int32_t *wellFormed) {
    if (wellFormed != nullptr)
        *wellFormed = 1;
    // Every connector request is answered as well formed, with the connector set to "n/a".
    snprintf(c->ConnID, sizeof c->ConnID, "n/a");
    return 1;
}

} // namespace

// Expands to seven exported operations per kind. Copy ignores its third argument, and SetUnAvail
// and ChkLoadX succeed without touching the channel.
#define SIM_COMMON_OPS(P, R)                                                                                           \
    QEM_CAPI int32_t P##Copy(_genchan *source, _genchan *target, int32_t) { return CopySim(source, target, sizeof(R)); } \
    QEM_CAPI int32_t P##Destroy(_genchan *c) {                                                                         \
        FreeRecord(c);                                                                                                 \
        return 1;                                                                                                      \
    }                                                                                                                  \
    QEM_CAPI int32_t P##Display(_genchan *, _netnode *, long, int32_t kind, float, int32_t) { return Display(kind); }  \
    QEM_CAPI int32_t P##GrpEdit(_ptrList *list) { return NoGroupEdits(list); }                                         \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *) { return 1; }                                                           \
    QEM_CAPI int32_t P##AvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(c, wellFormed); }               \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *) { return 1; }

SIM_COMMON_OPS(XDSIMMSG, SimMsgRec)
SIM_COMMON_OPS(XDSIMFG, SimFGRec)
SIM_COMMON_OPS(XDSIMFIL, SimFilRec)

// ---- message stream ----

QEM_CAPI int32_t XDSIMMSGInit(_genchan *c) {
    if (!NewSim(c, sizeof(SimMsgRec), true))
        return 0;
    return 1;
}

QEM_CAPI int32_t XDSIMMSGLoad(_genchan *c, TQEMReadProfileState *state, int32_t) {
    SimMsgRec *r = Rec<SimMsgRec>(c);
    Keys k{c, state};
    // The data type is reset on each load, whatever the profile held.
    c->ChanDataType = 264;
    // The type name is read as up to 31 characters; an unknown name gives -1, which the spec text
    // shows as empty.
    r->Type = LabelIndex(MsgNames(c), 2, k.get("MsgType", "ASCII", 32));
    r->Size = Unsigned(k.get("MsgSize", "0"), 0);
    r->Interval = Number(k.get("MsgInterval", "0.0"), 0.0);
    SetLoadedDescription(c, "Sim Msg %s");
    XDSimMsgBldSpecStr(c, c->SpecText);
    return 1;
}

QEM_CAPI int32_t XDSIMMSGSave(_genchan *c, TQEMWriteProfileState *state) {
    const SimMsgRec *r = Rec<SimMsgRec>(c);
    // A type of -1 is saved as an empty string, since MsgName returns "".
    Put(c, state, "MsgType", MsgName(c, r->Type));
    Put(c, state, "MsgSize", LU(r->Size));
    Put(c, state, "MsgInterval", FormatString("%lg", r->Interval));
    return 1;
}

QEM_CAPI int32_t XDSIMMSGFilList(_genchan *c, FILE *f) {
    if (f == nullptr)
        return 1;
    const SimMsgRec *r = Rec<SimMsgRec>(c);
    fprintf(f, "    Message Type    = %s\n", MsgDisplay(r->Type));
    fprintf(f, "    Message Size    = %lu bytes\n", static_cast<unsigned long>(r->Size));
    fprintf(f, "    Message Interval= %lg secs\n", r->Interval);
    return 1;
}

QEM_CAPI int32_t XDSIMMSGBatchKIV(_genchan *c) {
    const SimMsgRec *r = Rec<SimMsgRec>(c);
    Batch b(c);
    // The device's message module takes intervals of 0.01 to 600 s and a named type; a
    // channel outside them would stop the set-up.
    if (r->Type < 0 || r->Type > 1 || *MsgName(c, r->Type) == '\0')
        b.fail("MsgType");
    // Written as a negated range so that a NaN interval is refused as well.
    if (!(r->Interval >= 0.01 && r->Interval <= 600.0))
        b.fail("MsgInterval");
    // Computed in 64 bits so it cannot wrap: Size 100 gives 110, while Size 65535 gives 65545,
    // which is capped at 32757.
    const uint64_t frame = static_cast<uint64_t>(r->Size) + 10u;
    // Lines are still collected after a fail; commit discards them all when any was refused.
    b.value("MsgType", MsgName(c, r->Type));
    b.quoted("MsgClass", "Qem Simulation");
    b.value("FrameSize", LU(frame > kMaxFrame ? kMaxFrame : static_cast<uint32_t>(frame)));
    b.value("MsgSize", LU(r->Size));
    b.value("MsgInterval", FormatString("%lg", r->Interval));
    return b.commit(false, nullptr, 1.0f);
}

QEM_CAPI int32_t XDSIMMSGCheckRate(_genchan *) { return 1; }

// ---- function generator ----

QEM_CAPI int32_t XDSIMFGInit(_genchan *c) {
    if (!NewSim(c, sizeof(SimFGRec), false))
        return 0;
    SimFGRec *r = Rec<SimFGRec>(c);
    *r = {1, 1.0f, 0.0f, 1.0f, 0.0f, 0u, 0u, 50.0f};
    return 1;
}

QEM_CAPI int32_t XDSIMFGLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    SimFGRec *r = Rec<SimFGRec>(c);
    Keys k{c, state};
    c->ChanDataType = 32;
    // Every check runs and logs even after an earlier one failed, so one load reports all bad
    // keys; 0 comes back at the end if any failed.
    bool ok = CheckFullScale(c, check);
    // "File" is the replay's mode, not the generator's.
    r->Mode = LabelIndex(ModeNames(c), 4, k.get("FGMode", "Sine", 16));
    if (r->Mode == 0)
        r->Mode = -1;
    if (check && r->Mode < 0) {
        Log(c, T("TEXT_BAD_FG_MODE_STRING"), kLogError, "FGMode");
        ok = false;
    }
    // Checked against MinPeriod: mode 2 with period 3 is logged with the minimum 4.
    r->Period = Unsigned(k.get("PeriodSamples", "0"), 0);
    const uint32_t least = MinPeriod(r->Mode);
    if (check && r->Period < least) {
        Log(c, F("TEXT_BADFGPERIOD", least, ModeName(c, r->Mode)), kLogError, "PeriodSamples");
        ok = false;
    }
    // The fallback is -1, so text without a number fails the range check below.
    r->DutyCycle = Number(k.get("DutyCycle", "50"), -1.0f);
    // The device divides a triangle's period by its duty cycle.
    if (check && (!(r->DutyCycle >= 0.0f && r->DutyCycle <= 100.0f) || (r->Mode == 2 && r->DutyCycle == 0.0f))) {
        Log(c, T("TEXT_BADDUTYCYCLE"), kLogError, "DutyCycle");
        ok = false;
    }
    // The shape keys are always read, even after earlier failures, so their errors are logged too.
    if (!LoadShape(c, k, check, &r->Scale, &r->Offset, &r->Decay, &r->Drift, &r->Cycles))
        ok = false;
    // On failure the description and spec string are not rebuilt.
    if (!ok)
        return 0;
    SetLoadedDescription(c, "Sim FG %s");
    XDSimFGBldSpecStr(c, c->SpecText);
    return 1;
}

QEM_CAPI int32_t XDSIMFGSave(_genchan *c, TQEMWriteProfileState *state) {
    const SimFGRec *r = Rec<SimFGRec>(c);
    // A mode of -1 is saved as an empty string.
    Put(c, state, "FGMode", ModeName(c, r->Mode));
    Put(c, state, "PeriodSamples", LU(r->Period));
    Put(c, state, "DutyCycle", G(r->DutyCycle));
    SaveShape(c, state, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return 1;
}

QEM_CAPI int32_t XDSIMFGFilList(_genchan *c, FILE *f) {
    if (f == nullptr)
        return 1;
    const SimFGRec *r = Rec<SimFGRec>(c);
    fprintf(f, "    Function Mode   = %s\n", ModeDisplay(r->Mode));
    fprintf(f, "    Period Samples  = %lu\n", static_cast<unsigned long>(r->Period));
    fprintf(f, "    Duty Cycle      = %g%%\n", static_cast<double>(r->DutyCycle));
    ShapeListing(f, c, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return 1;
}

QEM_CAPI int32_t XDSIMFGBatchKIV(_genchan *c) {
    const SimFGRec *r = Rec<SimFGRec>(c);
    Batch b(c);
    // A generator without a mode has nothing the device could make.
    if (r->Mode < 1 || r->Mode > 3 || *ModeName(c, r->Mode) == '\0')
        b.fail("FGMode");
    // Lines are still collected after a fail; commit discards them when any was refused.
    b.value("FGMode", ModeName(c, r->Mode));
    b.value("PeriodSamples", LU(r->Period));
    b.value("DutyCycle", G(r->DutyCycle));
    ShapeLines(b, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return b.commit(false, nullptr, 1.0f);
}

QEM_CAPI int32_t XDSIMFGCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kFGRates); }

// ---- file replay ----

QEM_CAPI int32_t XDSIMFILInit(_genchan *c) {
    if (!NewSim(c, sizeof(SimFilRec), false))
        return 0;
    SimFilRec *r = Rec<SimFilRec>(c);
    // Mode 0 is the replay's mode, the one BatchKIV writes through ModeName(c, 0). Scale and decay
    // start at 1, and the other fields stay zero from calloc.
    r->Mode = 0;
    r->Scale = 1.0f;
    r->Decay = 1.0f;
    return 1;
}

QEM_CAPI int32_t XDSIMFILLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    SimFilRec *r = Rec<SimFilRec>(c);
    Keys k{c, state};
    c->ChanDataType = 32;
    bool ok = CheckFullScale(c, check);
    // The name is read straight into the record field, bounded by its size instead of the 256-byte
    // limit of Keys.
    GetQEMProfileString(c->Section, "FileName", "", r->FileName, sizeof r->FileName, state);
    if (check && r->FileName[0] == '\0') {
        Log(c, T("TEXT_SIM_FILE_UNSPECIFIED"), kLogError, "FileName");
        ok = false;
    }
    if (!LoadShape(c, k, check, &r->Scale, &r->Offset, &r->Decay, &r->Drift, &r->Cycles))
        ok = false;
    if (!ok)
        return 0;
    SetLoadedDescription(c, "Sim File %s");
    XDSimFileBldSpecStr(c, c->SpecText);
    return 1;
}

QEM_CAPI int32_t XDSIMFILSave(_genchan *c, TQEMWriteProfileState *state) {
    const SimFilRec *r = Rec<SimFilRec>(c);
    Put(c, state, "FileName", r->FileName);
    SaveShape(c, state, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return 1;
}

QEM_CAPI int32_t XDSIMFILFilList(_genchan *c, FILE *f) {
    if (f == nullptr)
        return 1;
    const SimFilRec *r = Rec<SimFilRec>(c);
    fprintf(f, "    File Name       = %s\n", r->FileName);
    ShapeListing(f, c, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return 1;
}

QEM_CAPI int32_t XDSIMFILBatchKIV(_genchan *c) {
    const SimFilRec *r = Rec<SimFilRec>(c);
    Batch b(c);
    // FileNum stays zero from the calloc in NewSim until FileRef numbers the file, so a channel
    // FileRef has not seen is refused.
    if (r->FileNum < 1)
        b.fail("FileVesk");
    b.value("FGMode", ModeName(c, 0));
    // FileNum 3 gives "fil3.sim".
    b.value("FileVesk", FormatString("fil%d.sim", r->FileNum));
    ShapeLines(b, r->Scale, r->Offset, r->Decay, r->Drift, r->Cycles);
    return b.commit(false, nullptr, 1.0f);
}

QEM_CAPI int32_t XDSIMFILCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kFilRates); }

QEM_CAPI int32_t XDSIMFILFileRef(_genchan *c, _tstrList **files, int32_t *count) {
    if (c == nullptr || c->XdcrRec == nullptr || files == nullptr || count == nullptr)
        return 0;
    SimFilRec *r = Rec<SimFilRec>(c);
    // Files are numbered from 1 in list order, so a name already at position 2 gets 3. A new name
    // gets the count after it is raised, which matches its position only while count equals the
    // list's length.
    const int at = StrListPosition(*files, r->FileName);
    if (at >= 0) {
        r->FileNum = at + 1;
        return 1;
    }
    // When the add fails, neither count nor FileNum changes.
    if (TStrListAdd(files, r->FileName) < 0)
        return 0;
    ++*count;
    r->FileNum = *count;
    return 1;
}

// ---- defaults of the setup dialogs ----

QEM_CAPI int SetSimMsgDefaults(int kind, int, _genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    SimMsgRec *r = Rec<SimMsgRec>(c);
    // Only kind 1 sets the values; other kinds keep the record as it is and still get a new ID.
    if (kind == 1) {
        r->Type = 0;
        r->Size = 65535;
        r->Interval = 5.0;
    }
    // With every number taken the channel gets no ID, as the hardware types do.
    return NewDefaultID(c, "simmsg_%lu") ? 1 : 0;
}

QEM_CAPI int SetSimFGDefaults(int kind, int, _genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    SimFGRec *r = Rec<SimFGRec>(c);
    if (kind == 1 || kind == 2) {
        snprintf(c->Units, sizeof c->Units, "millivolts");
        // Kind 1 gives mode 1 and kind 2 mode 3. Both use a 100-sample period, which at 1000 Hz is
        // a 10 Hz wave.
        r->Mode = kind == 1 ? 1 : 3;
        r->Period = 100;
        r->Scale = 1000.0f;
        r->Offset = 0.0f;
        r->Cycles = 10000000;
        c->FSMin = -1000.0f;
        c->FSMax = 1000.0f;
    }
    const bool haveID = NewDefaultID(c, "simfg_%lu");
    // The rate is set even when no ID was found, and DefaultRate gives 0 when the list has no rate
    // above 99 Hz.
    c->SampleRate = DefaultRate(c->Shared, kFGRates);
    return haveID ? 1 : 0;
}
