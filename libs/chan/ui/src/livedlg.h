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

// The amplitudes of the low-level range, in millivolts, and their list texts.
extern QEM_API const int kLoLevAmplitudes[13];
QEM_API std::string LoLevAmplText(int millivolts);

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
class VoltsFSGroup;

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

// Arms a live window's tick timer. A refused timer is told, the window is let close and
// destroyed: false, and the window is gone.
QEM_API bool LiveArmTimer(CDialog *dlg, UINT ms, int &running, int &closable);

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
    bool Painted() const { return m_Painted != 0; }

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
    float Center() const;

protected:
    bool LoadLimits() override;
    const char *UnitsNow() const override;
    float m_AmplSlope = 1.0f;
    float m_AmplOffset = 0.0f;
    VoltsFSGroup *m_pVolts;
    DECLARE_MESSAGE_MAP()
};

class QEM_API VoltsFSGroup {
public:
    VoltsFSGroup();
    ~VoltsFSGroup();
    VoltsFSGroup(const VoltsFSGroup &) = delete;
    VoltsFSGroup &operator=(const VoltsFSGroup &) = delete;
    void Bind(CDataExchange *dx);
    // The opening state; in engineering units the whole group is off and empty.
    void Init(bool engUnits);
    // Reads the centre from its edit in the shown unit; 0 (and shown) when it does not read.
    void ReadCenter();
    void ShowCenter();
    // Whether centre +- amplitude stays within +-10 V; says why not.
    bool Check(CWnd *owner);
    void EnableAll(BOOL on);
    void EnableRange(BOOL on);
    // A new amplitude from the list.
    void AmplitudeChosen();
    // Engineering units: the range is not the user's, so the group is off and empty.
    void ToEngineering();
    // Back to signal units: the group on again with the range it had.
    void ToSignal();
    // Scan with a range the amplifier cannot take: says why and stays in Hold.
    bool KeepHold(CWnd *owner, CButton *scan, CButton *hold);
    float Amplitude() const { return static_cast<float>(kLoLevAmplitudes[amplIndex]); }
    float Lower() const { return (center - Amplitude()) / 1000.0f; }
    float Upper() const { return (center + Amplitude()) / 1000.0f; }

    int amplIndex = 0;
    float center = 0.0f;
    int millivolts = 0;
    CStatic *group, *cntrLabel, *amplLabel, *unit;
    CEdit *cntr;
    CComboBox *ampl;
};
// The amplifier of a low-level channel set for a range: stop, block, start (mode 0 for
// single values, 1 buffered); false at the first call that fails.
QEM_API bool LoLevProgram(const LiveChannel &l, float lower, float upper, float slope, float offset, int startMode);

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
    void SetCell(int row, int what, const char *text);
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
    // What each row's value cell shows, so that a tick sets only the texts that change.
    std::vector<std::string> m_Shown;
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

// ---------------------------------------------------------------------------------
// The scope of one channel

// The samples per frame a scope offers.
extern QEM_API const int kScopeSamples[6];
// The first choice from start on whose frame lasts under 5 seconds at the rate; the
// last (20 samples) when none does.
QEM_API int ScopeInitSamples(float rate, int start);
// A y label by the decimals of the range (-1: the exponent form).
QEM_API std::string ScopeYLabel(int decimals, float value);
// The y mapping of a frame: auto scale from the frame's extremes, else the fixed range.
// A flat frame, and a fixed range of nothing or of no number, put the trace through the
// middle.
QEM_API void ScopeYMap(bool autoScale, float minimum, float maximum, float lower, float upper, float *scale,
                       float *offset);
// The trace in the plot's logical units (x from 0, y -16000..16000): polylines of the
// parts inside the plot, a segment that leaves or enters cut at the edge, a jump across
// drawn between its crossings; a sample that is not a number breaks the trace.
QEM_API std::vector<std::vector<POINT>> ScopeTrace(const float *samples, int count, float scale, float offset);
// Whether the prerun line is drawn: strictly inside the y range.
QEM_API bool ScopePrerunVisible(float value, float low, float high);

class CDlgGenericScope;

