// The two-step calibration of the analog and counter types on a connected device: one
// engine with per-type readers, span readers, shunt steps, preparation and wait texts.
// A run changes the channel's record only at its end and only on success.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "genvirt.h"
#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

constexpr UINT kOkCancel = 3;

std::string Caption(const _genchan *c) { return F("TEXT_CALIBRATION", FirstID(c)); }

// OK/Cancel under the channel's calibration caption; true for OK.
bool Ask(const _genchan *c, const std::string &text) {
    // Any return other than 1 counts as a refusal, so Cancel or a notice that fails to show stops
    // the caller's step before anything is read.
    return UserNotify(QEM_MAIN_WND, text.c_str(), Caption(c).c_str(), kOkCancel) == 1;
}
// The notice's return value is ignored, so Inform never stops anything itself; each caller returns
// 0 right after it.
void Inform(const _genchan *c, const std::string &text, UINT type = kInfo) {
    UserNotify(QEM_MAIN_WND, text.c_str(), Caption(c).c_str(), type);
}

// Holds a wait message for one scope: the constructor shows the text, and the destructor or an
// earlier close() removes it. Callers close it early when a prompt or error must follow, or before
// a failure path closes the node.
struct Wait {
    void *handle = nullptr;
    bool open = false;
    explicit Wait(const std::string &text) { open = InitKIVWaitMsg(&handle, text.c_str()) != 0 || true; }
    void close() {
        if (open)
            ExitKIVWaitMsg(handle);
        // Clearing the flag makes close() idempotent, so the destructor after an explicit close()
        // does not end the message a second time.
        open = false;
    }
    ~Wait() { close(); }
};

// Gives the factor that ReadOne and ReadGroup multiply raw readings by. Records of type 118 or 102
// with ExcitProportional set give their stored Excitation. Type 112 gives the volts from
// GetHlssExcitParms when its scaling flag is nonzero. Every other case gives 1. Example: a
// proportional record with Excitation 10 turns a raw 0.002 into 0.02.
float Excitation(const _genchan *c) {
    const _genxdcr *gen = static_cast<const _genxdcr *>(c->XdcrRec);
    switch (gen->XdcrType) {
    case 118: {
        const auto *r = static_cast<const _bridgexdcr *>(c->XdcrRec);
        return r->ExcitProportional ? r->Excitation : 1.0f;
    }
    case 102: {
        const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
        return r->ExcitProportional ? r->Excitation : 1.0f;
    }
    case 112: {
        // Both start at zero, so if the call leaves scaling unset the factor falls back to 1.
        int32_t scaling = 0;
        float volts = 0.0f;
        GetHlssExcitParms(c->XdcrRec, &scaling, &volts);
        return scaling ? volts : 1.0f;
    }
    default:
        return 1.0f;
    }
}

// What one type adds to the engine.
struct CalType {
    const char *nameKey; // "TEXT_XDCR_BRIDGE_NAME" and the like; null: the counters' own titles
    std::string nameText; // the kind's name as a text, where no key names it (virtual kinds)
    // Called once per device run, after the node is open and before the control link opens. A zero
    // return ends the run before any step is read.
    std::function<int(_genchan *, float masterRate, int skip)> prepare;
    // Used only by the multipoint step, where MPExtCalRun drives the readings itself. Its
    // signature matches the exported per-type value readers.
    TMPCalReader reader;
    // Reads the live signal for a mode-0 step at the given engineering value. Nonzero means
    // success.
    std::function<int(_genchan *, float eng, float *value)> value;
    // Fills the signal difference for a mode-1 step. RunCal tests that it is set before calling
    // it, and an empty span makes that step fail.
    std::function<int(_genchan *, float eng, float *span)> span;
    // Shunt step of one channel: zero and span signal and the desensitisation factor.
    std::function<bool(int mode, const _genxdcr &gen)> isShunt;
    // Receives the whole request so the group shunt can reach the record and the prompt flags. It
    // returns the zero signal, the shunt signal and the factor that RunCal multiplies into the
    // shunt signal before dividing. Types that leave isShunt empty never reach it.
    std::function<int(const CalRunRequest &, int mode, float spanEng, int preShunt, float preEng, float *zero,
                      float *spanSig, float *desense)>
        shunt;
    // The factor the slope is divided by without a shunt step (1 for none).
    std::function<float(_genchan *)> desense;
    // Translation key for the setup wait text. When it is null, Title builds the text from
    // TEXT_CHAN_CALIB_SETUP and the type's name.
    const char *setupTitle;
};

// The name is the translated nameKey when one is set, otherwise nameText. nameText stays empty for
// the counter types, but those set setupTitle, so their setup text does not come through here.
std::string Title(const CalType &t, const char *key) {
    return F(key, t.nameKey != nullptr ? T(t.nameKey).c_str() : t.nameText.c_str());
}

// The run; request.Record holds the generic block to calibrate.
int RunCal(const CalType &t, CalRunRequest q) {
    // A missing channel or record returns 0 before the node is opened or the record is touched.
    _genchan *c = q.Channel;
    if (c == nullptr || q.Record == nullptr)
        return 0;
    TSharedGlobal *g = c->Shared;
    auto *gen = static_cast<_genxdcr *>(q.Record);
    // The device is skipped only when both steps are mode 2 or 3, which take their signals from
    // the record. Such a run neither opens nor closes the node. Example: steps (2,3) read nothing,
    // while (0,2) opens the device for the one live reading.
    const bool device = !((gen->Step[0].Mode == 2 || gen->Step[0].Mode == 3) &&
                          (gen->Step[1].Mode == 2 || gen->Step[1].Mode == 3));
    if (device) {
        // The wait message covers opening, rate lookup and preparation only. It ends with this
        // block, before the step loop starts prompting.
        Wait wait(t.setupTitle != nullptr ? T(t.setupTitle) : Title(t, "TEXT_CHAN_CALIB_SETUP"));
        // A nonzero result is a failure. Nothing is open yet, so the run returns without closing.
        if (NetNodeOpen(q.Node, static_cast<int>(q.NodeArg), g, 1) != 0)
            return 0;
        // A master rate of zero means the caller supplied none. When PrepKIVSetupTask provides
        // one, SkipCheck is cleared with it. If the task fails, the rate stays zero and the
        // caller's SkipCheck is kept.
        if (q.MasterRate == 0.0f) {
            float rate = 0.0f;
            int reason = 0;
            if (PrepKIVSetupTask(g, &rate, 0, &reason, 1)) {
                q.MasterRate = rate;
                q.SkipCheck = 0;
            }
        }
        // The wait message is closed before the node is closed. When preparation fails,
        // ControlLinkOpen is never reached, so only the node needs closing.
        if (!t.prepare(c, q.MasterRate, q.SkipCheck) || !ControlLinkOpen(g, 1)) {
            wait.close();
            NetNodeClose(g);
            return 0;
        }
    }
    // These copies are the working state. The record is written only after every check below
    // passes, so a cancel or failure anywhere leaves the channel's record unchanged.
    float sig[2] = {gen->Step[0].SigValue, gen->Step[1].SigValue};
    _calstep steps[2] = {gen->Step[0], gen->Step[1]};
    // Points gather (engineering value, signal) pairs. Two of them define the line and override
    // any slope taken from a span or shunt step; one point only fixes the intercept.
    struct Point {
        float eng, sig;
    };
    std::vector<Point> points;
    double slope = 0.0, spanValue = 0.0;
    bool span = false, shuntUsed = false, ok = true;
    int valueSteps = 0;
    // pre is the index of the first mode-5 step. That step reads nothing itself; its signal comes
    // from the shunt step as the unshunted zero.
    int pre = -1;
    for (int i = 0; i < 2; ++i)
        if (steps[i].Mode == 5 && pre < 0)
            pre = i;
    // Mode 4 on the first step runs the multipoint calibration, which returns a line eng =
    // intercept + mpSlope·sig. The steps are then rebuilt as two stored points at the channel's
    // FSMin and FSMax, with their signals found by inverting that line. Example: intercept 1,
    // slope 2, FSMin 0 and FSMax 10 give signals -0.5 and 4.5. The later fit of those points gives
    // back slope 2 and intercept 1.
    if (steps[0].Mode == 4) {
        float intercept = 0.0f, mpSlope = 0.0f;
        // A zero mpSlope is refused here because it divides both rebuilt signals.
        ok = MPExtCalRun(c, t.reader, &intercept, &mpSlope) != 0 && mpSlope != 0.0f;
        if (ok) {
            steps[0] = {2, c->FSMin, (c->FSMin - intercept) / mpSlope};
            steps[1] = {2, c->FSMax, (c->FSMax - intercept) / mpSlope};
            sig[0] = steps[0].SigValue;
            sig[1] = steps[1].SigValue;
            points = {{steps[0].EngValue, sig[0]}, {steps[1].EngValue, sig[1]}};
        }
    } else {
        // The loop stops at the first failure. Step 0 runs before step 1, so a shunt in step 0 can
        // fill a mode-5 step 1's signal before that step is reached.
        for (int i = 0; ok && i < 2; ++i) {
            const _calstep &s = steps[i];
            const int mode = s.Mode;
            // A mode-0 step counts towards valueSteps even when its reading fails, but that
            // failure ends the run anyway.
            if (mode == 0) {
                ok = t.value(c, s.EngValue, &sig[i]) != 0;
                ++valueSteps;
                if (ok)
                    points.push_back({s.EngValue, sig[i]});
            } else if (mode == 2) {
                points.push_back({s.EngValue, sig[i]});
            } else if (mode == 1 || mode == 3) {
                if (mode == 1) {
                    ok = t.span && t.span(c, s.EngValue, &sig[i]) != 0;
                    span = true;
                }
                if (ok) {
                    slope = static_cast<double>(s.EngValue) / static_cast<double>(sig[i]);
                    spanValue = s.EngValue;
                }
            } else if (mode == 5) {
                ++valueSteps;
            } else if (t.isShunt && t.isShunt(mode, *gen)) {
                span = true;
                shuntUsed = true;
                float zero = 0.0f, spanSig = 0.0f, desense = 1.0f;
                const float preEng = pre >= 0 ? steps[pre].EngValue : 0.0f;
                // The presence of a pre-shunt step is passed as a 0/1 flag together with its
                // engineering value, which the single-channel prompt shows.
                ok = t.shunt(q, mode, s.EngValue, pre >= 0, preEng, &zero, &spanSig, &desense) != 0;
                if (ok) {
                    if (pre >= 0)
                        sig[pre] = zero;
                    sig[i] = spanSig;
                    // The slope divides the engineering span by the shunt signal times its factor.
                    // Example: 500 over 0.01 × 1.25 gives 40000. shuntUsed keeps the lead-wire
                    // factor from being applied a second time below.
                    slope = static_cast<double>(s.EngValue) / (static_cast<double>(spanSig) * desense);
                    spanValue = s.EngValue;
                    // The pre-shunt point is the only one a shunt run adds. With a single point
                    // the shunt slope stands, and the point sets the intercept.
                    if (pre >= 0)
                        points.push_back({preEng, zero});
                }
            }
        }
    }
    // The link and node are closed on success and failure alike. A nonzero link status is passed
    // on for reporting but does not change ok.
    if (device) {
        const uint32_t status = ControlLinkClose(g);
        if (status != 0)
            SortOutCommError(g, status);
        NetNodeClose(g);
    }
    // Any failed or cancelled step returns here, before the record is written.
    if (!ok)
        return 0;
    // Two points fix the slope as Δeng/Δsig, and the span as the difference of the two steps'
    // engineering values. Example: (0, 0.1) and (100, 2.1) give slope 50 and span 100.
    if (points.size() >= 2) {
        // Equal signals would make the division below a division by zero.
        if (points[0].sig == points[1].sig) {
            Inform(c, T("TEXT_CAL_SIGVAL_EQUAL"));
            return 0;
        }
        slope = (static_cast<double>(points[1].eng) - points[0].eng) / (static_cast<double>(points[1].sig) - points[0].sig);
        if (slope == 0.0) {
            Inform(c, T("TEXT_CAL_SLOPE_ZERO"));
            return 0;
        }
        spanValue = static_cast<double>(steps[1].EngValue) - steps[0].EngValue;
    }
    // Without a shunt step, a type with a desense function divides by it (1 when lead-wire
    // correction is off). Types with no desense function leave the slope unchanged.
    if (!shuntUsed && t.desense)
        slope /= t.desense(c);
    // With no points the line passes through the origin. Otherwise it passes through the first
    // point: intercept = eng − slope·sig.
    const double intercept = points.empty() ? 0.0 : points[0].eng - slope * points[0].sig;
    // A span of 0 or a non-finite reading would store a slope no device can use.
    if (!std::isfinite(slope) || !std::isfinite(intercept) || slope == 0.0 || !std::isfinite(sig[0]) ||
        !std::isfinite(sig[1])) {
        // Any non-finite result or zero slope stops the run with the record unchanged.
        Inform(c, F("TEXT_CAL_SLOPE_NOT_FINITE", FirstID(c)));
        return 0;
    }
    // The commit happens only here: the steps, their signals, the slope and the intercept.
    // CalExpSpan changes only for a span or shunt run, or when at least two value-type steps ran;
    // otherwise it keeps its earlier value.
    gen->Step[0] = steps[0];
    gen->Step[1] = steps[1];
    gen->Step[0].SigValue = sig[0];
    gen->Step[1].SigValue = sig[1];
    gen->CalSlope = static_cast<float>(slope);
    gen->CalIntercept = static_cast<float>(intercept);
    if (span || valueSteps >= 2)
        gen->CalExpSpan = static_cast<float>(fabs(spanValue));
    // This is the run's last change to the channel. CheckCal restores CalDate afterwards, so a
    // check run leaves no date behind.
    SetToday(c);
    return 1;
}

