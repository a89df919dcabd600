// The live displays of channels: the meter of one channel with its per-type subclasses,
// and the group meter. The number formats, scroll steps and type rules are plain
// functions so that they can be checked on their own.
#pragma once

#include <string>
#include <vector>

#include "chandlg.h"

struct TSpeKIVCardDevSet;

// ---------------------------------------------------------------------------------
// Plain rules

// The meter's number form for a display range: the over-range bound, the mantissa
// multiplier and exponent that bring a small range up to one digit before the point,
// the decimals, and whether the fixed form is used at all (else "%11.4e").
struct DvmFormat {
    float bound = 0.0f;
    float multiplier = 1.0f;
    int decimals = 0;
    int exponent = 0;
    int fixed = 1;
};
QEM_API DvmFormat DvmExp(float lower, float upper, float factor);
// The value text with its exponent text (the value already times multiplier and scale).
QEM_API std::string DvmValueText(const DvmFormat &f, float value);

// The update interval after a scroll request on the rate bar (10..1000 ms); -1 for a
// code that changes nothing.
QEM_API int DvmScrollInterval(UINT code, int pos, int current);

// The group meter's bound and decimals (-1: the exponent form) and its two texts.
QEM_API void GrpDvmExp(float lower, float upper, float factor, float *bound, int *decimals);
QEM_API std::string GrpValueText(float value, float bound, int decimals);
QEM_API std::string GrpBoundText(float value, float bound, int decimals);

// The kinds of channel a live display reads.
enum class LiveType { HiLev, Hlss, Bridge, GenTC, GenVirt, LoLev, UnivDig, GenDigPC };

// One channel as a live display reads it: its type, records and what the caller gave.
struct LiveChannel {
    LiveType type;
    _genchan *chan;
    void *record;       // the type's own record, beginning with the generic block
    TSharedGlobal *shared;
    float excitation;   // factor of the run preparation (HLSS, bridge, low level)
    int boardKind;      // pulse counters: 1 processor board, else DIO board
    const _genxdcr *gen() const { return static_cast<const _genxdcr *>(record); }
};
// The signal limits of the type (low level: -10..10 V).
QEM_API void LiveSigLimits(const LiveChannel &l, float *lower, float *upper);
// The meter's format factor in signal units.
QEM_API float LiveSigFactor(const LiveChannel &l);
// One value, or one frame of 32-bit samples; nonzero on success.
QEM_API int LiveReadValue(const LiveChannel &l, float *value);
QEM_API int LiveReadFrame(const LiveChannel &l, uint32_t samples, float *buffer, float seconds);
// A value in the chosen units from a value read.
QEM_API float LiveConvert(const LiveChannel &l, int engineering, float value);
// Help context of the type's meter (the scope's is three more).
QEM_API DWORD LiveDvmHelp(const LiveChannel &l);

// ---------------------------------------------------------------------------------
// The meter of one channel

class CDlgGenericDVM;

// The value display: paints through the dialog once the first value is there.
class QEM_API CDvmPlotCtrl : public CStatic {
public:
    explicit CDvmPlotCtrl(CDlgGenericDVM *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgGenericDVM *owner_;
    DECLARE_MESSAGE_MAP()
};

// The units display: paints the units text the same way.
class QEM_API CDvmUnitsCtrl : public CStatic {
public:
    explicit CDvmUnitsCtrl(CDlgGenericDVM *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgGenericDVM *owner_;
    DECLARE_MESSAGE_MAP()
};

enum : int {
    IDC_DVMPLOT = 15301,
    IDC_DVMUNITS = 15302,
    IDC_VIEWSCAN = 15303,
    IDC_VIEWHOLD = 15304,
    IDC_UNITSSIG = 15305,
    IDC_UNITSENG = 15306,
    IDC_UNITSGROUP = 15307,
    IDC_VIEWGROUP = 15308,
    IDC_VOLTSAMPL = 15309,
    IDC_VOLTSGROUP = 15310,
    IDC_VOLTSCNTR = 15311,
    IDC_VOLTSCNTRLBL = 15312,
    IDC_VOLTSAMPLLBL = 15313,
    IDC_VOLTSUNIT = 15314,
    IDC_RATEBAR = 15005,
};
constexpr UINT kLiveTimer = 2;
constexpr UINT kLiveStartCommand = 242;

class QEM_API CDlgGenericDVM : public CDlgCommon {
public:
    CDlgGenericDVM(UINT templateId, CWnd *parent, const char *chanText, TSharedGlobal *shared, int engAvailable,
                   int *failed);
    ~CDlgGenericDVM() override;

