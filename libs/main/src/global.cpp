// The shared global state, the library's entry point and its start-up and exit.
#include <unistd.h>

#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qempcfile.h"
#include "shim.h"

using namespace qemmain;

TSharedGlobal SharedGlobal;
uint8_t IsDirty;
char KIVName[16];
char *RC_DayofWeek[7];
QemMain *PQemMain;
_TAPI_CIdenModule *PIdenMod;
_TAPI_CHardModule *PHardMod;
_TAPI_CChanModule *PChanMod;
_TAPI_CSoftModule *PSoftMod;
_TAPI_CDataModule *PDataMod;

// The library's message slots; hidden, so that every library keeps its own table.
char *String[501];

namespace {

bool g_stringsFilled = false;
// The day names are split in a copy of their text: the message table's entry stays whole.
char g_dayNames[128];

// TAPI_Instance_Create's state: the handle cell and its two flags.
void **g_handle = nullptr;
uint8_t g_linksCreated = 0;
uint8_t g_librariesLoaded = 0;

// A joined path that does not fit its slot leaves the slot empty rather than naming
// another file.
void pathJoin(char *dest, const char *dir, const char *name) {
    const std::string joined = std::string(dir) + "/" + name;
    copyPath(dest, joined.size() < QEM_PATH_LEN ? joined.c_str() : "");
}

bool canOpen(const char *path) { return path[0] != '\0' && CanOpenPCFile(path) != 0; }

void missingConfig(const char *file, const char *dir) {
    notify(FormatString(msg("TEXT_MISSINGCONFIG"), file, dir), QEM_ICON_ERROR, QEM_BUTTONS_OK);
}

enum Kind { I16, I32, F32, PATH };
// Who reads a key at start: the library's ini reader, or the desktop program's reader of
// the display preferences (the headless host leaves those at 0).
enum Reader { LIBRARY, DISPLAY };
struct IniKey {
    const char *key;
    const char *def;
    Kind kind;
    size_t offset; // field offset, or the path slot for PATH
    Reader reader;
    PrefGroup group;
};
// Within a group the keys stand in the order its command writes them.
#define FIELD(k, d, t, f, g) {k, d, t, offsetof(TSharedGlobal, f), LIBRARY, PrefGroup::g}
#define SHOWN(k, d, f, g) {k, d, I32, offsetof(TSharedGlobal, f), DISPLAY, PrefGroup::g}
const IniKey kIniKeys[] = {
    SHOWN("ScopeTraceColor", "400", ScopeTraceColor, Scope),
    SHOWN("ScopeScreenColor", "0", ScopeScreenColor, Scope),
    SHOWN("ScopeAutoScale", "0", ScopeAutoScale, Scope),
    SHOWN("ScopeGridLines", "0", ScopeGridLines, Scope),
    SHOWN("ScopePrerunLine", "0", ScopePrerunLine, Scope),
    SHOWN("RTDisplayMode", "1", RTDisplayMode, RTDisplay),
    SHOWN("RTDispTraceColor", "400", RTDispTraceColor, RTDisplay),
    SHOWN("RTDispScreenColor", "0", RTDispScreenColor, RTDisplay),
    SHOWN("RTDispStripMode", "1", RTDispStripMode, RTDisplay),
    SHOWN("RTDispGridLines", "1", RTDispGridLines, RTDisplay),
    SHOWN("GrpDvmDisplayMode", "2", GrpDvmDisplayMode, GrpDvm),
    FIELD("RemoteControlMode", "0", I16, RemoteControlMode, RemoteMPB),
    FIELD("RemoteRunStopInBit", "1", I16, RemoteRunStopInBit, RemoteMPB),
    FIELD("RemoteRunningOutBit", "7", I16, RemoteRunningOutBit, RemoteMPB),
    FIELD("RemoteAlarmOutBit", "8", I16, RemoteAlarmOutBit, RemoteMPB),
    FIELD("RemoteRAMMemLowOutBit", "9", I16, RemoteRAMMemLowOutBit, RemoteMPB),
    FIELD("RemotePCMMemLowOutBit", "10", I16, RemotePCMMemLowOutBit, RemoteMPB),
    FIELD("RemoteRAMMemLowPercent", "10.0", F32, RemoteRAMMemLowPercent, RemoteMPB),
    FIELD("RemotePCMMemLowPercent", "10.0", F32, RemotePCMMemLowPercent, RemoteMPB),
    FIELD("DIO_RemoteControlMode", "0", I16, DIO_RemoteControlMode, RemoteDIO),
    FIELD("DIO_RemoteRunStopInBit", "9", I16, DIO_RemoteRunStopInBit, RemoteDIO),
    FIELD("DIO_RemoteRunningOutBit", "5", I16, DIO_RemoteRunningOutBit, RemoteDIO),
    FIELD("DIO_RemoteAlarmOutBit", "6", I16, DIO_RemoteAlarmOutBit, RemoteDIO),
    FIELD("DIO_RemoteRAMMemLowOutBit", "7", I16, DIO_RemoteRAMMemLowOutBit, RemoteDIO),
    FIELD("DIO_RemotePCMMemLowOutBit", "8", I16, DIO_RemotePCMMemLowOutBit, RemoteDIO),
    FIELD("DIO_RemoteRAMMemLowPercent", "10.0", F32, DIO_RemoteRAMMemLowPercent, RemoteDIO),
    FIELD("DIO_RemotePCMMemLowPercent", "10.0", F32, DIO_RemotePCMMemLowPercent, RemoteDIO),
    FIELD("UseDescLabel", "0", I32, UseDescLabel, General),
    FIELD("VerifyCtrlStep", "1", I32, VerifyCtrlStep, General),
    FIELD("CalToFSPercent", "10.0", F32, CalToFSPercent, General),
    FIELD("ShuntDevPercent", "1.0", F32, ShuntDevPercent, General),
    FIELD("ClockDelta", "10.0", F32, ClockDelta, General),
    FIELD("ChainAutoRange2Stop", "0", I32, ChainAutoRange2Stop, General),
    FIELD("ChainDeMux2Upload", "0", I32, ChainDeMux2Upload, General),
    FIELD("UnusedChanWarnMode", "1", I32, UnusedChanWarnMode, General),
    FIELD("AOMFileFormatPref", "3", I16, AOMFileFormatPref, General),
    FIELD("PromptForRunDesc", "1", I32, PromptForRunDesc, General),
    FIELD("VerifyInitPCMPurge", "1", I32, VerifyInitPCMPurge, General),
    FIELD("AllowInitNoCal", "0", I32, AllowInitNoCal, General),
    FIELD("SetCommOnFileOpen", "1", I32, SetCommOnFileOpen, General),
    FIELD("DoRemoteRamDisk", "0", I32, DoRemoteRamDisk, Specific),
    FIELD("DefPipeFrameSize_5x", "1", I32, DefPipeFrameSize_5x, Specific),
    FIELD("TrackTimHisMinMax", "0", I32, TrackTimHisMinMax, Specific),
    FIELD("DoInitFSCheckLLB", "1", I32, DoInitFSCheckLLB, Specific),
    FIELD("DoInitFSCheckHLS", "1", I32, DoInitFSCheckHLS, Specific),
    FIELD("DoInitFSCheckBRG", "1", I32, DoInitFSCheckBRG, Specific),
    FIELD("LLBShuntCalModePref", "3", I32, LLBShuntCalModePref, Specific),
    FIELD("UseDefaultLLBCalFilters", "1", I32, UseDefaultLLBCalFilters, Specific),
    {"LastCATPSetDir", "", PATH, QEM_PATH_CATPCMDIR, LIBRARY, PrefGroup::None},
    {"LastCATESetDir", "", PATH, QEM_PATH_CATECMDIR, LIBRARY, PrefGroup::None},
    {"LastCATFlowDir", "", PATH, QEM_PATH_CATFLOWDIR, LIBRARY, PrefGroup::None},
    {"LastQEMSetupDir", "", PATH, QEM_PATH_SETUPDIR, LIBRARY, PrefGroup::None},
    {"LastQEMDataFileDir", "", PATH, QEM_PATH_DATADIR, LIBRARY, PrefGroup::None},
};
#undef SHOWN
#undef FIELD


// Reads the keys of one reader from [Defaults]; a missing key takes its default and a
// text that does not convert gives 0, unclamped: the dialogs hold the ranges.
void readIniKeys(Reader reader) {
    TSharedGlobal &g = SharedGlobal;
    const char *ini = g.Paths[QEM_PATH_USERINI];
    for (const IniKey &k : kIniKeys) {
        if (k.reader != reader)
            continue;
        char value[256];
        const DWORD size = k.kind == PATH ? 256 : 16;
        GetPrivateProfileString("Defaults", k.key, k.def, value, size, ini);
        char *field = reinterpret_cast<char *>(&g) + k.offset;
        switch (k.kind) {
        case I16: {
            const int16_t v = static_cast<int16_t>(strtol(value, nullptr, 10));
            memcpy(field, &v, sizeof v);
            break;
        }
        case I32: {
            const int32_t v = toInt(value);
            memcpy(field, &v, sizeof v);
            break;
        }
        case F32: {
            const float v = strtof(value, nullptr);
            memcpy(field, &v, sizeof v);
            break;
        }
        case PATH: {
            char *slot = g.Paths[k.offset];
            copyPath(slot, value[0] != '\0' ? value : g.Paths[QEM_PATH_WORKDIR]);
            break;
        }
        }
    }
}

} // namespace

