// The virtual parameter channels: one parameter that a virtual board (vehicle bus, the
// processor board's serial ports, a DIO board's GPS receiver or vehicle bus bank, the
// CAT PCM and ECM links) takes out of its data stream, as a data base row defines it.
// Six prefixes share one body; each exported operation only passes its type code.
#include <math.h>
#include <stdlib.h>

#include "genvirt.h"
#include "virtdb.h"
#include "qemlists.h"
#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// One row per virtual board kind: the transducer type code, the prefix its channels and boards
// carry, the board record name handed to NewRecord, the kind number used by the hard name lookup,
// and the number of channel slots the board offers.
struct VirtKind {
    int code;
    const char *prefix;
    const char *board;
    int hardKind;
    int channels;
};

// The type codes here must match the ones passed in the GENVIRT_TYPE expansions at the end; a code
// missing from this table makes Init, XdcrFileEx and AvailConn refuse or skip the channel. The CAT
// PCM row (108) is the only one with 254 slots.
constexpr VirtKind kKinds[] = {
    {107, "XDMS_VBUS", "MS_VBUS", 1, 128},     {108, "XDMS_CATPCM", "MS_CATPCM", 2, 254},
    {109, "XDMS_CATECM", "MS_CATECM", 3, 128}, {111, "XDMS_MPBSER", "MS_MPBSER", 4, 128},
    {117, "XDMS_DIOGPS", "MS_DIOGPS", 5, 128}, {119, "XDMS_DIOVBB", "MS_DIOVBB", 6, 128},
};

// Linear search of the six rows; nullptr for any code not listed, which every caller treats as
// failure.
const VirtKind *KindOf(int code) {
    for (const VirtKind &k : kKinds)
        if (k.code == code)
            return &k;
    return nullptr;
}

// Type code of XDMS_CATPCM, the kind whose parameters carry a source bit length and whose scaling
// is done by the calibration rather than by the data base row.
constexpr int kPcm = 108;
// Each channel's block in the file image is 295 bytes and each amplifier record 28;
// GenVirtXdcrConstruct writes its last field at 293..294, so the block is filled exactly.
constexpr size_t kBlockSize = 295, kAmplSize = 28;

// The channel's transducer record is assumed to be a _genvirtxdcr, as Init allocates it; callers
// check XdcrRec for null where they need to.
_genvirtxdcr *Rec(_genchan *c) { return static_cast<_genvirtxdcr *>(c->XdcrRec); }

std::string HardName(int code) {
    // Turns a null name for an unknown code into an empty string so it can go into formatted
    // messages.
    const char *s = XdcrVirtHardNameStr(code);
    return s != nullptr ? s : "";
}

// 2^bits - 1 for the source bits a CAT PCM channel may have (1-32); 0 otherwise.
float PcmMax(int32_t bits) {
    // Outside 1-32 the source length is treated as having no range, so the PCM maximum is 0.
    if (bits < 1 || bits > 32)
        return 0.0f;
    // ldexp gives 2^bits exactly in double; e.g. 12 bits gives 4095, while 32 bits gives
    // 4294967295, which rounds to 4294967296 as a float.
    return static_cast<float>(ldexp(1.0, bits) - 1.0);
}

// Writes v little-endian, low byte first, at any byte offset, so the odd offsets used for the PCM
// words need no alignment.
[[maybe_unused]] void Put16(void *image, size_t offset, uint16_t v) {
    auto *b = static_cast<uint8_t *>(image) + offset;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// The setup file's conversions: the leading number of the text, 0 when it holds none.
long ToLong(const std::string &v, int base = 10) { return strtol(v.c_str(), nullptr, base); }
// Same as ToLong for unsigned values; Load reads the data base checksum through it with base 16.
unsigned long ToULong(const std::string &v, int base = 10) { return strtoul(v.c_str(), nullptr, base); }

// Log entries of these types name the channel by its section and its first ID.
void VLog(_genchan *c, const std::string &text, int level, const char *key) {
    // A null section gives only " " followed by the first ID.
    std::string where = c->Section != nullptr ? c->Section : "";
    where += " ";
    where += FirstID(c);
    // The combined text goes in as the location of the entry; key names the setup item the entry
    // refers to.
    LogQEMSetupEntry(c->Shared, text.c_str(), level, where.c_str(), key);
}

// The virtual board of the channel, only when its kind is the channel's: its module
// record is then a _virtmod.
_genhard *VirtBoard(_genchan *c, const char *board) {
    // A board is accepted only if it exists on the channel's node, has a module record and has the
    // same prefix as the channel's hardware type, so a board of another kind with the same name is
    // rejected.
    _genhard *h = FindHard(c->Shared, c->NodeName, board);
    if (h == nullptr || h->ModRec == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, c->HardType) != 0)
        return nullptr;
    return h;
}

// Null board gives null, so VirtBoard's result can be passed straight in.
_hardinterface *FindInterface(_genhard *h, const char *name) {
    if (h == nullptr)
        return nullptr;
    for (_ptrList *p = static_cast<_virtmod *>(h->ModRec)->Interfaces; p != nullptr; p = p->next) {
        auto *e = static_cast<_hardinterface *>(p->data);
        // Compares at most the size of the Name field, so a name that fills the field without a
        // terminator still matches.
        if (e != nullptr && strncmp(e->Name, name, sizeof e->Name) == 0)
            return e;
    }
    return nullptr;
}

// The first data base name the interface lists, or "" when it has none, so strcmp against the
// channel's data base never sees a null.
const char *FirstDB(const _hardinterface *e) { return e->DBs != nullptr && e->DBs->text != nullptr ? e->DBs->text : ""; }

// With a window the text is shown to the user; without one it goes to the setup log at level 4
// under key, so the same checks serve both interactive and load-time use.
void Report(HWND window, _genchan *c, const std::string &text, const char *key) {
    if (window != nullptr)
        Notify(window, text, "TEXT_CAP_QEM", kInfo);
    else
        LogQEMSetupEntry(c->Shared, text.c_str(), 4, nullptr, key);
}

// Only interfaces named "CAN" or "PWM" carry a baud rate in their settings; GenVirtXdcrConstruct
// uses this to decide whether to copy it.
[[maybe_unused]] bool HasBaud(const char *name) { return strcmp(name, "CAN") == 0 || strcmp(name, "PWM") == 0; }

// ---- the setup's version for the J1708 update ----

struct Version {
    // Each part stays 0 unless the text supplies it.
    long major = 0, minor = 0, release = 0;
};

