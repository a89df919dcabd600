// The calibration and group entries of the windowed program: they choose and chain the
// core's group calibration operations for a selection of channels of one node, run the
// checks and the shunt loop with its log, and open the group meter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "calentries.h"
#include "livedlg.h"
#include "shim.h"
#include "shuntloop.h"

namespace {

// Index of a scheme in kGroupCalSchemes; a scheme not in the table falls into the last class, the
// one RunCalCheck checks after all others.
int PosOf(int scheme) {
    for (int i = 0; i < GROUPCAL_CLASSES; ++i)
        if (kGroupCalSchemes[i] == scheme) return i;
    return GROUPCAL_CLASSES - 1;
}

// The classes a check runs one after the other, as (CDS kind, scheme): the shunts, the
// pairs of external values, then one external value and a span.
struct CheckStep {
    int kind;
    int scheme;
};
// A step runs only when its class has channels.
constexpr CheckStep kCheckOrder[] = {{3, 20}, {2, 21}, {12, 22}, {3, 30}, {1, 31}, {2, 32}, {12, 34},
                                     {6, 33}, {3, 40}, {1, 41}, {2, 42}, {12, 44}, {6, 43}};

// Each entry's data is freed before the list itself.
void FreeResults(_ptrList **results) {
    for (_ptrList *p = *results; p != nullptr; p = p->next) free(p->data);
    PtrListDest(results);
}

void FreePlan(GroupCalPlan *plan) {
    for (int i = 0; i < GROUPCAL_CLASSES; ++i) {
        PtrListDest(&plan->Channels[i]);
        plan->Count[i] = 0;
    }
}

// Sums the class counts from position from onward; RunCalCheck starts at 1 to leave out class 0.
int Total(const GroupCalPlan &plan, int from) {
    int n = 0;
    for (int i = from; i < GROUPCAL_CLASSES; ++i) n += plan.Count[i];
    return n;
}

// A channel without a prefix is not one.
bool IsCatPcm(const _genchan *c) { return c->Prefix != nullptr && strcmp(c->Prefix, "XDMS_CATPCM") == 0; }

// The device setup prepared once for every run that follows; the flag goes with it.
int PrepareOnce(_netnode *node, long nodeIndex, TSharedGlobal *shared, float *setup, int *prepare) {
    // prepare is cleared only when the setup succeeded, so a failed setup leaves it set for the
    // next step.
    const int ok = _TAPI_GroupCal_PrepSetup(node, static_cast<int>(nodeIndex), shared, setup);
    if (ok) *prepare = 0;
    return ok;
}

// Shared global of the first channel; an empty list or a null entry gives nullptr.
TSharedGlobal *SharedOf(_ptrList *channels) {
    return channels != nullptr && channels->data != nullptr ? static_cast<_genchan *>(channels->data)->Shared
                                                            : nullptr;
}

} // namespace

// Nonzero only when every counted channel lies in one shunt class, tested in the order 20, 22, 21:
// four channels all in 22 give 3, while three in 20 and one in 21 give 0.
int ShuntLoopClass(const GroupCalPlan &plan) {
    const int all = Total(plan, 0);
    if (all == 0) return 0;
    if (plan.Count[PosOf(20)] == all) return 1;
    if (plan.Count[PosOf(22)] == all) return 3;
    if (plan.Count[PosOf(21)] == all) return 2;
    return 0;
}

// Display mode 1 gives 414, 3 gives 431, and anything else 430.
int GrpDvmDisplayTemplate(int displayMode) { return displayMode == 1 ? 414 : displayMode == 3 ? 431 : 430; }

// One result opens its own info; several open the summary.
void ShowCalCheckResults(_ptrList *results, int compare) {
    if (results == nullptr) return;
    if (results->next != nullptr) {
        CDlgGrpCalCheckSummary summary(AfxGetMainWnd(), results, compare);
        summary.DoModal();
    } else {
        GenXdcrCalChkInfo(static_cast<CalCheckResult *>(results->data), compare);
    }
}

// Class 0 is checked first without setup. The setup is prepared only when it is still 0 and other
// classes have channels; then the order is confirmed and the steps run into one shared result
// list.
void RunCalCheck(GroupCalPlan *plan, _netnode *node, long nodeIndex, TSharedGlobal *shared, float setup, int prepare) {
    const int total = Total(*plan, 1);
    const int index = static_cast<int>(nodeIndex);
    _ptrList *results = nullptr;
    int ok = 1;
    if (plan->Count[0] != 0) ok = _TAPI_GroupCal_CheckCals(plan->Channels[0], node, index, &results, 0.0f, 0);
    if (ok && setup == 0.0f && total > 0) ok = PrepareOnce(node, nodeIndex, shared, &setup, &prepare);
    if (ok) ok = _TAPI_GroupCal_ConfirmOrder(ChnOwner(nullptr), plan, 1, 0);
    // Parallel unless exactly one channel lies outside class 0.
    const int parallel = total == 1 ? 0 : 1;
    for (const CheckStep &s : kCheckOrder) {
        const int at = PosOf(s.scheme);
        if (!ok) break;
        if (plan->Count[at] == 0) continue;
        ok = _TAPI_GroupCal_CheckClass(s.kind, s.scheme, plan->Count[at], plan->Channels[at], node, index, parallel,
                                       &results, setup, prepare, nullptr);
    }
    // The last class runs after all steps, and only when everything before it passed.
    const int serial = GROUPCAL_CLASSES - 1;
    if (ok && plan->Count[serial] != 0)
        _TAPI_GroupCal_CheckCals(plan->Channels[serial], node, index, &results, setup, prepare);
    // What was checked before a failing step is still shown.
    ShowCalCheckResults(results, 0);
    FreeResults(&results);
}