// Runs a calibration only to see its result. The run gets CheckFlag 1 and NoPrompt 0. CheckCal
// copies the generic block and the channel's date first and restores both afterwards, whether the
// run succeeded or not. On success the new slope and intercept go into a calloc'd result that the
// caller must free. The result is null on failure or when the allocation fails.
CalCheckResult *CheckCal(const std::function<int(CalRunRequest)> &run, _genchan *c, _netnode *node, long arg,
                         void *record, float master, int skip) {
    if (c == nullptr || record == nullptr)
        return nullptr;
    auto *gen = static_cast<_genxdcr *>(record);
    // Only the generic block is saved. This copy is what undoes the steps, signals, slope and
    // intercept that RunCal commits.
    const _genxdcr saved = *gen;
    char date[sizeof c->CalDate];
    memcpy(date, c->CalDate, sizeof date);
    CalCheckResult *out = nullptr;
    if (run(CalRunRequest{c, node, arg, record, 1, master, skip, 0})) {
        out = static_cast<CalCheckResult *>(calloc(1, sizeof(CalCheckResult)));
        if (out != nullptr)
            *out = {c, gen, gen->CalSlope, gen->CalIntercept};
    }
    *gen = saved;
    memcpy(c->CalDate, date, sizeof date);
    return out;
}

// The channels of one group of the set in list order.
std::vector<_genchan *> GroupOf(TSpeKIVCardDevSet *set, int code, TSpeKIVCardDevMember *m) {
    std::vector<_genchan *> out;
    *m = {};
    if (set == nullptr)
        return out;
    FormGenCardDevMember(set, code, m);
    for (_ptrList *e = m->ChanList; e != nullptr; e = e->next)
        out.push_back(static_cast<_genchan *>(e->data));
    return out;
}

using GroupRead = std::function<int(TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int)>;
using GroupPrep = std::function<int(TSpeKIVCardDevSet *, float, int)>;

// closeFailedOpen: the virtual kinds close the node even when opening it failed.
int ZeroAdj(const char *waitKey, const std::string &name, const GroupPrep &prep, const GroupRead &read, int code,
            ZeroAdjRequest q, bool closeFailedOpen = false) {
    // Reads every channel of one group at a known target, then moves each intercept so that
    // slope·reading + intercept equals the target. Slopes and steps stay as they are. Channels are
    // matched to readings by GroupOf order.
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(q.Set, code, &m);
    // An empty group or a null first channel returns 0 before the node is opened.
    if (chans.empty() || chans[0] == nullptr)
        return 0;
    // The first channel's shared state serves the whole group's node and link.
    TSharedGlobal *g = chans[0]->Shared;
    {
        // The wait message spans opening, rate lookup and preparation. It is gone before the
        // reader shows its own prompts and wait text.
        Wait wait(F(waitKey, name.c_str()));
        // Only the virtual kinds pass closeFailedOpen, so only they close the node after a failed
        // open.
        if (NetNodeOpen(q.Node, static_cast<int>(q.NodeArg), g, 1) != 0) {
            if (closeFailedOpen)
                NetNodeClose(g);
            return 0;
        }
        if (q.MasterRate == 0.0f) {
            float rate = 0.0f;
            int reason = 0;
            if (PrepKIVSetupTask(g, &rate, 0, &reason, 1)) {
                q.MasterRate = rate;
                q.SkipCheck = 0;
            }
        }
        // The link is not yet open, so only the node is closed when preparation fails.
        if (!prep(q.Set, q.MasterRate, q.SkipCheck)) {
            wait.close();
            NetNodeClose(g);
            return 0;
        }
    }
    if (!ControlLinkOpen(g, 1)) {
        NetNodeClose(g);
        return 0;
    }
    // Zero-filled and sized to the group. The reader writes one value per channel in group order.
    std::vector<float> values(chans.size(), 0.0f);
    const int ok = read(g, q.Set, q.Target, values.data(), q.NoPrompt);
    // The link and node are closed before the results are used. A failed read returns 0 with no
    // channel changed.
    const uint32_t status = ControlLinkClose(g);
    if (status != 0)
        SortOutCommError(g, status);
    NetNodeClose(g);
    if (!ok)
        return 0;
    for (size_t i = 0; i < chans.size(); ++i) {
        _genchan *c = chans[i];
        auto *gen = static_cast<_genxdcr *>(c->XdcrRec);
        // The new intercept puts the reading exactly on the target. Example: slope 50, reading
        // 0.02 and target 0 give -1. A non-finite value skips the channel, which keeps its old
        // intercept.
        const float fresh = q.Target - gen->CalSlope * values[i];
        if (!std::isfinite(fresh))
            continue;
        // A failed allocation skips the channel before anything of it changes.
        auto *res = static_cast<ZeroAdjResult *>(calloc(1, sizeof(ZeroAdjResult)));
        if (res == nullptr)
            continue;
        *res = {c, fresh - gen->CalIntercept};
        gen->CalIntercept = fresh;
        // A '~' is appended to the date once to mark a zero adjustment. This happens only when the
        // date is non-empty, does not already end in '~', and the buffer has room for the mark and
        // its terminator. Example: a 10-character date in a 12-byte buffer gets the mark.
        const size_t n = strnlen(c->CalDate, sizeof c->CalDate);
        if (n > 0 && c->CalDate[n - 1] != '~' && n + 1 < sizeof c->CalDate) {
            c->CalDate[n] = '~';
            c->CalDate[n + 1] = '\0';
        }
        // The caller's list takes ownership of each result. Without a list the result is freed,
        // but the intercept has still been changed.
        if (q.Results != nullptr)
            PtrListAdd(q.Results, res);
        else
            free(res);
    }
    // Returns 1 once the read succeeded, even if every channel was skipped.
    return 1;
}

// One reading of an analog kind under its wait message, scaled by the excitation.
template <typename R>
int ReadOne(const char *nameKey, _genchan *c, R read, float *value) {
    TSharedGlobal *g = c->Shared;
    Wait wait(F("TEXT_CHAN_DATA_READING", T(nameKey).c_str()));
    float v = 0.0f;
    // ReportCalibrationErrors runs only after a successful read, and its zero also fails the
    // reading. The output is left untouched on failure.
    const int ok = read(g->CommLink, c->ConnID, 2, &v) && ReportCalibrationErrors(g);
    wait.close();
    if (ok && value != nullptr)
        *value = v * Excitation(c);
    return ok ? 1 : 0;
}

template <typename R>
int ReadValue(const char *nameKey, _genchan *c, float eng, float *value, int noPrompt, R read) {
    // Unless noPrompt is set, the user confirms the stable output at eng first. Cancelling returns
    // 0 before anything is read.
    if (!noPrompt &&
        !Ask(c, F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), c->Units)))
        return 0;
    return ReadOne(nameKey, c, read, value);
}

// Two imposed values read one after the other; their difference.
int ReadSpanWith(_genchan *c, float eng, float *span, const std::function<int(float *)> &one) {
    // Each of the two readings follows its own prompt. A cancel or failure at either one returns 0
    // with span unchanged. The span keeps its sign, second minus first. Example: 0.1 then 2.1
    // gives 2.0.
    float a = 0.0f, b = 0.0f;
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)) || !one(&a))
        return 0;
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)) || !one(&b))
        return 0;
    // Equal readings are refused with a notice, since they would give a zero span.
    if (a == b) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    *span = b - a;
    return 1;
}

template <typename R>
int ReadSpan(const char *nameKey, _genchan *c, float eng, float *span, R read) {
    // Binding ReadOne means both span readings are excitation-scaled the same way single values
    // are.
    return ReadSpanWith(c, eng, span, [&](float *v) { return ReadOne(nameKey, c, read, v); });
}

template <typename R>
int ReadGroup(const char *nameKey, int code, TSharedGlobal *g, TSpeKIVCardDevSet *set, float eng, float *values,
              int noPrompt, R read) {
    // values must have room for one entry per group channel. After the group read, each entry is
    // multiplied by its own channel's excitation.
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, code, &m);
    if (chans.empty() || g == nullptr)
        return 0;
    // Only a group of one is asked to confirm here. Larger groups are read without a prompt from
    // this function.
    if (!noPrompt && chans.size() == 1 && !Ask(chans[0], F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng),
                                                           chans[0]->Units)))
        return 0;
    Wait wait(F("TEXT_CHAN_DATA_READING", T(nameKey).c_str()));
    const int ok = read(g->CommLink, m.ChanCount, m.ChanList, m.DevCount, m.DevList, 2, values) &&
                   ReportCalibrationErrors(g);
    wait.close();
    if (!ok)
        return 0;
    for (size_t i = 0; i < chans.size(); ++i)
        values[i] *= Excitation(chans[i]);
    return 1;
}

// ---- shunt calibration of a group (bridge and smart bridge modules) ----

struct ShuntGeom {
    // ok is false when the channel has no bridge data. Such channels still go out in the request
    // with only their ConnID, but are never evaluated.
    bool ok;
    float excit, ohms, lead;
    int bridgeType, target, sixWire;
};

