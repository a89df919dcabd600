// The communication preference dialogs and the device's error and status message.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "kivmstackui.h"
#include "mfc/afxres.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemutlui.h"
#include "shim.h"

namespace {

enum : int {
    // kHelp is shared by dialogs 350, 352 and 353. kAddrList is shared by 350 and 353.
    kAddrList = 12601, kAdd = 12602, kDel = 12603, kTimeout = 12604, kBufSize = 12605, kHelp = 12501,
    kNewAddr = 12701, kErrText = 12801,
};
// Sent as WM_COMMAND with the state in lParam, which the main window reads as the link state.
enum : UINT { kCmdCommState = 242 };

constexpr DWORD kOk = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;

const AfxDlgItem kEthernet[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "IP Address or Host Name", 7, 7, 150, 10},
    {kAddrList, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 19, 150, 70},
    {kAdd, AfxCtl::Button, kButton, "&Add", 165, 19, 50, 14},
    {kDel, AfxCtl::Button, kButton, "&Del", 165, 37, 50, 14},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Connect Timeout Period (secs)   =", 7, 97, 130, 10},
    {kTimeout, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 140, 95, 75, 12, 0, 15},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Socket Buffer Size   = ", 7, 115, 130, 10},
    {kBufSize, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 140, 113, 75, 80},
    {IDOK, AfxCtl::Button, kOk, "OK", 7, 137, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 86, 137, 50, 14},
    {kHelp, AfxCtl::Button, kButton, "&Help", 165, 137, 50, 14},
};
const AfxDlgItem kAddNode[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "IP Address or Host Name", 7, 7, 200, 10},
    {kNewAddr, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 19, 200, 12, 0, 255},
    {IDOK, AfxCtl::Button, kOk, "OK", 50, 38, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 110, 38, 50, 14},
};
const AfxDlgItem kErrStat[] = {
    {kErrText, AfxCtl::Edit, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, "", 7, 7, 260, 110},
    {IDOK, AfxCtl::Button, kOk, "OK", 80, 124, 50, 14},
    {kHelp, AfxCtl::Button, kButton, "&Help", 145, 124, 50, 14},
};
const AfxDlgItem kSelectPref[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "IP Address or Host Name", 7, 7, 150, 10},
    {kAddrList, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 19, 150, 70},
    {IDOK, AfxCtl::Button, kOk, "OK", 165, 19, 50, 14},
    {IDCANCEL, AfxCtl::Button, kButton, "Cancel", 165, 37, 50, 14},
    {kHelp, AfxCtl::Button, kButton, "&Help", 165, 55, 50, 14},
};
// The template numbers are the ids the CDialog constructors below pass. Dialog 352 has an empty
// caption because OnInitDialog sets it from FormKIVErrStatMsg.
const AfxDlgTemplate kTemplates[] = {
    {350, "Vesk Ethernet Communications", 222, 158, "MS Sans Serif", 8, AFX_RES_TABLE(kEthernet)},
    {351, "Add Network Node", 214, 59, "MS Sans Serif", 8, AFX_RES_TABLE(kAddNode)},
    {352, "", 274, 145, "MS Sans Serif", 8, AFX_RES_TABLE(kErrStat)},
    {353, "Select Vesk Communications Preference", 222, 96, "MS Sans Serif", 8, AFX_RES_TABLE(kSelectPref)},
};
// Runs during static initialisation, so the templates are registered before any DoModal here.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

CWnd *mainWindow(TSharedGlobal *shared) {
    // Uses the main window handle held in shared when there is one, otherwise the application's
    // main window.
    return shared != nullptr && shared->MainWnd != nullptr ? CWnd::FromHandle(shared->MainWnd) : AfxGetMainWnd();
}

// Every box has the caption "Qem Message" and only an OK button, with the icon as given.
int box(CWnd *owner, const std::string &text, UINT icon) {
    return MessageBox(owner != nullptr ? owner->m_hWnd : nullptr, text.c_str(), "Qem Message", MB_OK | icon);
}

// The link's failure flash in the main frame's first pane.
void flashFailure(TSharedGlobal *shared) {
    HWND main = shared != nullptr ? shared->MainWnd : nullptr;
    if (main == nullptr)
        return;
    // The state goes to 0, then after a 100-tick wait to -1, so the last two states the window
    // sees are 0 and -1. Nothing is sent without a main window handle.
    SendMessage(main, WM_COMMAND, kCmdCommState, 0);
    TickWait(100);
    SendMessage(main, WM_COMMAND, kCmdCommState, static_cast<LPARAM>(-1));
}

