// The device's RAM disk check: every file of the RAM disk with the device's own error
// codes, and whether any file has errors (dialog 932).
#include <string.h>

#include <vector>

#include "diagdlgs.h"
#include "format.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemmainui.h"

namespace {

// Control IDs for the heading and file list boxes; the dialog's only button uses IDOK to close it.
enum : int { IDC_HEADING = 6004, IDC_FILES = 6430 };

const AfxDlgItem kItems[] = {
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 7, 286, 12},
    {IDC_FILES, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 20, 286,
     130},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 122, 158, 56, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRAMDiskStatus::IDD, "Kiv RAM Disk Status", 300, 180, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the dialog template while the file's statics are initialized; the stored value is
// never read, because the lambda exists only to make the call run.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

using mainui::kCaption;
using mainui::kResetLock;

// Shows a message on the main window with an OK button and the shared caption unless another
// caption is passed, and returns UserNotify's result.
int tell(const char *text, int icon, const char *caption = kCaption) {
    return UserNotify(SharedGlobal.MainWnd, text, caption, QEM_NOTIFY_TYPE(icon, QEM_BUTTONS_OK));
}

} // namespace

// Splits a listing line on spaces and tabs, keeps the last three words in words[1..3] and joins
// every word before them with single spaces into words[0], so a file name with blanks survives;
// e.g. "my  file.dat 0x100 512 []" gives "my file.dat", "0x100", "512", "[]". A null line or one
// with fewer than four words returns false and leaves words untouched.
bool QemSplitRamDiskLine(const char *line, std::string words[4]) {
    if (line == nullptr)
        return false;
    std::vector<std::string> all;
    for (const char *p = line; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
        // Trailing blanks leave an empty token, which is skipped here.
        if (p > start)
            all.emplace_back(start, p);
    }
    if (all.size() < 4)
        return false;
    // At least one, since four or more words were found.
    const size_t nameWords = all.size() - 3;
    words[0] = all[0];
    for (size_t i = 1; i < nameWords; ++i)
        words[0] += " " + all[i];
    for (int k = 1; k < 4; ++k)
        words[k] = all[nameWords + static_cast<size_t>(k) - 1];
    return true;
}

// The line list is borrowed: DoChkRAMDisk frees it after DoModal returns, so it must outlive the
// dialog.
CDlgRAMDiskStatus::CDlgRAMDiskStatus(CWnd *parent, _tstrList *lines)
    : CDialog(IDD, parent), m_pHeading(new CResTabCaption(&m_List)), m_pLines(lines) {}

CDlgRAMDiskStatus::~CDlgRAMDiskStatus() { delete m_pHeading; }

void CDlgRAMDiskStatus::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_FILES, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgRAMDiskStatus::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The heading and the list get the same percentage tab stops so their columns line up.
    mainui::SetPercentTabStops(this, &m_List, {40, 60, 80}, m_pHeading);
    m_pHeading->AddString("File Name\tOffset\tSize (8 Bit)\tError Codes");
    // The list is filled before the dialog is shown and the verdict is given after, so the message
    // box appears over a visible, complete list.
    Fill();
    ShowWindow(SW_SHOW);
    UpdateWindow();
    Report();
    return TRUE;
}

void CDlgRAMDiskStatus::Report() {
    const auto say = [this](const char *text, int icon) {
        UserNotify(m_hWnd, text, kCaption, QEM_NOTIFY_TYPE(icon, QEM_BUTTONS_OK));
    };
    // A bad scan wins over the error count, which then covers only the lines before the bad one.
    if (m_bBadScan)
        say("Incomplete and/or inconsistent information received on RAM Disk status check!", QEM_ICON_ERROR);
    else if (m_nErroneous > 0)
        say(FormatString("Errors found for %d RAM Disk files!", m_nErroneous).c_str(), QEM_ICON_ERROR);
    else
        say("No errors found on the Kiv RAM Disk!", QEM_ICON_INFORMATION);
}

void CDlgRAMDiskStatus::Fill() {
    // The previous selection is restored after the refill; no selection (-1) becomes the first
    // row.
    const int kept = m_List.GetCurSel();
    m_List.ResetContent();
    m_bBadScan = false;
    m_nErroneous = 0;
    for (_tstrList *p = m_pLines; p != nullptr; p = p->next) {
        std::string w[4];
        // The first unparsable line ends the fill, leaving the earlier rows plus a marker row.
        if (!QemSplitRamDiskLine(p->text, w)) {
            m_List.AddString("*** Bad Scan - Abort! ***");
            m_bBadScan = true;
            break;
        }
        // "[]" is an empty error code list; any other last word counts the file as erroneous.
        if (w[3] != "[]")
            ++m_nErroneous;
        m_List.AddString((w[0] + "\t" + w[1] + "\t" + w[2] + "\t" + w[3]).c_str());
    }
    m_List.SetCurSel(kept >= 0 ? kept : 0);
}

// Shows the wait indicator, reads the run state, refuses while a test runs or previews, lists
// every RAM disk file and then shows the dialog. Returns 1 only when the dialog was shown, and
// each early exit clears status field 2.
int32_t QemMainWin::DoChkRAMDisk() {
    TSharedGlobal &g = SharedGlobal;
    InitKIVWait();
    TGenKIVRunState state{};
    if (!GetRunState(&state)) {
        ExitKIVWait();
        SetStatusMsg(2, "");
        return 0;
    }
    // The reset lock only warns; the check still goes on.
    if (state.ResetLock)
        tell(kResetLock, QEM_ICON_INFORMATION, "Qem Warning");
    if (state.RunStarted || state.RunPreview) {
        ExitKIVWait();
        tell("RAM Disk check cannot be performed while a test is running.", QEM_ICON_INFORMATION);
        SetStatusMsg(2, "");
        return 0;
    }
    int32_t count = 0;
    _tstrList *lines = nullptr;
    const int listed = ListKIVDirFiles(&g, "*", &count, &lines);
    // The wait indicator is closed whether or not the listing succeeded.
    ExitKIVWait();
    if (!listed) {
        SetStatusMsg(2, "");
        return 0;
    }
    CDlgRAMDiskStatus dlg(AfxGetMainWnd(), lines);
    dlg.DoModal();
    // The lines are freed only once the modal dialog, which holds a pointer to them, has closed.
    TStrListDest(&lines);
    SetStatusMsg(2, "Kiv RAM Disk Check completed");
    return 1;
}
