// The channel dialogs' framework, private to the companion: the common dialog base,
// the two page bases and their control sets, the calibration mode combo, the list
// selection, and the routines every transducer family's dialogs share (message boxes,
// help, the setup entry's front and page loop). Each family keeps its own pages and
// templates in files of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "chan.h"
#include "qem_export.h"
#include "qemchan.h"
#include "xdcrtypes.h"

// ---------------------------------------------------------------------------------
// Control numbers shared by the templates of every family.

enum : int {
    IDC_HELPBTN = 15001,
    IDC_CONNECTOR = 15002,
    IDC_SAMPLERATE = 15003,
    IDC_DATATYPE = 15006,
    IDC_LISTSELECT = 15007,
    IDC_CHANID = 15101,
    IDC_DESCRIPTION = 15102,
    IDC_MEASTYPE = 15103,
    IDC_UNITS = 15104,
    IDC_FSMAX = 15105,
    IDC_FSMIN = 15106,
    IDC_FILTER = 15107,
    IDC_BREAKFREQ = 15108,
    IDC_PROPEXCIT = 15114,
    IDC_BRIDGETYPE = 15116,
    IDC_BRIDGERES = 15117,
    IDC_PRERUNVALUE = 15118,
    IDC_PRERUNMODE = 15119,
    IDC_PRERUNUNITS = 15120,
    IDC_CALMODE1 = 15121,
    IDC_CALENG1 = 15122,
    IDC_CALSIG1 = 15123,
    IDC_CALMODE2 = 15124,
    IDC_CALENG2 = 15125,
    IDC_CALSIG2 = 15126,
    IDC_CALENGUNITS1 = 15127,
    IDC_CALENGUNITS2 = 15128,
    IDC_CALSIGUNITS1 = 15129,
    IDC_CALSIGUNITS2 = 15130,
    IDC_CALHEADING = 15131,
    IDC_FSMAXUNITS = 15132,
    IDC_FSMINUNITS = 15133,
    IDC_CALDATE = 15134,
    IDC_LEADWIRE = 15135,
    IDC_LEADWIREOHMS = 15136,
    IDC_CALIBRATE = 15140,
    IDC_DVM = 15141,
    IDC_SCOPE = 15142,
    IDC_PAGE1 = 15143,
    IDC_PAGE2 = 15144,
    IDC_BREAKCAPTION = 15145,
    IDC_REFSHUNT = 15137,
    IDC_EXCITATION = 15155,
    IDC_SHUNTACROSS = 15156,
    IDC_SIXWIRE = 15157,
    IDC_LEADWIREHELP = 15159,
    IDC_GAGEFACTOR = 15801,
    IDC_BRIDGEFACTOR = 15802,
    IDC_ALIASING = 16527,
};

// Control sets: which group of a page's controls one dialog carries.
enum ChanCtlSet : int {
    kSetAll = 1,
    kSetRate = 2,
    kSetFullScale = 3,
    kSetPrerun = 4,
    kSetMeasurement = 7,
    kSetDataType = 8,
};

// The rows every first page opens with: the channel's ID, connector and description,
// then the desired measurement's type and units.
#define CHAN_PAGE1_HEAD_ROWS                                                                                       \
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "ID", 0, 0, 0, 0, 1},                                                    \
        {IDC_CHANID, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 1},                    \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Connector", 0, 0, 0, 0, 11},                                        \
        {IDC_CONNECTOR, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 11},         \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Description", 0, 0, 0, 0, 2},                                       \
        {IDC_DESCRIPTION, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 2},               \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},                                          \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Type", 0, 0, 0, 0, 3},                                              \
        {IDC_MEASTYPE, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 3},    \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 0, 0, 0, 0, 3},                                             \
        {IDC_UNITS, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 3}

// The sample rate, digital filter and break frequency rows of the filtered types' first
// page and of their group edit, on three rows from `row` on.
#define CHAN_FILTER_ROWS(row)                                                                                      \
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Output Sample Rate", 0, 0, 0, 0, (row)},                                \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, (row)},     \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Hz", 0, 0, 0, 0, (row)},                                            \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Digital Filter Type", 0, 0, 0, 0, (row) + 1},                       \
        {IDC_FILTER, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, (row) + 1},     \
        {IDC_BREAKCAPTION, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, (row) + 2},                                    \
        {IDC_BREAKFREQ, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, (row) + 2},  \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Hz", 0, 0, 0, 0, (row) + 2}

// The defaults the bridge and the low-level setup entries offer first, in their rows.
#define CHAN_BRIDGE_DEFAULT_NAMES                                                                                  \
    "Blank [No defaults]", "Voltage Input [10000 mv range]", "Ideal 350 Ohm Full Bridge [Shunt Cal]",              \
        "Ideal 350 Ohm Quarter Bridge [Shunt Cal]", "Ideal 120 Ohm Full Bridge [Shunt Cal]",                       \
        "Ideal 120 Ohm Quarter Bridge [Shunt Cal]"