// ---------------------------------------------------------------------------------

class CDlgAddNetNode : public CDialog {
public:
    // list_ is a reference, so the vector must outlive the dialog. result must hold 256 bytes,
    // because OnOK copies the whole buffer.
    CDlgAddNetNode(CWnd *parent, const std::vector<std::string> &list, char *result)
        : CDialog(351, parent), list_(list), result_(result) {}
    void OnOK() override {
        char text[256] = {};
        GetDlgItemText(kNewAddr, text, sizeof text);
        // An empty address is refused and the dialog stays open.
        if (text[0] == '\0') {
            box(this, "The Ethernet Address is invalid!", MB_ICONINFORMATION);
            return;
        }
        // The comparison is exact and case-sensitive: "A.example" is accepted beside "a.example".
        for (const std::string &a : list_)
            if (a == text) {
                box(this, "The Ethernet Address has already been used in the list!", MB_ICONINFORMATION);
                return;
            }
        // Copies all 256 bytes, including the zero fill after the text.
        memcpy(result_, text, sizeof text);
        CDialog::OnOK();
    }

private:
    const std::vector<std::string> &list_;
    char *result_;
};

class CDlgEthernetComm : public CDialog {
public:
    CDlgEthernetComm(CWnd *parent, TSharedGlobal *shared, MiStCommPrefs *prefs, const char *ini)
        : CDialog(350, parent), shared_(shared), prefs_(prefs), ini_(ini != nullptr ? ini : "") {
        // The list selects this address when it fills. Adding a node replaces it with the new
        // address.
        preferred_ = prefs->NetworkAddr;
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CenterWindow();
        SetDlgItemText(kTimeout, FormatString("%g", static_cast<double>(prefs_->ConnectTimeout)).c_str());
        auto *combo = static_cast<CComboBox *>(GetDlgItem(kBufSize));
        // Takes at most seven names and stops at the first null. If no name's number equals
        // SockBufsize (1000, say), nothing is selected and OnOK refuses with "not selected".
        for (int i = 0; shared_->SockBufNames != nullptr && i < 7 && shared_->SockBufNames[i] != nullptr; ++i) {
            combo->AddString(shared_->SockBufNames[i]);
            if (strtoul(shared_->SockBufNames[i], nullptr, 10) == prefs_->SockBufsize)
                combo->SetCurSel(i);
        }
        ReadAddressList();
        FillAddressList();
        return TRUE;
    }
    // The list lives only in list_ until OK. Add and Del change nothing in the ini.
    void ReadAddressList() { list_ = ReadNetNodeAddresses(ini_.c_str()); }
    void FillAddressList() {
        auto *list = static_cast<CListBox *>(GetDlgItem(kAddrList));
        list->ResetContent();
        int select = list_.empty() ? -1 : 0;
        for (size_t i = 0; i < list_.size(); ++i) {
            list->AddString(list_[i].c_str());
            if (list_[i] == preferred_)
                select = static_cast<int>(i);
        }
        if (select >= 0)
            list->SetCurSel(select);
        GetDlgItem(kDel)->EnableWindow(!list_.empty());
    }
    void OnAdd() {
        char added[256] = {};
        CDlgAddNetNode dlg(this, list_, added);
        if (dlg.DoModal() != IDOK)
            return;
        list_.push_back(added);
        preferred_ = added;
        FillAddressList();
    }
    void OnDel() {
        auto *list = static_cast<CListBox *>(GetDlgItem(kAddrList));
        const int sel = list->GetCurSel();
        // List box lines and list_ share indices, because FillAddressList adds them in order.
        if (sel < 0 || sel >= static_cast<int>(list_.size()))
            return;
        const std::string q = FormatString("Delete network node <%s>, are you sure?", list_[sel].c_str());
        if (MessageBox(q.c_str(), "Qem Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        list_.erase(list_.begin() + sel);
        FillAddressList();
    }
    void OnHelp() { QemHelp(m_hWnd, 640, "Could not find help file."); }
    // The values are checked into locals and reach the preferences only when all are good.
    void OnOK() override {
        float timeout = 0;
        // The negated range test accepts 2 to 10000 inclusive, so 1.99 and 10001 are refused, and
        // it also refuses a value that compares false both ways.
        if (!QemReadNumber(this, kTimeout, 15, "%g", &timeout) || !(timeout >= 2.0f && timeout <= 10000.0f)) {
            box(this, FormatString("The Connect Timeout Period must be in the range of %g to %g secs!", 2.0, 10000.0),
                MB_ICONINFORMATION);
            return;
        }
        char size[32] = {};
        GetDlgItemText(kBufSize, size, sizeof size);
        unsigned long bufsize = 0;
        // The selected text must parse as an unsigned decimal number.
        if (size[0] == '\0' || sscanf(size, "%lu", &bufsize) != 1) {
            box(this, "The Socket Buffer Size is not selected!", MB_ICONINFORMATION);
            return;
        }
        auto *list = static_cast<CListBox *>(GetDlgItem(kAddrList));
        const int sel = list->GetCurSel();
        if (sel < 0 || sel >= static_cast<int>(list_.size())) {
            box(this, "There is no Vesk network node selected!", MB_ICONERROR);
            return;
        }
        // Reached only when all three checks passed, so a refused value never touches prefs_ or
        // the ini.
        prefs_->ConnectTimeout = timeout;
        prefs_->SockBufsize = static_cast<uint32_t>(bufsize);
        // snprintf cuts the address to the field's size and always ends it with a NUL.
        snprintf(prefs_->NetworkAddr, sizeof prefs_->NetworkAddr, "%s", list_[sel].c_str());
        // The count and NetAddress_1 through NetAddress_N are written in list order.
        WritePrivateProfileString("NetNodeList", "NetNodeCount", FormatString("%d", static_cast<int>(list_.size())).c_str(),
                                  ini_.c_str());
        for (size_t i = 0; i < list_.size(); ++i)
            WritePrivateProfileString("NetNodeList", FormatString("NetAddress_%d", static_cast<int>(i + 1)).c_str(),
                                      list_[i].c_str(), ini_.c_str());
        CDialog::OnOK();
    }

private:
    TSharedGlobal *shared_;
    MiStCommPrefs *prefs_;
    std::string ini_;
    std::string preferred_;
    std::vector<std::string> list_;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgEthernetComm, CDialog)
ON_BN_CLICKED(kAdd, OnAdd)
ON_BN_CLICKED(kDel, OnDel)
ON_BN_CLICKED(kHelp, OnHelp)
ON_LBN_DBLCLK(kAddrList, OnOK)
END_MESSAGE_MAP()

class CDlgSelectCommPref : public CDialog {
public:
    CDlgSelectCommPref(CWnd *parent, TSharedGlobal *shared, _netnode *nodes, int *choice)
        : CDialog(353, parent), shared_(shared), nodes_(nodes), choice_(choice) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CenterWindow();
        auto *list = static_cast<CListBox *>(GetDlgItem(kAddrList));
        int i = 0;
        // Line i is node i of the chain, the same position RunDlgNetSetCommPref walks back to.
        for (_netnode *n = nodes_; n != nullptr; n = n->Next, ++i) {
            list->AddString(n->NodeName);
            // Selects the node that matches the current address. If none matches, no line is
            // selected and OK is refused until one is picked.
            if (shared_->CommPrefs != nullptr && strcmp(n->NodeName, shared_->CommPrefs->NetworkAddr) == 0)
                list->SetCurSel(i);
        }
        return TRUE;
    }
    void OnOK() override {
        const int sel = static_cast<CListBox *>(GetDlgItem(kAddrList))->GetCurSel();
        // OK must name a node: without a line there is none to link to.
        if (sel < 0) {
            box(this, "There is no Vesk network node selected!", MB_ICONERROR);
            return;
        }
        *choice_ = sel;
        CDialog::OnOK();
    }

private:
    TSharedGlobal *shared_;
    _netnode *nodes_;
    int *choice_;
};

// ---------------------------------------------------------------------------------

class CDlgErrStatMsg : public CDialog {
public:
    CDlgErrStatMsg(CWnd *parent, const TSpeKIVErrStatus *flags, int kind, int deferred, int variant)
        : CDialog(352, parent), flags_(*flags), kind_(kind), deferred_(deferred), variant_(variant) {
        cursor_ = SetCursor(LoadCursor(nullptr, IDC_ARROW));
        capture_ = GetCapture();
        // Help topic 898 for kind 0, 899 for any other kind. A warm-boot status message opens 899.
        topic_ = kind == 0 ? 898 : 899;
    }
    ~CDlgErrStatMsg() override {
        // Restores the saved cursor, or the arrow if none was saved. Restores capture to the saved
        // window, or releases it.
        SetCursor(cursor_ != nullptr ? cursor_ : LoadCursor(nullptr, IDC_ARROW));
        if (capture_ != nullptr)
            ::SetCapture(capture_);
        else
            ReleaseCapture();
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        CenterWindow();
        auto *edit = static_cast<CEdit *>(GetDlgItem(kErrText));
        // The edit holds at most 511 characters, so the text is cut at the same length before it
        // is shown.
        edit->LimitText(511);
        char caption[KIV_ERRMSG_CAPTION] = {};
        char text[KIV_ERRMSG_TEXT] = {};
        // An overflow of the device's buffers is what calls for a reset.
        int reset = 0;
        FormKIVErrStatMsg(caption, text, &flags_, kind_, deferred_, variant_, &reset);
        SetWindowText(caption);
        // The control holds what its limit allows.
        text[511] = '\0';
        edit->SetWindowText(text);
        // When the formatter reports an overflow, help topic 901 opens at once, without a click.
        if (reset)
            help(901);
        return TRUE;
    }
    void OnHelp() { help(topic_); }

private:
    void help(DWORD topic) { QemHelp(m_hWnd, topic, "Could not find help file."); }
    TSpeKIVErrStatus flags_;
    int kind_, deferred_, variant_;
    DWORD topic_;
    HCURSOR cursor_ = nullptr;
    HWND capture_ = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgErrStatMsg, CDialog)
ON_BN_CLICKED(kHelp, OnHelp)
END_MESSAGE_MAP()

void showErrStat(const TSpeKIVErrStatus *flags, int isStatus, int deferred, int newHelp) {
    // Registered as the library's error and status dialog procedure. Its arguments become the
    // dialog's kind, deferred and variant.
    CDlgErrStatMsg dlg(AfxGetMainWnd(), flags, isStatus, deferred, newHelp);
    dlg.DoModal();
}

void linkChanged(int state) {
    // The state is sent only while a live main window exists.
    if (CWnd *main = AfxGetMainWnd(); main != nullptr && IsWindow(main->m_hWnd))
        SendMessage(main->m_hWnd, WM_COMMAND, kCmdCommState, static_cast<LPARAM>(state));
}

} // namespace

