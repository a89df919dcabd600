// The live display road of one channel and page 2's shunt tools flow, shared by the
// transducer families.
#include <string.h>

#include "chandlg.h"
#include "shunttools.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"

namespace {

// What the road opened, closed in reverse order of opening: wait message, sampling,
// sub-link, node.
struct DisplayRoad {
    // The destructor undoes only the steps whose flag is set, in the reverse order of opening, so
    // an early return at any point closes exactly what was opened.
    TSharedGlobal *g;
    void *wait = nullptr;
    bool node = false;
    bool link = false;
    ~DisplayRoad() {
        closeWait();
        if (link) chan::CloseAndReport(g);
        if (node) NetNodeClose(g);
    }
    // closeWait clears the handle, so calling it a second time, or letting the destructor call it,
    // does nothing.
    void closeWait() {
        if (wait != nullptr) ExitKIVWaitMsg(wait);
        wait = nullptr;
    }
};

// Preparation, sub-link, sampling and the display on an open node; the road closes
// the rest.
int RunOnNode(const ChanDisplayFamily &f, DisplayRoad &road, CWnd *parent, _genchan *c, int kind, int rawSignal,
              float value, int flag, int engUnits, int prerunLine) {
    float prep = 0.0f;
    // The preparation runs before the link opens, so a failed preparation has nothing to close but
    // the node.
    if (!f.prep(c, rawSignal, value, flag, 0, &prep)) return 0;
    if (!ControlLinkOpen(road.g, 1)) return 0;
    road.link = true;
    uint16_t word = 0;
    // readWord is optional; without it the word passed to run stays 0.
    if (f.readWord != nullptr && !f.readWord(c, &word)) return 0;
    // Kind 1 starts with 0 and every other kind with 1.
    const int started = f.start(road.g->CommLink, c->ConnID, kind == 1 ? 0 : 1);
    // The wait message is closed after the start attempt and before the display runs, whether or
    // not the start worked.
    road.closeWait();
    if (!started) return 0;
    int failed = 0;
    f.run(kind, parent, c, c->XdcrRec, engUnits, prerunLine, prep, &failed, word);
    if (failed) return 0;
    return f.stop(road.g->CommLink, c->ConnID) ? 1 : 0;
}

} // namespace

// prerunLine is 1 when the record's PrerunZeroMode is nonzero. Engineering units are used only
// when the channel has a calibration date.
int ChanDisplayEntry(const ChanDisplayFamily &f, _genchan *c, _netnode *node, long nodeArg, int kind, float value,
                     int flag) {
    if (c == nullptr) return 0;
    if (!VerifyDisplaySampleRate(ChnOwner(nullptr), c, kind)) return 0;
    const auto *gen = static_cast<const _genxdcr *>(c->XdcrRec);
    const int prerunLine = gen != nullptr && gen->PrerunZeroMode != 0;
    DisplayRoad road{c->Shared};
    InitKIVWaitMsg(&road.wait, F("TEXT_CHAN_DISPLAY_SETUP", T(f.typeKey).c_str()).c_str());
    // A nonzero return from NetNodeOpen means failure. road.node is set only after success, so the
    // destructor never closes a node that did not open.
    if (NetNodeOpen(node, static_cast<int>(nodeArg), road.g, 1) != 0) return 0;
    road.node = true;
    return RunOnNode(f, road, AfxGetMainWnd(), c, kind, 0, value, flag, c->CalDate[0] != '\0', prerunLine);
}

void ChanPageDisplay(const ChanDisplayFamily &f, CWnd *page, _genchan *c, int kind, int rawSignal, int engUnits,
                     int prerunLine) {
    DisplayRoad road{c->Shared};
    InitKIVWaitMsg(&road.wait, F("TEXT_CHAN_DISPLAY_SETUP", T(f.typeKey).c_str()).c_str());
    if (NetNodeOpenByName(c->NodeName, road.g, 1) != 0) return;
    road.node = true;
    float rate = 0.0f;
    int reason = 0;
    // The rate the setup task reports is passed as the value for the preparation and the display.
    if (!PrepKIVSetupTask(road.g, &rate, 0, &reason, 1)) return;
    RunOnNode(f, road, page, c, kind, rawSignal, rate, 0, engUnits, prerunLine);
}

void ChanShuntTools(CWnd *page, _genchan *c, void *record, CCalModeCombo *modeCombo, CEdit *engValue, int bridgeType,
                    float resistance, int shuntAcross, float *gageFactor, float *bridgeFactor) {
    // Both tools need a bridge type of at least 1 and a nonzero resistance.
    if (bridgeType < 1 || resistance == 0.0f) {
        ChnMessage(page, T("TEXT_DLG_BRIDGE_NA"));
        return;
    }
    int choice = -1;
    if (CDlgShuntTools(page, &choice).DoModal() != IDOK) return;
    int mode = -1;
    float value = 0.0f;
    // Choice 1 is the equivalent-strain tool and needs a chosen shunt side; choice 2 is the
    // known-shunt span tool. Any other choice returns with nothing changed.
    if (choice == 1) {
        if (shuntAcross < 0) {
            ChnMessage(page, T("TEXT_DLG_SHUNTACROSS_UNSEL"));
            return;
        }
        CDlgEquivStrain strain(page, c->Shared, record, bridgeType, resistance, shuntAcross == 1, &mode, &value,
                               gageFactor, bridgeFactor);
        if (strain.DoModal() != IDOK) return;
        ChnMessage(page, ChnString(kTextStrainWarning));
    } else if (choice == 2) {
        CDlgShuntSpanEquiv span(page, c->Shared, record, resistance, &mode, &value, c->Units);
        if (span.DoModal() != IDOK) return;
    } else {
        return;
    }
    // This is reached only after the chosen tool's OK, so the mode and the value written back
    // always come from a finished tool.
    modeCombo->SetMode(mode);
    engValue->SetWindowText(FloatText(value).c_str());
}
