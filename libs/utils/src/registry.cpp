// The item-type registry and calls by name. The Linux build loads no library itself:
// the host has put every item library into the global scope, so an entry point is
// found by its name alone and the library handle stays null.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "format.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"
#include "shim.h"

namespace {

constexpr char kMissingEntry[] = "Error!";
constexpr char kCatPcmPrefix[] = "MS_CATPCM";
constexpr size_t kCountBuffer = 16;
constexpr size_t kEntryBuffer = 256;

struct ModList {
    const char *section;
    const char *countKey;
    const char *keyFormat;
    const char *emptyMessage;
    int failure;
};

constexpr ModList kHard = {"HardMods", "NumHardMods", "Hard_%d", "TEXT_NOHARD", QEM_MODS_NOHARD};
constexpr ModList kChan = {"ChanMods", "NumChanMods", "Chan_%d", "TEXT_NOCHAN", QEM_MODS_NOCHAN};
constexpr ModList kSoft = {"SoftMods", "NumSoftMods", "Soft_%d", "TEXT_NOSOFT", QEM_MODS_NOSOFT};
constexpr ModList kData = {"DataMods", "NumDataMods", "Data_%d", "TEXT_NODATA", QEM_MODS_NODATA};

// Copies one white-space separated word starting at *p into out (cut to fit), and
// moves *p past it. Words stay aligned even when one is too long for its field.
void takeWord(const char **p, char *out, size_t outSize) {
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    const char *start = s;
    while (*s != '\0' && *s != ' ' && *s != '\t')
        ++s;
    size_t n = static_cast<size_t>(s - start);
    if (n >= outSize) n = outSize - 1;
    memcpy(out, start, n);
    out[n] = '\0';
    *p = s;
}

// name, prefix and library file; the library file is not used by the Linux build.
void readEntry(const char *ini, const char *section, const char *key, TBaseModuleEntry *entry) {
    char value[kEntryBuffer];
    GetPrivateProfileString(section, key, kMissingEntry, value, sizeof value, ini);
    const char *p = value;
    takeWord(&p, entry->name, sizeof entry->name);
    takeWord(&p, entry->prefix, sizeof entry->prefix);
    for (char *c = entry->name; *c != '\0'; ++c)
        if (*c == '_') *c = ' ';
    entry->lib = nullptr;
}

int readCount(const char *ini, const ModList &list) {
    char buf[kCountBuffer];
    GetPrivateProfileString(list.section, list.countKey, "0", buf, sizeof buf, ini);
    errno = 0;
    const long n = strtol(buf, nullptr, 10);
    if (errno != 0 || n <= 0) return 0;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Reads one list into its table; false when the list is empty (the user is told
// when asked, and *failure says which list).
bool readList(const char *ini, const ModList &list, int32_t *count, TBaseModuleEntry **table, int32_t *catPcm,
              int showMessages, HWND owner, int *failure) {
    const int n = readCount(ini, list);
    TBaseModuleEntry *entries =
        n > 0 ? static_cast<TBaseModuleEntry *>(calloc(static_cast<size_t>(n), sizeof(TBaseModuleEntry))) : nullptr;
    if (entries == nullptr) {
        if (showMessages != 0)
            UserNotify(owner, _get_string_entry(list.emptyMessage), _get_string_entry("TEXT_CAP_QEM"),
                       QEM_NOTIFY_TYPE(QEM_ICON_WARNING, QEM_BUTTONS_OK));
        *failure = list.failure;
        return false;
    }
    *table = entries;
    *count = n;
    if (catPcm != nullptr) *catPcm = 0;
    for (int i = 0; i < n; ++i) {
        char key[32];
        snprintf(key, sizeof key, list.keyFormat, i + 1);
        readEntry(ini, list.section, key, &entries[i]);
        if (catPcm != nullptr && strcmp(entries[i].prefix, kCatPcmPrefix) == 0) *catPcm = 1;
    }
    return true;
}

} // namespace

int LoadQEMBaseModules(int hardAndChanOnly, TSharedGlobal *global, int *failure, int showMessages, HWND owner) {
    int localFailure = 0;
    if (failure == nullptr) failure = &localFailure;
    *failure = QEM_MODS_OK;
    if (global == nullptr) {
        *failure = QEM_MODS_NOHARD;
        return 0;
    }
    global->NumHardMods = global->NumChanMods = global->NumSoftMods = global->NumDataMods = 0;
    global->IdenMod = nullptr;
    global->HardMods = global->ChanMods = global->SoftMods = global->DataMods = nullptr;

    // The slot is a fixed array; a path filling it without a NUL is refused.
    const char *ini = global->Paths[QEM_PATH_RESINI];
    if (memchr(ini, '\0', QEM_PATH_LEN) == nullptr) ini = "";

    if (!readList(ini, kHard, &global->NumHardMods, &global->HardMods, &global->CatPcm, showMessages, owner, failure))
        return 0;
    if (!readList(ini, kChan, &global->NumChanMods, &global->ChanMods, nullptr, showMessages, owner, failure))
        return 0;
    if (hardAndChanOnly != 0) return 1;
    if (!readList(ini, kSoft, &global->NumSoftMods, &global->SoftMods, nullptr, showMessages, owner, failure))
        return 0;
    if (!readList(ini, kData, &global->NumDataMods, &global->DataMods, nullptr, showMessages, owner, failure))
        return 0;

    auto *iden = static_cast<TBaseModuleEntry *>(calloc(1, sizeof(TBaseModuleEntry)));
    if (iden == nullptr) return 0;
    readEntry(ini, "IdenStyle", "Iden__", iden);
    global->IdenMod = iden;
    return 1;
}

// Item records point into these tables, so nothing may use them after this. The
// pointers and counts are cleared as well: the registry is freed both when a start-up
// step fails and when the library instance ends, and the second time must find
// nothing left to free.
void FreeQEMBaseModules(TSharedGlobal *global) {
    if (global == nullptr) return;
    free(global->HardMods);
    free(global->ChanMods);
    free(global->SoftMods);
    free(global->DataMods);
    free(global->IdenMod);
    global->HardMods = global->ChanMods = global->SoftMods = global->DataMods = nullptr;
    global->IdenMod = nullptr;
    global->NumHardMods = global->NumChanMods = global->NumSoftMods = global->NumDataMods = 0;
}

FARPROC GetProcAddressW(HINSTANCE lib, const char *name) { return GetProcAddress(lib, name); }

int32_t CallDLL(HINSTANCE lib, const char *name, void *arg) {
    FARPROC proc = GetProcAddressW(lib, name);
    if (proc == nullptr) CallDLLError(name);
    return reinterpret_cast<QEM_ITEMPROC>(proc)(arg);
}

int32_t CallDLL2(HINSTANCE lib, const char *name, intptr_t first, intptr_t second) {
    FARPROC proc = GetProcAddressW(lib, name);
    if (proc == nullptr) CallDLLError(name);
    return reinterpret_cast<QEM_ITEMPROC2>(proc)(first, second);
}

void CallDLLError(const char *name) {
    const std::string text = FormatString(_get_string_entry("TEXT_BADDLL"), name != nullptr ? name : "(null)");
    UserNotify(QEM_OWNER_DEFAULT, text.c_str(), _get_string_entry("TEXT_UTILS_SRVAPP_ERROR"),
               QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK));
    abort();
}