    virtual void DoCaption();
    virtual void PaintDvm();
    virtual void PaintUnits();
    virtual void RestartTimer();
    virtual void SetDvmExp(float lower, float upper, float factor);
    virtual void UpdateGenDvm(float value);

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    virtual void OnSigSel();
    virtual void OnEngSel();
    virtual void OnHoldSel();
    virtual void OnScanSel();
    void OnVScroll(UINT code, UINT pos, CScrollBar *bar);

    // What a test looks at.
    int Interval() const { return m_Interval; }
    const char *ValueText() const { return m_ValueText; }
    const char *ExpText() const { return m_ExpText; }
    const char *UnitsText() const { return m_UnitsText; }
    int EngUnits() const { return m_EngUnits; }
    const DvmFormat &Format() const { return m_Format; }

protected:
    // The steps of a tick every type shares: true when the tick goes on to read.
    bool TickStart(UINT_PTR id);
    // After the read: false when a close request or hold ended the tick.
    bool TickAfterRead();
    // A failed read ends the dialog; the caller reports the link's state.
    void TickFailed();
    // Shows the value (times multiplier and scale) and re-arms.
    void TickShow(float value, const char *units);
    void Paint(CWnd &ctl, const char *text, bool value);

    int m_Interval = 100;
    const char *m_ChanText;
    TSharedGlobal *m_pShared;
    int *m_pFailed;
    int m_Painted = 0;
    int m_TimerRunning = 0;
    int m_Blank = 0;
    int m_CloseRequest = 0;
    int m_Closable = 0;
    int m_Hold = 0;
    DvmFormat m_Format;
    char m_ValueText[32] = {};
    char m_ExpText[16] = {};
    char m_UnitsText[16] = {};
    int m_EngAvailable;
    int m_EngUnits = 0;
    int m_UnitsChanged = 0;
    float m_DisplayScale = 1.0f;
    int m_LimitsChanged = 0;
    float m_Lower = 0.0f;
    float m_Upper = 0.0f;
    CDvmPlotCtrl *m_pValue;
    CDvmUnitsCtrl *m_pUnits;
    CButton *m_pSignal;
    CButton *m_pEngineering;
    CButton *m_pHold;
    CButton *m_pScan;
    CScrollBar *m_pRate;
    DECLARE_MESSAGE_MAP()
};

// The meter of one channel of a type: limits, read and conversion by the type.
class QEM_API CDlgTypeDVM : public CDlgGenericDVM {
public:
    CDlgTypeDVM(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable, int *failed);
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id);
    void OnHelp();
    const LiveChannel &Channel() const { return m_Live; }

protected:
    // Loads the display limits and scale for the chosen units and sets the format;
    // false when the low-level amplifier could not be set.
    virtual bool LoadLimits();
    // The units text of the chosen units.
    virtual const char *UnitsNow() const;
    LiveChannel m_Live;
    float m_SigLower = 0.0f, m_SigUpper = 0.0f;
    DECLARE_MESSAGE_MAP()
};

#define LIVE_DVM(Name)                                                                                             \
    class QEM_API Name : public CDlgTypeDVM {                                                                       \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, int *failed);        \
    };
#define LIVE_DVM_EXCIT(Name)                                                                                       \
    class QEM_API Name : public CDlgTypeDVM {                                                                       \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, float excitation,    \
             int *failed);                                                                                          \
    };
LIVE_DVM(CDlgHiLevDVM)
LIVE_DVM(CDlgGenTCDVM)
LIVE_DVM(CDlgGenVirtDVM)
LIVE_DVM(CDlgUnivDigDVM)
LIVE_DVM_EXCIT(CDlgHlssDVM)
LIVE_DVM_EXCIT(CDlgBridgeDVM)
#undef LIVE_DVM
#undef LIVE_DVM_EXCIT

