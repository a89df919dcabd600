// The message table, the user notification and the wait and progress hooks of the
// Linux build. The host installs the handlers; without a host, messages go to the
// console and every progress display runs to its end.
#include "msgtable.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "shim.h"

namespace {

// Each fgets call reads at most this many bytes, terminator included. A longer line arrives in
// pieces, and a piece whose quoted text does not close within it is dropped.
constexpr size_t kMessageLine = 16384;
// Number of String slots that DllMain fills and frees.
constexpr int kStringSlots = 100;

// Each entry holds both forms of its text: marked with its key, as the Linux build shows
// it, and as the Windows build holds it, which a windowed program shows.
struct Entry {
    std::string marked;
    std::string plain;
};

// A function-local static is built on first use, so loading or lookups made during static
// initialisation in other files still find a constructed map.
std::map<std::string, Entry> &messageTable() {
    static std::map<std::string, Entry> table;
    return table;
}

// Starts true, so lookups hand out the marked form until TAPI_Unix_ShowMessageKeys turns it off.
bool g_showKeys = true;

// The string slots of this library. Every desktop library keeps its own slots under
// this name; they stay inside the library (hidden), so that libraries loaded into one
// scope never fill or free each other's slots.
char *String[kStringSlots];
// Guards DllMain: a second attach does not overwrite and leak filled slots, and a detach frees the
// slots only once.
bool g_stringsFilled = false;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// '\0' counts as a line end, so every scan stops at the end of the buffer even when fgets left no
// newline.
bool isLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// One line of the message file: a key, white space and a quoted text.
void loadLine(const char *line) {
    // Example: the line `TEXT_X  "a\"b\n"` gives key TEXT_X and text a"b followed by a newline.
    const char *p = line;
    while (isBlank(*p))
        ++p;
    const char *keyStart = p;
    while (!isLineEnd(*p) && !isBlank(*p))
        ++p;
    // A key must be followed by a blank before its text. An empty line, or a key that ends the
    // line, is ignored.
    if (p == keyStart || !isBlank(*p)) return;
    const std::string key(keyStart, static_cast<size_t>(p - keyStart));
    while (isBlank(*p))
        ++p;
    // Text that does not start with a quote makes the whole line count for nothing, and the table
    // is left unchanged.
    if (*p != '"') return;
    ++p;
    std::string text;
    for (;;) {
        // An unterminated text drops the line, so a half-read entry never reaches the table.
        if (*p == '\0') return; // no closing quote
        if (*p == '"') break;
        if (*p == '\\') {
            ++p;
            if (*p == '\0') return;
            switch (*p) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': break;
            default: text += *p; break;
            }
            ++p;
            continue;
        }
        // Whatever follows the closing quote is never looked at.
        text += *p++;
    }
    // operator[] creates the entry or reuses it, so a key seen again, in this file or a later one,
    // replaces both forms.
    Entry &e = messageTable()[key];
    e.plain = text;
    // Keys starting with TEXA keep their text unmarked in both forms. Otherwise key TEXT_OK with
    // text OK is marked "<[[TEXT_OK]]>OK". A key shorter than four characters compares unequal, so
    // it is marked.
    e.marked = key.compare(0, 4, "TEXA") == 0 ? text : "<[[" + key + "]]>" + text;
}

// The defaults do nothing and report 1; a create default leaves the caller's handle untouched.
int defaultHandleText(void **, const char *) { return 1; }
int defaultHandle(void *) { return 1; }
int defaultHandleValue(void *, int) { return 1; }
int defaultHandleMessage(void *, const char *) { return 1; }
int defaultKIVWait(void) { return 1; }
int defaultWaitProgressCreate(void **, int, const char *, int) { return 1; }
int defaultFTPProgressCreate(void **, long, const char *, const char *, const char *) { return 1; }

// A null handler puts the default back: a hook is always callable.
template <typename T> int install(T *hook, T handler, T fallback) {
    *hook = handler != nullptr ? handler : fallback;
    // Installing cannot fail, so every setter reports 1.
    return 1;
}

} // namespace

