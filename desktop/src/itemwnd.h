// The item list windows of the program: one MDI child per item list of the setup, a
// view with command buttons that edits its list through the library's module object
// and through the item types' entries, called by name.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mfc/afxext.h"
#include "qemmsmain.h"
#include "qemmainui.h"
#include "qemutlui.h"

// The strip above an item list that shows its column titles; the focus it would get
// goes to the list below it.
class CTabCaption : public CResTabCaption {
public:
    explicit CTabCaption(CWnd *focus);
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
};

class CItemFrame;

// An item list: typed characters go to its frame as commands (no search by letter).
class CListBoxItems : public CListBoxEx {
public:
    explicit CListBoxItems(CItemFrame *frame) : frame_(frame) {}
    void OnChar(UINT key, UINT repeat, UINT flags);

private:
    CItemFrame *frame_;
    DECLARE_MESSAGE_MAP()
};

// What an item window shows and answers, fixed per window.
struct ItemWindowKind {
    UINT frameId;       // frame resource (its icon)
    UINT listId;        // list box control
    UINT viewCommand;   // checked in the main frame's menu while the window is open
    int titleText;      // message table entry of the title
    int headerText;     // message table entry of the column titles
    DWORD helpContext;
    int minWidthUnits;  // minimum width in sevenths of the widest character
    int columns;        // tab stops
    bool multiSelect;   // the list ends in the end line and selects several lines
};

// A push button of an item window: its place counted from the right edge (or from the
// left for Help) in sevenths of the widest character.
struct ItemButton {
    UINT id;
    int labelText;
    int fromRight; // 0: the left edge; negative: that far from the left edge
    int width;
    bool needsItems;
};

class CItemFrame : public CMDIChildWnd, public _TAPI_CUserWndList {
public:
    CItemFrame(const ItemWindowKind &kind, std::vector<ItemButton> buttons);
    ~CItemFrame() override;

    void UpdateWndList(long count, long *selection) override;
    // Column widths in, tab stops out.
    virtual void SetTabStops(const int *widths, int *stops);
    // The selected lines in ascending order; the end line only with keepEnd.
    std::vector<long> GetSelItems(bool keepEnd) const;
    // Rebuilds the lines after a change made elsewhere, the selected lines (the end
    // line among them) selected again.
    virtual void RefreshKeepingSelection();
    // A typed letter (upper case).
    virtual void OnListKey(UINT key) = 0;

    // The lines of the items, in list order, and how many items the list holds.
    virtual std::vector<std::string> ItemLines() = 0;
    // The window's push button of that control number; null when it has none.
    CButton *Button(UINT id);
    UINT frameId() const { return kind_.frameId; }

    CListBoxItems list;
    CTabCaption caption;
    std::vector<std::unique_ptr<CButton>> buttonWnds;

    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnGetMinMaxInfo(MINMAXINFO *info);
    void OnSetFocus(CWnd *old);
    void OnSize(UINT type, int cx, int cy);
    void OnHelp();

protected:
    // A message box of the window ("Qem Message", the information icon unless told).
    int Message(const std::string &text, UINT type = MB_OK | MB_ICONINFORMATION);
    int itemCount() const { return itemCount_; }

    const ItemWindowKind kind_;
    std::vector<ItemButton> buttons_;
    CFont font_;
    bool created_ = false;
    int minTrackX_ = 0, minTrackY_ = 0;
    int charH_ = 16, charW_ = 8;
    int itemCount_ = 0;
    DECLARE_MESSAGE_MAP()
};

// The text of the program's message table entry ("" when it has none).
const char *QemText(int id);
// Makes the windows' font from the list font at 8 points on the window's screen and
// reads its character height and widest character.
void QemListFontInit(CWnd *wnd, CFont &font, int &charH, int &charW);
// The horizontal unit of a window's layout: the font's widest character, and at least what
// each button's label needs with the style's margins in the units (sevenths of the unit)
// its button is given. In a font whose widest character is narrow beside its text the
// labels would be cut; the whole layout and the least width grow with the unit, so the
// buttons keep their places beside each other.
int QemButtonUnit(int charW, const std::vector<std::pair<const CButton *, int>> &buttons);
// A window's least tracking size, from its layout's units (sevenths of the character
// width and height) and the frame's own edges; a window that opened smaller grows to it.
void QemFitLeastSize(CWnd *wnd, int charW, int charH, int unitsX, int unitsY, int &minTrackX, int &minTrackY);
// The names of the items a delete asks about, joined by ", " until the text passes
// 128 characters, then ", ...".
std::string QemGatherNames(const std::vector<std::string> &names);
// The column widths in dialog units that fit every tab-ended field of the lines and
// the header, measured in the list's font.
std::vector<int> QemColumnWidths(CWnd *list, CFont &font, const std::vector<std::string> &lines, const char *header,
                                 int columns);