// "V3.8.7": after the first character, the major number up to the next ".", the minor
// up to the following ".", the release from at most the next two characters. A part
// that is missing counts 0.
Version ParseVersion(const std::string &v) {
    // An empty text gives 0.0.0, which is older than any version compared against.
    Version out;
    if (v.empty())
        return out;
    // Reads leading decimal digits and stops at the first other character or once the value passes
    // one million, so long digit runs cannot overflow a long.
    auto number = [](const std::string &s) {
        long n = 0;
        for (char ch : s) {
            if (ch < '0' || ch > '9')
                break;
            n = n * 10 + (ch - '0');
            if (n > 1000000)
                break;
        }
        return n;
    };
    // Skips the leading letter. E.g. "V3.8.7": rest "3.8.7" gives major 3, then "8.7" gives minor
    // 8, then "7" gives release 7; "V3.10.12x" gives release 12 since only two characters are
    // taken.
    std::string rest = v.substr(1);
    size_t dot = rest.find('.');
    out.major = number(rest.substr(0, dot));
    if (dot == std::string::npos)
        return out;
    rest = rest.substr(dot + 1);
    dot = rest.find('.');
    out.minor = number(rest.substr(0, dot));
    if (dot == std::string::npos)
        return out;
    out.release = number(rest.substr(dot + 1, 2));
    return out;
}

// Compares major, then minor, then release, so 3.9.0 is not older than 3.8.7 while 3.8.6 is.
bool Older(const Version &a, long major, long minor, long release) {
    if (a.major != major)
        return a.major < major;
    if (a.minor != minor)
        return a.minor < minor;
    return a.release < release;
}

// ---- operations ----

int Init(int code, _genchan *c) {
    // Fails with 0 on a null channel, a code missing from kKinds, or a failed record allocation;
    // nothing else is set in those cases.
    const VirtKind *k = KindOf(code);
    if (c == nullptr || k == nullptr || !NewRecord(c, sizeof(_genvirtxdcr), k->board))
        return 0;
    _genvirtxdcr *r = Rec(c);
    // The generic part is set up before the virtual fields are adjusted, so the empty signal units
    // and data type below override whatever GenXdcrInit chose.
    GenXdcrInit(c, code, &r->Gen);
    r->Gen.SigUnits[0] = '\0';
    // Type 32 is the float type; ChanDataType 32 is treated elsewhere as needing no limit check on
    // the invalid value and identity scaling in the amplifier record.
    c->ChanDataType = 32;
    c->HasValidFlags = 1;
    return 1;
}

// A vehicle bus connector's channel number in three digits ("VB1.v5" becomes "VB1.v005").
void ThreeDigitConnector(_genchan *c) {
    // Connectors without ".v" are left unchanged.
    const char *v = strstr(c->ConnID, ".v");
    if (v == nullptr)
        return;
    const char *digits = v + 2;
    const size_t n = strlen(digits);
    // Only one to four characters after ".v" are considered, and only when all are digits giving
    // 1-128; e.g. "VB1.v0128" becomes "VB1.v128" while "VB1.v129" or "VB1.v5a" stay as they are.
    if (n == 0 || n > 4)
        return;
    char *end = nullptr;
    const long number = strtol(digits, &end, 10);
    if (*end != '\0' || number < 1 || number > 128)
        return;
    const std::string fresh = std::string(c->ConnID, static_cast<size_t>(digits - c->ConnID)) +
                              FormatString("%03d", static_cast<int>(number));
    // The new text is written only when it fits the ConnID field with its terminator, so a
    // connector is never cut short.
    if (fresh.size() < sizeof c->ConnID)
        snprintf(c->ConnID, sizeof c->ConnID, "%s", fresh.c_str());
}

// snprintf truncates to size and always terminates, so an overlong setup value is cut rather than
// overflowing the field.
void Copy(char *dest, size_t size, const std::string &text) { snprintf(dest, size, "%s", text.c_str()); }