// The rows every second page ends with, from the full scale down to the buttons: the
// bridge, high-level and thermocouple pages differ only in what comes before them.
#define CHAN_PAGE2_TAIL_ROWS                                                                                       \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale"},                                                       \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Max", 0, 0, 0, 0, 7},                                               \
        {IDC_FSMAX, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 7},                     \
        {IDC_FSMAXUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 7},                                              \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Min", 0, 0, 0, 0, 8},                                               \
        {IDC_FSMIN, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 8},                     \
        {IDC_FSMINUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 8},                                              \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Prerun Rezero"},                                                \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Mode", 0, 0, 0, 0, 9},                                              \
        {IDC_PRERUNMODE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 9},         \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Value", 0, 0, 0, 0, 9},                                             \
        {IDC_PRERUNVALUE, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 9},               \
        {IDC_PRERUNUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 9},                                             \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Mode", 0, 0, 0, 0, 10},                                             \
        {IDC_CALHEADING, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 10},                                             \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 10},                                                 \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Input Signal", 0, 0, 0, 0, 10},                                     \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 10},                                                 \
        {IDC_CALMODE1, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 11},          \
        {IDC_CALENG1, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 11},                  \
        {IDC_CALENGUNITS1, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 11},                                           \
        {IDC_CALSIG1, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 11},                  \
        {IDC_CALSIGUNITS1, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 11},                                           \
        {IDC_CALMODE2, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 12},          \
        {IDC_CALENG2, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 12},                  \
        {IDC_CALENGUNITS2, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 12},                                           \
        {IDC_CALSIG2, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 12},                  \
        {IDC_CALSIGUNITS2, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 12},                                           \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Calibration Date", 0, 0, 0, 0, 13},                                 \
        {IDC_CALDATE, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 13},                                                \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 14},                                                 \
        {IDC_CALIBRATE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Calibrate", 0, 0, 0, 0, 14},                 \
        {IDC_DVM, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "D&VM", 0, 0, 0, 0, 14},                             \
        {IDC_SCOPE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Scope", 0, 0, 0, 0, 14},                         \
        {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},                                               \
        {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},                                          \
        {IDC_PAGE1, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Page &1"},                                        \
        {IDC_HELPBTN, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help"}

// ---------------------------------------------------------------------------------
// Shared routines

// The library's numbered texts ("" for a number without one).
QEM_API const char *ChnString(int number);
enum : int {
    kTextCaption = 1,       // message caption
    kTextWarnCaption = 2,   // caption of non-blocking warnings
    kTextStrainWarning = 176,
    kTextDefined = 180,
    kTextChecked = 181,
    kTextBoardKind = 217,
};
// A message key's text, or the key's text used as a format.
using chan::F;
using chan::T;
// The transducer type a channel's record was made with.
using chan::XdcrTypeOf;

// How a box looks: caption and icon come from this kind.
enum class ChnBox { Info, Exclaim, Question, Warning, Error };
// Shows the text over the owner (null: the active window, else the main window);
// returns the button pressed.
int ChnMessage(CWnd *owner, const std::string &text, ChnBox kind = ChnBox::Info);
// Opens help at the context; a failure shows "Could not find help file.".
void ChnHelp(CWnd *owner, DWORD context);
// The handle messages of the core go to (the window, else the main window).
HWND ChnOwner(CWnd *wnd);

// Text of a float as the dialogs show numbers.
std::string ChnG(double value);
// Reads an edit's text (up to `limit` characters) as a float with "%f"; false when it
// does not read (empty, no number, infinite or NaN).
bool ChnReadFloat(CWnd *dlg, int id, float *out, int limit = 15);
std::string ChnItemText(CWnd *dlg, int id, int limit = 0);
// Copies at most size - 1 characters.
void ChnCopy(char *dest, size_t size, const std::string &text);

// The first channel ID, "" without one.
const char *ChnFirstID(const _genchan *c);

// ---------------------------------------------------------------------------------

// The base of every channel dialog: a template and a parent (null: the main window).
class QEM_API CDlgCommon : public CDialog {
public:
    CDlgCommon(UINT templateId, CWnd *parent);
    ~CDlgCommon() override;
};

// A list of texts to choose one from (template 429).
class QEM_API CDlgListSelect : public CDlgCommon {
public:
    CDlgListSelect(CWnd *parent, int count, const char *const *texts, const char *title, int *chosen);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDblClk();

private:
    int count_;
    const char *const *texts_;
    std::string title_;
    int *chosen_;
    DECLARE_MESSAGE_MAP()
};

// The calibration mode combo: rows are mode numbers, without mode 4 for the types that
// have no multi-point calibration.
class QEM_API CCalModeCombo : public CComboBox {
public:
    explicit CCalModeCombo(TSharedGlobal *shared);
    void FillModes(_genxdcr *record);
    void SetMode(int mode);
    int GetMode() const;
    bool HasMultiPoint() const;

private:
    TSharedGlobal *shared_;
    _genxdcr *record_ = nullptr;
};

class QEM_API CDlgChanPage1 : public CDlgCommon {
public:
    CDlgChanPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int ctlSet);
    ~CDlgChanPage1() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    virtual int ValidateCommon();
    virtual void InitMeasurement();
    virtual void InitSampleRates();
    virtual int ReadMeasurement();
    virtual int ReadSampleRate();

protected:
    _genchan *m_pChan;
    _genxdcr *m_pXdcr;
    TSharedGlobal *m_pShared;
    int m_CtlSet;
    CEdit *m_pID = nullptr;
    CEdit *m_pDesc = nullptr;
    CComboBox *m_pRate = nullptr;
    CComboBox *m_pMeasType = nullptr;
    CEdit *m_pUnits = nullptr;
    CComboBox *m_pConnector = nullptr;
};

class QEM_API CDlgChanPage2 : public CDlgCommon {
public:
    CDlgChanPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int ctlSet);
    ~CDlgChanPage2() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    virtual void UpdateCalStep(int step);
    virtual int ReadCalMode(int step);
    virtual int ReadCalEngValue(int step);
    virtual int ReadCalSignalValue(int step);
    virtual void ShowSignalUnits();
    virtual int ReadCalTableAndPrerun();
    virtual void InitFullScale();
    virtual void InitPrerunRezero();
    virtual void EnableCalTable();
    virtual void DisableCalTable();
    virtual int ReadCalTable();
    virtual int ReadFullScale();
    virtual int ReadPrerunRezero(int report);

    // A calibrated channel is offered a check, the delete or a zero adjust of its
    // calibration; an uncalibrated one is calibrated.
    virtual void Calibrate();

    void OnPrerunModeChange();
    void OnCalibrate();
    void OnCalMode1Change() { UpdateCalStep(0); }
    void OnCalMode2Change() { UpdateCalStep(1); }

    // The multi-point pending flag all page 2 dialogs share (one is open at a time).
    static bool MultiPointPending();