// Loops one shunt class, picked in the order 20, 22, 21 as ShuntLoopClass tests them, and writes
// each pass to a log that ends with the statistics.
void RunShuntCalLoop(GroupCalPlan *plan, _netnode *node, long nodeIndex, long loops, TSharedGlobal *shared,
                     float setup, int prepare) {
    int ok = 1;
    if (setup == 0.0f) ok = PrepareOnce(node, nodeIndex, shared, &setup, &prepare);
    if (ok) ok = _TAPI_GroupCal_ConfirmOrder(ChnOwner(nullptr), plan, 1, static_cast<int>(loops));
    if (!ok) return;
    const CheckStep looped = plan->Count[PosOf(20)] != 0 ? CheckStep{3, 20}
                             : plan->Count[PosOf(22)] != 0 ? CheckStep{12, 22}
                                                           : CheckStep{2, 21};
    const int at = PosOf(looped.scheme);
    std::vector<ShuntLoopStat> stats = NewShuntLoopStats(static_cast<size_t>(plan->Count[at]));
    ShuntLoopLogFile file;
    // Without a log no loop runs.
    if (!BeginShuntLoopLog(&file)) return;
    fputs(ShuntLoopLogHead().c_str(), file.stream);
    ShuntLoopLog log{file.stream, stats.data()};
    long done = 0;
    for (long i = 1; i <= loops; ++i) {
        void *wait = nullptr;
        InitKIVWaitMsg(&wait, FormatString(T("TEXT_DLG_SHUNT_LOOP_N").c_str(), i, loops).c_str());
        TAPI_Unix_Wait(1000);
        ExitKIVWaitMsg(wait);
        _ptrList *results = nullptr;
        ok = _TAPI_GroupCal_CheckClass(looped.kind, looped.scheme, plan->Count[at], plan->Channels[at], node,
                                       static_cast<int>(nodeIndex), 1, &results, setup, prepare, &log);
        // Results are shown on a failing pass or on the last one; failing on pass 4 of 10 stops
        // with done at 3.
        if (!ok || i == loops) ShowCalCheckResults(results, 0);
        FreeResults(&results);
        if (!ok) break;
        done = i;
    }
    fputs(ShuntLoopLogStats(stats, done, loops).c_str(), file.stream);
    // Copied before the log is ended; the message appears only when ending succeeds.
    const std::string path = file.path;
    if (!EndShuntLoopLog(&file)) return;
    ::MessageBox(ChnOwner(nullptr), path.c_str(), T("TEXT_DLG_SHUNT_LOG_WRITTEN").c_str(),
                 MB_OK | MB_ICONINFORMATION);
}

// When the user accepts, AVT entries are built for CATPCM channels that have a record and a
// nonzero PCMAVTCal, and they are shown compared. Either way the user is then asked whether the
// normal check runs, and yes returns 1.
int CompareAVTCals(_ptrList *channels) {
    if (ChnMessage(nullptr, T("TEXT_DLG_COMPARE_AVT"), ChnBox::Question) == IDYES) {
        _ptrList *entries = nullptr;
        for (_ptrList *p = channels; p != nullptr; p = p->next) {
            auto *c = static_cast<_genchan *>(p->data);
            if (!IsCatPcm(c) || c->XdcrRec == nullptr) continue;
            auto *r = static_cast<_genvirtxdcr *>(c->XdcrRec);
            if (r->PCMAVTCal == 0) continue;
            // The data base's scale and offset are the AVT calibration.
            auto *e = static_cast<CalCheckResult *>(malloc(sizeof(CalCheckResult)));
            // A failed allocation skips the channel; an entry the list refuses is freed.
            if (e == nullptr) continue;
            *e = CalCheckResult{c, GetGenericXdcr(c), r->SigDataScale, r->SigDataOffset};
            if (PtrListAdd(&entries, e) < 0) free(e);
        }
        if (entries == nullptr)
            ChnMessage(nullptr, T("TEXT_DLG_NO_AVT_CALS"), ChnBox::Info);
        else
            ShowCalCheckResults(entries, 1);
        FreeResults(&entries);
    }
    return ChnMessage(nullptr, T("TEXT_DLG_RUN_NORMAL_CHECK"), ChnBox::Question) == IDYES ? 1 : 0;
}

