// A run's start with its description and the interactive triggers of a running test: the
// windowed test commands ask the engineer for what the portable ones take as arguments.
#include <string.h>

#include "format.h"
#include "qemids.h"
#include "qemmainui.h"
#include "qemutlui.h"
#include "rundlgs.h"

namespace {

// IDC_TRIG1 is the first of eight consecutive ids, 6411 through 6418, one for each trigger box.
enum : int { IDC_DESC = 6421, IDC_RUNNUM = 6422, IDC_DESCTEXT = 6423, IDC_TRIG1 = 6411 };

const AfxDlgItem kStartRun[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Run Number  =  ", 10, 10, 80, 10},
    {IDC_RUNNUM, AfxCtl::Edit, ES_READONLY | ES_CENTER | WS_BORDER, "", 94, 8, 60, 12, 0, 15},
    {IDC_DESCTEXT, AfxCtl::Static, SS_CENTER, "", 10, 28, 240, 10},
    {IDC_DESC, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 10, 40, 240, 12},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Start Run", 62, 62, 60, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 138, 62, 60, 14},
};
const AfxDlgItem kTriggers[] = {
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Checked Box ==>> Trigger is TRUE", 10, 6, 180, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Triggers", 10, 20, 180, 74},
    {IDC_TRIG1, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 1", 20, 32, 70, 11},
    {IDC_TRIG1 + 1, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 2", 20, 46, 70, 11},
    {IDC_TRIG1 + 2, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 3", 20, 60, 70, 11},
    {IDC_TRIG1 + 3, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 4", 20, 74, 70, 11},
    {IDC_TRIG1 + 4, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 5", 110, 32, 70, 11},
    {IDC_TRIG1 + 5, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 6", 110, 46, 70, 11},
    {IDC_TRIG1 + 6, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 7", 110, 60, 70, 11},
    {IDC_TRIG1 + 7, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Index = 8", 110, 74, 70, 11},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Apply Triggers Now", 14, 102, 90, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 116, 102, 70, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgStartTestRun::IDD, "Start Test Run", 260, 84, "Helv", 8, kStartRun, sizeof kStartRun / sizeof kStartRun[0]},
    {CDlgInteractiveTriggers::IDD, "Test Run Interactive Triggers", 200, 124, "Helv", 8, kTriggers,
     sizeof kTriggers / sizeof kTriggers[0]},
};
// Registers both templates during static initialisation, before any dialog here is created; the
// flag only gives the lambda a place to run.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

// A negative room is taken as 0, which disables the description.
CDlgStartTestRun::CDlgStartTestRun(CWnd *parent, uint16_t lastRun, int room, char *description)
    : CDialog(IDD, parent), m_nLastRun(lastRun), m_nRoom(room < 0 ? 0 : room), m_pDescription(description) {}

BOOL CDlgStartTestRun::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The addition is done in unsigned, so a last run of 65535 shows 65536 instead of wrapping to
    // 0.
    SetDlgItemText(IDC_RUNNUM, FormatString("%u", static_cast<unsigned>(m_nLastRun) + 1).c_str());
    SetDlgItemText(IDC_DESCTEXT, FormatString("Run Description (%d chars max)", m_nRoom).c_str());
    static_cast<CEdit *>(GetDlgItem(IDC_DESC))->LimitText(m_nRoom);
    // The default text "None" is offered only when four characters fit.
    SetDlgItemText(IDC_DESC, m_nRoom >= 4 ? "None" : "");
    if (m_nRoom == 0) {
        GetDlgItem(IDC_DESC)->EnableWindow(FALSE);
        GetDlgItem(IDC_DESCTEXT)->EnableWindow(FALSE);
    }
    return TRUE;
}

void CDlgStartTestRun::OnOK() {
    // With no room, the description is emptied and the run starts without reading the edit.
    if (m_nRoom == 0) {
        m_pDescription[0] = '\0';
        EndDialog(IDOK);
        return;
    }
    char text[128] = {};
    // At most m_nRoom characters are read into the 128-byte buffer. AskRunDescription caps room at
    // 63, so at most 64 bytes are used there.
    GetDlgItemText(IDC_DESC, text, m_nRoom + 1);
    text[m_nRoom] = '\0';
    // A string that ValidString rejects keeps the dialog open, with the focus back on the
    // description.
    if (!ValidString(text, 0)) {
        GetDlgItem(IDC_DESC)->SetFocus();
        return;
    }
    // The terminator is copied too.
    memcpy(m_pDescription, text, strlen(text) + 1);
    EndDialog(IDOK);
}

CDlgInteractiveTriggers::CDlgInteractiveTriggers(CWnd *parent, const int32_t *defined, int32_t *states)
    : CDialog(IDD, parent), m_pDefined(defined), m_pStates(states) {}

BOOL CDlgInteractiveTriggers::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    for (int i = 0; i < 8; ++i) {
        CheckDlgButton(IDC_TRIG1 + i, m_pStates[i] ? BST_CHECKED : BST_UNCHECKED);
        GetDlgItem(IDC_TRIG1 + i)->EnableWindow(m_pDefined[i] ? TRUE : FALSE);
    }
    return TRUE;
}

// All eight states are written back, and a disabled box keeps the state it was shown with; Cancel
// writes nothing.
void CDlgInteractiveTriggers::OnOK() {
    for (int i = 0; i < 8; ++i)
        m_pStates[i] = IsDlgButtonChecked(IDC_TRIG1 + i) == BST_CHECKED ? 1 : 0;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------

int32_t QemMainWin::DoRun(int32_t preview, const char *) {
    const int32_t started = QemMain::DoRun(preview, "");
    // Only a preview that started opens the run-time display; the run description argument is not
    // passed on.
    if (started && preview)
        DoRTDisplay();
    return started;
}

int32_t QemMainWin::DoSetUserTrig(int32_t *) {
    int32_t states[8] = {};
    return QemMain::DoSetUserTrig(states);
}

int32_t QemMainWin::AskRunDescription(uint16_t lastRun, int32_t room, char *description) {
    // Emptied first, so a description that is not asked for comes back empty with a result of 1.
    description[0] = '\0';
    if (!SharedGlobal.PromptForRunDesc)
        return 1;
    // Capped at 63 characters: a room of 100 still asks for at most 63, which needs 64 bytes.
    CDlgStartTestRun dlg(AfxGetMainWnd(), lastRun, room > 63 ? 63 : room, description);
    return dlg.DoModal() == IDOK ? 1 : 0;
}

int32_t QemMainWin::ChooseUserTriggers(const uint8_t *defined, const uint8_t *current, int32_t *states) {
    int32_t isDefined[8], chosen[8];
    for (int i = 0; i < 8; ++i) {
        isDefined[i] = defined[i] != 0;
        chosen[i] = current[i] != 0;
    }
    CDlgInteractiveTriggers dlg(AfxGetMainWnd(), isDefined, chosen);
    if (dlg.DoModal() != IDOK)
        return 0;
    // states changes only on OK, to 0 or 1 for each trigger; Cancel returns 0 and leaves it as it
    // was.
    memcpy(states, chosen, sizeof chosen);
    return 1;
}
