// fuzz-libs: kivmstack qemmsutl qemmschn
// The filter-set reader on arbitrary resource ini text: it never writes past a filter
// record's fields, a success reads all four families, a failure names one result code,
// and the free leaves nothing behind.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kivboards.h"
#include "qem_filters.h"
#include "msgtable.h"

#include "../testing/qemfixture/scratchinstall.h"

// The transducer library's table loader, which the reader looks up by name.
extern "C" int LoadKIVFilters(TSharedGlobal *);
int (*volatile const g_loader)(TSharedGlobal *) = LoadKIVFilters;

namespace {

char g_path[64];
void removeTree() {
    std::error_code ec;
    if (strcmp(g_path, "/tmp") != 0) std::filesystem::remove_all(g_path, ec);
}

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "filtersets_fuzz: %s\n", what);
        abort();
    }
}

bool terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// A private directory, removed at exit (kept in static storage, which outlives the
// exit handlers): the installation, with the scratch tables ("bw.flt" and "none.flt" in
// both folders) that an input may name.
const std::string &folder() {
    static std::string dir;
    char *path = g_path;
    if (path[0] == '\0') {
        snprintf(path, sizeof g_path, "%s", "/tmp/filtersets_fuzzXXXXXX");
        if (mkdtemp(path) == nullptr) snprintf(path, sizeof g_path, "%s", "/tmp");
        else atexit(removeTree);
        dir = path;
        check(dir == "/tmp" || qemfixture::writeScratchFilterTables(dir), "tables written");
    }
    return dir;
}

int silent(HWND, const char *, const char *, UINT) { return 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetUserNotifyProc(silent);
    const std::string ini = folder() + "/QemMSRes.ini";
    FILE *f = fopen(ini.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    static TSharedGlobal g{};
    snprintf(g.Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s", ini.c_str());
    snprintf(g.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", folder().c_str());
    int code = -1;
    check(g_loader != nullptr, "table loader");
    const int ok = LoadQEMFilterSets(&g, &code, 1);
    check(ok ? code == 0 : (code >= 1 && code <= 5), "result code");
    const struct {
        uint32_t n;
        _filtertable *t;
    } families[] = {{g.NumLLBStdFilters, g.LLBStdFilters},
                    {g.NumLLBPwrFilters, g.LLBPwrFilters},
                    {g.NumHLSStdFilters, g.HLSStdFilters},
                    {g.NumHLSPwrFilters, g.HLSPwrFilters}};
    for (int i = 0; i < 4; ++i) {
        if (ok || i + 1 < code) check(families[i].n > 0 && families[i].t != nullptr, "family read");
        for (uint32_t k = 0; k < families[i].n; ++k) {
            const _filtertable &t = families[i].t[k];
            // The tables are loaded only when all four lists are, and kept only on success.
            check(ok ? t.Entries != nullptr : t.Entries == nullptr, "tables loaded only when all four lists are");
            if (code >= 1 && code <= 4) check(t.Name[0] == '\0', "no table named before all four lists are read");
            check(terminated(t.IniName, sizeof t.IniName) && terminated(t.IniName2, sizeof t.IniName2) &&
                      terminated(t.FileName, sizeof t.FileName) && terminated(t.Name, sizeof t.Name),
                  "fields end inside their size");
        }
    }
    FreeQEMFilterSets(&g);
    check(g.LLBStdFilters == nullptr && g.HLSPwrFilters == nullptr && g.NumLLBStdFilters == 0, "freed");
    return 0;
}
