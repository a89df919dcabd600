// The data mode dialogs' framework, private to the companion: control numbers, the
// numbered texts and boxes, the common base dialog and the entry steps. Each family of
// types keeps its dialogs and templates in a file of its own.
#pragma once

#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qem_global.h"
#include "qem_items.h"
#include "qemdatadlg.h"
#include "qemutlui.h"

enum : int {
    IDC_DM_ID = 24101,
    IDC_DM_INPUTS = 24102,
    IDC_DM_TRIGOPT = 24104,
    IDC_DM_TRIGCHAN = 24105,
    IDC_DM_DATATYPE = 24107,
    IDC_DM_HYST = 24108,
    IDC_DM_HYSTLABEL = 24109,
    IDC_DM_BINTYPE = 24110,
    IDC_DM_NUMBINS = 24111,
    IDC_DM_MODE = 24112,
    IDC_DM_BURSTS = 24113,
    IDC_DM_PRETRIG = 24114,
    IDC_DM_POSTTRIG = 24115,
    IDC_DM_TIMECHAN = 24116,
    IDC_DM_COUNT = 24120,
    IDC_DM_MSGINPUT = 24121,
    IDC_DM_INITSTATE = 24122,
    IDC_DM_RAMDISK = 24123,
    IDC_DM_PCCARD = 24124,
    IDC_DM_MASTER = 24151,
    IDC_DM_SLAVES = 24152,
    IDC_DM_MAXBURSTS = 24201,
    IDC_DM_REFVALUE = 24202,
    IDC_DM_DRAMBUF = 24203,
    IDC_DM_HELP = 24001,
    IDC_DM_HEADER = 24002,
    IDC_HB_LIST = 24301,
    IDC_HB_EDIT = 24302,
    IDC_HL_LOWER = 24401,
    IDC_HL_UPPER = 24402,
    IDC_HL_ID = 24403,
    IDC_HL_UNITS = 24404,
    IDC_UB_LIST = 24501,
    IDC_UB_EDIT = 24502,
    IDC_EB_SCROLL = 24601,
    IDC_EB_TITLE = 24602,
    IDC_EB_DEFAULTS = 24603,
    IDC_EB_SCALE = 24604,
    IDC_EB_LOAD = 24605,
    IDC_EB_SAVE = 24606,
    IDC_SO_SCALE = 24701,
    IDC_SO_OFFSET = 24702,
    IDC_BD_RATIO = 24801,
    IDC_BD_LINEAR = 24802,
    IDC_BD_GEOMETRIC = 24803,
    IDC_EB_LABEL0 = 24921,
    IDC_EB_EDGE0 = 24941,
    IDC_DM_NODE = 26000,
    IDC_DM_ACCUMULATE = 26001,
};

// The library's table of 150 numbered texts ("" for a number without one). The first
// use fills it and splits the option names into the data mode library's arrays.
const char *DatString(int number);
enum : int {
    kDatCaption = 1,
    kDatWarnCaption = 7,
    kDatNoHelp = 38,
};

// A table text as a box over the owner: caption of id 1 and the information icon
// unless told otherwise.
int DatMessage(CWnd *owner, const std::string &text, int caption = kDatCaption,
               UINT type = MB_OK | MB_ICONINFORMATION);
// The formatted table text (printf rules on the text of that number).
std::string DatFormat(int number, ...);
// Opens help at the dialog's context; a failure shows message 38.
void DatHelp(CWnd *owner, DWORD context);
// The control's text, cut to the limit.
std::string DatItemText(CWnd *dlg, int id, int limit);
// The first blank-delimited word of a list entry ("" for none).
std::string DatFirstWord(const std::string &entry);
void DatCopy(char *dest, size_t size, const std::string &text);
HWND DatOwner(CWnd *wnd);
// The item's input list replaced by these IDs (emptied when there are none).
void clearInputs(_gendata *d);
void setInputs(_gendata *d, const std::vector<std::string> &ids);
// The data mode library's routines the dialogs call.
inline const DataDlgServices &DatServices() { return *DataDialogServices(); }

// Fills the table and the option name arrays once the program's message table is
// loaded; a windowed program calls it after loading its messages. Returns 1.
QEM_CAPI int DataUiInstall(void);

// ---------------------------------------------------------------------------------

class QEM_API CDlgGenData : public CDialog {
public:
    CDlgGenData(UINT templateId, CWnd *parent, _gendata *item, int timeChanOption);
    ~CDlgGenData() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;

    virtual void FillTriggerChannels();
    virtual void FillMasterSlaveLists();
    virtual void FillInputChannels();
    virtual void FillMessageInputs();
    virtual void FillTimeChannels();
    virtual int CheckCommonFields();

    void OnSelChangeNetNode();
    void OnSelChangeInputs();
    void OnSelChangeSlaves();
    void OnSelChangeTrigOption();

protected:
    // The node's channels that the list offers, with their data type and rate.
    struct Candidate {
        const char *id;
        int32_t dataType;
        float rate;
    };
    template <class F> void forEachInput(int32_t master, int32_t time, F &&take);
    // Fills the list with the node's inputs and selects the item's inputs from `first`
    // on (the time channel left out when flagged); the number of duplicates dropped.
    int fillInputList(CListBoxEx &list, int first);
    // The input list written into the item: the master (or none), the first word of each
    // selected entry, then the time channel; 0 after the message when it fails.
    int takeInputs(CListBox &list, const std::string *master);
    void showCount(CListBox &list);
    // Fills the type's combo box with the option names and selects the index.
    static void fillNames(CComboBox &combo, char *const *names, int count, int select);
    // The storage radio buttons from a flag.
    void showStorage(int32_t pcmStorage);
    int32_t takeStorage();
    // "Hysteresis (%s):" with the units, or "Units = ?".
    void showHystLabel(const char *units);

