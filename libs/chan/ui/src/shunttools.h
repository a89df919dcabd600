// The shunt calibration tools: the option choice (404), the factor and known shunt
// editors (416, 417) and the two lists of what each standard shunt stands for (418, 419),
// with the arithmetic of those lists as plain functions.
#pragma once

#include <string>
#include <vector>

#include "chandlg.h"
#include "qemutlui.h"

// One line of a shunt list: the shunt mode's name and what shunting it stands for.
struct ShuntLine {
    std::string mode;
    float value;
};

// Microstrain of every shunt mode of the record, from the gage and bridge factors.
QEM_API std::vector<ShuntLine> EquivStrainLines(TSharedGlobal *shared, const _genxdcr *record, int upScale,
                                                float bridgeOhms, float gageFactor, float bridgeFactor);
// Every shunt mode's engineering value, scaled from one known shunt (kilohms) and its value.
QEM_API std::vector<ShuntLine> ShuntSpanLines(TSharedGlobal *shared, const _genxdcr *record, float bridgeOhms,
                                              float knownShunt, float knownValue);
// The line nearest the value; of equally near lines the later one; -1 without lines.
QEM_API int NearestShuntLine(const std::vector<ShuntLine> &lines, float value);
// The bridge factor a bridge type starts with: full 4, half 2, any other 1.
QEM_API float DefaultBridgeFactor(int bridgeType);

class QEM_API CDlgShuntTools : public CDlgCommon {
public:
    CDlgShuntTools(CWnd *parent, int *option);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();

private:
    int *m_pOption;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgGageBridgeFactors : public CDlgCommon {
public:
    CDlgGageBridgeFactors(CWnd *parent, float *gageFactor, float *bridgeFactor);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    float *m_pGageFactor;
    float *m_pBridgeFactor;
};

class QEM_API CDlgKnownShunt : public CDlgCommon {
public:
    CDlgKnownShunt(CWnd *parent, float *knownShunt, float *knownValue, const char *units);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    float *m_pShunt;
    float *m_pValue;
    std::string m_Units;
};

// The two lists' common part: the header over the list and its colour.
class QEM_API CDlgShuntList : public CDlgCommon {
public:
    CDlgShuntList(UINT templateId, CWnd *parent, TSharedGlobal *shared, void *record, float bridgeOhms, int *mode,
                  float *value);
    ~CDlgShuntList() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind);

protected:
    // Refills the list with the lines, the row selected, and the header with its one line.
    void Show(const std::vector<ShuntLine> &lines, int row, const std::string &header);
    // Writes the chosen mode and value; false without a selection.
    bool Choose();

    TSharedGlobal *m_pShared;
    _genxdcr *m_pRecord;
    float m_BridgeOhms;
    int *m_pMode;
    float *m_pValue;
    std::vector<ShuntLine> m_Lines;
    CListBox m_List;
    CResTabCaption *m_pHeading;
    CBrush m_Face;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgEquivStrain : public CDlgShuntList {
public:
    CDlgEquivStrain(CWnd *parent, TSharedGlobal *shared, void *record, int bridgeType, float resistance, int upScale,
                    int *mode, float *value, float *gageFactor, float *bridgeFactor);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual void Fill();
    void OnEditFactors();
    void OnHelp();

private:
    int m_BridgeType;
    int m_UpScale;
    float *m_pGageSource;
    float *m_pBridgeSource;
    float m_GageFactor = 2.0f;
    float m_BridgeFactor = 1.0f;
    int m_Sel = 0;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgShuntSpanEquiv : public CDlgShuntList {
public:
    CDlgShuntSpanEquiv(CWnd *parent, TSharedGlobal *shared, void *record, float resistance, int *mode, float *value,
                       const char *units);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual void Fill();
    void OnKnownShunt();
    void OnHelp();

private:
    std::string m_Units;
    float m_KnownShunt = 0.0f;
    float m_KnownValue = 0.0f;
    DECLARE_MESSAGE_MAP()
};
