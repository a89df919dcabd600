// A small host for the Linux builds of the desktop libraries, for tests and tools.
// It loads the libraries into one global symbol scope, runs each library's DllMain,
// loads a message file and installs user-interface handlers that record every call
// and answer from a script.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qemhost {

struct Notice {
    intptr_t owner;
    std::string text;
    std::string caption;
    unsigned type;
    // False for a notification a command-line batch kept from the screen: nobody was
    // asked, no scripted answer was taken.
    bool shown = true;
};

// One call of a wait or progress hook: its entry point name, its text argument(s) and
// its number argument.
struct HookCall {
    std::string hook;
    std::string text;
    long value;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Loads the libraries in order (RTLD_NOW | RTLD_GLOBAL) and lets each DllMain
    // attach. On failure everything loaded so far is unloaded again.
    bool load(const std::vector<std::string> &paths, std::string *error);
    // Detaches and unloads in reverse order.
    void unload();

    // TAPI_Unix_LoadStringTable with the file; the default is the utility library's own.
    bool loadMessages(const std::string &path = QEMHOST_MESSAGE_FILE);
    // The message files of every desktop library, each library's own (the utility
    // library's first, then the device link library's, then the test library's).
    bool loadAllMessages();
    // Installs the recording handlers through SetUserNotifyProc, SetUserNotifyKeptProc
    // and the 21 setters.
    bool installRecordingHooks();

    // Answers for the next notifications, in order; once used up, each notification
    // gets the console's default answer of its button set.
    void scriptAnswers(const std::deque<int> &answers);
    // Called with every notification as it is shown, before its answer is taken (null: none),
    // so that a test can change what a simulated device will read when a prompt comes;
    // also with those a batch kept from the screen (shown false).
    void onNotice(std::function<void(const Notice &)> callback);
    // What the Update and Destroy hooks return (1: go on; 0: the user aborted).
    void setProgressAnswer(int answer);
    // Copies every notification to standard error as well (for death tests).
    void setEcho(bool echo);
    // Strict mode: a question (any button set but OK) with no scripted answer left is
    // recorded as unscripted and answered Cancel for Yes/No/Cancel and OK/Cancel, No
    // otherwise, so that a destructive confirmation never passes by default. The test
    // fails when unscripted() is not empty.
    void setStrict(bool strict);
    const std::vector<Notice> &unscripted() const;

    // TAPI_Unix_LockNetwork with a copy kept by the host, or null to remove it.
    bool lockNetwork(const char *address);
    bool disableSave(int flag);
    // Sets the libraries' wall clock to these seconds since the epoch (-1: every read
    // fails); resetWallClock puts the real clock back. The clock stays where it is set.
    bool setWallClock(int64_t seconds);
    bool resetWallClock();

    const std::vector<Notice> &notices() const;
    const std::vector<HookCall> &hookCalls() const;
    void clearRecords();

    // A name in the global scope, as the libraries see it.
    static void *find(const char *name);
    template <typename F> static F function(const char *name) { return reinterpret_cast<F>(find(name)); }

private:
    std::vector<void *> handles_;
    std::string lockedAddress_;
};

} // namespace qemhost
