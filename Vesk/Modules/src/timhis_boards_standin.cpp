// Stand-ins for the channel calibration of the board families, which are not built yet:
// the call is refused, so a setup that asks for the analog output keywords of such a
// board cannot run as if they were there. Weak so that the board support replaces them.
#include "applcatn/sysflags.h"
#include "modules/timhis.h"

namespace {

int refuse(const char *family, unsigned long line)
{
    sys_logf(1, "%s_get_channel_calibration: board support not built", family);
    sys_error_at(line, TIMHIS_SOURCE);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
    return 0;
}

} // namespace

extern "C" __attribute__((weak)) int LLBQX01_get_channel_calibration(int, int, float *, float *, float *)
{
    return refuse("LLBQX01", __LINE__);
}

extern "C" __attribute__((weak)) int HLSQX01_get_channel_calibration(int, int, float *, float *)
{
    return refuse("HLSQX01", __LINE__);
}

extern "C" __attribute__((weak)) int BRGQX01_get_channel_calibration(int, int, float *, float *)
{
    return refuse("BRGQX01", __LINE__);
}
