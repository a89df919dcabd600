// The filter families listed in the resource ini file and the virtual configuration
// data bases installed beside the program; both live in the shared state from start-up
// to exit.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "link_internal.h"
#include "qem_filters.h"
#include "qempcfile.h"
#include "shared_tables.h"
#include "shim.h"

using namespace kivlink;

namespace {

// One row per filter family: its ini section, the key holding its count, the printf pattern of
// each entry key (numbered from 1), the text id of the warning for a bad count, and member
// pointers to the count and array fields of TSharedGlobal, so that one loop can fill or free all
// four families.
struct Family {
    const char *section, *countKey, *entryKey, *message;
    uint32_t TSharedGlobal::*count;
    _filtertable *TSharedGlobal::*array;
};
// The order is part of the result: LoadQEMFilterSets reports a failing family as its index plus
// one in *code, so codes 1 to 4 name these rows in this order, and 5 is left for the library load.
constexpr Family kFamilies[4] = {
    {"LLBStandardFilters", "NumLLBStdFilters", "LLBStdFilter_%u", "TEXT_NOLLBSTDFILT", &TSharedGlobal::NumLLBStdFilters,
     &TSharedGlobal::LLBStdFilters},
    {"LLBPower2Filters", "NumLLBPwrFilters", "LLBPwrFilter_%u", "TEXT_NOLLBPWRFILT", &TSharedGlobal::NumLLBPwrFilters,
     &TSharedGlobal::LLBPwrFilters},
    {"HLSStandardFilters", "NumHLSStdFilters", "HLSStdFilter_%u", "TEXT_NOHLSSTDFILT", &TSharedGlobal::NumHLSStdFilters,
     &TSharedGlobal::HLSStdFilters},
    {"HLSPower2Filters", "NumHLSPwrFilters", "HLSPwrFilter_%u", "TEXT_NOHLSPWRFILT", &TSharedGlobal::NumHLSPwrFilters,
     &TSharedGlobal::HLSPwrFilters},
};

// More filters than this in one family is no resource file of ours; reading that many
// keys would stall the start-up.
constexpr int kMaxFilters = 4096;

// The n-th blank-separated word of text when it fits the field (size with its NUL);
// a missing or over-long word gives the empty text.
void word(const std::vector<std::string> &words, size_t n, char *field, size_t size) {
    // Clearing first means a missing or too-long word leaves an empty field, never old text; the
    // test keeps room for the NUL, so a field of size 16 takes a word of at most 15 characters.
    field[0] = '\0';
    if (n < words.size() && words[n].size() < size) memcpy(field, words[n].c_str(), words[n].size() + 1);
}

// Runs of blanks or tabs give no empty words, and the terminating NUL flushes the last word: "A
// B\tC" gives {"A", "B", "C"}.
std::vector<std::string> split(const char *text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == '\0') break;
        } else cur += *p;
    }
    return out;
}

// Words are blank-separated, so underscores stand in for spaces inside names; they are turned back
// after splitting, e.g. "Low_Pass" becomes "Low Pass".
void blanks(char *s) {
    for (; *s != '\0'; ++s)
        if (*s == '_') *s = ' ';
}

// Kinds 1 and 6 share one slot, so loading or freeing either replaces the other's list; an unknown
// kind gives null, which both callers take as nothing to do.
_virtdbdir *TSharedGlobal::*slotOf(int kind) {
    switch (kind) {
    case 1:
    case 6: return &TSharedGlobal::VBusDB;
    case 2: return &TSharedGlobal::CatPDB;
    case 3: return &TSharedGlobal::CatEDB;
    case 4: return &TSharedGlobal::MSerDB;
    case 5: return &TSharedGlobal::DGPSDB;
    default: return nullptr;
    }
}

