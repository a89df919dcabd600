// The sleep seam of the server's waits (see e_sv_set_clock for the clock).
#include "vbus/e_server.h"
#include "vesk/e_sys.h"

#include <atomic>

static std::atomic<void (*)(int)> g_sleep{nullptr};

extern "C" void e_sv_set_sleep(void (*sleep)(int ms)) { g_sleep.store(sleep); }

extern "C" void e_sv_msleep(int ms)
{
    if (auto s = g_sleep.load()) {
        s(ms);
        return;
    }
    e_msleep(ms);
}
