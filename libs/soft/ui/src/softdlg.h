// The computed channel dialogs' framework, private to the companion: control numbers,
// the numbered texts and boxes, the common base dialog and the routines the variant
// dialogs share with it. Each type keeps its dialog and template in a file of its own.
#pragma once

#include <string>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemsoft.h"

// Input lists of the dialogs that take float channels only.
inline bool SftFloatOnly(int32_t type, int32_t, int32_t, int32_t) { return type == 32; }
// Input lists of the dialogs that take every channel but message channels.
inline bool SftAnyType(int32_t, int32_t, int32_t, int32_t) { return true; }

// The first word of an entry of an input list (its channel ID).
inline std::string SftFirstWord(const std::string &entry) {
    const size_t start = entry.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return entry.substr(start, entry.find_first_of(" \t", start) - start);
}

enum : int {
    IDC_SOFT_ID = 21001,
    IDC_SOFT_DESC = 21002,
    IDC_SOFT_TYPE = 21003,
    IDC_SOFT_UNITS = 21004,
    IDC_SOFT_FSMIN = 21005,
    IDC_SOFT_FSMAX = 21006,
    IDC_SOFT_INPUTLIST = 21007,
    IDC_SOFT_OPERATORS = 21008,
    IDC_SOFT_INPUT = 21009,
    IDC_SOFT_PARM = 21010,
    IDC_SOFT_MODE = 21013,
    IDC_SOFT_COUNT = 21019,
    IDC_SOFT_HELP = 21020,
    IDC_SOFT_INVERT = 21030,
    IDC_SOFT_CALSCALE = 21301,
    IDC_SOFT_MINFREQ = 21302,
    IDC_SOFT_MASK = 21585,
    IDC_SOFT_NODE = 21034,
};

// The library's table of 150 numbered texts ("" for a number without one).
const char *SftString(int number);
enum : int {
    kSftCaption = 1,
    kSftWarnCaption = 2,
    kSftInputUndefined = 16,
    kSftNoHelp = 17,
    // Texts of single dialogs, past the shared table's numbers.
    kSftMaskUndefined = 150,
    kSftHystUndefined = 151,
    kSftSlopeUndefined = 152,
    kSftDownSampleUndefined = 153,
    kSftAnomNone = 154,
    kSftFlatGateUndefined = 155,
    kSftDriftGateUndefined = 156,
    kSftLimitMinUndefined = 157,
    kSftLimitMaxUndefined = 158,
    kSftKurtosisUndefined = 159,
    kSftWindowUndefined = 160,
    kSftFileTooBig = 161,
    kSftFatEUndefined = 162,
    kSftFatSfpUndefined = 163,
    kSftFatEfpUndefined = 164,
    kSftFatBUndefined = 165,
    kSftFatCUndefined = 166,
    kSftFatSpUndefined = 167,
    kSftFatPpUndefined = 168,
    kSftFatLimitUndefined = 169,
    kSftPercentileUndefined = 170,
};

// A table text as a box over the owner: caption of id 1 and the information icon
// unless told otherwise.
int SftMessage(CWnd *owner, const std::string &text, int caption = kSftCaption, UINT type = MB_OK | MB_ICONINFORMATION);
// The formatted table text (printf rules on the text of that number).
std::string SftFormat(int number, ...);
// Opens help at the dialog's context; a failure shows message 17.
void SftHelp(CWnd *owner, DWORD context);
std::string SftItemText(CWnd *dlg, int id, int limit);

// The routines every dialog of the family runs on OK.
// Writes the one output ID; with the variant checks (message 13 for an empty ID, 14 for
// a taken one) or the base's (23 for a taken one).
bool SftTakeOutputID(CWnd *dlg, _gensoft *item, bool variant);
// The first word of the input combo box's entry as the item's one input; message 15
// when none is chosen. Without reports an empty choice and a bad name only fail (the
// rate shown while a field is typed).
bool SftTakeInput(CWnd *dlg, _gensoft *item, int id = IDC_SOFT_INPUT, bool report = true);
// The first word of an input combo box's entry, a valid ID name; message 15 for an
// empty choice (the reports as told).
bool SftInputWord(CWnd *dlg, int id, std::string *word, bool report = true);
// The output rate of a type that gives one value per window of samples, shown in rateId
// while Window Samples (IDC_SOFT_PARM) is typed: a whole window above 0 within 32 bits and
// a chosen input are taken into the item (the window into factor) and the type's rate
// routine run; otherwise "? Hz".
void SftShowWindowRate(CWnd *dlg, _gensoft *item, int rateId, int32_t *factor,
                       int32_t (*setRate)(_gensoft *, HWND, int32_t));
