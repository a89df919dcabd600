// The shunt calibration tools: which tool (404), the gage and bridge factors (416), the
// known shunt (417), the equivalent strain of each shunt (418) and the engineering value
// of each shunt scaled from a known one (419).
#include <stdio.h>

#include <cmath>

#include "shunttools.h"
#include "caltools_ids.h"
#include "chantabs.h"

namespace {

constexpr float kMinGageFactor = 0.1f;
constexpr float kMaxGageFactor = 10.0f;

std::string GOrUnknown(float v) { return v != 0.0f ? ChnG(v) : std::string("???"); }

// The shunt modes of the record with their resistance in ohms.
template <typename Value>
std::vector<ShuntLine> ShuntModes(TSharedGlobal *shared, const _genxdcr *record, Value value) {
    std::vector<ShuntLine> lines;
    // Shunt modes are the cal modes from this index upward. A negative index means the record has
    // none, and the list stays empty.
    const int first = Get1stShuntCalIdx(record);
    TQemLabels names = GetCalModeStrArray(shared, record);
    // With no shunt modes or no names the result is empty, so Show clears the list box and
    // NearestShuntLine gives -1.
    if (first < 0 || names == nullptr) return lines;
    const int modes = GetNumCalModes(record);
    // The name is looked up by absolute cal-mode index i, but the resistance by offset from the
    // first shunt mode. For example, with first 2 and 5 modes, names[2..4] pair with resistances
    // 0..2.
    for (int i = first; i < modes; ++i) {
        // Scaled by 1000, as ShuntSpanLines scales the known shunt, so both resistances reach the
        // formulas in the same unit.
        const float ohms = GetShuntResistFromIdx(shared, record, i - first) * 1000.0f;
        // A null name becomes an empty string so the line can still be built.
        lines.push_back({names[i] != nullptr ? names[i] : "", value(ohms)});
    }
    return lines;
}

} // namespace

// The lambda captures the parameters by reference. That holds because ShuntModes calls it only
// while this function is running. Each line's value is GetEquivShuntStrain of that shunt's
// resistance with the direction, bridge resistance and both factors.
std::vector<ShuntLine> EquivStrainLines(TSharedGlobal *shared, const _genxdcr *record, int upScale, float bridgeOhms,
                                        float gageFactor, float bridgeFactor) {
    return ShuntModes(shared, record, [&](float ohms) {
        return GetEquivShuntStrain(upScale, bridgeOhms, ohms, gageFactor, bridgeFactor);
    });
}

// The known shunt gets the same ×1000 as the table's resistances, so the ratio
// ScaleByLeadWireRatio forms compares like with like. The known value is scaled for each shunt.
std::vector<ShuntLine> ShuntSpanLines(TSharedGlobal *shared, const _genxdcr *record, float bridgeOhms,
                                      float knownShunt, float knownValue) {
    return ShuntModes(shared, record, [&](float ohms) {
        return ScaleByLeadWireRatio(bridgeOhms, ohms, knownShunt * 1000.0f, knownValue);
    });
}

// Linear scan keeping the smallest absolute distance, computed in double.
int NearestShuntLine(const std::vector<ShuntLine> &lines, float value) {
    int best = -1;
    double bestDistance = 0.0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const double d = std::fabs(static_cast<double>(lines[i].value) - value);
        // The first line is taken unconditionally, and `<=` lets later ties win. For example,
        // values 10, 20, 30 searched for 25 give distances 15, 5, 5, so the result is 2. If the
        // value is NaN every later comparison fails, so the result stays 0.
        if (best < 0 || d <= bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

// Used by CDlgEquivStrain when no bridge factor is passed in. Any type but 1 and 2, including
// negative ones, gives 1.
float DefaultBridgeFactor(int bridgeType) {
    switch (bridgeType) {
    case 1: return 4.0f;
    case 2: return 2.0f;
    default: return 1.0f;
    }
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgShuntTools, CDlgCommon)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgShuntTools::CDlgShuntTools(CWnd *parent, int *option) : CDlgCommon(IDD_SHUNTTOOLS, parent), m_pOption(option) {}

// The radio is preselected from *m_pOption. Any value but 1 or 2 leaves both unchecked, so OnOK
// refuses until one is picked.
BOOL CDlgShuntTools::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    if (*m_pOption == 1) CheckDlgButton(IDC_ST_STRAINS, BST_CHECKED);
    else if (*m_pOption == 2) CheckDlgButton(IDC_ST_KNOWN, BST_CHECKED);
    return TRUE;
}

void CDlgShuntTools::OnOK() {
    // *m_pOption is written only when a button is checked. Otherwise it stays unchanged and the
    // dialog stays open after the message.
    if (IsDlgButtonChecked(IDC_ST_STRAINS) == BST_CHECKED) *m_pOption = 1;
    else if (IsDlgButtonChecked(IDC_ST_KNOWN) == BST_CHECKED) *m_pOption = 2;
    else {
        ChnMessage(this, T("TEXT_DLG_NO_SHUNT_OPTION"));
        return;
    }
    EndDialog(IDOK);
}

void CDlgShuntTools::OnHelp() { ChnHelp(this, 2817); }

// ---------------------------------------------------------------------------------

CDlgGageBridgeFactors::CDlgGageBridgeFactors(CWnd *parent, float *gageFactor, float *bridgeFactor)
    : CDlgCommon(IDD_GAGEBRIDGEFACTORS, parent), m_pGageFactor(gageFactor), m_pBridgeFactor(bridgeFactor) {}

BOOL CDlgGageBridgeFactors::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Both edits are cut at 15 characters.
    static_cast<CEdit *>(GetDlgItem(IDC_GAGEFACTOR))->LimitText(15);
    static_cast<CEdit *>(GetDlgItem(IDC_BRIDGEFACTOR))->LimitText(15);
    // Shown with three decimals and a minimum width of 5, e.g. 2 shows as "2.000".
    SetDlgItemText(IDC_GAGEFACTOR, FormatString("%5.3f", static_cast<double>(*m_pGageFactor)).c_str());
    SetDlgItemText(IDC_BRIDGEFACTOR, FormatString("%5.3f", static_cast<double>(*m_pBridgeFactor)).c_str());
    return TRUE;
}

