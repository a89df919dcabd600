// The multi-point calibration wizard (489): the point count, the engineering values, the
// signals read through the type's reader and the least-squares line through them. The
// transducer library reaches it through the hook installed when this library loads.
#include <stdio.h>
#include <string.h>

#include <cmath>

#include "caltools.h"
#include "caltools_ids.h"
#include "qemutlui.h"

namespace {

// kMinPoints is the smallest count step 1 accepts; kPages is the number of step captions in
// kStepTexts and m_Steps.
constexpr int kMinPoints = 3;
constexpr int kPages = 3;

const char *const kStepTexts[kPages] = {
    "Step 1:\nEnter the number of points to use in the calibration.",
    "Step 2:\nEnter the engineering values to use in the calibration.",
    "Step 3:\nRetrieve signal values; verify calculated slope/offset.",
};
const char *const kPrompt1 = "Enter the number of points to use in the multi-point calibration:\n";
const char *const kPrompt2 = "Enter the external engineering-values to be measured in calibration:";
const char *const kCountName = "Number of cal-points";

std::string Fixed3(float v) { return FormatString("%1.3f", static_cast<double>(v)); }
// kMPUndefined marks a value not yet entered or measured; every engineering value and signal
// starts with it.
bool Defined(float v) { return v != kMPUndefined; }

// Empty or whitespace-only text gives an empty string.
std::string Trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

} // namespace

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CColorStatic::CColorStatic() : m_Face(GetSysColor(COLOR_BTNFACE)) {}

// Nothing is repainted when the state is unchanged; otherwise the parent is invalidated so
// CtlColor runs again.
void CColorStatic::SetAlert(bool alert) {
    if (alert == m_Alert) return;
    m_Alert = alert;
    // The colour is asked for as the dialog paints.
    if (m_hWnd != nullptr)
        if (CWnd *parent = GetParent()) parent->Invalidate();
}

// Alerted text is drawn red and other text black, on a transparent background over the button-face
// brush.
HBRUSH CColorStatic::CtlColor(CDC *dc, UINT) {
    dc->SetTextColor(m_Alert ? RGB(255, 0, 0) : RGB(0, 0, 0));
    dc->SetBkMode(TRANSPARENT);
    return &m_Face;
}

// ---------------------------------------------------------------------------------

MPCalFit MPCalcFit(const std::vector<double> &x, const std::vector<double> &y) {
    // Ordinary least-squares line of y on x over the shorter list. For x = {0, 1, 2} and y = {1,
    // 3, 5}: n = 3, sx = 3, sy = 9, sxy = 13, sxx = 5, so d = 6, slope = 2, offset = 1, no
    // residual and rSquared = 1. Empty input returns all zeros.
    MPCalFit fit{0.0, 0.0, 0.0};
    const size_t count = std::min(x.size(), y.size());
    if (count == 0) return fit;
    const double n = static_cast<double>(count);
    double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < count; ++i) {
        sx += x[i];
        sy += y[i];
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
    }
    // d is zero when every x is equal; slope is then 0 and offset becomes the mean of y.
    const double d = n * sxx - sx * sx;
    fit.slope = d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
    fit.offset = (sy - fit.slope * sx) / n;
    double sse = 0;
    for (size_t i = 0; i < count; ++i) {
        const double e = y[i] - (x[i] * fit.slope + fit.offset);
        sse += e * e;
    }
    // When every y is equal, sst is zero and rSquared is reported as 0 instead of dividing by
    // zero.
    const double sst = syy - sy * sy / n;
    fit.rSquared = sst == 0.0 ? 0.0 : 1.0 - sse / sst;
    // Rounding of nearly constant values can take it just below zero.
    if (fit.rSquared < 0.0) fit.rSquared = 0.0;
    return fit;
}

// False for a null control or for text that does not parse as a number.
bool GetEditFloat(CWnd *edit, float *out) {
    return edit != nullptr && QemPeekNumber(edit->GetParent(), edit->GetDlgCtrlID(), 0, "%f", out);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgMultiPointCal, CDlgCommon)
ON_BN_CLICKED(IDC_MP_NEXT, OnNext)
ON_BN_CLICKED(IDC_MP_BACK, OnBack)
ON_BN_CLICKED(IDC_MP_CANCEL, OnQuit)
ON_CONTROL_RANGE(EN_CHANGE, IDC_MP_ROW1, IDC_MP_ROW1 + CDlgMultiPointCal::kMaxPoints - 1, OnRowChange)
END_MESSAGE_MAP()

