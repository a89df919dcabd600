// The low-level displays' "Volts FS" group and the amplifier sequence they share.
#include "kivparms.h"
#include "livedlg.h"
#include "qem_xdcrrecs.h"
#include "qemutlui.h"

// Every control is allocated here and deleted in the destructor, so each pointer is valid between
// the two; Bind must attach them to the dialog's controls before Init or any other call uses them.
VoltsFSGroup::VoltsFSGroup()
    : group(new CStatic), cntrLabel(new CStatic), amplLabel(new CStatic), unit(new CStatic), cntr(new CEdit),
      ampl(new CComboBox) {}

VoltsFSGroup::~VoltsFSGroup() {
    delete group;
    delete cntrLabel;
    delete amplLabel;
    delete unit;
    delete cntr;
    delete ampl;
}

void VoltsFSGroup::Bind(CDataExchange *dx) {
    DDX_Control(dx, IDC_VOLTSGROUP, *group);
    DDX_Control(dx, IDC_VOLTSCNTRLBL, *cntrLabel);
    DDX_Control(dx, IDC_VOLTSCNTR, *cntr);
    DDX_Control(dx, IDC_VOLTSAMPLLBL, *amplLabel);
    DDX_Control(dx, IDC_VOLTSAMPL, *ampl);
    DDX_Control(dx, IDC_VOLTSUNIT, *unit);
}

// Both range controls always start disabled. In engineering units the rest of the group is greyed
// too and the amplitude and center are shown blank, while amplIndex and center still hold the
// first amplitude and zero for a later ToSignal.
void VoltsFSGroup::Init(bool engUnits) {
    cntr->LimitText(16);
    millivolts = 0;
    for (int mv : kLoLevAmplitudes) ampl->AddString(LoLevAmplText(mv).c_str());
    amplIndex = 0;
    ampl->SetCurSel(0);
    center = 0.0f;
    cntr->SetWindowText("0");
    unit->SetWindowText("v");
    EnableRange(FALSE);
    if (engUnits) {
        group->EnableWindow(FALSE);
        cntrLabel->EnableWindow(FALSE);
        amplLabel->EnableWindow(FALSE);
        unit->EnableWindow(FALSE);
        ampl->SetCurSel(-1);
        cntr->SetWindowText("");
    }
}

void VoltsFSGroup::EnableAll(BOOL on) {
    group->EnableWindow(on);
    cntrLabel->EnableWindow(on);
    amplLabel->EnableWindow(on);
    unit->EnableWindow(on);
    EnableRange(on);
}

void VoltsFSGroup::EnableRange(BOOL on) {
    cntr->EnableWindow(on);
    ampl->EnableWindow(on);
}

// center is kept in millivolts: the typed text is read as millivolts when millivolts is set and as
// volts otherwise, so "2" in volts becomes 2000. Text that does not parse resets center to zero
// and rewrites the field.
void VoltsFSGroup::ReadCenter() {
    float value = 0.0f;
    if (QemPeekNumber(cntr->GetParent(), cntr->GetDlgCtrlID(), 15, "%f", &value)) {
        center = millivolts ? value : value * 1000.0f;
        return;
    }
    center = 0.0f;
    ShowCenter();
}

void VoltsFSGroup::ShowCenter() {
    unit->SetWindowText(millivolts ? "mv" : "v");
    cntr->SetWindowText(ChnG(center / (millivolts ? 1.0 : 1000.0)).c_str());
}

// The ±10000 limit is in millivolts, so center plus or minus the amplitude must stay within ±10 V,
// the figures handed to the message.
bool VoltsFSGroup::Check(CWnd *owner) {
    ReadCenter();
    if (center + Amplitude() > 10000.0f || center - Amplitude() < -10000.0f) {
        ChnMessage(owner, FormatString(ChnString(125), 10.0, 10.0), ChnBox::Exclaim);
        return false;
    }
    return true;
}

// The typed center is read in the old unit before millivolts is recomputed, then shown in the new
// one: 2 v followed by a choice below 1000 is redisplayed as 2000 mv.
void VoltsFSGroup::AmplitudeChosen() {
    const int sel = ampl->GetCurSel();
    if (sel < 0 || sel >= 13) return;
    amplIndex = sel;
    ReadCenter();
    millivolts = kLoLevAmplitudes[amplIndex] < 1000;
    ShowCenter();
}

void VoltsFSGroup::ToEngineering() {
    EnableAll(FALSE);
    ReadCenter();
    ampl->SetCurSel(-1);
    cntr->SetWindowText("");
}

void VoltsFSGroup::ToSignal() {
    EnableAll(TRUE);
    ampl->SetCurSel(amplIndex);
    ShowCenter();
}

// Returns true, after switching the pair from scan to hold, only when the range check fails.
bool VoltsFSGroup::KeepHold(CWnd *owner, CButton *scan, CButton *hold) {
    if (Check(owner))
        return false;
    scan->SetCheck(0);
    hold->SetCheck(1);
    return true;
}

// The steps run in order through &&, so the first call that returns zero ends the chain and the
// later ones are skipped. With ExcitProportional set, the slope is multiplied by the record's
// excitation before the amplifier block is built.
bool LoLevProgram(const LiveChannel &l, float lower, float upper, float slope, float offset, int startMode) {
    MiStCommObject *link = l.shared != nullptr ? l.shared->CommLink : nullptr;
    const auto *r = static_cast<const _lolevxdcr *>(l.record);
    if (r->ExcitProportional) slope *= r->Excitation;
    unsigned char block[32] = {};
    return StopLoLevADC(link, l.chan->ConnID) != 0 && LoLevAmplConstruct(lower, upper, slope, offset, block) != 0 &&
           SetLoLevAmplParms(1, link, l.chan->ConnID, block) != 0 && StartLoLevADC(link, l.chan->ConnID, startMode) != 0;
}