// Gage is read and checked first. If it is refused, neither output is written and the dialog stays
// open.
void CDlgGageBridgeFactors::OnOK() {
    float gage = 0.0f, bridge = 0.0f;
    // Inclusive range: 0.1 and 10 themselves are accepted, while 0.09 or 10.5 is refused with both
    // bounds in the message.
    if (!ChnReadFloat(this, IDC_GAGEFACTOR, &gage) || gage < kMinGageFactor || gage > kMaxGageFactor) {
        ChnMessage(this, F("TEXT_DLG_GAGE_RANGE", static_cast<double>(kMinGageFactor),
                           static_cast<double>(kMaxGageFactor)));
        return;
    }
    // A good gage factor is kept even when the bridge factor is then refused.
    *m_pGageFactor = gage;
    // Only zero or an unreadable field is refused, so a negative bridge factor is accepted.
    if (!ChnReadFloat(this, IDC_BRIDGEFACTOR, &bridge) || bridge == 0.0f) {
        ChnMessage(this, T("TEXT_DLG_BRIDGEFACTOR_ZERO"));
        return;
    }
    *m_pBridgeFactor = bridge;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------

CDlgKnownShunt::CDlgKnownShunt(CWnd *parent, float *knownShunt, float *knownValue, const char *units)
    : CDlgCommon(IDD_KNOWNSHUNT, parent), m_pShunt(knownShunt), m_pValue(knownValue),
      m_Units(units != nullptr ? units : "") {}

BOOL CDlgKnownShunt::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    static_cast<CEdit *>(GetDlgItem(IDC_KS_SHUNT))->LimitText(15);
    static_cast<CEdit *>(GetDlgItem(IDC_KS_VALUE))->LimitText(15);
    // A zero value opens as an empty field rather than "0", so a first use starts blank.
    SetDlgItemText(IDC_KS_SHUNT, *m_pShunt != 0.0f ? FloatText(*m_pShunt).c_str() : "");
    SetDlgItemText(IDC_KS_VALUE, *m_pValue != 0.0f ? FloatText(*m_pValue).c_str() : "");
    // The units come from the constructor, where a null pointer became an empty string.
    SetDlgItemText(IDC_KS_UNITS, FormatString("Eng Value (%s)", m_Units.c_str()).c_str());
    return TRUE;
}

void CDlgKnownShunt::OnOK() {
    float shunt = 0.0f, value = 0.0f;
    // `!(shunt > 0.0f)` refuses zero, negatives and NaN alike.
    if (!ChnReadFloat(this, IDC_KS_SHUNT, &shunt) || !(shunt > 0.0f)) {
        ChnMessage(this, T("TEXT_DLG_KNOWN_SHUNT_POS"));
        return;
    }
    *m_pShunt = shunt;
    // The engineering value only has to be nonzero, so negative values pass.
    if (!ChnReadFloat(this, IDC_KS_VALUE, &value) || value == 0.0f) {
        ChnMessage(this, T("TEXT_DLG_KNOWN_VALUE_ZERO"));
        return;
    }
    *m_pValue = value;
    EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgShuntList, CDlgCommon)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDlgShuntList::CDlgShuntList(UINT templateId, CWnd *parent, TSharedGlobal *shared, void *record, float bridgeOhms,
                             int *mode, float *value)
    : CDlgCommon(templateId, parent), m_pShared(shared), m_pRecord(static_cast<_genxdcr *>(record)),
      m_BridgeOhms(bridgeOhms), m_pMode(mode), m_pValue(value), m_pHeading(new CResTabCaption(&m_List)),
      m_Face(GetSysColor(COLOR_BTNFACE)) {}

