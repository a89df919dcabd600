// The simulated channels' setup entries and their one dialog each: a message stream, a
// function generator and the replay of a value file. None has a board: the connector
// list holds the setup's network nodes.
#include <stdio.h>
#include <string.h>

#include "chandlg.h"
#include "mfc/afxres.h"
#include "qemchan.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qempcfile.h"
#include "qemrecent.h"
#include "qemutlui.h"

// The defaults setters are called as (row, 0, channel) by RunDefaults. The spec builders rewrite a
// channel's spec text after its dialog is confirmed.
QEM_CAPI int SetSimMsgDefaults(int kind, int, _genchan *channel);
QEM_CAPI int SetSimFGDefaults(int kind, int, _genchan *channel);
QEM_CAPI char *XDSimMsgBldSpecStr(_genchan *c, char *text);
QEM_CAPI char *XDSimFGBldSpecStr(_genchan *c, char *text);
QEM_CAPI char *XDSimFileBldSpecStr(_genchan *c, char *text);

namespace {

// Template and control IDs used by the item tables below, the message maps and the dialogs'
// constructors. Each must match across all three.
constexpr UINT IDD_SIMFG = 423, IDD_SIMFIL = 424, IDD_SIMMSG = 432;
constexpr int IDC_DUTY = 16302, IDC_SINE = 16303, IDC_TRIANGLE = 16304, IDC_SQUARE = 16305;
constexpr int IDC_FILENAME = 16306, IDC_PERIOD = 16307, IDC_SCALE = 16308, IDC_OFFSET = 16309;
constexpr int IDC_CYCLES = 16310, IDC_CHECKFILE = 16311, IDC_DUTYLABEL = 16312, IDC_DECAY = 16313;
constexpr int IDC_DRIFT = 16314, IDC_ASCII = 16315, IDC_BINARY = 16316, IDC_MSGSIZE = 15158;
constexpr int IDC_BROWSEFILE = 15014, IDC_FUNCBOX = 16301;
// Message size limits, inclusive, checked in CDlgSimMsgConfig::ValidateAndStore.
constexpr uint32_t kMsgSizeMin = 1, kMsgSizeMax = 100000;
// Interval bounds are inclusive. The rate cap applies to size divided by interval: 100000 bytes
// every 0.1 s is 1,000,000 bytes per second and is refused, while 1000 bytes every 1 s is
// accepted.
constexpr double kIntervalMin = 0.1, kIntervalMax = 600.0, kMaxByteRate = 100000.0;
// Limit for the file name edit and its read. The browse buffer adds one character for the
// terminator.
constexpr int kPathChars = 260;

// Style sets shared by the item tables.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// The first rows of all three templates, so the base class finds the connector list and ID edit
// under the same IDs in each.
#define SIM_HEAD_ROWS                                                                                              \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},                                              \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Connector", 0, 0, 0, 0, 1},                                          \
        {IDC_CONNECTOR, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},                                               \
        {IDC_STATIC, AfxCtl::Static, kLabel, "ID", 0, 0, 0, 0, 2}, {IDC_CHANID, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2}
// Shared by the generator and file templates only. The message template lacks them, which is why
// CDlgSimMsgConfig calls none of LimitShape, InitShape, ReadShape or InitRates.
#define SIM_SHAPE_ROWS                                                                                             \
    {IDC_STATIC, AfxCtl::Static, kLabel, "Cycles", 0, 0, 0, 0, 20}, {IDC_CYCLES, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 20}, \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Scale", 0, 0, 0, 0, 21},                                             \
        {IDC_SCALE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 21},                                                      \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Offset", 0, 0, 0, 0, 21},                                            \
        {IDC_OFFSET, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 21},                                                     \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Decay", 0, 0, 0, 0, 22},                                             \
        {IDC_DECAY, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 22},                                                      \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Drift", 0, 0, 0, 0, 22},                                             \
        {IDC_DRIFT, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 22},                                                      \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Sample Rate"},                                                  \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 30},                                             \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 30},                                                \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale"},                                                   \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Min", 0, 0, 0, 0, 31},                                               \
        {IDC_FSMIN, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 31},                                                      \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Max", 0, 0, 0, 0, 31},                                               \
        {IDC_FSMAX, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 31},                                                      \
        {IDOK, AfxCtl::Button, kOK, "OK", 0, 0, 0, 0, 40}, {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 0, 0, 0, 0, 40}, \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 0, 0, 0, 0, 40}