CDlgMultiPointCal::CDlgMultiPointCal(CWnd *parent, _genchan *channel, TMPCalReader reader, float *offset, float *slope)
    : CDlgCommon(IDD_MULTIPOINTCAL, parent), m_pChan(channel), m_Reader(reader), m_pOffset(offset), m_pSlope(slope),
      m_FSMin(channel->FSMin), m_FSMax(channel->FSMax), m_pName(ChnFirstID(channel)) {
    // The units, full scale and name are the wizard's own copies; of these only the units are
    // written back to the channel, and only on Finish.
    for (int i = 0; i < kMaxPoints; ++i) m_EngValue[i] = m_Signal[i] = kMPUndefined;
    ChnCopy(m_Units, sizeof m_Units, channel->Units);
    m_Normal.CreateFont(15, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    m_Bold.CreateFont(17, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
}

CDlgMultiPointCal::~CDlgMultiPointCal() = default;

BOOL CDlgMultiPointCal::OnInitDialog() {
    CDialog::OnInitDialog();
    // The step captions, info text and row labels are subclassed so CColorStatic can colour them;
    // the info text is always red.
    for (int i = 0; i < kPages; ++i) m_Steps[i].SubclassDlgItem(IDC_MP_STEP1 + i, this);
    m_Info.SubclassDlgItem(IDC_MP_INFO, this);
    for (int i = 0; i < kMaxPoints; ++i) {
        m_Labels[i].SubclassDlgItem(IDC_MP_LABEL1 + i, this);
        Row(i)->LimitText(15);
    }
    m_Info.SetAlert(true);
    SetStep(1);
    return TRUE;
}

// The count counts only when defined and positive; it is capped at kMaxPoints and truncated, so
// 4.7 gives 4 and -2 gives 0.
int CDlgMultiPointCal::Points() const {
    if (!Defined(m_Count) || !(m_Count > 0.0f)) return 0;
    return static_cast<int>(std::min(m_Count, static_cast<float>(kMaxPoints)));
}

CEdit *CDlgMultiPointCal::Row(int i) const { return static_cast<CEdit *>(GetDlgItem(IDC_MP_ROW1 + i)); }

void CDlgMultiPointCal::ShowRow(int i, const std::string &label, const std::string &value, bool readOnly) {
    m_Labels[i].SetWindowText((label + ":  ").c_str());
    m_Labels[i].ShowWindow(SW_SHOW);
    Row(i)->SetWindowText(value.c_str());
    Row(i)->SetReadOnly(readOnly ? TRUE : FALSE);
    Row(i)->ShowWindow(SW_SHOW);
}

void CDlgMultiPointCal::SetStepText(int step, const std::string &text, bool current) {
    CColorStatic &s = m_Steps[step - 1];
    s.SetFont(current ? &m_Bold : &m_Normal);
    s.SetWindowText(text.c_str());
}

// m_Step is zero while the page is rebuilt, so OnRowChange ignores the change notices that each
// SetWindowText raises. It is set to the new page just before ValidateStep. All pages share the
// same rows, and each page shows only the rows it uses.
void CDlgMultiPointCal::SetStep(int page) {
    m_Step = 0;
    SetDlgItemText(IDC_MP_NEXT, "Next >");
    GetDlgItem(IDC_MP_NEXT)->EnableWindow(FALSE);
    GetDlgItem(IDC_MP_BACK)->EnableWindow(FALSE);
    for (int i = 0; i < kMaxPoints; ++i) {
        Row(i)->SetWindowText("");
        Row(i)->SetReadOnly(FALSE);
        Row(i)->ShowWindow(SW_HIDE);
        m_Labels[i].ShowWindow(SW_HIDE);
    }
    for (int s = 1; s <= kPages; ++s) SetStepText(s, kStepTexts[s - 1], false);
    // n comes from the count as it stands on entry, so steps 2 and 3 show that many rows.
    const int n = Points();
    switch (page) {
    case 1:
        m_Info.ShowWindow(SW_SHOW);
        ShowRow(0, "Channel Name", m_pName, true);
        ShowRow(1, "Engineering Units", m_Units, true);
        ShowRow(2, "FS Min", Fixed3(m_FSMin), true);
        ShowRow(3, "FS Max", Fixed3(m_FSMax), true);
        ShowRow(4, kCountName, Defined(m_Count) ? FormatString("%d", static_cast<int>(m_Count)) : "", false);
        m_Step = 1;
        ValidateStep();
        break;
    case 2:
        m_Info.ShowWindow(SW_SHOW);
        GetDlgItem(IDC_MP_BACK)->EnableWindow(TRUE);
        for (int i = 0; i < n; ++i)
            ShowRow(i, FormatString("Eng Val (%s) %d", m_Units, i + 1),
                    Defined(m_EngValue[i]) ? Fixed3(m_EngValue[i]) : "", false);
        m_Step = 2;
        ValidateStep();
        break;
    case 3:
        m_Info.ShowWindow(SW_HIDE);
        GetDlgItem(IDC_MP_BACK)->EnableWindow(TRUE);
        for (int i = 0; i < n; ++i) {
            std::string shown;
            if (Defined(m_Signal[i])) shown = m_Measured[i].empty() ? Fixed3(m_Signal[i]) : m_Measured[i];
            ShowRow(i, FormatString("%1.3f %s", static_cast<double>(m_EngValue[i]), m_Units), shown, false);
        }
        m_Step = 3;
        ValidateStep();
        // Signals are acquired after the rows are filled, so only rows left empty are read.
        AcquireSignals();
        break;
    case 4:
        // Past step 3, Finish ends the wizard only when every row held a valid signal. Otherwise
        // step 3 is rebuilt, which reads signals for the rows left empty.
        if (m_AllValid) EndWizard(1);
        else SetStep(3);
        break;
    default:
        break;
    }
}

// Steps 1 and 2 parse each editable row into the member it fills and list the bad ones. Step 3
// takes the signals, refits the line and shows the result.
void CDlgMultiPointCal::ValidateStep() {
    if (m_Step == 1 || m_Step == 2) {
        struct Field {
            int row;
            float *value;
            std::string name;
        };
        std::vector<Field> fields;
        std::string word;
        if (m_Step == 1) {
            // The units are read from row 1 on every pass so the step 2 labels use the current
            // text.
            ChnCopy(m_Units, sizeof m_Units, Trim(ChnItemText(this, IDC_MP_ROW1 + 1)));
            fields = {{2, &m_FSMin, "FS Min"}, {3, &m_FSMax, "FS Max"}, {4, &m_Count, kCountName}};
            word = "value";
        } else {
            for (int i = 0; i < Points(); ++i)
                fields.push_back({i, &m_EngValue[i], FormatString("Eng Val (%s) %d", m_Units, i + 1)});
            word = "engineering-value";
        }
        std::string list, range;
        int invalid = 0;
        for (const Field &f : fields) {
            const bool ok = GetEditFloat(Row(f.row), f.value);
            if (ok && f.value == &m_Count) {
                // A count that is not whole is refused like one out of range.
                const float c = *f.value;
                if (c < kMinPoints || c > kMaxPoints || c != std::floor(c)) {
                    range = FormatString("\n\n%s must be between %d and %d.", kCountName, kMinPoints, kMaxPoints);
                    m_Labels[f.row].SetAlert(true);
                    continue;
                }
            }
            m_Labels[f.row].SetAlert(!ok);
            if (ok) continue;
            // The second and later bad fields make the word plural and add a separator, so two bad
            // fields read "Please enter valid values for: FS Min, FS Max".
            if (invalid++ > 0) {
                if (word.back() != 's') word += 's';
                list += ", ";
            }
            list += f.name;
        }
        std::string message = invalid > 0 ? FormatString("Please enter valid %s for:\n", word.c_str()) + list : "";
        message += range;
        m_Info.SetWindowText(message.c_str());
        // Next is enabled only when neither the list nor the range message is set.
        GetDlgItem(IDC_MP_NEXT)->EnableWindow(message.empty() ? TRUE : FALSE);
        SetStepText(m_Step, m_Step == 1 ? kPrompt1 : kPrompt2, true);
        return;
    }
    if (m_Step != 3) return;
    m_AllValid = true;
    SetDlgItemText(IDC_MP_NEXT, "Finish");
    for (int i = 0; i < Points(); ++i) {
        m_Labels[i].SetAlert(false);
        const std::string text = ChnItemText(this, IDC_MP_ROW1 + i);
        // A measured value still shown as it was measured keeps its full precision.
        if (!m_Measured[i].empty() && text == m_Measured[i] && Defined(m_Signal[i])) continue;
        // A changed or retyped row drops its measured text and takes the typed number. An empty or
        // unparsable row becomes undefined and turns Next into "Re-run Cal".
        m_Measured[i].clear();
        float typed = 0.0f;
        if (GetEditFloat(Row(i), &typed)) {
            m_Signal[i] = typed;
            continue;
        }
        m_Signal[i] = kMPUndefined;
        m_AllValid = false;
        m_Labels[i].SetAlert(true);
        SetDlgItemText(IDC_MP_NEXT, "Re-run Cal");
    }
    // The fit uses only rows still defined, so it is refreshed even while some are missing; slope
    // and offset are written straight through to the caller's variables.
    CalcFit();
    // Next stays disabled while signals are being acquired.
    GetDlgItem(IDC_MP_NEXT)->EnableWindow(m_Busy ? FALSE : TRUE);
    const std::string summary =
        FormatString("Calculated Slope\t: %1.3f\nCalculated Offset\t: %1.3f\nR Squared\t\t: %0.5f\n\n",
                     static_cast<double>(*m_pSlope), static_cast<double>(*m_pOffset),
                     static_cast<double>(m_RSquared)) +
        "To re-acquire an experimental value for one of the engineering values, delete the previously acquired "
        "value and click \"Re-run Cal\".  (You may also enter the expected value directly.)\n\nTo accept these "
        "calibration values, click \"Finish\".\n";
    SetStepText(3, summary, true);
}

// m_Busy keeps the rows' change notices from revalidating while readings are written; ValidateStep
// runs once at the end.
void CDlgMultiPointCal::AcquireSignals() {
    m_Busy = true;
    for (int i = 0; i < Points(); ++i) {
        float typed = 0.0f;
        // A row that already holds a number is not read again.
        if (GetEditFloat(Row(i), &typed)) continue;
        // The reader speaks of the value in the wizard's units; the channel keeps its own.
        char kept[sizeof m_pChan->Units];
        memcpy(kept, m_pChan->Units, sizeof kept);
        ChnCopy(m_pChan->Units, sizeof m_pChan->Units, m_Units);
        float signal = kMPUndefined;
        const int ok = m_Reader != nullptr ? m_Reader(m_pChan->Shared, m_pChan, m_EngValue[i], &signal, 0) : 0;
        memcpy(m_pChan->Units, kept, sizeof kept);
        // A failed reading clears its row and stops the pass, so later rows stay empty until the
        // next Re-run Cal.
        if (ok == 0) {
            m_Signal[i] = kMPUndefined;
            m_Measured[i].clear();
            Row(i)->SetWindowText("");
            break;
        }
        m_Signal[i] = signal;
        // The three-decimal text is remembered so ValidateStep can recognise an untouched reading
        // and keep the unrounded signal.
        m_Measured[i] = Fixed3(signal);
        Row(i)->SetWindowText(m_Measured[i].c_str());
    }
    m_Busy = false;
    ValidateStep();
}

void CDlgMultiPointCal::CalcFit() {
    // Rows without a value stay out of the line until they are measured.
    std::vector<double> x, y;
    for (int i = 0; i < Points(); ++i)
        if (Defined(m_Signal[i])) {
            x.push_back(m_Signal[i]);
            y.push_back(m_EngValue[i]);
        }
    const MPCalFit fit = MPCalcFit(x, y);
    *m_pSlope = static_cast<float>(fit.slope);
    *m_pOffset = static_cast<float>(fit.offset);
    m_RSquared = static_cast<float>(fit.rSquared);
}

// Code 1 is Finish and 2 is Quit or Cancel; RunWizard reports success only for 1.
void CDlgMultiPointCal::EndWizard(int code) {
    // The full scale was shown read-only and goes back as it came; three decimals of it
    // would wipe out a small range.
    if (code == 1) ChnCopy(m_pChan->Units, sizeof m_pChan->Units, m_Units);
    EndDialog(code);
}

void CDlgMultiPointCal::OnNext() { SetStep(m_Step + 1); }
void CDlgMultiPointCal::OnBack() { SetStep(m_Step - 1); }
void CDlgMultiPointCal::OnQuit() { EndWizard(2); }
void CDlgMultiPointCal::OnCancel() { EndWizard(2); }
// The wizard ends only through "Finish": a stray Enter must not accept it.
void CDlgMultiPointCal::OnOK() {}

// Every edit row reports here through the control range, so typing revalidates the current step at
// once.
void CDlgMultiPointCal::OnRowChange(UINT) {
    if (m_Step != 0 && !m_Busy) ValidateStep();
}

// ---------------------------------------------------------------------------------

namespace {

// Returns 0 without showing anything when the channel or either output pointer is null, and
// returns 1 only when the wizard ends through Finish.
int RunWizard(_genchan *channel, TMPCalReader reader, float *offset, float *slope) {
    if (channel == nullptr || offset == nullptr || slope == nullptr) return 0;
    CDlgMultiPointCal dlg(AfxGetMainWnd(), channel, reader, offset, slope);
    return dlg.DoModal() == 1 ? 1 : 0;
}

} // namespace

// The transducer library finds the wizard through its hook while this library is loaded.
QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Clearing the hook on detach keeps it from pointing at code that is no longer loaded.
    if (reason == DLL_PROCESS_ATTACH) SetMPExtCalProc(RunWizard);
    else if (reason == DLL_PROCESS_DETACH) SetMPExtCalProc(nullptr);
    return TRUE;
}