// The heading control is created with new in the constructor and owned here.
CDlgShuntList::~CDlgShuntList() { delete m_pHeading; }

// Binds m_List and the heading to their controls. It runs inside CDialog::OnInitDialog, which is
// why subclasses call the base OnInitDialog before touching the list.
void CDlgShuntList::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SL_LIST, m_List);
    DDX_Control(dx, IDC_SL_HEADING, *m_pHeading);
}

BOOL CDlgShuntList::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The tab in each line and header ("%s\t%g", "Cal Mode\t...") splits mode and value into the
    // columns set here.
    ChnListTabStops(this, m_List, m_pHeading, {0.5});
    return TRUE;
}

void CDlgShuntList::Show(const std::vector<ShuntLine> &lines, int row, const std::string &header) {
    // The lines are kept so that Choose returns the exact float behind a row rather than its %g
    // text.
    m_Lines = lines;
    // Redraw is off while the list is emptied and refilled, so it repaints once at the end.
    m_List.SetRedraw(FALSE);
    m_List.ResetContent();
    for (const ShuntLine &l : m_Lines)
        m_List.AddString(FormatString("%s\t%g", l.mode.c_str(), static_cast<double>(l.value)).c_str());
    m_List.SetRedraw(TRUE);
    // A row of -1 (NearestShuntLine without lines) leaves nothing selected.
    m_List.SetCurSel(row);
    m_pHeading->ResetContent();
    m_pHeading->AddString(header.c_str());
}

bool CDlgShuntList::Choose() {
    // The row is checked against m_Lines, so a selection of -1 or a stale row writes nothing.
    const int row = m_List.GetCurSel();
    if (row < 0 || row >= static_cast<int>(m_Lines.size())) return false;
    *m_pMode = row + Get1stShuntCalIdx(m_pRecord);
    *m_pValue = m_Lines[static_cast<size_t>(row)].value;
    // The mode written is the absolute cal-mode index, undoing ShuntModes' offset. For example,
    // with the first shunt mode at 2, row 1 gives mode 3.
    return true;
}

HBRUSH CDlgShuntList::OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
    // Only the heading is painted in the button-face colour, with the member brush made from that
    // colour in the constructor. Every other control gets the default handling.
    if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_SL_HEADING) {
        dc->SetBkColor(GetSysColor(COLOR_BTNFACE));
        return &m_Face;
    }
    return CWnd::OnCtlColor(dc, wnd, kind);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgEquivStrain, CDlgShuntList)
ON_BN_CLICKED(IDC_ES_EDIT, OnEditFactors)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgEquivStrain::CDlgEquivStrain(CWnd *parent, TSharedGlobal *shared, void *record, int bridgeType, float resistance,
                                 int upScale, int *mode, float *value, float *gageFactor, float *bridgeFactor)
    : CDlgShuntList(IDD_EQUIVSTRAIN, parent, shared, record, resistance, mode, value), m_BridgeType(bridgeType),
      m_UpScale(upScale), m_pGageSource(gageFactor), m_pBridgeSource(bridgeFactor) {}

BOOL CDlgEquivStrain::OnInitDialog() {
    // The base runs first so the list and heading are bound before Fill uses them.
    CDlgShuntList::OnInitDialog();
    const char *typeName = "";
    // The type name is used only for an index 0..3 with non-null tables. Otherwise the label has
    // no name.
    if (m_pShared != nullptr && m_pShared->BridgeTypeNames != nullptr && m_BridgeType >= 0 && m_BridgeType < 4 &&
        m_pShared->BridgeTypeNames[m_BridgeType] != nullptr)
        typeName = m_pShared->BridgeTypeNames[m_BridgeType];
    // The cast drops the fraction: 350.6 ohms shows as "350 Ohm ... Circuit".
    SetDlgItemText(IDC_SL_CIRCUIT, FormatString("%d Ohm %s Circuit", static_cast<int>(m_BridgeOhms), typeName).c_str());
    SetDlgItemText(IDC_ES_TARGET, m_UpScale ? "Up Scale Shunt" : "Down Scale Shunt");
    // Factors that come from the channel are edited there, not here.
    const bool given = m_pGageSource != nullptr || m_pBridgeSource != nullptr;
    // Without sources the gage factor starts at 2 and the bridge factor at the type's default. If
    // only one source is given, the other still takes its default, yet editing stays disabled.
    m_GageFactor = m_pGageSource != nullptr ? *m_pGageSource : 2.0f;
    m_BridgeFactor = m_pBridgeSource != nullptr ? *m_pBridgeSource : DefaultBridgeFactor(m_BridgeType);
    GetDlgItem(IDC_ES_EDIT)->EnableWindow(given ? FALSE : TRUE);
    // The first row is preselected when the dialog opens.
    m_Sel = 0;
    Fill();
    return TRUE;
}

