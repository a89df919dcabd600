/*
 * Checks the module registry: a table of `MODULE_REGISTRY_COUNT` name and set-up pairs closed by
 * an "end" entry with no set-up. It also checks the two lookups over that table:
 * `module_registry_index` returns the position and `shell_find_module` returns the set-up. Some
 * names share a set-up with another name; all other names must have a set-up of their own.
 */
#include "modules/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The expected names in table order. Index i here must match registry entry i.
const char *const kNames[MODULE_REGISTRY_COUNT] = {
    "XDMS_VBUS",   "XDMS_CATECM", "XDMS_CATPCM", "XDMS_MPBSER", "XDMS_DIOGPS", "XDMS_DIOVBB", "XDMS_DIGBWI",
    "XDMS_DIGPC",  "XDMS_HILEV",  "XDMS_HLSS",   "XDMS_BRIDGE", "XDMS_ISOTC",  "XDMS_STDTC",  "XDMS_LOLEV",
    "XDMS_DIOBWI", "XDMS_DIOPC",  "XDMS_UDBIN",  "XDSIMFG",     "XDSIMFIL",    "XDSIMMSG",    "XDVBUSMSG",
    "XDCATECMMSG", "XDDIOVBMMSG", "BRSHIS",      "MS_DIGBWO",   "MS_DIOBWO",   "MS_UDBBWO",   "MS_PEKVAL",
    "MS_PVSLICE",  "MS_TIMHIS",   "PVMATR",      "RANFLW",      "TAL_1D",      "TIMLEV",      "MSGLOG",
    "EVSLICE",     "DESKCALC",    "DSAMPLE",     "ENGSCALE",    "MAXTRACK",    "MINTRACK",    "PULSE",
    "RNGTRACK",    "SMOOTH",      "STATEMAP",    "SUMER",       "TIMEBASE",    "TIMECHAN",    "TRIG_GEN",
    "TRIGGER",     "USAMPLE",     "FLAGGATE",    "TRIG_INT",    "TIMETRIG",    "RUN_STOP",    "RUN_CRASH",
    "SGNSPEED",    "TRIGZERO",    "EQUIVLOAD",   "CATVFLOW",    "ANOM_DETECT", "BITMTRIG",    "STATISTICS",
    "FATDAMAGE"};

// Each name sits at its index and has a set-up, and both lookups find that same entry. The entry
// just past the count is the "end" marker with a null set-up.
TEST(Registry, HoldsTheSixtyFourNamesInOrderThenEnd)
{
    for (int i = 0; i < MODULE_REGISTRY_COUNT; ++i) {
        EXPECT_STREQ(module_registry[i].name, kNames[i]) << i;
        EXPECT_NE(module_registry[i].setup, nullptr) << kNames[i];
        EXPECT_EQ(module_registry_index(kNames[i]), i);
        EXPECT_EQ(shell_find_module(kNames[i]), module_registry[i].setup);
    }
    EXPECT_STREQ(module_registry[MODULE_REGISTRY_COUNT].name, "end");
    EXPECT_EQ(module_registry[MODULE_REGISTRY_COUNT].setup, nullptr);
}

// The map lists eight names that reuse the set-up of another name; each of the other names must
// add a new set-up to `own`.
TEST(Registry, SharedSetUpsAreIdenticalAndAllOthersDistinct)
{
    // Each name that shares a set-up, with the name whose set-up it is.
    const std::map<std::string, std::string> shared = {
        {"XDMS_CATECM", "XDMS_VBUS"}, {"XDMS_CATPCM", "XDMS_VBUS"}, {"XDMS_MPBSER", "XDMS_VBUS"},
        {"XDMS_DIOGPS", "XDMS_VBUS"}, {"XDMS_DIOVBB", "XDMS_VBUS"}, {"XDMS_STDTC", "XDMS_ISOTC"},
        {"XDCATECMMSG", "XDVBUSMSG"}, {"XDDIOVBMMSG", "XDVBUSMSG"}};
    std::set<ModuleSetup> own;
    for (const char *name : kNames) {
        const auto it = shared.find(name);
        if (it != shared.end()) {
            EXPECT_EQ(shell_find_module(name), shell_find_module(it->second.c_str())) << name;
        } else {
            EXPECT_TRUE(own.insert(shell_find_module(name)).second) << name << " shares a set-up";
        }
    }
    // There are 64 names, and the 8 shared ones leave 56 distinct set-ups.
    EXPECT_EQ(own.size(), 56u);
}

// Lookups match the whole name exactly: case, surrounding spaces, a trailing newline or an extra
// suffix all miss. The "end" marker is not found either. A miss gives null and index -1.
TEST(Registry, LookupsThatFindNothing)
{
    const std::vector<const char *> absent = {"end", "", "smooth", "Smooth", "SMOOTH ", " SMOOTH", "SMOOTHX",
                                              "XDMS", "FATDAMAGE\n"};
    for (const char *name : absent) {
        EXPECT_EQ(shell_find_module(name), nullptr) << '"' << name << '"';
        EXPECT_EQ(module_registry_index(name), -1) << '"' << name << '"';
    }
}

TEST(Registry, NullNameIsABadRequest)
{
    // Without the LogBook mapped the report only logs; the lookup finds nothing.
    EXPECT_EQ(shell_find_module(nullptr), nullptr);
}

} // namespace