int RunDlgMiStCommPrefs(TSharedGlobal *shared, const char *iniPath) {
    if (shared == nullptr || shared->CommPrefs == nullptr)
        return 0;
    // The stored preferences are loaded first, so the dialog opens on them. Cancel returns 0 with
    // nothing written.
    LoadKIVCommPrefs(shared, iniPath);
    CDlgEthernetComm dlg(mainWindow(shared), shared, shared->CommPrefs, iniPath);
    if (dlg.DoModal() != IDOK)
        return 0;
    InitKIVWait();
    // 1 only when the link opens with the new preferences. The preferences and the ini are already
    // written by OK even when this fails.
    const int ok = SetKIVCommPrefs(shared, iniPath);
    ExitKIVWait();
    return ok != 0 ? 1 : 0;
}

int RunDlgNetSetCommPref(TSharedGlobal *shared, _netnode *nodes, const char *iniPath) {
    if (shared == nullptr || shared->CommPrefs == nullptr)
        return 0;
    int choice = -1;
    CDlgSelectCommPref dlg(mainWindow(shared), shared, nodes, &choice);
    if (dlg.DoModal() != IDOK)
        return 0;
    _netnode *node = nodes;
    // Walks choice steps down the chain. A chain shorter than the choice ends at null and returns
    // 0.
    for (int i = 0; node != nullptr && i < choice; ++i)
        node = node->Next;
    if (node == nullptr)
        return 0;
    InitKIVWait();
    // The node's name, timeout and buffer size are copied into the preferences before the link is
    // tried. They stay there when it fails, and the failure is flashed.
    snprintf(shared->CommPrefs->NetworkAddr, sizeof shared->CommPrefs->NetworkAddr, "%s", node->NodeName);
    shared->CommPrefs->ConnectTimeout = node->ConnectTimeout;
    shared->CommPrefs->SockBufsize = node->SockBufsize;
    const int ok = SetKIVCommPrefs(shared, iniPath);
    if (!ok)
        flashFailure(shared);
    ExitKIVWait();
    return ok != 0 ? 1 : 0;
}

int KivUiInstall(void) {
    // Installs the error and status dialog and the link change notice together.
    SetKIVErrStatDialogProc(showErrStat);
    SetKIVLinkChangeProc(linkChanged);
    return 1;
}
