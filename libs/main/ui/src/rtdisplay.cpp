// The run-time display command: the running or previewing test's displayable channels
// and last selection come from the device; the window of the selection's mode shows
// them, and a selection made in dialog 911 goes back to the device, so the next command
// on that node opens with it.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "format.h"
#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "mainui.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtwindows.h"
#include "shim.h"
#include "testcmd.h"

namespace {

// These are dialog 911's control ids. The five mode buttons must stay consecutive, because the
// CheckRadioButton range in OnInitDialog spans them.
enum : int {
    IDC_HELP = 6001,
    IDC_CHANNELS = 6002,
    IDC_COUNT = 6003,
    IDC_MODE_GROUP = 6401,
    IDC_MODE_DIGITAL = 6402,
    IDC_MODE_BAR = 6403,
    IDC_MODE_STRIP = 6404,
    IDC_MODE_SCOPE = 6405,
    IDC_MODE_SPECTRUM = 6406,
    IDC_NETNODE = 6407,
};
constexpr DWORD kHelpContext = 2560;
// Where the status block keeps the RAM disk address of the selection file, and the
// test's base name on the device (offsets in the run parameters, 28 bytes in).
constexpr size_t kSelectionAddress = 392;
constexpr size_t kTestName = qemmain::runparms::DeviceSetupName;
constexpr size_t kTestNameRoom = qemmain::runparms::TestNameRoom;

constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Display Channels", 7, 7, 120, 10},
    {IDC_CHANNELS, AfxCtl::ListBox,
     LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7,
     18, 126, 150},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Selected Channels:", 7, 173, 70, 10},
    {IDC_COUNT, AfxCtl::Static, SS_LEFT, "", 80, 173, 30, 10},
    {IDC_MODE_GROUP, AfxCtl::Button, BS_GROUPBOX, "Display Mode", 141, 7, 112, 84},
    {IDC_MODE_DIGITAL, AfxCtl::Button, kRadio | WS_GROUP, "Digital Readout", 149, 19, 98, 12},
    {IDC_MODE_BAR, AfxCtl::Button, kRadio, "Bar Chart Plot", 149, 33, 98, 12},
    {IDC_MODE_STRIP, AfxCtl::Button, kRadio, "Strip Chart Plot", 149, 47, 98, 12},
    {IDC_MODE_SCOPE, AfxCtl::Button, kRadio, "Scope Plot", 149, 61, 98, 12},
    {IDC_MODE_SPECTRUM, AfxCtl::Button, kRadio, "Spectrum Plot", 149, 75, 98, 12},
    {IDC_NETNODE, AfxCtl::Button, kPush | WS_GROUP, "&Network Node", 141, 99, 112, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 141, 121, 112, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 141, 139, 112, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 141, 157, 112, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTChanSelect::IDD, "Run Time Display Setup", 260, 188, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The mode buttons, in the order ValidateSelection scans them.
const int kModeButtons[] = {IDC_MODE_DIGITAL, IDC_MODE_BAR, IDC_MODE_STRIP, IDC_MODE_SCOPE, IDC_MODE_SPECTRUM};

using mainui::kResetLock;
const char kNotRunning[] = "Test must be running to use the run time display option.";
const char kNoChannels[] = "There are no channels defined in the test that are applicable to the Run time display!";
const char kInProgress[] = "Run time display in progress ...";

// The run-time display's boxes all carry the same caption.
void inform(CWnd *owner, const std::string &text) {
    HWND wnd = owner != nullptr ? owner->m_hWnd : nullptr;
    ::MessageBox(wnd, text.c_str(), mainui::kCaption, MB_OK | MB_ICONINFORMATION);
}

// Buffers handed out by the link library are released with free.
struct FreeBuffer {
    void operator()(void *p) const { free(p); }
};
using DeviceBuffer = std::unique_ptr<void, FreeBuffer>;

// A device file into memory; false when the link library refused (it told why).
bool readDeviceFile(const std::string &path, DeviceBuffer *out, uint32_t *size) {
    void *data = nullptr;
    *size = 0;
    const int ok = MemBufFromKIVFile(&SharedGlobal, &data, size, path.c_str());
    // Whatever pointer came back is taken even on failure, so a buffer handed out with a refusal
    // is still freed.
    out->reset(data);
    return ok != 0;
}

} // namespace

// ---- dialog 911 ----

BEGIN_MESSAGE_MAP(CDlgRTChanSelect, CDialog)
ON_LBN_SELCHANGE(IDC_CHANNELS, OnSelChange)
ON_BN_CLICKED(IDC_NETNODE, OnNetNode)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTChanSelect::CDlgRTChanSelect(CWnd *parent, RTDispSelection *sel, int32_t *chooseNode,
                                   const std::vector<RTDispChanRec> &table, unsigned long nodeCount)
    : CDialog(IDD, parent), sel_(sel), chooseNode_(chooseNode), table_(table), nodes_(nodeCount) {}

void CDlgRTChanSelect::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CHANNELS, list_);
}