protected:
    void ShowCalDate();
    // Scope, DVM and Calibrate stay off while one of them runs, so a second click cannot
    // start another link conversation under the first.
    void EnableDisplayButtons(bool on);
    template <class F> void WithDisplayButtonsOff(F run) {
        EnableDisplayButtons(false);
        run();
        EnableDisplayButtons(true);
        SetFocus();
    }
    // Whether a display shows engineering units and the prerun line: only a calibrated
    // channel whose full scale reads does, and it is told when its full scale does not.
    void DisplayUnits(int *engUnits, int *prerunLine);
    // The table after a calibration run: its full scale, date, steps and values, locked.
    void ShowCalibratedTable();
    // The table after its calibration was deleted: steps open again, the empty date, and no
    // measured signal value left from the deleted calibration (a typed-in value stays).
    void ShowDeletedCalibration();
    // Zero adjust of this one channel through its type's group operation, showing the
    // adjustment when one was made.
    void ZeroAdjustChannel(_netnode *node, int nodeIndex, float rate);
    // A type whose page calibrates gives these: what a check and a run read first, its link
    // operations, and the settings a calibration was taken with, open only while the
    // channel is uncalibrated. The page itself refuses to calibrate.
    virtual int ReadForCalCheck() { return 0; }
    virtual int ReadForCalRun() { return ReadForCalCheck(); }
    virtual CalCheckResult *CalCheck(_netnode *, int, float) { return nullptr; }
    virtual int CalZeroAdj(TSpeKIVCardDevSet *, _netnode *, int, _ptrList **, float) { return 0; }
    virtual int CalRun(_netnode *, int, float) { return 0; }
    virtual void EnableCalSettings(int) {}
    _genchan *m_pChan;
    _genxdcr *m_pXdcr;
    TSharedGlobal *m_pShared;
    int m_CtlSet;
    CStatic *m_pCalHeading = nullptr;
    CComboBox *m_pPrerunMode = nullptr;
    CEdit *m_pPrerunValue = nullptr;
    CStatic *m_pPrerunUnits = nullptr;
    CEdit *m_pFSMax = nullptr;
    CEdit *m_pFSMin = nullptr;
    CStatic *m_pFSMinUnits = nullptr;
    CStatic *m_pFSMaxUnits = nullptr;
    CStatic *m_pEngUnits[2] = {};
    CStatic *m_pSigUnits[2] = {};
    CCalModeCombo *m_pCalMode[2] = {};
    CEdit *m_pEngValue[2] = {};
    CEdit *m_pSigValue[2] = {};
    CStatic *m_pCalDate = nullptr;
    CButton *m_pCalibrate = nullptr;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// The setup entry's front and page loop, told per type.

struct ChanConfigFamily {
    const char *typeName;   // "Bridge", as the display setup message names it
    const char *const *defaults;
    int defaultCount;
    int (*nextConn)(TSharedGlobal *, char *node, char *connector);
    int (*setDefault)(int row, const char *text, _genchan *c);
    // The consistency check with messages after defaults were applied.
    void (*check)(HWND owner, _genchan *c);
    // Runs page 1 and page 2 modally; the results of DoModal.
    INT_PTR (*page1)(_genchan *c, int *page2, const char *orderNode, const char *orderConn);
    INT_PTR (*page2)(_genchan *c, int *back, int *page2);
    char *(*spec)(_genchan *c);
    // The next free connector found by the channel itself (a counter's mode decides which
    // counters fit); null: nextConn.
    int (*nextConnOf)(_genchan *c) = nullptr;
};

// Mode 1 new, 2 edit, 3 copy; 1 when accepted.
int ChanConfigRun(const ChanConfigFamily &family, _genchan *c, int mode, const char *orderNode,
                  const char *orderConn);
// The pages in turn from page 1 (page2: whether page 2 must be passed), then the description
// string; 1 when accepted.
int ChanPageLoop(const ChanConfigFamily &family, _genchan *c, int page2, const char *orderNode,
                 const char *orderConn);
// The display name of the channel's type in the setup's item-type table ("" without one).
const char *ChanTypeName(const _genchan *c);

// ---------------------------------------------------------------------------------
// Page 1's digital filter part, told per family: the filter tables, the highest rate
// a filter may run at, the type whose rates are listed and the aliasing box.

struct ChanFilterTraits {
    bool highLevel;   // the high-level tables (else the low-level ones)
    float maxRate;    // above it only "None"
    int rateType;     // transducer type code of the rate list
    bool aliasing;    // the page shows the aliasing protection
};

class QEM_API ChanFilterPart {
public:
    ChanFilterPart(CDialog *dlg, _genchan *c, char *filterName, float *breakFreq, const ChanFilterTraits &traits);
    void InitFilters();
    int CheckFilterRate(int rateRow, int *filterRow);
    void FillBreakFreqs(int rateRow, int filterRow, float wanted);
    int ReadFilter();
    void OnSampleRateChange();
    void OnFilterChange();
    void OnBreakFreqChange();

    // The family in use, its filter count and its "None" row.
    _filtertable *Table() const;
    int Count() const;
    int NoneRow() const;

private:
    float RateOfRow(int rateRow) const;
    CComboBox *Combo(int id) const { return static_cast<CComboBox *>(dlg_->GetDlgItem(id)); }
    CDialog *dlg_;
    _genchan *chan_;
    char *filter_;
    float *break_;
    ChanFilterTraits traits_;
};

// The output data types of page 1: 32, 784 and 776 by their long names.
void ChanInitDataTypes(CComboBox *combo, int code);
int ChanReadDataType(CComboBox *combo, _genchan *c);
// Page 1's checks after the common ones: the connector suffix, then (after the type's
// reads, which `reads` runs) the board warnings; 0 when the suffix is refused.
QEM_API int ChanCheckConnSuffix(CWnd *page, const _genchan *c);
void ChanBoardWarnings(CWnd *page, _genchan *c);

// ---------------------------------------------------------------------------------
// Page 1 of the filtered families: the common page 1 with connector list, digital
// filter, break frequency and output data type, told per family.