class QEM_API CScopePlotCtrl : public CStatic {
public:
    explicit CScopePlotCtrl(CDlgGenericScope *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgGenericScope *owner_;
    DECLARE_MESSAGE_MAP()
};

enum : int {
    IDC_SCOPEPLOT = 15320,
    IDC_SCOPESAMPLES = 15321,
    IDC_AUTOSCALE = 15322,
    IDC_GRIDLINES = 15323,
    IDC_PRERUNLINE = 15324,
};

class QEM_API CDlgGenericScope : public CDlgCommon {
public:
    CDlgGenericScope(UINT templateId, CWnd *parent, const char *chanText, float sampleRate, TSharedGlobal *shared,
                     int engAvailable, int prerunAvailable, float prerunValue, int *failed);
    ~CDlgGenericScope() override;

    virtual void DoCaption();
    virtual void SetInitSamples(int start);
    virtual void FormatYAxisStr(char *text, float value);
    virtual void PaintScope();
    virtual void RestartTimer();
    virtual void SetYAxisFormat(float lower, float upper);
    virtual void UpdateGenScope();

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnSamplesSel();
    virtual void OnSigSel();
    virtual void OnEngSel();
    virtual void OnHoldSel();
    virtual void OnScanSel();
    void OnAutoScaleSel();
    void OnGridLinesSel();
    void OnPrerunLineSel();

    int SamplesPerFrame() const { return m_Samples; }
    int Selection() const { return m_Selection; }
    float YLow() const { return m_YLow; }
    float YHigh() const { return m_YHigh; }
    int YDecimals() const { return m_YDecimals; }
    const char *UnitsText() const { return m_UnitsText; }
    bool Painted() const { return m_Painted != 0; }
    // The labels at the top and the bottom of the plot, as drawn.
    std::string TopLabel() const;
    std::string BottomLabel() const;

protected:
    // The y range the labels show: the one shown, widened where its ends would read alike
    // (a flat frame, a full scale of nothing).
    void LabelledYRange(float *low, float *high) const;
    bool TickStart(UINT_PTR id);
    bool TickAfterRead();
    void TickFailed();

    CRect m_PlotRect;
    COLORREF m_Back = 0, m_Trace = 0, m_Grid = 0;
    float m_XStep = 0.0f, m_YScale = 1.0f, m_YOffset = 0.0f;
    float m_YLow = 0.0f, m_YHigh = 0.0f;
    int m_YDecimals = -1;
    float m_Rate;
    const char *m_ChanText;
    TSharedGlobal *m_pShared;
    int *m_pFailed;
    int m_Painted = 0, m_Blank = 0, m_TimerRunning = 0;
    int m_Selection = 2;
    int m_Samples = 200;
    int m_AutoScale = 0, m_GridLines = 0, m_PrerunLine = 0;
    int m_Interval = 50;
    int m_CloseRequest = 0, m_Closable = 0, m_Hold = 0;
    int m_EngAvailable, m_EngUnits = 0;
    int m_PrerunAvailable;
    float m_PrerunValue;
    int m_SamplesChanged = 1, m_LimitsChanged = 1, m_AmplChanged = 1, m_UnitsChanged = 1;
    float m_FrameTime = 0.0f;
    float *m_Buffer;
    int m_EngActive = 0, m_AutoActive = 0;
    float m_DisplayScale = 1.0f;
    char m_UnitsText[16] = {};
    float m_Lower = 0.0f, m_Upper = 0.0f;
    float m_FrameMin = 0.0f, m_FrameMax = 0.0f;
    CScopePlotCtrl *m_pPlot;
    CButton *m_pAuto, *m_pGrid, *m_pPrerun;
    CButton *m_pSignal, *m_pEngineering, *m_pHold, *m_pScan;
    CComboBox *m_pSamples;
    DECLARE_MESSAGE_MAP()
};

// The scope of one channel of a type.
class QEM_API CDlgTypeScope : public CDlgGenericScope {
public:
    CDlgTypeScope(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable, int prerunAvailable,
                  int *failed);
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id);
    void OnHelp();
    const LiveChannel &Channel() const { return m_Live; }

protected:
    // The units, limits and (low level) amplifier for this tick; false on a failed call.
    virtual bool PrepareFrame();
    LiveChannel m_Live;
    DECLARE_MESSAGE_MAP()
};

