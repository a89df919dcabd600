// fuzz-libs: qemmsmain qemfxhard qemfxchan qemmschn qemfxsoft qemfxdata qemiden
// Damaged data sets through the desktop's Wud reader: a hand-made card data set (its root
// alone, or joined with its component files) with bytes changed where the input says,
// then every walk of the reader, the keyword look-ups, the quick view and the
// translation. Each must end without reading outside the file; a translation that did
// not complete must leave the file byte for byte.
//
// Input: byte 0 picks the base set; then groups of three bytes: a 16-bit offset (little
// endian, taken modulo the set's length) and a byte XORed there. With bit 2 of byte 0 set
// the rest of the input is the data set itself: the seeds of that kind are sets the
// device wrote (testing/wudgen), RAM-disk sets and consolidated card sets of every data
// mode, which the fuzzer changes as it likes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../libs/main/tests/wudsets.h"
#include "msgtable.h"
#include "qemmsmain.h"
#include "../testing/qemfixture/scratchinstall.h"
#include "qemwud.h"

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
bool g_completed = false;

// Questions are answered Yes except the viewer's; the translation's completion is noted.
int answer(HWND, const char *text, const char *, UINT type) {
    // Without the host the message table is empty and the key stands for its text.
    if (strstr(text, "translation completed") != nullptr || strstr(text, "TEXT_WUD_FORMAT_TRANS") != nullptr)
        g_completed = true;
    if ((type & 0xff) == QEM_BUTTONS_OK)
        return QEM_ANSWER_OK;
    const bool viewer = strstr(text, "NotePad") != nullptr || strstr(text, "TEXT_VIEW_WITH_NOTEPAD") != nullptr;
    return viewer ? QEM_ANSWER_NO : QEM_ANSWER_YES;
}

void put(const std::string &name, const std::string &text) {
    FILE *f = fopen((g_dir + "/" + name).c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string get(const std::string &name) {
    std::ifstream in(g_dir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void cleanUp() {
    TAPI_Instance_Destroy();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

bool start() {
    if (g_types[0] == nullptr || g_filters == nullptr)
        return false;
    char tmpl[] = "/tmp/wudfuzz.XXXXXX";
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        return false;
    g_dir = tmpl;
    put("QemMSRes.ini", "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
                        "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
                        "[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n[IdenStyle]\nIden__=Ident QEMIDEN x\n"
                            + std::string(qemfixture::kScratchFilterFamilies));
    if (!qemfixture::writeScratchFilterTables(g_dir))
        return false;
    put("QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(answer);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    TAPI_Set_InstallDir(g_dir.c_str());
    atexit(cleanUp);
    const bool created = TAPI_Instance_Create() != nullptr;
    return chdir(here) == 0 && created;
}

void readers(const std::string &path) {
    FILE *f = WUD_OpenFile(path.c_str(), 1, 7, nullptr, nullptr, 0);
    if (f == nullptr)
        return;
    uint32_t n = 0;
    int32_t corrupt = 0, mismatch = 0, err = 0;
    WUD_NumRDAFiles(f, &n, &corrupt, 0);
    if (n > 4096)
        n = 4096;
    std::vector<uint32_t> sizes(n + 1), ends(n + 1), list(n + 1);
    uint32_t base = 0;
    WUD_RDAFileSizes(f, &base, n, sizes.data(), ends.data(), &corrupt, &mismatch, 0);
    for (uint32_t i = 0; i <= n; ++i)
        list[i] = i;
    uint32_t count = 0, *offsets = nullptr;
    WUD_GetChanListNames(f, n, n + 1, list.data(), &count, &offsets, &corrupt);
    if (count > n + 1 + 100000)
        abort();
    free(offsets);
    for (const char *name : {"DF_SetupFileName", "DF_NodeFileName", "Missing", ""}) {
        uint32_t len = 0;
        uint8_t *data = nullptr;
        if (WUD_GlbKeywordData(f, name, &len, &data, &err) && data[len] != 0)
            abort();
        free(data);
    }
    uint8_t *data = nullptr;
    uint32_t len = 0;
    WUD_ChanKeywordData(f, 512, "Units", &len, &data, &err);
    free(data);
    PQemMain->WUDQuickView(nullptr, f, "fuzz");
    WUD_CloseFile(f);
}

}  // namespace

// The translation and the quick view work in the working directory: each input runs in
// the scratch folder and gives the fuzzer its own back (it reads its corpus by relative
// paths).
struct InScratch {
    std::string back;
    InScratch() {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr || chdir(g_dir.c_str()) != 0)
            abort();
        back = here;
    }
    ~InScratch() {
        if (chdir(back.c_str()) != 0)
            abort();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started)
        abort();
    if (size == 0)
        return 0;
    InScratch scratch;
    static const wudsets::CardSet set = wudsets::makeCardSet();
    std::string bytes;
    if (data[0] & 4) {
        bytes.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    } else {
        bytes = (data[0] & 1) ? set.joined() : set.root;
        for (size_t i = 1; i + 3 <= size; i += 3) {
            const size_t at = (data[i] | (data[i + 1] << 8)) % bytes.size();
            bytes[at] = static_cast<char>(bytes[at] ^ data[i + 2]);
        }
        if (data[0] & 2)
            bytes.resize(bytes.size() - (data[size - 1] % bytes.size()));
    }
    put("set.wud", bytes);
    readers(g_dir + "/set.wud");
    put("x.wud", bytes);
    g_completed = false;
    PQemMain->WUDXlatMuxFrames((g_dir + "/x.wud").c_str(), 1);
    if (!g_completed && get("x.wud") != bytes)
        abort();
    if (g_completed && get("x.wud").size() != bytes.size())
        abort();
    return 0;
}