namespace qemmain {

bool writePrefGroup(PrefGroup group) {
    const TSharedGlobal &g = SharedGlobal;
    const char *ini = g.Paths[QEM_PATH_USERINI];
    for (const IniKey &k : kIniKeys) {
        if (k.group != group || group == PrefGroup::None)
            continue;
        const char *field = reinterpret_cast<const char *>(&g) + k.offset;
        char text[32];
        switch (k.kind) {
        case I16: {
            int16_t v;
            memcpy(&v, field, sizeof v);
            snprintf(text, sizeof text, "%hd", v);
            break;
        }
        case I32: {
            int32_t v;
            memcpy(&v, field, sizeof v);
            snprintf(text, sizeof text, "%d", static_cast<int>(v));
            break;
        }
        case F32: {
            float v;
            memcpy(&v, field, sizeof v);
            snprintf(text, sizeof text, "%g", static_cast<double>(v));
            break;
        }
        case PATH:
            continue;
        }
        // The first key the file does not take ends the group: the caller tells it.
        if (!WritePrivateProfileString("Defaults", k.key, text, ini))
            return false;
    }
    return true;
}

const char *prefsAddress() {
    return SharedGlobal.CommPrefs != nullptr ? SharedGlobal.CommPrefs->NetworkAddr : "";
}

void freeIds(char **ids, int32_t count) {
    if (ids == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        free(ids[i]);
    free(ids);
}

uint32_t highestSection(TQEMReadProfileState *profile, const char *stem) {
    if (profile == nullptr)
        return 0;
    const size_t n = strlen(stem);
    uint32_t best = 0;
    for (uint32_t i = 0; i < profile->knownCount; ++i) {
        const char *name = profile->names[i];
        // The item sections' stems differ in their first character: most names end
        // the test there.
        if (name == nullptr || (n != 0 && name[0] != stem[0]) || strncmp(name, stem, n) != 0)
            continue;
        const char *digits = name + n;
        if (*digits < '1' || *digits > '9')
            continue;
        // Digits to the end and no more than a 32-bit count, taken one by one: every
        // item section passes here once for each list.
        uint64_t v = 0;
        for (; *digits >= '0' && *digits <= '9' && v <= UINT32_MAX; ++digits)
            v = v * 10 + static_cast<uint64_t>(*digits - '0');
        if (*digits == '\0' && v <= UINT32_MAX && v > best)
            best = static_cast<uint32_t>(v);
    }
    return best;
}

namespace {

// Whether a known section has exactly that name. A list's last section stands near the
// end of the file, so the search starts there.
bool hasSection(const TQEMReadProfileState *profile, const std::string &name) {
    for (uint32_t i = profile != nullptr ? profile->knownCount : 0; i-- > 0;) {
        const char *here = profile->names[i];
        if (here != nullptr && here[0] == name[0] && name == here)
            return true;
    }
    return false;
}

} // namespace

int32_t boundedCount(TQEMReadProfileState *profile, const char *countKey, const char *stem, int32_t count) {
    if (count <= 0)
        return count;
    // With the section of the count itself present the highest is at least the count.
    if (hasSection(profile, numberedName(stem, count)))
        return count;
    const uint32_t top = highestSection(profile, stem);
    if (static_cast<uint32_t>(count) <= top)
        return count;
    logEntry(QEM_LOG_ERROR,
             FormatString("The count <%d> is above the %u \"%s\" sections present.", count, static_cast<unsigned>(top),
                          stem),
             "Main", countKey);
    return static_cast<int32_t>(top);
}

} // namespace qemmain

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_stringsFilled) {
        for (int i = 0; i < 500; ++i)
            String[i] = strdup("");
        g_stringsFilled = true;
    } else if (reason == DLL_PROCESS_DETACH && g_stringsFilled) {
        for (int i = 0; i < 500; ++i) {
            free(String[i]);
            String[i] = nullptr;
        }
        g_stringsFilled = false;
    }
    return TRUE;
}

