// The minimum, maximum and range trackers, reset by an optional trigger channel.
#include "soft.h"

using namespace soft;

namespace {

// One template serves kinds 1, 2 and 3; Init stores Kind in the settings, and beyond that it
// changes only SetInherit.
template <int Kind>
struct Tracker {
    static int Init(_gensoft *s) { // TrackerInit
        GenSoftInit(s);
        s->Inherits = 1;
        _tracker *p = newParms<_tracker>();
        if (p != nullptr) {
            p->Kind = Kind;
            // Reset starts off, so a new tracker has no trigger channel to check.
            p->ResetEnable = 0;
            p->TrigCond = 1;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_tracker>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) { // TrackerLoadKeys
        _tracker *p = parms<_tracker>(s);
        if (p == nullptr)
            return 0;
        // Only the exact text "TRUE" enables reset; "true", "1" or a missing key all give 0.
        p->ResetEnable = readKey(s, prof, "ResetEnable", "FALSE", 16) == "TRUE" ? 1 : 0;
        bool ok = true;
        // With reset off, the channel and condition are not read and keep their earlier values;
        // Save then leaves them out.
        if (p->ResetEnable) {
            // The channel result is folded into ok, so a bad condition is still logged after it.
            ok = readTrigChan(s, prof, p->TrigChan, true) && ok;
            const std::string cond = readKey(s, prof, "TrigCond", firstLabel(s, LBL_TRIGCOND), 32);
            const int idx = labelIndex(s, LBL_TRIGCOND, cond);
            if (idx < 0) {
                logEntry(s, FormatString("Trigger condition <%s> is invalid!", cond.c_str()), LOG_ERROR, s->Section,
                         "TrigCond");
                ok = false;
            } else {
                p->TrigCond = static_cast<int16_t>(idx);
            }
        }
        if (!ok)
            return 0;
        spec(s, p);
        return 1;
    }
    // The text does not depend on Kind, which lets TrackerSpecText use MinTrack for all three
    // kinds.
    static void spec(_gensoft *s, const _tracker *p) {
        std::string text = firstInput(s);
        if (p->ResetEnable)
            text += fmt(" [Reset on %s]", p->TrigChan);
        setSpec(s, text);
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) { // TrackerSaveKeys
        const _tracker *p = parms<_tracker>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "ResetEnable", p->ResetEnable ? "TRUE" : "FALSE");
        if (p->ResetEnable) {
            writeKey(s, prof, "TrigChan", p->TrigChan);
            writeKey(s, prof, "TrigCond", labelText(s, LBL_TRIGCOND, p->TrigCond));
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) { // TrackerListLines
        const _tracker *p = parms<_tracker>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        listLine(f, "Reset Enable", p->ResetEnable ? "TRUE" : "FALSE");
        listLine(f, "Trigger Chan", p->ResetEnable ? p->TrigChan : "n/a");
        listLine(f, "Trigger Cond", p->ResetEnable ? labelText(s, LBL_TRIGCOND, p->TrigCond) : "n/a");
        return 1;
    }
    static int BatchKIV(_gensoft *s) { // TrackerBatchLines
        const _tracker *p = parms<_tracker>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("ResetEnable", fmt("%d", p->ResetEnable));
        // The trigger node and condition are sent only with reset on, as in Save.
        if (p->ResetEnable) {
            b.node("bnode", p->TrigChan);
            b.value("TriggerMode", fmt("%hd", p->TrigCond));
        }
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) { return check(s, w, false); }
    // The dialog's form tells of a trigger that names no channel without holding it
    // against the channel, and checks the node after an empty trigger too.
    static int check(_gensoft *s, HWND w, bool dialog) { // TrackerVerify
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        const _tracker *p = parms<_tracker>(s);
        if (p == nullptr)
            return 0;
        Checker c{s, w};
        // The input must pass checkArithInput with types 32 and 784 before the trigger is looked
        // at.
        if (checkArithInput(c, {32, 784}))
            return 0;
        if (p->ResetEnable) {
            int32_t logical = 0;
            // The captions differ between the two forms, and the dialog form puts c.result back to
            // its value from before this report.
            if (!GetChanIsLogical(p->TrigChan, s->Shared, &logical)) {
                const int before = c.result;
                if (c.relation(FormatString(msg("TEXT_TRACKER_TRIG_UNDEF"), firstId(s), p->TrigChan), "TrigChan",
                               dialog ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", !dialog))
                    return 0;
                if (dialog)
                    c.result = before;
            } else if (!logical) {
                // A known channel that is not logical is refused in both forms.
                if (c.relation(FormatString(msg("TEXT_TRIG_NOT_LOGICAL"), firstId(s), p->TrigChan), "TrigChan"))
                    return 0;
            }
            // An empty name is refused separately, even after the lookup report above.
            if (p->TrigChan[0] == '\0' && c.setting(msg("TEXT_TRACKER_TRIG_EMPTY"), "TrigChan", !dialog))
                return 0;
        }
        // The node check runs even after reports that did not stop the check, and its failure
        // clears the result.
        if (!GenSoftNodeVerify(w, s))
            c.result = 0;
        return c.result;
    }
    // The trigger channel takes part in the referenced-before-defined check only while reset is
    // on.
    static int RefB4Def(_gensoft *s, _ptrList *l) {
        const _tracker *p = parms<_tracker>(s);
        return GenSoftRefB4Def(s, p != nullptr && p->ResetEnable ? p->TrigChan : nullptr, l);
    }
    static int SetRate(_gensoft *s, HWND w, int32_t report) { // TrackerSetRate
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        const _tracker *p = parms<_tracker>(s);
        float trig = 0.0f;
        // The trigger must run at the item's rate: inputs at 100 and a trigger at 200 set
        // SampleRate to 0 and return 0; a trigger whose rate cannot be found passes.
        if (p != nullptr && p->ResetEnable && GetChanSampRate(p->TrigChan, s->Shared, &trig) &&
            trig != s->SampleRate) {
            s->SampleRate = 0.0f;
            rateFault(s, w, report, FormatString(msg("TEXT_BADTRIGRATE"), firstId(s)));
            return 0;
        }
        return 1;
    }
    static int UsesChan(_gensoft *s, const char *id) { // TrackerUsesChan
        const _tracker *p = parms<_tracker>(s);
        // An exact, case-sensitive match of id against the trigger channel, counted only while
        // reset is on.
        return p != nullptr && id != nullptr && p->ResetEnable && strcmp(p->TrigChan, id) == 0 ? 1 : 0;
    }
    static int SetInherit(_gensoft *s) { // TrackerInherit
        inheritFrom(s, INH_TYPE | INH_UNITS | INH_FS | INH_DTYPE);
        // The range kind turns the inherited scale into a span from 0: a scale of -10..10 becomes
        // 0..20. lo and hi only show that the lookup succeeded; the inherited FSMin and FSMax are
        // what get used.
        if (Kind == 3) {
            float lo = 0, hi = 0;
            if (GetChanFS(firstInput(s), s->Shared, &lo, &hi)) {
                s->FSMax = s->FSMax - s->FSMin;
                s->FSMin = 0.0f;
                // Data type 784 is swapped for 272 on this path only.
                if (s->ChanDataType == 784)
                    s->ChanDataType = 272;
            }
        }
        // Logical inheritance comes after the range adjustment.
        inheritFrom(s, INH_LOGICAL);
        return 1;
    }
};

using MinTrack = Tracker<1>;
using MaxTrack = Tracker<2>;
using RngTrack = Tracker<3>;

} // namespace

QEM_CAPI void TrackerSpecText(_gensoft *s) {
    if (const _tracker *p = s != nullptr ? parms<_tracker>(s) : nullptr)
        MinTrack::spec(s, p);
}
// The setup dialog's check, the same for the three kinds: a trigger channel that names
// no channel is only a warning there; the check before a test still refuses it.
QEM_CAPI int32_t MINTRACKVerifyDialog(_gensoft *s, HWND window) {
    // A null item returns 0 without any check.
    return s != nullptr ? MinTrack::check(s, window, true) : 0;
}
SOFT_EXPORT_COMMON(MINTRACK, MinTrack)
SOFT_EXPORT_INHERIT(MINTRACK, MinTrack)
SOFT_EXPORT_COMMON(MAXTRACK, MaxTrack)
SOFT_EXPORT_INHERIT(MAXTRACK, MaxTrack)
SOFT_EXPORT_COMMON(RNGTRACK, RngTrack)
SOFT_EXPORT_INHERIT(RNGTRACK, RngTrack)