BOOL CDlgRTChanSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    char abbr[64] = {};
    const char *node = qemmain::openNodeName();
    // A missing node name is passed as an empty string.
    FormAbbrNetworkNodeID(abbr, node != nullptr ? node : "", 32);
    SetWindowText(FormatString("Run Time Display Setup [%s]", abbr).c_str());
    // Network Node is offered only when there is more than one node.
    GetDlgItem(IDC_NETNODE)->EnableWindow(nodes_ > 1 ? TRUE : FALSE);
    for (const RTDispChanRec &r : table_)
        list_.AddString(r.name);
    // Only the entries that name a channel of the table are offered as selected.
    int positions[rtdisp::kMaxChannels] = {};
    int count = 0;
    // The stored count is limited to 0..kMaxChannels, and indices outside the table are dropped.
    // For example, {3, -1, 99} with a ten-row table selects only row 3.
    const int stored = sel_->count < 0 ? 0 : sel_->count > rtdisp::kMaxChannels ? rtdisp::kMaxChannels : sel_->count;
    for (int i = 0; i < stored; ++i)
        if (sel_->index[i] >= 0 && static_cast<size_t>(sel_->index[i]) < table_.size())
            positions[count++] = sel_->index[i];
    list_.SetSelState(count, positions);
    OnSelChange();
    const rtdisp::ModeInfo *m = rtdisp::FindMode(sel_->mode);
    // A mode that FindMode does not know opens on Digital Readout.
    CheckRadioButton(IDC_MODE_DIGITAL, IDC_MODE_SPECTRUM, m != nullptr ? m->button : IDC_MODE_DIGITAL);
    return TRUE;
}

void CDlgRTChanSelect::OnSelChange() { mainui::ShowPickCount(this, IDC_COUNT, &list_); }

int CDlgRTChanSelect::ValidateSelection() {
    int32_t mode = rtdisp::kDigital;
    // The mode is found by matching each mode's button against the checked one; with no button
    // checked it stays Digital.
    for (int id : kModeButtons) {
        if (IsDlgButtonChecked(id) == BST_CHECKED) {
            for (int32_t candidate : {rtdisp::kDigital, rtdisp::kBarChart, rtdisp::kStripChart, rtdisp::kScope,
                                      rtdisp::kSpectrum})
                if (rtdisp::FindMode(candidate)->button == id)
                    mode = candidate;
        }
    }
    const int n = list_.GetSelCount();
    std::vector<int> chosen;
    // The buffer is sized only for a positive count, then cut to the number GetSelItems actually
    // filled.
    if (n > 0) {
        chosen.resize(static_cast<size_t>(n));
        const int got = list_.GetSelItems(n, chosen.data());
        chosen.resize(static_cast<size_t>(got > 0 ? got : 0));
    }
    // An empty answer accepts the choice; any other text is shown and the dialog stays open.
    const std::string refusal = rtdisp::ValidateSelection(mode, chosen, table_, sel_);
    if (!refusal.empty()) {
        inform(this, refusal);
        return 0;
    }
    return 1;
}