// Recomputes every line from the current factors and rewrites both factor labels to match.
void CDlgEquivStrain::Fill() {
    Show(EquivStrainLines(m_pShared, m_pRecord, m_UpScale, m_BridgeOhms, m_GageFactor, m_BridgeFactor), m_Sel,
         "Cal Mode\tMicrostrain");
    SetDlgItemText(IDC_ES_GAGE, FormatString("Gage Factor = %5.3f", static_cast<double>(m_GageFactor)).c_str());
    SetDlgItemText(IDC_ES_BRIDGE, FormatString("Bridge Factor = %5.3f", static_cast<double>(m_BridgeFactor)).c_str());
}

void CDlgEquivStrain::OnEditFactors() {
    // The factors stay this dialog's own; the channel's are edited on its page.
    CDlgGageBridgeFactors factors(this, &m_GageFactor, &m_BridgeFactor);
    // On cancel the list is not rebuilt.
    if (factors.DoModal() != IDOK) return;
    // The user's row is kept across the refill. The record is unchanged, so the same row names the
    // same mode.
    m_Sel = m_List.GetCurSel();
    Fill();
}

void CDlgEquivStrain::OnOK() {
    // Without a selection nothing happens and no message is shown; the dialog stays open.
    if (Choose()) EndDialog(IDOK);
}

void CDlgEquivStrain::OnHelp() { ChnHelp(this, 2818); }

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgShuntSpanEquiv, CDlgShuntList)
ON_BN_CLICKED(IDC_SS_EDIT, OnKnownShunt)
ON_COMMAND(IDC_SS_OPENEDIT, OnKnownShunt)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgShuntSpanEquiv::CDlgShuntSpanEquiv(CWnd *parent, TSharedGlobal *shared, void *record, float resistance, int *mode,
                                       float *value, const char *units)
    : CDlgShuntList(IDD_SHUNTSPANEQUIV, parent, shared, record, resistance, mode, value),
      m_Units(units != nullptr ? units : "") {}

BOOL CDlgShuntSpanEquiv::OnInitDialog() {
    CDlgShuntList::OnInitDialog();
    m_KnownShunt = m_KnownValue = 0.0f;
    Fill();
    // The known shunt is asked for once the list is up.
    PostMessage(WM_COMMAND, IDC_SS_OPENEDIT, 0);
    return TRUE;
}

void CDlgShuntSpanEquiv::Fill() {
    // CDlgKnownShunt accepts only a positive shunt and a nonzero value. Until it has done so, both
    // are zero and this branch is skipped.
    if (m_KnownShunt != 0.0f && m_KnownValue != 0.0f) {
        const std::vector<ShuntLine> lines =
            ShuntSpanLines(m_pShared, m_pRecord, m_BridgeOhms, m_KnownShunt, m_KnownValue);
        Show(lines, NearestShuntLine(lines, m_KnownValue), FormatString("Cal Mode\t(%s)", m_Units.c_str()));
    } else {
        // Without known values only the heading is written, and the list keeps what it had:
        // nothing on the first opening.
        m_pHeading->ResetContent();
        m_pHeading->AddString(FormatString("Cal Mode\t(%s)", m_Units.c_str()).c_str());
    }
    SetDlgItemText(IDC_SL_CIRCUIT, FormatString("%d Ohm Bridge Circuit", static_cast<int>(m_BridgeOhms)).c_str());
    SetDlgItemText(IDC_SS_SHUNT, FormatString("Known Shunt = %s KOhms", GOrUnknown(m_KnownShunt).c_str()).c_str());
    SetDlgItemText(IDC_SS_VALUE, FormatString("Known Eng Value = %s", GOrUnknown(m_KnownValue).c_str()).c_str());
}

void CDlgShuntSpanEquiv::OnKnownShunt() {
    CDlgKnownShunt known(this, &m_KnownShunt, &m_KnownValue, m_Units.c_str());
    // The list is rebuilt only when both values were accepted.
    if (known.DoModal() == IDOK) Fill();
}

void CDlgShuntSpanEquiv::OnOK() {
    // Unlike the equivalent-strain list, an empty selection is reported to the user.
    if (!Choose()) {
        ChnMessage(this, T("TEXT_DLG_NOTHING_SELECTED"));
        return;
    }
    EndDialog(IDOK);
}

void CDlgShuntSpanEquiv::OnHelp() { ChnHelp(this, 2819); }
