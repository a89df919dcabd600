// The discrete state mapper: a float input mapped through the ranges of a map file, with
// a default output and a latch period; the map file can be chosen and checked, its
// entries listed as the test preparation will read them.
#include <stdio.h>

#include "qemids.h"
#include "qemrecent.h"
#include "qemutlui.h"
#include "mapcheck.h"
#include "softdlg.h"
#include "format.h"

namespace {

// Control numbers of the state mapper's own controls; the three controls of the file check dialog
// share this range with the main dialog's.
enum : int {
    IDC_SM_FILE = 21015,
    IDC_SM_CHECK = 21016,
    IDC_SM_CHECKNAME = 21017,
    IDC_SM_BROWSE = 21029,
    IDC_SM_USEDEFAULT = 21501,
    IDC_SM_DEFAULT = 21502,
    IDC_SM_DEFAULTLABEL = 21503,
    IDC_SM_LATCH = 21504,
    IDC_SM_LISTING = 21505,
    IDC_SM_COUNT = 21506,
};

// The block's path holds 1024 characters; the edit never holds more than its slot.
constexpr int kPathChars = static_cast<int>(sizeof(_statemap{}.FileName)) - 1;

// The main template: the common output and input rows (1 to 6), full scale on rows 8 and 9, the
// map file row 10, the options on rows 12 to 14 and the buttons on row 20.
const AfxDlgItem kStateMap[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    SFT_FULLSCALE_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "State Mapper ASCII File"},
    {IDC_SM_FILE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 10},
    {IDC_SM_BROWSE, AfxCtl::Button, kSftPush, "&Browse", 0, 0, 0, 0, 10},
    {IDC_SM_CHECK, AfxCtl::Button, kSftPush, "Check &File", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "State Mapper Options"},
    {IDC_SM_USEDEFAULT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Use Default Output Value", 0, 0, 0, 0, 12},
    {IDC_SM_DEFAULTLABEL, AfxCtl::Static, kSftLabel, "Default Out (Initial)", 0, 0, 0, 0, 13},
    {IDC_SM_DEFAULT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 13},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Latch Period (secs)", 0, 0, 0, 0, 14},
    {IDC_SM_LATCH, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 14},
    SFT_BUTTONS,
};
// The check dialog places its controls by explicit coordinates: the file name and entry count
// centred above a read-only, scrollable listing.
const AfxDlgItem kMapCheck[] = {
    {IDC_SM_CHECKNAME, AfxCtl::Static, SS_CENTER, "", 7, 6, 266, 10},
    {IDC_SM_COUNT, AfxCtl::Static, SS_CENTER, "", 7, 18, 266, 10},
    {IDC_SM_LISTING, AfxCtl::Edit, ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, "",
     7, 32, 266, 160},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 115, 198, 50, 14},
};
// The template numbers 507 and 508 are the ones the two dialogs' constructors pass to CDialog.
const AfxDlgTemplate kTemplates[] = {
    {507, "State Mapper ASCII File Check", 280, 218, "Helv", 8, kMapCheck, sizeof kMapCheck / sizeof kMapCheck[0]},
    {508, "Discrete State Mapper Computed Channel", 320, 0, "Helv", 8, kStateMap,
     sizeof kStateMap / sizeof kStateMap[0]},
};
// Registration runs during this file's static initialization, so both templates are known before
// any Config call builds a dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The input filter: float outputs (type 32) that are not logical. This is narrower than
// SftFloatOnly, which ignores the logical flag.
bool floatValues(int32_t type, int32_t logical, int32_t, int32_t) { return type == 32 && !logical; }

} // namespace

// The map file's entries as listed by its check.
class CDlgStateMapCheck : public CDialog {
public:
    // Only the pointers are kept, so the strings must outlive DoModal; in OnCheckMapFile they are
    // the record's FileName and the local check result's listing, and both live through the modal
    // run.
    CDlgStateMapCheck(CWnd *parent, const char *fileName, int count, const char *listing)
        : CDialog(507, parent), m_FileName(fileName), m_Count(count), m_Listing(listing) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        SetDlgItemText(IDC_SM_CHECKNAME, m_FileName);
        char buf[64];
        // 64 bytes hold the fixed text and any int count.
        snprintf(buf, sizeof buf, "Number of Entries = %d", m_Count);
        SetDlgItemText(IDC_SM_COUNT, buf);
        SetDlgItemText(IDC_SM_LISTING, m_Listing);
        return TRUE;
    }

private:
    const char *m_FileName;
    int m_Count;
    const char *m_Listing;
};