// The full scale edits into the item's range: message 24 for a maximum that does not
// read, 25 for a minimum, 97 for a minimum above the maximum.
bool SftReadFullScale(CWnd *dlg, int minId, int maxId, float *lo, float *hi);
// Message 16 (caption of id 2) when an input names no channel of the setup.
void SftWarnUndefinedInputs(CWnd *dlg, _gensoft *item);
// Reads at most `limit` bytes of a regular file into bytes, its size at opening into
// size. false when the file cannot be opened or is not a regular file (a FIFO or a
// device is refused without waiting on it) or a read fails.
bool SftReadRegularFile(const char *path, size_t limit, std::string *bytes, long long *size);

// The wait cursor and the mouse captured to a control while a file is read; both are
// given back as they were (the arrow when there was no cursor).
class SftBusy {
public:
    explicit SftBusy(CWnd *capture);
    ~SftBusy();
    SftBusy(const SftBusy &) = delete;
    SftBusy &operator=(const SftBusy &) = delete;

private:
    HCURSOR m_Cursor = nullptr;
    HWND m_Capture = nullptr;
};

// The type operations the dialogs run on OK, as the computed channel library exports
// them.
#define SFT_TYPE_OPS(P)                                                                                                \
    QEM_CAPI int32_t P##Verify(_gensoft *item, HWND window);                                                           \
    QEM_CAPI int32_t P##SetRate(_gensoft *item, HWND window, int32_t report);
SFT_TYPE_OPS(ENGSCALE)
SFT_TYPE_OPS(RUN_STOP)
SFT_TYPE_OPS(RUN_CRASH)
SFT_TYPE_OPS(PULSE)
SFT_TYPE_OPS(BITMTRIG)
SFT_TYPE_OPS(FLAGGATE)
SFT_TYPE_OPS(EQUIVLOAD)
QEM_CAPI int32_t EQUIVLOADSetInherit(_gensoft *item);
SFT_TYPE_OPS(ANOM_DETECT)
SFT_TYPE_OPS(DESKCALC)
SFT_TYPE_OPS(CATVFLOW)
SFT_TYPE_OPS(STATEMAP)
SFT_TYPE_OPS(FATDAMAGE)
QEM_CAPI int32_t FATDAMAGESetInherit(_gensoft *item);
QEM_CAPI int32_t FATDAMAGEVerifyDialog(_gensoft *item, HWND window);
SFT_TYPE_OPS(SUMER)
SFT_TYPE_OPS(DSAMPLE)
SFT_TYPE_OPS(USAMPLE)
QEM_CAPI int32_t DSAMPLESetInherit(_gensoft *item);
QEM_CAPI int32_t USAMPLESetInherit(_gensoft *item);
SFT_TYPE_OPS(MINTRACK)
SFT_TYPE_OPS(MAXTRACK)
SFT_TYPE_OPS(RNGTRACK)
QEM_CAPI int32_t MINTRACKSetInherit(_gensoft *item);
QEM_CAPI int32_t MAXTRACKSetInherit(_gensoft *item);
QEM_CAPI int32_t RNGTRACKSetInherit(_gensoft *item);
QEM_CAPI int32_t MINTRACKVerifyDialog(_gensoft *item, HWND window);
SFT_TYPE_OPS(TRIGZERO)
QEM_CAPI int32_t TRIGZEROSetInherit(_gensoft *item);
QEM_CAPI int32_t TRIGZEROVerifyDialog(_gensoft *item, HWND window);
SFT_TYPE_OPS(TIMETRIG)
SFT_TYPE_OPS(TRIG_GEN)
SFT_TYPE_OPS(STATISTICS)
QEM_CAPI int32_t STATISTICSSetInherit(_gensoft *item);
SFT_TYPE_OPS(SGNSPEED)
QEM_CAPI int32_t SGNSPEEDSetInherit(_gensoft *item);
SFT_TYPE_OPS(SMOOTH)
QEM_CAPI int32_t SMOOTHSetInherit(_gensoft *item);
SFT_TYPE_OPS(TIMEBASE)
QEM_CAPI int32_t TIMEBASESetInherit(_gensoft *item);
SFT_TYPE_OPS(TIMECHAN)
SFT_TYPE_OPS(TRIG_INT)
QEM_CAPI int32_t SUMERVerifyDialog(_gensoft *item, HWND window);
QEM_CAPI int32_t CATVFLOWSetInherit(_gensoft *item);
QEM_CAPI int32_t ANOM_DETECTSetInherit(_gensoft *item);
QEM_CAPI int32_t ENGSCALESetInherit(_gensoft *item);

