#include "vesk/e_crash.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

struct Armed {
    std::string name;
    unsigned long pass = 0;  // 0: no point armed
    std::atomic<unsigned long> seen{0};

    void arm(const char *spec)
    {
        name.clear();
        pass = 0;
        seen = 0;
        if (!spec || !*spec)
            return;
        const char *at = strchr(spec, '@');
        name.assign(spec, at ? static_cast<size_t>(at - spec) : strlen(spec));
        pass = 1;
        if (at) {
            char *end = nullptr;
            const unsigned long n = strtoul(at + 1, &end, 10);
            pass = end && *end == '\0' && n > 0 ? n : 0;
        }
    }
};

Armed &armed()
{
    static Armed *a = [] {
        auto *p = new Armed;
        p->arm(getenv("VESK_CRASH_POINT"));
        return p;
    }();
    return *a;
}

} // namespace

extern "C" void e_crash_arm(const char *spec) { armed().arm(spec); }

extern "C" void e_crash_point(const char *name)
{
    Armed &a = armed();
    if (a.pass == 0 || !name || a.name != name)
        return;
    const unsigned long n = a.seen.fetch_add(1) + 1;
    if (n != a.pass)
        return;
    // Everything stored so far reaches the (shared) store; what is still in a stdio buffer
    // is lost, as it is when the power fails.
    e_store_order();
    char line[160];
    const int len = snprintf(line, sizeof line, "crash point %s (pass %lu)\n", name, n);
    if (len > 0 && write(STDERR_FILENO, line, static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1) < 0) {
        // Nothing to do: the process ends either way.
    }
    raise(SIGKILL);
    _exit(137);
}