    int m_MessageInput;
    int m_TimeChanOption;
    _gendata *m_pItem;
    TSharedGlobal *m_pShared;
    CComboBox *m_pNetNode = nullptr;
    CEdit *m_pID = nullptr;
    CComboBox *m_pMsgInput = nullptr;
    CComboBox *m_pMaster = nullptr;
    CListBoxEx *m_pSlaves = nullptr;
    CListBoxEx *m_pInputs = nullptr;
    CComboBox *m_pTrigOption = nullptr;
    CComboBox *m_pTrigChan = nullptr;
    CStatic *m_pCount = nullptr;
    CComboBox *m_pTimeChan = nullptr;
    DECLARE_MESSAGE_MAP()
};

// A type's dialog: its own checks on OK, help at its context.
class CDlgDataType : public CDlgGenData {
public:
    CDlgDataType(UINT templateId, CWnd *parent, _gendata *item, int timeChanOption, DWORD help)
        : CDlgGenData(templateId, parent, item, timeChanOption), m_Help(help) {}
    virtual int CheckAndSave() = 0;
    void OnOK() override {
        if (CheckAndSave())
            EndDialog(IDOK);
    }
    void OnHelp() { DatHelp(this, m_Help); }

protected:
    DWORD m_Help;
    DECLARE_MESSAGE_MAP()
};

// The histogram entries' second dialogs: "Histogram Bounds" (605) on the item's bound
// arrays, and "User Defined Histogram Bin Bounds" (607) on working copies of the edge
// arrays (labels: one per dimension, or null to take them from the mode code). The
// modal result.
int DatRunHistBounds(CWnd *parent, _gendata *item, GenHistBounds *bounds);
int DatRunUserBins(CWnd *parent, TSharedGlobal *shared, char **labels, int mode, int dims, const int32_t *numBins,
                   float **edges, const float *lower, const float *upper);
// Tab stops at the given shares of the list's width in dialog units, on the list and
// its header.
void DatSetTabStops(CDialog *dlg, CListBox &list, CListBox &header, const double *shares, int count);

// The single-dialog entry: run the dialog; on OK rebuild the item's spec text, 1.
int DatRunConfig(CDialog &dlg, _gendata *item, void (*specText)(_gendata *));

// Common template pieces.
constexpr DWORD kDatList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kDatEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kDatLabel = SS_LEFT;
constexpr DWORD kDatPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDatMulti = LBS_NOTIFY | LBS_EXTENDEDSEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kDatCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kDatRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

#define DAT_NODE_ROWS                                                                                                  \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Network Node", 0, 0, 0, 0, 1},                                            \
        {IDC_DM_NODE, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 1},                                                  \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Data Mode ID", 0, 0, 0, 0, 2},                                        \
        {IDC_DM_ID, AfxCtl::Edit, kDatEdit, "", 0, 0, 0, 0, 2}

#define DAT_INPUT_ROWS                                                                                                 \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Input Channels", 0, 0, 0, 0, 3},                                          \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Count =", 0, 0, 0, 0, 3},                                             \
        {IDC_DM_COUNT, AfxCtl::Static, kDatLabel, "0", 0, 0, 0, 0, 3},                                                 \
        {IDC_DM_INPUTS, AfxCtl::ListBox, kDatMulti, "", 0, 0, 0, 90, 4}

#define DAT_MASTER_ROWS                                                                                                \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Master Input Channel", 0, 0, 0, 0, 3},                                    \
        {IDC_DM_MASTER, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 3},                                                \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Slave Input Channels", 0, 0, 0, 0, 4},                                \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Count =", 0, 0, 0, 0, 4},                                             \
        {IDC_DM_COUNT, AfxCtl::Static, kDatLabel, "0", 0, 0, 0, 0, 4},                                                 \
        {IDC_DM_SLAVES, AfxCtl::ListBox, kDatMulti, "", 0, 0, 0, 80, 5}

#define DAT_TRIGGER_ROWS                                                                                               \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Triggering Option", 0, 0, 0, 0, 6},                                      \
        {IDC_DM_TRIGOPT, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 6},                                               \
        {IDC_STATIC, AfxCtl::Static, kDatLabel, "Trigger Channel", 0, 0, 0, 0, 7},                                     \
        {IDC_DM_TRIGCHAN, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 7}

#define DAT_TIME_ROWS                                                                                                  \
    {IDC_STATIC, AfxCtl::Static, kDatLabel, "Time Input Channel", 0, 0, 0, 0, 8},                                      \
        {IDC_DM_TIMECHAN, AfxCtl::ComboBox, kDatList, "", 0, 0, 0, 0, 8}

#define DAT_STORAGE_ROWS                                                                                               \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Storage / File System"},                                           \
        {IDC_DM_PCCARD, AfxCtl::Button, kDatRadio | WS_GROUP, "PC Card (PC Card, DRAM, Internal Flash)", 0, 0, 0, 0,   \
         17},                                                                                                          \
        {IDC_DM_RAMDISK, AfxCtl::Button, kDatRadio, "RAM Disk", 0, 0, 0, 0, 18}

#define DAT_BUTTONS                                                                                                    \
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 20},                                       \
        {IDCANCEL, AfxCtl::Button, kDatPush, "Cancel", 0, 0, 0, 0, 20},                                                \
        {IDC_DM_HELP, AfxCtl::Button, kDatPush, "&Help", 0, 0, 0, 0, 20}