// Type 118 takes its values from the bridge record. Type 112 does so only when SmartType is 1 to 4
// and smart parameters are present. Everything else gives ok false and zeros.
ShuntGeom GeomOf(_genchan *c) {
    const auto *gen = static_cast<const _genxdcr *>(c->XdcrRec);
    if (gen->XdcrType == 118) {
        const auto *r = static_cast<const _bridgexdcr *>(c->XdcrRec);
        return {true, r->Excitation, r->BridgeResist, r->ExLeadWireOhms, r->BridgeType, r->ShuntTarget, r->SixWireShunt};
    }
    if (gen->XdcrType == 112) {
        const auto *r = static_cast<const _hlssxdcr *>(c->XdcrRec);
        if (r->SmartType >= 1 && r->SmartType <= 4 && r->SmartParms != nullptr) {
            const auto *b = static_cast<const _smartbridgeparms *>(r->SmartParms);
            return {true, b->Excitation, b->BridgeResist, b->ExLeadWireOhms, b->BridgeType, b->ShuntTarget, b->SixWire};
        }
    }
    return {false, 0, 0, 0, 0, 0, 0};
}

using GroupShunt = int (*)(MiStCommObject *, int, int, _devList *, _shuntparms *);

// Shunts one group's bridge channels in a single device call, then evaluates each channel. results
// is indexed like the group list and must hold one entry per channel. Each entry supplies
// ShuntNumber and the engineering values, and receives the signals, the factor and Accepted.
int CalShunt(const char *nameKey, const char *waitKey, int code, GroupShunt send, void *record, TSharedGlobal *g,
             TSpeKIVCardDevSet *set, ShuntStepResult *results, int preShunt, int checkMode, int noPrompt,
             ShuntLoopLog *report) {
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, code, &m);
    if (chans.empty() || results == nullptr || g == nullptr)
        return 0;
    const int n = static_cast<int>(chans.size());
    const std::string name = T(nameKey);
    if (!noPrompt) {
        std::string text;
        const char *caption = nullptr;
        std::string cap;
        // For a single channel the prompt names the shunt value and either the pre-shunt value or
        // a closing ").". Groups get one count-based text under the group caption.
        if (n < 2) {
            _genchan *c = chans[0];
            text = F("TEXT_INTERNAL_CAL_XDCR", name.c_str(), static_cast<double>(results[0].ShuntEngValue), c->Units);
            text += preShunt ? F("TEXT_PRESHUNT_VALUE", static_cast<double>(results[0].ZeroEngValue), c->Units)
                             : std::string(").");
            text += T("TEXT_VERIFY_STABLE_XDCR");
            cap = Caption(c);
        } else {
            text = F("TEXT_INTERNAL_CAL_XDCRS", n, name.c_str()) + T("TEXT_VERIFY_STABLEXDCRS");
            cap = T("TEXT_QEM_GROUP_CAL");
        }
        // cap outlives the notify call, so the pointer taken from it stays valid.
        caption = cap.c_str();
        if (UserNotify(QEM_MAIN_WND, text.c_str(), caption, kOkCancel) != 1)
            return 0;
    }
    std::vector<_shuntparms> req(chans.size());
    std::vector<ShuntGeom> geo(chans.size());
    for (int i = 0; i < n; ++i) {
        geo[i] = GeomOf(chans[i]);
        req[i] = {};
        req[i].ConnID = chans[i]->ConnID;
        if (geo[i].ok) {
            // A ShuntTarget of 1 flips the sign of the shunt number sent. Example: shunt 2 goes
            // out as -2.
            const int s = geo[i].target == 1 ? -1 : 1;
            req[i].Shunt = static_cast<int8_t>(results[i].ShuntNumber * s);
            req[i].Setting = static_cast<uint8_t>(geo[i].sixWire);
            req[i].SettingValue = geo[i].ohms;
        }
    }
    {
        // The wait text carries the count, e.g. " [Chs = 3]". The device call fills each request's
        // Unshunted, Shunted and Reference readings in place, which the loop below reads back.
        Wait wait(T(waitKey) + FormatString(" [Chs = %d]", n));
        if (!send(g->CommLink, m.ChanCount, m.DevCount, m.DevList, req.data()) || !ReportCalibrationErrors(g))
            return 0;
    }
    auto *gen = static_cast<_genxdcr *>(record);
    for (int i = 0; i < n; ++i) {
        ShuntStepResult &r = results[i];
        // Accepted is cleared first, so skipped or failed channels end up unaccepted.
        r.Accepted = 0;
        if (!geo[i].ok)
            continue;
        _genchan *c = chans[i];
        const ShuntGeom &k = geo[i];
        const double E = k.excit, R = k.ohms;
        // The shunt resistance is looked up by index, ShuntNumber − 1, and scaled by 1000 before
        // use.
        const double Rs = GetShuntResistFromIdx(g, gen, r.ShuntNumber - 1) * 1000.0;
        const double s = k.target == 1 ? -1.0 : 1.0;
        const double u = req[i].Unshunted, h = req[i].Shunted, rr = req[i].Reference;
        // The zero signal is the unshunted reading times excitation. The span is the shunted minus
        // unshunted reading times excitation, scaled by (R + 2·rr)/(R + 2·Rs). Example: E 10, a
        // difference of 0.002, R 350, rr 0 and Rs 350 give 0.02 × 350/1050 ≈ 0.00667.
        const double zero = E * u;
        double S = (h - u) * E;
        S = S * (R + 2 * rr) / (R + 2 * Rs);
        double desense = 1.0;
        // Four-wire channels (sixWire zero) get the lead-wire correction and a desense factor.
        // Six-wire channels keep a factor of 1.
        if (!k.sixWire) {
            S *= GetLeadWireCorrFactor(k.bridgeType, static_cast<float>(R), static_cast<float>(Rs), k.lead);
            desense = GetDesenseFactor(k.bridgeType, static_cast<float>(R), k.lead);
        }
        // X is the span expected from the geometry alone, and D is the measured span's percentage
        // deviation from it. Example: S 0.0105 against X 0.01 gives D = 5.
        double X = -s * E * 0.5 * R / (R + 2 * Rs);
        const double W = -4 * Rs * S;
        double A = 2 * S + s * E;
        // For six-wire channels with W and A of opposite signs, the sign of s is reversed in A and
        // in X before the estimates are taken.
        if (k.sixWire && W * A < 0) {
            A = 2 * S - s * E;
            X = -X;
        }
        double L = 0;
        // A six-wire lead estimate exists only when S/X is below 1. It is halved for bridge type
        // 1.
        if (k.sixWire && X != 0) {
            const double Fq = S / X;
            if (Fq < 1)
                L = k.bridgeType == 1 ? R * (1 - Fq) / (2 * Fq) : R * (1 - Fq) / Fq;
        }
        // B is taken only when A exceeds W·0.000025; otherwise it is reported as 0.
        const double B = A > W * 0.000025 ? W / A : 0;
        const double D = X != 0 ? (S - X) / X * 100.0 : 0.0;
        // The signals and factor are stored even when the channel is rejected later.
        r.ZeroSignal = static_cast<float>(zero);
        r.ShuntSignal = static_cast<float>(S);
        r.SignalFactor = static_cast<float>(desense);
        // A zero or non-finite span is written to the log file when there is one, and shown
        // otherwise. The channel stays unaccepted and the loop moves on.
        if (S == 0.0 || !std::isfinite(S)) {
            const std::string text = F("TEXT_ZERO_SHUNT_SPAN", FirstID(c));
            if (report != nullptr && report->File != nullptr)
                fprintf(report->File, "%s\n", text.c_str());
            else
                UserNotify(QEM_MAIN_WND, text.c_str(), Caption(c).c_str(), kError);
            continue;
        }
        bool rejected = false;
        // When a stats array is given, each call adds D to that channel's min, max, sum and count;
        // the first sample sets min and max. Lines go to the file only for deviations beyond
        // ShuntDevPercent. This branch rejects nothing.
        if (report != nullptr && report->Stats != nullptr) {
            ShuntLoopStat &st = report->Stats[i];
            snprintf(st.ConnID, sizeof st.ConnID, "%s", c->ConnID);
            st.Min = st.Count == 0 ? D : fmin(st.Min, D);
            st.Max = st.Count == 0 ? D : fmax(st.Max, D);
            st.Sum += D;
            ++st.Count;
            if (fabs(D) > g->ShuntDevPercent && report->File != nullptr)
                fprintf(report->File, "%s\t%+8.3f\t%+10.3f\t%+10.3f\t%+10.3f\n", c->ConnID, D, zero * 1000.0,
                        (zero + S) * 1000.0, S * 1000.0);
        } else {
            // Without stats, ReportShuntDev decides rejection through rej. Its return value is not
            // used here.
            int rej = 0;
            ReportShuntDev(QEM_MAIN_WND, g, FirstID(c), k.bridgeType, static_cast<float>(D), static_cast<float>(B),
                           static_cast<float>(L), checkMode, &rej);
            rejected = rej != 0;
        }
        r.Accepted = rejected ? 0 : 1;
    }
    // Returns 1 once the device call succeeded, even if no channel was accepted. Callers must
    // check Accepted.
    return 1;
}

// The shunt step of a run: one channel through the group form.
template <typename G>
int ShuntOfRun(const CalRunRequest &q, int mode, float spanEng, int preShunt, float preEng, float *zero,
               float *spanSig, float *desense, G group) {
    // Runs one channel's shunt step through the group form, as a set of one built by Single. The
    // shunt number is mode − 6: mode 7 gives shunt 1, which the lookup turns into index 0. No log
    // is passed, so ReportShuntDev decides acceptance.
    ShuntStepResult r{};
    r.ZeroStep = 0;
    r.ShuntNumber = mode - 6;
    r.ZeroEngValue = preEng;
    r.ShuntEngValue = spanEng;
    r.Channel = q.Channel;
    const int ok = Single(q.Channel, [&](TSpeKIVCardDevSet *set) {
        return group(q.Record, q.Channel->Shared, set, &r, preShunt, q.CheckFlag, q.NoPrompt, nullptr);
    });
    // A rejected channel fails the step, so RunCal stops and the record stays unchanged.
    if (!ok || !r.Accepted)
        return 0;
    *zero = r.ZeroSignal;
    *spanSig = r.ShuntSignal;
    *desense = r.SignalFactor;
    return 1;
}

} // namespace

// ---- bridge ----

QEM_CAPI int GetBridgeCalValue(TSharedGlobal *, _genchan *c, float eng, float *value, int noPrompt) {
    // A null channel returns 0; otherwise a prompted bridge voltage reading, excitation-scaled.
    return c != nullptr ? ReadValue("TEXT_XDCR_BRIDGE_NAME", c, eng, value, noPrompt, GetBridgeVoltage) : 0;
}
QEM_CAPI int GetBridgeCalSpan(TSharedGlobal *, _genchan *c, float eng, float *span) {
    // Two prompted bridge readings; their difference goes to span.
    return c != nullptr ? ReadSpan("TEXT_XDCR_BRIDGE_NAME", c, eng, span, GetBridgeVoltage) : 0;
}
QEM_CAPI int GetGrpBridgeCalValues(TSharedGlobal *g, TSpeKIVCardDevSet *set, float eng, float *values, int noPrompt) {
    // Group readings of type-118 channels, in group order, each excitation-scaled.
    return ReadGroup("TEXT_XDCR_BRIDGE_NAME", 118, g, set, eng, values, noPrompt, GetBridgeGrpVoltages);
}
QEM_CAPI int GetBridgeCalShunt(void *record, TSharedGlobal *g, TSpeKIVCardDevSet *set, ShuntStepResult *results,
                               int preShunt, int checkMode, int noPrompt, ShuntLoopLog *report) {
    // The bridge form of the group shunt, selecting type-118 channels of the set.
    return CalShunt("TEXT_XDCR_BRIDGE_NAME", "TEXT_BRIDGE_XDCR_SHUNT", 118, BridgeGrpCalShunt, record, g, set, results,
                    preShunt, checkMode, noPrompt, report);
}

