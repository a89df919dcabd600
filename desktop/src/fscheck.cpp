// The full-scale check of a test initialisation: the analog channels of the open node
// whose actual full scales the device settled on are much wider than desired, or leave
// too little over-range headroom, are reported in dialog 814.
#include <math.h>
#include <string.h>

#include "format.h"
#include "itemwnd.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemapp.h"
#include "qemmsiop.h"

// Returns 0 when the check passes, 1 when either side is more than 25% too wide, 2 or 3 (low level
// or other) when headroom is short, and 12 or 13 when both apply.
int QemFSCheckMode(bool lowLevel, double fsMin, double fsMax, double actualMin, double actualMax) {
    const double mid = (fsMax + fsMin) * 0.5, half = (fsMax - fsMin) * 0.5;
    // Without a desired span there is nothing to measure the actual one against.
    if (!(half > 0))
        return 0;
    // Each value is how far one side runs past the desired half-span, as a fraction of it. For
    // desired -10..10 and actual -15..15 both are 0.5, which gives mode 1.
    const double over = (actualMax - mid) / half - 1, under = (mid - actualMin) / half - 1;
    int mode = over > 0.25 || under > 0.25 ? 1 : 0;
    // Actual equal to desired gives over and under of 0, below both margins, so mode 2 (low level)
    // or 3.
    const double headroom = lowLevel ? 0.05 : 0.01;
    if (over < headroom || under < headroom)
        mode = mode == 1 ? (lowLevel ? 12 : 13) : (lowLevel ? 2 : 3);
    return mode;
}

namespace {

// The checked types and the switch of each.
int32_t checkSwitch(const _genchan *c) {
    // A channel without a prefix, or of any other type, is never checked.
    if (c->Prefix == nullptr)
        return 0;
    if (strcmp(c->Prefix, "XDMS_LOLEV") == 0)
        return SharedGlobal.DoInitFSCheckLLB;
    if (strcmp(c->Prefix, "XDMS_HLSS") == 0)
        return SharedGlobal.DoInitFSCheckHLS;
    if (strcmp(c->Prefix, "XDMS_BRIDGE") == 0)
        return SharedGlobal.DoInitFSCheckBRG;
    return 0;
}

} // namespace

// Returns 0 when the control panel cannot be opened or a full-scale read fails. Otherwise it
// returns 1, and the report comes only after the panel is closed.
int32_t CChanModule::DoInitFSCheck() {
    InitKIVWait();
    if (PQemMain == nullptr || !PQemMain->OpenControlPanel()) {
        ExitKIVWait();
        return 0;
    }
    MiStCommObject *comm = SharedGlobal.CommLink;
    // With no link or network the address is empty, and CompareIPAddress decides whether any
    // channel still matches.
    const char *open = comm != nullptr && comm->Network != nullptr ? comm->Network->Address() : "";
    std::vector<FSCheckEntry> findings;
    int result = 1;
    // The loop stops at the first failed read, but findings gathered before it are still reported.
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr && result; c = c->Next) {
        // Only channels on the open node whose type switch is on are read.
        if (!CompareIPAddress(c->NodeName, open) || !checkSwitch(c))
            continue;
        float actualMin = 0, actualMax = 0;
        int comparable = 0;
        result = GetKIVFullScales(comm, c, &actualMin, &actualMax, &comparable);
        // A channel whose scales cannot be compared is skipped without a finding.
        if (!result || !comparable)
            continue;
        const int mode = QemFSCheckMode(strcmp(c->Prefix, "XDMS_LOLEV") == 0, c->FSMin, c->FSMax, actualMin, actualMax);
        if (mode != 0)
            findings.push_back({c, actualMin, actualMax, mode});
    }
    // A nonzero close status goes to SortOutCommError. The result already computed is left as it
    // is.
    if (const int32_t status = PQemMain->CloseControlPanel())
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(status));
    ExitKIVWait();
    if (!findings.empty()) {
        CDlgFSCheckReport dlg(PMainFrame, findings);
        dlg.DoModal();
    }
    return result;
}

CDlgFSCheckReport::CDlgFSCheckReport(CWnd *parent, const std::vector<FSCheckEntry> &findings)
    : CDlgKeepCursor(814, parent), findings_(findings), caption_(&list_) {}

BOOL CDlgFSCheckReport::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    caption_.SubclassDlgItem(1005, this);
    list_.SubclassDlgItem(1003, this);
    // Mapping 1000 dialog units gives pixels per unit: 1500 pixels makes perUnit 1.5, and a
    // 450-pixel client makes d 300. The stops are then 90, 108, 165 and 222 dialog units.
    CRect unit(0, 0, 1000, 1000);
    MapDialogRect(&unit);
    const double perUnit = unit.Width() / 1000.0;
    CRect client;
    list_.GetClientRect(&client);
    const int d = perUnit > 0 ? static_cast<int>(client.Width() / perUnit) : 0;
    const int stops[] = {static_cast<int>(d * 0.3), static_cast<int>(d * 0.36), static_cast<int>(d * 0.55),
                         static_cast<int>(d * 0.74)};
    // Caption and list share the stops so the header columns line up over the rows.
    caption_.SetTabStops(4, stops);
    list_.SetTabStops(4, stops);
    caption_.AddString("Channel ID\t(M)\tActual FS\tDesired FS\tUnits");
    FillList();
    return TRUE;
}

// Each finding takes two rows: the ID, mode, actual minimum, desired minimum and units, then the
// maximums under the same columns. The selection is kept, or the first row is selected.
void CDlgFSCheckReport::FillList() {
    const int selected = list_.GetCurSel();
    list_.SetRedraw(FALSE);
    list_.ResetContent();
    for (const FSCheckEntry &f : findings_) {
        const _genchan *c = f.channel;
        // A channel with no IDs shows an empty first column.
        list_.AddString(FormatString("%s\t%d\t%+g\t%+g\t%s", c->NumIDs > 0 ? c->IDs[0] : "", f.mode,
                                     static_cast<double>(f.actualMin), static_cast<double>(c->FSMin), c->Units)
                            .c_str());
        list_.AddString(FormatString("\t\t%+g\t%+g", static_cast<double>(f.actualMax), static_cast<double>(c->FSMax))
                            .c_str());
    }
    list_.SetRedraw(TRUE);
    list_.SetCurSel(selected >= 0 ? selected : 0);
}
