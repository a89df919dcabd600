// Stand-ins for the client kinds and board data takers whose parts are not built yet. A
// setup says so in the log and the slot goes away with the next main loop pass (no
// client of that kind is made); a data taker drops the data and says so once. Delete each
// one when its part lands.
#include "applcatn/devtypes.h"
#include "applcatn/sysflags.h"

namespace {

int no_kind(e_Server *sv, int id, const char *setup)
{
    e_Client *c = e_sv_client(sv, id);
    sys_logf(1, "%s(%s): this client kind is not built, no client made", setup, c && c->name ? c->name : "");
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

void dropped(bool *told, const char *what, uint32_t slot)
{
    if (*told)
        return;
    *told = true;
    sys_logf(1, "%s: board support not built, data of slot %u dropped", what, slot);
}

} // namespace

extern "C" int sv_serial_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_serial_setup"); }
extern "C" int sv_avt_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_avt_setup"); }
extern "C" int sv_cat_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_cat_setup"); }
extern "C" int sv_vbm_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_vbm_setup"); }
extern "C" int sv_gps_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_gps_setup"); }

extern "C" void LLBQX01_handle_data(uint32_t slot, const void *)
{
    static bool told = false;
    dropped(&told, "LLBQX01_handle_data", slot);
}
