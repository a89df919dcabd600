// The upload options dialog (926) and the windowed upload's questions: which runs, under
// which name, and whether the test's other nodes follow.
#include <string.h>

#include <string>

#include "format.h"
#include "msgtable.h"
#include "qemids.h"
#include "mainui.h"
#include "qemmainui.h"
#include "qemutlui.h"
#include "wuddlgs.h"

namespace {

enum : int {
    IDC_LIST = 6002,
    IDC_RUNS = 6003,
    IDC_COMPLETE = 6360,
    IDC_ALLKW = 6361,
    IDC_NOKW = 6362,
    IDC_DEFNAME = 6363,
    IDC_SIZE = 6419,
    IDC_HELPBTN = 6001,
};
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
// Ram Disk Size shown for the No Keywords choice, and the base of UploadSize when neither Complete
// nor All is checked.
constexpr uint32_t kHeaderOnly = 184;
// Help context that OnHelp passes to QemHelp.
constexpr DWORD kHelpContext = 259;

// Layout of dialog 926 in dialog units. WS_GROUP on All starts the radio group, so
// CheckRadioButton over the consecutive IDs IDC_ALLKW..IDC_NOKW switches between the two radios.
const AfxDlgItem kItems[] = {
    {IDC_COMPLETE, AfxCtl::Button, kCheck, "Upload the complete Kiv resident Wud File", 10, 6, 280, 12},
    {IDC_DEFNAME, AfxCtl::Button, kCheck, "Set Wud file default name for DAC file translation", 10, 20, 280, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test Initialize Keyword Information", 6, 36, 288, 40},
    {IDC_ALLKW, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "All", 14, 48, 270, 11},
    {IDC_NOKW, AfxCtl::Button, BS_AUTORADIOBUTTON, "None", 14, 61, 270, 11},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Partial Upload Configuration", 6, 80, 288, 124},
    {IDC_LIST, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, "",
     14, 92, 272, 90},
    {IDC_RUNS, AfxCtl::Static, SS_LEFT, "Runs", 14, 188, 120, 10},
    {IDC_SIZE, AfxCtl::Static, SS_LEFT, "File Size", 140, 188, 146, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "*** Note : All sizes are in bytes.", 10, 208, 280, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 52, 224, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 122, 224, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 192, 224, 56, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgUploadOptions::IDD, "Wud File Upload Options", 300, 246, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the template during static initialisation, before any CDlgUploadOptions can be created
// from IDD 926; the flag only serves to run the lambda.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

using mainui::kCaption;

// The sum of a run's card files' sizes; files the run names outside the card count 0.
uint64_t cardBytes(const TWudRunList &r, int run) {
    uint64_t sum = 0;
    // File numbers are 1-based indices into r.cardBytes, and the end is computed in 64 bits.
    // Example: firstFile 3, fileCount 2, cardFiles 3 adds only cardBytes[2], since file 4 lies
    // outside the card. A fileCount of 0 gives 0.
    for (uint64_t f = r.firstFile[run]; f < static_cast<uint64_t>(r.firstFile[run]) + r.fileCount[run]; ++f)
        if (f >= 1 && f <= r.cardFiles)
            sum += r.cardBytes[f - 1];
    return sum;
}

} // namespace

// Both keyword radios share OnKeywords, and every handler ends in Refresh, so the counters follow
// each change.
BEGIN_MESSAGE_MAP(CDlgUploadOptions, CDialog)
ON_BN_CLICKED(IDC_COMPLETE, OnComplete)
ON_BN_CLICKED(IDC_ALLKW, OnKeywords)
ON_BN_CLICKED(IDC_NOKW, OnKeywords)
ON_NOTIFY(NM_CLICK, IDC_LIST, OnListClick)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgUploadOptions::CDlgUploadOptions(CWnd *parent, int32_t *defaultName, int32_t *complete, int32_t *allKeywords,
                                     const TWudRunList &runs, long *selCount, long *selection)
    : CDialog(IDD, parent), m_pDefaultName(defaultName), m_pComplete(complete), m_pAllKeywords(allKeywords),
      m_Runs(runs), m_pSelCount(selCount), m_pSelection(selection) {}

void CDlgUploadOptions::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LIST, m_List);
}

BOOL CDlgUploadOptions::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Each radio label carries the size it adds: the run list's headBytes for All, kHeaderOnly for
    // None.
    SetDlgItemText(IDC_ALLKW, ("All Keywords (Ram Disk Size = " + WUD_CommaBytes(m_Runs.headBytes) + ")").c_str());
    SetDlgItemText(IDC_NOKW, ("No Keywords (Ram Disk Size = " + WUD_CommaBytes(kHeaderOnly) + ")").c_str());
    CheckDlgButton(IDC_DEFNAME, *m_pDefaultName ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(IDC_ALLKW, IDC_NOKW, *m_pAllKeywords ? IDC_ALLKW : IDC_NOKW);
    m_List.SetHighlightType(2);
    m_List.EnableSort(0);
    // UploadSize and Refresh read rows back by index as positions in m_Runs, so rows must stay in
    // the order they are inserted here.
    const char *const headings[] = {"Run #", "Ram Disk Size", "PC Card Files", "PC Card Files Size"};
    for (int c = 0; c < 4; ++c)
        m_List.InsertColumn(c, headings[c], LVCFMT_LEFT, m_List.GetStringWidth(headings[c]) + 16);
    for (int r = 0; r < m_Runs.count; ++r) {
        m_List.InsertItem(r, FormatString("%hu", m_Runs.numbers[r]).c_str());
        m_List.SetItemText(r, 1, WUD_CommaBytes(m_Runs.bytes[r]).c_str());
        // An inclusive range of card file numbers, or "(none)" when the run has none. Example:
        // firstFile 3 and fileCount 2 give "3-4".
        const std::string files =
            m_Runs.fileCount[r] == 0
                ? std::string("(none)")
                : FormatString("%lu-%lu", static_cast<unsigned long>(m_Runs.firstFile[r]),
                               static_cast<unsigned long>(static_cast<uint64_t>(m_Runs.firstFile[r]) +
                                                          m_Runs.fileCount[r] - 1));
        m_List.SetItemText(r, 2, files.c_str());
        m_List.SetItemText(r, 3, WUD_CommaBytes(cardBytes(m_Runs, r)).c_str());
    }
    // In complete mode every run goes, so the partial controls are disabled and the list is
    // cleared. The caller's selection stays in m_pSelection for OnComplete to restore.
    if (*m_pComplete) {
        CheckDlgButton(IDC_COMPLETE, BST_CHECKED);
        EnableParts(false);
        m_List.SetSelectedItems(0, nullptr);
    } else {
        m_List.SetSelectedItems(*m_pSelCount, m_pSelection);
    }
    Refresh();
    return TRUE;
}

void CDlgUploadOptions::EnableParts(bool enable) {
    // IDC_SIZE and IDC_DEFNAME stay enabled, so the upload size remains readable in complete mode.
    for (int id : {IDC_ALLKW, IDC_NOKW, IDC_LIST, IDC_RUNS})
        GetDlgItem(id)->EnableWindow(enable ? TRUE : FALSE);
}

// Header bytes plus each counted run's ram disk and card bytes. Complete counts every run,
// whatever is selected. Example: a partial upload with None and one selected run of 300 plus 200
// card bytes gives 184 + 300 + 200 = 684.
uint64_t CDlgUploadOptions::UploadSize() const {
    const bool complete = IsDlgButtonChecked(IDC_COMPLETE) == BST_CHECKED;
    uint64_t size = complete || IsDlgButtonChecked(IDC_ALLKW) == BST_CHECKED ? m_Runs.headBytes : kHeaderOnly;
    for (int r = 0; r < m_Runs.count; ++r)
        if (complete || (m_List.GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED) != 0)
            size += m_Runs.bytes[r] + cardBytes(m_Runs, r);
    return size;
}

void CDlgUploadOptions::Refresh() {
    const long selected = static_cast<long>(m_List.GetSelectedCount());
    SetDlgItemText(IDC_RUNS, FormatString("Selected Runs = %ld", selected).c_str());
    SetDlgItemText(IDC_SIZE, ("Upload Size = " + WUD_CommaBytes(UploadSize())).c_str());
    // In complete mode the list is empty, so skipping the copy keeps the last partial selection
    // for OnComplete and the caller.
    if (IsDlgButtonChecked(IDC_COMPLETE) != BST_CHECKED) {
        *m_pSelCount = selected;
        m_List.GetSelectedItems(selected, m_pSelection);
    }
}

void CDlgUploadOptions::OnComplete() {
    if (IsDlgButtonChecked(IDC_COMPLETE) == BST_CHECKED) {
        // The selection is changed before Refresh. When Complete is checked, Refresh skips the
        // copy; when it is unchecked, Refresh copies back the restored selection.
        m_List.SetSelectedItems(0, nullptr);
        EnableParts(false);
    } else {
        m_List.SetSelectedItems(*m_pSelCount, m_pSelection);
        EnableParts(true);
    }
    Refresh();
}

void CDlgUploadOptions::OnKeywords() { Refresh(); }

void CDlgUploadOptions::OnListClick(NMHDR *, LRESULT *result) {
    Refresh();
    // Zero marks the click notification as handled; a null result pointer is tolerated.
    if (result != nullptr)
        *result = 0;
}

void CDlgUploadOptions::OnHelp() { QemHelp(m_hWnd, kHelpContext, _get_string_entry("TEXT_DLG_NO_HELP")); }

// The flags reach the caller before validation, so they change even when a later check keeps the
// dialog open.
void CDlgUploadOptions::OnOK() {
    *m_pDefaultName = IsDlgButtonChecked(IDC_DEFNAME) == BST_CHECKED ? 1 : 0;
    *m_pComplete = IsDlgButtonChecked(IDC_COMPLETE) == BST_CHECKED ? 1 : 0;
    *m_pAllKeywords = IsDlgButtonChecked(IDC_ALLKW) == BST_CHECKED ? 1 : 0;
    if (*m_pComplete) {
        EndDialog(IDOK);
        return;
    }
    // Loads the latest selection into m_pSelection before it is checked.
    Refresh();
    const long count = *m_pSelCount;
    // A partial upload takes consecutive row indices. Example: 2,3,4 passes; 2,4 fails at k = 1. A
    // single row always passes.
    for (long k = 1; k < count; ++k) {
        if (m_pSelection[k] != m_pSelection[k - 1] + 1) {
            MessageBox("The run selections for the partial Upload must be a contiguous selection sequence!", kCaption,
                       MB_OK | MB_ICONINFORMATION);
            return;
        }
    }
    // With no runs, All still uploads the keywords after a Yes. With None nothing would go, so the
    // request is refused.
    if (count == 0 && *m_pAllKeywords) {
        if (MessageBox("There are no runs selected for the Upload! Only the Test Initialize Keywords will be "
                       "uploaded. Do you want to proceed?",
                       kCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    } else if (count == 0) {
        MessageBox("There is nothing selected for the Upload!", kCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------

namespace {

CWnd *parentWindow(void *parent) {
    // A null handle falls back to the application's main window.
    return parent != nullptr ? CWnd::FromHandle(static_cast<HWND>(parent)) : AfxGetMainWnd();
}

} // namespace

int32_t QemMainWin::ChooseUploadRuns(void *parent, const TWudRunList &runs, TWudUploadChoice *choice) {
    // A fresh dialog opens in complete mode with all keywords. The selection has runs.count + 1
    // slots, so data() has room even for zero runs.
    int32_t defaultName = 0, complete = 1, allKeywords = 1;
    long count = 0;
    std::vector<long> selection(static_cast<size_t>(runs.count) + 1, 0);
    CDlgUploadOptions dlg(parentWindow(parent), &defaultName, &complete, &allKeywords, runs, &count, selection.data());
    // On cancel the function returns 0 and leaves choice untouched.
    if (dlg.DoModal() != IDOK)
        return 0;
    choice->underscores = defaultName;
    choice->allRuns = complete;
    choice->withHead = allKeywords;
    choice->count = 0;
    // Entries are list row indices, that is positions in runs, not run numbers. They are filled
    // only for a partial upload.
    if (!complete)
        for (long k = 0; k < count; ++k)
            choice->runs[choice->count++] = static_cast<uint32_t>(selection[static_cast<size_t>(k)]);
    return 1;
}

int32_t QemMainWin::ChooseUploadPath(void *, const char *devicePath, char *path) {
    const std::string title = std::string("Save [") + devicePath + "] As";
    char file[QEM_PATH_LEN] = {};
    snprintf(file, sizeof file, "%s", path);
    if (!ChooseSaveFile(QEM_PATH_DATADIR, title.c_str(), "KIV data (*.wud)\0*.wud\0\0", "wud", file))
        return 0;
    // The caller's buffer holds 1024 bytes.
    const size_t len = strnlen(file, QEM_PATH_LEN - 2);
    // At most QEM_PATH_LEN - 2 characters are copied, and a terminator is always added.
    memcpy(path, file, len);
    path[len] = '\0';
    return 1;
}

// The windowed build can always ask for an upload path.
int32_t QemMainWin::CanAskUploadPath() { return 1; }

int32_t QemMainWin::ChooseSaveFile(int32_t dirSlot, const char *title, const char *filter, const char *ext,
                                   char *path) {
    // A slot outside SharedGlobal.Paths returns 0 without opening a dialog.
    if (dirSlot < 0 || dirSlot >= QEM_PATH_SLOTS)
        return 0;
    // Success also needs a non-empty path after the save dialog.
    return GetDestFileName(SharedGlobal.Paths[dirSlot], path, filter, 1, title, ext) != 0 && path[0] != '\0' ? 1 : 0;
}

int32_t QemMainWin::AskUploadOtherNodes(uint32_t others) {
    const std::string text = FormatString(
        "Do you want to proceed with Uploading the test data on the other <%lu> Network Node(s)?",
        static_cast<unsigned long>(others));
    // Returns 1 only for a Yes answer.
    return UserNotify(SharedGlobal.MainWnd, text.c_str(), kCaption,
                      QEM_NOTIFY_TYPE(QEM_ICON_QUESTION, QEM_BUTTONS_YESNO)) == QEM_ANSWER_YES
               ? 1
               : 0;
}