namespace {
CalType BridgeCal() {
    CalType t;
    t.nameKey = "TEXT_XDCR_BRIDGE_NAME";
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepBridgeXdcr(c, 1, rate, skip, 1, nullptr); };
    t.reader = GetBridgeCalValue;
    t.value = [](_genchan *c, float eng, float *v) { return GetBridgeCalValue(c->Shared, c, eng, v, 0); };
    t.span = [](_genchan *c, float eng, float *v) { return GetBridgeCalSpan(c->Shared, c, eng, v); };
    // Modes 7 to 10, i.e. shunts 1 to 4, are bridge shunt steps.
    t.isShunt = [](int mode, const _genxdcr &) { return mode >= 7 && mode <= 10; };
    t.shunt = [](const CalRunRequest &q, int mode, float spanEng, int pre, float preEng, float *z, float *s, float *d) {
        return ShuntOfRun(q, mode, spanEng, pre, preEng, z, s, d, GetBridgeCalShunt);
    };
    // Without a shunt step the slope is divided by this factor, which is 1 when lead-wire
    // correction is off.
    t.desense = [](_genchan *c) {
        const auto *r = static_cast<const _bridgexdcr *>(c->XdcrRec);
        return r->DoLeadWireCorr ? GetDesenseFactor(r->BridgeType, r->BridgeResist, r->ExLeadWireOhms) : 1.0f;
    };
    return t;
}
} // namespace

// A fresh CalType is built for each run.
QEM_CAPI int BridgeCalRun(CalRunRequest request) { return RunCal(BridgeCal(), request); }
QEM_CAPI CalCheckResult *BridgeCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master,
                                        int skip) {
    return CheckCal(BridgeCalRun, c, node, arg, record, master, skip);
}
// Zero-adjusts the set's type-118 channels through the group bridge reader.
QEM_CAPI int BridgeGrpZeroAdj(ZeroAdjRequest q) {
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", T("TEXT_XDCR_BRIDGE_NAME"),
        [](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpBridgeXdcr(s, 1, rate, skip, 1, nullptr); },
        GetGrpBridgeCalValues, 118, q);
}

// ---- smart-module high level ----

QEM_CAPI int GetHlssCalValue(TSharedGlobal *, _genchan *c, float eng, float *value, int noPrompt) {
    // A null channel returns 0; otherwise a prompted reading, scaled by the smart-module
    // excitation when that scaling is on.
    return c != nullptr ? ReadValue("TEXT_XDCR_HLSS_NAME", c, eng, value, noPrompt, GetHlssVoltage) : 0;
}
QEM_CAPI int GetHlssCalSpan(TSharedGlobal *, _genchan *c, float eng, float *span) {
    return c != nullptr ? ReadSpan("TEXT_XDCR_HLSS_NAME", c, eng, span, GetHlssVoltage) : 0;
}
QEM_CAPI int GetGrpHlssCalValues(TSharedGlobal *g, TSpeKIVCardDevSet *set, float eng, float *values, int noPrompt) {
    // Group readings of type-112 channels, each scaled by its own excitation.
    return ReadGroup("TEXT_XDCR_HLSS_NAME", 112, g, set, eng, values, noPrompt, GetHlssGrpVoltages);
}
QEM_CAPI int GetHlssCalShunt(void *record, TSharedGlobal *g, TSpeKIVCardDevSet *set, ShuntStepResult *results,
                             int preShunt, int checkMode, int noPrompt, ShuntLoopLog *report) {
    // Only channels whose smart bridge data is present pass GeomOf; the rest are sent but left
    // unaccepted.
    return CalShunt("TEXT_XDCR_HLSS_NAME", "TEXT_HLSS_SM_XDCR_SHUNT", 112, HlssGrpCalShunt, record, g, set, results,
                    preShunt, checkMode, noPrompt, report);
}

namespace {
CalType HlssCal() {
    CalType t;
    t.nameKey = "TEXT_XDCR_HLSS_NAME";
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepHlssXdcr(c, 1, rate, skip, 1, nullptr); };
    t.reader = GetHlssCalValue;
    t.value = [](_genchan *c, float eng, float *v) { return GetHlssCalValue(c->Shared, c, eng, v, 0); };
    t.span = [](_genchan *c, float eng, float *v) { return GetHlssCalSpan(c->Shared, c, eng, v); };
    // Shunt steps apply only to records with SubType 201 or above, and only for modes 7 and 8.
    t.isShunt = [](int mode, const _genxdcr &gen) { return gen.SubType >= 201 && (mode == 7 || mode == 8); };
    t.shunt = [](const CalRunRequest &q, int mode, float spanEng, int pre, float preEng, float *z, float *s, float *d) {
        return ShuntOfRun(q, mode, spanEng, pre, preEng, z, s, d, GetHlssCalShunt);
    };
    // Records without smart bridge data give a factor of 1, as do those with lead-wire correction
    // off.
    t.desense = [](_genchan *c) {
        const auto *r = static_cast<const _hlssxdcr *>(c->XdcrRec);
        if (r->SmartType < 1 || r->SmartType > 4 || r->SmartParms == nullptr)
            return 1.0f;
        const auto *b = static_cast<const _smartbridgeparms *>(r->SmartParms);
        return b->DoLeadWireCorr ? GetDesenseFactor(b->BridgeType, b->BridgeResist, b->ExLeadWireOhms) : 1.0f;
    };
    return t;
}
} // namespace

QEM_CAPI int HlssCalRun(CalRunRequest request) { return RunCal(HlssCal(), request); }
QEM_CAPI CalCheckResult *HlssCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master, int skip) {
    return CheckCal(HlssCalRun, c, node, arg, record, master, skip);
}
// Zero-adjusts the set's type-112 channels through the group reader.
QEM_CAPI int HlssGrpZeroAdj(ZeroAdjRequest q) {
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", T("TEXT_XDCR_HLSS_NAME"),
        [](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpHlssXdcr(s, 1, rate, skip, 1, nullptr); },
        GetGrpHlssCalValues, 112, q);
}

// ---- high level ----

namespace {

// About two seconds of samples, at most 100.
uint32_t AverageCount(float rate) {
    // Example: 10 Hz gives 20 samples, 0.2 Hz rounds 0.4 up to 1, and 50 Hz or more gives 100.
    if (rate >= 50.0f)
        return 100u;
    const float n = 2.0f * rate;
    return n >= 1.0f ? static_cast<uint32_t>(n) : 1u;
}

double Mean(const float *v, uint32_t n) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        sum += v[i];
    // An empty buffer gives 0 instead of dividing by zero.
    return n > 0 ? sum / n : 0.0;
}

int ReadHiLevUnderWait(_genchan *c, float *value) {
    // The wait message lasts exactly as long as the average is being read.
    Wait wait(F("TEXT_CHAN_DATA_READING", T("TEXT_XDCR_HILEV_NAME").c_str()));
    return GetHiLevCalValue(c->Shared, c, value);
}

} // namespace

QEM_CAPI int GetHiLevCalValue(TSharedGlobal *g, _genchan *c, float *value) {
    // The !(x > 0) form also rejects a NaN rate.
    if (g == nullptr || c == nullptr || !(c->SampleRate > 0.0f))
        return 0;
    const uint32_t n = AverageCount(c->SampleRate);
    if (!StartHiLevADC(g->CommLink, c->ConnID, 1))
        return 0;
    std::vector<float> buf(n, 0.0f);
    // The last argument is the time n samples take at the channel rate, e.g. 20 samples at 10 Hz
    // make 2.
    if (!GetHiLevBuff(g->CommLink, c->ConnID, 0, n, buf.data(), static_cast<float>(n) / c->SampleRate))
        return 0;
    if (value != nullptr)
        *value = static_cast<float>(Mean(buf.data(), n));
    // The result is the stop call's. The average is already written when stop fails.
    return StopHiLevADC(g->CommLink, c->ConnID) ? 1 : 0;
}

QEM_CAPI int HiLevCalExtValue(TSharedGlobal *, _genchan *c, float eng, float *value, int noPrompt) {
    if (c == nullptr)
        return 0;
    // These readings are averages and are not excitation-scaled.
    if (!noPrompt && !Ask(c, F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), c->Units)))
        return 0;
    return ReadHiLevUnderWait(c, value);
}

// Same flow as ReadSpanWith, but through the high-level average. The span is the second reading
// minus the first.
QEM_CAPI int HiLevCalExtSpan(HWND, TSharedGlobal *, _genchan *c, float eng, float *span) {
    if (c == nullptr)
        return 0;
    float a = 0.0f, b = 0.0f;
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)) || !ReadHiLevUnderWait(c, &a))
        return 0;
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)) || !ReadHiLevUnderWait(c, &b))
        return 0;
    if (a == b) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    *span = b - a;
    return 1;
}

QEM_CAPI int GetGrpHiLevCalValues(HWND, TSharedGlobal *g, TSpeKIVCardDevSet *set, float eng, float *values,
                                  int noPrompt) {
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, 101, &m);
    // The first channel's rate sets the sample count for the whole group.
    if (chans.empty() || chans[0] == nullptr || g == nullptr || values == nullptr || !(chans[0]->SampleRate > 0.0f))
        return 0;
    if (!noPrompt && chans.size() == 1 &&
        !Ask(chans[0], F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), chans[0]->Units)))
        return 0;
    const float rate = chans[0]->SampleRate;
    const uint32_t n = AverageCount(rate);
    Wait wait(F("TEXT_CHAN_DATA_READING", T("TEXT_XDCR_HILEV_NAME").c_str()));
    if (!StartGrpHiLevADC(g->CommLink, m.DevCount, m.DevList, 1))
        return 0;
    // The buffer is channel-major: channel i's n samples start at i·n. Example: with 20 samples,
    // channel 2 starts at 40.
    std::vector<float> buf(static_cast<size_t>(n) * chans.size(), 0.0f);
    if (!GetHiLevGrpBuffers(g->CommLink, static_cast<int>(chans.size()), m.DevCount, m.DevList, 0, n, buf.data(),
                            static_cast<float>(n) / rate))
        return 0;
    for (size_t i = 0; i < chans.size(); ++i)
        values[i] = static_cast<float>(Mean(buf.data() + i * n, n));
    return StopGrpHiLevADC(g->CommLink, m.DevCount, m.DevList) ? 1 : 0;
}

namespace {
// Shunt and desense stay empty, so RunCal ignores shunt modes and leaves the slope undivided for
// this type.
CalType HiLevCal() {
    CalType t;
    t.nameKey = "TEXT_XDCR_HILEV_NAME";
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepHiLevXdcr(c, 1, rate, skip); };
    t.reader = HiLevCalExtValue;
    t.value = [](_genchan *c, float eng, float *v) { return HiLevCalExtValue(c->Shared, c, eng, v, 0); };
    t.span = [](_genchan *c, float eng, float *v) { return HiLevCalExtSpan(QEM_MAIN_WND, c->Shared, c, eng, v); };
    return t;
}
} // namespace

