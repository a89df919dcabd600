/*
 * Loads the desktop libraries into the process-wide symbol scope, attaching and detaching each
 * through its DllMain, and plugs plain C handlers into their notification, wait and progress
 * setters. The handlers cannot carry a Host pointer, so everything they record and every setting
 * they read lives in the single g_records; the constructor claims it and the destructor resets it.
 * The expected order is load, then loadMessages or loadAllMessages and installRecordingHooks,
 * since those find the libraries' entry points by name in the global scope. Each of those returns
 * false when an entry point is not found.
 */
#include "qemhost.h"

#include <dlfcn.h>
#include <stdio.h>

#include <stdexcept>

#include "msgtable.h"
#include "qemwin.h"
#include "shim.h"

namespace qemhost {
namespace {

// The signature under which a library's DllMain is looked up and called, with the library's dlopen
// handle passed as its instance.
typedef BOOL (*DllMainProc)(HINSTANCE, DWORD, LPVOID);

// The handlers are plain functions, so what they record lives here; one host at a time.
struct Records {
    // The live Host, or null; the constructor refuses to run while this is set, and the
    // destructor's reset clears it again.
    Host *owner = nullptr;
    std::vector<Notice> notices;
    std::vector<HookCall> calls;
    // Scripted answers, taken front first by onNotify; only shown notifications take one.
    std::deque<int> answers;
    // Returned by the Update and Destroy progress hooks; it starts at 1, so work goes on unless a
    // test sets otherwise.
    int progressAnswer = 1;
    bool echo = false;
    bool strict = false;
    // Copies of the shown questions that strict mode answered without a script.
    std::vector<Notice> unscripted;
    std::function<void(const Notice &)> callback;
};
Records g_records;

// Every create hook hands back this handle: the address of g_records, which is never null and is
// known only here. The destroy and close hooks can therefore report whether the handle they got is
// that one.
void *const kToken = &g_records;

// The low byte of type names the button set. OK and OK/Cancel get OK, and every other set gets
// Yes.
int defaultAnswer(unsigned type) {
    switch (type & 0xff) {
    case QEM_BUTTONS_OK:
    case QEM_BUTTONS_OKCANCEL: return QEM_ANSWER_OK;
    default: return QEM_ANSWER_YES;
    }
}

// Null text from a library is recorded as an empty string rather than passed to std::string.
std::string text(const char *s) { return s != nullptr ? s : ""; }

void recordNotice(HWND owner, const char *t, const char *caption, UINT type, bool shown) {
    g_records.notices.push_back({reinterpret_cast<intptr_t>(owner), text(t), text(caption), type, shown});
    if (g_records.echo)
        fprintf(stderr, "%s(owner %ld, type %x, caption <%s>): <%s>\n", shown ? "UserNotify" : "UserNotifyKept",
                static_cast<long>(reinterpret_cast<intptr_t>(owner)), type, text(caption).c_str(), text(t).c_str());
    if (g_records.callback) {
        // The callback gets its own copy, which stays valid if the callback clears the records or
        // a further notice makes the vector grow.
        const Notice notice = g_records.notices.back();
        g_records.callback(notice);
    }
}

// Handles notifications a batch kept from the screen: each is recorded with shown false, takes no
// scripted answer, is never counted as unscripted and always returns 1.
int onKept(HWND owner, const char *t, const char *caption, UINT type) {
    recordNotice(owner, t, caption, type, false);
    return 1;
}

int onNotify(HWND owner, const char *t, const char *caption, UINT type) {
    recordNotice(owner, t, caption, type, true);
    // Under strict mode with an empty script, a Yes/No/Cancel prompt is recorded as unscripted and
    // gets Cancel, and a Yes/No prompt gets No. A plain OK notice falls through to defaultAnswer
    // and gets OK.
    if (g_records.answers.empty()) {
        if (g_records.strict && (type & 0xff) != QEM_BUTTONS_OK) {
            g_records.unscripted.push_back(g_records.notices.back());
            switch (type & 0xff) {
            case QEM_BUTTONS_YESNOCANCEL:
            case QEM_BUTTONS_OKCANCEL: return QEM_ANSWER_CANCEL;
            default: return QEM_ANSWER_NO;
            }
        }
        return defaultAnswer(type);
    }
    const int answer = g_records.answers.front();
    g_records.answers.pop_front();
    return answer;
}

// Appends one HookCall and passes the handler's return value through, so each hook fits on one
// line.
int record(const char *hook, const std::string &t, long value, int result) {
    g_records.calls.push_back({hook, t, value});
    return result;
}

// The hook name is a template argument, so every instantiation is a distinct plain function that
// records its own name while sharing one body.
template <const char *Name> int onWait() { return record(Name, "", 0, 1); }
template <const char *Name> int onCreate(void **handle, const char *t) {
    if (handle != nullptr) *handle = kToken;
    return record(Name, text(t), 0, 1);
}
template <const char *Name> int onHandle(void *handle) {
    // The recorded value is 1 when the handle is the token a create hook handed out and 0 for any
    // other pointer. The return is the current progress answer.
    return record(Name, "", handle == kToken ? 1 : 0, g_records.progressAnswer);
}
template <const char *Name> int onValue(void *, int value) { return record(Name, "", value, g_records.progressAnswer); }
template <const char *Name> int onMessage(void *, const char *t) { return record(Name, text(t), 0, 1); }
template <const char *Name> int onClose(void *handle) { return record(Name, "", handle == kToken ? 1 : 0, 1); }

int onCreateWaitProgress(void **handle, int seconds, const char *t, int flag) {
    if (handle != nullptr) *handle = kToken;
    // Both numbers are packed into one value as seconds times ten plus flag; for example, 3
    // seconds with flag 1 is recorded as 31.
    return record("CreateWaitProgress", text(t), seconds * 10L + flag, 1);
}
int onCreateFTPProgress(void **handle, long bytes, const char *title, const char *source, const char *destination) {
    if (handle != nullptr) *handle = kToken;
    // Title, source and destination are joined with '|' and the byte count becomes the value, so
    // one record holds all four.
    return record("CreateFTPProgress", text(title) + "|" + text(source) + "|" + text(destination), bytes, 1);
}

// Gives each hook name a namespace-scope array with static storage, which a const char * template
// argument requires; kInitKIVWait holds "InitKIVWait".
#define HOOK_NAME(N) constexpr char k##N[] = #N;
HOOK_NAME(InitKIVWait)
HOOK_NAME(ExitKIVWait)
HOOK_NAME(InitKIVWaitMsg)
HOOK_NAME(ExitKIVWaitMsg)
HOOK_NAME(CreateBasicProgress)
HOOK_NAME(UpdateBasicProgress)
HOOK_NAME(DestroyBasicProgress)
HOOK_NAME(CreateWaitForExit)
HOOK_NAME(UpdateWaitForExit)
HOOK_NAME(DestroyWaitForExit)
HOOK_NAME(UpdateWaitProgress)
HOOK_NAME(DestroyWaitProgress)
HOOK_NAME(UpdateFTPProgress)
HOOK_NAME(DestroyFTPProgress)
HOOK_NAME(CreatePCMIOProgress)
HOOK_NAME(UpdatePCMIOProgress)
HOOK_NAME(AuxInfoPCMIOProgress)
HOOK_NAME(AuxInfo2PCMIOProgress)
HOOK_NAME(DestroyPCMIOProgress)
#undef HOOK_NAME

template <typename Handler> bool set(const char *setter, Handler handler) {
    // Finds the setter by name in the global scope and calls it with the handler. A missing
    // setter, or any return other than 1, counts as failure.
    auto fn = Host::function<int (*)(Handler)>(setter);
    return fn != nullptr && fn(handler) == 1;
}

} // namespace

Host::Host() {
    // The handlers reach only g_records, so a second live host would share and overwrite the first
    // one's records.
    if (g_records.owner != nullptr) throw std::logic_error("one qemhost::Host at a time");
    g_records = Records{};
    g_records.owner = this;
}

Host::~Host() {
    // The library may stay loaded after us (another handle holds it); it must not keep
    // pointing at our copy of the address.
    if (!lockedAddress_.empty())
        lockNetwork(nullptr);
    unload();
    g_records = Records{};
}

bool Host::load(const std::vector<std::string> &paths, std::string *error) {
    for (const std::string &path : paths) {
        // RTLD_NOW resolves every symbol at once, so a missing one fails here rather than at first
        // call. RTLD_GLOBAL puts the library's exports into the scope that find and later
        // libraries search.
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (h == nullptr) {
            if (error != nullptr) *error = dlerror();
            unload();
            return false;
        }
        // The handle is kept before DllMain runs, so a library whose attach is refused is still
        // detached and closed by unload.
        handles_.push_back(h);
        // The library's own DllMain: a lookup through its handle finds its definition first.
        auto dllMain = reinterpret_cast<DllMainProc>(dlsym(h, "DllMain"));
        if (dllMain != nullptr && dllMain(h, DLL_PROCESS_ATTACH, nullptr) == FALSE) {
            if (error != nullptr) *error = "DllMain of " + path + " refused to attach";
            unload();
            return false;
        }
    }
    return true;
}

// Works in reverse order, so each library is detached before the ones loaded ahead of it.
void Host::unload() {
    while (!handles_.empty()) {
        void *h = handles_.back();
        handles_.pop_back();
        auto dllMain = reinterpret_cast<DllMainProc>(dlsym(h, "DllMain"));
        if (dllMain != nullptr) dllMain(h, DLL_PROCESS_DETACH, nullptr);
        dlclose(h);
    }
}

bool Host::loadMessages(const std::string &path) {
    auto load = function<int (*)(const char *)>("TAPI_Unix_LoadStringTable");
    return load != nullptr && load(path.c_str()) == 1;
}

bool Host::loadAllMessages() {
    bool ok = loadMessages(QEMHOST_MESSAGE_FILE);
    // Each file is loaded even after an earlier one failed, because the call comes before && ok;
    // the result is true only if all three loaded.
    ok = loadMessages(QEMHOST_LINK_MESSAGE_FILE) && ok;
    ok = loadMessages(QEMHOST_MAIN_MESSAGE_FILE) && ok;
    return ok;
}

bool Host::installRecordingHooks() {
    // Every setter is tried even after a failure, since set is evaluated before && ok.
    bool ok = set<UserNotifyProc>("SetUserNotifyProc", onNotify);
    ok = set<UserNotifyProc>("SetUserNotifyKeptProc", onKept) && ok;
    ok = set<KIVWaitProc>("SetInitKIVWaitProc", onWait<kInitKIVWait>) && ok;
    ok = set<KIVWaitProc>("SetExitKIVWaitProc", onWait<kExitKIVWait>) && ok;
    ok = set<HandleTextProc>("SetInitKIVWaitMsgProc", onCreate<kInitKIVWaitMsg>) && ok;
    ok = set<HandleProc>("SetExitKIVWaitMsgProc", onClose<kExitKIVWaitMsg>) && ok;
    ok = set<HandleTextProc>("SetCreateBasicProgressProc", onCreate<kCreateBasicProgress>) && ok;
    ok = set<HandleValueProc>("SetUpdateBasicProgressProc", onValue<kUpdateBasicProgress>) && ok;
    ok = set<HandleProc>("SetDestroyBasicProgressProc", onHandle<kDestroyBasicProgress>) && ok;
    ok = set<HandleTextProc>("SetCreateWaitForExitProc", onCreate<kCreateWaitForExit>) && ok;
    ok = set<HandleValueProc>("SetUpdateWaitForExitProc", onValue<kUpdateWaitForExit>) && ok;
    ok = set<HandleProc>("SetDestroyWaitForExitProc", onHandle<kDestroyWaitForExit>) && ok;
    ok = set<WaitProgressCreateProc>("SetCreateWaitProgressProc", onCreateWaitProgress) && ok;
    ok = set<HandleValueProc>("SetUpdateWaitProgressProc", onValue<kUpdateWaitProgress>) && ok;
    ok = set<HandleProc>("SetDestroyWaitProgressProc", onHandle<kDestroyWaitProgress>) && ok;
    ok = set<FTPProgressCreateProc>("SetCreateFTPProgressProc", onCreateFTPProgress) && ok;
    ok = set<HandleValueProc>("SetUpdateFTPProgressProc", onValue<kUpdateFTPProgress>) && ok;
    ok = set<HandleProc>("SetDestroyFTPProgressProc", onHandle<kDestroyFTPProgress>) && ok;
    ok = set<HandleTextProc>("SetCreatePCMIOProgressProc", onCreate<kCreatePCMIOProgress>) && ok;
    ok = set<HandleValueProc>("SetUpdatePCMIOProgressProc", onValue<kUpdatePCMIOProgress>) && ok;
    ok = set<HandleMessageProc>("SetAuxInfoPCMIOProgressProc", onMessage<kAuxInfoPCMIOProgress>) && ok;
    ok = set<HandleMessageProc>("SetAuxInfo2PCMIOProgressProc", onMessage<kAuxInfo2PCMIOProgress>) && ok;
    ok = set<HandleProc>("SetDestroyPCMIOProgressProc", onHandle<kDestroyPCMIOProgress>) && ok;
    return ok;
}

// Replaces the whole queue rather than appending to it; answers left over from earlier prompts are
// dropped.
void Host::scriptAnswers(const std::deque<int> &answers) { g_records.answers = answers; }
void Host::setProgressAnswer(int answer) { g_records.progressAnswer = answer; }
void Host::setEcho(bool echo) { g_records.echo = echo; }
void Host::setStrict(bool strict) { g_records.strict = strict; }
void Host::onNotice(std::function<void(const Notice &)> callback) { g_records.callback = std::move(callback); }
const std::vector<Notice> &Host::unscripted() const { return g_records.unscripted; }

// With null, the lock is removed and the kept copy cleared. Otherwise the library ends up pointing
// into lockedAddress_, which lives as long as this Host.
bool Host::lockNetwork(const char *address) {
    auto lock = function<const char *(*)(const char *)>("TAPI_Unix_LockNetwork");
    if (lock == nullptr) return false;
    if (address == nullptr) {
        lock(nullptr);
        lockedAddress_.clear();
        return true;
    }
    // The library keeps the pointer, not a copy: drop its old one before the text changes.
    lock(nullptr);
    lockedAddress_ = address;
    lock(lockedAddress_.c_str());
    return true;
}

bool Host::disableSave(int flag) {
    auto set = function<void (*)(int)>("TAPI_Unix_DisableSave");
    if (set == nullptr) return false;
    set(flag);
    return true;
}

namespace {
// The seconds setWallNow returns. It ignores its argument and gives whatever this holds at the
// moment of the read.
int64_t g_wallSeconds = 0;
int64_t setWallNow(void *) { return g_wallSeconds; }
} // namespace

bool Host::setWallClock(int64_t seconds) {
    auto set = function<void (*)(const TQemWallClock *)>("TAPI_Unix_SetWallClock");
    if (set == nullptr) return false;
    g_wallSeconds = seconds;
    const TQemWallClock clock{setWallNow, nullptr};
    set(&clock);
    return true;
}

// Null passed to the setter puts the real clock back; g_wallSeconds keeps its last value.
bool Host::resetWallClock() {
    auto set = function<void (*)(const TQemWallClock *)>("TAPI_Unix_SetWallClock");
    if (set == nullptr) return false;
    set(nullptr);
    return true;
}

const std::vector<Notice> &Host::notices() const { return g_records.notices; }
const std::vector<HookCall> &Host::hookCalls() const { return g_records.calls; }
// Clears only what was recorded. The answer script, callback, strict and echo flags, and progress
// answer stay as they were set.
void Host::clearRecords() {
    g_records.notices.clear();
    g_records.calls.clear();
    g_records.unscripted.clear();
}

// RTLD_DEFAULT searches the global scope, which is why load opens every library with RTLD_GLOBAL.
// When two libraries define a name, the one loaded first is found.
void *Host::find(const char *name) { return dlsym(RTLD_DEFAULT, name); }

} // namespace qemhost
