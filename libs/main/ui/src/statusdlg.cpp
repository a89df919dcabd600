// The test status window (916): one node's state as read, a snapshot shown until OK.
#include <math.h>
#include <stdio.h>

#include "devctl.h"
#include "format.h"
#include "kivboards.h"
#include "main_internal.h"
#include "mainui.h"
#include "qemids.h"
#include "qemutlui.h"

namespace {

enum : int {
    IDC_HELP = 6001,
    IDC_REMOTE = 6502,
    IDC_INITIALIZED = 6503,
    IDC_RUNNING = 6504,
    IDC_DATAFILE = 6505,
    IDC_SETUPFILE = 6506,
    IDC_RAMDATA = 6507,
    IDC_RAMTOTAL = 6508,
    IDC_RAMFREE = 6509,
    IDC_RAMFREEPCT = 6510,
    IDC_RAMDATAPCT = 6511,
    IDC_RUNNUMBER = 6512,
    IDC_PCMDATA = 6513,
    IDC_PCMTOTAL = 6514,
    IDC_PCMFREE = 6515,
    IDC_PCMFREEPCT = 6516,
    IDC_PCMDATAPCT = 6517,
    IDC_POSTRUN = 6522,
    IDC_RUNTIME = 6523,
    IDC_BUILTONPCM = 6524,
    IDC_ORIGIN = 6527,
};
enum : UINT { IDD_TESTSTATUS = 916 };

// The status block's words the window shows, by their offsets in the device's block.
enum : uint32_t {
    kPcmPresent = 484,
    kPcmTotal = 520,
    kPcmFree = 528,
    kBuiltOnPcm = 536,
    // When this word is nonzero, the card's data size and share are shown as n/a.
    kPcmSizeUnknown = 572,
    kPcmDataBytes = 580,
};

// Three-state boxes: the middle state shows a state that is requested but not yet reached.
constexpr DWORD k3State = BS_AUTO3STATE | WS_TABSTOP;
constexpr DWORD kText = SS_LEFT;
constexpr DWORD kRight = SS_RIGHT;

const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test State", 7, 4, 150, 62},
    {IDC_INITIALIZED, AfxCtl::Button, k3State, "Test Initialized", 14, 15, 130, 10},
    {IDC_RUNNING, AfxCtl::Button, k3State, "Run or Preview Started", 14, 28, 130, 10},
    {IDC_POSTRUN, AfxCtl::Button, k3State, "Post Run Tasks", 14, 41, 130, 10},
    {IDC_REMOTE, AfxCtl::Static, kText, "Remote Control  ", 164, 10, 130, 9},
    {IDC_RUNNUMBER, AfxCtl::Static, kText, "Run #", 164, 23, 130, 9},
    {IDC_RUNTIME, AfxCtl::Static, kText, "Run Time", 164, 36, 130, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Kiv RAM Disk Files", 7, 70, 287, 50},
    {IDC_STATIC, AfxCtl::Static, kRight, "Origin = ", 12, 82, 40, 9},
    {IDC_ORIGIN, AfxCtl::Edit, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER, "", 54, 80, 234, 12},
    {IDC_STATIC, AfxCtl::Static, kRight, "Setup =", 12, 95, 40, 9},
    {IDC_SETUPFILE, AfxCtl::Static, kText, "", 54, 95, 234, 9},
    {IDC_STATIC, AfxCtl::Static, kRight, "Data  =", 12, 107, 40, 9},
    {IDC_DATAFILE, AfxCtl::Static, kText, "", 54, 107, 234, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "RAM Disk Memory Bytes (%)", 7, 124, 140, 50},
    {IDC_STATIC, AfxCtl::Static, kRight, "Total =", 10, 135, 44, 9},
    {IDC_RAMTOTAL, AfxCtl::Static, kRight, "", 56, 135, 56, 9},
    {IDC_STATIC, AfxCtl::Static, kText, "(100)", 116, 135, 28, 9},
    {IDC_STATIC, AfxCtl::Static, kRight, "Data File =", 10, 147, 44, 9},
    {IDC_RAMDATA, AfxCtl::Static, kRight, "", 56, 147, 56, 9},
    {IDC_RAMDATAPCT, AfxCtl::Static, kText, "", 116, 147, 28, 9},
    {IDC_STATIC, AfxCtl::Static, kRight, "Unused =", 10, 159, 44, 9},
    {IDC_RAMFREE, AfxCtl::Static, kRight, "", 56, 159, 56, 9},
    {IDC_RAMFREEPCT, AfxCtl::Static, kText, "", 116, 159, 28, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "PC Card Memory Bytes (%)", 154, 124, 140, 50},
    {IDC_STATIC, AfxCtl::Static, kRight, "Total =", 157, 135, 44, 9},
    {IDC_PCMTOTAL, AfxCtl::Static, kRight, "", 203, 135, 56, 9},
    {IDC_STATIC, AfxCtl::Static, kText, "(100)", 263, 135, 28, 9},
    {IDC_STATIC, AfxCtl::Static, kRight, "Data File =", 157, 147, 44, 9},
    {IDC_PCMDATA, AfxCtl::Static, kRight, "", 203, 147, 56, 9},
    {IDC_PCMDATAPCT, AfxCtl::Static, kText, "", 263, 147, 28, 9},
    {IDC_STATIC, AfxCtl::Static, kRight, "Unused =", 157, 159, 44, 9},
    {IDC_PCMFREE, AfxCtl::Static, kRight, "", 203, 159, 56, 9},
    {IDC_PCMFREEPCT, AfxCtl::Static, kText, "", 263, 159, 28, 9},
    {IDC_BUILTONPCM, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Wud File Built on PC Card", 154, 178, 140, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 60, 194, 50, 14},
    {IDC_HELP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", 190, 194, 50, 14},
};
// The title is empty here; OnInitDialog sets it from the node's name.
const AfxDlgTemplate kTemplates[] = {
    {IDD_TESTSTATUS, "", 301, 214, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the template during static initialisation, before ShowKIVStatus can run it.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

std::string comma(uint32_t v) {
    char buf[32] = {};
    SprintCommaDWord(v, buf);
    return buf;
}

// The share of the total to the nearest whole percent; 0 of nothing. Sums and products
// in double: a card of gigabytes times 100 does not fit 32 bits.
int percent(double value, double total) {
    // A zero or negative total gives 0 instead of dividing by it.
    if (total <= 0)
        return 0;
    // Rounds half up: 1 of 3 gives 33.33 + 0.5, floored to 33, and 2 of 3 gives 67.
    return static_cast<int>(floor(value * 100.0 / total + 0.5));
}

// Hours wrap at 1000 to stay three digits: 3725 s gives 001:02:05, and 3,600,000 s (1000 h) gives
// 000:00:00.
std::string elapsed(uint32_t seconds) {
    return FormatString("%03u:%02u:%02u", (seconds / 3600) % 1000, (seconds / 60) % 60, seconds % 60);
}

// Shows one read of the device: the status and request are copied by value, so the caller's
// structures need not outlive the constructor.
class CDlgKIVTestStatus : public CDialog {
public:
    // node may be null and is then shown as empty; dataFile and setupFile are copied as given.
    CDlgKIVTestStatus(CWnd *parent, const TSpeKIVTestStatus *status, const TGenKIVRunState *request, const char *node,
                      const char *dataFile, const char *setupFile, long dataSize)
        : CDialog(IDD_TESTSTATUS, parent), s_(*status), request_(*request), node_(node != nullptr ? node : ""),
          data_(dataFile), setup_(setupFile), size_(dataSize) {}

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        char abbr[64] = {};
        FormAbbrNetworkNodeID(abbr, node_.c_str(), 32);
        SetWindowText(FormatString("Kiv Test Status [%s]", abbr).c_str());
        const TGenKIVRunState &st = s_.RunState;
        const bool running = st.RunStarted != 0, previewing = st.RunPreview != 0;
        bool pending = false;
        // Sets a box to checked when the state holds now, to indeterminate when it is requested
        // but not yet reached, and to unchecked otherwise; any indeterminate box sets pending. For
        // example, TestInitialized 0 with request 1 gives indeterminate.
        auto state = [&](int id, bool now, bool requested) {
            const UINT v = now ? BST_CHECKED : requested ? BST_INDETERMINATE : BST_UNCHECKED;
            pending = pending || v == BST_INDETERMINATE;
            CheckDlgButton(id, v);
        };
        state(IDC_INITIALIZED, st.TestInitialized != 0, request_.TestInitialized != 0);
        // A run and a preview both count as started, both for the state and for the request.
        state(IDC_RUNNING, running || previewing, request_.RunStarted != 0 || request_.RunPreview != 0);
        state(IDC_POSTRUN, st.PostRunTasks != 0, request_.PostRunTasks != 0);

        const uint8_t *p = s_.RunParms;
        // Remote control and run number are read from the run parameters only once the test is
        // initialized; before that, both lines are left blank and disabled.
        if (st.TestInitialized != 0) {
            const bool enabled = qemmain::getLE16(p + qemmain::runparms::RemoteControl) != 0;
            const bool suspended = qemmain::getLE16(p + qemmain::runparms::RemoteSuspend) != 0;
            // Disabled takes precedence over Suspended: a remote control that is both suspended
            // and disabled shows Disabled.
            SetDlgItemText(IDC_REMOTE, FormatString("Remote Control %s", !enabled    ? "Disabled"
                                                                         : suspended ? "Suspended"
                                                                                     : "Enabled")
                                           .c_str());
            // While a run is going, the stored number is shown as is; otherwise it is the next
            // run, so a stored 41 shows Next Run # = 42.
            const unsigned run = qemmain::getLE16(p + qemmain::runparms::RunNumber) + (running ? 0u : 1u);
            SetDlgItemText(IDC_RUNNUMBER,
                           FormatString(running ? "Run # = %s" : "Next Run # = %s", FormatString("%u", run).c_str())
                               .c_str());
        } else {
            SetDlgItemText(IDC_REMOTE, "Remote Control ");
            SetDlgItemText(IDC_RUNNUMBER, "Next Run # = ");
            GetDlgItem(IDC_REMOTE)->EnableWindow(FALSE);
            GetDlgItem(IDC_RUNNUMBER)->EnableWindow(FALSE);
        }
        // Elapsed seconds are shown only during a run or preview, labelled Run Time when a run is
        // started and Preview Time otherwise.
        if (running || previewing) {
            const std::string t = elapsed(qemmain::getLE32(p + qemmain::runparms::RunTime));
            SetDlgItemText(IDC_RUNTIME,
                           FormatString(running ? "Run Time = [%s]" : "Preview Time = [%s]", t.c_str()).c_str());
        } else {
            SetDlgItemText(IDC_RUNTIME, "Run Time = ");
            GetDlgItem(IDC_RUNTIME)->EnableWindow(FALSE);
        }

        SetDlgItemText(IDC_SETUPFILE, setup_.c_str());
        // The origin is shown only when a setup file is named. The stored name is read up to its
        // terminator or SetupNameRoom bytes, whichever comes first, and .qem is appended.
        if (!setup_.empty()) {
            const char *name = reinterpret_cast<const char *>(p + qemmain::runparms::SetupName);
            const std::string origin(name, strnlen(name, qemmain::runparms::SetupNameRoom));
            SetDlgItemText(IDC_ORIGIN, (origin + ".qem").c_str());
        }
        SetDlgItemText(IDC_DATAFILE, data_.c_str());

        // The RAM figures come straight from the status structure, and the card's come from words
        // at fixed offsets read through word.
        const uint32_t ramTotal = s_.RamDiskSize, ramFree = s_.RamDiskFree;
        SetDlgItemText(IDC_RAMTOTAL, comma(ramTotal).c_str());
        SetDlgItemText(IDC_RAMFREE, comma(ramFree).c_str());
        SetDlgItemText(IDC_RAMFREEPCT, FormatString("(%d)", percent(ramFree, ramTotal)).c_str());
        // The RAM data line is filled only for a positive size; for example, 512000 of 1024000
        // bytes shows (50).
        if (size_ > 0) {
            SetDlgItemText(IDC_RAMDATA, comma(static_cast<uint32_t>(size_)).c_str());
            SetDlgItemText(IDC_RAMDATAPCT, FormatString("(%d)", percent(static_cast<double>(size_), ramTotal)).c_str());
        }

        const uint32_t pcmTotal = word(kPcmTotal), pcmFree = word(kPcmFree);
        SetDlgItemText(IDC_PCMTOTAL, comma(pcmTotal).c_str());
        SetDlgItemText(IDC_PCMFREE, comma(pcmFree).c_str());
        SetDlgItemText(IDC_PCMFREEPCT, FormatString("(%d)", percent(pcmFree, pcmTotal)).c_str());
        // The card's data size and the built-on box are filled only when a data file is named.
        if (!data_.empty()) {
            if (word(kPcmSizeUnknown) != 0) {
                SetDlgItemText(IDC_PCMDATA, "n/a");
                SetDlgItemText(IDC_PCMDATAPCT, "n/a");
            } else {
                const uint32_t bytes = word(kPcmDataBytes);
                SetDlgItemText(IDC_PCMDATA, comma(bytes).c_str());
                SetDlgItemText(IDC_PCMDATAPCT, FormatString("(%d)", percent(bytes, pcmTotal)).c_str());
            }
            // With no card present, the built-on box is disabled instead of set.
            if (word(kPcmPresent) != 0)
                CheckDlgButton(IDC_BUILTONPCM, word(kBuiltOnPcm) != 0 ? BST_CHECKED : BST_UNCHECKED);
            else
                GetDlgItem(IDC_BUILTONPCM)->EnableWindow(FALSE);
        }
        // The pending note comes after every field is filled, at most once each time the window
        // opens.
        if (pending)
            mainui::Box(this, mainui::Text("TEXT_STATUS_PENDING"), MB_OK | MB_ICONINFORMATION);
        return TRUE;
    }
    void OnHelp() { mainui::Help(this, 896); }

private:
    // Reads from the copy s_, never from the live device, so every field reflects the same read.
    uint32_t word(uint32_t offset) const { return qemmain::statusWord(s_, offset); }

    TSpeKIVTestStatus s_;
    TGenKIVRunState request_;
    std::string node_, data_, setup_;
    // size_ is the data file's size in bytes; 0 or less leaves the RAM data line blank.
    long size_;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgKIVTestStatus, CDialog)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

} // namespace

// Reads the open node's name at call time for the title. Returns 1 on OK, and 0 when the window is
// closed another way, such as Esc.
int32_t QemMainWin::ShowKIVStatus(const TSpeKIVTestStatus *status, const TGenKIVRunState *runRequest,
                                  const char *dataFile, const char *setupFile, long dataSize) {
    const char *node = qemmain::openNodeName();
    CDlgKIVTestStatus dlg(mainui::MainWindow(), status, runRequest, node, dataFile, setupFile, dataSize);
    return dlg.DoModal() == IDOK ? 1 : 0;
}
