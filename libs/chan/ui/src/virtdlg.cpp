// The virtual parameter channels' setup entries and their two pages. Such a channel is
// only ever made from a data base row by group add; its pages edit what the row left
// open: the querying, stale and invalid data handling, the output data type, the full
// scale and calibration.
#include "virtdlg.h"

#include <math.h>
#include <string.h>

#include "genvirt.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "livedlg.h"
#include "mfc/afxres.h"
#include "qemutlui.h"
#include "virtdb.h"

namespace {

// Builds and registers the in-memory dialog templates for the virtual parameter channels: a first
// page with or without the querying rows, a shared second page, and a read-only data base text
// box. Template-generated tables bind each transducer type code to its display start, stop and run
// functions and to its page 2 calibration hooks. Exported per-type C entry points check the
// channel's type code, then hand off to shared display or configuration code. Page 1 fills its
// controls from the virtual record in OnInitDialog and writes them back only through ValidatePage,
// which both OK and Page 2 run before closing.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;


// The rows both first pages end with: rate, stale and invalid data, output data type.
#define VIRT_PAGE1_TAIL_ROWS                                                                                        \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "A/D Conversion"},                                                    \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 7},                                  \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 7},                                               \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 7},                                                  \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Stale and Invalid Data Handling"},                               \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Stale Data Expiration (secs)  = ", 0, 0, 0, 0, 8},                    \
        {IDC_VIRTSTALE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 8},                                                    \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Invalid Data Output Value ==>>", 0, 0, 0, 0, 9},                      \
        {IDC_VIRTINVALID, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 9},                                                  \
        {IDC_VIRTINVUNITS, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 9},                                              \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},                                              \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Raw Data Type", 0, 0, 0, 0, 10},                                      \
        {IDC_VIRTRAWTYPE, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 10},                                              \
        {IDC_VIRTFLOAT, AfxCtl::Button, kCheck, "Convert Raw Data to 32 Bit Float", 0, 0, 0, 0, 11},                \
        {IDOK, AfxCtl::Button, kOK, "OK"}, {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},                             \
        {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"}, {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"}

// Layout for types whose kind queries: it has the Data Flow Control group, with the querying
// checkbox and the desired rate combo, between the head rows and the shared tail.
const AfxDlgItem kPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 4},
    {IDC_VIRTDBINFO, AfxCtl::Button, kPush, "Data Base Info", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Flow Control"},
    {IDC_VIRTQUERY, AfxCtl::Button, kCheck, "Enable Active Querying", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Desired Rate =", 0, 0, 0, 0, 6},
    {IDC_VIRTQUERYRATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 6},
    VIRT_PAGE1_TAIL_ROWS,
};

// Layout for kinds that do not query; IDC_VIRTQUERY and IDC_VIRTQUERYRATE are absent. The page
// code does not reach them here, because FillDesiredRates and ReadDesiredRate run only when
// Queries() is true.
const AfxDlgItem kCatPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 4},
    {IDC_VIRTDBINFO, AfxCtl::Button, kPush, "Data Base Info", 0, 0, 0, 0, 4},
    VIRT_PAGE1_TAIL_ROWS,
};

// The second page holds only the shared page 2 rows; CDlgBridgePage2 drives them through the
// family chosen by Page2Family.
const AfxDlgItem kPage2[] = {
    CHAN_PAGE2_TAIL_ROWS,
};

// The edit is filled once by CDlgVirtDBInfo::OnInitDialog. The Exit button carries IDOK, so
// pressing it closes the box the usual way.
const AfxDlgItem kDBInfo[] = {
    {IDC_VIRTDBTEXT, AfxCtl::Edit, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER, "", 7, 7,
     236, 200},
    {IDOK, AfxCtl::Button, kOK, "Exit", 97, 213, 56, 14},
};

