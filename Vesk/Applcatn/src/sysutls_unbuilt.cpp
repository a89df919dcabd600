// Stand-ins for the system utilities that are not built yet. Each says in the log that it
// is missing and does nothing else; none pretends that work was done. They are weak so
// that the real ones replace them; delete this file when the system utilities land.
#include <atomic>

#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"

#define UNBUILT __attribute__((weak))

namespace {

void say_once(std::atomic<bool> &said, const char *what)
{
    if (!said.exchange(true))
        sys_logf(1, "%s: system utilities not built, nothing done", what);
}

std::atomic<bool> g_led{false}, g_led_file{false}, g_slot{false};

} // namespace

extern "C" UNBUILT void sys_set_control(int code)
{
    sys_logf(1, "sys_set_control(%d): system utilities not built, control word unchanged", code);
}

extern "C" UNBUILT void sys_set_led(int, int, int, int) { say_once(g_led, "sys_set_led"); }

extern "C" UNBUILT void sys_write_led_file(void) { say_once(g_led_file, "sys_write_led_file"); }

extern "C" UNBUILT int sys_find_slot(const char *, int *)
{
    say_once(g_slot, "sys_find_slot");
    return 0;
}