// WS_GROUP on Sine starts the radio group, and WS_GROUP on the next label ends it, so only the
// three waveform buttons form one group.
const AfxDlgItem kFG[] = {
    SIM_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Static, kLabel, "Units", 0, 0, 0, 0, 3},
    {IDC_UNITS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Waveform Generation"},
    {IDC_FUNCBOX, AfxCtl::Button, BS_GROUPBOX, "Function"},
    {IDC_SINE, AfxCtl::Button, kRadio | WS_GROUP, "Sine", 0, 0, 0, 0, 10},
    {IDC_TRIANGLE, AfxCtl::Button, kRadio, "Triangle", 0, 0, 0, 0, 10},
    {IDC_SQUARE, AfxCtl::Button, kRadio, "Square", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kLabel | WS_GROUP, "Period (samples)", 0, 0, 0, 0, 11},
    {IDC_PERIOD, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 11},
    {IDC_DUTYLABEL, AfxCtl::Static, kLabel, "Duty Cycle (%)", 0, 0, 0, 0, 12},
    {IDC_DUTY, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 12},
    SIM_SHAPE_ROWS,
};

// The file template has no radio buttons: its name is typed, browsed for or checked.
const AfxDlgItem kFil[] = {
    SIM_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Static, kLabel, "Units", 0, 0, 0, 0, 3},
    {IDC_UNITS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Waveform Generation"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Filename", 0, 0, 0, 0, 10},
    {IDC_FILENAME, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 10},
    {IDC_BROWSEFILE, AfxCtl::Button, kPush, "&Browse", 0, 0, 0, 0, 10},
    {IDC_CHECKFILE, AfxCtl::Button, kPush, "Check &File", 0, 0, 0, 0, 10},
    SIM_SHAPE_ROWS,
};

// The interval reuses IDC_PERIOD, so in this dialog that edit holds seconds read as a double.
const AfxDlgItem kMsg[] = {
    SIM_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Message Generation"},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Format"},
    {IDC_ASCII, AfxCtl::Button, kRadio | WS_GROUP, "ASCII", 0, 0, 0, 0, 10},
    {IDC_BINARY, AfxCtl::Button, kRadio, "Binary", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kLabel | WS_GROUP, "Message Size (bytes)", 0, 0, 0, 0, 11},
    {IDC_MSGSIZE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Message Inteval (secs)", 0, 0, 0, 0, 12},
    {IDC_PERIOD, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 12},
    {IDOK, AfxCtl::Button, kOK, "OK", 0, 0, 0, 0, 40},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 0, 0, 0, 0, 40},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 0, 0, 0, 0, 40},
};

// One entry per dialog ID. The constructors' IDD values select among them.
const AfxDlgTemplate kTemplates[] = {
    {IDD_SIMFG, "Simulation FG Transducer Channel", 0, 0, "Helv", 8, AFX_RES_TABLE(kFG)},
    {IDD_SIMFIL, "Simulation File Transducer Channel", 300, 0, "Helv", 8, AFX_RES_TABLE(kFil)},
    {IDD_SIMMSG, "Simulation Message Channel", 0, 0, "Helv", 8, AFX_RES_TABLE(kMsg)},
};
// Runs during this file's static initialization, before any dialog here can be shown, so DoModal
// finds the templates by ID.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Row 0 of each list is the blank choice. RunDefaults applies only rows from 1 up, so picking it
// leaves the channel as it is.
const char *const kMsgDefaults[] = {"Blank [No defaults]", "Large ASCII Message Simulation"};
const char *const kFGDefaults[] = {"Blank [No defaults]", "Sine Wave Generator", "Square Wave Generator"};

