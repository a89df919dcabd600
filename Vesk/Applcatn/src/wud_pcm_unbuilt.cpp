// Stand-in for the PC card full report of the PC card storage, which is not built yet.
// Delete this file when the PC card storage lands.
#include "applcatn/sysflags.h"
#include "applcatn/wud.h"

extern "C" void sys_report_pcm_disk_full(int forced)
{
    if (!forced && sys_test_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull))
        return;
    sys_log("PC card full", 1);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull);
}