// Every hook starts at its default, so calls made before the host installs anything still return.
// Plain notifications go to a message box, kept ones to stdout.
UserNotifyProc UserNotifyCallback = defaultUserNotifyCallback;
UserNotifyProc UserNotifyKeptCallback = defaultUserNotifyKeptCallback;
KIVWaitProc InitKIVWaitCallback = defaultKIVWait;
KIVWaitProc ExitKIVWaitCallback = defaultKIVWait;
HandleTextProc InitKIVWaitMsgCallback = defaultHandleText;
HandleProc ExitKIVWaitMsgCallback = defaultHandle;
HandleTextProc CreateBasicProgressCallback = defaultHandleText;
HandleValueProc UpdateBasicProgressCallback = defaultHandleValue;
HandleProc DestroyBasicProgressCallback = defaultHandle;
HandleTextProc CreateWaitForExitCallback = defaultHandleText;
HandleValueProc UpdateWaitForExitCallback = defaultHandleValue;
HandleProc DestroyWaitForExitCallback = defaultHandle;
WaitProgressCreateProc CreateWaitProgressCallback = defaultWaitProgressCreate;
HandleValueProc UpdateWaitProgressCallback = defaultHandleValue;
HandleProc DestroyWaitProgressCallback = defaultHandle;
FTPProgressCreateProc CreateFTPProgressCallback = defaultFTPProgressCreate;
HandleValueProc UpdateFTPProgressCallback = defaultHandleValue;
HandleProc DestroyFTPProgressCallback = defaultHandle;
HandleTextProc CreatePCMIOProgressCallback = defaultHandleText;
HandleValueProc UpdatePCMIOProgressCallback = defaultHandleValue;
HandleMessageProc AuxInfoPCMIOProgressCallback = defaultHandleMessage;
HandleMessageProc AuxInfo2PCMIOProgressCallback = defaultHandleMessage;
HandleProc DestroyPCMIOProgressCallback = defaultHandle;

// Each slot gets its own heap copy of the empty text, so the detach branch can free every slot one
// by one. Any other reason, or a repeated attach or detach, changes nothing, and the result is
// TRUE in all cases.
BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_stringsFilled) {
        // The Linux build has no string resources: every slot holds its own empty text.
        for (char *&slot : String)
            slot = strdup("");
        g_stringsFilled = true;
    } else if (reason == DLL_PROCESS_DETACH && g_stringsFilled) {
        for (char *&slot : String) {
            free(slot);
            slot = nullptr;
        }
        g_stringsFilled = false;
    }
    return TRUE;
}

// Returns 0 for a null path or a file that cannot be opened, otherwise 1, even when no line
// parsed. Entries merge into the table, and earlier keys not named again stay.
int TAPI_Unix_LoadStringTable(const char *path) {
    if (path == nullptr) return 0;
    FILE *f = fopen(path, "r");
    if (f == nullptr) return 0;
    // The line buffer lives on the heap, sized once and reused for every line.
    std::vector<char> line(kMessageLine);
    while (fgets(line.data(), static_cast<int>(line.size()), f) != nullptr)
        loadLine(line.data());
    fclose(f);
    return 1;
}

// A null key gives the empty text, and an unknown key comes back as itself, so callers always get
// a printable string. A found text points into the table and stays valid until a later load
// replaces that entry.
const char *_get_string_entry(const char *key) {
    if (key == nullptr) return "";
    const auto &table = messageTable();
    const auto it = table.find(key);
    if (it == table.end()) return key;
    return g_showKeys ? it->second.marked.c_str() : it->second.plain.c_str();
}

// Returns the previous setting as 1 or 0; any nonzero argument shows keys.
int TAPI_Unix_ShowMessageKeys(int show) {
    const int before = g_showKeys ? 1 : 0;
    g_showKeys = show != 0;
    return before;
}

// Passes the call straight through to MessageBoxA with all four arguments.
int defaultUserNotifyCallback(HWND owner, const char *text, const char *caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
}

// Dispatches to whichever handler is installed and returns its result unchanged.
int UserNotify(HWND owner, const char *text, const char *caption, UINT type) {
    return UserNotifyCallback(owner, text, caption, type);
}
int SetUserNotifyProc(UserNotifyProc handler) {
    return install(&UserNotifyCallback, handler, defaultUserNotifyCallback);
}

// Ignores owner, caption and type, prints a null text as empty, and flushes so the line appears at
// once even when stdout is buffered.
int defaultUserNotifyKeptCallback(HWND, const char *text, const char *, UINT) {
    printf("batch: %s\n", text != nullptr ? text : "");
    fflush(stdout);
    return 1;
}
int UserNotifyKept(HWND owner, const char *text, const char *caption, UINT type) {
    return UserNotifyKeptCallback(owner, text, caption, type);
}
int SetUserNotifyKeptProc(UserNotifyProc handler) {
    return install(&UserNotifyKeptCallback, handler, defaultUserNotifyKeptCallback);
}