// The wait cursor and the mouse held by a control while a file is read; both given back.
class BusyCapture {
public:
    // SetCursor returns the previous cursor, which is kept for the destructor, together with the
    // window that held the mouse before.
    explicit BusyCapture(CWnd *capture) {
        cursor_ = ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
        previous_ = ::GetCapture();
        if (capture != nullptr && capture->m_hWnd != nullptr) ::SetCapture(capture->m_hWnd);
    }
    // Restores the saved cursor, or the arrow if there was none. Capture goes back to the earlier
    // window only if it still exists; otherwise it is released.
    ~BusyCapture() {
        ::SetCursor(cursor_ != nullptr ? cursor_ : ::LoadCursor(nullptr, IDC_ARROW));
        if (previous_ != nullptr && ::IsWindow(previous_))
            ::SetCapture(previous_);
        else
            ::ReleaseCapture();
    }
    // Not copyable, so the restore runs exactly once.
    BusyCapture(const BusyCapture &) = delete;
    BusyCapture &operator=(const BusyCapture &) = delete;

private:
    HCURSOR cursor_;
    HWND previous_;
};

// Only mode 1 offers a list of defaults; any other mode returns 1 and goes straight to editing.
int RunDefaults(_genchan *c, int mode, const char *const *names, int count,
                int (*apply)(int, int, _genchan *)) {
    if (mode != 1) return 1;
    int row = 0;
    CDlgListSelect select(nullptr, count, names, T("TEXT_DLG_SELECT_DEFAULT").c_str(), &row);
    // Cancelling the defaults list returns 0, so the caller does not open the editor.
    if (select.DoModal() != IDOK) return 0;
    // A row outside 1..count-1 applies nothing. The setter's return value is not checked.
    if (row > 0 && row < count) apply(row, 0, c);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int32_t XDSIMMSGConfig(_genchan *c, int32_t mode, const char *, const char *) {
    // Without a channel or its transducer record no dialog opens.
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    if (!RunDefaults(c, mode, kMsgDefaults, 2, SetSimMsgDefaults)) return 0;
    CDlgSimMsgConfig dlg(nullptr, c);
    if (dlg.DoModal() != IDOK) return 0;
    // The spec text is rebuilt only after OK, from the fields ValidateAndStore has just stored.
    XDSimMsgBldSpecStr(c, c->SpecText);
    return 1;
}

QEM_CAPI int32_t XDSIMFGConfig(_genchan *c, int32_t mode, const char *, const char *) {
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    if (!RunDefaults(c, mode, kFGDefaults, 3, SetSimFGDefaults)) return 0;
    CDlgSimFGConfig dlg(nullptr, c);
    if (dlg.DoModal() != IDOK) return 0;
    XDSimFGBldSpecStr(c, c->SpecText);
    return 1;
}

// The replay has no default types: every call only edits.
QEM_CAPI int32_t XDSIMFILConfig(_genchan *c, int32_t, const char *, const char *) {
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    CDlgSimFilConfig dlg(nullptr, c);
    if (dlg.DoModal() != IDOK) return 0;
    XDSimFileBldSpecStr(c, c->SpecText);
    return 1;
}

// ---------------------------------------------------------------------------------
// What the three dialogs share

BEGIN_MESSAGE_MAP(CDlgSimBase, CDlgCommon)
ON_BN_CLICKED(IDC_HELPBTN, OnHelpButton)
END_MESSAGE_MAP()

CDlgSimBase::CDlgSimBase(UINT templateId, CWnd *parent, _genchan *channel, DWORD helpContext)
    : CDlgCommon(templateId, parent), m_pChan(channel), m_pShared(channel != nullptr ? channel->Shared : nullptr),
      m_HelpContext(helpContext) {}

void CDlgSimBase::Limit(int id, int chars) {
    // IDs absent from a template are skipped, so one call list can serve templates with different
    // controls.
    if (CWnd *w = GetDlgItem(id)) static_cast<CEdit *>(w)->LimitText(chars);
}

void CDlgSimBase::InitConnectorAndID() {
    auto *list = static_cast<CComboBox *>(GetDlgItem(IDC_CONNECTOR));
    // n counts rows as nodes are added; sel keeps the first row whose name matches the channel's
    // node.
    int sel = -1, n = 0;
    for (_netnode *node = m_pShared != nullptr ? m_pShared->NodeList : nullptr; node != nullptr;
         node = node->Next, ++n) {
        list->AddString(node->NodeName);
        if (sel < 0 && strcmp(node->NodeName, m_pChan->NodeName) == 0) sel = n;
    }
    // Without a match the first node is selected. With no nodes the list stays empty, and
    // ReadConnectorAndID refuses the empty text.
    list->SetCurSel(sel >= 0 ? sel : 0);
    SetDlgItemText(IDC_CHANID, ChnFirstID(m_pChan));
}

int CDlgSimBase::ReadConnectorAndID() {
    // The node name is copied before the empty check, so an empty name is stored even when
    // refused.
    const std::string node = ChnItemText(this, IDC_CONNECTOR, 255);
    ChnCopy(m_pChan->NodeName, sizeof m_pChan->NodeName, node);
    if (node.empty()) {
        ChnMessage(this, T("TEXT_DLG_NO_CONNECTOR"));
        return 0;
    }
    // An empty list may still hold its array.
    if (m_pChan->NumIDs == 0)
        free(m_pChan->IDs);
    else
        DeleteChanList(&m_pChan->NumIDs, m_pChan->IDs);
    // The pointer is cleared before allocating, so a failed calloc leaves null rather than freed
    // memory in the channel.
    m_pChan->IDs = nullptr;
    // The old ID list is replaced by exactly one zeroed ID buffer of QEM_ID_SIZE.
    m_pChan->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    if (m_pChan->IDs != nullptr) m_pChan->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
    if (m_pChan->IDs == nullptr || m_pChan->IDs[0] == nullptr) {
        free(m_pChan->IDs);
        m_pChan->IDs = nullptr;
        return 0;
    }
    m_pChan->NumIDs = 1;
    // Read to 12 characters, the same limit the edit has.
    ChnCopy(m_pChan->IDs[0], QEM_ID_SIZE, ChnItemText(this, IDC_CHANID, 12));
    // The ID is stored before these checks, so the channel holds the typed ID whichever check
    // refuses it.
    if (!ValidIDName(m_pChan->IDs[0], 1)) return 0;
    // Refused when either a channel ID or a soft ID of that name already exists in the shared
    // data.
    if (ChanIDExists(m_pChan->IDs[0], m_pShared) || SoftIDExists(m_pChan->IDs[0], m_pShared)) {
        ChnMessage(this, T("TEXT_DLG_ID_USED"));
        return 0;
    }
    return 1;
}

void CDlgSimBase::InitRates(int typeCode) {
    auto *list = static_cast<CComboBox *>(GetDlgItem(IDC_SAMPLERATE));
    int16_t count = 0;
    // The rate strings and their count come from the shared table for the given type code.
    const char *const *rates = GetChanSampleRateList(m_pShared, typeCode, &count, nullptr);
    int sel = -1;
    for (int i = 0; rates != nullptr && i < count; ++i) {
        list->AddString(rates[i]);
        const float v = strtof(rates[i], nullptr);
        // A row matches when its parsed value equals the channel's rate within 1e-6. For example,
        // "100" matches a rate of 100.0.
        if (sel < 0 && FloatsEqual(&m_pChan->SampleRate, &v, 1e-6f)) sel = i;
    }
    // With no matching rate sel stays -1 and nothing is selected, so ReadShape refuses the empty
    // rate until one is picked.
    list->SetCurSel(sel);
}

void CDlgSimBase::InitShape(const float *scale, const float *offset, const float *decay, const float *drift,
                            uint32_t cycles) {
    // The four shape values are read through pointers into the caller's transducer record.
    SetDlgItemText(IDC_SCALE, FloatText(*scale).c_str());
    SetDlgItemText(IDC_OFFSET, FloatText(*offset).c_str());
    SetDlgItemText(IDC_DECAY, FloatText(*decay).c_str());
    SetDlgItemText(IDC_DRIFT, FloatText(*drift).c_str());
    // Zero cycles shows an empty field, and ReadShape refuses zero, so the user must enter a
    // count.
    SetDlgItemText(IDC_CYCLES, cycles != 0 ? std::to_string(cycles).c_str() : "");
    SetDlgItemText(IDC_FSMAX, FloatText(m_pChan->FSMax).c_str());
    SetDlgItemText(IDC_FSMIN, FloatText(m_pChan->FSMin).c_str());
}

void CDlgSimBase::LimitShape() {
    Limit(IDC_CHANID, 12);
    Limit(IDC_UNITS, 15);
    for (int id : {IDC_SCALE, IDC_OFFSET, static_cast<int>(IDC_FSMIN), static_cast<int>(IDC_FSMAX), IDC_DECAY, IDC_DRIFT})
        Limit(id, 15);
    // Nine digits hold at most 999,999,999, which fits in the uint32_t that ReadShape fills.
    Limit(IDC_CYCLES, 9);
    // The rate and the connector are drop-down lists: their texts are cut where they are read.
}

int CDlgSimBase::ReadUnits() {
    // Units are stored in the channel before ValidString judges them.
    ChnCopy(m_pChan->Units, sizeof m_pChan->Units, ChnItemText(this, IDC_UNITS, 15));
    return ValidString(m_pChan->Units, 1) ? 1 : 0;
}

// Checks run in a fixed order and stop at the first failure with its message: the four floats,
// cycles, rate, full scale max, full scale min, then min against max. Fields read before a failure
// stay stored.
int CDlgSimBase::ReadShape(float *scale, float *offset, float *decay, float *drift, uint32_t *cycles) {
    const struct {
        int id;
        float *field;
        const char *message;
    } fields[] = {{IDC_SCALE, scale, "TEXT_DLG_SIM_SCALE_UNDEF"},
                  {IDC_OFFSET, offset, "TEXT_DLG_SIM_OFFSET_UNDEF"},
                  {IDC_DECAY, decay, "TEXT_DLG_SIM_DECAY_UNDEF"},
                  {IDC_DRIFT, drift, "TEXT_DLG_SIM_DRIFT_UNDEF"}};
    for (const auto &f : fields)
        if (!QemReadNumber(this, f.id, 15, "%f", f.field)) {
            ChnMessage(this, T(f.message));
            return 0;
        }
    uint32_t n = 0;
    // Zero cycles is refused along with unreadable text.
    if (!QemReadNumber(this, IDC_CYCLES, 9, "%lu", &n) || n == 0) {
        ChnMessage(this, T("TEXT_BADFGCYCLES"));
        return 0;
    }
    *cycles = n;
    const std::string rate = ChnItemText(this, IDC_SAMPLERATE, 15);
    if (rate.empty()) {
        ChnMessage(this, T("TEXT_DLG_RATE_EMPTY"));
        return 0;
    }
    // The rate text comes from the drop-down list's own entries and is parsed back with strtof.
    m_pChan->SampleRate = strtof(rate.c_str(), nullptr);
    if (!QemReadNumber(this, IDC_FSMAX, 15, "%f", &m_pChan->FSMax)) {
        ChnMessage(this, T("TEXT_DLG_FSMAX_UNDEF"));
        return 0;
    }
    if (!QemReadNumber(this, IDC_FSMIN, 15, "%f", &m_pChan->FSMin)) {
        ChnMessage(this, T("TEXT_DLG_FSMIN_UNDEF"));
        return 0;
    }
    // Only a minimum above the maximum is refused. For example, min 10 and max -10 fails, while
    // equal values pass.
    if (m_pChan->FSMin > m_pChan->FSMax) {
        ChnMessage(this, T("TEXT_FSMINGTRMAX"));
        return 0;
    }
    return 1;
}

void CDlgSimBase::SetDescription(const char *form) {
    // The form has one %s for the first ID: "Sim FG %s" with ID "FG1" gives "Sim FG FG1". snprintf
    // cuts it to the Description's size.
    snprintf(m_pChan->Description, sizeof m_pChan->Description, form, ChnFirstID(m_pChan));
}

void CDlgSimBase::OnOK() {
    // The dialog closes only when the subclass's ValidateAndStore returns nonzero; otherwise it
    // stays open for correction.
    if (ValidateAndStore()) EndDialog(IDOK);
}

void CDlgSimBase::OnHelpButton() { ChnHelp(this, m_HelpContext); }

// ---------------------------------------------------------------------------------
// Function generator

BEGIN_MESSAGE_MAP(CDlgSimFGConfig, CDlgSimBase)
ON_BN_CLICKED(IDC_SINE, OnWaveform)
ON_BN_CLICKED(IDC_TRIANGLE, OnWaveform)
ON_BN_CLICKED(IDC_SQUARE, OnWaveform)
END_MESSAGE_MAP()

CDlgSimFGConfig::CDlgSimFGConfig(CWnd *parent, _genchan *channel)
    : CDlgSimBase(IDD_SIMFG, parent, channel, 1536), m_pFG(static_cast<_simfgxdcr *>(channel->XdcrRec)) {}

BOOL CDlgSimFGConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    LimitShape();
    Limit(IDC_PERIOD, 15);
    Limit(IDC_DUTY, 15);
    InitConnectorAndID();
    SetDlgItemText(IDC_UNITS, m_pChan->Units);
    const int buttons[] = {IDC_SINE, IDC_TRIANGLE, IDC_SQUARE};
    // Modes 1 to 3 map to sine, triangle and square, e.g. mode 2 checks buttons[1]. Any other mode
    // leaves no button checked.
    if (m_pFG->Mode >= 1 && m_pFG->Mode <= 3) CheckDlgButton(buttons[m_pFG->Mode - 1], BST_CHECKED);
    SetDlgItemText(IDC_PERIOD, m_pFG->Period != 0 ? std::to_string(m_pFG->Period).c_str() : "");
    SetDlgItemText(IDC_DUTY, FloatText(m_pFG->DutyCycle).c_str());
    // The duty edit is disabled for mode 1, the sine.
    LockDuty(m_pFG->Mode == 1);
    InitShape(&m_pFG->Scale, &m_pFG->Offset, &m_pFG->Decay, &m_pFG->Drift, m_pFG->Cycles);
    InitRates(51);
    return TRUE;
}