// Each dialog ID is paired with its row table. RunPage1, CDlgVirtChanPage2 and CDlgVirtDBInfo use
// these IDs to create their dialogs.
const AfxDlgTemplate kTemplates[] = {
    {IDD_VIRTPAGE1, "", 330, 0, "Helv", 8, AFX_RES_TABLE(kPage1)},
    {IDD_VIRTCATPAGE1, "", 330, 0, "Helv", 8, AFX_RES_TABLE(kCatPage1)},
    {IDD_VIRTPAGE2, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
    // The parameters line up in a fixed-pitch font.
    {IDD_VIRTDBINFO, "", 250, 234, "Courier New", 8, AFX_RES_TABLE(kDBInfo)},
};
// The lambda runs once during static initialization of this file, so the templates are registered
// before any of these dialog IDs is used. The flag itself is never read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();


// The setup name of the hardware, for the display's wait message.
const char *HardKey(int code) {
    // Any code not listed, 119 included, gets the last key.
    switch (code) {
    case 107: return "TEXT_VIRTHARD_VEHBUS";
    case 108: return "TEXT_VIRTHARD_CATPCM";
    case 109: return "TEXT_VIRTHARD_CATECM";
    case 111: return "TEXT_VIRTHARD_MPBSER";
    case 117: return "TEXT_VIRTHARD_DIOGPS";
    default: return "TEXT_VIRTHARD_DIOVBB";
    }
}

// ---------------------------------------------------------------------------------
// Page 2 and the displays, one family per type: the display's start and stop name the
// type to the device.

template <int Code> int StartVirt(MiStCommObject *comm, const char *connector, int option) {
    // Code is fixed per instantiation, so each display family's start and stop pass their own type
    // code to the shared routines.
    return StartGenVirtADC(comm, Code, connector, option);
}
template <int Code> int StopVirt(MiStCommObject *comm, const char *connector) {
    return StopGenVirtADC(comm, Code, connector);
}
// The last two parameters are ignored. Only the raw signal, master rate and skip flag reach
// PrepGenVirtXdcr.
int PrepVirt(_genchan *c, int rawSignal, float masterRate, int skipCheck, int, float *) {
    return PrepGenVirtXdcr(c, rawSignal, masterRate, skipCheck);
}
// kind 1 opens the meter display, 2 the scope, and any other value the spectrum. Each runs modally
// and its result is returned. The trailing float and uint16_t are not used.
INT_PTR RunVirtDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float,
                       int *failed, uint16_t) {
    if (kind == 1) return CDlgGenVirtDVM(parent, c, record, c->Shared, engUnits, failed).DoModal();
    if (kind == 2) return CDlgGenVirtScope(parent, c, record, c->Shared, engUnits, prerunLine, failed).DoModal();
    return CDlgGenVirtSpectrum(parent, c, record, c->Shared, engUnits, failed).DoModal();
}

// The function-local static is built on the first call for each Code and reused after that.
// Page2Of keeps a pointer to it, which stays valid for the whole run.
template <int Code> const ChanDisplayFamily &DisplayOf() {
    static const ChanDisplayFamily f{HardKey(Code), PrepVirt, StartVirt<Code>, StopVirt<Code>, RunVirtDisplay, nullptr};
    return f;
}

// The title comes from the channel's own type code; VirtHardName turns a missing name into an
// empty string.
std::string Title(_genchan *c) { return VirtHardName(XdcrTypeOf(c)); }

// A Cat PCM channel may first compare its calibration with the data base's own (the
// row's scale and offset), then run the normal check or stop.
CalCheckResult *CalCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    // Only code 108 gets the extra prompts. After the optional comparison, any answer other than
    // Yes to the normal-check question returns nullptr, and GenVirtCalCheck is skipped. Every
    // other code goes straight to GenVirtCalCheck.
    if (XdcrTypeOf(c) == 108) {
        if (ChnMessage(nullptr, T("TEXT_DLG_COMPARE_AVT"), ChnBox::Question) == IDYES) {
            const _genvirtxdcr *r = VirtRecOf(c);
            if (r->PCMAVTCal) {
                // A single result is built from the record's data base scale and offset, and
                // GenXdcrCalChkInfo is told it has one entry.
                CalCheckResult avt{c, static_cast<_genxdcr *>(record), r->SigDataScale, r->SigDataOffset};
                GenXdcrCalChkInfo(&avt, 1);
            } else {
                ChnMessage(nullptr, T("TEXT_DLG_NO_AVT_CAL"));
            }
        }
        if (ChnMessage(nullptr, T("TEXT_DLG_RUN_NORMAL_CHECK"), ChnBox::Question) != IDYES) return nullptr;
    }
    return GenVirtCalCheck(c, node, nodeIndex, record, rate, 0);
}
int ZeroAdj(_genchan *c, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    // The request carries the channel's own type code, so the group zero adjust knows which
    // virtual type it is handling.
    return GenVirtGrpZeroAdj(TypedZeroAdjRequest{set, node, nodeIndex, XdcrTypeOf(c), 0, 0.0f, results, rate, 0});
}
int CalRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return GenVirtCalRun(CalRunShortRequest{c, node, nodeIndex, record, rate, 0});
}

