// Fixture transducer channel type "FXCHAN": up to four IDs; the connector "bad" is no
// connector, "busy" one that is taken; a rate must be positive.
#include <string>

#include "fxcommon.h"
#include "qem_filters.h"
#include "qemlists.h"
#include "shim.h"

QEM_CAPI int32_t FXCHANInit(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    c->XdcrRec = fx::newParms();
    c->MaxIDs = 4;
    c->ChanDataType = 32;
    snprintf(c->HardType, sizeof c->HardType, "%s", "FXHARD");
    return c->XdcrRec != nullptr;
}
QEM_CAPI int32_t FXCHANAvailConn(void *arg, int32_t *valid) {
    auto *c = static_cast<_genchan *>(arg);
    *valid = strcmp(c->ConnID, "bad") != 0;
    return strcmp(c->ConnID, "busy") != 0;
}
QEM_CAPI int32_t FXCHANCheckRate(void *arg) { return static_cast<_genchan *>(arg)->SampleRate > 0; }
QEM_CAPI int32_t FXCHANLoad(void *arg, TQEMReadProfileState *s, int32_t) {
    auto *c = static_cast<_genchan *>(arg);
    const int32_t ok = fx::load(c->XdcrRec, c->Section, s);
    // The parameter "logical" or "message" makes the channel a logical or a message
    // channel, as the data modes that need one of those inputs ask.
    if (ok) {
        const char *parm = static_cast<fx::Parms *>(c->XdcrRec)->parm;
        c->IsLogical = strcmp(parm, "logical") == 0;
        c->IsMessage = strcmp(parm, "message") == 0;
        // Fixture channels count as calibrated unless their parameter says "uncal".
        snprintf(c->CalDate, sizeof c->CalDate, "%s", strcmp(parm, "uncal") == 0 ? "" : "01/02/2026");
    }
    return ok;
}
QEM_CAPI int32_t FXCHANSave(void *arg, TQEMWriteProfileState *s) {
    auto *c = static_cast<_genchan *>(arg);
    return fx::save(c->XdcrRec, c->Section, s);
}
QEM_CAPI int32_t FXCHANDestroy(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    free(c->XdcrRec);
    c->XdcrRec = nullptr;
    fx::freeIds(c->IDs, c->NumIDs);
    return 1;
}
QEM_CAPI int32_t FXCHANSetUnAvail(void *) { return 1; }
QEM_CAPI int32_t FXCHANFilList(void *arg, FILE *f) { return fx::list(static_cast<_genchan *>(arg)->XdcrRec, f); }

// The transducer library reads the tables of the filter sets that start-up loads; the
// installation fixture's filter files hold no tables to read, so loading them succeeds
// and leaves the records as the filter sets filled them.
QEM_CAPI int LoadKIVFilters(TSharedGlobal *) { return 1; }
QEM_CAPI void DelKIVFilters(TSharedGlobal *) {}

// What the checks and the batch script of a test call.
QEM_CAPI int32_t FXCHANChkLoadX(void *arg) { return fx::check(static_cast<_genchan *>(arg)->XdcrRec, "ChkLoadX"); }
QEM_CAPI int32_t FXCHANChk4Run(void *arg) { return fx::check(static_cast<_genchan *>(arg)->XdcrRec, "Chk4Run"); }
QEM_CAPI int32_t FXCHANBatchKIV(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    return fx::batch(c->XdcrRec, "ch", c->NumIDs > 0 ? c->IDs[0] : nullptr, c->Shared ? c->Shared->BatchFile : nullptr);
}
// The processor board's interrupt divisor as the transducer library reports it: a channel
// of the node whose parameter is "isr=N" gives N (0: inconsistent); none gives -1.
QEM_CAPI int CHANChkMPBISRRates(HWND, const char *node, TSharedGlobal *shared, int) {
    for (_genchan *c = shared != nullptr ? shared->ChanList : nullptr; c != nullptr; c = c->Next) {
        const char *parm = static_cast<fx::Parms *>(c->XdcrRec)->parm;
        if (node != nullptr && strcmp(c->NodeName, node) == 0 && strncmp(parm, "isr=", 4) == 0)
            return atoi(parm + 4);
    }
    return -1;
}

