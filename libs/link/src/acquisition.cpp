// Sampling starts and stops of groups, single connectors and whole card device sets,
// with the measurement clock switched off around the starts that need it.
#include "group_internal.h"
#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"

using namespace kivlink;

namespace {

int startGroup(MiStCommObject *comm, int kind, int count, _devList *devices, int option) {
    return StartKIVGroup(comm, kind, count, devices, option);
}

// The per-connector start: the clock goes off before and on after when bracketed; a
// failure in between leaves it off.
int startOne(MiStCommObject *comm, Family f, int selector, const char *connector, int option, bool bracket) {
    // The entry turns the one connector into a device list that the group command takes with a
    // count of 1; an entry that is not ok returns 0 before the clock is touched or a start is
    // sent.
    SingleEntry entry(f, selector, connector);
    if (!entry.ok()) return 0;
    const int kind = familyKind(f, selector);
    // A kind below 1 means the family and selector name no board kind, and returning here leaves
    // the clock as it was.
    if (kind < 1) return 0;
    if (bracket && !SetKIVMsrClock(comm, 0)) return 0;
    if (!startGroup(comm, kind, 1, entry.devices, option)) return 0;
    // The result of switching the clock back on becomes the result of the call, so a start that
    // worked still returns 0 when the clock does not come back on.
    return bracket ? SetKIVMsrClock(comm, 1) : 1;
}

// Stops never switch the measurement clock, and the kind from familyKind goes to StopKIVGroup
// without the check startOne makes.
int stopOne(MiStCommObject *comm, Family f, int selector, const char *connector) {
    SingleEntry entry(f, selector, connector);
    if (!entry.ok()) return 0;
    return StopKIVGroup(comm, familyKind(f, selector), 1, entry.devices);
}

} // namespace

// Generates the group start and stop and the single start and stop of a family without a selector,
// with familyKind given selector 0; bracket reaches only the single start, so group starts never
// switch the clock.
#define ACQ_FAMILY(Name, Suffix, Fam, bracket)                                                                       \
    int StartGrp##Name##Suffix(MiStCommObject *comm, int count, _devList *devices, int option) {                    \
        return startGroup(comm, familyKind(Fam, 0), count, devices, option);                                         \
    }                                                                                                                \
    int StopGrp##Name##Suffix(MiStCommObject *comm, int count, _devList *devices) {                                 \
        return StopKIVGroup(comm, familyKind(Fam, 0), count, devices);                                               \
    }                                                                                                                \
    int Start##Name##Suffix(MiStCommObject *comm, const char *connector, int option) {                              \
        return startOne(comm, Fam, 0, connector, option, bracket);                                                   \
    }                                                                                                                \
    int Stop##Name##Suffix(MiStCommObject *comm, const char *connector) { return stopOne(comm, Fam, 0, connector); }

// The same four functions for families that take a selector; the caller's selector goes both to
// familyKind for the kind and to startOne or stopOne for the connector entry.
#define ACQ_SELECTOR_FAMILY(Name, Suffix, Fam, bracket)                                                              \
    int StartGrp##Name##Suffix(MiStCommObject *comm, int selector, int count, _devList *devices, int option) {      \
        return startGroup(comm, familyKind(Fam, selector), count, devices, option);                                  \
    }                                                                                                                \
    int StopGrp##Name##Suffix(MiStCommObject *comm, int selector, int count, _devList *devices) {                   \
        return StopKIVGroup(comm, familyKind(Fam, selector), count, devices);                                        \
    }                                                                                                                \
    int Start##Name##Suffix(MiStCommObject *comm, int selector, const char *connector, int option) {                \
        return startOne(comm, Fam, selector, connector, option, bracket);                                            \
    }                                                                                                                \
    int Stop##Name##Suffix(MiStCommObject *comm, int selector, const char *connector) {                             \
        return stopOne(comm, Fam, selector, connector);                                                              \
    }

// Only the smart-module high-level, virtual and thermocouple families pass true, so only their
// single starts switch the clock off and on.
ACQ_FAMILY(UnivDig, DDC, Family::UnivDig, false)
ACQ_FAMILY(HiLev, ADC, Family::HiLev, false)
ACQ_FAMILY(Hlss, ADC, Family::Hlss, true)
ACQ_FAMILY(LoLev, ADC, Family::LoLev, false)
ACQ_FAMILY(Bridge, ADC, Family::Bridge, false)
ACQ_SELECTOR_FAMILY(GenDigital, DDC, Family::GenDigPC, false)
ACQ_SELECTOR_FAMILY(GenVirt, ADC, Family::GenVirt, true)
ACQ_SELECTOR_FAMILY(GenTC, ADC, Family::GenTC, true)