// The display name of an item's type in its table; "" for an index outside the table.
const char *QemTypeName(const TBaseModuleEntry *types, int count, int index);
// Ends an item's line with its description text as one more field, only when it has one.
void QemAddItemText(std::string &line, const char *text);

// Loads a new child frame into the main frame and shows it; false when it failed (the
// frame has then gone with its window).
bool QemShowChild(CMDIChildWnd *frame, UINT resource);

// The module of an item window: it makes its frame on demand, closes it through the
// frame its window pointer stands for and has it refresh itself keeping the selection.
// The frame's destructor calls ForgetChild, so the pointer is set exactly while the
// window lives.
template <class Base, class Module, class Frame> class CItemModule : public Base {
public:
    void CreateChild() override;
    void DestroyChild() override;
    void RemoteUpdateWndList() override;
    void ForgetChild(Frame *frame);
    Frame *Child() const;

private:
    // The identification module keeps its window as Wnd, the item lists as WndList.
    auto &slot() {
        if constexpr (requires(Base &b) { b.Wnd; })
            return (this->Wnd);
        else
            return (this->WndList);
    }
    auto slot() const {
        if constexpr (requires(Base &b) { b.Wnd; })
            return this->Wnd;
        else
            return this->WndList;
    }
};

// ---------------------------------------------------------------------------------
// Computed channels and data modes.

class CSoftFrame;
class CDataFrame;
class CSoftModule : public CItemModule<_TAPI_CSoftModule, CSoftModule, CSoftFrame> {};
class CDataModule : public CItemModule<_TAPI_CDataModule, CDataModule, CDataFrame> {};

// The commands the computed channel and data mode windows share, on their records.
template <class Rec> class CRecordFrame : public CItemFrame {
public:
    using CItemFrame::CItemFrame;
    // Nothing to refresh while the list is empty.
    void RefreshKeepingSelection() override;
    void OnAdd();
    void OnEdit();
    void OnCopy();
    void OnDel();
};

class CSoftFrame : public CRecordFrame<_gensoft> {
public:
    explicit CSoftFrame(CSoftModule *module);
    ~CSoftFrame() override;
    std::vector<std::string> ItemLines() override;
    void OnListKey(UINT key) override;
    CSoftModule *module;
    DECLARE_MESSAGE_MAP()
};