void CDlgSimFGConfig::LockDuty(bool locked) {
    // Label and edit are disabled together. The edit's text is still read by ValidateAndStore.
    GetDlgItem(IDC_DUTYLABEL)->EnableWindow(locked ? FALSE : TRUE);
    GetDlgItem(IDC_DUTY)->EnableWindow(locked ? FALSE : TRUE);
}

void CDlgSimFGConfig::OnWaveform() {
    const bool sine = IsDlgButtonChecked(IDC_SINE) == BST_CHECKED;
    // Choosing sine forces a duty of 50 and locks it. Choosing another waveform unlocks the field
    // but keeps its text.
    if (sine) SetDlgItemText(IDC_DUTY, "50");
    LockDuty(sine);
}

int CDlgSimFGConfig::ValidateAndStore() {
    if (!ReadConnectorAndID() || !ReadUnits()) return 0;
    uint32_t least = 0;
    // Each waveform has a minimum period in samples: sine 8, triangle 4, square 2. With no button
    // checked, Mode keeps its old value and the minimum stays 0, so any readable period passes.
    if (IsDlgButtonChecked(IDC_SINE) == BST_CHECKED) {
        m_pFG->Mode = 1;
        least = 8;
    } else if (IsDlgButtonChecked(IDC_TRIANGLE) == BST_CHECKED) {
        m_pFG->Mode = 2;
        least = 4;
    } else if (IsDlgButtonChecked(IDC_SQUARE) == BST_CHECKED) {
        m_pFG->Mode = 3;
        least = 2;
    }
    uint32_t period = 0;
    // For example, a triangle with period 3 is refused: the message names the minimum 4 and the
    // mode name looked up by Mode, within 0..3.
    if (!QemReadNumber(this, IDC_PERIOD, 15, "%lu", &period) || period < least) {
        const int m = m_pFG->Mode;
        const char *name = m >= 0 && m < 4 && RC_SimFGMode[m] != nullptr ? RC_SimFGMode[m] : "";
        ChnMessage(this, F("TEXT_BADFGPERIOD", static_cast<unsigned>(least), name));
        return 0;
    }
    m_pFG->Period = period;
    float duty = 0.0f;
    if (!QemReadNumber(this, IDC_DUTY, 15, "%f", &duty)) {
        ChnMessage(this, T("TEXT_DLG_SIM_DUTY_UNDEF"));
        return 0;
    }
    // Zero and 100 are both accepted.
    if (duty < 0.0f || duty > 100.0f) {
        ChnMessage(this, T("TEXT_BADDUTYCYCLE"));
        return 0;
    }
    m_pFG->DutyCycle = duty;
    // The shape fields are read last, after the generator's own fields have been stored.
    if (!ReadShape(&m_pFG->Scale, &m_pFG->Offset, &m_pFG->Decay, &m_pFG->Drift, &m_pFG->Cycles)) return 0;
    SetDescription("Sim FG %s");
    return 1;
}

