// Stand-ins for the board families' run operations, which are not built yet. They are
// only reached when a board of the family takes part in the test; then the run must not
// go on as if the board were driven, so each reports the call as a bad request, at its own
// line here. Delete a family's lines when it lands.
#include "applcatn/sysflags.h"
#include "applcatn/test_boards.h"

namespace {

const char kSource[] = "Vesk/Applcatn/test_run_boards_unbuilt";

void unbuilt(const char *what, unsigned long line)
{
    sys_logf(1, "%s: board support not built", what);
    sys_error_at(line, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
}

} // namespace

#define UNBUILT1(fn) \
    extern "C" void fn(uint32_t) { unbuilt(#fn, __LINE__); }
#define UNBUILT2(fn) \
    extern "C" void fn(uint32_t, uint32_t) { unbuilt(#fn, __LINE__); }
#define UNBUILT3(fn) \
    extern "C" void fn(uint32_t, uint32_t, uint32_t) { unbuilt(#fn, __LINE__); }

UNBUILT2(LLBQX01_configure_channels)
UNBUILT2(ITBQX01_configure_channels)
UNBUILT2(VBBQX01_configure_channels)
UNBUILT3(LLBQX01_filter_channels)
UNBUILT2(ITBQX01_load_channel_scaling)
UNBUILT2(VBBQX01_load_channel_scaling)
UNBUILT2(LLBQX01_center_channels)
UNBUILT1(LLBQX01_stop_channels)
UNBUILT1(ITBQX01_stop_channels)
UNBUILT1(VBBQX01_stop_channels)
UNBUILT3(LLBQX01_start_channels)
UNBUILT2(ITBQX01_start_channels)
UNBUILT2(VBBQX01_start_channels)
UNBUILT1(LLBQX01_end_reset)

extern "C" int LLBQX01_reset_fpga(uint32_t)
{
    unbuilt("LLBQX01_reset_fpga", __LINE__);
    return 0;
}