QEM_CAPI void _TAPI_InitSharedGlobal(void) {
    TSharedGlobal &g = SharedGlobal;
    snprintf(g.FileVersion, sizeof g.FileVersion, "%s", "1.2");
    g.MasterSampleRate = 0;
    g.NumNodes = g.NumHard = g.NumChan = g.NumSoft = g.NumData = 0;
    // The derived arrays belong to the list upkeep; a new start finds none.
    free(g.NodeNames), g.NodeNames = nullptr;
    free(g.HardIDs), g.HardIDs = nullptr;
    free(g.ChanConnIDs), g.ChanConnIDs = nullptr;
    free(g.DataConnIDs), g.DataConnIDs = nullptr;
    free(g.ChanNodeAddrs), g.ChanNodeAddrs = nullptr;
    free(g.DataNodeAddrs), g.DataNodeAddrs = nullptr;
    free(g.ChanIDs), g.ChanIDs = nullptr;
    free(g.SoftIDs), g.SoftIDs = nullptr;
    free(g.DataIDs), g.DataIDs = nullptr;
    free(g.NodeItems), g.NodeItems = nullptr;
    free(g.HardItems), g.HardItems = nullptr;
    free(g.ChanItems), g.ChanItems = nullptr;
    free(g.SoftItems), g.SoftItems = nullptr;
    free(g.DataItems), g.DataItems = nullptr;
    g.Paths[QEM_PATH_SETUP][0] = '\0';
    g.Paths[QEM_PATH_BATCH][0] = '\0';
    g.ForeignSections = nullptr;
    AssignSetupKeyStrings(&g);

    // At most seven names: a longer text must not write past the array.
    snprintf(g_dayNames, sizeof g_dayNames, "%s", msg("TEXA_DAYOFWEEK"));
    int bars = 0;
    for (char *p = g_dayNames; *p != '\0'; ++p)
        if (*p == '|' && ++bars == 7) {
            *p = '\0';
            break;
        }
    for (char *&d : RC_DayofWeek)
        d = g_dayNames + strlen(g_dayNames); // an empty name where the text has none
    MakeResStrArray(g_dayNames, RC_DayofWeek);

    snprintf(KIVName, sizeof KIVName, "%s", "Vesk");
    CreateMiStCommObject(&g);
    g.MainWnd = nullptr;
    IsDirty = 0;
}

