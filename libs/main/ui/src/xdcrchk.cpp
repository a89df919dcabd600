// Transducer checks of the initialized test: the channels of the setup resident on the
// device that have a device type, their rezero offsets since the test was initialized,
// and the options dialog run again after each check until the engineer quits.
#include "xdcrchk.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "main_internal.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemchan.h"
#include "qemmainui.h"
#include "testcmd.h"

namespace {

// These values must match the templates below. CheckRadioButton treats IDC_CALCHECK through
// IDC_REZERO as one range, so all five radio IDs must stay consecutive, with IDC_SPECTRUM sitting
// between IDC_SCOPE and IDC_REZERO.
enum : int {
    IDC_HELP = 6001,
    IDC_CHANNELS = 6002,
    IDC_COUNT = 6003,
    IDC_HEADING = 6004,
    IDC_OPTIONS = 6531,
    IDC_CALCHECK = 6532,
    IDC_DVM = 6533,
    IDC_SCOPE = 6534,
    IDC_SPECTRUM = 6535,
    IDC_REZERO = 6536,
    IDC_OFFSETS = 6537,
};
// Help topic that OnHelp passes to QemHelp.
constexpr DWORD kHelpContext = 769;

constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// IDC_CALCHECK carries WS_GROUP and the Run button starts the next group. That keeps the five auto
// radio buttons one exclusive set, and the channel list allows several rows to be picked.
const AfxDlgItem kOptionsItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Transducer Channels", 7, 7, 120, 10},
    {IDC_CHANNELS, AfxCtl::ListBox,
     LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7,
     18, 126, 150},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Selected Channels:", 7, 173, 70, 10},
    {IDC_COUNT, AfxCtl::Static, SS_LEFT, "", 80, 173, 40, 10},
    {IDC_OPTIONS, AfxCtl::Button, BS_GROUPBOX, "Options", 141, 7, 112, 84},
    {IDC_CALCHECK, AfxCtl::Button, kRadio | WS_GROUP, "Calibration Check", 149, 19, 98, 12},
    {IDC_DVM, AfxCtl::Button, kRadio, "DVM Display", 149, 33, 98, 12},
    {IDC_SCOPE, AfxCtl::Button, kRadio, "Scope Display", 149, 47, 98, 12},
    {IDC_SPECTRUM, AfxCtl::Button, kRadio, "Spectrum Display", 149, 61, 98, 12},
    {IDC_REZERO, AfxCtl::Button, kRadio, "Rezero Offset", 149, 75, 98, 12},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, "Run", 141, 121, 112, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 141, 139, 112, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 141, 157, 112, 14},
};
// The heading is a one-row list without border or scroll bar. It takes the same tab stops as
// IDC_OFFSETS, so its captions sit over the columns.
const AfxDlgItem kOffsetItems[] = {
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 7, 226, 12},
    {IDC_OFFSETS, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 20, 226, 120},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 92, 148, 56, 14},
};
// Each template is registered under the dialog's IDD, which CDialog(IDD, parent) uses to find its
// layout.
const AfxDlgTemplate kTemplates[] = {
    {CDlgXdcrChkOptions::IDD, "Initialized Transducer Check Options", 260, 188, "Helv", 8, kOptionsItems,
     sizeof kOptionsItems / sizeof kOptionsItems[0]},
    {CDlgRezeroOffsets::IDD, "Cumulative Rezero Offsets since Test Initialization", 240, 170, "Helv", 8,
     kOffsetItems, sizeof kOffsetItems / sizeof kOffsetItems[0]},
};
// The lambda runs once during static initialization of this file, before DoXdcrChk can build
// either dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Maps each radio button to the kind it stands for. OnInitDialog reads the table from kind to
// button, and ValidateAndStore reads it from the checked button back to the kind.
const struct {
    int button;
    int32_t kind;
} kKinds[] = {
    {IDC_CALCHECK, kXdcrChkCalibration}, {IDC_DVM, kXdcrChkDvm},         {IDC_SCOPE, kXdcrChkScope},
    {IDC_SPECTRUM, kXdcrChkSpectrum},    {IDC_REZERO, kXdcrChkRezero},
};

using mainui::kCaption;
const char kNotInit[] = "Test must be initialized to perform the transducer checks.";
const char kRunning[] = "Transducer checks cannot be performed while a test is running.";
const char kNoChannels[] = "There are no applicable transducer channels defined in the test!";
const char kSetup[] = "Transducer Checks Setup in Progress";
const char kInProgress[] = "Initialized test transducer check options ...";

