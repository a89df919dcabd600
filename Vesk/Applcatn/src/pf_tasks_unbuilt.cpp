// Stand-in for the dump of the server core's running pf tasks, until the server core
// brings its own: it says in the log that there is nothing to list. Weak so that the
// real one replaces it.
#include "vbus/e_server.h"

extern "C" __attribute__((weak)) void req_pf_dump_running_tasks(e_Server *sv)
{
    e_sv_log(sv, "(pf task dump not built)\n");
}