#define LIVE_SCOPE(Name)                                                                                           \
    class QEM_API Name : public CDlgTypeScope {                                                                     \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, int prerunAvailable, \
             int *failed);                                                                                          \
    };
#define LIVE_SCOPE_EXCIT(Name)                                                                                     \
    class QEM_API Name : public CDlgTypeScope {                                                                     \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, int prerunAvailable, \
             float excitation, int *failed);                                                                        \
    };
LIVE_SCOPE(CDlgHiLevScope)
LIVE_SCOPE(CDlgGenTCScope)
LIVE_SCOPE(CDlgGenVirtScope)
LIVE_SCOPE(CDlgUnivDigScope)
LIVE_SCOPE_EXCIT(CDlgHlssScope)
LIVE_SCOPE_EXCIT(CDlgBridgeScope)
#undef LIVE_SCOPE
#undef LIVE_SCOPE_EXCIT

class QEM_API CDlgGenDigPCScope : public CDlgTypeScope {
public:
    CDlgGenDigPCScope(CWnd *parent, int boardKind, _genchan *c, void *record, TSharedGlobal *shared,
                      int engAvailable, int prerunAvailable, int *failed);
};

// The low-level scope with its Volts FS group.
class QEM_API CDlgLoLevScope : public CDlgTypeScope {
public:
    CDlgLoLevScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                   int prerunAvailable, float excitation, int *failed);
    ~CDlgLoLevScope() override;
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

protected:
    bool PrepareFrame() override;
    float m_AmplSlope = 1.0f, m_AmplOffset = 0.0f;
    VoltsFSGroup *m_pVolts;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// The spectrum of one channel

// The base-ten logarithm with 0 taken as 1e-32.
QEM_API float SafeLog10(float x);
// The samples per frame a spectrum offers.
extern QEM_API const int kSpectrumSamples[4];
// The first choice from start on whose frame lasts under 5 seconds; 256 samples when
// none does.
QEM_API int SpectrumInitSamples(float rate, int start);
// The log axis of amplitudes from minimum to maximum: whole decades, one to six,
// anchored at the top.
QEM_API void SpectrumYAxis(float minimum, float maximum, int *bottomDecade, int *topDecade);
// The half life typed (its first 15 characters): 1 taken, 0 refused (no number, or
// above 100000, or negative), -1 empty (the previous one stays).
QEM_API int SpectrumReadHalfLife(const std::string &text, unsigned long *halfLife);

class CDlgGenericSpectrum;

class QEM_API CSpectrumPlotCtrl : public CStatic {
public:
    explicit CSpectrumPlotCtrl(CDlgGenericSpectrum *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgGenericSpectrum *owner_;
    DECLARE_MESSAGE_MAP()
};

enum : int {
    IDC_SPECRESET = 15351,
    IDC_SPECFRAMES = 15352,
    IDC_SPECHALFLIFE = 15353,
    IDC_SPECDC = 15354,
    IDC_SPECPEAK = 15355,
};

class QEM_API CDlgGenericSpectrum : public CDlgCommon {
public:
    CDlgGenericSpectrum(UINT templateId, CWnd *parent, const char *chanText, float sampleRate, TSharedGlobal *shared,
                        int engAvailable, int *failed);
    ~CDlgGenericSpectrum() override;

    virtual void DoCaption();
    virtual void SetInitSamples(int start);
    virtual void PaintSpectrum();
    virtual void RestartTimer();
    virtual void SetYAxisFormat(float minimum, float maximum);
    virtual void UpdateGenSpectrum();

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnSamplesSel();
    virtual void OnSigSel();
    virtual void OnEngSel();
    void OnHoldSel();
    virtual void OnScanSel();
    void OnGridLinesSel();
    virtual void OnReset();

    int Samples() const { return m_Samples; }
    unsigned long Frames() const { return m_Frames; }
    unsigned long HalfLife() const { return m_HalfLife; }
    float YBottom() const { return m_YBottom; }
    float YTop() const { return m_YTop; }
    bool Painted() const { return m_Painted != 0; }
    // The labels at the top and the bottom of the plot, as drawn.
    std::string TopLabel() const;
    std::string BottomLabel() const;

protected:
    bool TickStart(UINT_PTR id);
    bool TickAfterRead();
    void TickFailed();
    // Accumulates the converted frame and shows a new spectrum when one is ready.
    void TickSpectrum();

