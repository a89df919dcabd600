// fuzz-libs: kivmstack qemmsutl
// The virtual configuration reader on arbitrary folder and file names (one "folder/file"
// per input line, made inside a private directory): data bases are the folders of at
// most 15 characters not starting with ".", their files the ".txt" names shorter than
// 64 characters once the extension is cut, and the free clears the slot.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kivboards.h"
#include "qem_filters.h"

namespace fs = std::filesystem;

namespace {

char g_path[64];
void removeTree() {
    std::error_code ec;
    if (strcmp(g_path, "/tmp") != 0) std::filesystem::remove_all(g_path, ec);
}

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "virtconfig_fuzz: %s\n", what);
        abort();
    }
}

// A private directory, removed at exit (kept in static storage, which outlives the
// exit handlers).
const std::string &root() {
    static std::string dir;
    char *path = g_path;
    if (path[0] == '\0') {
        snprintf(path, sizeof g_path, "%s", "/tmp/virtconfig_fuzzXXXXXX");
        if (mkdtemp(path) == nullptr) snprintf(path, sizeof g_path, "%s", "/tmp");
        else atexit(removeTree);
        dir = path;
    }
    return dir;
}

// A single path component that stays inside its folder.
bool plain(const std::string &c) {
    return !c.empty() && c.size() < 200 && c != "." && c != ".." && c.find('/') == std::string::npos &&
           c.find('\0') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string base = root() + "/VBus_db";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base, ec);
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (int n = 0; n < 32 && start <= text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t slash = line.find('/');
        const std::string dir = line.substr(0, slash);
        if (!plain(dir)) continue;
        fs::create_directories(base + "/" + dir, ec);
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash + 1);
        if (plain(file)) std::ofstream(base + "/" + dir + "/" + file) << "x";
    }
    static TSharedGlobal g{};
    snprintf(g.Paths[4], QEM_PATH_LEN, "%s", root().c_str());
    LoadVirtConfigFileParms(1, &g);
    check(g.VBusDB != nullptr, "a list");
    int dbs = 0;
    for (_ptrList *e = g.VBusDB->DBs; e != nullptr; e = e->next, ++dbs) {
        const auto *db = static_cast<const _virtdb *>(e->data);
        check(memchr(db->Name, '\0', sizeof db->Name) != nullptr && db->Name[0] != '.' && db->Name[0] != '\0',
              "data base name");
        int files = 0;
        for (_tstrList *f = db->Files; f != nullptr; f = f->next, ++files)
            check(strlen(f->text) < 64, "file name");
        check(files == db->FileCount, "file count");
    }
    check(dbs == g.VBusDB->DBCount, "data base count");
    LoadVirtConfigFileParms(6, &g); // replaces the shared slot
    FreeVirtConfigFileParms(1, &g);
    check(g.VBusDB == nullptr, "slot cleared");
    return 0;
}