class CDataFrame : public CRecordFrame<_gendata> {
public:
    explicit CDataFrame(CDataModule *module);
    ~CDataFrame() override;
    std::vector<std::string> ItemLines() override;
    void OnListKey(UINT key) override;
    void OnMem();
    CDataModule *module;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------
// Transducer and message channels.

class CChanFrame;
class CChanModule : public CItemModule<_TAPI_CChanModule, CChanModule, CChanFrame> {
public:
    // Reports the checked channels of the open node whose actual full scales are much
    // wider than desired or leave too little headroom; 0 when the device could not be
    // read.
    int32_t DoInitFSCheck() override;
};

// One finding of the full-scale check.
struct FSCheckEntry {
    _genchan *channel;
    float actualMin;
    float actualMax;
    int32_t mode;
};

// The finding for a channel's desired and actual full scales: 1 the actual range passes
// the desired one by more than a quarter of its half-span, 2 (low-level) or 3 (others)
// too little headroom on a side, 12 or 13 both; 0 none, and 0 for a channel without a
// range to judge against.
int QemFSCheckMode(bool lowLevel, double fsMin, double fsMax, double actualMin, double actualMax);

// Dialog 814: the findings of the full-scale check, two lines each.
class CDlgFSCheckReport : public mainui::CDlgKeepCursor {
public:
    CDlgFSCheckReport(CWnd *parent, const std::vector<FSCheckEntry> &findings);
    BOOL OnInitDialog() override;
    void FillList();

private:
    const std::vector<FSCheckEntry> &findings_;
    CResTabCaption caption_;
    CListBox list_;
};

// Orders the setup's channels node by node in node-list order, each node's by
// connector in byte order (equal connectors keep their order); channels of a node
// outside the node list follow in their order.
void QemSortChansByConnector();

class CChanFrame : public CItemFrame {
public:
    explicit CChanFrame(CChanModule *module);
    ~CChanFrame() override;
    std::vector<std::string> ItemLines() override;
    void OnListKey(UINT key) override;
    virtual int EditChannel(long index);
    virtual int GroupEditChannels(const std::vector<long> &lines);
    virtual void RunChannelDisplay(int mode);
    void OnAdd();
    void OnEdit();
    void OnDel();
    void OnSort();
    void OnCopy();
    void OnScope();
    void OnFreq();
    void OnDvm();
    void OnCal();
    void OnAmpl();
    void OnSmartUtils();
    CChanModule *module;
    DECLARE_MESSAGE_MAP()
};

// Dialog 812: how many copies, how their IDs start and whether to edit a single copy.
class CDlgXdcrCopyOpt : public mainui::CDlgKeepCursor {
public:
    CDlgXdcrCopyOpt(CWnd *parent, int freeConnectors, int *copies, int *idsMode, int *editSingle);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCopiesUpdate();
    void OnHelp();

private:
    int free_;
    int *copies_, *idsMode_, *editSingle_;
    DECLARE_MESSAGE_MAP()
};

// Dialog 813: the copies' IDs beside their connectors, checked row by row.
class CDlgXdcrCopyIDs : public CDialog {
public:
    CDlgXdcrCopyIDs(CWnd *parent, int copies, std::vector<std::string> *ids, const std::vector<std::string> *connectors);
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    int copies_;
    std::vector<std::string> *ids_;
    const std::vector<std::string> *connectors_;
};

// The four checks of a copy's ID (empty, valid name, taken, repeated among the earlier
// entries); the message of the first that fails, with the copy's number, or "" (an
// invalid name gives a mark that the name check tells in its own words).
std::string QemCopyIdProblem(const std::vector<std::string> &ids, size_t index, int copyNumber);

// ---------------------------------------------------------------------------------
// Hardware modules.

class CHardFrame;
class CHardModule : public CItemModule<_TAPI_CHardModule, CHardModule, CHardFrame> {};

// What Config does with a board of a kind: which entry runs its dialog, whether the
// dialog works on a copy that replaces the board when accepted, and what follows.
struct HardConfigKind {
    enum Follow { kNothing, kChannels, kDataModeRates };
    const char *entry; // "Config" or "ConfigEx"
    bool onCopy;
    Follow follow;
};
// The kind's row; kinds without one of their own run "Config" on the board itself.
const HardConfigKind &QemHardConfigKind(const char *prefix);

// 1 shows the hardware window's ECNs button (the letter E reports in any case). No
// setting turns it on yet, so it stays 0.
extern int QemShowECNs;

// The name of the ECN report in the working directory.
constexpr const char kEcnReportName[] = "Vesk_ECN_information.txt";

// The ECN report of the hardware list against the master ECN lists, with the numbers of
// ECNs the master lists want but the boards lack, and of ECNs they do not know.
struct EcnReport {
    std::string text;
    long missing = 0;
    long unknown = 0;
};
EcnReport QemComposeEcnReport(const _genhard *list, _ptrList *masterLists);

class CHardFrame : public CItemFrame {
public:
    explicit CHardFrame(CHardModule *module);
    ~CHardFrame() override;
    // Selects line `count` (the first when negative); the second argument is not read.
    void UpdateWndList(long count, long *selection) override;
    int GetSelIdx() override;
    void RefreshKeepingSelection() override;
    std::vector<std::string> ItemLines() override;
    void OnListKey(UINT key) override;
    virtual void ConfigBoard();
    virtual void WriteECNReport();
    void OnQuery();
    CHardModule *module;
    DECLARE_MESSAGE_MAP()

private:
    void enable(UINT button, bool on);
    // Each command refuses to start again while it runs, however it was started: the
    // status pane lets the message loop run in between.
    bool querying_ = false, configuring_ = false, reporting_ = false;
};

// ---------------------------------------------------------------------------------
// Test identification and network nodes.

class CIdenFrame;

class CIdenModule : public CItemModule<_TAPI_CIdenModuleWin, CIdenModule, CIdenFrame> {};

// The identification text only shows: the focus it would get goes to the window.
class CEditIden : public CEdit {
public:
    void OnSetFocus(CWnd *old);
    DECLARE_MESSAGE_MAP()
};

class CListBoxNet : public CListBoxEx {
public:
    explicit CListBoxNet(CIdenFrame *frame) : frame_(frame) {}
    void OnChar(UINT key, UINT repeat, UINT flags);

private:
    CIdenFrame *frame_;
    DECLARE_MESSAGE_MAP()
};

class CIdenFrame : public CMDIChildWnd, public _TAPI_CIdenWnd {
public:
    explicit CIdenFrame(CIdenModule *module);
    ~CIdenFrame() override;
    void UpdateWndList(long count, long *selection) override;
    void UpdateIden() override;
    virtual void SetNodeTabStops(const int *widths, int *stops);
    std::vector<long> GetSelectedNodes(bool withSpacer) const;
    void RefreshKeepingSelection();
    virtual void DispatchNodeKey(UINT key);
    UINT frameId() const { return 806; }

    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnGetMinMaxInfo(MINMAXINFO *info);
    void OnSize(UINT type, int cx, int cy);
    void OnSetFocus(CWnd *old);
    void OnHelp();
    void OnEditId();
    void OnAdd();
    void OnEdit();
    void OnDel();
    void OnImport();