// Which channels of the node an input list offers.
struct SftInputFilter {
    // Return true to list the channel's output of that data type and flags.
    bool (*take)(int32_t dataType, int32_t logical, int32_t bitmap, int32_t validFlags);
};
// Fills the combo box with the node's channels that pass the filter, as "%s  [%s] %s",
// selecting the item's input at index (none for an index the item does not have); an
// input not listed is added as "%s  ?".
void SftFillInputCombo(CComboBox &combo, _gensoft *item, const SftInputFilter &filter, int index = 0);

// A trigger list: the plain IDs of the node's logical channels that carry no messages,
// transducer channels first; the stored trigger is selected, added alone when it is not
// empty and not listed.
void SftFillTriggerList(CComboBox &combo, _gensoft *item, const char *trigger);

// The three trigger conditions' names in the combo box, the item's (1 to 3) selected.
void SftFillCondList(CComboBox &combo, TSharedGlobal *shared, int cond);

// The trigger as the user left it: the condition's row (1 to 3) and the chosen trigger
// channel's ID, empty when no row is chosen.
void SftTakeTrigger(CWnd *dlg, CComboBox &cond, CComboBox &trig, int trigId, int16_t *trigCond, char *trigChan,
                    size_t size);

// Choosing an input fills the output's description with the input channel's.
void SftDescribeFromInput(CWnd *dlg, TSharedGlobal *shared);
// Choosing an input fills the full scale edits with the input channel's range; symmetric
// gives a range about 0 up to the input's maximum (an output signed either way).
void SftFullScaleFromInput(CWnd *dlg, TSharedGlobal *shared, bool symmetric);

// The Network Node combo box of every dialog of the family: filled with the setup's
// nodes and the item's selected (1; 0 after the message for a node not in the list), and
// the chosen node taken into the item (1; 0 after message 103 when none is chosen).
QEM_CAPI int32_t GenSoftNodeSetup(_gensoft *item, CComboBox *combo);
QEM_CAPI int32_t GenSoftNode_OK(_gensoft *item, CComboBox *combo);

// ---------------------------------------------------------------------------------

class QEM_API CDlgGenSoft : public CDialog {
public:
    CDlgGenSoft(UINT templateId, CWnd *parent, _gensoft *item, int noFullScale);
    ~CDlgGenSoft() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int CheckCommonFields();
    virtual int CheckAndSave() = 0;
    virtual void FillInputList() = 0;
    void OnSelChangeNetNode();
    void OnHelp();

protected:
    _gensoft *m_pItem;
    TSharedGlobal *m_pShared;
    int m_NoFullScale;
    DWORD m_HelpContext = 0;
    CComboBox *m_pNetNode = nullptr;
    CEdit *m_pID = nullptr;
    CEdit *m_pDesc = nullptr;
    CComboBox *m_pType = nullptr;
    CEdit *m_pUnits = nullptr;
    CEdit *m_pFSMax = nullptr;
    CEdit *m_pFSMin = nullptr;
    DECLARE_MESSAGE_MAP()
};

// A variant dialog: the same steps on the dialog class directly.
class QEM_API CDlgGenSoftVariant : public CDialog {
public:
    CDlgGenSoftVariant(UINT templateId, CWnd *parent, _gensoft *item, DWORD helpContext);
    ~CDlgGenSoftVariant() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int CheckAndSave() = 0;
    virtual void FillInputList() = 0;
    void OnSelChangeNetNode();
    void OnHelp();

protected:
    // Node, output ID (variant checks).
    int CheckNodeAndID();
    _gensoft *m_pItem;
    TSharedGlobal *m_pShared;
    DWORD m_HelpContext;
    CComboBox *m_pNetNode = nullptr;
    CEdit *m_pID = nullptr;
    CEdit *m_pDesc = nullptr;
    DECLARE_MESSAGE_MAP()
};

// The entry's steps: run the dialog, and on OK rebuild the item's SpecText.
int SftRunConfig(CDialog &dlg, _gensoft *item, void (*specText)(_gensoft *));

// Common template pieces.
constexpr DWORD kSftList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kSftEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kSftLabel = SS_LEFT;
constexpr DWORD kSftPush = BS_PUSHBUTTON | WS_TABSTOP;