// A path whose attributes cannot be read, such as a missing one, counts as no directory.
bool isDirectory(const std::string &path) {
    const DWORD a = GetFileAttributes(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name the Linux build maps to another path ("\" becomes "/") names no entry here.
bool foreignName(const char *name) { return strchr(name, '\\') != nullptr; }

// Each node's data is a _virtdb from calloc in LoadVirtConfigFileParms; its file list goes first,
// then the record, then the node list, then the directory itself.
void freeDir(_virtdbdir *dir) {
    if (dir == nullptr) return;
    for (_ptrList *e = dir->DBs; e != nullptr; e = e->next) {
        auto *db = static_cast<_virtdb *>(e->data);
        TStrListDest(&db->Files);
        free(db);
    }
    PtrListDest(&dir->DBs);
    free(dir);
}

} // namespace

// Returns 1 only when all four families are read and LoadKIVFilters reports success; otherwise 0,
// with *code naming the failing step. Arrays already allocated before a failure stay in shared
// with their counts, where FreeQEMFilterSets can release them.
int LoadQEMFilterSets(TSharedGlobal *shared, int *code, int notifyUser) {
    int dummy = 0;
    if (code == nullptr) code = &dummy;
    *code = 0;
    if (shared == nullptr) return 0;
    for (const Family &f : kFamilies) {
        // Reset every family before reading any, so a failure part way leaves the later families
        // at zero and null rather than old pointers.
        shared->*f.count = 0;
        shared->*f.array = nullptr;
    }
    const char *ini = resourceIni(shared);
    for (int i = 0; i < 4; ++i) {
        const Family &f = kFamilies[i];
        char value[16];
        GetPrivateProfileString(f.section, f.countKey, "0", value, sizeof value, ini);
        const int count = atoi(value);
        // The count is read as text with the default "0", so a missing key or a non-number gives 0
        // and fails here. notifyUser only decides whether the warning is shown; *code is set
        // either way.
        if (count <= 0 || count > kMaxFilters) {
            if (notifyUser) notify(text(f.message), "TEXT_CAP_QEM", kWarningOk);
            *code = i + 1;
            return 0;
        }
        // calloc zeroes every entry, so fields not written below start as zero.
        auto *array = static_cast<_filtertable *>(calloc(static_cast<size_t>(count), sizeof(_filtertable)));
        if (array == nullptr) {
            *code = i + 1;
            return 0;
        }
        // Stored only once the allocation has succeeded, so a count never describes a null array.
        shared->*f.count = static_cast<uint32_t>(count);
        shared->*f.array = array;
        // Entry keys count from 1: "LLBStdFilter_1" fills array[0]. A missing key reads "Error!",
        // which becomes the IniName, with IniName2 and FileName left empty.
        for (int n = 1; n <= count; ++n) {
            char key[64], entry[256];
            snprintf(key, sizeof key, f.entryKey, static_cast<unsigned>(n));
            GetPrivateProfileString(f.section, key, "Error!", entry, sizeof entry, ini);
            const std::vector<std::string> words = split(entry);
            _filtertable &t = array[n - 1];
            word(words, 0, t.IniName, sizeof t.IniName);
            word(words, 1, t.IniName2, sizeof t.IniName2);
            word(words, 2, t.FileName, sizeof t.FileName);
            blanks(t.IniName);
            blanks(t.IniName2);
            t.Entries = nullptr;
            t.EntryCount = 0;
        }
    }
    // Only the names are read here; Entries and EntryCount stay empty for LoadKIVFilters in the
    // first channel library to fill.
    auto load = reinterpret_cast<int (*)(TSharedGlobal *)>(GetProcAddress(firstChanLibrary(shared), "LoadKIVFilters"));
    if (load == nullptr) CallDLLError("LoadKIVFilters");
    // A nonzero result from the library is success; zero gives code 5.
    if (load(shared)) return 1;
    *code = 5;
    return 0;
}

void FreeQEMFilterSets(TSharedGlobal *shared) {
    if (shared == nullptr) return;
    // DelKIVFilters is called while the arrays are still in place; only after it returns are the
    // four arrays freed and their counts zeroed, so a later load starts from nothing.
    auto del = reinterpret_cast<void (*)(TSharedGlobal *)>(GetProcAddress(firstChanLibrary(shared), "DelKIVFilters"));
    if (del == nullptr) {
        CallDLLError("DelKIVFilters");
    }
    del(shared);
    for (const Family &f : kFamilies) {
        free(shared->*f.array);
        shared->*f.array = nullptr;
        shared->*f.count = 0;
    }
}

// Builds the slot's list: each subdirectory of <install>/<kind's folder>/ becomes one _virtdb, and
// the .txt files in it, without their extension, become its Files.
void LoadVirtConfigFileParms(int kind, TSharedGlobal *shared) {
    _virtdbdir *TSharedGlobal::*slot = slotOf(kind);
    if (shared == nullptr || slot == nullptr) return;
    // A list already in the slot (kind 6 shares kind 1's) is replaced, not leaked.
    FreeVirtConfigFileParms(kind, shared);
    auto *dir = static_cast<_virtdbdir *>(calloc(1, sizeof(_virtdbdir)));
    // On failure the slot stays null, since the old list was already freed.
    if (dir == nullptr) return;
    // The directory is stored before it is filled, so a break part way still leaves the partial
    // list reachable and freed later.
    shared->*slot = dir;
    // For example, kind 2 gives "<install>/CatP_db/".
    const std::string base = std::string(installDir(shared)) + "/" + VirtDataBaseDir(kind) + "/";
    _tstrList *names = listDirectory(base.c_str());
    for (_tstrList *e = names; e != nullptr; e = e->next) {
        const char *name = e->text;
        // Skipped: dot names (including "." and ".."), names over 15 characters (the iface limit
        // of VirtDataBaseFile), names with a backslash, and plain files.
        if (name[0] == '.' || strlen(name) > 15 || foreignName(name) || !isDirectory(base + name + "/")) continue;
        auto *db = static_cast<_virtdb *>(calloc(1, sizeof(_virtdb)));
        if (db == nullptr) break;
        snprintf(db->Name, sizeof db->Name, "%s", name);
        // If the add fails, the list does not hold the record, so it is freed here.
        if (PtrListAdd(&dir->DBs, db) < 0) {
            free(db);
            break;
        }
        ++dir->DBCount;
        const std::string folder = base + name + "/";
        _tstrList *files = listDirectory(folder.c_str());
        for (_tstrList *f = files; f != nullptr; f = f->next) {
            if (foreignName(f->text) || isDirectory(folder + f->text)) continue;
            std::string copy = f->text;
            // Works on a copy because StripOffExt changes the text in place: "setup.txt" gives
            // "txt" and then "setup". The compare is case-sensitive, so "SETUP.TXT" is skipped.
            const char *ext = GetFileExt(copy.data());
            if (ext == nullptr || strcmp(ext, "txt") != 0) continue;
            StripOffExt(copy.data());
            const size_t n = strlen(copy.c_str());
            // Names of 64 characters or more are skipped, which matches the 63-character name
            // limit of VirtDataBaseFile.
            if (n >= 64) continue;
            // FileCount counts only the adds that succeeded.
            if (TStrListAdd(&db->Files, copy.c_str()) >= 0) ++db->FileCount;
        }
        TStrListDest(&files);
    }
    TStrListDest(&names);
}

// Freeing kind 6 frees kind 1's list as well, since they share a slot.
void FreeVirtConfigFileParms(int kind, TSharedGlobal *shared) {
    _virtdbdir *TSharedGlobal::*slot = slotOf(kind);
    if (shared == nullptr || slot == nullptr) return;
    freeDir(shared->*slot);
    shared->*slot = nullptr;
}

namespace {

// A name that, joined beneath a directory, stays a single entry of that directory.
bool plainEntryName(const char *name, size_t limit) {
    // Rejects null, empty, a leading dot, any "..", either slash, control characters and DEL.
    // limit is the greatest length allowed, so 15 still takes a 15-character name.
    if (name == nullptr || name[0] == '\0' || name[0] == '.' || strstr(name, "..") != nullptr) return false;
    size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p, ++n)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    return n <= limit;
}

// Text that does not fit writes the empty text instead of a truncated one.
void put(char *dest, size_t size, const std::string &text) {
    if (dest == nullptr || size == 0) return;
    snprintf(dest, size, "%s", text.size() < size ? text.c_str() : "");
}

} // namespace

// Uses the same kind mapping as slotOf: 1 and 6 share "VBus_db".
const char *VirtDataBaseDir(int kind) {
    switch (kind) {
    case 1:
    case 6: return "VBus_db";
    case 2: return "CatP_db";
    case 3: return "CatE_db";
    case 4: return "MSer_db";
    case 5: return "DGPS_db";
    default: return nullptr;
    }
}

// Forms "<folder>/<iface>/<name>.txt". relative is written even when a name is rejected; path
// holds the full path only when 1 is returned, and is empty on every 0.
int VirtDataBaseFile(int kind, const TSharedGlobal *shared, const char *iface, const char *name, char *path,
                     size_t pathSize, char *relative, size_t relativeSize) {
    put(path, pathSize, "");
    const char *folder = VirtDataBaseDir(kind);
    const std::string rel = std::string(folder != nullptr ? folder : "") + "/" + (iface != nullptr ? iface : "") + "/" +
                            (name != nullptr ? name : "") + ".txt";
    if (relative != nullptr && relativeSize > 0) snprintf(relative, relativeSize, "%s", rel.c_str());
    if (shared == nullptr || folder == nullptr || !plainEntryName(iface, 15) || !plainEntryName(name, 63)) return 0;
    const std::string full = std::string(installDir(shared)) + "/" + rel;
    // A path buffer that is too small stays empty rather than holding a cut path.
    if (path == nullptr || full.size() >= pathSize) return 0;
    put(path, pathSize, full);
    return 1;
}