QEM_CAPI int HiLevCalRun(CalRunShortRequest q) {
    // The short request widens with CheckFlag 0 and NoPrompt 0.
    return RunCal(HiLevCal(), CalRunRequest{q.Channel, q.Node, q.NodeArg, q.Record, 0, q.MasterRate, q.SkipCheck, 0});
}
QEM_CAPI CalCheckResult *HiLevCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master, int skip) {
    return CheckCal(
        [](CalRunRequest q) {
            // The short request has no check flag, so the check run goes in with 0 instead of
            // CheckCal's 1.
            return HiLevCalRun(CalRunShortRequest{q.Channel, q.Node, q.NodeArg, q.Record, q.MasterRate, q.SkipCheck});
        },
        c, node, arg, record, master, skip);
}
// Zero-adjusts the set's type-101 channels through the group average reader.
QEM_CAPI int HiLevGrpZeroAdj(ZeroAdjRequest q) {
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", T("TEXT_XDCR_HILEV_NAME"),
        [](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpHiLevXdcr(s, 1, rate, skip); },
        [](TSharedGlobal *g, TSpeKIVCardDevSet *s, float eng, float *v, int noPrompt) {
            return GetGrpHiLevCalValues(QEM_MAIN_WND, g, s, eng, v, noPrompt);
        },
        101, q);
}

// ---- universal digital inputs ----

QEM_CAPI int UnivDigReadAverage(TSharedGlobal *g, _genchan *c, float *value) {
    // Same average as the high-level reader but over the digital input path. The result is the
    // stop call's success.
    if (g == nullptr || c == nullptr || !(c->SampleRate > 0.0f))
        return 0;
    const uint32_t n = AverageCount(c->SampleRate);
    if (!StartUnivDigDDC(g->CommLink, c->ConnID, 1))
        return 0;
    std::vector<float> buf(n, 0.0f);
    if (!GetUnivDigBuff(g->CommLink, c->ConnID, n, buf.data(), static_cast<float>(n) / c->SampleRate))
        return 0;
    if (value != nullptr)
        *value = static_cast<float>(Mean(buf.data(), n));
    return StopUnivDigDDC(g->CommLink, c->ConnID) ? 1 : 0;
}

QEM_CAPI int GetUnivDigCalValue(TSharedGlobal *g, _genchan *c, float eng, float *value, int noPrompt) {
    if (c == nullptr)
        return 0;
    // The prompt asks the user to impose the value, and the wait text follows only after OK.
    if (!noPrompt && !Ask(c, F("TEXT_IMPOSE_TRANSVAL", static_cast<double>(eng), c->Units)))
        return 0;
    Wait wait(T("TEXT_SAMPLING_IN_PROG"));
    return UnivDigReadAverage(g, c, value);
}

// Each reading has its own wait scope, so neither prompt appears under a wait message.
QEM_CAPI int GetUnivDigSpanValue(HWND, TSharedGlobal *g, _genchan *c, float eng, float *span) {
    if (c == nullptr || span == nullptr)
        return 0;
    float a = 0.0f, b = 0.0f;
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)))
        return 0;
    {
        Wait wait(T("TEXT_SAMPLING_IN_PROG"));
        if (!UnivDigReadAverage(g, c, &a))
            return 0;
    }
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)))
        return 0;
    {
        Wait wait(T("TEXT_SAMPLING_IN_PROG"));
        if (!UnivDigReadAverage(g, c, &b))
            return 0;
    }
    if (a == b) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    *span = b - a;
    return 1;
}

QEM_CAPI int UnivDigGrpZeroAdjRead(HWND, TSharedGlobal *g, TSpeKIVCardDevSet *set, float target, float *values,
                                   int reset, int noPrompt) {
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, 120, &m);
    // values must hold one entry per channel. A group of one gets the single-channel prompt;
    // larger groups get one count-based prompt.
    if (chans.empty() || chans[0] == nullptr || g == nullptr || values == nullptr)
        return 0;
    if (!noPrompt) {
        const bool ok = chans.size() < 2
                            ? Ask(chans[0], F("TEXT_IMPOSE_TRANSVAL", static_cast<double>(target), chans[0]->Units))
                            : UserNotify(QEM_MAIN_WND,
                                         (F("TEXT_CALIBRATION_ON_DIGITAL", static_cast<int>(chans.size())) +
                                          T("TEXT_VERIFY_STABLE_TRANSD"))
                                             .c_str(),
                                         T("TEXT_QEM_GROUP_CAL").c_str(), kOkCancel) == 1;
        if (!ok)
            return 0;
    }
    Wait wait(T("TEXT_SAMPLING_IN_PROG"));
    for (size_t i = 0; i < chans.size(); ++i) {
        _genchan *c = chans[i];
        // A null channel or record ends the whole group read with 0. Channels are read one at a
        // time, not with one group call.
        if (c == nullptr || c->XdcrRec == nullptr)
            return 0;
        // A decoder counts from its reset, so that the reading is the travel since now.
        if (reset && static_cast<const _univdigxdcr *>(c->XdcrRec)->XdcrMode == 6 &&
            !ResetUdbQuadDecoderCount(g->CommLink, c->ConnID))
            return 0;
        if (!UnivDigReadAverage(g, c, &values[i]))
            return 0;
    }
    return 1;
}

namespace {
CalType UnivDigCal() {
    CalType t;
    // There is no name key; the digital setup title is used instead of Title.
    t.nameKey = nullptr;
    t.setupTitle = "TEXT_DIGITAL_CAL_SETUP";
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepUnivDigXdcr(c, 1, rate, skip); };
    t.reader = GetUnivDigCalValue;
    t.value = [](_genchan *c, float eng, float *v) { return GetUnivDigCalValue(c->Shared, c, eng, v, 0); };
    t.span = [](_genchan *c, float eng, float *v) { return GetUnivDigSpanValue(QEM_MAIN_WND, c->Shared, c, eng, v); };
    return t;
}
} // namespace

QEM_CAPI int UnivDigCalRun(CalRunShortRequest q) {
    return RunCal(UnivDigCal(),
                  CalRunRequest{q.Channel, q.Node, q.NodeArg, q.Record, 0, q.MasterRate, q.SkipCheck, 0});
}
QEM_CAPI CalCheckResult *UnivDigCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master,
                                         int skip) {
    return CheckCal(
        [](CalRunRequest q) {
            return UnivDigCalRun(
                CalRunShortRequest{q.Channel, q.Node, q.NodeArg, q.Record, q.MasterRate, q.SkipCheck});
        },
        c, node, arg, record, master, skip);
}
// The wait key is formatted with an empty name. Reset is always on, so decoders restart before
// each zero read.
QEM_CAPI int UnivDigGrpZeroAdj(ZeroAdjRequest q) {
    return ZeroAdj(
        "TEXT_DIGITAL_ZERO_ADJUST", "",
        [](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpUnivDigXdcr(s, 1, rate, skip); },
        [](TSharedGlobal *g, TSpeKIVCardDevSet *s, float target, float *v, int noPrompt) {
            return UnivDigGrpZeroAdjRead(QEM_MAIN_WND, g, s, target, v, 1, noPrompt);
        },
        120, q);
}

// ---- low level ----

namespace {
// The check applies only when Excitation is below 9; a reading beyond half of it is refused with a
// notice. Example: Excitation 5 and 3 V give 3 > 2.5, refused. Excitation 10 is never checked.
int ChkLoLevCalVoltage(_genchan *c, float volts) {
    const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
    if (r->Excitation < 9.0f && fabs(volts) > r->Excitation / 2.0f) {
        Inform(c, F("TEXT_CAL_VOLTAGE_EXCITE", static_cast<double>(volts), FirstID(c),
                    static_cast<double>(r->Excitation / 2.0f)));
        return 0;
    }
    return 1;
}
} // namespace

QEM_CAPI int GetLoLevCalValue(TSharedGlobal *, _genchan *c, float eng, float *value, int noPrompt) {
    float v = 0.0f;
    // The reading is excitation-scaled by ReadOne before the check. value is written only after
    // the check passes.
    if (c == nullptr || !ReadValue("TEXT_XDCR_LOLEV_NAME", c, eng, &v, noPrompt, GetLoLevVoltage) ||
        !ChkLoLevCalVoltage(c, v))
        return 0;
    *value = v;
    return 1;
}
// Both readings are taken before either is checked. Equality is tested first, then each reading
// against half the excitation.
QEM_CAPI int GetLoLevCalSpan(TSharedGlobal *, _genchan *c, float eng, float *span) {
    float a = 0.0f, b = 0.0f;
    if (c == nullptr)
        return 0;
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)) ||
        !ReadOne("TEXT_XDCR_LOLEV_NAME", c, GetLoLevVoltage, &a))
        return 0;
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)) ||
        !ReadOne("TEXT_XDCR_LOLEV_NAME", c, GetLoLevVoltage, &b))
        return 0;
    if (a == b) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    if (!ChkLoLevCalVoltage(c, a) || !ChkLoLevCalVoltage(c, b))
        return 0;
    *span = b - a;
    return 1;
}
QEM_CAPI int GetGrpLoLevCalValues(TSharedGlobal *g, TSpeKIVCardDevSet *set, float eng, float *values, int noPrompt) {
    // Group readings of type-102 channels, each excitation-scaled.
    return ReadGroup("TEXT_XDCR_LOLEV_NAME", 102, g, set, eng, values, noPrompt, GetLoLevGrpVoltages);
}