// Every channel must share one calibration state; calibrated selections go to the options dialog,
// uncalibrated ones straight to the calibration run.
QEM_CAPI int CHANCalOptions(int count, _ptrList *channels, _netnode *node, long nodeIndex, int mode, float setup,
                            int prepare) {
    if (count < 1) return 0;
    bool catPcm = false, calibrated = false, first = true;
    _genchan *last = nullptr;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        catPcm = catPcm || IsCatPcm(c);
        const bool has = c->CalDate[0] != '\0';
        // A selection mixing calibrated and uncalibrated channels is refused with an error.
        if (!first && has != calibrated) {
            ::MessageBox(ChnOwner(nullptr), T("TEXT_DLG_MIXED_CALSTATE").c_str(), ChnString(kTextCaption),
                         MB_OK | MB_ICONERROR);
            return 0;
        }
        calibrated = has;
        first = false;
        last = c;
    }
    // Mode 2 never shows the dialog and runs option 1, the check, so an uncalibrated selection
    // gets nothing.
    if (!calibrated && mode == 2) return 0;
    TSharedGlobal *shared = SharedOf(channels);
    GroupCalPlan plan{};
    _TAPI_GroupCal_CountCalClasses(channels, &plan);
    int result = 0;
    if (calibrated) {
        int option = 1;
        long loops = 10;
        if (mode != 2) {
            CDlgCalOptions options(AfxGetMainWnd(), count, last, ShuntLoopClass(plan), &option, &loops);
            // Cancelling leaves option 0, and nothing runs.
            if (options.DoModal() != IDOK) option = 0;
        }
        switch (option) {
        case 1:
            // For a CATPCM selection the AVT comparison comes first, and a no to the normal check
            // skips it; the check and the loop both leave result at 0.
            if (!catPcm || CompareAVTCals(channels)) {
                _TAPI_GroupCal_ConfirmExtParallel(&plan);
                RunCalCheck(&plan, node, nodeIndex, shared, setup, prepare);
            }
            break;
        case 2: result = _TAPI_GroupCal_DoDeleteCals(count, channels, ChnOwner(nullptr)); break;
        case 3:
            result = _TAPI_GroupCal_DoZeroAdjust(channels, node, static_cast<int>(nodeIndex), shared, setup, prepare,
                                                 0.0f, nullptr);
            break;
        case 4: RunShuntCalLoop(&plan, node, nodeIndex, loops, shared, setup, prepare); break;
        default: break;
        }
    } else {
        _TAPI_GroupCal_ConfirmExtParallel(&plan);
        result = _TAPI_GroupCal_DoRunCals(&plan, node, static_cast<int>(nodeIndex), shared, setup, prepare);
    }
    // The plan's lists are freed on every path past the counting.
    FreePlan(&plan);
    return result;
}

// The channel module hands its list itself (the list, not its address); the meter is
// given the list's address as the core asks for it.
QEM_CAPI int CHANGrpDisplay(int count, _ptrList *channels, _netnode *node, long nodeIndex, int mode, float setup,
                            int prepare) {
    // Needs at least two channels, mode 1, a shared global, and no more channels than the display
    // holds.
    if (count < 2 || mode != 1) return 0;
    TSharedGlobal *shared = SharedOf(channels);
    if (shared == nullptr) return 0;
    // Display modes other than 1 and 3 become 2, which opens template 430.
    const int display = shared->GrpDvmDisplayMode == 1 || shared->GrpDvmDisplayMode == 3 ? shared->GrpDvmDisplayMode : 2;
    if (count > GetMaxGrpDvmChs(display)) return 0;
    _ptrList *list = channels;
    GroupDvm *meter = _TAPI_GroupDVM_Create(0, count, &list, node, nodeIndex, mode, setup, prepare);
    if (meter == nullptr) return 0;
    GroupDvmParts parts{};
    // The dialog opens only when the parts came out; the meter is destroyed either way and its
    // result returned.
    if (_TAPI_GroupDVM_Parts(meter, &parts)) {
        CDlgGroupDVM dlg(static_cast<UINT>(GrpDvmDisplayTemplate(display)), AfxGetMainWnd(), display, parts.Shared,
                         parts.Set, parts.LoLevExcit, parts.HlssExcit, parts.BridgeExcit, parts.Failed);
        dlg.DoModal();
    }
    return TAPI_GroupDVM_Destroy(meter);
}

QEM_CAPI int CHANSmartOptions(int count, _ptrList *channels, _netnode *node, long nodeIndex) {
    // The programming's outcome is not read; this always returns 1.
    HlssSmartModProgram(count, channels, node, nodeIndex);
    return 1;
}

QEM_CAPI int CHANBatchZeroAdjust(float value, _ptrList *channels, _netnode *node, long nodeIndex,
                                 TSharedGlobal *shared) {
    int result = 0;
    // The outcome comes back through the last argument; the call's own return is not read.
    _TAPI_GroupCal_DoZeroAdjust(channels, node, static_cast<int>(nodeIndex), shared, 0.0f, 0, value, &result);
    return result;
}
