// Stand-ins for the parts of the boot whose code is not built yet: the low-level, bus and
// thermocouple board families. Each says once in the log what is missing and does
// nothing else; the slot's board object stays empty. Delete each when its part lands.
#include "applcatn/boot.h"
#include "applcatn/sysflags.h"

namespace {
void unbuilt(bool *told, const char *what)
{
    if (*told)
        return;
    *told = true;
    sys_logf(1, "%s: not built, nothing done", what);
}
#define UNBUILT(name)              \
    do {                           \
        static bool told = false;  \
        unbuilt(&told, name);      \
    } while (0)
}  // namespace

extern "C" void LLBQX01_init(uint32_t) { UNBUILT("LLBQX01_init"); }
extern "C" void VBBQX01_init(uint32_t, uint32_t) { UNBUILT("VBBQX01_init"); }
extern "C" void ITBQX01_init(uint32_t, uint32_t) { UNBUILT("ITBQX01_init"); }