// There is one static table per Code. Its display member points at the matching DisplayOf<Code>
// static, and its help context comes from VirtHelpContext for the same code.
template <int Code> const ChanPage2Family &Page2Of() {
    static const ChanPage2Family f{false, Title, &DisplayOf<Code>(), VirtHelpContext(Code), VirtSigLimits, CalCheck,
                                   ZeroAdj, CalRun};
    return f;
}
// Unknown codes fall back to 119's table, the same default HardKey uses.
const ChanPage2Family &Page2Family(int code) {
    switch (code) {
    case 107: return Page2Of<107>();
    case 108: return Page2Of<108>();
    case 109: return Page2Of<109>();
    case 111: return Page2Of<111>();
    case 117: return Page2Of<117>();
    default: return Page2Of<119>();
    }
}

// ---------------------------------------------------------------------------------
// The setup entry

INT_PTR RunPage1(_genchan *c, int *page2, const char *, const char *) {
    // The template is chosen by whether the channel's kind queries. The node and connector passed
    // are the channel's own fields, so ValidatePage's pointer comparisons skip the copy for this
    // caller.
    const UINT id = VirtKindQueries(VirtKindOfXdcrType(XdcrTypeOf(c))) ? IDD_VIRTPAGE1 : IDD_VIRTCATPAGE1;
    return CDlgVirtChanPage1(id, nullptr, c, VirtRecOf(c), page2, kVirtAll, c->NodeName, c->ConnID).DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    return CDlgVirtChanPage2(nullptr, c, VirtRecOf(c), back, page2, kSetAll).DoModal();
}

// Only the two page runners and the spec string builder are supplied; the other slots are empty or
// zero.
const ChanConfigFamily kVirtConfig{"", nullptr, 0, nullptr, nullptr, nullptr, RunPage1, RunPage2,
                                   XDVirtualBldSpecStr};

int Config(int code, _genchan *c, int mode) {
    // These channels come only from a data base row: a new channel or a copy of one is
    // made by group add, never here.
    if (c == nullptr || mode == 1 || mode == 3 || XdcrTypeOf(c) != code) return 0;
    // Every accepted mode, for example 0 or 2, leads to this same call with the fixed argument 2.
    return ChanConfigRun(kVirtConfig, c, 2, nullptr, nullptr);
}

} // namespace

// Codes without their own case, such as 107, 111 and 119, share one help context.
DWORD VirtHelpContext(int code) {
    switch (code) {
    case 108: return 1669;
    case 109: return 1670;
    case 117: return 1681;
    default: return 1668;
    }
}

// A null name becomes an empty string, so callers can format the result without checking it.
std::string VirtHardName(int code) {
    const char *name = XdcrVirtHardNameStr(code);
    return std::string(name != nullptr ? name : "");
}

// The signal range a calibrated channel's full scale is checked against: a Cat PCM
// channel's source counts, the others' raw data range.
void VirtSigLimits(_genchan *c, float *low, float *high) {
    // Code 108 takes its range from the source bit length. Every other code uses the row's signal
    // minimum and maximum as they are.
    const _genvirtxdcr *r = VirtRecOf(c);
    if (XdcrTypeOf(c) == 108) {
        *low = 0.0f;
        const double top = VirtPow2Minus1(r->SrcDataBitLength);
        *high = top > 3.4e38 ? INFINITY : static_cast<float>(top);
        return;
    }
    *low = r->SigDataMin;
    *high = r->SigDataMax;
}

// A channel with type code 0 gets no display and returns 0. Otherwise the code's family supplies
// the display. The unnamed pointer parameter is not used.
QEM_CAPI int GenVirtDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value,
                            int32_t flag) {
    const int code = XdcrTypeOf(c);
    if (code == 0) return 0;
    const ChanPage2Family &f = Page2Family(code);
    return ChanDisplayEntry(*f.display, c, node, nodeArg, kind, value, flag);
}

// Each generated entry returns 0 for a channel of another type. The record it passes fills
// GenVirtDisplay's unused pointer slot.
#define VIRT_DISPLAY(P, code)                                                                                       \
    QEM_CAPI int32_t P##Display(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value, int32_t flag) { \
        if (XdcrTypeOf(c) != code) return 0;                                                                           \
        return GenVirtDisplay(c, node, nodeArg, kind, c->XdcrRec, value, flag);                                      \
    }