// ---------------------------------------------------------------------------------
// File replay

BEGIN_MESSAGE_MAP(CDlgSimFilConfig, CDlgSimBase)
ON_BN_CLICKED(IDC_BROWSEFILE, OnBrowse)
ON_BN_CLICKED(IDC_CHECKFILE, OnCheckFile)
END_MESSAGE_MAP()

CDlgSimFilConfig::CDlgSimFilConfig(CWnd *parent, _genchan *channel)
    : CDlgSimBase(IDD_SIMFIL, parent, channel, 1537), m_pFil(static_cast<_simfilxdcr *>(channel->XdcrRec)) {}

BOOL CDlgSimFilConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    LimitShape();
    Limit(IDC_FILENAME, kPathChars);
    InitConnectorAndID();
    SetDlgItemText(IDC_UNITS, m_pChan->Units);
    SetDlgItemText(IDC_FILENAME, m_pFil->FileName);
    InitShape(&m_pFil->Scale, &m_pFil->Offset, &m_pFil->Decay, &m_pFil->Drift, m_pFil->Cycles);
    InitRates(52);
    return TRUE;
}

int CDlgSimFilConfig::TakeFileName() {
    // Used by both OK and Check File, so checking also writes the typed name into the record.
    ChnCopy(m_pFil->FileName, sizeof m_pFil->FileName, ChnItemText(this, IDC_FILENAME, kPathChars));
    return ValidString(m_pFil->FileName, 1) ? 1 : 0;
}

