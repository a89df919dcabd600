// fuzz-libs: qemmschn_objs kivmstack qemmsutl
// The filter table and coefficient file readers on arbitrary files: a table that loads
// holds its entries, each stage word inside its field, the stage counts and decimation
// factors in their ranges and finite gains; a refused one leaves nothing that the free
// cannot release. The first byte picks the 4- or 16-stage reader; the bytes up to the
// first NUL are the table file, the rest the coefficient file "c.cof".
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qemchan.h"
#include "items_fuzz.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "filtertable_fuzz: %s\n", what);
        abort();
    }
}

bool terminated(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

struct Install {
    std::string dir;
    Install() {
        char tmpl[] = "/tmp/filtfuzzXXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir = tmpl;
        mkdir((dir + "/sfilter").c_str(), 0700);
        mkdir((dir + "/hsfilter").c_str(), 0700);
    }
    ~Install() {
        for (const char *f : {"/sfilter/t.tbl", "/hsfilter/t.tbl", "/hsfilter/c.cof"}) unlink((dir + f).c_str());
        rmdir((dir + "/sfilter").c_str());
        rmdir((dir + "/hsfilter").c_str());
        rmdir(dir.c_str());
    }
    void put(const char *name, const std::string &text) const {
        FILE *f = fopen((dir + name).c_str(), "wb");
        if (f == nullptr) return;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Install install;
    static bool once = [] {
        SetUserNotifyProc(itemfuzz::silent);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const bool sixteen = (data[0] & 1) != 0;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string table = rest.substr(0, nul);
    const std::string coef = nul == std::string::npos ? std::string("1 0 1\n1\n") : rest.substr(nul + 1);
    install.put(sixteen ? "/hsfilter/t.tbl" : "/sfilter/t.tbl", table);
    install.put("/hsfilter/c.cof", coef);

    TSharedGlobal g{};
    snprintf(g.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", install.dir.c_str());
    _filtertable f{};
    snprintf(f.FileName, sizeof f.FileName, "t.tbl");
    int none = 0, bw8 = 0;
    const int r = sixteen ? Load16StageFilterTable(&f, &g, 1, &none, &bw8) : Load4StageFilterTable(&f, &g, 2, &none, &bw8);
    if (r) {
        check(terminated(f.Name, sizeof f.Name), "name");
        check(f.EntryCount >= 0 && (f.EntryCount == 0 || f.Entries != nullptr), "entries");
        for (int i = 0; i < f.EntryCount; ++i) {
            if (sixteen) {
                const auto &e = static_cast<const _filter16entry *>(f.Entries)[i];
                check(e.StageCount >= 0 && e.StageCount <= 16, "stage count");
                for (int s = 0; s < 16; ++s) {
                    check(terminated(e.StageFile[s], QEM_FILTER_WORD), "stage file");
                    if (s < e.StageCount)
                        check(e.Decimate[s] != 0 && e.Decimate[s] >= -20 && e.Decimate[s] <= 20, "decimation");
                    else
                        check(e.Decimate[s] == 1 && e.StageFile[s][0] == '\0', "unused stage");
                }
                if (e.StageCount > 0) check(isfinite(e.TotalGain) && isfinite(e.MaxAccumGain), "gain");
            } else {
                const auto &e = static_cast<const _filter4entry *>(f.Entries)[i];
                for (const auto &n : e.StageName) check(terminated(n, QEM_FILTER_WORD), "stage name");
            }
        }
        void *stages = nullptr;
        if (sixteen) Get16StageFilterEntry(&f, 1000.0f, 200.0f, &stages);
        else Get4StageFilterEntry(&f, 1000.0f, 200.0f, &stages);
    }
    free(f.Entries);
    return 0;
}