// There is one display entry and, below, one config entry for each of the six type codes.
VIRT_DISPLAY(XDMS_VBUS, 107)
VIRT_DISPLAY(XDMS_CATPCM, 108)
VIRT_DISPLAY(XDMS_CATECM, 109)
VIRT_DISPLAY(XDMS_MPBSER, 111)
VIRT_DISPLAY(XDMS_DIOGPS, 117)
VIRT_DISPLAY(XDMS_DIOVBB, 119)
#undef VIRT_DISPLAY

#define VIRT_CONFIG(P, code)                                                                                        \
    QEM_CAPI int32_t P##Config(_genchan *c, int32_t mode, const char *, const char *) { return Config(code, c, mode); }
VIRT_CONFIG(XDMS_VBUS, 107)
VIRT_CONFIG(XDMS_CATPCM, 108)
VIRT_CONFIG(XDMS_CATECM, 109)
VIRT_CONFIG(XDMS_MPBSER, 111)
VIRT_CONFIG(XDMS_DIOGPS, 117)
VIRT_CONFIG(XDMS_DIOVBB, 119)
#undef VIRT_CONFIG

// ---------------------------------------------------------------------------------
// Page 1

BEGIN_MESSAGE_MAP(CDlgVirtChanPage1, CDlgChanPage1)
ON_BN_CLICKED(IDC_VIRTQUERY, OnQueryClicked)
ON_BN_CLICKED(IDC_VIRTDBINFO, OnDataBaseInfo)
ON_BN_CLICKED(IDC_PAGE2, OnPage2)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgVirtChanPage1::CDlgVirtChanPage1(UINT templateId, CWnd *parent, _genchan *channel, _genvirtxdcr *record,
                                     int *page2, int mode, char *node, char *connector)
    : CDlgChanPage1(templateId, parent, channel, record, mode == kVirtAll ? kSetAll : mode), m_pVirt(record),
      m_pPage2(page2), m_Mode(mode), m_Node(node), m_Connector(connector) {}

// The kind is read from the record's own type field, while RunPage1 reads it through the channel
// with XdcrTypeOf.
bool CDlgVirtChanPage1::Queries() const { return VirtKindQueries(VirtKindOfXdcrType(m_pVirt->Gen.XdcrType)) != 0; }

BOOL CDlgVirtChanPage1::OnInitDialog() {
    // The base class runs first, so m_pConnector, m_pShared and m_pChan are ready before the
    // connector combo is filled.
    CDlgChanPage1::OnInitDialog();
    ::CenterWindow(m_hWnd);
    const int code = m_pVirt->Gen.XdcrType;
    SetWindowText(FormatString("%s Channel [1 of 2]", VirtHardName(code).c_str()).c_str());
    // The buffer has room for a node name, an item ID and two more characters, and is zeroed
    // before FormNetworkConnID writes the channel's own connection text.
    char own[QEM_NODENAME_SIZE + QEM_ITEM_ID_SIZE + 2] = {};
    FormNetworkConnID(m_pChan->NodeName, m_pChan->ConnID, own);
    // Querying kinds may choose among the available virtual connections. Other kinds show only
    // their own connection, locked.
    if (Queries()) {
        _tstrList *list = nullptr;
        ListAvailVirtualNetConn(m_pShared, m_pChan->HardType, &list, m_pChan->NodeName, m_pChan->ConnID);
        for (_tstrList *e = list; e != nullptr; e = e->next) m_pConnector->AddString(e->text);
        // The strings are already copied into the combo, so the list is freed here.
        TStrListDest(&list);
        // -1 searches from the start of the list. If the channel's own text is missing, the
        // selection stays as it was.
        m_pConnector->SelectString(-1, own);
    } else {
        m_pConnector->AddString(own);
        m_pConnector->SetCurSel(0);
        m_pConnector->EnableWindow(FALSE);
    }
    if (Queries()) FillDesiredRates();
    FillOutputDataType(false);
    FillStaleAndInvalid(false);
    return TRUE;
}