int CDlgSimFilConfig::ValidateAndStore() {
    if (!ReadConnectorAndID() || !ReadUnits() || !TakeFileName()) return 0;
    // ValidString may pass an empty name; here an empty name is refused with a warning.
    if (m_pFil->FileName[0] == '\0') {
        ChnMessage(this, T("TEXT_DLG_SIM_FILE_UNSPEC"), ChnBox::Warning);
        return 0;
    }
    if (!ReadShape(&m_pFil->Scale, &m_pFil->Offset, &m_pFil->Decay, &m_pFil->Drift, &m_pFil->Cycles)) return 0;
    SetDescription("Sim File %s");
    return 1;
}

void CDlgSimFilConfig::OnBrowse() {
    char file[kPathChars + 1] = "";
    // The file dialog starts in the setup directory, or in an empty directory string without
    // shared data.
    const char *dir = m_pShared != nullptr ? m_pShared->Paths[QEM_PATH_SETUPDIR] : "";
    if (!GetSourceFileNameSized(dir, file, sizeof file, "Text (*.txt)\0*.txt\0All files (*.*)\0*.*\0\0", 1,
                                T("TEXT_DLG_SIM_BROWSE_TITLE").c_str(), "txt"))
        return;
    // The name goes only into the edit; the record gets it through TakeFileName on OK or Check
    // File.
    SetDlgItemText(IDC_FILENAME, file);
    // The browsed file's folder is remembered as the last setup directory.
    SaveLastSetupDir(m_pShared, file, 0);
}