// A bus message channel type "XDVBUSMSG" that behaves as the fixture channel: its
// connector names the bus board only.
#define FX_CHAN_ALIAS(P)                                                                                          \
    QEM_CAPI int32_t P##Init(void *a) { return FXCHANInit(a); }                                                   \
    QEM_CAPI int32_t P##AvailConn(void *a, int32_t *v) { return FXCHANAvailConn(a, v); }                          \
    QEM_CAPI int32_t P##CheckRate(void *a) { return FXCHANCheckRate(a); }                                         \
    QEM_CAPI int32_t P##Load(void *a, TQEMReadProfileState *s, int32_t f) { return FXCHANLoad(a, s, f); }         \
    QEM_CAPI int32_t P##Save(void *a, TQEMWriteProfileState *s) { return FXCHANSave(a, s); }                      \
    QEM_CAPI int32_t P##Destroy(void *a) { return FXCHANDestroy(a); }                                             \
    QEM_CAPI int32_t P##SetUnAvail(void *a) { return FXCHANSetUnAvail(a); }                                       \
    QEM_CAPI int32_t P##FilList(void *a, FILE *f) { return FXCHANFilList(a, f); }                                 \
    QEM_CAPI int32_t P##ChkLoadX(void *a) { return FXCHANChkLoadX(a); }                                           \
    QEM_CAPI int32_t P##Chk4Run(void *a) { return FXCHANChk4Run(a); }                                             \
    QEM_CAPI int32_t P##BatchKIV(void *a) { return FXCHANBatchKIV(a); }
FX_CHAN_ALIAS(XDVBUSMSG)

// Low-level and smart high-level channel types that behave as the fixture channel, with
// the filter names and reference shunts a test collects: the parameter "shunt=N" chooses
// reference shunt N (value 10 x N).
FX_CHAN_ALIAS(XDMS_LOLEV)
FX_CHAN_ALIAS(XDMS_HLSS)
// More hardware channel types, for the commands that group channels by board kind.
FX_CHAN_ALIAS(XDMS_BRIDGE)
FX_CHAN_ALIAS(XDMS_HILEV)
FX_CHAN_ALIAS(XDMS_DIGPC)
FX_CHAN_ALIAS(XDMS_ISOTC)

namespace {
// A 32-bit count, then that many 16-character names.
struct NameBlock {
    int32_t count;
    char names[2][16];
};
const NameBlock kHighFilters = {2, {"HLS_A", "HLS_B"}};
const NameBlock kHighCal = {1, {"HLS_CAL", ""}};
const char kLowFilters[2][16] = {"LLB_A", "LLB_B"};
const char kLowCal[2][16] = {"LLB_CAL1", "LLB_A"};
} // namespace

QEM_CAPI int32_t XDMS_LOLEVRefShunt(void *arg, int32_t *index, float *value) {
    auto *c = static_cast<_genchan *>(arg);
    const char *parm = static_cast<fx::Parms *>(c->XdcrRec)->parm;
    *index = strncmp(parm, "shunt=", 6) == 0 ? atoi(parm + 6) : 0;
    *value = 10.0f * static_cast<float>(*index);
    return 1;
}
// The types' answer: a count and pointers to the names in their tables.
QEM_CAPI int32_t XDMS_LOLEVFilterList(void *, TFilterFileList *out) {
    *out = TFilterFileList{2, {kLowFilters[0], kLowFilters[1]}};
    return 1;
}
QEM_CAPI int32_t XDMS_HLSSFilterList(void *, TFilterFileList *out) {
    *out = TFilterFileList{kHighFilters.count, {kHighFilters.names[0], kHighFilters.names[1]}};
    return 1;
}
// The calibration filters the transducer library chooses for the master rate.
QEM_CAPI int GetHLSCalFilterParms(HWND, float, TSharedGlobal *, const char *, float *rate, void **block) {
    *rate = 100.0f;
    *block = const_cast<NameBlock *>(&kHighCal);
    return 1;
}
QEM_CAPI int GetLLBCalFilterParms(HWND, float, TSharedGlobal *, const char *, float *rate, void **block) {
    *rate = 100.0f;
    *block = const_cast<char(*)[16]>(kLowCal);
    return 1;
}

