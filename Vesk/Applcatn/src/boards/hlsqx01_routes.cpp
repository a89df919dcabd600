// What the web port's hardware routes need of the application: the smart module write and
// LED tasks of the HLS board, and the master clock selection of the non-volatile settings.
#include "applcatn/hlsqx01.h"

#include "applcatn/sysdev.h"
#include "vbus/sv_routes.h"

#include <stdlib.h>

namespace {

int start_task(pf_Task *task, e_StateTask *rec, int slot, int channel, pf_Function fn, const char *text, int lit)
{
    if (slot < 0 || channel < 0)
        return 0;
    auto *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
    if (!a)
        return 0;
    a->rec = rec;
    a->slot = (uint32_t)slot;
    a->channel = (uint32_t)channel;
    a->text = text;
    a->on = (uint16_t)(lit != 0);
    pf_toplevel_call(task, fn, a, PF_FREE_ARGS);
    pf_run_with_args(task, nullptr);
    return 1;
}

int smart_write(pf_Task *task, e_StateTask *rec, int slot, int channel, const char *text)
{
    return start_task(task, rec, slot, channel, HLSQX01_smart_write_channel, text, 0);
}

int smart_led(pf_Task *task, e_StateTask *rec, int slot, int channel, int lit)
{
    return start_task(task, rec, slot, channel, HLSQX01_smart_led_channel, nullptr, lit);
}

int master_clock_get()
{
    NvRamSettings nv;
    sys_read_nvram(&nv);
    return nv.bytes[NVRAM_CLOCK_8192];
}

int master_clock_set(int selection)
{
    NvRamSettings nv;
    sys_read_nvram(&nv);
    nv.bytes[NVRAM_CLOCK_8192] = (uint8_t)(selection != 0);
    return sys_write_nvram(&nv);
}

} // namespace

extern "C" void hls_install_board_ops(void)
{
    e_sv_BoardOps ops{smart_write, smart_led, master_clock_get, master_clock_set};
    e_sv_install_board_ops(&ops);
}