int Load(int code, _genchan *c, TQEMReadProfileState *state, int check) {
    // Requires a record from Init; without one nothing is read and the load fails.
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    _genvirtxdcr *r = Rec(c);
    Keys k{c, state};
    // Checks record failure in result but keep going, so every problem in the section is logged in
    // one pass and all fields are still read.
    int result = 1;
    // The accepted data types are the float type and the six integer types that
    // GenVirtXdcrFromDBParm can assign.
    if (check && !InList(c->ChanDataType, {32, 264, 272, 288, 776, 784, 800})) {
        VLog(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        result = 0;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        result = 0;
    // Only vehicle bus channels (code 107) have their connector number padded.
    if (code == 107)
        ThreeDigitConnector(c);
    // PCM channels keep their raw signal units and source bit length under their own keys; the
    // other kinds store units as VB_SigUnits. Save writes the same split, so the two must change
    // together.
    if (code == kPcm) {
        Copy(r->PCMAVTName, sizeof r->PCMAVTName, k.get("VB_PCMAVTName", "?", 64));
        Copy(r->Gen.SigUnits, sizeof r->Gen.SigUnits, k.get("VB_RawSigUnits", "A/D Counts", 16));
        r->SrcDataBitLength = static_cast<int32_t>(ToLong(k.get("VB_SrcDataBitLength", "16", 16)));
        r->PCMAVTCal = static_cast<int32_t>(ToLong(k.get("VB_PCMAVTCal", "1", 16)));
        r->ManualCal = static_cast<int32_t>(ToLong(k.get("VB_ManualCal", "0", 16)));
        // The limits are 2^bits - 1: a length the device cannot hold would give none.
        if (check && (r->SrcDataBitLength < 1 || r->SrcDataBitLength > 32)) {
            VLog(c, F("TEXT_GENVIRT_BAD_SRCBITS", static_cast<long>(r->SrcDataBitLength)), kLogError,
                 "VB_SrcDataBitLength");
            result = 0;
        }
    } else {
        Copy(r->Gen.SigUnits, sizeof r->Gen.SigUnits, k.get("VB_SigUnits", "", 16));
    }
    // From here the keys are common to all six kinds. The numeric fields fall back to 0 when a
    // value has no leading number, while Expires defaults to 5.
    Copy(r->HardInterface, sizeof r->HardInterface, k.get("VB_HardInterface", "", 16));
    Copy(r->DataBase, sizeof r->DataBase, k.get("VB_DataBase", "", 64));
    // The checksum is read as hex, matching the %lX Save writes.
    r->DBChecksum = static_cast<uint32_t>(ToULong(k.get("VB_DBChecksum", "0", 16), 16));
    Copy(r->AcceptMask, sizeof r->AcceptMask, k.get("VB_AcceptMask", "", 32));
    Copy(r->AcceptValue, sizeof r->AcceptValue, k.get("VB_AcceptValue", "", 32));
    Copy(r->Request, sizeof r->Request, k.get("VB_Request", "", 32));
    // VB_DataFormatEnum is read only to detect rows from an obsolete data base; Save never writes
    // it, so a channel saved by this code passes that check.
    const long formatEnum = ToLong(k.get("VB_DataFormatEnum", "-1", 16));
    Copy(r->DataFormat, sizeof r->DataFormat, k.get("VB_DataFormatStr", "", 16));
    r->DataBitLength = static_cast<int32_t>(ToLong(k.get("VB_DataBitLength", "0", 16)));
    r->DataBitPosition = static_cast<int32_t>(ToLong(k.get("VB_DataBitPosition", "0", 16)));
    r->DataFrameSize = static_cast<int16_t>(ToLong(k.get("VB_DataFrameSize", "0", 16)));
    r->DataFrameRate = k.getFloat("VB_DataFrameRate", "0");
    r->SigDataType = static_cast<uint32_t>(ToULong(k.get("VB_SigDataType", "0", 16)));
    r->SigDataOffset = strtof(k.get("VB_SigDataOffset", "0.0", 32).c_str(), nullptr);
    r->SigDataScale = strtof(k.get("VB_SigDataScale", "0.0", 32).c_str(), nullptr);
    r->SigDataMin = strtof(k.get("VB_SigDataMin", "0.0", 32).c_str(), nullptr);
    r->SigDataMax = strtof(k.get("VB_SigDataMax", "0.0", 32).c_str(), nullptr);
    r->ActiveQuery = static_cast<int32_t>(ToLong(k.get("VB_ActiveQuery", "0", 16)));
    r->QueryRate = k.getFloat("VB_QueryRate", "0");
    r->Expires = k.getFloat("VB_Expires", "5");
    r->RequestWait = k.getFloat("VB_RequestWait", "0");
    // The invalid value text is kept until after the J1708 update, because its fallback depends on
    // the data base maximum.
    const std::string invalid = k.get("VB_Invalid", "", 16);
    if (check && formatEnum != -1) {
        VLog(c, T("TEXT_VEHBUS_OBSOLETE_DATABASE"), kLogError, nullptr);
        result = 0;
    }
    // J1708 channels from a setup older than V3.8.7 have their filters and bit position converted;
    // a missing version counts as V1.1.1, which is older. The channel is marked corrected in both
    // branches.
    if (check && strcmp(r->HardInterface, "J1708") == 0) {
        char text[64] = {};
        GetQEMProfileString("Main", "QEMVersion", "V1.1.1", text, sizeof text, state);
        if (Older(ParseVersion(text), 3, 8, 7)) {
            MarkCorrected(c);
            // This mask, value and bit position combination is refused with an error instead of
            // being converted by UpdateJ1708VirtParms.
            if (strcmp(r->AcceptMask, "0xFF00FFFF") == 0 && strcmp(r->AcceptValue, "0x8000EE00") == 0 &&
                r->DataBitPosition == 40) {
                VLog(c, T("TEXT_J1708DATABASE_CHANGED"), kLogError, nullptr);
                result = 0;
            } else {
                UpdateJ1708VirtParms(r);
                VLog(c, T("TEXT_J1708CHANNELS_UPDATED"), kLogWarning, nullptr);
            }
        }
    }
    char *end = nullptr;
    const float parsed = strtof(invalid.c_str(), &end);
    // The text parses only if strtof consumed at least one character, so an empty value counts as
    // missing.
    const bool parses = end != invalid.c_str();
    // Without checks a missing invalid value becomes 0; with checks it falls back to the data base
    // maximum, and a given value must lie within the data base limits unless the channel is of the
    // float type.
    if (!check) {
        r->Invalid = parses ? parsed : 0.0f;
    } else if (!parses) {
        r->Invalid = r->SigDataMax;
    } else {
        r->Invalid = parsed;
        if (c->ChanDataType != 32 && (r->Invalid > r->SigDataMax || r->Invalid < r->SigDataMin)) {
            VLog(c,
                 F("TEXT_INVALID_VALUE_EXCEEDS_LIMITS", static_cast<double>(r->SigDataMin),
                   static_cast<double>(r->SigDataMax), c->Units),
                 kLogError, nullptr);
            result = 0;
        }
    }
    // For calibrated channels the full scale is compared with the signal range: 0 to 2^bits-1 for
    // PCM, the data base limits otherwise. A mismatch is only a warning and does not fail the
    // load.
    if (check && IsCalibrated(c)) {
        const float lo = code == kPcm ? 0.0f : r->SigDataMin;
        const float hi = code == kPcm ? PcmMax(r->SrcDataBitLength) : r->SigDataMax;
        int adjusted = 0;
        if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
            VLog(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), c->Units),
                 kLogWarning, nullptr);
    }
    if (check && !ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
        VLog(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    // The spec text is rebuilt only after a successful load, so a failed load leaves the old text.
    if (result)
        XDVirtualBldSpecStr(c);
    return result;
}

int Save(int code, _genchan *c, TQEMWriteProfileState *state) {
    _genvirtxdcr *r = Rec(c);
    // The generic fields are written first, then the PCM-only or common virtual keys, mirroring
    // Load's order.
    GenXdcrSave(c, &r->Gen, state);
    auto put = [&](const char *key, const std::string &v) { WriteQEMProfileString(c->Section, key, v.c_str(), state); };
    // %g gives the shortest form that strtof in Load reads back, e.g. 0.5 as "0.5" and 5 as "5".
    auto g = [](float v) { return FormatString("%g", static_cast<double>(v)); };
    if (code == kPcm) {
        put("VB_PCMAVTName", r->PCMAVTName);
        put("VB_RawSigUnits", r->Gen.SigUnits);
        put("VB_SrcDataBitLength", FormatString("%ld", static_cast<long>(r->SrcDataBitLength)));
        put("VB_PCMAVTCal", FormatString("%d", r->PCMAVTCal));
        put("VB_ManualCal", FormatString("%d", r->ManualCal));
    } else {
        put("VB_SigUnits", r->Gen.SigUnits);
    }
    put("VB_HardInterface", r->HardInterface);
    put("VB_DataBase", r->DataBase);
    // Written as hex without prefix, which Load reads back with base 16.
    put("VB_DBChecksum", FormatString("%lX", static_cast<unsigned long>(r->DBChecksum)));
    put("VB_AcceptMask", r->AcceptMask);
    put("VB_AcceptValue", r->AcceptValue);
    put("VB_Request", r->Request);
    put("VB_DataFormatStr", r->DataFormat);
    put("VB_DataBitLength", FormatString("%ld", static_cast<long>(r->DataBitLength)));
    put("VB_DataBitPosition", FormatString("%ld", static_cast<long>(r->DataBitPosition)));
    // %hd expects a short, the type DataFrameSize is stored in.
    put("VB_DataFrameSize", FormatString("%hd", r->DataFrameSize));
    put("VB_DataFrameRate", g(r->DataFrameRate));
    put("VB_SigDataType", FormatString("%lu", static_cast<unsigned long>(r->SigDataType)));
    put("VB_SigDataOffset", g(r->SigDataOffset));
    put("VB_SigDataScale", g(r->SigDataScale));
    put("VB_SigDataMin", g(r->SigDataMin));
    put("VB_SigDataMax", g(r->SigDataMax));
    put("VB_ActiveQuery", FormatString("%d", r->ActiveQuery));
    put("VB_QueryRate", g(r->QueryRate));
    put("VB_Expires", g(r->Expires));
    put("VB_RequestWait", g(r->RequestWait));
    put("VB_Invalid", g(r->Invalid));
    return 1;
}

int FilList(int code, _genchan *c, FILE *f) {
    _genvirtxdcr *r = Rec(c);
    // The generic listing runs even without a file, and the function reports success either way.
    GenXdcrFilList(c, &r->Gen, f);
    if (f == nullptr)
        return 1;
    // Floats are widened to double for the %g conversions.
    auto d = [](float v) { return static_cast<double>(v); };
    auto yes = [](int v) { return v ? "Yes" : "No"; };
    fprintf(f, "    Hard Interface  = %s\n", r->HardInterface);
    fprintf(f, "    Data Base File  = %s\n", r->DataBase);
    fprintf(f, "    D.B. Checksum   = 0x%08lX\n", static_cast<unsigned long>(r->DBChecksum));
    fprintf(f, "    Accept Mask     = %s\n", r->AcceptMask);
    fprintf(f, "    Accept Value    = %s\n", r->AcceptValue);
    fprintf(f, "    Request         = %s\n", r->Request);
    fprintf(f, "    Data Format     = %s\n", r->DataFormat);
    fprintf(f, "    Data Bit Length = %ld\n", static_cast<long>(r->DataBitLength));
    fprintf(f, "    Data Bit Pos    = %ld\n", static_cast<long>(r->DataBitPosition));
    fprintf(f, "    Data Frame Size = %hd words\n", r->DataFrameSize);
    fprintf(f, "    Data Frame Rate = %g Hz\n", d(r->DataFrameRate));
    fprintf(f, "    DataBase Offset = %g\n", d(r->SigDataOffset));
    fprintf(f, "    DataBase Scale  = %g\n", d(r->SigDataScale));
    fprintf(f, "    DataBase Min    = %g\n", d(r->SigDataMin));
    fprintf(f, "    DataBase Max    = %g\n", d(r->SigDataMax));
    fprintf(f, "    Active Querying = %s\n", yes(r->ActiveQuery));
    fprintf(f, "    Query Rate      = %g Hz\n", d(r->QueryRate));
    fprintf(f, "    Expiration Time = %g secs\n", d(r->Expires));
    fprintf(f, "    Invalid Value   = %g\n", d(r->Invalid));
    fprintf(f, "    Request Wait    = %g secs\n", d(r->RequestWait));
    // For PCM the listed signal range is the one written to the device, 0 to 2^bits-1, not the
    // data base limits shown above.
    if (code == kPcm) {
        fprintf(f, "    AVT Name        = %s\n", r->PCMAVTName);
        fprintf(f, "    Signal Units    = %s\n", r->Gen.SigUnits);
        fprintf(f, "    Src Data Size   = %ld bits\n", static_cast<long>(r->SrcDataBitLength));
        fprintf(f, "    Signal Min      = %g\n", 0.0);
        fprintf(f, "    Signal Max      = %g\n", d(PcmMax(r->SrcDataBitLength)));
        fprintf(f, "    AVT Cal Defined = %s\n", yes(r->PCMAVTCal));
        fprintf(f, "    Man Cal Defined = %s\n", yes(r->ManualCal));
    }
    return 1;
}

int BatchKIV(int code, _genchan *c) {
    _genvirtxdcr *r = Rec(c);
    // Fills batch values for the channel from its connector; when the connector does not parse,
    // the failure is recorded and DeviceID is still written with channel 0.
    Batch b(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    if (!VirtualConnIDParse(code, c->ConnID, board, &channel))
        b.fail("Connector");
    b.value("DeviceID", FormatString("%d", channel));
    // The generic record and a factor of 1.0 go in with the commit.
    return b.commit(true, &r->Gen, 1.0f);
}

int XdcrFileEx(int code, _genchan *c, int32_t slot, void *image, int32_t *overridden) {
    // Callers may pass null for overridden; the flag is then written to a local so the code below
    // needs no null checks.
    int32_t dummy = 0;
    if (overridden == nullptr)
        overridden = &dummy;
    *overridden = 0;
    const VirtKind *k = KindOf(code);
    // Slots outside the kind's channel count are refused, e.g. slot 128 on a vehicle bus board but
    // not on a CAT PCM board, which has 254.
    if (c == nullptr || c->XdcrRec == nullptr || image == nullptr || k == nullptr || slot < 0 || slot >= k->channels)
        return 0;
    _genvirtxdcr *r = Rec(c);
    const float master = c->Shared != nullptr ? c->Shared->MasterSampleRate : 0.0f;
    const auto n = static_cast<size_t>(slot);
    // Sets the slot's bit in the image's channel bitmap, one 32-bit word per 32 slots; slot 40
    // sets bit 8 of the word at byte 4.
    Or32(image, 4 * (n / 32), 1u << (n % 32));
    // The PCM image has a 64-byte bitmap before its blocks, the others 32 bytes. For the 128-slot
    // kinds the amplifier records begin at 37792, which is 32 + 295 × 128, right after the last
    // block.
    const size_t blockAt = (code == kPcm ? 64 : 32) + kBlockSize * n;
    const size_t amplAt = (code == kPcm ? 74996 : 37792) + kAmplSize * n;
    auto *bytes = static_cast<uint8_t *>(image);
    // The block is built with the interface the channel's connector and hard interface name
    // resolve to, and the decimation from the master rate to the channel's rate.
    GenVirtXdcrConstruct(c, GenVirtXdcrHardIF(c), Decimation(master, c->SampleRate), bytes + blockAt, overridden);
    // An uncalibrated channel gets slope 0 and intercept FSMax; this is stored in the record
    // itself, so it persists after the image is built.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    GenVirtAmplConstruct(c, c->FSMin, c->FSMax, r->Gen.CalSlope, r->Gen.CalIntercept, bytes + amplAt);
    return 1;
}

int SetUnAvail(int code, _genchan *c) {
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    // A connector that does not parse has no slot to mark, and this is not treated as an error.
    if (!VirtualConnIDParse(code, c->ConnID, board, &channel))
        return 1;
    _genhard *h = BoardOfChannel(c, c->HardType);
    auto *a = h != nullptr ? reinterpret_cast<TVirtAvail *>(h->Avail) : nullptr;
    // Marks the channel's slot as taken on its board, only when the board has an availability
    // table and the channel lies within it.
    if (a != nullptr && a->Free != nullptr && channel >= 0 && channel < a->NumChans)
        a->Free[channel] = 0;
    return 1;
}

int AvailConn(int code, _genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    const VirtKind *k = KindOf(code);
    // An unknown code skips the match and goes straight to the form check.
    if (k != nullptr && MatchAvailVirtualNetConn(c->Shared, k->prefix, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    *wellFormed = VirtualConnIDParse(code, c->ConnID, board, &channel) ? 1 : 0;
    return 0;
}

int Chk4Run(int code, _genchan *c) {
    _genvirtxdcr *r = Rec(c);
    // Checks stop at the first failure, in this order: board and interface configuration,
    // calibration, then consistency, each shown in the main window.
    if (!ChkGenVirtHardConfig(QEM_MAIN_WND, c, 0) || !CheckGoodCal(QEM_MAIN_WND, c, r->Gen.CalExpSpan) ||
        !ChkGenVirtConsistent(QEM_MAIN_WND, c, 0, 1))
        return 0;
    // Only vehicle bus channels (code 107) are checked against their board's ECN.
    if (code == 107 && !ChkVehBusECN(QEM_MAIN_WND, c->NodeName, BoardOf(c->ConnID).c_str(), c->Shared))
        return 0;
    return 1;
}

int ChkLoadX(_genchan *c) {
    // Both checks run before the results are combined, so each logs its own problems even when the
    // other fails.
    const int hard = ChkGenVirtHardConfig(nullptr, c, 0);
    const int consistent = ChkGenVirtConsistent(nullptr, c, 0, 0);
    return hard && consistent ? 1 : 0;
}

// The high-level type's divisors: a low rate is reached by averaging k samples of a
// faster one.
[[maybe_unused]] void RateDivisors(int32_t d, float rate, uint32_t *first, uint32_t *second) {
    // d times rate decides which rule applies. Above 99990 averaging is used only below 0.99 Hz
    // with k from 1/rate; otherwise below 1.59 Hz k comes from 1.6/rate, e.g. 0.5 Hz passes 3.2 to
    // RoundCount.
    const float product = static_cast<float>(d) * rate;
    uint32_t k = 1;
    if (product > 99990.0f) {
        if (rate < 0.99f)
            k = static_cast<uint32_t>(RoundCount(1.0 / static_cast<double>(rate)));
    } else if (rate < 1.59f) {
        k = static_cast<uint32_t>(RoundCount(1.6 / static_cast<double>(rate)));
    }
    // A k of 0 would divide by zero below, so it is raised to 1; with k 1 the first divisor is d
    // itself.
    if (k == 0)
        k = 1;
    *first = static_cast<uint32_t>(d) / k;
    *second = k;
}

} // namespace

// ---- exported functions of the six types ----

QEM_CAPI const char *XdcrVirtHardNameStr(int xdcrType) {
    const VirtKind *k = KindOf(xdcrType);
    // Maps the type code to its hard kind and asks for that kind's name; null for a code not in
    // kKinds.
    return k != nullptr ? GetVirtHardNameStr(k->hardKind) : nullptr;
}

QEM_CAPI char *XDVirtualBldSpecStr(_genchan *c) {
    if (c == nullptr || c->SpecText == nullptr)
        return nullptr;
    // Builds e.g. "[name] FS=0/100 psi" from the data type name, full scale and units; at most 256
    // bytes are written.
    snprintf(c->SpecText, 256, "[%s] FS=%g/%g %s", DataTypeName(c->ChanDataType).c_str(),
             static_cast<double>(c->FSMin), static_cast<double>(c->FSMax), c->Units);
    return c->SpecText;
}

QEM_CAPI _hardinterface *GenVirtXdcrHardIF(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    // The board name comes from the connector, and the interface is looked up on that board by the
    // channel's stored hard interface name; any missing step gives null.
    if (!VirtualConnIDParse(XdcrTypeOf(c), c->ConnID, board, &channel))
        return nullptr;
    return FindInterface(VirtBoard(c, board), Rec(c)->HardInterface);
}

QEM_CAPI int GenVirtXdcrConstruct(_genchan *c, _hardinterface *iface, int32_t divisor, void *block,
                                  int32_t *overridden) {
    // Null overridden is redirected to a local; the flag is cleared first so it is set only when
    // the interface changes a query setting below.
    int32_t dummy = 0;
    if (overridden == nullptr)
        overridden = &dummy;
    *overridden = 0;
    if (c == nullptr || c->XdcrRec == nullptr || block == nullptr)
        return 0;
    const _genvirtxdcr *r = Rec(c);
    const int code = r->Gen.XdcrType;
    // The whole block is zeroed first, so fields not written below, such as the baud rate and PCM
    // words, stay 0.
    memset(block, 0, kBlockSize);
    PutHead(block, c);
    PutF(block, 80, c->SampleRate);
    uint32_t first = 0, second = 1;
    // RateDivisors gives the decimation and averaging pair for the channel's rate; the initial
    // values are replaced in every case.
    RateDivisors(divisor, c->SampleRate, &first, &second);
    Put32(block, 84, first);
    Put32(block, 88, second);
    PutI(block, 92, r->Gen.PrerunZeroMode);
    PutF(block, 96, r->Gen.PrerunZeroValue);
    Put32(block, 100, static_cast<uint32_t>(c->ChanDataType));
    int32_t active = r->ActiveQuery;
    float rate = r->QueryRate;
    // The interface limits the channel's own query settings: a passive interface turns active
    // querying off, and a faster query rate than the interface allows is lowered to its rate.
    // Either change sets overridden.
    if (active && iface != nullptr) {
        if (iface->Passive) {
            active = 0;
            *overridden = 1;
        } else if (rate > iface->QueryRate) {
            rate = iface->QueryRate;
            *overridden = 1;
        }
    }
    PutI(block, 104, active);
    PutF(block, 108, rate);
    PutStr(block, 112, 16, r->HardInterface);
    PutStr(block, 128, 32, r->AcceptMask);
    PutStr(block, 160, 32, r->AcceptValue);
    PutStr(block, 192, 16, r->DataFormat);
    PutI(block, 208, r->DataBitLength);
    PutI(block, 212, r->DataBitPosition);
    // PCM values are scaled by the calibration, so the device receives identity scaling and the
    // raw range 0 to 2^bits-1 in place of the data base values.
    const bool pcm = code == kPcm;
    PutF(block, 216, pcm ? 0.0f : r->SigDataOffset);
    PutF(block, 220, pcm ? 1.0f : r->SigDataScale);
    PutF(block, 224, pcm ? 0.0f : r->SigDataMin);
    PutF(block, 228, pcm ? PcmMax(r->SrcDataBitLength) : r->SigDataMax);
    PutStr(block, 232, 32, r->Request);
    PutI(block, 264, c->HasValidFlags);
    PutF(block, 268, r->Expires);
    PutF(block, 272, r->Invalid);
    PutF(block, 276, r->RequestWait);
    if (iface != nullptr) {
        PutI(block, 280, iface->SrcAddrOverride);
        static_cast<uint8_t *>(block)[284] = iface->SrcAddr;
        // Only vehicle bus (107) and DIO vehicle bus bank (119) channels on a CAN or PWM interface
        // copy a float baud rate from the first four bytes of the interface settings into bytes
        // 285..288.
        if ((code == 107 || code == 119) && HasBaud(iface->Name) && iface->Settings != nullptr) {
            float baud = 0.0f;
            memcpy(&baud, iface->Settings, sizeof baud);
            PutF(block, 285, baud);
        }
        // The PCM settings begin with two 16-bit words, word length type then input type; the
        // block takes them in reverse order, input type at 291 and word length type at 293.
        if (pcm && iface->Settings != nullptr) {
            int16_t words[2] = {}; // word length type, input type
            memcpy(words, iface->Settings, sizeof words);
            Put16(block, 291, static_cast<uint16_t>(words[1]));
            Put16(block, 293, static_cast<uint16_t>(words[0]));
        }
    }
    // The frame size fills bytes 289..290, between the baud rate and the PCM words.
    Put16(block, 289, static_cast<uint16_t>(r->DataFrameSize));
    return 1;
}

QEM_CAPI int GenVirtAmplConstruct(_genchan *c, float lo, float hi, float slope, float intercept, void *block) {
    if (c == nullptr || c->XdcrRec == nullptr || block == nullptr)
        return 0;
    const _genvirtxdcr *r = Rec(c);
    // The amplifier record takes the full scale and calibration first; the virtual scale and
    // offset follow at bytes 20 and 24.
    PutAmpl(block, lo, hi, slope, intercept);
    // Float type channels and PCM channels get identity scaling, scale 1 and offset 0, since their
    // values are not scaled by the data base here.
    const bool identity = c->ChanDataType == 32 || r->Gen.XdcrType == kPcm;
    PutF(block, 20, identity ? 1.0f : r->SigDataScale);
    PutF(block, 24, identity ? 0.0f : r->SigDataOffset);
    return 1;
}

QEM_CAPI int ChkInvalidValue(HWND window, _genchan *c, int mode) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    const _genvirtxdcr *r = Rec(c);
    // Float type channels always pass; the others pass when the invalid value lies within the data
    // base limits, both ends inclusive.
    if (c->ChanDataType == 32 || (r->Invalid >= r->SigDataMin && r->Invalid <= r->SigDataMax))
        return 1;
    // Mode 1 fails silently and mode 2 fails with a message; any other mode lets an out-of-range
    // value pass.
    if (mode == 1)
        return 0;
    if (mode == 2) {
        Notify(window != nullptr ? window : QEM_MAIN_WND,
               F("TEXT_GENVIRT_INVALID_VALUE", static_cast<double>(r->SigDataMin), static_cast<double>(r->SigDataMax),
                 c->Units),
               "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    return 1;
}

QEM_CAPI int GenVirtXdcrCopy(_genchan *source, _genchan *target) {
    // Copies the whole _genvirtxdcr record; both channels must be present.
    return source != nullptr && target != nullptr && CopyRecord(source, target, sizeof(_genvirtxdcr)) ? 1 : 0;
}

QEM_CAPI int GenVirtXdcrDestroy(_genchan *c) {
    if (c != nullptr)
        FreeRecord(c);
    return 1;
}

// Lists "node : board : interface : data base" for each data base of each interface on each board
// whose prefix is moduleType, and returns the count.
QEM_CAPI int GetVirtUserDataBases(const char *moduleType, TSharedGlobal *shared, _tstrList **list) {
    if (moduleType == nullptr || shared == nullptr || shared->HardItems == nullptr)
        return 0;
    int lines = 0;
    for (uint32_t i = 0; i < shared->NumHard; ++i) {
        _genhard *h = shared->HardItems[i];
        if (h == nullptr || h->Prefix == nullptr || h->ModRec == nullptr || strcmp(h->Prefix, moduleType) != 0)
            continue;
        for (_ptrList *p = static_cast<_virtmod *>(h->ModRec)->Interfaces; p != nullptr; p = p->next) {
            const auto *e = static_cast<const _hardinterface *>(p->data);
            if (e == nullptr)
                continue;
            for (_tstrList *d = e->DBs; d != nullptr; d = d->next) {
                const std::string line = FormatString("%s : %s : %s : %s", h->NodeName, h->BoardID, e->Name,
                                                      d->text != nullptr ? d->text : "");
                // With a null list the lines are still counted, so the function can be called just
                // to count them.
                if (list != nullptr)
                    TStrListAdd(list, line.c_str());
                ++lines;
            }
        }
    }
    return lines;
}

QEM_CAPI int ChkGenVirtHardConfig(HWND window, _genchan *c, int) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    const _genvirtxdcr *r = Rec(c);
    const int code = r->Gen.XdcrType;
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    // A connector that does not parse, or a board that is missing or of another kind, fails
    // without any message; only interface and data base problems are reported.
    if (!VirtualConnIDParse(code, c->ConnID, board, &channel))
        return 0;
    _genhard *h = VirtBoard(c, board);
    if (h == nullptr)
        return 0;
    const _hardinterface *e = FindInterface(h, r->HardInterface);
    const std::string name = HardName(code);
    if (e == nullptr) {
        Report(window, c, F("TEXT_GENVIRT_INT_NOCONFIG", r->HardInterface, name.c_str(), FirstID(c)),
               "VB_HardInterface");
        return 0;
    }
    // Only the CAT PCM (108) and CAT ECM (109) kinds also need their data base name and checksum
    // to match the interface's.
    if (code != 108 && code != 109)
        return 1;
    // The interface must list exactly one data base, and its name must equal the channel's.
    if (e->NumDBs != 1 || strcmp(FirstDB(e), r->DataBase) != 0) {
        Report(window, c, F("TEXT_GENVIRT_BADDBFILE", name.c_str(), r->DataBase, FirstID(c)), "VB_DataBase");
        return 0;
    }
    // The channel's checksum must equal the interface's first checksum; a missing checksum table
    // fails.
    if (e->Checksums == nullptr || e->Checksums[0] != r->DBChecksum) {
        Report(window, c, F("TEXT_GENVIRT_BADDBCHKSUM", name.c_str(), r->DataBase, FirstID(c)), "VB_DBChecksum");
        return 0;
    }
    return 1;
}

QEM_CAPI int UpdateJ1708VirtParms(_genvirtxdcr *r) {
    if (r == nullptr)
        return 0;
    // Digits d1 .. d8 after "0x"; a shorter text gives what it holds.
    auto digits = [](const char *text, size_t from, size_t count) {
        // The text is read up to 32 characters. The index is 1-based after "0x", so digit 3 sits
        // at string index 4; a start past the end gives an empty part.
        const std::string t(text, strnlen(text, 32));
        const size_t at = 2 + from - 1;
        return at < t.size() ? t.substr(at, count) : std::string();
    };
    // The special case covers mask 0xFF00FFFF at bit position 32 with one of the two accept values
    // listed.
    const bool special = strcmp(r->AcceptMask, "0xFF00FFFF") == 0 && r->DataBitPosition == 32 &&
                         (strcmp(r->AcceptValue, "0x80007C01") == 0 || strcmp(r->AcceptValue, "0x80007F01") == 0);
    auto convert = [&](char *text, size_t size) {
        // Special texts keep digits 3-4, insert "FF", then keep digits 5-6: mask "0xFF00FFFF"
        // becomes "0x00FFFF" and value "0x80007C01" becomes "0x00FF7C". Others keep digits 3-6, so
        // "0x12345678" becomes "0x3456".
        const std::string fresh = special ? "0x" + digits(text, 3, 2) + "FF" + digits(text, 5, 2)
                                          : "0x" + digits(text, 3, 4);
        snprintf(text, size, "%s", fresh.c_str());
    };
    convert(r->AcceptMask, sizeof r->AcceptMask);
    convert(r->AcceptValue, sizeof r->AcceptValue);
    // The bit position moves by 8 in the special case and by 16 otherwise, with the digits dropped
    // above.
    r->DataBitPosition -= special ? 8 : 16;
    r->DBChecksum = 0x177451;
    return 1;
}

// Hard kind of a type code, or 0 when the code is unknown.
int VirtKindOfXdcrType(int xdcrType) {
    const VirtKind *k = KindOf(xdcrType);
    return k != nullptr ? k->hardKind : 0;
}

// Reverse of VirtKindOfXdcrType; the hard kinds in kKinds are all different, so each maps back to
// one code, and an unknown kind gives 0.
int VirtXdcrTypeOfKind(int kind) {
    for (const VirtKind &k : kKinds)
        if (k.hardKind == kind)
            return k.code;
    return 0;
}

QEM_CAPI int GenVirtXdcrFromDBParm(_virtdbparm *e, _genchan *c) {
    if (e == nullptr || c == nullptr || c->XdcrRec == nullptr)
        return 0;
    _genvirtxdcr *r = Rec(c);
    const int code = r->Gen.XdcrType;
    const bool pcm = code == kPcm;
    // Data base fields are fixed-size and may fill their space without a terminator, so each is
    // read up to a limit; measurand and description are capped at 15 and 63 characters.
    auto text = [](const char *src, size_t cap) { return std::string(src, strnlen(src, cap)); };
    Copy(r->HardInterface, sizeof r->HardInterface, text(e->Interface, sizeof e->Interface));
    Copy(c->NodeName, sizeof c->NodeName, text(e->NodeName, sizeof e->NodeName));
    Copy(c->ConnID, sizeof c->ConnID, text(e->ConnID, sizeof e->ConnID));
    // A channel without IDs gets a single fresh ID buffer. If either allocation fails, 0 is
    // returned with the IDs left null.
    if (c->NumIDs < 1 || c->IDs == nullptr) {
        GenXdcrDestroy(c);
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        if (c->IDs == nullptr)
            return 0;
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (c->IDs[0] == nullptr) {
            free(c->IDs);
            c->IDs = nullptr;
            return 0;
        }
        c->NumIDs = 1;
    }
    Copy(c->IDs[0], QEM_ITEM_ID_SIZE, text(e->ID, sizeof e->ID));
    Copy(c->Type, sizeof c->Type, text(e->Measurand, 15));
    Copy(c->Description, sizeof c->Description, text(e->Description, 63));
    Copy(r->AcceptMask, sizeof r->AcceptMask, text(e->AcceptMask, sizeof e->AcceptMask));
    Copy(r->AcceptValue, sizeof r->AcceptValue, text(e->AcceptValue, sizeof e->AcceptValue));
    Copy(r->Request, sizeof r->Request, text(e->Request, sizeof e->Request));
    Copy(r->DataFormat, sizeof r->DataFormat, text(e->DataFormat, sizeof e->DataFormat));
    r->DataBitLength = e->BitLength;
    r->DataBitPosition = e->BitPosition;
    r->DataFrameSize = static_cast<int16_t>(e->DataFrameSize);
    r->DataFrameRate = e->FrameRate;
    r->SigDataOffset = e->Offset;
    r->SigDataScale = e->Scale;
    r->Expires = e->Expires;
    r->RequestWait = e->RequestWait;
    // PCM channels keep the data base description as their AVT name and have separate raw and
    // engineering units; the other kinds use the data base units for both.
    if (pcm) {
        Copy(r->PCMAVTName, sizeof r->PCMAVTName, text(e->Description, 63));
        Copy(r->Gen.SigUnits, sizeof r->Gen.SigUnits, text(e->SigUnits, 15));
        Copy(c->Units, sizeof c->Units, text(e->Units, 15));
        r->PCMAVTCal = e->AVTCal;
        r->ManualCal = e->ManualCal;
        r->SrcDataBitLength = e->SrcBitSize;
    } else {
        Copy(r->Gen.SigUnits, sizeof r->Gen.SigUnits, text(e->Units, 15));
        Copy(c->Units, sizeof c->Units, text(e->Units, 15));
    }
    const int bits = e->BitLength;
    const char letter = e->DataFormat[0];
    // Limits count as given only when Max exceeds Min; otherwise they come from the format's full
    // range through scale and offset.
    const bool defined = e->Max > e->Min;
    // Unsigned formats up to 32 bits. E.g. 12 bits with scale 0.1, offset -40 and no limits gives
    // type 272 and 65535 × 0.1 - 40 = 6513.5 as the maximum, with the offset -40 as the minimum.
    if (letter == 'U' && bits <= 32) {
        const double full = bits <= 8 ? 255.0 : bits <= 16 ? 65535.0 : 4294967296.0;
        r->SigDataType = bits <= 8 ? 264 : bits <= 16 ? 272 : 288;
        r->SigDataMin = defined ? e->Min : e->Offset;
        r->SigDataMax = defined ? e->Max : static_cast<float>(full * e->Scale + e->Offset);
    } else if (letter == 'S' && bits <= 32) {
        const double low = bits <= 8 ? -128.0 : bits <= 16 ? -32768.0 : -2147483648.0;
        const double high = bits <= 8 ? 127.0 : bits <= 16 ? 32767.0 : 2147483648.0;
        r->SigDataType = bits <= 8 ? 776 : bits <= 16 ? 784 : 800;
        r->SigDataMin = defined ? e->Min : static_cast<float>(low * e->Scale + e->Offset);
        r->SigDataMax = defined ? e->Max : static_cast<float>(high * e->Scale + e->Offset);
    } else if (letter == 'F') {
        r->SigDataType = 32;
        r->SigDataMin = e->Min;
        r->SigDataMax = e->Max;
    }
    // A missing or out-of-range invalid value becomes the maximum; this is written back into the
    // data base entry as well as the channel.
    if (!e->InvalidDefined || e->Invalid > r->SigDataMax || e->Invalid < r->SigDataMin) {
        e->Invalid = r->SigDataMax;
        e->InvalidDefined = 1;
    }
    r->Invalid = e->Invalid;
    // Only CAT PCM and CAT ECM channels take the row's data type; the other kinds stay of the
    // float type.
    c->ChanDataType = code == 108 || code == 109 ? static_cast<int32_t>(r->SigDataType) : 32;
    c->FSMin = r->SigDataMin;
    c->FSMax = r->SigDataMax;
    _genxdcr &gen = r->Gen;
    gen.CalSteps = 2;
    double slope = 1.0, intercept = 0.0;
    // Non-PCM channels get an identity two-step calibration, 0 to 0 and 1 to 1, with slope 1 and
    // intercept 0.
    if (!pcm) {
        gen.Step[0] = {2, 0.0f, 0.0f};
        gen.Step[1] = {3, 1.0f, 1.0f};
    } else if (!e->ManualCal) {
        slope = e->Scale;
        intercept = e->Offset;
        gen.Step[0] = {2, e->Offset, 0.0f};
        gen.Step[1] = {3, e->Scale, 1.0f};
    } else {
        const _calstep s[2] = {{e->CalMode[0], e->CalEngValue[0], e->CalSigValue[0]},
                               {e->CalMode[1], e->CalEngValue[1], e->CalSigValue[1]}};
        // A step in mode 1 or 3 is a span step; the first such step is used, and the other step is
        // the point the intercept is taken from.
        auto isSpan = [](int mode) { return mode == 1 || mode == 3; };
        const int span = isSpan(s[0].Mode) ? 0 : isSpan(s[1].Mode) ? 1 : -1;
        int point = 1;
        float expSpan = gen.CalExpSpan;
        if (span < 0) {
            // With no span step the slope is through both points. E.g. (signal 10, value 0) and
            // (110, 100) give slope 1, intercept -10, and an expected span of 100 when both steps
            // are mode 0.
            slope = (static_cast<double>(s[1].EngValue) - s[0].EngValue) /
                    (static_cast<double>(s[1].SigValue) - s[0].SigValue);
            if (s[0].Mode == 0 && s[1].Mode == 0)
                expSpan = fabsf(s[1].EngValue - s[0].EngValue);
        } else {
            point = 1 - span;
            // With a span step the slope is its value over its signal, e.g. value 50 at signal 25
            // gives 2; a mode 1 span step also sets the expected span.
            slope = static_cast<double>(s[span].EngValue) / static_cast<double>(s[span].SigValue);
            if (s[span].Mode == 1)
                expSpan = s[span].EngValue;
        }
        intercept = s[point].EngValue - slope * s[point].SigValue;
        // Equal signals or a zero span signal would store a slope no device can use.
        if (!std::isfinite(slope) || !std::isfinite(intercept) || slope == 0.0) {
            Notify(QEM_MAIN_WND, F("TEXT_CAL_SLOPE_NOT_FINITE", FirstID(c)), "TEXT_CAP_QEM", kInfo);
            XDVirtualBldSpecStr(c);
            return 0;
        }
        // The steps and expected span are stored only after the slope and intercept pass the
        // check, so a failed calibration leaves them unchanged.
        gen.Step[0] = s[0];
        gen.Step[1] = s[1];
        gen.CalExpSpan = expSpan;
    }
    gen.CalSlope = static_cast<float>(slope);
    gen.CalIntercept = static_cast<float>(intercept);
    // The calibration date is set to today except for a PCM manual calibration the row marks as
    // not defined.
    if (!(pcm && e->ManualCal && e->CalDefined == 0))
        SetToday(c);
    // The spec text is rebuilt on success and also on the failed-slope path above.
    XDVirtualBldSpecStr(c);
    return 1;
}

// ---- the exported operations of the six prefixes ----

#define GENVIRT_TYPE(P, CODE)                                                                                          \
    QEM_CAPI int32_t P##Init(_genchan *c) { return Init(CODE, c); }                                                  \
    QEM_CAPI int32_t P##Copy(_genchan *source, _genchan *target, int32_t) { return GenVirtXdcrCopy(source, target); } \
    QEM_CAPI int32_t P##Destroy(_genchan *c) { return GenVirtXdcrDestroy(c); }                                       \
    QEM_CAPI int32_t P##Load(_genchan *c, TQEMReadProfileState *s, int32_t check) { return Load(CODE, c, s, check); } \
    QEM_CAPI int32_t P##Save(_genchan *c, TQEMWriteProfileState *s) { return Save(CODE, c, s); }                     \
    QEM_CAPI int32_t P##FilList(_genchan *c, FILE *f) { return FilList(CODE, c, f); }                                \
    QEM_CAPI int32_t P##BatchKIV(_genchan *c) { return BatchKIV(CODE, c); }                                          \
    QEM_CAPI int32_t P##XdcrFileEx(_genchan *c, int32_t, int32_t slot, void *image, int32_t *overridden) {           \
        return XdcrFileEx(CODE, c, slot, image, overridden);                                                         \
    }                                                                                                                \
    QEM_CAPI int32_t P##SetUnAvail(_genchan *c) { return SetUnAvail(CODE, c); }                                      \
    QEM_CAPI int32_t P##Chk4Run(_genchan *c) { return Chk4Run(CODE, c); }                                            \
    QEM_CAPI int32_t P##ChkLoadX(_genchan *c) { return ChkLoadX(c); }                                                \
    QEM_CAPI int32_t P##AvailConn(_genchan *c, int32_t *wellFormed) { return AvailConn(CODE, c, wellFormed); }      \
    QEM_CAPI int32_t P##CheckRate(_genchan *c) { return GenXdcrCheckRate(c, CODE); }

// Each line defines the thirteen exported operations of one prefix, passing its type code to the
// shared bodies; the codes must match kKinds.
GENVIRT_TYPE(XDMS_VBUS, 107)
GENVIRT_TYPE(XDMS_CATPCM, 108)
GENVIRT_TYPE(XDMS_CATECM, 109)
GENVIRT_TYPE(XDMS_MPBSER, 111)
GENVIRT_TYPE(XDMS_DIOGPS, 117)
GENVIRT_TYPE(XDMS_DIOVBB, 119)