    CIdenModule *module;
    CEditIden idenText;
    CListBoxNet nodeList;
    CTabCaption idenCaption;
    CTabCaption nodeCaption;
    CButton help, editId, importBtn, add, del, edit;

private:
    int nodeCount() const;
    void markModified();
    CFont font_;
    bool created_ = false;
    int minTrackX_ = 0, minTrackY_ = 0;
    int charH_ = 16, charW_ = 8;
    DECLARE_MESSAGE_MAP()
};

// Dialog 819: a network node's address, timeout, socket buffer size and mode.
class CDlgGetNetNodeConfig : public CDialog {
public:
    CDlgGetNetNodeConfig(CWnd *parent, _netnode *node, const char *iniPath, int editing);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();
    void ReadIniNodeAddresses();
    void FillAddressCombo();
    int ValidateNodeConfig();

private:
    _netnode *node_;
    std::string ini_;
    int editing_;
    std::vector<std::string> addresses_;
    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------

template <class Base, class Module, class Frame> void CItemModule<Base, Module, Frame>::CreateChild() {
    auto *frame = new Frame(static_cast<Module *>(this));
    if (QemShowChild(frame, frame->frameId()))
        slot() = frame;
}

template <class Base, class Module, class Frame> void CItemModule<Base, Module, Frame>::DestroyChild() {
    if (Frame *frame = Child())
        frame->DestroyWindow();
}

template <class Base, class Module, class Frame> void CItemModule<Base, Module, Frame>::RemoteUpdateWndList() {
    if (Frame *frame = Child())
        frame->RefreshKeepingSelection();
}

template <class Base, class Module, class Frame> void CItemModule<Base, Module, Frame>::ForgetChild(Frame *frame) {
    // Compared as the interface the module holds: the frame is half gone by now.
    if (frame != nullptr && slot() == frame)
        slot() = nullptr;
}

template <class Base, class Module, class Frame> Frame *CItemModule<Base, Module, Frame>::Child() const {
    return dynamic_cast<Frame *>(slot());
}

// Control numbers of the item windows.
enum : UINT {
    kItemCaption = 1005,
    kBtnAdd = 4202,
    kBtnDel = 4203,
    kBtnEdit = 4204,
    kBtnCopy = 4205,
    kBtnHelp = 4211,
    kBtnMem = 4218,
    kBtnScope = 4212,
    kBtnDvm = 4213,
    kBtnCal = 4214,
    kBtnAmpl = 4216,
    kBtnFreq = 4217,
    kBtnSort = 4219,
    kBtnSmartUtils = 4223,
    kBtnQuery = 4201,
    kBtnConfig = 4215,
    kBtnEcns = 4224,
    kIdenText = 4210,
    kBtnEditId = 4220,
    kNodeList = 4221,
    kBtnImport = 4222,
};