// The channels of the setup copy a device holds, as the transducer library reads them for
// the commands on an initialised test: every "ChanItem_n" section of the copy whose type
// the installation registers, loaded by its type, only those of the node when one is
// named. The device link library is found in the process's global scope.
namespace {

std::string readKey(TQEMReadProfileState *p, const char *section, const char *key, const char *def) {
    char buf[300] = {};
    GetQEMProfileString(section, key, def, buf, sizeof buf, p);
    return buf;
}

void destroyChannels(_genchan **head) {
    _genchan *c = *head;
    *head = nullptr;
    while (c != nullptr) {
        _genchan *next = c->Next;
        if (c->TypeIdx >= 0 && c->Shared != nullptr) {
            const TBaseModuleEntry &t = c->Shared->ChanMods[c->TypeIdx];
            const std::string name = std::string(t.prefix) + "Destroy";
            auto destroy = reinterpret_cast<int32_t (*)(void *)>(GetProcAddressW(t.lib, name.c_str()));
            if (destroy != nullptr)
                destroy(c);
        }
        free(c);
        c = next;
    }
}

} // namespace

QEM_CAPI void ChanDeleteListInit(TSharedGlobal *, _genchan **head) {
    if (head != nullptr)
        destroyChannels(head);
}

QEM_CAPI int LoadInitChanList(TSharedGlobal *shared, _genchan **head, _ptrList **selection, const char *node) {
    using Extract = int (*)(TSharedGlobal *, char *, int);
    using Compare = int (*)(const char *, const char *);
    auto extract = reinterpret_cast<Extract>(GetProcAddress(nullptr, "ExtractQEMSetupToPC"));
    auto compare = reinterpret_cast<Compare>(GetProcAddress(nullptr, "CompareIPAddress"));
    if (shared == nullptr || head == nullptr || extract == nullptr || compare == nullptr)
        return 0;
    char path[QEM_PATH_LEN] = "";
    if (!extract(shared, path, 0))
        return 0;
    TQEMReadProfileState *p = nullptr;
    int ok = CreateQEMReadProfiler(0, path, 64, &p);
    const long items = ok ? strtol(readKey(p, "Main", "NumChanItems", "0").c_str(), nullptr, 10) : 0;
    _genchan *tail = nullptr;
    for (long n = 1; ok && n <= items && n <= 4096; ++n) {
        const std::string sec = "ChanItem_" + std::to_string(n);
        const std::string prefix = readKey(p, sec.c_str(), "Prefix", "");
        int type = -1;
        for (int32_t i = 0; i < shared->NumChanMods; ++i)
            if (prefix == shared->ChanMods[i].prefix)
                type = i;
        if (type < 0) {
            ok = 0;
            break;
        }
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        if (c == nullptr) {
            ok = 0;
            break;
        }
        (tail == nullptr ? *head : tail->Next) = c;
        tail = c;
        c->TypeIdx = type;
        c->Shared = shared;
        c->Prefix = shared->ChanMods[type].prefix;
        const TBaseModuleEntry &t = shared->ChanMods[type];
        const std::string init = prefix + "Init", load = prefix + "Load";
        auto initOp = reinterpret_cast<int32_t (*)(void *)>(GetProcAddressW(t.lib, init.c_str()));
        auto loadOp =
            reinterpret_cast<int32_t (*)(void *, TQEMReadProfileState *, int32_t)>(GetProcAddressW(t.lib, load.c_str()));
        if (initOp == nullptr || loadOp == nullptr || !initOp(c)) {
            ok = 0;
            break;
        }
        snprintf(c->NodeName, sizeof c->NodeName, "%s", readKey(p, sec.c_str(), "NodeName", "").c_str());
        snprintf(c->ConnID, sizeof c->ConnID, "%s", readKey(p, sec.c_str(), "Connector", "").c_str());
        const std::string id = readKey(p, sec.c_str(), "ID_1", "");
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        if (c->IDs != nullptr && (c->IDs[0] = static_cast<char *>(calloc(1, 13))) != nullptr) {
            snprintf(c->IDs[0], 13, "%s", id.c_str());
            c->NumIDs = 1;
        }
        c->Section = const_cast<char *>(sec.c_str());
        ok = loadOp(c, p, 1) != 0;
        c->Section = nullptr;
    }
    DestroyQEMReadProfiler(p);
    remove(d2u_path(path));
    if (ok && selection != nullptr)
        for (_genchan *c = *head; c != nullptr; c = c->Next)
            if (node == nullptr || compare(c->NodeName, node))
                PtrListAdd(selection, c);
    if (!ok)
        destroyChannels(head);
    return ok;
}

// The low-level group calibration preparation of the reference shunt checks: the
// fixture's channels need none on the device.
struct TSpeKIVCardDevSet;
QEM_CAPI int LOLEVELGrpCalPrep(TSpeKIVCardDevSet *set, float) { return set != nullptr ? 1 : 0; }
