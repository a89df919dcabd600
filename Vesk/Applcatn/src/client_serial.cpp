// The serial numbers of the device clients of one kind, by which the Yub writer finds the
// unit's own node name in a setup.
#include <string.h>

#include "applcatn/yub_hooks.h"
#include "vbus/sv_devtypes.h"
#include "vesk/e_rel.h"

namespace {

// A client of the kind: its device file row names it exactly, or by a name whose device
// type is the kind ("MPB_0" is a main processor board as "MPB" is; "MPBSer" is not).
bool of_kind(const e_Client *c, const char *qemname)
{
    const char *name = c && c->settings ? e_rel_value(c->settings, "qemname") : nullptr;
    if (!name)
        return false;
    if (strcmp(name, qemname) == 0)
        return true;
    const e_sv_DeviceType *type = e_sv_find_device_type(name);
    return type && type->prefix && strcmp(type->prefix, qemname) == 0;
}

} // namespace

extern "C" const char *app_client_serial(e_Server *sv, const char *qemname, int index)
{
    if (!sv || !qemname || index < 0)
        return nullptr;
    int seen = 0;
    for (int id = 0; id < sv->nclients; id++) {
        const e_Client *c = sv->clients[id];
        // A row without a serial matches no setup's board: only those with one count.
        const char *serial = of_kind(c, qemname) ? e_rel_value(c->settings, "serial") : nullptr;
        if (serial && *serial && seen++ == index)
            return serial;
    }
    return nullptr;
}
