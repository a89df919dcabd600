// fuzz-libs: qemmsmain qemfxhard qemfxchan qemmschn qemfxsoft qemfxdata qemiden
// Two things a device or a file gives the hardware list: the paths of the virtual
// hardware data bases a device lists (first byte even) and the engineering change
// master list (first byte odd). A path judged good names a plain folder and file that
// stay beneath the data base folder; the master list is read, counted and freed again
// whatever its rows hold.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "../libs/main/src/virtres.h"
#include "msgtable.h"
#include "qemmsmain.h"
#include "../testing/qemfixture/scratchinstall.h"

extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);
// Start-up reads the filter tables through the transducer library.
extern "C" int LoadKIVFilters(TSharedGlobal *);

namespace {

int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit};
int (*volatile const g_filters)(TSharedGlobal *) = LoadKIVFilters;

std::string g_dir;

int quiet(HWND, const char *, const char *, UINT) { return QEM_ANSWER_NO; }

void put(const std::string &name, const std::string &text) {
    FILE *f = fopen((g_dir + "/" + name).c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void cleanUp() {
    TAPI_Instance_Destroy();
    for (const char *name : {"ECN_masterlist.txt", "QemMS.ini", "QemMSRes.ini"})
        unlink((g_dir + "/" + name).c_str());
    qemfixture::removeScratchFilterTables(g_dir);
    rmdir(g_dir.c_str());
}

bool start() {
    if (g_types[0] == nullptr || g_filters == nullptr)
        return false;
    char cwd[4096];
    char tmpl[] = "/tmp/qemresfuzz.XXXXXX";
    if (getcwd(cwd, sizeof cwd) == nullptr || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        return false;
    g_dir = tmpl;
    put("QemMSRes.ini", "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
                        "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
                        "[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n[IdenStyle]\nIden__=Ident QEMIDEN x\n"
                            + std::string(qemfixture::kScratchFilterFamilies));
    if (!qemfixture::writeScratchFilterTables(g_dir))
        return false;
    put("QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(quiet);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    TAPI_Set_InstallDir(g_dir.c_str());
    atexit(cleanUp);
    const bool made = TAPI_Instance_Create() != nullptr;
    return chdir(cwd) == 0 && made;
}

void judgePath(const std::string &path) {
    std::string iface, db;
    if (qemmain::splitVirtResPath(path, &iface, &db) != qemmain::VirtResName::Ok)
        return;
    // What reaches the installation: plain, bounded names that cannot climb or split.
    for (const std::string &name : {iface, db})
        if (name.empty() || name.find_first_of("/\\.\0", 0, 4) != std::string::npos || name == ".." ||
            name.size() >= 64)
            abort();
    if (iface.size() >= 16)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started)
        abort();
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        judgePath(rest);
        return 0;
    }
    put("ECN_masterlist.txt", rest);
    _ptrList *lists = nullptr;
    const int32_t r = PHardMod->CreateMasterECNLists(&lists);
    int boards = 0;
    for (_ptrList *e = lists; e != nullptr; e = e->next) {
        const auto *b = static_cast<const ECNMasterBoard *>(e->data);
        int entries = 0;
        for (_ptrList *x = b->Entries; x != nullptr; x = x->next) {
            const auto *entry = static_cast<const ECNMasterEntry *>(x->data);
            if (entry->Number < 1000 || entry->Number > 9999 || entry->Description == nullptr)
                abort();
            ++entries;
        }
        if (entries != b->NumEntries || b->NumNotify > b->NumEntries)
            abort();
        ++boards;
    }
    // A corrupt file leaves nothing behind.
    if (r == 0 && lists != nullptr)
        abort();
    PHardMod->DestroyMasterECNLists(&lists);
    (void)boards;
    return 0;
}