// The Network Node row that heads every template.
#define SFT_NODE_ROWS                                                                                                  \
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Network Node", 0, 0, 0, 0, 1},                                            \
        {IDC_SOFT_NODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 1}

// An input combo box under its label on one row.
#define SFT_INPUT_ROWS(label, row)                                                                                     \
    {IDC_STATIC, AfxCtl::Static, kSftLabel, label, 0, 0, 0, 0, (row)},                                                 \
        {IDC_SOFT_INPUT, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, (row)}

// The node and the Output Channel box with its ID and description (rows 1 to 3).
#define SFT_OUTPUT_ROWS                                                                                                \
    SFT_NODE_ROWS, {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Channel"},                                        \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "ID", 0, 0, 0, 0, 2},                                                  \
        {IDC_SOFT_ID, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 2},                                                      \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Description", 0, 0, 0, 0, 3},                                         \
        {IDC_SOFT_DESC, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 3}

// The output rows with the output's type and units (rows 1 to 5).
#define SFT_TYPED_OUTPUT_ROWS                                                                                          \
    SFT_OUTPUT_ROWS, {IDC_STATIC, AfxCtl::Static, kSftLabel, "Type", 0, 0, 0, 0, 4},                                   \
        {IDC_SOFT_TYPE, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 4},       \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Units", 0, 0, 0, 0, 5},                                               \
        {IDC_SOFT_UNITS, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5}

// The common rows of the base dialog's templates (node, output, input) and the buttons.
#define SFT_COMMON_ROWS(inputLabel) SFT_TYPED_OUTPUT_ROWS, SFT_INPUT_ROWS(inputLabel, 6)

// The first rows of a variant dialog's template (node, output ID and description, input),
// the input under its own label or the usual one.
#define SFT_VARIANT_INPUT_ROWS(inputLabel) SFT_OUTPUT_ROWS, SFT_INPUT_ROWS(inputLabel, 4)
#define SFT_VARIANT_ROWS SFT_VARIANT_INPUT_ROWS("Input Channel ID with Sample Rate")

// The note under a dialog whose output inherits from its input, on three rows from row.
#define SFT_INHERIT_NOTE_ROWS(row)                                                                                     \
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Note : Measurement Type and Units, and Full Scale values are inherited",   \
     0, 0, 0, 0, (row)},                                                                                               \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "from the selected input channel. The Description is initialized on",  \
         0, 0, 0, 0, (row) + 1},                                                                                       \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "selection of the input channel.", 0, 0, 0, 0, (row) + 2}

// The note under a dialog whose output takes its type and units from its input and only
// starts from its description and full scale: the first two rows from row, and the whole
// note on three rows.
#define SFT_INITIAL_NOTE_HEAD_ROWS(row)                                                                                \
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Note : Measurement Type and Units are inherited from the selected input", \
     0, 0, 0, 0, (row)},                                                                                               \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "channel. The Description and Full Scale values are initialized on",   \
         0, 0, 0, 0, (row) + 1}
#define SFT_INITIAL_NOTE_ROWS(row)                                                                                     \
    SFT_INITIAL_NOTE_HEAD_ROWS(row),                                                                                   \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "selection of the input channel.", 0, 0, 0, 0, (row) + 2}

// The Full Scale Estimate box with its minimum and maximum edits side by side on one row.
#define SFT_FULLSCALE_LINE_ROWS(row, minId, maxId)                                                                     \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale Estimate"},                                                  \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Min", 0, 0, 0, 0, (row)},                                             \
        {(minId), AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, (row)},                                                      \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Max", 0, 0, 0, 0, (row)},                                             \
        {(maxId), AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, (row)}

#define SFT_BUTTONS                                                                                                    \
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},                                       \
        {IDCANCEL, AfxCtl::Button, kSftPush, "Cancel", 0, 0, 0, 0, 20},                                                \
        {IDC_SOFT_HELP, AfxCtl::Button, kSftPush, "&Help", 0, 0, 0, 0, 20}


#define SFT_FULLSCALE_ROWS                                                                                             \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale Estimate"},                                                  \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Max", 0, 0, 0, 0, 8},                                                 \
        {IDC_SOFT_FSMAX, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},                                                   \
        {IDC_STATIC, AfxCtl::Static, kSftLabel, "Min", 0, 0, 0, 0, 9},                                                 \
        {IDC_SOFT_FSMIN, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9}
