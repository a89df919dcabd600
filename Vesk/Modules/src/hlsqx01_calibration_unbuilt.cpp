// Stand-in for the channel calibration of the high-level signal board, which is not built yet: the call is
// refused, so a setup that asks for the analog output keywords of such a board cannot run
// as if they were there. A file of its own per family, so that a test can bring its own
// calibration of one family. Delete this file when the board support lands.
#include "applcatn/sysflags.h"
#include "modules/timhis.h"

extern "C" int HLSQX01_get_channel_calibration(int, int, float *, float *)
{
    sys_logf(1, "HLSQX01_get_channel_calibration: board support not built");
    sys_error_at(__LINE__, "Vesk/Modules/hlsqx01_calibration_unbuilt");
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
    return 0;
}