namespace {

// One channel's evaluation of a low-level shunt pass; true when it is accepted. ask is set
// when the user must confirm the pass before the next one.
bool LoLevShuntEval(TSharedGlobal *g, _genxdcr *gen, LoLevShuntStep &step, const _shuntparms &q, int rangeMode,
                    int checkMode, ShuntLoopLog *report, int statIdx, bool *ask) {
    // The same span, zero and deviation arithmetic as CalShunt, but with the shunt resistance
    // unscaled. The factor 1000 is applied inline, so 2000·Rs equals 2·(1000·Rs) there.
    _genchan *c = step.Channel;
    const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
    const double V = r->Excitation, Rb = r->BridgeResist;
    const double Rs = GetShuntResistFromIdx(g, gen, step.ShuntNumber - 1);
    const double g1 = r->ShuntTarget == 1 ? -1.0 : 1.0;
    const double rs = q.Shunted, r0 = q.Unshunted, Ra = q.Reference;
    const double P = V * r0;
    double S = (rs - r0) * V * (Rb + 2 * Ra) / (Rb + 2000 * Rs);
    double desense = 1.0;
    if (!r->SixWireShunt) {
        S *= GetLeadWireCorrFactor(r->BridgeType, static_cast<float>(Rb), static_cast<float>(1000 * Rs),
                                   r->ExLeadWireOhms);
        desense = GetDesenseFactor(r->BridgeType, static_cast<float>(Rb), r->ExLeadWireOhms);
    }
    double I = -g1 * V * 0.5 * Rb / (Rb + 2000 * Rs);
    const double Q = -4000 * Rs * S;
    double R = 2 * S + g1 * V;
    if (r->SixWireShunt && Q * R < 0) {
        R = 2 * S - g1 * V;
        I = -I;
    }
    double lead = 0;
    if (r->SixWireShunt && I != 0) {
        const double qq = S / I;
        if (qq < 1)
            lead = r->BridgeType == 1 ? Rb * (1 - qq) / (2 * qq) : Rb * (1 - qq) / qq;
    }
    const double estimate = R > 0.000025 * Q ? Q / R : 0;
    const double D = I != 0 ? (S - I) / I * 100.0 : 0.0;
    step.ZeroSignal = static_cast<float>(P);
    step.ShuntSignal = static_cast<float>(S);
    step.SignalFactor = static_cast<float>(desense);
    std::string rejection;
    // Range modes 1 and 2 refuse a pass whose shunted or unshunted level, times 1000, exceeds 500
    // or 40. Example: mode 2 with V 10 and reading 0.005 gives 50 > 40, refused.
    if (rangeMode == 1 || rangeMode == 2) {
        const double limit = rangeMode == 1 ? 500.0 : 40.0;
        if (fabs(V * rs) * 1000.0 > limit || fabs(V * r0) * 1000.0 > limit)
            rejection = F("TEXT_BAD_SHUNT_VOLTAGE", FirstID(c), FormatString("+/-%g", limit).c_str());
    } else if (q.ResultWord == 1) {
        float smart = 0.0f;
        memcpy(&smart, &q.ResultValue, sizeof smart);
        rejection = F("TEXT_BAD_SHUNT_VOLTAGE", FirstID(c), FormatString("%g", static_cast<double>(smart) * 1000.0).c_str());
    }
    // The zero-span test runs only when no range rejection was found.
    if (rejection.empty() && (S == 0.0 || !std::isfinite(S)))
        rejection = F("TEXT_ZERO_SHUNT_SPAN", FirstID(c));
    // With a log file a rejection is only written. Without one it is shown and sets ask, so the
    // user confirms before the next pass.
    if (!rejection.empty()) {
        if (report != nullptr && report->File != nullptr) {
            fprintf(report->File, "%s\n", rejection.c_str());
        } else {
            UserNotify(QEM_MAIN_WND, rejection.c_str(), Caption(c).c_str(), kError);
            *ask = true;
        }
        return false;
    }
    // With stats, the deviation is only recorded and the channel is accepted without
    // ReportShuntDev.
    if (report != nullptr && report->Stats != nullptr) {
        ShuntLoopStat &st = report->Stats[statIdx];
        snprintf(st.ConnID, sizeof st.ConnID, "%s", c->ConnID);
        st.Min = st.Count == 0 ? D : fmin(st.Min, D);
        st.Max = st.Count == 0 ? D : fmax(st.Max, D);
        st.Sum += D;
        ++st.Count;
        if (fabs(D) > g->ShuntDevPercent && report->File != nullptr)
            fprintf(report->File, "%s\t%+8.3f\t%+10.3f\t%+10.3f\t%+10.3f\n", c->ConnID, D, P * 1000.0,
                    (P + S) * 1000.0, S * 1000.0);
        return true;
    }
    // A nonzero return from ReportShuntDev asks for confirmation; the rejected flag alone decides
    // acceptance.
    int rejected = 0;
    if (ReportShuntDev(QEM_MAIN_WND, g, FirstID(c), r->BridgeType, static_cast<float>(D), static_cast<float>(estimate),
                       static_cast<float>(lead), checkMode, &rejected))
        *ask = true;
    return rejected == 0;
}

} // namespace

QEM_CAPI int GetLoLevCalShunt(void *record, TSharedGlobal *g, TSpeKIVCardDevSet *set, LoLevShuntStep *steps,
                               int preShunt, int checkMode, int rangeMode, int noPrompt, ShuntLoopLog *report) {
    // Shunts the group's low-level channels in passes and evaluates each pass. steps is indexed
    // like the group list, must hold one entry per channel, and gets Channel and Accepted filled
    // here.
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, 102, &m);
    if (chans.empty() || steps == nullptr || g == nullptr || record == nullptr)
        return 0;
    const int n = static_cast<int>(chans.size());
    const std::string name = T("TEXT_XDCR_LOLEV_NAME");
    if (!noPrompt) {
        std::string text, cap;
        if (n < 2) {
            _genchan *c = chans[0];
            text = F("TEXT_INTERNAL_CAL_XDCR", name.c_str(), static_cast<double>(steps[0].ShuntEngValue), c->Units);
            text += preShunt ? F("TEXT_PRESHUNT_VALUE", static_cast<double>(steps[0].ZeroEngValue), c->Units)
                             : std::string(").");
            text += T("TEXT_VERIFY_STABLE_XDCR");
            cap = Caption(steps[0].Channel != nullptr ? steps[0].Channel : c);
        } else {
            text = F("TEXT_INTERNAL_CAL_XDCRS", n, name.c_str()) + T("TEXT_VERIFY_STABLEXDCRS");
            cap = T("TEXT_QEM_GROUP_CAL");
        }
        if (UserNotify(QEM_MAIN_WND, text.c_str(), cap.c_str(), kOkCancel) != 1)
            return 0;
    }
    // Every step starts unaccepted and bound to its channel, so channels in no pass stay
    // unaccepted.
    for (int i = 0; i < n; ++i) {
        steps[i].Accepted = 0;
        steps[i].Channel = chans[i];
    }
    // The boards' channels in list order: pass k shunts the k-th channel of every board,
    // so that no board shunts two channels at once.
    std::vector<std::vector<int>> boards;
    int next = 0;
    // The set bits of each device's first mask word, in bit order, claim the next channels of the
    // group list. Example: masks 0b101 and 0b1 with 3 channels give boards [0,1] and [2], so there
    // are 2 passes: {0,2} then {1}.
    for (_devList *d = m.DevList; d != nullptr && next < n; d = d->next) {
        std::vector<int> own;
        for (int bit = 0; bit < 8 && next < n; ++bit)
            if (d->mask[0] & (1u << bit))
                own.push_back(next++);
        boards.push_back(own);
    }
    size_t passes = 0;
    for (const auto &b : boards)
        passes = std::max(passes, b.size());
    // Range mode 2 and range mode 1 each pick their own wait key; any other mode picks the smart
    // key.
    const char *waitKey = rangeMode == 2   ? "TEXT_LOW_LEVEL_FIXED_SHUNT"
                          : rangeMode == 1 ? "TEXT_LOW_LEVEL_AUTO_SHUNT"
                                           : "TEXT_LOW_LEVEL_SMART_SHUNT";
    for (size_t k = 0; k < passes; ++k) {
        std::vector<int> idx;
        for (const auto &b : boards)
            if (k < b.size())
                idx.push_back(b[k]);
        _ptrList *list = nullptr;
        for (int i : idx)
            PtrListAdd(&list, chans[static_cast<size_t>(i)]);
        // Each pass gets a temporary set built from its channels and read back through GroupOf.
        // The request follows the set's order, and at maps each request back to its steps index; a
        // channel not found gives n and is skipped.
        TSpeKIVCardDevSet pass{};
        CreateCardDevLists(list, &pass);
        PtrListDest(&list);
        TSpeKIVCardDevMember pm{};
        const std::vector<_genchan *> order = GroupOf(&pass, 102, &pm);
        std::vector<int> at;
        std::vector<_shuntparms> req;
        for (_genchan *c : order) {
            int i = 0;
            while (i < n && chans[static_cast<size_t>(i)] != c)
                ++i;
            at.push_back(i);
            const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
            _shuntparms q{};
            q.ConnID = c->ConnID;
            q.Shunt = static_cast<int8_t>(steps[i].ShuntNumber * (r->ShuntTarget == 1 ? -1 : 1));
            q.Setting = static_cast<uint8_t>(r->SixWireShunt);
            q.SettingValue = r->BridgeResist;
            req.push_back(q);
        }
        std::string title = T(waitKey);
        if (passes > 1)
            title += FormatString(" [%d of %d]", static_cast<int>(k + 1), static_cast<int>(passes));
        int sent = 0;
        {
            Wait wait(title);
            // The range mode goes to the device. The temporary set is freed before sent is tested,
            // so both outcomes free it. A failed pass ends all later passes, while earlier passes
            // keep their Accepted values.
            sent = LoLevGrpCalShunt(g->CommLink, pm.ChanCount, pm.DevCount, pm.DevList, req.data(), rangeMode) &&
                   ReportCalibrationErrors(g);
        }
        FreeCardDevLists(&pass);
        if (!sent)
            return 0;
        bool ask = false;
        for (size_t j = 0; j < req.size(); ++j) {
            const int i = at[j];
            if (i >= n)
                continue;
            steps[i].Accepted = LoLevShuntEval(g, static_cast<_genxdcr *>(record), steps[i], req[j], rangeMode,
                                               checkMode, report, i, &ask)
                                    ? 1
                                    : 0;
        }
        // After any pass that asked, the user decides whether to go on; a nonzero answer returns
        // 0. This also happens after the last pass.
        if (ask) {
            const std::string text = F("TEXT_SHUNT_CAL_PROCEED", name.c_str()) + (checkMode ? T("TEXT_CHECKS") : "s?");
            if (Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kQuestion) != 0)
                return 0;
        }
    }
    return 1;
}

namespace {
// Shared between LoLevCalRun, which sets it before each run, and the shunt step, which reads it
// when the step starts. A run therefore uses the mode of the latest LoLevCalRun.
int32_t g_rangeMode = 1;

CalType LoLevCal() {
    CalType t;
    t.nameKey = "TEXT_XDCR_LOLEV_NAME";
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepLoLevXdcr(c, 1, rate, skip, 1, nullptr); };
    t.reader = GetLoLevCalValue;
    t.value = [](_genchan *c, float eng, float *v) { return GetLoLevCalValue(c->Shared, c, eng, v, 0); };
    t.span = [](_genchan *c, float eng, float *v) { return GetLoLevCalSpan(c->Shared, c, eng, v); };
    // Modes 7 to 14 are shunt steps, i.e. shunts 1 to 8.
    t.isShunt = [](int mode, const _genxdcr &) { return mode >= 7 && mode <= 14; };
    t.shunt = [](const CalRunRequest &q, int mode, float spanEng, int pre, float preEng, float *z, float *s, float *d) {
        // The mode is read once and captured, so the group call uses the value in force when this
        // step began.
        const int range = g_rangeMode;
        return ShuntOfRun(q, mode, spanEng, pre, preEng, z, s, d,
                          [range](void *rec, TSharedGlobal *g, TSpeKIVCardDevSet *set, ShuntStepResult *r, int preShunt,
                                  int check, int noPrompt, ShuntLoopLog *report) {
                              return GetLoLevCalShunt(rec, g, set, r, preShunt, check, range, noPrompt, report);
                          });
    };
    t.desense = [](_genchan *c) {
        const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
        return r->DoLeadWireCorr ? GetDesenseFactor(r->BridgeType, r->BridgeResist, r->ExLeadWireOhms) : 1.0f;
    };
    return t;
}
} // namespace

// Sets the range mode for the shunt step, then runs the ordinary calibration.
QEM_CAPI int LoLevCalRun(LoLevCalRunArgs a) {
    CalRunRequest q{a.Channel, a.Node, a.NodeArg, a.Record, a.CheckFlag, a.MasterRate, a.SkipCheck, a.NoPrompt};
    g_rangeMode = a.ShuntRangeMode;
    if (!RunCal(LoLevCal(), q))
        return 0;
    // The new calibration must leave the signals inside half the excitation.
    if (!ChkLoLevExcitFS(QEM_MAIN_WND, a.Channel, 2)) {
        // The record already holds the new slope and intercept; only the date is emptied, and the
        // run reports failure.
        a.Channel->CalDate[0] = '\0';
        return 0;
    }
    return 1;
}
QEM_CAPI CalCheckResult *LoLevCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master, int skip) {
    return CheckCal(
        [](CalRunRequest q) {
            // The check run takes the shared preferred range mode, or 1 when there is no shared
            // state.
            const int range = q.Channel->Shared != nullptr ? q.Channel->Shared->LLBShuntCalModePref : 1;
            return LoLevCalRun(LoLevCalRunArgs{q.Channel, q.Node, q.NodeArg, q.Record, q.CheckFlag, q.MasterRate,
                                               q.SkipCheck, q.NoPrompt, range});
        },
        c, node, arg, record, master, skip);
}
// Zero-adjusts the set's type-102 channels through the group reader.
QEM_CAPI int LoLevGrpZeroAdj(ZeroAdjRequest q) {
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", T("TEXT_XDCR_LOLEV_NAME"),
        [](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpLoLevXdcr(s, 1, rate, skip, 1, nullptr); },
        GetGrpLoLevCalValues, 102, q);
}

