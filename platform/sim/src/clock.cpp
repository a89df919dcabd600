// The master sample clock of the simulated processor board: a tick counter in the
// register window that runs while the control word says so.
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/reghook.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kWindowSize = 65536;
constexpr uint32_t kControl = 0x8028, kDivider = 0x802E, kTicks = 0x803C;
constexpr uint16_t kRunBit = 0x04, kBinaryBit = 0x01;

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mu;
    unsigned char *window = nullptr; // our own mapping of the window file
    uint64_t *total = nullptr;       // every tick counted, wraps included (sim_window_ticks_map)
    std::string path;
    bool frozen = false;
    pid_t thread_pid = 0;            // the process whose thread keeps the counter
    double pending = 0;              // fractions of a tick not yet counted
    Clock::time_point last{};
    // How long the thread lies idle between its rounds. Its only work is to keep the
    // counter moving while nobody reads it; a reader brings the counter up to now itself.
    std::chrono::milliseconds round{2};
    SimClockTime source = nullptr;   // the time the count follows (none: the monotonic clock)
};

State *g_state = nullptr;

// A fork while the thread holds the lock must not leave the child's copy locked for ever:
// the lock is taken around the fork and given back on both sides.
void before_fork() { g_state->mu.lock(); }
void after_fork() { g_state->mu.unlock(); }

// Never destroyed: the thread is detached and may run until the process ends.
State &state()
{
    static State *s = [] {
        g_state = new State;
        pthread_atfork(before_fork, after_fork, after_fork);
        return g_state;
    }();
    return *s;
}

uint16_t load(State &s, uint32_t off)
{
    return __atomic_load_n(reinterpret_cast<uint16_t *>(s.window + off), __ATOMIC_RELAXED);
}

void store(State &s, uint32_t off, uint16_t v)
{
    __atomic_store_n(reinterpret_cast<uint16_t *>(s.window + off), v, __ATOMIC_RELAXED);
}

double rate_locked(State &s)
{
    if (!s.window)
        return 0;
    const uint16_t ctl = load(s, kControl);
    if (!(ctl & kRunBit))
        return 0;
    const double base = (ctl & kBinaryBit) ? 98304.0 : 100000.0;
    return base / (static_cast<double>(load(s, kDivider)) + 1.0);
}

Clock::time_point now_of(const State &s)
{
    if (s.source)
        return Clock::time_point(std::chrono::microseconds(s.source()));
    return Clock::now();
}

void add_ticks(State &s, uint64_t ticks)
{
    store(s, kTicks, static_cast<uint16_t>(load(s, kTicks) + ticks));
    if (s.total)
        __atomic_add_fetch(s.total, ticks, __ATOMIC_RELAXED);
}

void advance_locked(State &s, Clock::time_point now)
{
    const double rate = rate_locked(s);
    if (rate == 0 || s.frozen) {
        s.pending = 0;
        s.last = now;
        return;
    }
    s.pending += std::chrono::duration<double>(now - s.last).count() * rate;
    s.last = now;
    const double whole = s.pending >= 1 ? static_cast<double>(static_cast<uint64_t>(s.pending)) : 0;
    s.pending -= whole;
    add_ticks(s, static_cast<uint64_t>(whole));
}

void run(State *s)
{
    Clock::time_point last_round = Clock::now();
    for (;;) {
        // Short naps, so that a round made shorter again takes effect at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lk(s->mu);
        if (Clock::now() - last_round < s->round)
            continue;
        last_round = Clock::now();
        advance_locked(*s, now_of(*s));
    }
}

// VESK_SIM_CLOCK_LATE_MS: the thread comes round that much later, as on a host too busy to
// schedule it; unset, unreadable or out of range, it is not late.
std::chrono::milliseconds round_from_environment()
{
    const char *late = getenv("VESK_SIM_CLOCK_LATE_MS");
    long ms = 0;
    if (late && *late) {
        char *end = nullptr;
        errno = 0;
        ms = strtol(late, &end, 10);
        if (errno != 0 || *end != '\0' || ms < 0 || ms > 3600000)
            ms = 0;
    }
    return std::chrono::milliseconds(2 + ms);
}

} // namespace

int sim_clock_attach(const std::string &window_host_path)
{
    State &s = state();
    std::lock_guard lk(s.mu);
    if (s.window && s.path == window_host_path && s.thread_pid == getpid())
        return 0;
    const int fd = open(window_host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(kWindowSize) && ftruncate(fd, static_cast<off_t>(kWindowSize)) != 0)) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    void *p = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int e = errno;
    close(fd);
    if (p == MAP_FAILED) {
        errno = e;
        return -1;
    }
    if (s.window)
        munmap(s.window, kWindowSize);
    if (s.total)
        munmap(s.total, sizeof *s.total);
    s.window = static_cast<unsigned char *>(p);
    s.total = sim_window_ticks_map(window_host_path);
    s.path = window_host_path;
    const char *mode = getenv("VESK_SIM_CLOCK");
    s.frozen = mode && strcmp(mode, "manual") == 0;
    s.round = round_from_environment();
    s.pending = 0;
    s.last = now_of(s);
    // After a fork the parent's thread is not here: this process needs its own.
    if (s.thread_pid != getpid()) {
        std::thread(run, &s).detach();
        s.thread_pid = getpid();
    }
    return 0;
}

void sim_clock_detach()
{
    State &s = state();
    std::lock_guard lk(s.mu);
    if (s.window)
        munmap(s.window, kWindowSize);
    if (s.total)
        munmap(s.total, sizeof *s.total);
    s.window = nullptr;
    s.total = nullptr;
    s.path.clear();
}

void sim_clock_freeze(bool frozen)
{
    State &s = state();
    std::lock_guard lk(s.mu);
    advance_locked(s, now_of(s));
    s.frozen = frozen;
}

void sim_clock_set_time_source(SimClockTime now_us)
{
    State &s = state();
    std::lock_guard lk(s.mu);
    advance_locked(s, now_of(s));
    s.source = now_us;
    s.last = now_of(s);
}

void sim_clock_set_late(unsigned ms)
{
    State &s = state();
    std::lock_guard lk(s.mu);
    s.round = std::chrono::milliseconds(2 + static_cast<long>(ms));
}

void sim_register_read(uint32_t offset)
{
    if (offset != kTicks)
        return;
    State &s = state();
    std::lock_guard lk(s.mu);
    if (s.window)
        advance_locked(s, now_of(s));
}

long sim_clock_step(uint32_t ticks)
{
    State &s = state();
    std::lock_guard lk(s.mu);
    if (!s.window)
        return -1;
    if (rate_locked(s) == 0)
        return 0;
    add_ticks(s, ticks);
    return static_cast<long>(ticks);
}

double sim_clock_rate()
{
    State &s = state();
    std::lock_guard lk(s.mu);
    return rate_locked(s);
}