void CDlgRTChanSelect::OnOK() {
    if (ValidateSelection())
        CDialog::OnOK();
}

void CDlgRTChanSelect::OnNetNode() {
    *chooseNode_ = 1;
    EndDialog(IDOK);
}

void CDlgRTChanSelect::OnHelp() {
    QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic.");
}

// ---- the command ----

int32_t QemMainWin::DoRTDisplay() {
    qemmain::WaitCursor cursor(true);
    if (!OpenNetwork())
        return 0;
    int32_t initialized = 0;
    uint32_t number = 0, count = 0;
    _netnode *list = nullptr;
    // On failure the network is closed and any node list already handed out is released.
    if (!LoadInitNodeList(&initialized, &number, &count, &list)) {
        cursor.off();
        CloseNetwork();
        if (PIdenMod != nullptr)
            PIdenMod->DeleteNodeListInit(&list);
        return 0;
    }
    cursor.off();
    int32_t result = 0;
    // Each pass runs one display session and then closes the network. Only a session that returned
    // 1 with the Network Node choice leads to the node dialog and another pass on a reopened
    // network.
    for (;;) {
        int32_t chooseNode = 0;
        result = DoRTDisplay_Main(count, &chooseNode);
        CloseNetwork();
        if (result != 1 || chooseNode == 0)
            break;
        // Its result is not used; the next pass starts whether or not a node was chosen.
        ControlNetNode();
        if (!OpenNetwork())
            break;
    }
    if (PIdenMod != nullptr)
        PIdenMod->DeleteNodeListInit(&list);
    return result;
}

int32_t QemMainWin::ControlNetNode() {
    qemmain::WaitCursor cursor(true);
    int32_t initialized = 0;
    uint32_t count = 0;
    _netnode *list = nullptr;
    if (OpenNetwork()) {
        // Only the node list and its count are wanted here, so no place is given for the number.
        LoadInitNodeList(&initialized, nullptr, &count, &list);
        CloseNetwork();
    }
    cursor.off();
    int32_t chosen = 0;
    // The choice is offered only when the list loaded and holds more than one node.
    if (initialized != 0 && count > 1) {
        // The link library's windowed companion is loaded beside this one.
        using Choose = int (*)(TSharedGlobal *, _netnode *, const char *);
        const auto choose = reinterpret_cast<Choose>(GetProcAddress(nullptr, "RunDlgNetSetCommPref"));
        // When the function is not found, only a line goes to stderr and 0 is returned.
        if (choose == nullptr)
            fprintf(stderr, "qemmsmainui: the link library's dialogs are not loaded\n");
        else
            chosen = choose(&SharedGlobal, list, SharedGlobal.Paths[QEM_PATH_USERINI]) != 0 ? 1 : 0;
    }
    if (PIdenMod != nullptr)
        PIdenMod->DeleteNodeListInit(&list);
    return chosen;
}