// Without an owner the box is parented to whatever window is active.
void inform(CWnd *owner, const std::string &text) {
    HWND wnd = owner != nullptr ? owner->m_hWnd : ::GetActiveWindow();
    ::MessageBox(wnd, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
}

using mainui::FirstId;

// The setup's channels and the applicable ones among them, freed together.
struct InitChannels {
    // Head of the channel list that LoadInitChanList built; ChanDeleteListInit releases it.
    _genchan *head = nullptr;
    // The loaded list walked to find applicable channels; its nodes point into the chain from
    // head.
    _ptrList *all = nullptr;
    // Borrowed pointers into the loaded channels. They are valid only while this object lives.
    std::vector<_genchan *> applicable;
    InitChannels() = default;
    InitChannels(const InitChannels &) = delete;
    InitChannels &operator=(const InitChannels &) = delete;
    // The pointer list is freed before the channels its nodes point at.
    ~InitChannels() {
        PtrListDest(&all);
        ChanDeleteListInit(&SharedGlobal, &head);
    }
};

// Closes the control link, telling a link error of the closing.
bool closePanel(QemMain *doc) {
    // A nonzero value is a link error code, and it is passed on to SortOutCommError so the
    // engineer is told of it.
    const int32_t link = doc->CloseControlPanel();
    if (link != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
    return link == 0;
}

} // namespace

// Checks run in order: an empty pick first, then the per-kind limits. For example, DVM with 9
// channels and a limit of 8 is refused, and Scope with 2 is refused. Calibration and Rezero have
// no upper limit here. An empty string means the pick is accepted.
std::string XdcrChkRefusal(int32_t kind, int count, int32_t grpDvmMode) {
    if (count <= 0)
        return "There are no channels selected!";
    if (kind == kXdcrChkDvm) {
        // The limit depends on the display mode. Mode 1 is reported as "Original Static" and every
        // other mode as "Scroll List".
        const int limit = GetMaxGrpDvmChs(grpDvmMode);
        if (count > limit)
            return FormatString("The Group DVM display (%s mode) is limited to %lu channels at a time.",
                                grpDvmMode == 1 ? "Original Static" : "Scroll List", static_cast<unsigned long>(limit));
    }
    if (kind == kXdcrChkScope && count > 1)
        return "The Scope display is currently limited to one channel at a time.";
    if (kind == kXdcrChkSpectrum && count > 1)
        return "The Spectrum Analyzer display is currently limited to one channel at a time.";
    return "";
}

// ---- dialog 919 ----

BEGIN_MESSAGE_MAP(CDlgXdcrChkOptions, CDialog)
ON_LBN_SELCHANGE(IDC_CHANNELS, OnSelChange)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgXdcrChkOptions::CDlgXdcrChkOptions(CWnd *parent, const std::vector<_genchan *> &channels, int32_t *kind,
                                       int32_t *count, std::vector<int> *indices)
    : CDialog(IDD, parent), m_Channels(channels), m_pKind(kind), m_pCount(count), m_pIndices(indices) {}

// Binds m_List to IDC_CHANNELS so the list calls in this class act on that control.
void CDlgXdcrChkOptions::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CHANNELS, m_List);
}

BOOL CDlgXdcrChkOptions::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // FillChannelPick is given the indices kept from the previous Run, so each pass can reopen
    // with the last pick.
    mainui::FillChannelPick(&m_List, m_Channels, *m_pIndices);
    // Brings the count label up to date with the pick made while filling.
    OnSelChange();
    // Checks the button for the kind kept from the last pass. If no entry matches, no button is
    // checked and ValidateAndStore leaves the kind as it was.
    for (const auto &k : kKinds)
        if (k.kind == *m_pKind)
            CheckRadioButton(IDC_CALCHECK, IDC_REZERO, k.button);
    return TRUE;
}

void CDlgXdcrChkOptions::OnSelChange() { mainui::ShowPickCount(this, IDC_COUNT, &m_List); }

// The kind is stored even when the pick is refused. The count and the indices change only when
// XdcrChkRefusal accepts.
int CDlgXdcrChkOptions::ValidateAndStore() {
    for (const auto &k : kKinds)
        if (IsDlgButtonChecked(k.button) == BST_CHECKED)
            *m_pKind = k.kind;
    const int n = m_List.GetSelCount();
    // GetSelCount can return LB_ERR (-1), so a negative count is treated as nothing picked.
    std::vector<int> chosen(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) {
        const int got = m_List.GetSelItems(n, chosen.data());
        // Shrinks the vector to the number of items GetSelItems actually copied.
        chosen.resize(static_cast<size_t>(got > 0 ? got : 0));
    }
    const std::string refusal =
        XdcrChkRefusal(*m_pKind, static_cast<int>(chosen.size()), SharedGlobal.GrpDvmDisplayMode);
    if (!refusal.empty()) {
        inform(this, refusal);
        return 0;
    }
    *m_pCount = static_cast<int32_t>(chosen.size());
    *m_pIndices = chosen;
    return 1;
}