// ---- thermocouples ----

namespace {

// Type 110 gets its own name key; every other type gets the standard one.
const char *TCNameKey(int type) { return type == 110 ? "TEXT_TCHARD_ISOTC" : "TEXT_TCHARD_STDTC"; }
std::string TCName(int type) {
    // A null name becomes an empty string, so the wait text formats with an empty name.
    const char *n = XdcrGenTCHardNameStr(type);
    return n != nullptr ? n : "";
}

// One temperature: the channel's converter started, read and stopped, each step only
// after the one before succeeded.
int ReadTC(int type, _genchan *c, float *value) {
    // Temperatures are returned as read, with no excitation scaling.
    TSharedGlobal *g = c->Shared;
    if (g == nullptr)
        return 0;
    Wait wait(F("TEXT_CHAN_DATA_READING", TCName(type).c_str()));
    float v = 0.0f;
    const int ok = StartGenTCADC(g->CommLink, type, c->ConnID, 0) && GetGenTCTemp(g->CommLink, type, c->ConnID, &v) &&
                   StopGenTCADC(g->CommLink, type, c->ConnID);
    wait.close();
    if (ok && value != nullptr)
        *value = v;
    return ok ? 1 : 0;
}

} // namespace

QEM_CAPI int GetGenTCCalValue(TSharedGlobal *, int type, _genchan *c, float eng, float *value, int noPrompt) {
    // Only types 110 and 113 are read; any other type returns 0 before prompting.
    if (c == nullptr || (type != 110 && type != 113))
        return 0;
    if (!noPrompt && !Ask(c, F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), c->Units)))
        return 0;
    return ReadTC(type, c, value);
}

QEM_CAPI int GetGenTCCalValueCurrentXdcrType(TSharedGlobal *g, _genchan *c, float eng, float *value, int noPrompt) {
    // The type comes from _GenTCCurrentXdcrType, because the multipoint reader signature has no
    // type parameter.
    return GetGenTCCalValue(g, _GenTCCurrentXdcrType, c, eng, value, noPrompt);
}

QEM_CAPI int GetGenTCSpanValue(HWND, TSharedGlobal *, int type, _genchan *c, float eng, float *span) {
    if (c == nullptr || span == nullptr || (type != 110 && type != 113))
        return 0;
    // Span readings go through ReadSpanWith, so equal temperatures are refused with the same
    // notice.
    return ReadSpanWith(c, eng, span, [&](float *v) { return ReadTC(type, c, v); });
}

QEM_CAPI int GenTCGrpZeroAdjRead(HWND, TSharedGlobal *g, int type, TSpeKIVCardDevSet *set, float target, float *values,
                                 int noPrompt) {
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, type, &m);
    if (chans.empty() || chans[0] == nullptr || g == nullptr || values == nullptr)
        return 0;
    const std::string name = TCName(type);
    if (!noPrompt) {
        if (chans.size() == 1) {
            if (!Ask(chans[0], F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(target), chans[0]->Units)))
                return 0;
        } else {
            const std::string text = F("TEXT_CAL_GENTHERMCPLS", static_cast<int>(chans.size()), name.c_str()) +
                                     T("TEXT_VERIFY_STABLE_TRANSD");
            if (UserNotify(QEM_MAIN_WND, text.c_str(), T("TEXT_QEM_GROUP_CAL").c_str(), kOkCancel) != 1)
                return 0;
        }
    }
    Wait wait(F("TEXT_CHAN_DATA_READING", name.c_str()));
    // Start, group read and stop are chained; a failing step skips those after it.
    return StartGrpGenTCADC(g->CommLink, type, m.DevCount, m.DevList, 0) &&
                   GetGenTCGrpTemps(g->CommLink, type, m.ChanCount, m.ChanList, m.DevCount, m.DevList, values) &&
                   StopGrpGenTCADC(g->CommLink, type, m.DevCount, m.DevList)
               ? 1
               : 0;
}

namespace {
CalType GenTCCal(int type) {
    CalType t;
    t.nameKey = TCNameKey(type);
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepGenTCXdcr(c, 1, rate, skip); };
    t.reader = GetGenTCCalValueCurrentXdcrType;
    // Type is captured by value, so value and span readings use the record's own type. Only the
    // multipoint reader goes through the shared type.
    t.value = [type](_genchan *c, float eng, float *v) { return GetGenTCCalValue(c->Shared, type, c, eng, v, 0); };
    t.span = [type](_genchan *c, float eng, float *v) {
        return GetGenTCSpanValue(QEM_MAIN_WND, c->Shared, type, c, eng, v);
    };
    return t;
}
} // namespace

QEM_CAPI int GenTCCalRun(CalRunRequest request) {
    const auto *gen = static_cast<const _genxdcr *>(request.Record);
    if (request.Channel == nullptr || gen == nullptr || (gen->XdcrType != 110 && gen->XdcrType != 113))
        return 0;
    // The shared type is set only when step 0 is multipoint, the one case where it is read.
    if (gen->Step[0].Mode == 4)
        _GenTCCurrentXdcrType = gen->XdcrType;
    return RunCal(GenTCCal(gen->XdcrType), request);
}

QEM_CAPI CalCheckResult *GenTCCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master, int skip) {
    return CheckCal(GenTCCalRun, c, node, arg, record, master, skip);
}

// Rejects types other than 110 and 113, then builds the plain zero request from the typed one
// field by field.
QEM_CAPI int GenTCGrpZeroAdj(TypedZeroAdjRequest q) {
    const int type = q.TypeCode;
    if (type != 110 && type != 113)
        return 0;
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", TCName(type),
        [type](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpGenTCXdcr(s, type, 1, rate, skip); },
        [type](TSharedGlobal *g, TSpeKIVCardDevSet *s, float target, float *values, int noPrompt) {
            return GenTCGrpZeroAdjRead(QEM_MAIN_WND, g, type, s, target, values, noPrompt);
        },
        type, ZeroAdjRequest{q.Set, q.Node, q.NodeArg, q.NoPrompt, q.Target, q.Results, q.MasterRate, q.SkipCheck});
}

// ---- pulse counters ----

QEM_API int32_t _GenDigPCCurrentHardSource = 1;

namespace {

// Kind 1 selects 1; every other kind selects 11.
int Selector(int kind) { return kind == 1 ? 1 : 11; }

int ReadGenDigPCAvgValue(TSharedGlobal *g, int kind, _genchan *c, float *value) {
    const float rate = c->SampleRate;
    // Same count as CalSamples: 100 at 50 Hz or more, otherwise two seconds' worth, at least 1.
    uint32_t n = rate >= 50.0f ? 100u : static_cast<uint32_t>(2.0f * rate);
    if (n < 1)
        n = 1;
    const int sel = Selector(kind);
    if (!StartGenDigitalDDC(g->CommLink, sel, c->ConnID, 1))
        return 0;
    std::vector<float> buf(n, 0.0f);
    const int ok = GetGenDigPCBuff(g->CommLink, sel, c->ConnID, n, buf.data(), static_cast<float>(n) / rate);
    double sum = 0;
    for (float v : buf)
        sum += v;
    if (ok && value != nullptr)
        *value = static_cast<float>(sum / n);
    // Once started, the counter is always stopped, even after a failed buffer read. The stop
    // result counts only when the read succeeded.
    const int stopped = StopGenDigitalDDC(g->CommLink, sel, c->ConnID);
    return ok ? stopped : 0;
}

int GetGenDigPCCalValue(TSharedGlobal *g, int kind, _genchan *c, float eng, float *value, int noPrompt) {
    if (!noPrompt && !Ask(c, F("TEXT_IMPOSE_TRANSVAL", static_cast<double>(eng), c->Units)))
        return 0;
    Wait wait(T("TEXT_SAMPLING_IN_PROG"));
    return ReadGenDigPCAvgValue(g, kind, c, value);
}

int GetGenDigPCCalSpan(TSharedGlobal *g, int kind, _genchan *c, float eng, float *span) {
    float a = 0.0f, b = 0.0f;
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)))
        return 0;
    {
        Wait wait(T("TEXT_SAMPLING_IN_PROG"));
        if (!ReadGenDigPCAvgValue(g, kind, c, &a))
            return 0;
    }
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)))
        return 0;
    {
        Wait wait(T("TEXT_SAMPLING_IN_PROG"));
        if (!ReadGenDigPCAvgValue(g, kind, c, &b))
            return 0;
    }
    // Equal averages would give a zero span and are refused with a notice.
    if (b - a == 0.0f) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    *span = b - a;
    return 1;
}

int GetGrpGenDigPCCalValues(TSharedGlobal *g, int kind, TSpeKIVCardDevSet *set, float eng, float *values, int reset,
                            int noPrompt) {
    TSpeKIVCardDevMember m{};
    // Kind 1 groups type-105 channels; every other kind groups type 115.
    const std::vector<_genchan *> chans = GroupOf(set, kind == 1 ? 105 : 115, &m);
    if (chans.empty() || g == nullptr)
        return 0;
    if (!noPrompt) {
        const bool ok = chans.size() < 2
                            ? Ask(chans[0], F("TEXT_IMPOSE_TRANSVAL", static_cast<double>(eng), chans[0]->Units))
                            : UserNotify(QEM_MAIN_WND,
                                         (F("TEXT_CALIBRATION_ON_DIGITAL", static_cast<int>(chans.size())) +
                                          T("TEXT_VERIFY_STABLE_TRANSD"))
                                             .c_str(),
                                         T("TEXT_QEM_GROUP_CAL").c_str(), kOkCancel) == 1;
        if (!ok)
            return 0;
    }
    Wait wait(T("TEXT_SAMPLING_IN_PROG"));
    for (size_t i = 0; i < chans.size(); ++i) {
        _genchan *c = chans[i];
        // The processor board's group also holds its bit-wise inputs.
        const int type = XdcrTypeOf(c);
        if (type != 105 && type != 115)
            continue;
        // Decoders are reset only for kinds other than 1 and only in XdcrMode 5, so the reading
        // counts from now.
        if (reset && kind != 1 && static_cast<const _digpcxdcr *>(c->XdcrRec)->XdcrMode == 5 &&
            !ResetDioQuadDecoderCount(g->CommLink, c->ConnID))
            return 0;
        // values[i] follows group order; skipped channels keep whatever the caller put there.
        if (!ReadGenDigPCAvgValue(g, kind, c, &values[i]))
            return 0;
    }
    return 1;
}

} // namespace

QEM_CAPI int GetGenDigPCCalValueCurrentHardSource(TSharedGlobal *g, _genchan *c, float eng, float *value,
                                                  int noPrompt) {
    // The kind comes from the shared _GenDigPCCurrentHardSource, which GenDigPCCalRun sets before
    // each run.
    return GetGenDigPCCalValue(g, _GenDigPCCurrentHardSource, c, eng, value, noPrompt);
}