struct ChanPage1Family {
    ChanFilterTraits filters;
    int (*listConns)(TSharedGlobal *, _tstrList **list, const char *node, const char *connector);
    const char *caption; // null: the template's
    DWORD help;
    // Runs after the board warnings of an accepted page (the low-level consistency report).
    void (*afterWarnings)(CWnd *page, _genchan *c);
    DWORD groupRateHelp; // the group edit's sample rate and filter dialog, where the type has one
};

class QEM_API CDlgFilterPage1 : public CDlgChanPage1 {
public:
    CDlgFilterPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                    const char *orderNode, const char *orderConn, const ChanPage1Family &family, char *filterName,
                    float *breakFreq);
    ~CDlgFilterPage1() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual int ValidatePage();
    virtual void InitFilters();
    virtual int CheckFilterRate(int rateRow, int *filterRow);
    virtual void FillBreakFreqs(int rateRow, int filterRow, float wanted);
    virtual int ReadFilter();
    virtual void InitDataTypes();
    virtual int ReadDataType();

    void OnSampleRateChange();
    void OnFilterChange();
    void OnBreakFreqChange();
    void OnPage2();
    void OnHelp();

protected:
    const ChanPage1Family &m_Family;
    int *m_pPage2;
    const char *m_OrderNode;
    const char *m_OrderConn;
    CComboBox *m_pFilter = nullptr;
    CComboBox *m_pBreakFreq = nullptr;
    CStatic *m_pBreakCaption = nullptr;
    CButton *m_pAliasing = nullptr;
    CComboBox *m_pDataType = nullptr;
    CButton *m_pOK = nullptr;
    ChanFilterPart m_Filters;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Page 2 of the types that excite their transducer (bridge and low level): excitation,
// bridge type and resistance, leadwire correction and the resistor to shunt across beside
// the shared full scale, prerun and calibration table. The two records keep these
// settings under the same names; the page reaches them through the fields below.

struct ChanExcitationFields {
    float *excitation = nullptr;
    int32_t *proportional = nullptr;
    int32_t *bridgeType = nullptr;
    float *resistance = nullptr;
    int32_t *leadwire = nullptr;
    float *leadwireOhms = nullptr;
    int32_t *shuntTarget = nullptr;
    // The fields of a record that has them; none of a null one.
    template <class R> static ChanExcitationFields Of(R *r) {
        if (r == nullptr)
            return {};
        return {&r->Excitation, &r->ExcitProportional, &r->BridgeType,    &r->BridgeResist,
                &r->DoLeadWireCorr, &r->ExLeadWireOhms, &r->ShuntTarget};
    }
};

class QEM_API CDlgExcitationPage2 : public CDlgChanPage2 {
public:
    // The page's own controls exist only when `controls` is set (its full page, of a type
    // that has them).
    CDlgExcitationPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                        int ctlSet, bool controls, const ChanExcitationFields &fields);
    ~CDlgExcitationPage2() override;
    void DoDataExchange(CDataExchange *dx) override;

    virtual int ValidatePage() = 0;

    void OnLeadwireCheck();
    void OnPage1();

protected:
    void ShowNA(int id);
    // The bridge types with the record's one chosen.
    void InitBridgeTypes();
    // The leadwire box and its resistance as the record holds them ("n/a" when off).
    void InitLeadwire();
    // The steps of reading the settings in the order a page takes them; each false after
    // telling the user what is missing or out of range.
    bool ReadExcitation(float (*volts)(int row));
    bool ReadBridgeType();
    bool ReadResistance();
    bool ReadLeadwire();
    bool ReadShuntTarget();
    // What a differential amplifier (bridge type 0) or an uncorrected leadwire leaves unused
    // is stored as 0.
    void ClearUnusedBridge();
    ChanExcitationFields m_Fields;
    int *m_pBack;
    int *m_pPage2;
    CComboBox *m_pExcitation = nullptr;
    CButton *m_pPropExcit = nullptr;
    CComboBox *m_pBridgeType = nullptr;
    CEdit *m_pResistance = nullptr;
    CButton *m_pLeadwire = nullptr;
    CEdit *m_pLeadwireOhms = nullptr;
    CComboBox *m_pShuntAcross = nullptr;
};

// ---------------------------------------------------------------------------------
// Bridge

class QEM_API CDlgBridgePage1 : public CDlgFilterPage1 {
public:
    CDlgBridgePage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                    const char *orderNode, const char *orderConn);

protected:
    _bridgexdcr *m_pBridge;
};

struct ChanDisplayFamily;

// Page 2 told per type: the bridge's page serves the types whose page 2 is the bridge's
// without the bridge configuration, the shunt tools and the closing consistency check.
struct ChanPage2Family {
    bool bridge;         // the bridge configuration, shunt tools and their checks
    std::string (*title)(_genchan *c); // the type's name in "%s Channel <%s> [2 of 2]"
    const ChanDisplayFamily *display;
    DWORD help;
    // The signal limits of the full scale check of a calibrated channel.
    void (*sigLimits)(_genchan *c, float *low, float *high);
    CalCheckResult *(*calCheck)(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate);
    int (*zeroAdj)(_genchan *c, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results,
                   float rate);
    int (*calRun)(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate);
};

class QEM_API CDlgBridgePage2 : public CDlgExcitationPage2 {
public:
    CDlgBridgePage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                    int ctlSet);
    CDlgBridgePage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                    int ctlSet, const ChanPage2Family &family);
    ~CDlgBridgePage2() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReadFullScale() override;

    virtual void ShuntTools(int step);
    virtual int ReadBridgeConfig();
    virtual void ShowDisplay(int kind);
    virtual void RunDisplay(int kind);
    int ValidatePage() override;

    void OnBridgeTypeChange();
    void OnCalModeChange1();
    void OnCalModeChange2();
    void OnLeadwireHelp();
    void OnDVM();
    void OnScope();
    void OnHelp();