    CRect m_PlotRect;
    COLORREF m_Back = 0, m_Trace = 0, m_Grid = 0;
    float m_XScale = 0.0f, m_YScale = 0.0f, m_YOffset = 0.0f;
    float m_YBottom = 1.0f, m_YTop = 10.0f;
    int m_BottomDecade = 0, m_TopDecade = 1;
    float m_Rate;
    const char *m_ChanText;
    TSharedGlobal *m_pShared;
    int *m_pFailed;
    std::vector<float> m_Ampl;
    unsigned long m_HalfLife = 0;
    unsigned long m_Frames = 0;
    int m_Painted = 0, m_Blank = 0, m_TimerRunning = 0;
    int m_Choice = 2;
    int m_Samples = 512;
    int m_GridLines = 0;
    int m_Interval = 50;
    int m_CloseRequest = 0, m_TimerStopped = 0, m_Hold = 0;
    int m_EngAvailable, m_EngUnits = 0;
    int m_SamplesChanged = 1, m_UnitsChanged = 1;
    float m_FrameTime = 0.0f;
    float *m_Buffer;
    int m_EngFrame = 0;
    float m_LowRange = 0.0f, m_HighRange = 0.0f;
    float m_AmplMin = 0.0f, m_AmplMax = 0.0f;
    CSpectrumPlotCtrl *m_pPlot;
    CButton *m_pReset, *m_pGrid, *m_pSignal, *m_pEngineering, *m_pHold, *m_pScan;
    CEdit *m_pHalfLife;
    CComboBox *m_pSamples;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgTypeSpectrum : public CDlgGenericSpectrum {
public:
    CDlgTypeSpectrum(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable, int *failed);
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id);
    void OnHelp();
    const LiveChannel &Channel() const { return m_Live; }

protected:
    // The low-level amplifier before a frame; false on a failed call.
    virtual bool PrepareFrame() { return true; }
    LiveChannel m_Live;
    DECLARE_MESSAGE_MAP()
};

#define LIVE_SPECTRUM(Name)                                                                                        \
    class QEM_API Name : public CDlgTypeSpectrum {                                                                  \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, int *failed);        \
    };
#define LIVE_SPECTRUM_EXCIT(Name)                                                                                  \
    class QEM_API Name : public CDlgTypeSpectrum {                                                                  \
    public:                                                                                                         \
        Name(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable, float excitation,    \
             int *failed);                                                                                          \
    };
LIVE_SPECTRUM(CDlgHiLevSpectrum)
LIVE_SPECTRUM(CDlgGenTCSpectrum)
LIVE_SPECTRUM(CDlgGenVirtSpectrum)
LIVE_SPECTRUM_EXCIT(CDlgHlssSpectrum)
LIVE_SPECTRUM_EXCIT(CDlgBridgeSpectrum)
#undef LIVE_SPECTRUM
#undef LIVE_SPECTRUM_EXCIT

class QEM_API CDlgLoLevSpectrum : public CDlgTypeSpectrum {
public:
    CDlgLoLevSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                      float excitation, int *failed);
    ~CDlgLoLevSpectrum() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual void ReadCenter();
    virtual void ShowCenter();
    virtual int ChkVoltsFS();
    void OnSigSel() override;
    void OnEngSel() override;
    void OnScanSel() override;
    void OnReset() override;
    void OnAmplSel();
    void OnCancel() override;

protected:
    bool PrepareFrame() override;
    VoltsFSGroup *m_pVolts;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// The digital input tester

class QEM_API CDlgDigInputTester : public CDlgCommon {
public:
    CDlgDigInputTester(int boardKind, UINT templateId, CWnd *parent, _genchan *c, TSharedGlobal *shared,
                       uint16_t excluded, int *failed);
    ~CDlgDigInputTester() override;
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnReadBits();
    void OnHelp();
    int BitCount() const { return m_Bits; }

private:
    int m_BoardKind;
    _genchan *m_pChan;
    TSharedGlobal *m_pShared;
    uint16_t m_Excluded;
    int *m_pFailed;
    int m_Enabled = 0;
    int m_Bits;
    std::vector<CButton *> m_Boxes;
    CButton *m_pRead;
    DECLARE_MESSAGE_MAP()
};
