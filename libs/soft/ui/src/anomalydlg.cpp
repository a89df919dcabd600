// The anomaly detector: one float input watched over a window of samples, one output
// bit per detector switched on (flat line, drift, limits, kurtosis).
#include <stdio.h>
#include <string.h>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"
#include "format.h"

namespace {

// Control ids of the anomaly dialog; the check boxes and value edits are tied to their detectors
// in kDetectors below.
enum : int {
    IDC_AN_RATE = 21026,
    IDC_AN_UNITS = 21027,
    IDC_AN_ON1 = 21550,
    IDC_AN_ON2 = 21551,
    IDC_AN_ON3 = 21552,
    IDC_AN_ON4 = 21553,
    IDC_AN_FLAT = 21560,
    IDC_AN_DRIFT = 21561,
    IDC_AN_LIMMIN = 21562,
    IDC_AN_LIMMAX = 21563,
    IDC_AN_KURT = 21564,
};

// Auto check boxes flip their own state on a click, so Toggle reads the new state.
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;

const AfxDlgItem kAnomaly[] = {
    SFT_VARIANT_ROWS,
    {IDC_AN_UNITS, AfxCtl::Static, kSftLabel, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Sample Rate (based on Window size)"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Window Samples", 0, 0, 0, 0, 6},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "==>>", 0, 0, 0, 0, 6},
    {IDC_AN_RATE, AfxCtl::Static, kSftLabel, "Static", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bit 1 : Flat Line Detect"},
    {IDC_AN_ON1, AfxCtl::Button, kCheck, "On", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Range Gate = ", 0, 0, 0, 0, 7},
    {IDC_AN_FLAT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bit 2 : Drift Detect"},
    {IDC_AN_ON2, AfxCtl::Button, kCheck, "On", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Mean Gate = ", 0, 0, 0, 0, 8},
    {IDC_AN_DRIFT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bit 3 : Limit Detect"},
    {IDC_AN_ON3, AfxCtl::Button, kCheck, "On", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Minimum  = ", 0, 0, 0, 0, 9},
    {IDC_AN_LIMMIN, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Maximum = ", 0, 0, 0, 0, 9},
    {IDC_AN_LIMMAX, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bit 4 : Kurtosis Detect"},
    {IDC_AN_ON4, AfxCtl::Button, kCheck, "On", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Maximum = ", 0, 0, 0, 0, 10},
    {IDC_AN_KURT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Note : The Description is initialized on selection of the input channel.",
     0, 0, 0, 0, 11},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {521, "Anomaly Detect Computed Channel", 360, 0, "Helv", 8, kAnomaly, sizeof kAnomaly / sizeof kAnomaly[0]},
};
// Registers the template during static initialisation, before any dialog can be created; the bool
// itself is never read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Each detector: its box, bit, value edits, the message of each edit and its fields.
struct Detector {
    int box;
    uint8_t bit;
    int edits[2];
    int messages[2];
    float _anom_detect::*fields[2];
};
// One bit per detector, 1, 2, 4 and 8; only the limit detector uses both edit slots, and the
// others mark the unused slot with edit 0 and a null field.
const Detector kDetectors[] = {
    {IDC_AN_ON1, 1, {IDC_AN_FLAT, 0}, {kSftFlatGateUndefined, 0}, {&_anom_detect::FlatLineGate, nullptr}},
    {IDC_AN_ON2, 2, {IDC_AN_DRIFT, 0}, {kSftDriftGateUndefined, 0}, {&_anom_detect::DriftGate, nullptr}},
    {IDC_AN_ON3,
     4,
     {IDC_AN_LIMMIN, IDC_AN_LIMMAX},
     {kSftLimitMinUndefined, kSftLimitMaxUndefined},
     {&_anom_detect::Limit_Min, &_anom_detect::Limit_Max}},
    {IDC_AN_ON4, 8, {IDC_AN_KURT, 0}, {kSftKurtosisUndefined, 0}, {&_anom_detect::Kurtosis_Max, nullptr}},
};

class CDlgAnomDetect : public CDlgGenSoftVariant {
public:
    CDlgAnomDetect(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(521, parent, item, 1806), m_pParms(static_cast<_anom_detect *>(item->Parms)) {
        // The combo box is heap-made here and deleted in the destructor.
        m_pInput = new CComboBox;
    }
    ~CDlgAnomDetect() override { delete m_pInput; }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        for (int id : {int(IDC_SOFT_PARM), int(IDC_AN_FLAT), int(IDC_AN_DRIFT), int(IDC_AN_LIMMIN), int(IDC_AN_LIMMAX),
                       int(IDC_AN_KURT)})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        char buf[32];
        // Factor is shown as a whole number through a long cast.
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(m_pParms->Factor));
        SetDlgItemText(IDC_SOFT_PARM, buf);
        // Each detector's box follows its bit in ActiveBitMap, and its edits are enabled only when
        // it is on; with ActiveBitMap 5, for example, flat line (1) and limits (4) are ticked and
        // filled, and drift and kurtosis stay empty and disabled.
        for (const Detector &d : kDetectors) {
            const bool on = (m_pParms->ActiveBitMap & d.bit) != 0;
            static_cast<CButton *>(GetDlgItem(d.box))->SetCheck(on ? 1 : 0);
            // Stops at the first edit id of 0, so single-edit detectors run this once.
            for (int k = 0; k < 2 && d.edits[k] != 0; ++k) {
                if (on)
                    SetDlgItemText(d.edits[k], FormatString("%g", m_pParms->*d.fields[k]).c_str());
                GetDlgItem(d.edits[k])->EnableWindow(on);
            }
        }
        FillInputList();
        UpdateRate();
        return TRUE;
    }
    void FillInputList() override {
        SftFillInputCombo(*m_pInput, m_pItem, {SftFloatOnly});
        ShowUnits(firstWord());
    }
    int TakeInputChannel(bool report) { return SftTakeInput(this, m_pItem, IDC_SOFT_INPUT, report) ? 1 : 0; }
    // Choosing a channel puts its description and units in the dialog and loads its full-scale
    // range into the limit edits, even while the limit detector is switched off; the rate label is
    // then updated.
    void OnSelChangeInput() {
        const std::string id = firstWord();
        char *desc = nullptr;
        if (!id.empty() && GetChanDesc(id.c_str(), m_pShared, &desc) && desc != nullptr)
            SetDlgItemText(IDC_SOFT_DESC, desc);
        ShowUnits(id);
        float lo = 0.0f, hi = 0.0f;
        if (!id.empty() && GetChanFS(id.c_str(), m_pShared, &lo, &hi)) {
            SetDlgItemText(IDC_AN_LIMMIN, FormatString("%g", lo).c_str());
            SetDlgItemText(IDC_AN_LIMMAX, FormatString("%g", hi).c_str());
        }
        UpdateRate();
    }
    void UpdateRate() { SftShowWindowRate(this, m_pItem, IDC_AN_RATE, &m_pParms->Factor, ANOM_DETECTSetRate); }
    void OnOn1() { Toggle(kDetectors[0]); }
    void OnOn2() { Toggle(kDetectors[1]); }
    void OnOn3() { Toggle(kDetectors[2]); }
    void OnOn4() { Toggle(kDetectors[3]); }
    // Checks run in order and stop at the first failure with its message and a 0: node and ID,
    // input channel, description, detector bits, each active detector's values, then the window
    // size and the type's verify.
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        if (!TakeInputChannel(true))
            return 0;
        ANOM_DETECTSetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        uint8_t bits = 0;
        for (const Detector &d : kDetectors)
            if (static_cast<CButton *>(GetDlgItem(d.box))->GetCheck())
                bits = static_cast<uint8_t>(bits | d.bit);
        m_pParms->ActiveBitMap = bits;
        // ActiveBitMap is already written before an empty selection is rejected, so a refused OK
        // still leaves it at 0.
        if (bits == 0) {
            SftMessage(this, SftString(kSftAnomNone));
            return 0;
        }
        // Only active detectors' values are read; an unreadable one shows that edit's own message.
        for (const Detector &d : kDetectors) {
            if (!(bits & d.bit))
                continue;
            for (int k = 0; k < 2 && d.edits[k] != 0; ++k)
                if (!QemReadNumber(this, d.edits[k], 16, "%g", &(m_pParms->*d.fields[k]))) {
                    SftMessage(this, SftString(d.messages[k]));
                    return 0;
                }
        }
        if (!QemReadNumber(this, IDC_SOFT_PARM, 16, "%ld", &m_pParms->Factor)) {
            SftMessage(this, SftString(kSftWindowUndefined));
            return 0;
        }
        m_pItem->FSMin = 0.0f;
        // The full scale spans the bits in use, so flat line plus kurtosis gives 0 to 9.
        m_pItem->FSMax = static_cast<float>(bits);
        ANOM_DETECTSetRate(m_pItem, m_hWnd, 1);
        if (!ANOM_DETECTVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }

private:
    // Returns the first blank-separated word of the input text, so "  C12 flow" gives "C12"; with
    // no word after the blank, substr takes the rest of the text, and blank text gives "".
    std::string firstWord() {
        std::string t = SftItemText(this, IDC_SOFT_INPUT, 32);
        const size_t start = t.find_first_not_of(" \t");
        if (start == std::string::npos)
            return "";
        return t.substr(start, t.find_first_of(" \t", start) - start);
    }
    // The label changes only when the channel's units are found; otherwise it keeps its previous
    // text.
    void ShowUnits(const std::string &id) {
        char *units = nullptr;
        if (!id.empty() && GetChanUnits(id.c_str(), m_pShared, &units) && units != nullptr)
            SetDlgItemText(IDC_AN_UNITS, ("Input Channel Units = " + std::string(units)).c_str());
    }
    // The limit detector keeps its texts when switched off; the others clear theirs.
    void Toggle(const Detector &d) {
        const bool on = static_cast<CButton *>(GetDlgItem(d.box))->GetCheck() != 0;
        for (int k = 0; k < 2 && d.edits[k] != 0; ++k) {
            if (!on && d.bit != 4)
                SetDlgItemText(d.edits[k], "");
            // Edits follow the box: enabled when ticked, disabled when not.
            GetDlgItem(d.edits[k])->EnableWindow(on);
        }
    }
    _anom_detect *m_pParms;
    CComboBox *m_pInput = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgAnomDetect, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
ON_EN_UPDATE(IDC_SOFT_PARM, UpdateRate)
ON_BN_CLICKED(IDC_AN_ON1, OnOn1)
ON_BN_CLICKED(IDC_AN_ON2, OnOn2)
ON_BN_CLICKED(IDC_AN_ON3, OnOn3)
ON_BN_CLICKED(IDC_AN_ON4, OnOn4)
END_MESSAGE_MAP()

} // namespace

// Runs the dialog on the stack for the given item through SftRunConfig, which receives the type's
// spec text with it.
QEM_CAPI int32_t ANOM_DETECTConfig(_gensoft *item, CWnd *parent) {
    CDlgAnomDetect dlg(parent, item);
    return SftRunConfig(dlg, item, AnomDetectSpecText);
}