void CDlgVirtChanPage1::FillDesiredRates() {
    auto *combo = static_cast<CComboBox *>(GetDlgItem(IDC_VIRTQUERYRATE));
    int16_t count = 0;
    const char *const *list = GetChanSampleRateList(m_pShared, 111, &count, nullptr);
    m_RateRow = -1;
    for (int i = 0; list != nullptr && i < count; ++i) {
        combo->AddString(list[i]);
        const float v = strtof(list[i], nullptr);
        // m_RateRow keeps the first row whose value is within 1e-6 of QueryRate. For example, a
        // QueryRate of 10 against the rows "1", "10", "100" gives row 1.
        if (m_RateRow < 0 && FloatsEqual(&m_pVirt->QueryRate, &v, 1e-6f)) m_RateRow = i;
    }
    // An empty request string leaves nothing to query, so querying is forced off and its checkbox
    // is locked. The next block then unchecks it and disables the rate combo.
    if (m_pVirt->Request[0] == '\0') {
        m_pVirt->ActiveQuery = 0;
        GetDlgItem(IDC_VIRTQUERY)->EnableWindow(FALSE);
    }
    if (m_pVirt->ActiveQuery) {
        CheckDlgButton(IDC_VIRTQUERY, BST_CHECKED);
        // If no row matched, the last rate is selected. With an empty list, count minus 1 is -1,
        // which clears the selection.
        combo->SetCurSel(m_RateRow >= 0 ? m_RateRow : combo->GetCount() - 1);
    } else {
        CheckDlgButton(IDC_VIRTQUERY, BST_UNCHECKED);
        combo->SetCurSel(-1);
        combo->EnableWindow(FALSE);
    }
}