int32_t QemMainWin::DoRTDisplay_Main(unsigned long nodeCount, int32_t *chooseNode) {
    // When no place is given for the node choice, it is written to a local and goes no further.
    int32_t unusedChoice = 0;
    if (chooseNode == nullptr)
        chooseNode = &unusedChoice;
    *chooseNode = 0;
    // Every way out leaves the status pane empty.
    struct ClearPane {
        QemMainWin *doc;
        ~ClearPane() { doc->SetStatusMsg(2, ""); }
    } clearPane{this};
    CWnd *owner = mainui::MainWindow();

    qemmain::WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    // Nothing more is shown on failure; clearPane still empties the status pane on the way out.
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    const TGenKIVRunState &state = status.RunState;
    if (state.ResetLock != 0) {
        cursor.off();
        inform(owner, kResetLock);
        return 0;
    }
    // The display needs a test that has either started or is in preview.
    if (state.RunStarted == 0 && state.RunPreview == 0) {
        cursor.off();
        inform(owner, kNotRunning);
        return 0;
    }
    // The name takes at most kTestNameRoom bytes and need not end in a zero byte, which strnlen
    // allows for.
    const std::string test(reinterpret_cast<const char *>(status.RunParms + kTestName),
                           strnlen(reinterpret_cast<const char *>(status.RunParms + kTestName), kTestNameRoom));
    DeviceBuffer tableFile, selectionFile;
    uint32_t tableSize = 0, selectionSize = 0;
    // The channel table is the test's .rtd file in the device's batch folder. On a failed read, 0
    // is returned with no box of its own, since the library has already told why.
    if (!readDeviceFile("\\batch\\" + test + ".rtd", &tableFile, &tableSize))
        return 0;
    cursor.off();
    const std::vector<RTDispChanRec> table =
        rtdisp::ReadChanTable(static_cast<const uint8_t *>(tableFile.get()), tableSize);
    if (table.empty()) {
        inform(owner, kNoChannels);
        return 0;
    }
    // The last selection for this test is the file of the same name in the device's last folder.
    if (!readDeviceFile("\\last\\" + test + ".rtd", &selectionFile, &selectionSize))
        return 0;
    RTDispSelection stored{};
    rtdisp::ReadSelection(static_cast<const uint8_t *>(selectionFile.get()), selectionSize, &stored);
    // This address is read once, and every later selection made in dialog 911 is written back to
    // it.
    const uint32_t selectionAt = qemmain::getLE32(status.RunParms + kSelectionAddress);

    SetStatusMsg(2, kInProgress);
    // Start Run is offered only while the test is in preview.
    const bool canStartRun = state.RunPreview != 0;
    RTDispSelection sel{};
    int repeat = 1, error = 0;
    bool first = true;
    // The first pass shows the stored selection if it names a mode and still fits the table, else
    // a default for the global display mode. Later passes go through dialog 911 first.
    while (repeat != 0) {
        if (first) {
            first = false;
            sel = stored.mode != 0 && rtdisp::SelectionUsable(stored, table)
                      ? stored
                      : rtdisp::DefaultSelection(SharedGlobal.RTDisplayMode, table);
        } else {
            int32_t node = 0;
            CDlgRTChanSelect dlg(owner, &sel, &node, table, nodeCount);
            // Cancel ends the command with 0.
            if (dlg.DoModal() != IDOK)
                return 0;
            if (node != 0) {
                *chooseNode = 1;
                return 1;
            }
            // The device names no selection file with address 0; a write there would
            // land on whatever begins its RAM disk.
            if (selectionAt != 0) {
                if (!OpenControlPanel())
                    return 0;
                // The selection in its fixed record form, to be written over the file at the
                // stored address.
                uint8_t record[rtdisp::kSelectionSize];
                rtdisp::WriteSelection(sel, record);
                // The write's result is held until the control panel is closed, so the panel is
                // closed even when the write failed.
                const int wrote = MemBufToRdskMem(SharedGlobal.CommLink, 0, record, sizeof record, selectionAt);
                const int32_t link = CloseControlPanel();
                // A link error is reported before the failure is returned.
                if (link != 0)
                    SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
                if (wrote == 0 || link != 0)
                    return 0;
            }
        }
        // A selection no window can show opens none: the selection dialog follows.
        if (sel.count < 1 || !rtdisp::RunDisplayWindow(owner, sel, table, canStartRun, &repeat, &error))
            continue;
        // A window that ended with its error flag set ends the command with 0.
        if (error != 0)
            return 0;
    }
    // Reached once a window has left repeat at 0.
    return 1;
}
