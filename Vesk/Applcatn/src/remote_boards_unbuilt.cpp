// Stand-ins for the DIO, MDI and UDB board operations of the remote control and the
// recorder interface, which are not built yet. A call means a board of the family takes
// part, so each reports a bad request at its own line here. Delete a family's lines when
// it lands.
#include "applcatn/remote.h"
#include "applcatn/sysflags.h"

namespace {

const char kSource[] = "Vesk/Applcatn/remote_boards_unbuilt";

void unbuilt(const char *what, unsigned long line)
{
    sys_logf(1, "%s: board support not built", what);
    sys_error_at(line, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
}

}  // namespace

#define UNBUILT_S(fn) \
    extern "C" void fn(int) { unbuilt(#fn, __LINE__); }
#define UNBUILT_SU(fn) \
    extern "C" void fn(int, uint32_t) { unbuilt(#fn, __LINE__); }
#define UNBUILT_SUU(fn) \
    extern "C" void fn(int, uint32_t, uint32_t) { unbuilt(#fn, __LINE__); }

extern "C" void DIOQX01_set_outputs(int, int, uint32_t, uint32_t) { unbuilt("DIOQX01_set_outputs", __LINE__); }
UNBUILT_S(DIOQX01_start_gps_timing)
UNBUILT_S(DIOQX01_dravon_stop)
UNBUILT_SUU(DIOQX01_dravon_enable)
UNBUILT_S(DIOQX01_dravon_start)
UNBUILT_SU(DIOQX01_dravon_set_record_mode)
UNBUILT_S(MDIQX01_dravon_stop)
UNBUILT_SUU(MDIQX01_dravon_set_clock)
UNBUILT_S(MDIQX01_dravon_start)
UNBUILT_SU(MDIQX01_dravon_set_record_mode)
UNBUILT_S(UDBQX01_dravon_stop)
UNBUILT_SUU(UDBQX01_dravon_enable)
UNBUILT_S(UDBQX01_dravon_start)
UNBUILT_SU(UDBQX01_dravon_set_record_mode)