protected:
    int ReadForCalCheck() override;
    int ReadForCalRun() override;
    CalCheckResult *CalCheck(_netnode *node, int nodeIndex, float rate) override;
    int CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) override;
    int CalRun(_netnode *node, int nodeIndex, float rate) override;
    void EnableCalSettings(int enable) override;
    // The full scale signal check of a calibrated channel with the type's limits; shows
    // adjusted limits again. Always 1: the check only informs.
    int CheckSignalLimits();
    // The bridge's shunt calibration and leadwire checks (1 for the other types).
    int ValidShuntAndLeadwire();
    const ChanPage2Family &m_Family;
    _bridgexdcr *m_pBridge;
    CEdit *m_pGageFactor = nullptr;
    CEdit *m_pBridgeFactor = nullptr;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Low level

class QEM_API CDlgLoLevPage1 : public CDlgFilterPage1 {
public:
    CDlgLoLevPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                   const char *orderNode, const char *orderConn);

protected:
    _lolevxdcr *m_pLoLev;
};

// Page 2 of a low-level channel: excitation, bridge, leadwire, reference shunt, shunt
// target and six-wire shunt beside the shared full scale, prerun and calibration table.
// A calibrated channel keeps its excitation and bridge settings until its calibration is
// deleted, as the calibration was taken with them.
class QEM_API CDlgLoLevPage2 : public CDlgExcitationPage2 {
public:
    CDlgLoLevPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                   int ctlSet);
    ~CDlgLoLevPage2() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReadFullScale() override;

    virtual void ShuntToolsStep(int step);
    virtual int ReadExcitationAndBridge();
    virtual void ReadRefShunt();
    virtual int CheckShuntCalDef();
    virtual int CheckLeadWireCorr();
    virtual void RunDisplay(int kind);
    virtual void DisplayButton(int kind);
    int ValidatePage() override;

    void OnBridgeTypeChange();
    void OnCalModeChange1();
    void OnCalModeChange2();
    void OnDVM();
    void OnScope();
    void OnHelp();
    void OnLeadwireHelp();

protected:
    // The full check before a calibration is checked or run.
    int ReadForCalCheck() override;
    CalCheckResult *CalCheck(_netnode *node, int nodeIndex, float rate) override;
    int CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) override;
    int CalRun(_netnode *node, int nodeIndex, float rate) override;
    void EnableCalSettings(int enable) override;
    _lolevxdcr *m_pLoLev;
    CComboBox *m_pRefShunt = nullptr;
    CButton *m_pSixWire = nullptr;
    CButton *m_pDVM = nullptr;
    CButton *m_pScope = nullptr;
    CButton *m_pLeadwireHelp = nullptr;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// High level

class QEM_API CDlgHiLevPage1 : public CDlgFilterPage1 {
public:
    CDlgHiLevPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                   const char *orderNode, const char *orderConn);
};

// Control set 9: only the voltage divider box (the group edit's dialog).
class QEM_API CDlgHiLevPage2 : public CDlgBridgePage2 {
public:
    CDlgHiLevPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                   int ctlSet);
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReadFullScale() override;
    virtual void ShowDivider();
    virtual void ReadDivider();

protected:
    _hilevxdcr *m_pHiLev;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Thermocouple (type code 110 isolated, 113 standard)

// Control set 11: only the fill box (the group edit's dialog).
class QEM_API CDlgGenTCPage1 : public CDlgFilterPage1 {
public:
    CDlgGenTCPage1(int type, UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                   const char *orderNode, const char *orderConn);
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ValidatePage() override;
    void InitDataTypes() override;
    int ReadDataType() override;
    virtual void FillTCTypes();
    virtual void ShowFills();
    virtual void ReadTCType();
    virtual void ReadFills();

protected:
    int CheckSuffix();
    int m_Type;
    _gentcxdcr *m_pTC;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgGenTCPage2 : public CDlgBridgePage2 {
public:
    CDlgGenTCPage2(int type, UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                   int ctlSet);
    BOOL OnInitDialog() override;

protected:
    int m_Type;
    _gentcxdcr *m_pTC;
};

// ---------------------------------------------------------------------------------
// Bit-wise digital input (board kind 1 processor board, 2 DIO bank)

class QEM_API CDlgDigBWIChannels : public CDlgCommon {
public:
    CDlgDigBWIChannels(int kind, UINT templateId, CWnd *parent, _genchan *c, const char *orderNode,
                       const char *orderConn);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ReadConnector();
    virtual int ReadSampleRate();
    virtual int ReadDialog();
    void OnDVM();
    void OnHelp();

protected:
    int m_Kind;
    _genchan *m_pChan;
    int m_Bits;
    const char *m_OrderNode;
    const char *m_OrderConn;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Pulse counter (board kind 1 processor board, 2 DIO board)

class QEM_API CDlgGenDigPCPage1 : public CDlgChanPage1 {
public:
    CDlgGenDigPCPage1(int kind, UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                      int ctlSet, const char *orderNode, const char *orderConn);
    BOOL OnInitDialog() override;
    void OnOK() override;

    virtual int ValidatePage();
    virtual void InitMpb();
    virtual int InitDio();
    virtual void MpbDataTypeChange();
    virtual void DioDataTypeChange();
    virtual void MpbModeChange(int mode);
    virtual void DioModeChange(int mode);
    virtual void BoardChange();
    // id 0 refreshes the grid for the current board; a grid button's id applies its click.
    virtual void RefreshGrid(int id);
    virtual void FillInputBits();
    virtual void ShowGridLayout(bool singleBank);
    virtual int FormConnector();
    virtual void EnableModesByDataType();

