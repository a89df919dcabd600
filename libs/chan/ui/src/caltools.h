// The calibration tools of the companion: the multi-point wizard with its coloured texts
// and its straight-line fit, and the arithmetic of the shunt tools' lists.
#pragma once

#include <string>
#include <vector>

#include "chandlg.h"

// A text drawn red while its alert is up, black otherwise, over the dialog face.
class QEM_API CColorStatic : public CStatic {
public:
    CColorStatic();
    void SetAlert(bool alert);
    bool GetAlert() const { return m_Alert; }
    HBRUSH CtlColor(CDC *dc, UINT kind);

private:
    bool m_Alert = false;
    CBrush m_Face;
    DECLARE_MESSAGE_MAP()
};

// The least-squares line of engineering value y on signal x, summed in doubles.
struct MPCalFit {
    double slope;
    double offset;
    double rSquared; // never negative
};
QEM_API MPCalFit MPCalcFit(const std::vector<double> &signals, const std::vector<double> &engValues);

// Reads a field's text as a float ("%f", blanks around it trimmed); true when it read.
QEM_API bool GetEditFloat(CWnd *edit, float *out);

// The value a float field holds until one is entered (shown as an empty field).
constexpr float kMPUndefined = -1985229312.0f;

class QEM_API CDlgMultiPointCal : public CDlgCommon {
public:
    static constexpr int kMaxPoints = 16;

    CDlgMultiPointCal(CWnd *parent, _genchan *channel, TMPCalReader reader, float *offset, float *slope);
    ~CDlgMultiPointCal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    virtual void SetStep(int page);
    virtual void ValidateStep();
    virtual void AcquireSignals();
    virtual void CalcFit();
    virtual void EndWizard(int code);

    void OnNext();
    void OnBack();
    void OnQuit();
    void OnRowChange(UINT id);

    int GetStep() const { return m_Step; }
    float GetRSquared() const { return m_RSquared; }

protected:
    // The rows a page counts: the point count's whole part, held to the rows there are.
    int Points() const;
    CEdit *Row(int i) const;
    CColorStatic &Label(int i) { return m_Labels[i]; }
    void ShowRow(int i, const std::string &label, const std::string &value, bool readOnly);
    void SetStepText(int step, const std::string &text, bool current);

    _genchan *m_pChan;
    TMPCalReader m_Reader;
    float *m_pOffset;
    float *m_pSlope;
    float m_RSquared = 0.0f;
    int m_Step = 0;
    float m_FSMin, m_FSMax;
    float m_Count = kMPUndefined;
    float m_EngValue[kMaxPoints];
    float m_Signal[kMaxPoints];
    // The text a measured signal was shown with: while the row still shows it, the fit
    // takes the measurement at full precision.
    std::string m_Measured[kMaxPoints];
    const char *m_pName;
    char m_Units[16] = {};
    bool m_AllValid = false;
    bool m_Busy = false;
    CFont m_Normal, m_Bold;
    CColorStatic m_Steps[3];
    CColorStatic m_Info;
    CColorStatic m_Labels[kMaxPoints];
    DECLARE_MESSAGE_MAP()
};