int StartGrpStdTCADC(MiStCommObject *comm, int count, _devList *devices, int option) {
    // The group form sends the standard thermocouple board kind directly, while the single forms
    // below go through the GenTC family with selector 113 and a bracketed start.
    return startGroup(comm, LBK_STDTC, count, devices, option);
}
int StopGrpStdTCADC(MiStCommObject *comm, int count, _devList *devices) {
    return StopKIVGroup(comm, LBK_STDTC, count, devices);
}
int StartStdTCADC(MiStCommObject *comm, const char *connector, int option) {
    return startOne(comm, Family::GenTC, 113, connector, option, true);
}
int StopStdTCADC(MiStCommObject *comm, const char *connector) { return stopOne(comm, Family::GenTC, 113, connector); }

namespace {

// index picks the entries of the set's ChanCount, DevCount and DevList arrays; family and selector
// give the board kind that is sent.
struct SetRow {
    int index;
    Family family;
    int selector;
};

// Each of the indices 0-14 appears once; rows whose channel count is 0 or less are skipped.
constexpr SetRow kStartOrder[] = {
    {0, Family::GenDigPC, 1}, {10, Family::GenDigPC, 2}, {14, Family::UnivDig, 0}, {1, Family::HiLev, 0},
    {12, Family::Bridge, 0},  {2, Family::Hlss, 0},      {3, Family::LoLev, 0},    {4, Family::GenVirt, 107},
    {13, Family::GenVirt, 119}, {5, Family::GenVirt, 111}, {11, Family::GenVirt, 117}, {6, Family::GenVirt, 108},
    {7, Family::GenVirt, 109}, {8, Family::GenTC, 110},  {9, Family::GenTC, 113},
};

// The smart-module high-level boards stop before the bridge boards.
constexpr SetRow kStopOrder[] = {
    {0, Family::GenDigPC, 1}, {10, Family::GenDigPC, 2}, {14, Family::UnivDig, 0}, {1, Family::HiLev, 0},
    {2, Family::Hlss, 0},     {12, Family::Bridge, 0},   {3, Family::LoLev, 0},    {4, Family::GenVirt, 107},
    {13, Family::GenVirt, 119}, {5, Family::GenVirt, 111}, {11, Family::GenVirt, 117}, {6, Family::GenVirt, 108},
    {7, Family::GenVirt, 109}, {8, Family::GenTC, 110},  {9, Family::GenTC, 113},
};

} // namespace

int StartDataAcquisition(MiStCommObject *comm, TSpeKIVCardDevSet *set, int option) {
    // A null set short-circuits before the clock call, so no command is sent but the message below
    // is still shown.
    bool ok = set != nullptr && SetKIVMsrClock(comm, 0) == 1;
    for (const SetRow &r : kStartOrder) {
        if (!ok) break;
        // Kinds with no channels are skipped, so a set without channels only switches the clock
        // off and on again.
        if (set->ChanCount[r.index] <= 0) continue;
        ok = startGroup(comm, familyKind(r.family, r.selector), set->DevCount[r.index], set->DevList[r.index],
                        option) == 1;
    }
    // The clock comes back on only when every group start succeeded; after the first failure the
    // loop breaks and the clock stays off, which is what the message reports.
    if (ok) ok = SetKIVMsrClock(comm, 1) == 1;
    if (ok) return 1;
    notify(text("TEXT_MSR_CLOCK_OFF"), "TEXT_CAP_QEM", kErrorOk);
    return 0;
}

// Returns 0 at the first failed stop, leaving the groups after it in kStopOrder running; the clock
// is not switched and no message is shown.
int StopDataAcquisition(MiStCommObject *comm, TSpeKIVCardDevSet *set) {
    if (set == nullptr) return 0;
    for (const SetRow &r : kStopOrder) {
        if (set->ChanCount[r.index] <= 0) continue;
        if (!StopKIVGroup(comm, familyKind(r.family, r.selector), set->DevCount[r.index], set->DevList[r.index]))
            return 0;
    }
    return 1;
}