    void OnModeClicked(UINT id);
    void OnDataTypeChange();
    void OnBoardChange();
    void OnGridClicked(UINT id);
    void OnPage2();
    void OnHelp();

protected:
    int ModeButton(int mode) const;
    int CheckedMode();
    int CheckedGroup();
    bool CurrentSingleBank() const;
    int m_Kind;
    _digpcxdcr *m_pPC;
    int *m_pPage2;
    const char *m_OrderNode;
    const char *m_OrderConn;
    int m_Mode;
    int m_DataType;
    CComboBox *m_pDataType = nullptr;
    CComboBox *m_pInputBit = nullptr;
    CButton *m_pOK = nullptr;
    // The DIO boards with free counters ("node:board") and whether each has one bank.
    std::vector<std::pair<std::string, bool>> m_Boards;
    std::string m_Board;
    // Free counters per bank and bit group: bit 0 the group's first, bit 1 its second.
    int m_Masks[9] = {};
    int m_FirstBit = 1;
    bool m_Refreshed = false;
    // The counter the channel had when the page opened, while it is free: its board,
    // group and counter of the group (0 first, 1 second); -1 for a new channel.
    std::string m_OwnBoard;
    int m_OwnGroup = -1;
    int m_OwnCounter = -1;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgGenDigPCPage2 : public CDlgBridgePage2 {
public:
    CDlgGenDigPCPage2(CWnd *parent, int kind, UINT templateId, _genchan *channel, void *record, int *back, int *page2,
                      int ctlSet);

protected:
    int m_Kind;
};

// ---------------------------------------------------------------------------------
// Universal digital input: one connector of a universal digital board in one of six
// modes (1 bit-wise input, 2 time period, 3 frequency, 4 duty cycle, 5 pulse rate, 6
// quadrature decoder), each with its kind of connector.

class QEM_API CDlgUnivDigPage1 : public CDlgChanPage1 {
public:
    CDlgUnivDigPage1(CWnd *parent, _genchan *channel, void *record, int *page2, const char *orderNode,
                     const char *orderConn);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Entry `index` of the mode [data type] list: the mode and data type stored on OK.
    virtual void UdbModeDataType(int index, int *mode, int *dataType);
    virtual int ValidatePage();
    // A bit-wise input's fixed scaling: 0 to 1, read as it comes.
    virtual void ResetBitwiseCal();