void CDlgVirtChanPage1::FillOutputDataType(bool signalUnits) {
    char name[64] = {};
    // Every call in this file passes false, so the record's raw data type name is what is shown.
    if (signalUnits) snprintf(name, sizeof name, "[Signal Units]");
    else GetDataTypeString(name, static_cast<int>(m_pVirt->SigDataType), 0);
    SetDlgItemText(IDC_VIRTRAWTYPE, name);
    // ReadOutputDataType later writes this back: 32 when the box is checked, otherwise the
    // record's raw type.
    CheckDlgButton(IDC_VIRTFLOAT, m_pChan->ChanDataType == 32 ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgVirtChanPage1::FillStaleAndInvalid(bool keepInvalid) {
    auto *stale = static_cast<CEdit *>(GetDlgItem(IDC_VIRTSTALE));
    auto *invalid = static_cast<CEdit *>(GetDlgItem(IDC_VIRTINVALID));
    stale->LimitText(15);
    // A negative expiration shows as an empty edit.
    stale->SetWindowText(m_pVirt->Expires < 0.0f ? "" : FloatText(m_pVirt->Expires).c_str());
    // The stale and invalid edits can be edited only when the channel has valid flags.
    const BOOL on = m_pChan->HasValidFlags ? TRUE : FALSE;
    stale->EnableWindow(on);
    // With keepInvalid set, only the stale edit is refreshed, and the invalid value and its units
    // are left as they are.
    if (keepInvalid) return;
    invalid->LimitText(15);
    invalid->SetWindowText(FloatText(m_pVirt->Invalid).c_str());
    SetDlgItemText(IDC_VIRTINVUNITS, m_pChan->Units);
    invalid->EnableWindow(on);
}

void CDlgVirtChanPage1::OnQueryClicked() {
    auto *combo = static_cast<CComboBox *>(GetDlgItem(IDC_VIRTQUERYRATE));
    // Checking the box enables the combo and selects the last rate. Unchecking clears the
    // selection and disables the combo.
    if (IsDlgButtonChecked(IDC_VIRTQUERY) == BST_CHECKED) {
        combo->EnableWindow(TRUE);
        combo->SetCurSel(combo->GetCount() - 1);
    } else {
        combo->SetCurSel(-1);
        combo->EnableWindow(FALSE);
    }
}

int CDlgVirtChanPage1::ReadDesiredRate() {
    // Non-querying kinds have no rate controls and always pass. An unchecked box stores a rate of
    // 0.
    if (!Queries()) return 1;
    m_pVirt->ActiveQuery = IsDlgButtonChecked(IDC_VIRTQUERY) == BST_CHECKED ? 1 : 0;
    if (!m_pVirt->ActiveQuery) {
        m_pVirt->QueryRate = 0.0f;
        return 1;
    }
    // At most 15 characters are read. With no row selected the text is empty, so the page is
    // refused.
    const std::string text = ChnItemText(this, IDC_VIRTQUERYRATE, 15);
    if (text.empty()) {
        ChnMessage(this, T("TEXT_DLG_QUERY_RATE_EMPTY"));
        return 0;
    }
    m_pVirt->QueryRate = strtof(text.c_str(), nullptr);
    return 1;
}

int CDlgVirtChanPage1::ReadOutputDataType() {
    m_pChan->ChanDataType =
        IsDlgButtonChecked(IDC_VIRTFLOAT) == BST_CHECKED ? 32 : static_cast<int32_t>(m_pVirt->SigDataType);
    return 1;
}

int CDlgVirtChanPage1::ReadStaleExpiration() {
    float v = 0.0f;
    // Unreadable text and negative values are refused; zero is accepted.
    if (!ChnReadFloat(this, IDC_VIRTSTALE, &v) || v < 0.0f) {
        ChnMessage(this, T("TEXT_DLG_STALE_NEGATIVE"));
        return 0;
    }
    m_pVirt->Expires = v;
    return 1;
}

int CDlgVirtChanPage1::ReadInvalidValue() {
    float v = 0.0f;
    if (!ChnReadFloat(this, IDC_VIRTINVALID, &v)) {
        ChnMessage(this, T("TEXT_DLG_INVALID_UNDEF"));
        return 0;
    }
    m_pVirt->Invalid = v;
    // The value is stored before ChkInvalidValue runs, so a rejection still leaves it in the
    // record.
    return ChkInvalidValue(m_hWnd, m_pChan, 2);
}

int CDlgVirtChanPage1::ValidatePage() {
    if (!ValidateCommon()) return 0;
    // The reads run in order and stop at the first failure. Values read before that point are
    // already written into the record and stay there.
    if (!ReadDesiredRate() || !ReadOutputDataType() || !ReadStaleExpiration() || !ReadInvalidValue()) return 0;
    ChanBoardWarnings(this, m_pChan);
    // The copy happens only when the caller gave its own buffers. Comparing the pointers skips a
    // copy from a field onto itself.
    if (m_Node != nullptr && m_Node != m_pChan->NodeName) ChnCopy(m_Node, QEM_NODENAME_SIZE, m_pChan->NodeName);
    if (m_Connector != nullptr && m_Connector != m_pChan->ConnID)
        ChnCopy(m_Connector, QEM_ITEM_ID_SIZE, m_pChan->ConnID);
    // The consistency check's result is not tested. Once the reads pass, the page always returns
    // 1.
    ChkGenVirtConsistent(m_hWnd, m_pChan, 0, 1);
    return 1;
}

void CDlgVirtChanPage1::OnOK() {
    // A failed validation leaves the dialog open, and ValidatePage has already shown its own
    // message.
    if (ValidatePage()) EndDialog(IDOK);
}

void CDlgVirtChanPage1::OnPage2() {
    if (!ValidatePage()) return;
    // The flag tells the caller to open page 2 next. The dialog still ends with IDOK.
    if (m_pPage2 != nullptr) *m_pPage2 = 1;
    EndDialog(IDOK);
}

// The info box opens modally over this page and does not change the channel.
void CDlgVirtChanPage1::OnDataBaseInfo() { CDlgVirtDBInfo(this, m_pChan).DoModal(); }
void CDlgVirtChanPage1::OnHelp() { ChnHelp(this, VirtHelpContext(m_pVirt->Gen.XdcrType)); }

// ---------------------------------------------------------------------------------
// Page 2

CDlgVirtChanPage2::CDlgVirtChanPage2(CWnd *parent, _genchan *channel, _genvirtxdcr *record, int *page1, int *page2,
                                     int mode)
    : CDlgBridgePage2(IDD_VIRTPAGE2, parent, channel, record, page1, page2, mode, Page2Family(record->Gen.XdcrType)),
      m_pVirt(record) {}

// ---------------------------------------------------------------------------------
// Dialog 458

CDlgVirtDBInfo::CDlgVirtDBInfo(CWnd *parent, _genchan *channel) : CDlgCommon(IDD_VIRTDBINFO, parent), m_pChan(channel) {}

BOOL CDlgVirtDBInfo::OnInitDialog() {
    // CDialog::OnInitDialog is called directly, so CDlgCommon's own initialization is not run
    // here.
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(FormatString("%s Data Base Parameters", VirtHardName(XdcrTypeOf(m_pChan)).c_str()).c_str());
    char text[2048] = {};
    // The buffer's size is passed, so VirtDBInfoText writes at most 2048 bytes into the zeroed
    // buffer.
    VirtDBInfoText(m_pChan, text, sizeof text);
    SetDlgItemText(IDC_VIRTDBTEXT, text);
    return TRUE;
}
