// The module registry: the fixed table of type names and set-ups, and its lookup.
#include "modules/registry.h"

#include <string.h>

#include "applcatn/sysflags.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "modules/sumer.h"

extern "C" {

// Maps each module type name in a script to the set-up that builds it, through a fixed table that
// ends in the sentinel {"end", nullptr}. module_registry_index finds a name's position,
// shell_find_module turns that position into a set-up, and module_shell_registry passes the table,
// its count and the index function on as one record. Several names share one set-up: the six
// XDMS_VBUS-family names, XDMS_STDTC with XDMS_ISOTC, and XDCATECMMSG and XDDIOVBMMSG with
// XDVBUSMSG.
const ModuleRegistryEntry module_registry[MODULE_REGISTRY_COUNT + 1] = {
    {"XDMS_VBUS", setup_XDMS_VBUS},
    {"XDMS_CATECM", setup_XDMS_VBUS},
    {"XDMS_CATPCM", setup_XDMS_VBUS},
    {"XDMS_MPBSER", setup_XDMS_VBUS},
    {"XDMS_DIOGPS", setup_XDMS_VBUS},
    {"XDMS_DIOVBB", setup_XDMS_VBUS},
    {"XDMS_DIGBWI", setup_XDMS_DIGBWI},
    {"XDMS_DIGPC", setup_XDMS_DIGPC},
    {"XDMS_HILEV", setup_XDMS_HILEV},
    {"XDMS_HLSS", setup_XDMS_HLSS},
    {"XDMS_BRIDGE", setup_XDMS_BRIDGE},
    {"XDMS_ISOTC", setup_XDMS_ISOTC},
    {"XDMS_STDTC", setup_XDMS_ISOTC},
    {"XDMS_LOLEV", setup_XDMS_LOLEV},
    {"XDMS_DIOBWI", setup_XDMS_DIOBWI},
    {"XDMS_DIOPC", setup_XDMS_DIOPC},
    {"XDMS_UDBIN", setup_XDMS_UDBIN},
    {"XDSIMFG", setup_XDSIMFG},
    {"XDSIMFIL", setup_XDSIMFIL},
    {"XDSIMMSG", setup_XDSIMMSG},
    {"XDVBUSMSG", setup_XDVBUSMSG},
    {"XDCATECMMSG", setup_XDVBUSMSG},
    {"XDDIOVBMMSG", setup_XDVBUSMSG},
    {"BRSHIS", setup_BRSHIS},
    {"MS_DIGBWO", setup_MS_DIGBWO},
    {"MS_DIOBWO", setup_MS_DIOBWO},
    {"MS_UDBBWO", setup_MS_UDBBWO},
    {"MS_PEKVAL", setup_MS_PEKVAL},
    {"MS_PVSLICE", setup_MS_PVSLICE},
    {"MS_TIMHIS", setup_MS_TIMHIS},
    {"PVMATR", setup_PVMATR},
    {"RANFLW", setup_RANFLW},
    {"TAL_1D", setup_TAL_1D},
    {"TIMLEV", setup_TIMLEV},
    {"MSGLOG", setup_MSGLOG},
    {"EVSLICE", setup_EVSLICE},
    {"DESKCALC", setup_DESKCALC},
    {"DSAMPLE", setup_DSAMPLE},
    {"ENGSCALE", setup_ENGSCALE},
    {"MAXTRACK", setup_MAXTRACK},
    {"MINTRACK", setup_MINTRACK},
    {"PULSE", setup_PULSE},
    {"RNGTRACK", setup_RNGTRACK},
    {"SMOOTH", setup_SMOOTH},
    {"STATEMAP", setup_STATEMAP},
    {"SUMER", sumer_setup},
    {"TIMEBASE", setup_TIMEBASE},
    {"TIMECHAN", setup_TIMECHAN},
    {"TRIG_GEN", setup_TRIG_GEN},
    {"TRIGGER", setup_TRIGGER},
    {"USAMPLE", setup_USAMPLE},
    {"FLAGGATE", setup_FLAGGATE},
    {"TRIG_INT", setup_TRIG_INT},
    {"TIMETRIG", setup_TIMETRIG},
    {"RUN_STOP", setup_RUN_STOP},
    {"RUN_CRASH", setup_RUN_CRASH},
    {"SGNSPEED", setup_SGNSPEED},
    {"TRIGZERO", setup_TRIGZERO},
    {"EQUIVLOAD", setup_EQUIVLOAD},
    {"CATVFLOW", setup_CATVFLOW},
    {"ANOM_DETECT", setup_ANOM_DETECT},
    {"BITMTRIG", setup_BITMTRIG},
    {"STATISTICS", setup_STATISTICS},
    {"FATDAMAGE", setup_FATDAMAGE},
    {"end", nullptr},
};

// Returns the position of the first entry whose name matches exactly, case included, or -1 when
// there is no match; a null name is also reported as a bad request.
int module_registry_index(const char *name)
{
    if (!name) {
        e_report(497, "Vesk/Applcatn/Shell", ERR_BadRequest);
        return -1;
    }
    // The walk stops at the "end" sentinel, so "end" itself gives -1; when a name appears twice,
    // the earlier entry wins.
    for (int i = 0; strcmp(module_registry[i].name, "end") != 0; ++i)
        if (strcmp(module_registry[i].name, name) == 0)
            return i;
    return -1;
}

ModuleSetup shell_find_module(const char *name)
{
    const int i = module_registry_index(name);
    // Any negative index gives a null set-up, so an unknown type yields nullptr; "XDMS_CATECM",
    // for example, yields setup_XDMS_VBUS.
    return i < 0 ? nullptr : module_registry[i].setup;
}

// The count is MODULE_REGISTRY_COUNT, which leaves out the sentinel at the table's end.
const ShellRegistry module_shell_registry = {module_registry, MODULE_REGISTRY_COUNT, module_registry_index};

} // extern "C"