void CDlgSimFilConfig::OnCheckFile() {
    if (!TakeFileName()) return;
    const char *name = m_pFil->FileName;
    if (name[0] == '\0') {
        ChnMessage(this, T("TEXT_DLG_SIM_NO_FILENAME"), ChnBox::Warning);
        return;
    }
    // The file is the user's to name: it is opened without waiting (a FIFO would hold the
    // dialog) and read only when it is a regular file; anything else is told as a file
    // that does not open. An empty file has no points.
    SimFileStats stats{};
    int read;
    {
        BusyCapture busy(GetDlgItem(IDC_CHECKFILE));
        // read is assigned inside the block so BusyCapture's destructor restores the cursor and
        // capture before any message box opens.
        read = XDSimFileCheck(name, &stats);
    }
    if (!read) {
        PCFilOpenErrMsg(name);
        return;
    }
    // A nonzero BadField is reported before anything else. Otherwise the point count with its
    // minimum and maximum is shown, or the message that there are no points.
    if (stats.BadField != 0)
        ChnMessage(this, F("TEXT_DLG_SIM_BAD_FIELD", static_cast<unsigned long>(stats.BadField)));
    else if (stats.Points != 0)
        ChnMessage(this, F("TEXT_DLG_SIM_FILE_CHECKED", static_cast<unsigned long>(stats.Points),
                           static_cast<double>(stats.Min), static_cast<double>(stats.Max)));
    else
        ChnMessage(this, T("TEXT_DLG_SIM_NO_POINTS"));
}