// A refusal leaves the dialog open so the pick can be corrected.
void CDlgXdcrChkOptions::OnOK() {
    if (ValidateAndStore())
        CDialog::OnOK();
}

void CDlgXdcrChkOptions::OnHelp() {
    QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic.");
}

// ---- dialog 920 ----

CDlgRezeroOffsets::CDlgRezeroOffsets(CWnd *parent, const std::vector<_genchan *> &channels,
                                     const std::vector<float> &offsets)
    : CDialog(IDD, parent), m_Channels(channels), m_Offsets(offsets), m_pHeading(new CResTabCaption(&m_List)) {}

// The heading was allocated in the constructor and is owned by this dialog.
CDlgRezeroOffsets::~CDlgRezeroOffsets() { delete m_pHeading; }

void CDlgRezeroOffsets::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_OFFSETS, m_List);
    // Subclasses the heading control through the CResTabCaption built with the offsets list.
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgRezeroOffsets::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Tab stops at 40% and 67.5% of the width are set on the list and the heading together, so the
    // three columns line up.
    mainui::SetPercentTabStops(this, &m_List, {40, 67.5}, m_pHeading);
    m_pHeading->AddString("Channel ID\tRezero Amount\tUnits");
    FillList();
    return TRUE;
}

// The selected row is kept across the refill. With none selected (-1), the first row is selected.
// A channel without an offset shows 0.
void CDlgRezeroOffsets::FillList() {
    const int kept = m_List.GetCurSel();
    m_List.ResetContent();
    for (size_t i = 0; i < m_Channels.size(); ++i) {
        const float offset = i < m_Offsets.size() ? m_Offsets[i] : 0.0f;
        m_List.AddString(
            FormatString("%s\t%g\t%s", FirstId(m_Channels[i]), static_cast<double>(offset), m_Channels[i]->Units)
                .c_str());
    }
    m_List.SetCurSel(kept >= 0 ? kept : 0);
}

// ---- the command ----

