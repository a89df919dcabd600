// The channel list of the test initialised on a device, and the small operations the
// group meter uses to read, scale and bound live values.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "chan.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "qem_calldll.h"
#include "qempcfile.h"

using namespace chan;

namespace {

// Passed as the third argument of CreateQEMReadProfiler when LoadInitChanFile opens the extracted
// setup file.
constexpr uint32_t kSetupSections = 5000;
// Upper bound on Main/NumChanItems. A larger count fails the whole load in LoadInitChanFile before
// any channel is created.
constexpr int32_t kMaxChanItems = 5000;

// Reads into a buffer of size NUL bytes and then cuts the string at the first NUL. The result's
// length is therefore the text's own length, not size, and the buffer has an end even if the
// reader writes nothing.
std::string Read(TQEMReadProfileState *p, const char *sec, const char *key, const char *def, uint32_t size) {
    std::string buf(size, '\0');
    GetQEMProfileString(sec, key, def, buf.data(), size, p);
    buf.resize(strlen(buf.c_str()));
    return buf;
}

// snprintf with "%s" keeps at most size-1 characters and always NUL-terminates dest when size is
// above 0. Text too long for a fixed field is cut rather than overrunning it.
void CopyText(char *dest, size_t size, const std::string &text) { snprintf(dest, size, "%s", text.c_str()); }

// Whole text as an integer; anything else (empty, trailing characters, out of range)
// is refused so that the caller keeps its value.
bool ParseInt(const std::string &text, long *value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    // end == start means no digits were read, and *end != '\0' refuses trailing text such as
    // "12x". The range test keeps the value within int32 even where long is 64-bit. strtol skips
    // leading blanks, so " 7" gives 7, but "7 " is refused.
    if (end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = v;
    return true;
}

// Has no error check: text that does not start with a number gives 0.0f, because strtof returns 0
// when nothing converts.
float ParseFloat(const std::string &text) { return strtof(text.c_str(), nullptr); }

// Looks up the channel's type in the shared module table by TypeIdx. Returns null when the shared
// data or the table is missing, or when the index is outside 0..NumChanMods-1.
const TBaseModuleEntry *TypeOf(const _genchan *c) {
    const TSharedGlobal *g = c->Shared;
    if (g == nullptr || g->ChanMods == nullptr || c->TypeIdx < 0 || c->TypeIdx >= g->NumChanMods)
        return nullptr;
    return &g->ChanMods[c->TypeIdx];
}

// Builds the entry name from the type's prefix followed by op, so "XDMS_LOLEV" with "Init" gives
// "XDMS_LOLEVInit". It calls that entry in the type's library with the channel as its argument,
// and does nothing for a channel whose type cannot be found.
void CallTypeOp(_genchan *c, const char *op) {
    const TBaseModuleEntry *t = TypeOf(c);
    if (t == nullptr)
        return;
    const std::string name = std::string(t->prefix) + op;
    CallDLL(t->lib, name.c_str(), c);
}

// Linear search by exact prefix text. The first match wins, so a prefix listed twice resolves to
// the lower index. Returns -1 when there is no table or no match.
int FindChanType(const TSharedGlobal *g, const std::string &prefix) {
    for (int32_t i = 0; g->ChanMods != nullptr && i < g->NumChanMods; ++i)
        if (prefix == g->ChanMods[i].prefix)
            return i;
    return -1;
}

// The common keys of one item; 0 when its ID count cannot be taken.
int LoadItem(_genchan *c, const char *sec, TQEMReadProfileState *p) {
    // Each read passes a default text and a read size, and CopyText then bounds the result again
    // to the destination field.
    CopyText(c->NodeName, sizeof c->NodeName, Read(p, sec, "NodeName", "Error!", 256));
    long n = 0;
    // A missing or malformed NumIDs counts as 0, so the item gets no IDs instead of failing.
    if (!ParseInt(Read(p, sec, "NumIDs", "0", 16), &n))
        n = 0;
    // A count the type cannot hold fails the item; its IDs are not read.
    if (n < 0 || n > c->MaxIDs) {
        Notify(QEM_MAIN_WND, F("TEXT_INVALID_NUM_ID_NAMES", static_cast<int>(n)), "TEXT_CAP_QEM", kError);
        return 0;
    }
    if (n > 0) {
        c->IDs = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
        if (c->IDs == nullptr)
            return 0;
        // NumIDs grows only after each slot has been allocated. If an allocation fails partway
        // through, NumIDs counts exactly the slots that hold memory.
        c->NumIDs = 0;
        for (long i = 0; i < n; ++i) {
            c->IDs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            if (c->IDs[i] == nullptr)
                return 0;
            c->NumIDs = static_cast<int32_t>(i + 1);
            // ID keys are 1-based: n = 3 reads ID_1, ID_2 and ID_3 into IDs[0..2].
            const std::string key = FormatString("ID_%d", static_cast<int>(i + 1));
            CopyText(c->IDs[i], QEM_ITEM_ID_SIZE, Read(p, sec, key.c_str(), "", QEM_ITEM_ID_SIZE));
        }
    }
    CopyText(c->ConnID, sizeof c->ConnID, Read(p, sec, "Connector", "Error!", QEM_ITEM_ID_SIZE));
    c->SampleRate = ParseFloat(Read(p, sec, "SampleRate", "0", 16));
    CopyText(c->Description, sizeof c->Description, Read(p, sec, "Description_1", "Error!", 64));
    CopyText(c->Type, sizeof c->Type, Read(p, sec, "Type_1", "Error!", 16));
    CopyText(c->Units, sizeof c->Units, Read(p, sec, "Units_1", "Error!", 16));
    long dataType = 0;
    // ChanDataType is overwritten only when the text parses. The default "Error!" fails ParseInt,
    // so a missing key keeps whatever the type's Init set, for example 32 for the low-level type.
    if (ParseInt(Read(p, sec, "ChanDataType", "Error!", 16), &dataType))
        c->ChanDataType = static_cast<int32_t>(dataType);
    c->FSMin = ParseFloat(Read(p, sec, "FS_Min_1", "0", 32));
    c->FSMax = ParseFloat(Read(p, sec, "FS_Max_1", "0", 32));

    // Section points at the caller's section name only while the type's Load runs, and it is
    // cleared afterwards. sec belongs to the caller's loop iteration and would not outlive it.
    c->Section = const_cast<char *>(sec);
    const TBaseModuleEntry *t = TypeOf(c);
    const std::string name = std::string(t->prefix) + "Load";
    // The type's Load entry is looked up by the name prefix + "Load" and called with check 0. The
    // type therefore reads its own keys without running its validity checks.
    auto load = reinterpret_cast<int32_t (*)(_genchan *, TQEMReadProfileState *, int32_t)>(
        GetProcAddressW(t->lib, name.c_str()));
    if (load == nullptr)
        CallDLLError(name.c_str());
    const int32_t ok = load(c, p, 0);
    c->Section = nullptr;
    // Any nonzero result from Load becomes 1.
    return ok != 0 ? 1 : 0;
}

} // namespace

namespace chan {

// Appends one channel per ChanItem_n section, for n = 1..NumChanItems, to the end of the list at
// *head. Returns 1 only when every item's prefix names a known type and every item loads. On
// failure, the channels already appended stay linked for the caller to delete.
int LoadInitChanFile(TSharedGlobal *g, _genchan **head, const char *path) {
    TQEMReadProfileState *p = nullptr;
    const int read = CreateQEMReadProfiler(0, path, kSetupSections, &p);
    int result = read ? 1 : 0;
    long items = 0;
    // The item count must lie in 1..kMaxChanItems. A count of 0, including a missing or unparsed
    // key, fails silently; any other bad count is reported first.
    if (result && !ParseInt(Read(p, "Main", "NumChanItems", "0", 16), &items))
        items = 0;
    if (result && (items <= 0 || items > kMaxChanItems)) {
        if (items != 0)
            Notify(QEM_MAIN_WND, F("TEXT_INIT_CHANLIST_BAD_COUNT", static_cast<int>(items)), "TEXT_CAP_QEM", kError);
        result = 0;
    }
    // Walks to the current tail so new channels go after any already in the list. With an empty
    // list, tail stays null and the first new channel becomes *head.
    _genchan *tail = *head;
    while (tail != nullptr && tail->Next != nullptr)
        tail = tail->Next;
    for (long n = 1; result != 0 && n <= items; ++n) {
        const std::string sec = FormatString("ChanItem_%d", static_cast<int>(n));
        const std::string prefix = Read(p, sec.c_str(), "Prefix", "Error!", 16);
        const int type = FindChanType(g, prefix);
        // An unknown prefix is reported and sets result to 0. The continue only jumps to the loop
        // test, which then stops the loop.
        if (type < 0) {
            Notify(QEM_MAIN_WND, F("TEXT_CHANUNAVAIL", prefix.c_str()), "TEXT_CAP_QEM", kError);
            result = 0;
            continue;
        }
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        if (c == nullptr) {
            result = 0;
            break;
        }
        // The channel is linked in before Init and LoadItem run. If either fails, the channel is
        // still in the list, where ChanDeleteListInit will call its Destroy.
        if (tail == nullptr)
            *head = c;
        else
            tail->Next = c;
        tail = c;
        c->Next = nullptr;
        // TypeIdx and Shared must be set before CallTypeOp, because TypeOf reads both to find the
        // Init entry.
        c->TypeIdx = type;
        c->Shared = g;
        c->Prefix = g->ChanMods[type].prefix;
        CallTypeOp(c, "Init");
        // These fields are set after Init, so they hold these values whatever Init wrote to them.
        c->ObjectID = 0;
        c->TransducerID = 0;
        c->LongUnits[0] = '\0';
        c->LongDescription[0] = '\0';
        if (!LoadItem(c, sec.c_str(), p))
            result = 0;
    }
    // Runs on every path, including when the profiler could not be created.
    DestroyQEMReadProfiler(p);
    return result;
}

} // namespace chan

// Extracts the device's setup to a local file and loads its channel list. When selection is given,
// it then adds each channel whose NodeName matches node, or every channel when node is null. On
// any failure the selection goes back to its previous length and the whole list at *head is
// deleted.
QEM_CAPI int LoadInitChanList(TSharedGlobal *shared, _genchan **head, _ptrList **selection, const char *node) {
    if (shared == nullptr || head == nullptr)
        return 0;
    char path[QEM_PATH_LEN] = "";
    if (!ExtractQEMSetupToPC(shared, path, 0))
        return 0;
    // The previous FileIsCurrent is restored right after the load, so the forced value applies
    // only while this file is read.
    const uint32_t wasCurrent = shared->FileIsCurrent;
    // The device's setup was written by this program: nothing to translate.
    shared->FileIsCurrent = 1;
    int result = LoadInitChanFile(shared, head, path);
    shared->FileIsCurrent = wasCurrent;
    if (result && selection != nullptr) {
        // kept is the selection's length before this call, so the rollback removes only the
        // entries added here.
        int kept = 0;
        for (_ptrList *s = *selection; s != nullptr; s = s->next)
            ++kept;
        for (_genchan *c = *head; c != nullptr && result; c = c->Next)
            if ((node == nullptr || CompareIPAddress(c->NodeName, node)) && PtrListAdd(selection, c) < 0)
                result = 0;
        // The list is destroyed below: the selection must not keep pointers into it.
        while (!result && PtrListIdxDelete(selection, kept, 0) != nullptr) {
        }
    }
    if (!result)
        ChanDeleteListInit(shared, head);
    // The extracted file is removed whether or not the load succeeded.
    DeletePCFile(path);
    return result;
}

// Detaches the list before freeing it, so *head is already null while the nodes are destroyed.
// Each node with a non-negative TypeIdx has its type's Destroy entry called before free;
// CallTypeOp also skips any index beyond the table.
QEM_CAPI void ChanDeleteListInit(TSharedGlobal *, _genchan **head) {
    if (head == nullptr)
        return;
    _genchan *c = *head;
    *head = nullptr;
    while (c != nullptr) {
        _genchan *next = c->Next;
        if (c->TypeIdx >= 0)
            CallTypeOp(c, "Destroy");
        free(c);
        c = next;
    }
}

// Sends the device set's group at index to the reader for its kind, with that group's channel and
// device lists. Several groups share one reader and differ only in the number passed: indexes 0
// and 10 call GetGenDigPCGrpValues with 1 and 2. Returns 1 for bad arguments or for an index that
// has no reader.
QEM_CAPI int _TAPI_ReadSigData(float *values, TSpeKIVCardDevSet *set, TSharedGlobal *shared, int index) {
    if (set == nullptr || shared == nullptr || index < 0 || index >= KIV_CDS_COUNT)
        return 1;
    MiStCommObject *comm = shared->CommLink;
    const int chans = set->ChanCount[index];
    _ptrList *list = set->ChanList[index];
    const int devs = set->DevCount[index];
    _devList *dev = set->DevList[index];
    switch (index) {
    case 0:
        return GetGenDigPCGrpValues(comm, 1, chans, list, devs, dev, values);
    case 10:
        return GetGenDigPCGrpValues(comm, 2, chans, list, devs, dev, values);
    case 1:
        return GetHiLevGrpVoltages(comm, chans, list, devs, dev, values);
    case 2:
        return GetHlssGrpVoltages(comm, chans, list, devs, dev, 1, values);
    case 3:
        return GetLoLevGrpVoltages(comm, chans, list, devs, dev, 1, values);
    case 12:
        return GetBridgeGrpVoltages(comm, chans, list, devs, dev, 1, values);
    case 8:
        return GetGenTCGrpTemps(comm, 110, chans, list, devs, dev, values);
    case 9:
        return GetGenTCGrpTemps(comm, 113, chans, list, devs, dev, values);
    case 4:
        return GetGenVirtGrpSigValues(comm, 107, chans, list, devs, dev, values);
    case 5:
        return GetGenVirtGrpSigValues(comm, 111, chans, list, devs, dev, values);
    case 6:
        return GetGenVirtGrpSigValues(comm, 108, chans, list, devs, dev, values);
    case 7:
        return GetGenVirtGrpSigValues(comm, 109, chans, list, devs, dev, values);
    case 11:
        return GetGenVirtGrpSigValues(comm, 117, chans, list, devs, dev, values);
    case 13:
        return GetGenVirtGrpSigValues(comm, 119, chans, list, devs, dev, values);
    case 14:
        return GetUnivDigGrpValues(comm, chans, list, devs, dev, values);
    default:
        return 1;
    }
}

namespace {

// Whether the excitation scales the channel's signal, and the configured excitation.
void ExcitScaling(const _genchan *c, int code, int *on, float *volts) {
    *on = 0;
    *volts = 0.0f;
    // Codes 102 and 118 take the flag and the voltage straight from their records, while 112 asks
    // GetHlssExcitParms. Any other code leaves on = 0 and volts = 0.
    if (code == 102) {
        const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
        *on = r->ExcitProportional;
        *volts = r->Excitation;
    } else if (code == 118) {
        const auto *r = static_cast<const _bridgexdcr *>(c->XdcrRec);
        *on = r->ExcitProportional;
        *volts = r->Excitation;
    } else if (code == 112) {
        int32_t flag = 0;
        GetHlssExcitParms(c->XdcrRec, &flag, volts);
        *on = flag;
    }
}

} // namespace

// Returns raw unchanged when the channel has no generic transducer record.
QEM_CAPI float _TAPI_ScaleSigData(_genchan *channel, float raw, int engineering, float actualExcitation) {
    const _genxdcr *x = GetGenericXdcr(channel);
    if (x == nullptr)
        return raw;
    const bool cal = IsCalibrated(channel);
    const int code = x->XdcrType;
    if (code == 102 || code == 118 || code == 112) {
        int on = 0;
        float volts = 0.0f;
        ExcitScaling(channel, code, &on, &volts);
        if (engineering && cal) {
            // A calibrated engineering value scales raw by the configured excitation before the
            // calibration line. For example, raw 0.002 at 10 V with slope 1000 and intercept 5
            // gives 0.02 * 1000 + 5 = 25.
            const float value = on ? raw * volts : raw;
            return value * x->CalSlope + x->CalIntercept;
        }
        // Reached for signal values, or for uncalibrated channels. A proportional channel is
        // scaled by the excitation actually measured: raw 0.002 at 9.98 V gives 0.01996.
        return on ? raw * actualExcitation : raw;
    }
    // For other types, only the calibration line applies, and only for engineering values on
    // calibrated channels.
    if (engineering && cal)
        return raw * x->CalSlope + x->CalIntercept;
    return raw;
}

// Zeroes low and high, then fills them with the channel's saturation limits. Returns 0 for null
// outputs or a missing record. For the four full-scale codes it returns the result of
// GetKIVFullScales, and for any other code 1, with limits left at 0 for codes it does not know.
QEM_CAPI int _TAPI_GetChanSatLimits(int engineering, _genchan *channel, float *low, float *high) {
    if (low == nullptr || high == nullptr)
        return 0;
    *low = 0.0f;
    *high = 0.0f;
    const _genxdcr *x = GetGenericXdcr(channel);
    if (x == nullptr)
        return 0;
    const bool cal = IsCalibrated(channel);
    const TSharedGlobal *g = channel->Shared;
    switch (x->XdcrType) {
    case 101:
    case 102:
    case 112:
    case 118: {
        int work = 0;
        // For these codes, the signal range is found by running the full scales back through the
        // calibration line, (v - intercept) / slope. With slope 1000 and intercept 0, 2500 becomes
        // 2.5. This case returns directly and skips the engineering conversion at the end.
        const int ok = GetKIVFullScales(g != nullptr ? g->CommLink : nullptr, channel, low, high, &work);
        // A slope of 0 would give no signal range: the device's full scale stays.
        if (ok && cal && !engineering && x->CalSlope != 0.0f) {
            *low = (*low - x->CalIntercept) / x->CalSlope;
            *high = (*high - x->CalIntercept) / x->CalSlope;
        }
        return ok;
    }
    case 105:
        MpbDigPCGetSigLimits(static_cast<const _digpcxdcr *>(channel->XdcrRec)->XdcrMode, low, high);
        break;
    case 115:
        DioDigPCGetSigLimits(static_cast<const _diopcxdcr *>(channel->XdcrRec)->XdcrMode, low, high);
        break;
    case 120:
        UnivDigGetSigLimits(static_cast<const _univdigxdcr *>(channel->XdcrRec)->XdcrMode, low, high);
        break;
    case 110:
    case 113:
        TCGetSigLimits(static_cast<const _gentcxdcr *>(channel->XdcrRec)->TCType, low, high);
        break;
    case 108: {
        // Limits are 0 .. 2^bits - 1, so 12 bits gives 4095. A bit length outside 1..127 gives
        // 0..0.
        const int32_t bits = static_cast<const _genvirtxdcr *>(channel->XdcrRec)->SrcDataBitLength;
        *low = 0.0f;
        *high = bits > 0 && bits < 128 ? static_cast<float>(ldexp(1.0, bits) - 1.0) : 0.0f;
        break;
    }
    case 107:
    case 109:
    case 111:
    case 117:
    case 119: {
        const auto *v = static_cast<const _genvirtxdcr *>(channel->XdcrRec);
        *low = v->SigDataMin;
        *high = v->SigDataMax;
        break;
    }
    default:
        return 1;
    }
    // The cases that break here produce signal-unit limits. Calibrated channels asking for
    // engineering units get them mapped through the calibration line.
    if (engineering && cal) {
        *low = *low * x->CalSlope + x->CalIntercept;
        *high = *high * x->CalSlope + x->CalIntercept;
    }
    return 1;
}

// Returns 1 when the prefix exactly matches one of the listed meter prefixes (case-sensitive). The
// two bitwise prefixes count only when bitwise is 1.
QEM_CAPI int _TAPI_ChkValidDVMChanPrefix(const _genchan *channel, int bitwise) {
    static const char *const kMeter[] = {"XDMS_DIGPC",  "XDMS_DIOPC",  "XDMS_UDBIN", "XDMS_HILEV",  "XDMS_HLSS",
                                         "XDMS_BRIDGE", "XDMS_LOLEV",  "XDMS_ISOTC", "XDMS_STDTC",  "XDMS_VBUS",
                                         "XDMS_DIOVBB", "XDMS_MPBSER", "XDMS_DIOGPS", "XDMS_CATPCM", "XDMS_CATECM"};
    if (channel == nullptr || channel->Prefix == nullptr)
        return 0;
    for (const char *p : kMeter)
        if (strcmp(channel->Prefix, p) == 0)
            return 1;
    if (bitwise == 1 && (strcmp(channel->Prefix, "XDMS_DIGBWI") == 0 || strcmp(channel->Prefix, "XDMS_DIOBWI") == 0))
        return 1;
    return 0;
}

QEM_CAPI float GetLoLevBridgeMaxExcit(int32_t bridgeType, float ohms, float milliamps) {
    float v = 0.0f;
    switch (bridgeType) {
    case 0:
        v = 22.0f;
        break;
    case 1:
        v = milliamps * ohms / 1000.0f;
        break;
    case 2:
    case 3: {
        // Types 2 and 3 load the supply with ohms in parallel with 10000 ohms, doubled. For 350
        // ohms that is 338.16 ohms, doubled to 676.33, which gives about 19.6 V at 29 mA.
        const float parallel = ohms * 10000.0f / (ohms + 10000.0f);
        const float doubled = 2.0f * parallel;
        v = milliamps * doubled / 1000.0f;
        break;
    }
    default:
        return 0.0f;
    }
    return v > 22.0f ? 22.0f : v;
}
