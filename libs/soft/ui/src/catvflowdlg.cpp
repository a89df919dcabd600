// The Cat viscous flow channel: a flowmeter, a temperature and, for the pressure
// correction, a pressure input, with the flowmeter and fluid calibration files, which
// the dialog lets the user choose and read before the type checks them as the device
// will.
#include <stdio.h>
#include <string.h>

#include "qemids.h"
#include "qemlookup.h"
#include "qemrecent.h"
#include "qemutlui.h"
#include "softdlg.h"
#include "viewtext.h"
#include "format.h"

namespace {

enum : int {
    IDC_CV_FILE = 21015,
    IDC_CV_VIEW = 21016,
    IDC_CV_VIEWNAME = 21017,
    IDC_CV_TEMP = 21021,
    IDC_CV_PRES = 21028,
    IDC_CV_BROWSE = 21029,
    IDC_CV_FILE2 = 21031,
    IDC_CV_VIEW2 = 21032,
    IDC_CV_BROWSE2 = 21033,
    IDC_CV_VIEWTEXT = 21505,
};

// The block's paths hold 1024 characters; an edit never holds more than its slot.
constexpr int kPathChars = CATVFLOW_PATH_SIZE - 1;
// The largest files the viewers show.
constexpr size_t kCalFileLimit = 29999;
constexpr size_t kFluidFileLimit = 999;

// Main dialog, template 520. The pressure checkbox reuses the IDC_SOFT_INVERT id, and each
// calibration file has an edit, a Browse button and a View button.
const AfxDlgItem kCatVFlow[] = {
    SFT_VARIANT_INPUT_ROWS("Flowmeter Channel ID  Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Temperature Channel ID  Sample Rate", 0, 0, 0, 0, 5},
    {IDC_CV_TEMP, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 5},
    SFT_FULLSCALE_LINE_ROWS(6, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Pressure Option"},
    {IDC_SOFT_INVERT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Include pressure correction", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Pressure Channel ID  Sample Rate", 0, 0, 0, 0, 8},
    {IDC_CV_PRES, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Flowmeter Calibration File"},
    {IDC_CV_FILE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    {IDC_CV_BROWSE, AfxCtl::Button, kSftPush, "&Browse", 0, 0, 0, 0, 9},
    {IDC_CV_VIEW, AfxCtl::Button, kSftPush, "&View File", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Fluid Calibration File"},
    {IDC_CV_FILE2, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 11},
    {IDC_CV_BROWSE2, AfxCtl::Button, kSftPush, "Bro&wse", 0, 0, 0, 0, 11},
    {IDC_CV_VIEW2, AfxCtl::Button, kSftPush, "View &File", 0, 0, 0, 0, 11},
    // One note, in lines that the dialog's width shows whole.
    SFT_INITIAL_NOTE_HEAD_ROWS(13),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "selection of the Flowmeter input channel.", 0, 0, 0, 0, 15},
    SFT_BUTTONS,
};

// The viewers: the file's name over its text, closed by OK alone. The fluid file's
// viewer scrolls its text up as its caret goes down.
#define SFT_VIEWER(editStyle)                                                                                          \
    {IDC_CV_VIEWNAME, AfxCtl::Static, SS_CENTER, "", 7, 6, 306, 10},                                                   \
        {IDC_CV_VIEWTEXT, AfxCtl::Edit,                                                                               \
         ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | (editStyle), "", 7, 20, 306,  \
         180},                                                                                                         \
        {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 135, 206, 50, 14 }
// The calibration viewer has no ES_AUTOVSCROLL. Only the fluid viewer below gets it.
const AfxDlgItem kCalViewer[] = {SFT_VIEWER(0)};
const AfxDlgItem kFluidViewer[] = {SFT_VIEWER(ES_AUTOVSCROLL)};
#undef SFT_VIEWER

// Template 520 is the channel dialog. Templates 522 and 523 are the two viewers, whose ids view()
// receives from OnViewFlow and OnViewFluid.
const AfxDlgTemplate kTemplates[] = {
    {520, "Cat Viscous Flow Computed Channel", 360, 0, "Helv", 8, kCatVFlow, sizeof kCatVFlow / sizeof kCatVFlow[0]},
    {522, "Cat ASCII Flowmeter Cal File", 320, 226, "Helv", 8, kCalViewer, sizeof kCalViewer / sizeof kCalViewer[0]},
    {523, "Cat ASCII Fluid Cal File", 320, 226, "Helv", 8, kFluidViewer,
     sizeof kFluidViewer / sizeof kFluidViewer[0]},
};
// This runs once at static initialisation, so all three templates exist before CATVFLOWConfig or
// any View button needs them.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Modal viewer that shows one file's name and text, and closes only through OK.
class CDlgCatVFlowView : public CDialog {
public:
    // The name pointer and the text reference are stored as given. view() keeps both alive until
    // DoModal returns.
    CDlgCatVFlowView(UINT templateId, CWnd *parent, const char *fileName, const std::string &text)
        : CDialog(templateId, parent), m_FileName(fileName), m_Text(text) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        SetDlgItemText(IDC_CV_VIEWNAME, m_FileName);
        SetDlgItemText(IDC_CV_VIEWTEXT, m_Text.c_str());
        return TRUE;
    }
    // Escape and the close box leave it open.
    void OnCancel() override {}

private:
    const char *m_FileName;
    const std::string &m_Text;
};

class CDlgCatVFlow : public CDlgGenSoftVariant {
public:
    // The controls are plain members bound by DoDataExchange, so unlike the other dialogs nothing
    // is allocated or deleted here.
    CDlgCatVFlow(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(520, parent, item, 1805), m_pParms(static_cast<_catvflow *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Flow);
        DDX_Control(dx, IDC_CV_TEMP, m_Temp);
        DDX_Control(dx, IDC_CV_PRES, m_Pres);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        // The path edits accept no more characters than the record's path slots can hold with
        // their terminator.
        limit(IDC_CV_FILE, kPathChars);
        limit(IDC_CV_FILE2, kPathChars);
        limit(IDC_SOFT_FSMAX, 15);
        limit(IDC_SOFT_FSMIN, 15);
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
        FillInputList();
        // When no correction is stored, the pressure list starts disabled. OnPressure enables it
        // again when the box is ticked.
        if (m_pParms->DoPressureCorr)
            CheckDlgButton(IDC_SOFT_INVERT, BST_CHECKED);
        else
            GetDlgItem(IDC_CV_PRES)->EnableWindow(FALSE);
        SetDlgItemText(IDC_CV_FILE, m_pParms->FileName);
        SetDlgItemText(IDC_CV_FILE2, m_pParms->FileName2);
        return TRUE;
    }
    // Each list preselects the item's input at that position only when the item has enough inputs.
    // The pressure list, for example, preselects the third input only when three are stored.
    void FillInputList() override {
        fillList(m_Flow, 0, 1);
        fillList(m_Temp, 1, 1);
        fillList(m_Pres, 2, 3);
    }
    void OnSelChangeFlow() {
        SftDescribeFromInput(this, m_pShared);
        // Symmetric about 0 whatever the input's own minimum.
        SftFullScaleFromInput(this, m_pShared, true);
    }
    void OnPressure() {
        // Unticking clears the pressure choice as well as disabling the list, so nothing stale
        // stays selected. Ticking only enables it again.
        const bool on = IsDlgButtonChecked(IDC_SOFT_INVERT) == BST_CHECKED;
        if (!on)
            m_Pres.SetCurSel(-1);
        GetDlgItem(IDC_CV_PRES)->EnableWindow(on);
    }
    void OnBrowseFlow() { browse(IDC_CV_FILE, "Cat Flowmeter (*.cal)\0*.cal\0All files (*.*)\0*.*\0\0",
                                 "Select Cat Flowmeter File", "cal"); }
    void OnBrowseFluid() { browse(IDC_CV_FILE2, "Cat Fluid (*.fld)\0*.fld\0All files (*.*)\0*.*\0\0",
                                  "Select Cat Fluid File", "fld"); }
    void OnViewFlow() { view(IDC_CV_FILE, IDC_CV_VIEW, m_pParms->FileName, kCalFileLimit, 522); }
    void OnViewFluid() { view(IDC_CV_FILE2, IDC_CV_VIEW2, m_pParms->FileName2, kFluidFileLimit, 523); }

    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        // The flowmeter and temperature inputs are always required. The pressure input is read
        // only when the correction box is ticked.
        std::string ids[3];
        if (!takeInput(IDC_SOFT_INPUT, &ids[0]) || !takeInput(IDC_CV_TEMP, &ids[1]))
            return 0;
        const bool pressure = IsDlgButtonChecked(IDC_SOFT_INVERT) == BST_CHECKED;
        m_pParms->DoPressureCorr = pressure ? 1 : 0;
        if (pressure && !takeInput(IDC_CV_PRES, &ids[2]))
            return 0;
        // With pressure the joined list is, for example, "FLOW TEMP PRES" with count 3. Without it
        // the list is "FLOW TEMP" with count 2.
        const int count = pressure ? 3 : 2;
        std::string joined = ids[0] + " " + ids[1] + (pressure ? " " + ids[2] : std::string());
        // The old list is freed and the pointer cleared before the new list is built, so a failing
        // MakeChanList leaves no freed pointer on the item.
        DeleteChanList(&m_pItem->NumInputChs, m_pItem->InputChIDs);
        m_pItem->InputChIDs = nullptr;
        if (!MakeChanList(count, joined.data(), &m_pItem->NumInputChs, &m_pItem->InputChIDs))
            return 0;
        if (!SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax))
            return 0;
        // The inherit step runs before the typed description is written, so the description the
        // dialog shows is the one the record keeps.
        CATVFLOWSetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        takePath(IDC_CV_FILE, m_pParms->FileName);
        takePath(IDC_CV_FILE2, m_pParms->FileName2);
        // Differing rates are told under the warning caption; the channel stays.
        if (!CATVFLOWSetRate(m_pItem, m_hWnd, 0))
            SftMessage(this, SftFormat(3, m_pItem->IDs[0]), kSftWarnCaption);
        // With the window the type reads both files as the device will.
        if (!CATVFLOWVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }

private:
    // This caps how many characters the user can type into the edit with the given id.
    void limit(int id, int n) { static_cast<CEdit *>(GetDlgItem(id))->LimitText(n); }
    // The list of the item's input at `index`, kept when the item has at least `needed`
    // inputs.
    void fillList(CComboBox &combo, int index, int needed) {
        SftFillInputCombo(combo, m_pItem, {SftFloatOnly}, m_pItem->NumInputChs >= needed ? index : -1);
    }
    bool takeInput(int id, std::string *out) { return SftInputWord(this, id, out); }
    // snprintf cuts the text to the slot's size and always ends it with a terminator.
    void takePath(int id, char *slot) {
        snprintf(slot, CATVFLOW_PATH_SIZE, "%s", SftItemText(this, id, kPathChars).c_str());
    }
    // The starting folder comes from the shared path table, or is empty with no shared data.
    // Cancelling leaves the edit as it was; a chosen file goes into the edit and its folder is
    // saved.
    void browse(int edit, const char *filter, const char *title, const char *ext) {
        char file[CATVFLOW_PATH_SIZE] = "";
        const char *dir = m_pShared != nullptr ? m_pShared->Paths[QEM_PATH_CATFLOWDIR] : "";
        if (!GetSourceFileNameSized(dir, file, sizeof file, filter, 1, title, ext))
            return;
        SetDlgItemText(edit, file);
        SaveLastCATFlowFileDir(m_pShared, file);
    }
    void view(int edit, int button, char *slot, size_t maxBytes, UINT viewer) {
        // The path typed is the record's at once, whatever the file turns out to be.
        takePath(edit, slot);
        // An empty path gives a warning and opens no viewer.
        if (slot[0] == '\0') {
            SftMessage(this, SftString(66), kSftWarnCaption);
            return;
        }
        std::string bytes;
        long long size = 0;
        std::string text;
        {
            // The busy marker lasts only for this block, so it ends before any message or viewer
            // appears.
            SftBusy busy(GetDlgItem(button));
            // A failed read is marked with size -1. The text is converted only when the file fits
            // the limit; a 40000-byte calibration file is over 29999 and gets the too-big message.
            if (!SftReadRegularFile(slot, maxBytes, &bytes, &size)) {
                bytes.clear();
                size = -1;
            } else if (size <= static_cast<long long>(maxBytes)) {
                text = sftui::viewerText(bytes.data(), bytes.size());
            }
        }
        if (size < 0) {
            SftMessage(this, SftString(67), kSftWarnCaption);
            return;
        }
        if (size > static_cast<long long>(maxBytes)) {
            SftMessage(this, SftString(kSftFileTooBig));
            return;
        }
        CDlgCatVFlowView dlg(viewer, this, slot, text);
        dlg.DoModal();
    }

    _catvflow *m_pParms;
    CComboBox m_Flow, m_Temp, m_Pres;
    DECLARE_MESSAGE_MAP()
};

// The flowmeter list, the pressure box, and each file's Browse and View buttons route to the
// handlers above.
BEGIN_MESSAGE_MAP(CDlgCatVFlow, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeFlow)
ON_BN_CLICKED(IDC_SOFT_INVERT, OnPressure)
ON_BN_CLICKED(IDC_CV_BROWSE, OnBrowseFlow)
ON_BN_CLICKED(IDC_CV_BROWSE2, OnBrowseFluid)
ON_BN_CLICKED(IDC_CV_VIEW, OnViewFlow)
ON_BN_CLICKED(IDC_CV_VIEW2, OnViewFluid)
END_MESSAGE_MAP()

} // namespace

QEM_CAPI int32_t CATVFLOWConfig(_gensoft *item, CWnd *parent) {
    CDlgCatVFlow dlg(parent, item);
    return SftRunConfig(dlg, item, CatVFlowSpecText);
}