int32_t QemMainWin::DoXdcrChk() {
    // Order of work: the run state is checked, the rate is read and the transducers are reset, the
    // setup's channels are loaded, offsets are read from the device, and then the options dialog
    // repeats until Quit. Any failure before the loop returns 0, and 1 means the loop ended with
    // Quit.
    TSharedGlobal &g = SharedGlobal;
    CWnd *owner = CWnd::FromHandle(::GetActiveWindow());
    void *waitMsg = nullptr;
    // The wait message stays up until prep.end() runs or prep is destroyed.
    InitKIVWaitMsg(&waitMsg, kSetup);
    // The preparation closes the network and ends its wait message on every way out.
    struct Prep {
        QemMainWin *doc;
        void *waitMsg;
        bool open = true;
        // Idempotent, so explicit calls before message boxes and the destructor call together
        // close the network only once.
        void end() {
            if (!open)
                return;
            open = false;
            doc->CloseNetwork();
            ExitKIVWaitMsg(waitMsg);
        }
        ~Prep() { end(); }
    } prep{this, waitMsg};

    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    // On a failed status read, Prep's destructor still closes the network and the wait message.
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    if (const char *refusal = mainui::RunStateRefusal(status, kNotInit, kRunning)) {
        // The wait message is ended first so the refusal box does not appear under it.
        prep.end();
        inform(owner, refusal);
        return 0;
    }
    float rate = 0.0f;
    // The rate read and the transducer reset share one control-panel session.
    if (!OpenControlPanel())
        return 0;
    bool ok = GetKIVRate(g.CommLink, &rate) != 0;
    if (ok)
        ok = ResetKIVLinxXdcrs(g.CommLink) != 0;
    // closePanel is evaluated before ok, so the panel is closed even when the read or the reset
    // failed.
    if (!closePanel(this) || !ok)
        return 0;
    InitChannels chans;
    // On failure, the destructor of chans frees whatever was loaded.
    if (!LoadInitChanList(&g, &chans.head, &chans.all, qemmain::openNodeName()))
        return 0;
    for (_ptrList *e = chans.all; e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        // Only channels with a device type (not -1) take part in the checks.
        if (GetGenXdcrCDSType(c) != -1)
            chans.applicable.push_back(c);
    }
    if (chans.applicable.empty()) {
        prep.end();
        inform(owner, kNoChannels);
        return 0;
    }
    // A separate list of just the applicable channels. Freeing it later leaves the channels
    // themselves alone.
    _ptrList *applicable = nullptr;
    for (_genchan *c : chans.applicable)
        PtrListAdd(&applicable, c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(applicable, &set);
    // One parameter list per card-device type, zeroed so that types left unfilled stay null for
    // the delete call.
    _ptrList *lists[KIV_CDS_COUNT] = {};
    std::map<const _genchan *, float> offsetOf;
    ok = OpenControlPanel() != 0;
    if (ok) {
        ok = _TAPI_CreateXdcrAmplParmsListArray(&g, &set, lists) != 0;
        // Closing comes first in the expression so the panel closes even when creation failed.
        ok = closePanel(this) && ok;
    }
    if (ok) {
        // The intercept the device applies now, against the one the test was initialized with.
        for (int t = 0; t < KIV_CDS_COUNT; ++t) {
            _ptrList *block = lists[t];
            for (_ptrList *c = set.ChanList[t]; c != nullptr && block != nullptr; c = c->next, block = block->next) {
                const auto *chan = static_cast<const _genchan *>(c->data);
                const _genxdcr *x = GetGenericXdcr(chan);
                if (x == nullptr || block->data == nullptr)
                    continue;
                offsetOf[chan] =
                    qemmain::getLEF32(static_cast<const uint8_t *>(block->data) + 12) - x->CalIntercept;
            }
        }
        // Runs only when the read succeeded, passing the device's parameters back into the
        // card-device set.
        _TAPI_UpdateCdsFromXdcrParmsListArray(&g, &set, lists);
    }
    // These releases run whether or not the device steps succeeded.
    _TAPI_DeleteXdcrAmplParmsListArray(&g, &set, lists);
    FreeCardDevLists(&set);
    PtrListDest(&applicable);
    // The network is closed before any dialog opens.
    prep.end();
    if (!ok)
        return 0;
    std::vector<float> offsets;
    // Offsets are kept parallel to chans.applicable. A channel whose block was missing gets 0.
    for (_genchan *c : chans.applicable)
        offsets.push_back(offsetOf.count(c) != 0 ? offsetOf[c] : 0.0f);

    // These persist across passes, so the dialog reopens with the previous kind and pick.
    int32_t kind = kXdcrChkCalibration, count = 0;
    std::vector<int> indices;
    CWnd *main = mainui::MainWindow();
    for (;;) {
        SetStatusMsg(2, kInProgress);
        CDlgXdcrChkOptions dlg(main, chans.applicable, &kind, &count, &indices);
        if (dlg.DoModal() != IDOK)
            break;
        std::vector<_genchan *> chosen;
        std::vector<float> chosenOffsets;
        // The indices are positions in chans.applicable and so also in offsets.
        for (int i : indices) {
            chosen.push_back(chans.applicable[static_cast<size_t>(i)]);
            chosenOffsets.push_back(offsets[static_cast<size_t>(i)]);
        }
        // Nothing picked: the options dialog is shown again.
        if (chosen.empty())
            continue;
        _ptrList *selection = nullptr;
        for (_genchan *c : chosen)
            PtrListAdd(&selection, c);
        // When PChanMod is null no check runs. The rezero table below still appears.
        if (PChanMod != nullptr) {
            switch (kind) {
            case kXdcrChkCalibration:
                PChanMod->RunCalOptions(2, nullptr, 0, count, selection, rate, 1);
                break;
            case kXdcrChkDvm:
                // A single channel uses the single DVM display, and several channels use the group
                // display.
                if (chosen.size() == 1)
                    PChanMod->RunDisplay(1, nullptr, 0, chosen[0], rate, 1);
                else
                    PChanMod->RunGrpDisplay(1, nullptr, 0, count, selection, rate, 1);
                break;
            case kXdcrChkScope:
                // XdcrChkRefusal allows only one channel for Scope and Spectrum, so chosen[0] is
                // the whole pick.
                PChanMod->RunDisplay(2, nullptr, 0, chosen[0], rate, 1);
                break;
            case kXdcrChkSpectrum:
                PChanMod->RunDisplay(3, nullptr, 0, chosen[0], rate, 1);
                break;
            default:
                break;
            }
        }
        // Rezero shows the offsets read before the loop for the chosen channels only. Nothing is
        // sent to the device here.
        if (kind == kXdcrChkRezero) {
            CDlgRezeroOffsets offsetsDlg(main, chosen, chosenOffsets);
            offsetsDlg.DoModal();
        }
        // The selection list is rebuilt on every pass and freed here.
        PtrListDest(&selection);
    }
    // Clears the status message that each pass set.
    SetStatusMsg(2, "");
    return 1;
}
