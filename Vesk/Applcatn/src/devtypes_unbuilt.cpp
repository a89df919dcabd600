// Stand-ins for the client kinds whose parts are not built yet. A setup says so in the
// log and the slot goes away with the next main loop pass (no client of that kind is
// made). Delete each one when its part lands.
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

} // namespace

extern "C" int sv_avt_setup(e_Server *sv, int id) { return no_kind(sv, id, "sv_avt_setup"); }