QEM_CAPI void _TAPI_GetIniFileParms(void) {
    TSharedGlobal &g = SharedGlobal;
    char *install = g.Paths[QEM_PATH_INSTALL];

    pathJoin(g.Paths[QEM_PATH_RESINI], install, "QemMSRes.ini");
    if (!canOpen(g.Paths[QEM_PATH_RESINI]))
        missingConfig("QemMSRes.ini", install);

    char cwd[257];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    copyPath(g.Paths[QEM_PATH_WORKDIR], cwd);

    pathJoin(g.Paths[QEM_PATH_USERINI], g.Paths[QEM_PATH_WORKDIR], "QemMS.ini");
    if (!canOpen(g.Paths[QEM_PATH_USERINI])) {
        char installed[QEM_PATH_LEN];
        pathJoin(installed, install, "QemMS.ini");
        if (canOpen(installed)) {
            if (!PCFileCopy(QEM_OWNER_DEFAULT, installed, g.Paths[QEM_PATH_USERINI]))
                notify(FormatString(msg("TEXT_NOCOPYCONFIG"), "QemMS.ini", install), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        } else {
            missingConfig("QemMS.ini", install);
        }
    }

    const char *ini = g.Paths[QEM_PATH_USERINI];
    readIniKeys(LIBRARY);
    LoadKIVCommPrefs(&g, ini);
}

// The virtual configuration data bases, in the order start-up loads and exit frees them.
constexpr int kVirtDbKinds[] = {1, 4, 5, 2, 3};

QEM_CAPI void _TAPI_GetIniDisplayParms(void) { readIniKeys(DISPLAY); }

QEM_CAPI int32_t _TAPI_LoadFileModules_Filters_DBs(void) {
    int failure = 0;
    if (!LoadQEMBaseModules(0, &SharedGlobal, &failure, 1, SharedGlobal.MainWnd)) {
        FreeQEMBaseModules(&SharedGlobal);
        return 0;
    }
    int code = 0;
    if (!LoadQEMFilterSets(&SharedGlobal, &code, 1)) {
        FreeQEMFilterSets(&SharedGlobal);
        FreeQEMBaseModules(&SharedGlobal);
        return 0;
    }
    // A kind without its data base folder simply stays empty.
    for (int kind : kVirtDbKinds)
        LoadVirtConfigFileParms(kind, &SharedGlobal);
    return 1;
}

QEM_CAPI void _TAPI_DeleteItemModules(void) {
    if (PIdenMod != nullptr) {
        PIdenMod->DeleteIden();
        PIdenMod->DeleteForeignSections();
        PIdenMod->DeleteNodeList();
        delete PIdenMod;
        PIdenMod = nullptr;
    }
    if (PHardMod != nullptr) {
        PHardMod->DeleteList(&SharedGlobal.HardList, 0);
        delete PHardMod;
        PHardMod = nullptr;
    }
    if (PChanMod != nullptr) {
        PChanMod->DeleteList();
        delete PChanMod;
        PChanMod = nullptr;
    }
    if (PSoftMod != nullptr) {
        PSoftMod->DeleteList();
        delete PSoftMod;
        PSoftMod = nullptr;
    }
    if (PDataMod != nullptr) {
        PDataMod->DeleteList();
        delete PDataMod;
        PDataMod = nullptr;
    }
}

QEM_CAPI void _TAPI_ExitInstance(uint8_t *librariesLoaded, uint8_t *linksCreated) {
    if (linksCreated != nullptr && *linksCreated)
        FreeMiStCommObject(&SharedGlobal);
    if (librariesLoaded != nullptr && *librariesLoaded) {
        FreeQEMFilterSets(&SharedGlobal);
        for (int kind : kVirtDbKinds)
            FreeVirtConfigFileParms(kind, &SharedGlobal);
        FreeQEMBaseModules(&SharedGlobal);
    }
    if (librariesLoaded != nullptr)
        *librariesLoaded = 0;
    if (linksCreated != nullptr)
        *linksCreated = 0;
}

QEM_CAPI int32_t TAPI_Set_InstallDir(const char *path) {
    if (path == nullptr || strlen(path) > QEM_PATH_LEN - 1)
        return 0;
    copyPath(SharedGlobal.Paths[QEM_PATH_INSTALL], path);
    return 1;
}

QEM_CAPI void *TAPI_Instance_Create(void) {
    if (g_handle != nullptr)
        TAPI_Instance_Destroy();
    _TAPI_InitSharedGlobal();
    g_linksCreated = 1;
    _TAPI_GetIniFileParms();
    if (!_TAPI_LoadFileModules_Filters_DBs()) {
        // Nothing stays made by a failed start: the link objects go too.
        _TAPI_ExitInstance(&g_librariesLoaded, &g_linksCreated);
        return nullptr;
    }
    g_librariesLoaded = 1;
    PIdenMod = new _TAPI_CIdenModule();
    PHardMod = new _TAPI_CHardModule();
    PChanMod = new _TAPI_CChanModule();
    PSoftMod = new _TAPI_CSoftModule();
    PDataMod = new _TAPI_CDataModule();
    PQemMain = new QemMain();
    g_handle = static_cast<void **>(malloc(sizeof(void *)));
    if (g_handle == nullptr) {
        TAPI_Instance_Destroy();
        return nullptr;
    }
    *g_handle = &SharedGlobal;
    return g_handle;
}

QEM_CAPI void TAPI_Instance_Destroy(void) {
    if (g_handle == nullptr && PQemMain == nullptr)
        return;
    _TAPI_DeleteItemModules();
    delete PQemMain;
    PQemMain = nullptr;
    // The hardware list went without upkeep; its arrays must not outlive its records.
    UpdateGlbHardList(&SharedGlobal);
    _TAPI_ExitInstance(&g_librariesLoaded, &g_linksCreated);
    free(g_handle);
    g_handle = nullptr;
}