QEM_CAPI int GenDigPCCalRun(CounterCalRunRequest q) {
    const int kind = q.Kind;
    CalType t;
    t.nameKey = nullptr;
    t.setupTitle = "TEXT_DIGITAL_CAL_SETUP";
    t.prepare = [kind](_genchan *c, float rate, int skip) {
        return PrepGenDigPCXdcr(kind == 1 ? 1 : 2, c, 1, rate, skip);
    };
    // Set before RunCal so the multipoint reader, which takes no kind, reads the same source as
    // the value and span readers.
    _GenDigPCCurrentHardSource = kind;
    t.reader = GetGenDigPCCalValueCurrentHardSource;
    t.value = [kind](_genchan *c, float eng, float *v) { return GetGenDigPCCalValue(c->Shared, kind, c, eng, v, 0); };
    t.span = [kind](_genchan *c, float eng, float *v) { return GetGenDigPCCalSpan(c->Shared, kind, c, eng, v); };
    return RunCal(t, CalRunRequest{q.Channel, q.Node, q.NodeArg, q.Record, 0, q.MasterRate, q.SkipCheck, 0});
}

QEM_CAPI CalCheckResult *GenDigPCCalCheck(int kind, _genchan *c, _netnode *node, long arg, void *record,
                                          float master, int skip) {
    return CheckCal(
        [kind](CalRunRequest q) {
            // The kind is captured so the check run rebuilds the same counter request. The check
            // flag is not carried.
            return GenDigPCCalRun(CounterCalRunRequest{kind, q.Channel, q.Node, q.NodeArg, q.Record, q.MasterRate,
                                                     q.SkipCheck});
        },
        c, node, arg, record, master, skip);
}

// The group code and preparation both follow the kind. Reset is always on, so quadrature counters
// restart before the zero read.
QEM_CAPI int GenDigPCGrpZeroAdj(CounterZeroAdjRequest q) {
    const int kind = q.Kind;
    return ZeroAdj(
        "TEXT_DIGITAL_ZERO_ADJUST", "",
        [kind](TSpeKIVCardDevSet *s, float rate, int skip) {
            return PrepGrpGenDigPCXdcr(kind == 1 ? 1 : 2, s, 1, rate, skip);
        },
        [kind](TSharedGlobal *g, TSpeKIVCardDevSet *s, float eng, float *v, int noPrompt) {
            return GetGrpGenDigPCCalValues(g, kind, s, eng, v, 1, noPrompt);
        },
        kind == 1 ? 105 : 115,
        ZeroAdjRequest{q.Set, q.Node, q.NodeArg, q.NoPrompt, q.Target, q.Results, q.MasterRate, q.SkipCheck});
}

// ---- virtual parameter types ----

QEM_API int32_t _GenGenVirtCurrentXdcrType = 107;

namespace {

std::string VirtName(int code) {
    const char *s = XdcrVirtHardNameStr(code);
    return s != nullptr ? s : "";
}

// n samples: 100 at 50 Hz or more, else two seconds' worth, at least one.
uint32_t CalSamples(float rate) {
    // Example: 10 Hz gives 20, 0.2 Hz gives 1, and 60 Hz gives 100.
    uint32_t n = rate >= 50.0f ? 100u : static_cast<uint32_t>(2.0f * rate);
    return n < 1 ? 1u : n;
}

// The mean of n samples of the channel; the acquisition is stopped only after the buffer
// was read, and the result is the last link call's.
int GetGenVirtCalValue(TSharedGlobal *g, int code, _genchan *c, float *value) {
    const float rate = c->SampleRate;
    // The rate must be positive and finite; otherwise nothing is started.
    if (g == nullptr || !(rate > 0.0f) || !std::isfinite(rate))
        return 0;
    const uint32_t n = CalSamples(rate);
    if (!StartGenVirtADC(g->CommLink, code, c->ConnID, 1))
        return 0;
    std::vector<float> buf(n, 0.0f);
    if (!GetGenVirtBuff(g->CommLink, code, c->ConnID, n, buf.data(), static_cast<float>(n) / rate))
        return 0;
    // The mean always divides by n, so entries the buffer read left unfilled count as zero.
    double sum = 0;
    for (float v : buf)
        sum += v;
    if (value != nullptr)
        *value = static_cast<float>(sum / n);
    return StopGenVirtADC(g->CommLink, code, c->ConnID);
}

int ReadVirt(TSharedGlobal *g, int code, _genchan *c, float *value) {
    Wait wait(F("TEXT_CHAN_DATA_READING", VirtName(code).c_str()));
    return GetGenVirtCalValue(g, code, c, value);
}

int GenVirtCalExtValue(TSharedGlobal *g, int code, _genchan *c, float eng, float *value, int noPrompt) {
    if (c == nullptr)
        return 0;
    if (!noPrompt && !Ask(c, F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), c->Units)))
        return 0;
    // A null shared pointer falls back to the channel's own shared state.
    return ReadVirt(g != nullptr ? g : c->Shared, code, c, value);
}

int GenVirtCalExtSpan(TSharedGlobal *g, int code, _genchan *c, float eng, float *span) {
    float a = 0.0f, b = 0.0f;
    if (c == nullptr)
        return 0;
    // Unlike the value reader, the span reader passes g through unchanged, so a null g fails the
    // reading.
    if (!Ask(c, F("TEXT_IMPOSE_1ST_SPAN", static_cast<double>(eng), c->Units)) || !ReadVirt(g, code, c, &a))
        return 0;
    if (!Ask(c, F("TEXT_IMPOSE_2ND_SPAN", static_cast<double>(eng), c->Units)) || !ReadVirt(g, code, c, &b))
        return 0;
    if (a == b) {
        Inform(c, T("TEXT_SIGVAL_EQUAL"));
        return 0;
    }
    *span = b - a;
    return 1;
}

} // namespace

QEM_CAPI int GetGenVirtCalValueCurrentXdcrType(TSharedGlobal *g, _genchan *c, float eng, float *value,
                                               int noPrompt) {
    return GenVirtCalExtValue(g, _GenGenVirtCurrentXdcrType, c, eng, value, noPrompt);
}

QEM_CAPI int GenVirtCalRun(CalRunShortRequest q) {
    if (q.Channel == nullptr || q.Record == nullptr)
        return 0;
    // The record's type picks the virtual kind; VirtName gives the name for titles and wait texts.
    const int code = static_cast<const _genxdcr *>(q.Record)->XdcrType;
    CalType t;
    t.nameKey = nullptr;
    t.nameText = VirtName(code);
    t.setupTitle = nullptr;
    t.prepare = [](_genchan *c, float rate, int skip) { return PrepGenVirtXdcr(c, 1, rate, skip); };
    // Set before RunCal so the multipoint reader, which has no code parameter, reads the same
    // kind.
    _GenGenVirtCurrentXdcrType = code;
    t.reader = GetGenVirtCalValueCurrentXdcrType;
    t.value = [code](_genchan *c, float eng, float *v) { return GenVirtCalExtValue(c->Shared, code, c, eng, v, 0); };
    t.span = [code](_genchan *c, float eng, float *v) { return GenVirtCalExtSpan(c->Shared, code, c, eng, v); };
    return RunCal(t, CalRunRequest{q.Channel, q.Node, q.NodeArg, q.Record, 0, q.MasterRate, q.SkipCheck, 0});
}

QEM_CAPI CalCheckResult *GenVirtCalCheck(_genchan *c, _netnode *node, long arg, void *record, float master,
                                         int skip) {
    return CheckCal(
        [](CalRunRequest q) {
            // Virtual runs take no check flag, so the check run goes in with 0.
            return GenVirtCalRun(CalRunShortRequest{q.Channel, q.Node, q.NodeArg, q.Record, q.MasterRate, q.SkipCheck});
        },
        c, node, arg, record, master, skip);
}

QEM_CAPI int GetGrpGenVirtCalValues(HWND, TSharedGlobal *g, int code, TSpeKIVCardDevSet *set, float eng,
                                    float *values, int noPrompt) {
    TSpeKIVCardDevMember m{};
    const std::vector<_genchan *> chans = GroupOf(set, code, &m);
    if (chans.empty() || chans[0] == nullptr || g == nullptr || values == nullptr)
        return 0;
    const std::string name = VirtName(code);
    const int n = static_cast<int>(chans.size());
    if (!noPrompt) {
        const bool ok =
            n < 2 ? Ask(chans[0], F("TEXT_VERIFY_TRANSOUT_STABLE", static_cast<double>(eng), chans[0]->Units))
                  : UserNotify(QEM_MAIN_WND,
                               (F("TEXT_GENVIRT_CALIB_READY", n, name.c_str()) + T("TEXT_VERIFY_STABLE_TRANSD")).c_str(),
                               T("TEXT_QEM_GROUP_CAL").c_str(), kOkCancel) == 1;
        if (!ok)
            return 0;
    }
    // Every channel must share the first channel's rate exactly. A null channel, a mismatch or a
    // NaN rate shows the notice and returns 0 before anything starts.
    const float rate = chans[0]->SampleRate;
    for (const _genchan *c : chans) {
        if (c == nullptr || !(c->SampleRate == rate)) {
            const std::string text = FormatString("Group External Value calibrations of %s channels can only be done "
                                                  "if the Sample Rate for all selected channels is the same!",
                                                  name.c_str());
            UserNotify(QEM_MAIN_WND, text.c_str(), T("TEXT_QEM_GROUP_CAL").c_str(), kError);
            return 0;
        }
    }
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return 0;
    const uint32_t samples = CalSamples(rate);
    Wait wait(F("TEXT_CHAN_DATA_READING", name.c_str()));
    if (!StartGrpGenVirtADC(g->CommLink, code, m.DevCount, m.DevList, 1))
        return 0;
    // The buffer is channel-major: channel i's samples start at i·samples.
    std::vector<float> buf(static_cast<size_t>(samples) * chans.size(), 0.0f);
    if (!GetGenVirtGrpBuffers(g->CommLink, code, n, m.DevCount, m.DevList, samples, buf.data(),
                              static_cast<float>(samples) / rate))
        return 0;
    for (size_t i = 0; i < chans.size(); ++i) {
        double sum = 0;
        for (uint32_t j = 0; j < samples; ++j)
            sum += buf[i * samples + j];
        values[i] = static_cast<float>(sum / samples);
    }
    // The result is the stop call's. The averages are already written when stop fails.
    return StopGrpGenVirtADC(g->CommLink, code, m.DevCount, m.DevList);
}

QEM_CAPI int GenVirtGrpZeroAdj(TypedZeroAdjRequest q) {
    const int code = q.TypeCode;
    return ZeroAdj(
        "TEXT_CHAN_ZERO_ADJ_SETUP", VirtName(code),
        [code](TSpeKIVCardDevSet *s, float rate, int skip) { return PrepGrpGenVirtXdcr(s, code, 1, rate, skip); },
        [code](TSharedGlobal *g, TSpeKIVCardDevSet *s, float eng, float *v, int noPrompt) {
            // The last argument of ZeroAdj asks for the node to be closed even when opening it
            // failed.
            return GetGrpGenVirtCalValues(QEM_MAIN_WND, g, code, s, eng, v, noPrompt);
        },
        code, ZeroAdjRequest{q.Set, q.Node, q.NodeArg, q.NoPrompt, q.Target, q.Results, q.MasterRate, q.SkipCheck},
        true);
}
