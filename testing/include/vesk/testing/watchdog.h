// A watchdog for the tests that start the server or simrack. A test that has run longer
// than its limit (VESK_TEST_WATCHDOG_SECONDS, 180 by default, well under the test run's
// own limit; 0 turns it off) writes down where it waits and fails, instead of being ended
// later without a word: the test's current line and what each thread of the harness
// waits for, the stacks of every thread of the test and of the servers and simracks it
// started (gdb, where the machine has it), and the last lines of their logs and of the
// boards' transcripts. Then it ends those processes, removes the test's device trees once
// they have ended, and ends itself with status 1.
//
// The harness arms it for the running test (a device tree, a server or a rack is enough)
// and notes what its own waits wait for; a test may name its steps with a WaitNote too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vesk::testing::watchdog {

// Starts the running test's clock (its first call in a test); nothing outside a test.
void watch_this_test();

// The running test ends `limit` from now: for a test whose own step is what the watchdog
// must catch, so that a setup slowed by a busy machine cannot use that time up.
void limit_from_now(std::chrono::seconds limit);

// A process the report shows (its stacks and the tail of its log, and of the boards'
// transcripts in `transcripts`, a folder, where given) and ends. `owner` is the object that
// keeps it; a second call of the same owner replaces the first.
void track_process(const void *owner, pid_t pid, const std::string &what, const std::string &log_path,
                   const std::string &transcripts = {});
void untrack_process(const void *owner);

// A folder the test made (a device tree) that the watchdog removes once the processes it
// ended have ended, as the test would have on its way out. `owner` keeps it, as above.
void track_folder(const void *owner, const std::string &path);
void untrack_folder(const void *owner);

// What this thread waits for while the object lives; the report gives it with the time
// it has waited.
class WaitNote {
public:
    explicit WaitNote(std::string what);
    ~WaitNote();
    WaitNote(const WaitNote &) = delete;
    WaitNote &operator=(const WaitNote &) = delete;

private:
    friend struct Notes;
    std::string what_;
    std::chrono::steady_clock::time_point since_;
    WaitNote *outer_ = nullptr;
};

} // namespace vesk::testing::watchdog