// ---------------------------------------------------------------------------------
// Message stream

CDlgSimMsgConfig::CDlgSimMsgConfig(CWnd *parent, _genchan *channel)
    : CDlgSimBase(IDD_SIMMSG, parent, channel, 1541), m_pMsg(static_cast<_simmsgxdcr *>(channel->XdcrRec)) {}

BOOL CDlgSimMsgConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    Limit(IDC_CHANID, 12);
    Limit(IDC_MSGSIZE, 15);
    Limit(IDC_PERIOD, 15);
    InitConnectorAndID();
    // Type 0 checks ASCII and 1 checks binary; any other type leaves both unchecked.
    if (m_pMsg->Type == 0) CheckDlgButton(IDC_ASCII, BST_CHECKED);
    if (m_pMsg->Type == 1) CheckDlgButton(IDC_BINARY, BST_CHECKED);
    SetDlgItemText(IDC_MSGSIZE, m_pMsg->Size != 0 ? std::to_string(m_pMsg->Size).c_str() : "");
    char interval[64] = "";
    // An interval of zero or less shows an empty field. %lg writes the short form, e.g. 0.5 as
    // "0.5".
    if (m_pMsg->Interval > 0.0) snprintf(interval, sizeof interval, "%lg", m_pMsg->Interval);
    SetDlgItemText(IDC_PERIOD, interval);
    return TRUE;
}

int CDlgSimMsgConfig::ValidateAndStore() {
    // Only connector and ID are shared here. Units, shape and rates do not exist in this template.
    if (!ReadConnectorAndID()) return 0;
    // With neither button checked, Type keeps its old value.
    if (IsDlgButtonChecked(IDC_ASCII) == BST_CHECKED)
        m_pMsg->Type = 0;
    else if (IsDlgButtonChecked(IDC_BINARY) == BST_CHECKED)
        m_pMsg->Type = 1;
    uint32_t size = 0;
    // Sizes from 1 to 100000 bytes inclusive are accepted; unreadable text is refused too.
    if (!QemReadNumber(this, IDC_MSGSIZE, 15, "%lu", &size) || size < kMsgSizeMin ||
        size > kMsgSizeMax) {
        ChnMessage(this, F("TEXT_DLG_SIM_MSG_SIZE", static_cast<unsigned long>(kMsgSizeMin),
                           static_cast<unsigned long>(kMsgSizeMax)));
        return 0;
    }
    m_pMsg->Size = size;
    double interval = 0.0;
    // Intervals from 0.1 to 600 seconds inclusive are accepted.
    if (!QemReadNumber(this, IDC_PERIOD, 15, "%lg", &interval) || interval < kIntervalMin ||
        interval > kIntervalMax) {
        ChnMessage(this, F("TEXT_DLG_SIM_MSG_INTERVAL", kIntervalMin, kIntervalMax));
        return 0;
    }
    m_pMsg->Interval = interval;
    // Size and interval are already stored when this rate check refuses them. For example, 50000
    // bytes every 0.2 s is 250000 bytes per second and is refused.
    if (static_cast<double>(size) / interval > kMaxByteRate) {
        ChnMessage(this, F("TEXT_DLG_SIM_MSG_RATE", kMaxByteRate));
        return 0;
    }
    SetDescription("Sim Msg %s");
    return 1;
}