namespace {

// A base dialog with noFullScale 0; its full scale edits come from the common rows.
class CDlgStateMap : public CDlgGenSoft {
public:
    CDlgStateMap(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(508, parent, item, 0), m_pParms(static_cast<_statemap *>(item->Parms)) {
        // The help context for this dialog, kept in the base's field.
        m_HelpContext = 1797;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
    }
    // The base's OnInitDialog runs DoDataExchange, which binds m_Input, so FillInputList has to
    // come after it.
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        limit(IDC_SM_FILE, kPathChars);
        limit(IDC_SM_DEFAULT, 15);
        limit(IDC_SM_LATCH, 15);
        FillInputList();
        SetDlgItemText(IDC_SM_FILE, m_pParms->FileName);
        CheckDlgButton(IDC_SM_USEDEFAULT, m_pParms->UseDefaultOut ? BST_CHECKED : BST_UNCHECKED);
        // The label follows the check box, so it must be set after CheckDlgButton.
        UpdateDefaultOutLabel();
        SetDlgItemText(IDC_SM_DEFAULT, FormatString("%g", m_pParms->DefaultOut).c_str());
        SetDlgItemText(IDC_SM_LATCH, FormatString("%g", m_pParms->LatchPeriod).c_str());
        return TRUE;
    }
    // Also the check box's click handler: the label reads "Always" when the box is checked and
    // "Initial" when it is not.
    virtual void UpdateDefaultOutLabel() {
        SetDlgItemText(IDC_SM_DEFAULTLABEL, IsDlgButtonChecked(IDC_SM_USEDEFAULT) == BST_CHECKED
                                                ? "Default Out (Always)"
                                                : "Default Out (Initial)");
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {floatValues}); }
    void OnBrowseMapFile() {
        // The buffer is the size of the record's path slot, so a chosen name always fits it.
        char file[sizeof m_pParms->FileName] = "";
        const char *dir = m_pShared != nullptr ? m_pShared->Paths[QEM_PATH_SETUPDIR] : "";
        // The filter is pairs of NUL-separated strings ended by a double NUL. On cancel the edit
        // keeps its text.
        if (!GetSourceFileNameSized(dir, file, sizeof file, "Text (*.txt)\0*.txt\0All files (*.*)\0*.*\0\0", 1,
                                    "Select State Mapper File", "txt"))
            return;
        SetDlgItemText(IDC_SM_FILE, file);
        // The folder of the chosen file is remembered for later browses.
        SaveLastSetupDir(m_pShared, file, 0);
    }
    void OnCheckMapFile() {
        // The typed path goes into the record first, so the check reads the name shown, and that
        // name stays in the record even if the dialog is cancelled.
        takePath();
        if (m_pParms->FileName[0] == '\0') {
            SftMessage(this, SftString(66), kSftWarnCaption);
            return;
        }
        std::string text;
        long long size = 0;
        bool read;
        {
            // The busy scope covers only the read, so the cursor and capture are given back before
            // any message box.
            SftBusy busy(GetDlgItem(IDC_SM_CHECK));
            // One byte past the limit is asked for, so a file of exactly the limit passes, while a
            // larger one reads limit+1 bytes and fails the size test. Both an unreadable file and
            // an oversized one give message 67.
            read = SftReadRegularFile(m_pParms->FileName, qemtables::kStateMapFileLimit + 1, &text, &size) &&
                   text.size() <= qemtables::kStateMapFileLimit;
        }
        if (!read) {
            SftMessage(this, SftString(67), kSftWarnCaption);
            return;
        }
        const sftui::MapCheck c = sftui::checkMapText(text);
        using qemtables::StateMapResult;
        // Bad values give message 68 and a bad minimum or maximum gives 69, each with the entry
        // number.
        const bool failed = c.result == StateMapResult::BadValues || c.result == StateMapResult::BadMinMax;
        if (failed)
            SftMessage(this, SftFormat(c.result == StateMapResult::BadValues ? 68 : 69, c.entry));
        // The count checks run even after a failure. The listing is shown only for 1 to
        // kStateMapMaxEntries entries with no failure.
        if (c.count == 0) {
            SftMessage(this, SftString(70));
        } else if (c.count > qemtables::kStateMapMaxEntries) {
            SftMessage(this, SftFormat(71, c.count, qemtables::kStateMapMaxEntries));
        } else if (!failed) {
            CDlgStateMapCheck dlg(this, m_pParms->FileName, c.count, c.listing.c_str());
            dlg.DoModal();
        }
    }
    // The fields are taken in order and the first failure stops with the earlier fields already
    // written into the item.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        takePath();
        m_pParms->UseDefaultOut = IsDlgButtonChecked(IDC_SM_USEDEFAULT) == BST_CHECKED ? 1 : 0;
        if (!QemReadNumber(this, IDC_SM_DEFAULT, 15, "%g", &m_pParms->DefaultOut)) {
            SftMessage(this, SftString(65));
            return 0;
        }
        if (!QemReadNumber(this, IDC_SM_LATCH, 15, "%g", &m_pParms->LatchPeriod)) {
            SftMessage(this, SftString(8));
            return 0;
        }
        // The rate is set, with reports on, before the item is verified.
        STATEMAPSetRate(m_pItem, m_hWnd, 1);
        if (!STATEMAPVerify(m_pItem, m_hWnd))
            return 0;
        // Undefined inputs only warn; OK still succeeds.
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }

private:
    // Assumes the control is an edit.
    void limit(int id, int n) { static_cast<CEdit *>(GetDlgItem(id))->LimitText(n); }
    // The name typed is the record's at once, even when the dialog is cancelled later.
    void takePath() {
        // snprintf cuts the text to the slot and always ends it with a NUL.
        snprintf(m_pParms->FileName, sizeof m_pParms->FileName, "%s", SftItemText(this, IDC_SM_FILE, kPathChars).c_str());
        ValidString(m_pParms->FileName, 0);
    }
    _statemap *m_pParms;
    CComboBox m_Input;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgStateMap, CDlgGenSoft)
ON_BN_CLICKED(IDC_SM_USEDEFAULT, UpdateDefaultOutLabel)
ON_BN_CLICKED(IDC_SM_BROWSE, OnBrowseMapFile)
ON_BN_CLICKED(IDC_SM_CHECK, OnCheckMapFile)
END_MESSAGE_MAP()

} // namespace

// The entry point returns SftRunConfig's result; the SpecText is rebuilt only on OK.
QEM_CAPI int32_t STATEMAPConfig(_gensoft *item, CWnd *parent) {
    CDlgStateMap dlg(parent, item);
    return SftRunConfig(dlg, item, StateMapSpecText);
}
