// fuzz-libs: qemmsmain qemfxhard qemfxchan qemmschn qemfxsoft qemfxdata qemmsdat qemiden
// Arbitrary bytes as a setup file: the document reads them through every module, writes
// what it kept and empties itself again. It must end, stay bounded and never crash,
// whatever counts, names and values the file holds. Bit 0 of the first byte asks to
// read on without hardware.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "msgtable.h"
#include "qemmsmain.h"
#include "../testing/qemfixture/scratchinstall.h"

// The item types are found by name in the process; naming one entry of each library
// keeps the linker from dropping it.
extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);
// Start-up reads the filter tables through the transducer library.
extern "C" int LoadKIVFilters(TSharedGlobal *);
// The generic data mode checks of the load are found by name in the data mode library.
extern "C" int32_t GENDATAVerify(_gendata *, HWND);

namespace {

int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit};
int (*volatile const g_filters)(TSharedGlobal *) = LoadKIVFilters;
int32_t (*volatile const g_generic)(_gendata *, HWND) = GENDATAVerify;

std::string g_dir;

int quiet(HWND, const char *, const char *, UINT type) {
    // Questions are declined, so that nothing is saved over or shown.
    switch (type & 0xff) {
    case QEM_BUTTONS_YESNOCANCEL:
    case QEM_BUTTONS_OKCANCEL: return QEM_ANSWER_CANCEL;
    case QEM_BUTTONS_YESNO: return QEM_ANSWER_NO;
    default: return QEM_ANSWER_OK;
    }
}

void put(const std::string &name, const std::string &text) {
    FILE *f = fopen((g_dir + "/" + name).c_str(), "w");
    if (f == nullptr)
        abort();
    fputs(text.c_str(), f);
    fclose(f);
}

void cleanUp() {
    TAPI_Instance_Destroy();
    for (const char *name : {"setup.qem", "saved.qem", "LoadQEM.log", "QemMS.ini", "QemMSRes.ini"})
        unlink((g_dir + "/" + name).c_str());
    qemfixture::removeScratchFilterTables(g_dir);
    rmdir(g_dir.c_str());
}

// Starts in a scratch directory and returns to the caller's: the fuzzer reads its seeds
// by relative paths. The load log stays in the scratch directory.
bool start() {
    if (g_types[0] == nullptr || g_filters == nullptr || g_generic == nullptr)
        return false;
    char cwd[4096];
    char tmpl[] = "/tmp/qemsetupfuzz.XXXXXX";
    if (getcwd(cwd, sizeof cwd) == nullptr || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        return false;
    g_dir = tmpl;
    put("QemMSRes.ini", "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
                        "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
                        "[DataMods]\nNumDataMods=2\nData_1=Data FXDATA x\nData_2=Late FXDATALATE x\n"
                        "[IdenStyle]\nIden__=Ident QEMIDEN x\n"
                            + std::string(qemfixture::kScratchFilterFamilies));
    if (!qemfixture::writeScratchFilterTables(g_dir))
        return false;
    put("QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(quiet);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    TAPI_Set_InstallDir(g_dir.c_str());
    atexit(cleanUp);
    const bool made = TAPI_Instance_Create() != nullptr;
    snprintf(SharedGlobal.Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", g_dir.c_str());
    return chdir(cwd) == 0 && made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started)
        abort();
    const std::string file = g_dir + "/setup.qem";
    FILE *f = fopen(file.c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", file.c_str());
    int32_t hardLoaded = 0;
    if (PQemMain->FileRead(nullptr, hardLoaded, size > 0 ? (data[0] & 1) : 0))
        PQemMain->FileWrite((g_dir + "/saved.qem").c_str());
    PQemMain->FileInitNew();
    return 0;
}