class QEM_API CDlgGenDigPCDVM : public CDlgTypeDVM {
public:
    CDlgGenDigPCDVM(CWnd *parent, int boardKind, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                    int *failed);
};

// The low-level meter: the "Volts FS" group sets the amplifier's signal range.
class QEM_API CDlgLoLevDVM : public CDlgTypeDVM {
public:
    CDlgLoLevDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, float excitation,
                 int *failed);
    ~CDlgLoLevDVM() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual void GetVoltsFSCenter();
    virtual void ShowVoltsFSCenter();
    virtual int CheckVoltsFSRange();
    void OnSigSel() override;
    void OnEngSel() override;
    void OnHoldSel() override;
    void OnScanSel() override;
    void OnAmplSel();
    void OnCancel() override;
    float Center() const { return m_Center; }

protected:
    bool LoadLimits() override;
    const char *UnitsNow() const override;
    void EnableGroup(BOOL on);
    int m_AmplIndex = 0;
    float m_Center = 0.0f;
    int m_Millivolts = 0;
    float m_AmplSlope = 1.0f;
    float m_AmplOffset = 0.0f;
    CStatic *m_pGroup;
    CStatic *m_pCntrLabel;
    CEdit *m_pCntr;
    CStatic *m_pAmplLabel;
    CComboBox *m_pAmpl;
    CStatic *m_pUnit;
    DECLARE_MESSAGE_MAP()
};

// The amplitudes of the low-level range, in millivolts, and their list texts.
extern QEM_API const int kLoLevAmplitudes[13];
QEM_API std::string LoLevAmplText(int millivolts);

// ---------------------------------------------------------------------------------
// The group meter

class CListCtrlEx;

class QEM_API CDlgGroupDVM : public CDlgCommon {
public:
    CDlgGroupDVM(UINT templateId, CWnd *parent, int mode, TSharedGlobal *shared, TSpeKIVCardDevSet *set,
                 float *loLevFactors, float *hlssFactors, float *bridgeFactors, int *failed);
    ~CDlgGroupDVM() override;

    virtual void ClearGrpValues();
    virtual int InitGrpFormats();
    virtual void RestartTimer();
    virtual void SetGrpDvmExp(float lower, float upper, float *bound, int *decimals, float factor);
    virtual void FormatGrpValue(float value, float bound, int decimals, char *text);
    virtual void FormatGrpBound(float value, float bound, int decimals, char *text);

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id);
    void OnSigSel();
    void OnEngSel();
    void OnHoldSel();
    void OnScanSel();
    void OnHelp();
    void OnVScroll(UINT code, UINT pos, CScrollBar *bar);

    int Interval() const { return m_Interval; }
    // The text of a row's cell (0 ID, 1 value, 2 units, 3 network, 4 connector, 5 bounds).
    std::string Cell(int row, int what) const;

private:
    void SetCell(int row, int what, const std::string &text);
    int RowCount() const;
    _genchan *RowChannel(int row) const;

    int m_Mode;
    TSharedGlobal *m_pShared;
    TSpeKIVCardDevSet *m_pSet;
    float *m_LoLevFactors;
    float *m_HlssFactors;
    float *m_BridgeFactors;
    int *m_pFailed;
    int m_MaxRows;
    int m_Interval = 200;
    int m_CloseRequest = 0;
    int m_Closable = 0;
    int m_Hold = 0;
    int m_TimerRunning = 0;
    int m_EngUnits = 1;
    std::vector<float> m_Bound;
    std::vector<int> m_Decimals;
    std::vector<float> m_Values;
    int m_Col[6] = {};
    CListCtrlEx *m_pList = nullptr;
    std::vector<CStatic *> m_Texts;
    CButton *m_pSignal;
    CButton *m_pEngineering;
    CButton *m_pHold;
    CButton *m_pScan;
    CScrollBar *m_pRate;
    DECLARE_MESSAGE_MAP()
};