// Each wrapper forwards its arguments to the current hook and returns that hook's result, so the
// host's handler decides both the handle and the outcome.
int InitKIVWait(void) { return InitKIVWaitCallback(); }
int ExitKIVWait(void) { return ExitKIVWaitCallback(); }
int InitKIVWaitMsg(void **handle, const char *text) { return InitKIVWaitMsgCallback(handle, text); }
int ExitKIVWaitMsg(void *handle) { return ExitKIVWaitMsgCallback(handle); }
int CreateBasicProgress(void **handle, const char *title) { return CreateBasicProgressCallback(handle, title); }
int UpdateBasicProgress(void *handle, int percent) { return UpdateBasicProgressCallback(handle, percent); }
int DestroyBasicProgress(void *handle) { return DestroyBasicProgressCallback(handle); }
int CreateWaitForExit(void **handle, const char *text) { return CreateWaitForExitCallback(handle, text); }
int UpdateWaitForExit(void *handle, int percent) { return UpdateWaitForExitCallback(handle, percent); }
int DestroyWaitForExit(void *handle) { return DestroyWaitForExitCallback(handle); }
int CreateWaitProgress(void **handle, int seconds, const char *text, int flag) {
    return CreateWaitProgressCallback(handle, seconds, text, flag);
}
int UpdateWaitProgress(void *handle, int secondsLeft) { return UpdateWaitProgressCallback(handle, secondsLeft); }
int DestroyWaitProgress(void *handle) { return DestroyWaitProgressCallback(handle); }
int CreateFTPProgress(void **handle, long bytes, const char *title, const char *source, const char *destination) {
    return CreateFTPProgressCallback(handle, bytes, title, source, destination);
}
int UpdateFTPProgress(void *handle, int percent) { return UpdateFTPProgressCallback(handle, percent); }
int DestroyFTPProgress(void *handle) { return DestroyFTPProgressCallback(handle); }
int CreatePCMIOProgress(void **handle, const char *title) { return CreatePCMIOProgressCallback(handle, title); }
int UpdatePCMIOProgress(void *handle, int percent) { return UpdatePCMIOProgressCallback(handle, percent); }
int AuxInfoPCMIOProgress(void *handle, const char *text) { return AuxInfoPCMIOProgressCallback(handle, text); }
int AuxInfo2PCMIOProgress(void *handle, const char *text) { return AuxInfo2PCMIOProgressCallback(handle, text); }
int DestroyPCMIOProgress(void *handle) { return DestroyPCMIOProgressCallback(handle); }

// Each setter installs the given handler, and a null handler puts that hook's own default back.
int SetInitKIVWaitProc(KIVWaitProc h) { return install(&InitKIVWaitCallback, h, defaultKIVWait); }
int SetExitKIVWaitProc(KIVWaitProc h) { return install(&ExitKIVWaitCallback, h, defaultKIVWait); }
int SetInitKIVWaitMsgProc(HandleTextProc h) { return install(&InitKIVWaitMsgCallback, h, defaultHandleText); }
int SetExitKIVWaitMsgProc(HandleProc h) { return install(&ExitKIVWaitMsgCallback, h, defaultHandle); }
int SetCreateBasicProgressProc(HandleTextProc h) {
    return install(&CreateBasicProgressCallback, h, defaultHandleText);
}
int SetUpdateBasicProgressProc(HandleValueProc h) {
    return install(&UpdateBasicProgressCallback, h, defaultHandleValue);
}
int SetDestroyBasicProgressProc(HandleProc h) { return install(&DestroyBasicProgressCallback, h, defaultHandle); }
int SetCreateWaitForExitProc(HandleTextProc h) { return install(&CreateWaitForExitCallback, h, defaultHandleText); }
int SetUpdateWaitForExitProc(HandleValueProc h) { return install(&UpdateWaitForExitCallback, h, defaultHandleValue); }
int SetDestroyWaitForExitProc(HandleProc h) { return install(&DestroyWaitForExitCallback, h, defaultHandle); }
int SetCreateWaitProgressProc(WaitProgressCreateProc h) {
    return install(&CreateWaitProgressCallback, h, defaultWaitProgressCreate);
}
int SetUpdateWaitProgressProc(HandleValueProc h) {
    return install(&UpdateWaitProgressCallback, h, defaultHandleValue);
}
int SetDestroyWaitProgressProc(HandleProc h) { return install(&DestroyWaitProgressCallback, h, defaultHandle); }
int SetCreateFTPProgressProc(FTPProgressCreateProc h) {
    return install(&CreateFTPProgressCallback, h, defaultFTPProgressCreate);
}
int SetUpdateFTPProgressProc(HandleValueProc h) { return install(&UpdateFTPProgressCallback, h, defaultHandleValue); }
int SetDestroyFTPProgressProc(HandleProc h) { return install(&DestroyFTPProgressCallback, h, defaultHandle); }
int SetCreatePCMIOProgressProc(HandleTextProc h) {
    return install(&CreatePCMIOProgressCallback, h, defaultHandleText);
}
int SetUpdatePCMIOProgressProc(HandleValueProc h) {
    return install(&UpdatePCMIOProgressCallback, h, defaultHandleValue);
}
int SetAuxInfoPCMIOProgressProc(HandleMessageProc h) {
    return install(&AuxInfoPCMIOProgressCallback, h, defaultHandleMessage);
}
int SetAuxInfo2PCMIOProgressProc(HandleMessageProc h) {
    return install(&AuxInfo2PCMIOProgressCallback, h, defaultHandleMessage);
}
int SetDestroyPCMIOProgressProc(HandleProc h) { return install(&DestroyPCMIOProgressCallback, h, defaultHandle); }