    void OnModeChange();
    void OnThresholdClicked(UINT id);
    void OnPage2();
    void OnHelp();

protected:
    // The list row of the mode and data type, -1 when none.
    int ModeRow(int mode, int dataType);
    // Fills the connector list with the free connectors of the mode's kind, selecting the
    // channel's own (selectOwn) or the first; 0 and the list untouched when none is free.
    int FillConnectors(int mode, bool selectOwn);
    void ShowPage2ForMode(int mode);
    // The first checked threshold button's mode, -1 when none is checked.
    int CheckedThreshold();
    int *m_pPage2;
    const char *m_OrderNode;
    const char *m_OrderConn;
    _univdigxdcr *m_pUdb;
    int m_Threshold = 1;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgUnivDigPage2 : public CDlgBridgePage2 {
public:
    CDlgUnivDigPage2(CWnd *parent, _genchan *channel, void *record, int *back, int *page2);
};

// ---------------------------------------------------------------------------------
// Bus message channels (type 1 vehicle bus, 2 Cat ECM, 3 DIO vehicle bus bank)

class QEM_API CDlgVbusMsgChan : public CDlgCommon {
public:
    CDlgVbusMsgChan(CWnd *parent, int type, _genchan *channel, TSharedGlobal *shared, const char *orderNode,
                    const char *orderConn);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();

private:
    int m_Type;
    _genchan *m_pChan;
    struct _vbusmsgxdcr *m_pMsg;
    TSharedGlobal *m_pShared;
    const char *m_OrderNode;
    const char *m_OrderConn;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Live displays of one channel, told per type.

struct ChanDisplayFamily {
    const char *typeKey; // message key of the type's name in "%s Display Setup"
    int (*prep)(_genchan *c, int rawSignal, float masterRate, int skipCheck, int calMode, float *actual);
    int (*start)(MiStCommObject *comm, const char *connector, int option);
    int (*stop)(MiStCommObject *comm, const char *connector);
    // Runs the display of the kind (1 DVM, 2 scope, 3 spectrum) modally; word is what
    // readWord read.
    INT_PTR (*run)(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float prep,
                   int *failed, uint16_t word);
    // Reads the digital I/O word before sampling starts (null: none); 0 ends the display.
    int (*readWord)(_genchan *c, uint16_t *word);
};

// The display entry: rate check, wait message, node, preparation, sub-link, sampling,
// the display, stop unless the link failed; closes what it opened in order. 1 when
// sampling started and stopped cleanly.
int ChanDisplayEntry(const ChanDisplayFamily &f, _genchan *c, _netnode *node, long nodeArg, int kind, float value,
                     int flag);
// Page 2's display: the same road opened by the channel's node address, with the
// page's own engineering-units and prerun decisions.
void ChanPageDisplay(const ChanDisplayFamily &f, CWnd *page, _genchan *c, int kind, int rawSignal, int engUnits,
                     int prerunLine);

// ---------------------------------------------------------------------------------
// Dialogs of other shares that these pages open (stand-ins until they are built); the
// live meters are in livedlg.h.


// Page 2's shunt tools flow, shared by the bridge-like pages: the step's mode and
// engineering value from the tool the user picks (gage and bridge factors may be null).
void ChanShuntTools(CWnd *page, _genchan *c, void *record, CCalModeCombo *mode, CEdit *engValue, int bridgeType,
                    float resistance, int shuntAcross, float *gageFactor, float *bridgeFactor);

// ---------------------------------------------------------------------------------
// Calibration dialogs

class QEM_API CDlgCalOptions : public CDlgCommon {
public:
    CDlgCalOptions(CWnd *parent, int count, _genchan *first, int loopClass, int *option, long *loops);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ReadOption();
    void OnRadio();
    void OnHelp();

private:
    int count_;
    _genchan *first_;
    int loopClass_;
    int *option_;
    long *loops_;
    DECLARE_MESSAGE_MAP()
};

QEM_CAPI void GenXdcrCalChkInfo(CalCheckResult *result, int compare);

class CDlgCalSlopePlot;

// The plot of dialog 401: painting asks the dialog to draw.
class QEM_API CCalPlotCtrl : public CStatic {
public:
    explicit CCalPlotCtrl(CDlgCalSlopePlot *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgCalSlopePlot *owner_;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgCalSlopePlot : public CDlgCommon {
public:
    CDlgCalSlopePlot(CWnd *parent, CalCheckResult *result, int compare);
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    virtual void SetAxisDigits(float a, float b);
    virtual void FormatAxisValue(char *text, float value);
    virtual void DrawPlot();

    void OnHelp();
    int AxisDigits() const { return m_Digits; }

private:
    CalCheckResult *m_pResult;
    int m_Compare;
    CCalPlotCtrl m_Plot;
    int m_Digits = -1;
    COLORREF m_Trace = 0;
    COLORREF m_Second = RGB(128, 128, 128);
    COLORREF m_Back = 0;
    std::string m_Name1, m_Name2;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Group edit

// Group edit options; the number is also the control set of the dialog that edits it.
enum ChanGrpOption : int {
    kGrpRate = 2,
    kGrpFullScale = 3,
    kGrpPrerun = 4,
    kGrpMeasurement = 7,
    kGrpDataType = 8,
};

// The options dialogs (462 with five choices, 428 with four): they keep the cursor and
// the mouse capture of their opener and give both back when they go.
class QEM_API CDlgGrpXdcrEditEx : public CDlgCommon {
public:
    CDlgGrpXdcrEditEx(CWnd *parent, int *option);
    ~CDlgGrpXdcrEditEx() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    CDlgGrpXdcrEditEx(UINT templateId, CWnd *parent, int *option);
    // A type's options dialog with one option of its own after the shared ones.
    CDlgGrpXdcrEditEx(UINT templateId, CWnd *parent, int *option, int ownId, int ownOption);
    int *m_pOption;
    int m_OwnId = 0;
    int m_OwnOption = 0;
    HCURSOR m_Cursor;
    HWND m_Capture;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgGrpXdcrEdit : public CDlgGrpXdcrEditEx {
public:
    CDlgGrpXdcrEdit(CWnd *parent, int *option);
};

// The low-level channel's options: the five choices of 462, opened at the caller's option.
class QEM_API CDlgLoLevGrpEditOptions : public CDlgGrpXdcrEditEx {
public:
    CDlgLoLevGrpEditOptions(CWnd *parent, int *option);
};

class QEM_API CDlgGrpEditDigSamples : public CDlgChanPage1 {
public:
    CDlgGrpEditDigSamples(CWnd *parent, _genchan *channel, void *record, int ctlSet);
    BOOL OnInitDialog() override;
    void OnOK() override;
};
class QEM_API CDlgGrpEditUnits : public CDlgChanPage1 {
public:
    CDlgGrpEditUnits(CWnd *parent, _genchan *channel, void *record, int ctlSet);
    BOOL OnInitDialog() override;
    void OnOK() override;
};
class QEM_API CDlgGrpEditFullScale : public CDlgChanPage2 {
public:
    CDlgGrpEditFullScale(CWnd *parent, _genchan *channel, void *record, int ctlSet);
    BOOL OnInitDialog() override;
    void OnOK() override;
};
class QEM_API CDlgGrpEditPrerunRezero : public CDlgChanPage2 {
public:
    CDlgGrpEditPrerunRezero(CWnd *parent, _genchan *channel, void *record, int ctlSet);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();

protected:
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgBridgeGrpRateFilter : public CDlgBridgePage1 {
public:
    CDlgBridgeGrpRateFilter(CWnd *parent, _genchan *channel, void *record, int ctlSet);
};
class QEM_API CDlgBridgeGrpDataType : public CDlgBridgePage1 {
public:
    CDlgBridgeGrpDataType(CWnd *parent, _genchan *channel, void *record, int ctlSet);
};
class QEM_API CDlgLoLevGrpEditRate : public CDlgLoLevPage1 {
public:
    CDlgLoLevGrpEditRate(CWnd *parent, _genchan *channel, void *record, int ctlSet);
};
class QEM_API CDlgLoLevGrpEditDataType : public CDlgLoLevPage1 {
public:
    CDlgLoLevGrpEditDataType(CWnd *parent, _genchan *channel, void *record, int ctlSet);
};

// What a group edit carries from channel to channel: its warning switches.
struct ChanGroupState {
    bool fsWarn = true;  // full scale signal limit conflicts
    bool ownWarn = true; // the type's own option's conflicts
};

// The group edit engine, told per type.
struct ChanGroupFamily {
    int (*copy)(_genchan *source, _genchan *target);
    int (*destroy)(_genchan *c);
    char *(*spec)(_genchan *c);
    // The type's own dialogs of options 2 and 8 on the template channel.
    INT_PTR (*rateDialog)(_genchan *tmpl);
    INT_PTR (*dataTypeDialog)(_genchan *tmpl);
    // The silent full scale signal check: 0 on a conflict.
    int (*fsSignalCheck)(HWND owner, _genchan *c);
    const char *fsQuestionKey;
    // The excitation check after the prerun check (null: none): 0 on a conflict.
    int (*excitationCheck)(HWND owner, _genchan *c);
    // The closing consistency check after a rate edit, messages on.
    int (*consistency)(HWND owner, _genchan *c);
    // Option 2 takes and compares the sample rate only (the types without a filter).
    bool rateOnly;
    // The type's own options (null: none): clears the template's value where a channel
    // differs, runs the option's dialog on the template, and writes the template's value
    // into one channel (more: channels follow); the write's true stops the edit there.
    void (*ownMerge)(int option, _genchan *tmpl, _genchan *c);
    INT_PTR (*ownDialog)(int option, _genchan *tmpl);
    bool (*ownApply)(int option, _genchan *tmpl, _genchan *c, bool more, ChanGroupState *state);
    // The closing check of a rate edit looks at the first channel only (the counters: one
    // check covers the board's rates).
    bool consistencyFirstOnly = false;
    // Options the engine knows whose template and writes the type does itself through
    // its own hooks above, because its channels carry more for them (null: none).
    bool (*ownsOption)(int option) = nullptr;
};

// The questions of a full scale signal limit conflict on a channel (more: channels
// follow); true when the channel's edit is to be reverted, *stop when the edit ends
// after it, and *warn off when the user wants no more of these questions.
bool ChanGroupFsConflict(const ChanGroupFamily &family, _genchan *c, bool more, bool *warn, bool *stop);

// 1 when the dialog was accepted (whatever the channels then refused), 0 on Cancel.
int ChanGroupEdit(const ChanGroupFamily &family, _ptrList *channels, int option);

QEM_CAPI int BridgeXdcrGrpEdit(_ptrList *channels, int option);
QEM_CAPI int LoLevXdcrGrpEdit(_ptrList *channels, int option);
QEM_CAPI int HiLevXdcrGrpEdit(_ptrList *channels, int option);

class QEM_API CDlgHiLevGrpOptions : public CDlgGrpXdcrEditEx {
public:
    CDlgHiLevGrpOptions(CWnd *parent, int *option);
};
QEM_CAPI int GenTCXdcrGrpEdit(_ptrList *channels, int option);
class QEM_API CDlgGenTCGrpOptions : public CDlgGrpXdcrEditEx {
public:
    CDlgGenTCGrpOptions(CWnd *parent, int *option);
};

class QEM_API CDlgZeroAdjustValue : public CDlgCommon {
public:
    CDlgZeroAdjustValue(CWnd *parent, int count, _ptrList *channels, float *value);
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ReadValue();

private:
    int count_;
    _ptrList *channels_;
    float *value_;
};

#include "qemutlui.h"

class QEM_API CDlgGrpCalCheckSummary : public CDlgCommon {
public:
    CDlgGrpCalCheckSummary(CWnd *parent, _ptrList *results, int compare);
    ~CDlgGrpCalCheckSummary() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual void FillList();
    void OnMoreInfo();
    void OnHelp();
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind);

private:
    _ptrList *results_;
    int compare_;
    CListBox m_List;
    CResTabCaption *m_pHeading;
    CBrush m_Face;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgGrpZeroAdjSummary : public CDlgCommon {
public:
    CDlgGrpZeroAdjSummary(CWnd *parent, _ptrList *channels, _ptrList *results);
    ~CDlgGrpZeroAdjSummary() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual void FillByResults();
    virtual void FillByChannels();
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind);

private:
    _ptrList *channels_;
    _ptrList *results_;
    CListBox m_List;
    CResTabCaption *m_pHeading;
    CBrush m_Face;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// The simulated channels' dialogs: the network node as the connector, one ID, and
// ValidateAndStore writing into the channel and its record on OK.

class QEM_API CDlgSimBase : public CDlgCommon {
public:
    CDlgSimBase(UINT templateId, CWnd *parent, _genchan *channel, DWORD helpContext);
    void OnOK() override;
    // Stops at the first failure with its message; what was read before it stays stored.
    virtual int ValidateAndStore() = 0;
    void OnHelpButton();

protected:
    void Limit(int id, int chars);
    void InitConnectorAndID();
    int ReadConnectorAndID();
    void LimitShape();
    void InitRates(int typeCode);
    void InitShape(const float *scale, const float *offset, const float *decay, const float *drift, uint32_t cycles);
    int ReadUnits();
    int ReadShape(float *scale, float *offset, float *decay, float *drift, uint32_t *cycles);
    void SetDescription(const char *form);

    _genchan *m_pChan;
    TSharedGlobal *m_pShared;
    DWORD m_HelpContext;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgSimFGConfig : public CDlgSimBase {
public:
    CDlgSimFGConfig(CWnd *parent, _genchan *channel);
    BOOL OnInitDialog() override;
    int ValidateAndStore() override;
    void OnWaveform();

private:
    void LockDuty(bool locked);
    _simfgxdcr *m_pFG;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgSimFilConfig : public CDlgSimBase {
public:
    CDlgSimFilConfig(CWnd *parent, _genchan *channel);
    BOOL OnInitDialog() override;
    int ValidateAndStore() override;
    void OnBrowse();
    void OnCheckFile();

private:
    int TakeFileName();
    _simfilxdcr *m_pFil;
    DECLARE_MESSAGE_MAP()
};

class QEM_API CDlgSimMsgConfig : public CDlgSimBase {
public:
    CDlgSimMsgConfig(CWnd *parent, _genchan *channel);
    BOOL OnInitDialog() override;
    int ValidateAndStore() override;

private:
    _simmsgxdcr *m_pMsg;
};

// ---------------------------------------------------------------------------------
// The Cat ECM message channels' group add

// One chosen row of the Cat ECM message group add (virtdb.h).
struct _msgdbparm;
class CTabFile;

// Dialog 457 of the Cat ECM message group add: the offered connection IDs with their
// rows' descriptions; OK reads each chosen row's description, interface and ID.
class QEM_API CDlgCatEcmMsgSelect : public CDlgCommon {
public:
    CDlgCatEcmMsgSelect(CWnd *parent, const char *hardName, const char *dataBase, CTabFile *table,
                        _tstrList *offered, int maxCount, _msgdbparm **entries, int *count);
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnSelChange();

private:
    static int RowOf(const char *connId, std::string *node, std::string *connector);
    // Fills the entry from the line's connection ID and row; 0 with the missing column's tag.
    int ReadLine(int line, _msgdbparm *entry, const char **missing);
    void ShowCount();
    std::string m_HardName;
    std::string m_DataBase;
    CTabFile *m_pTable;
    _tstrList *m_pOffered;
    int m_MaxCount;
    _msgdbparm **m_pEntries;
    int *m_pCount;
    CListBoxEx m_List;
    DECLARE_MESSAGE_MAP()
};
