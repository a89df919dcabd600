// "MPB Card Config Options": the processor board's large pipe frames and its PC card
// tools (status, purge, the I/O test, and formatting on the device's web pages), each
// run on the board once it is found to be the setup's board.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "format.h"
#include "hardui.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "mfc/afxsvc.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"
#include "qemids.h"
#include "shim.h"

namespace {

// Template ids for the three dialogs registered below: 720 is the card dialog, 700 the test
// options and 701 the test summary.
constexpr UINT IDD_MPBCONFIG = 720;
constexpr UINT IDD_ATAOPTIONS = 700;
constexpr UINT IDD_ATASUMMARY = 701;
// Control ids of the card dialog's PC card buttons and checkbox, and of the options and summary
// dialogs' fields; each must match an entry in the item tables below.
constexpr int IDC_MPB_PURGE = 28002;
constexpr int IDC_MPB_TEST = 28003;
constexpr int IDC_MPB_STATUS = 28004;
constexpr int IDC_MPB_FORMAT = 28201;
constexpr int IDC_MPB_FRAMES = 28217;
constexpr int IDC_ATA_BLOCKSIZE = 28011;
constexpr int IDC_ATA_MAXBLOCKS = 28012;
constexpr int IDC_ATA_BLOCKS = 28013;
constexpr int IDC_ATA_VERIFY = 28014;
constexpr int IDC_SUM_SIZE = 28021;
constexpr int IDC_SUM_BLOCK = 28022;
constexpr int IDC_SUM_WRITTEN = 28023;
constexpr int IDC_SUM_READ = 28024;
constexpr int IDC_SUM_WRATE = 28025;
constexpr int IDC_SUM_RRATE = 28026;
constexpr int IDC_SUM_VERIFY = 28027;
constexpr int IDC_SUM_END = 28028;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Card dialog layout: the large pipe frame checkbox, then the Status, Purge, Test and Format
// buttons, then OK, Cancel and Help.
const AfxDlgItem kMpbItems[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test Run Optimizations", 7, 7, 206, 28},
    {IDC_MPB_FRAMES, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Use Large Pipe Frame Size (5x) ", 15, 19, 150, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "PC Card Options", 7, 41, 206, 34},
    {IDC_MPB_STATUS, AfxCtl::Button, kPush, "&Status", 15, 54, 44, 14},
    {IDC_MPB_PURGE, AfxCtl::Button, kPush, "&Purge", 64, 54, 44, 14},
    {IDC_MPB_TEST, AfxCtl::Button, kPush, "&Test", 113, 54, 44, 14},
    {IDC_MPB_FORMAT, AfxCtl::Button, kPush, "&Format", 162, 54, 44, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 15, 84, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 82, 84, 56, 14},
    {IDC_HRD_HELP, AfxCtl::Button, kPush, "&Help", 149, 84, 56, 14},
};
// Options dialog layout; the empty static at IDC_ATA_MAXBLOCKS and the count edit are filled by
// showMaximum.
const AfxDlgItem kOptionItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Block Size (KBytes)", 7, 7, 80, 9},
    {IDC_ATA_BLOCKSIZE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 7, 18, 60, 100},
    {IDC_ATA_MAXBLOCKS, AfxCtl::Static, SS_LEFT, "", 80, 20, 90, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Blocks to Test = ", 7, 39, 60, 9},
    {IDC_ATA_BLOCKS, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 70, 37, 60, 12},
    {IDC_ATA_VERIFY, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Read Verify Data after Write Test", 7, 56, 160, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 30, 74, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 96, 74, 56, 14},
};
// Summary dialog layout; every static starts empty and CDlgATATestSummary::OnInitDialog writes its
// line.
const AfxDlgItem kSummaryItems[] = {
    {IDC_SUM_SIZE, AfxCtl::Static, SS_LEFT, "", 7, 7, 220, 9},
    {IDC_SUM_BLOCK, AfxCtl::Static, SS_LEFT, "", 7, 19, 220, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Write Test", 7, 33, 220, 36},
    {IDC_SUM_WRITTEN, AfxCtl::Static, SS_LEFT, "", 15, 45, 200, 9},
    {IDC_SUM_WRATE, AfxCtl::Static, SS_LEFT, "", 15, 56, 200, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Read Test", 7, 74, 220, 47},
    {IDC_SUM_READ, AfxCtl::Static, SS_LEFT, "", 15, 86, 200, 9},
    {IDC_SUM_RRATE, AfxCtl::Static, SS_LEFT, "", 15, 97, 200, 9},
    {IDC_SUM_VERIFY, AfxCtl::Static, SS_LEFT, "", 15, 108, 200, 9},
    {IDC_SUM_END, AfxCtl::Static, SS_LEFT, "", 7, 127, 220, 9},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 89, 142, 56, 14},
};
// The three templates, each paired with its item table and a count taken from the table's size, so
// adding an item needs no other change here.
const AfxDlgTemplate kTemplates[] = {
    {IDD_MPBCONFIG, "MPB Card Config Options", 220, 105, "Helv", 8, kMpbItems, sizeof kMpbItems / sizeof kMpbItems[0]},
    {IDD_ATAOPTIONS, "PC ATA I/O Test Options", 182, 95, "Helv", 8, kOptionItems,
     sizeof kOptionItems / sizeof kOptionItems[0]},
    {IDD_ATASUMMARY, "PC ATA I/O Test Summary", 234, 163, "Helv", 8, kSummaryItems,
     sizeof kSummaryItems / sizeof kSummaryItems[0]},
};
// Registration runs during static initialization, so the templates exist before MS_MPBConfig first
// calls DoModal.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Formats with thousands separators; 40 characters hold the largest 64-bit value (20 digits and 6
// separators).
std::string comma(uint64_t value) {
    char text[40];
    SprintCommaQWord(value, text);
    return text;
}

// The test's block size in KB, block count and tag, as the device takes them.
struct AtaParms {
    // 256 matches the combo entry OnInitDialog selects by default.
    uint32_t blockKB = 256;
    // Filled only by a validated OK, so it is at least 1 when a test starts.
    uint32_t blocks = 0;
    // Four ASCII digits packed by RunATATest.
    uint32_t tag = 0;
};

// What the test came to, for the summary.
struct AtaResult {
    // A phase is reported only after a poll with a nonzero tick count; until then the summary
    // shows "n/a".
    bool writeReported = false, readReported = false;
    uint64_t bytesWritten = 0, bytesRead = 0;
    float writeRate = 0.0f, readRate = 0.0f;
    uint32_t verifyFailures = 0;
    int32_t deviceError = 0;
    // Cleared when any status or start call to the device fails.
    bool linkOk = true;
    bool aborted = false;
    // Set when the device did not start the read phase.
    bool refused = false;
};

// The block sizes offered, in KB, in combo order.
constexpr uint32_t kBlockSizes[] = {16, 32, 64, 128, 256, 512, 1024};

// Asks for the block size and block count; the count may not exceed the available KB divided by
// the block size.
class CDlgATATestOptions : public CDialog {
public:
    CDlgATATestOptions(CWnd *parent, uint64_t availableKB, AtaParms *parms, int *verify)
        : CDialog(IDD_ATAOPTIONS, parent), m_AvailKB(availableKB), m_pParms(parms), m_pVerify(verify) {}

    // Resets blockKB to 256 so the parameters agree with the "256" row selected below before any
    // selection change.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        m_Sizes.SubclassDlgItem(IDC_ATA_BLOCKSIZE, this);
        m_Verify.SubclassDlgItem(IDC_ATA_VERIFY, this);
        // 15 digits are more than any 32-bit count needs; QemReadNumber still rejects values it
        // cannot read.
        if (CWnd *edit = GetDlgItem(IDC_ATA_BLOCKS))
            static_cast<CEdit *>(edit)->LimitText(15);
        m_pParms->blockKB = 256;
        for (uint32_t size : kBlockSizes)
            m_Sizes.AddString(FormatString("%lu", static_cast<unsigned long>(size)).c_str());
        // Selecting by text keeps the default tied to the entry's label rather than its row.
        m_Sizes.SelectString(-1, "256");
        // Shows the maximum and prefills the count with it.
        showMaximum();
        m_Verify.SetCheck(1);
        return TRUE;
    }
    // A new block size recomputes the maximum and overwrites the count the user typed with that
    // maximum.
    void OnSelectSize() {
        CString text;
        const int at = m_Sizes.GetCurSel();
        if (at < 0)
            return;
        m_Sizes.GetLBText(at, text);
        uint32_t size = 0;
        if (!QemReadNumber(text.str().c_str(), "%lu", &size) || size == 0)
            return;
        m_pParms->blockKB = size;
        showMaximum();
    }
    // Rereads the size in case no selection change was seen, then validates the count; on failure
    // the dialog stays open with message 5 naming the maximum. Example: 100000 KB available at 256
    // KB blocks gives a maximum of 390, so 391 is refused.
    void OnOK() override {
        CString text;
        const int at = m_Sizes.GetCurSel();
        uint32_t size = 0;
        if (at >= 0) {
            m_Sizes.GetLBText(at, text);
            QemReadNumber(text.str().c_str(), "%lu", &size);
        }
        if (size != 0)
            m_pParms->blockKB = size;
        m_Max = maximum();
        uint32_t count = 0;
        if (!QemReadNumber(this, IDC_ATA_BLOCKS, 0, "%lu", &count) || count == 0 || count > m_Max) {
            HrdMessage(this, FormatString(HrdString(5), static_cast<unsigned long>(m_Max)), kHrdCaption,
                       MB_OK | MB_ICONWARNING);
            return;
        }
        m_pParms->blocks = count;
        *m_pVerify = m_Verify.GetCheck() != 0 ? 1 : 0;
        EndDialog(IDOK);
    }

private:
    // The max with 1 keeps a zero block size from dividing by zero; results above 32 bits are
    // clamped to UINT32_MAX.
    uint32_t maximum() const {
        const uint64_t n = m_AvailKB / std::max<uint32_t>(m_pParms->blockKB, 1);
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    }
    void showMaximum() {
        m_Max = maximum();
        SetDlgItemText(IDC_ATA_MAXBLOCKS, FormatString("Max Blocks = %lu", static_cast<unsigned long>(m_Max)).c_str());
        SetDlgItemText(IDC_ATA_BLOCKS, FormatString("%lu", static_cast<unsigned long>(m_Max)).c_str());
    }

    uint64_t m_AvailKB;
    // The last maximum computed; OnOK refreshes it before comparing.
    uint32_t m_Max = 0;
    AtaParms *m_pParms;
    int *m_pVerify;
    CComboBox m_Sizes;
    CButton m_Verify;
    DECLARE_MESSAGE_MAP()
};

// Only the size combo's selection change is routed; OK goes through the OnOK override.
BEGIN_MESSAGE_MAP(CDlgATATestOptions, CDialog)
ON_CBN_SELCHANGE(IDC_ATA_BLOCKSIZE, OnSelectSize)
END_MESSAGE_MAP()

class CDlgATATestSummary : public CDialog {
public:
    CDlgATATestSummary(CWnd *parent, const char *, uint64_t totalBytes, uint64_t blockBytes, int verify,
                       const AtaResult &result)
        : CDialog(IDD_ATASUMMARY, parent), m_Total(totalBytes), m_Block(blockBytes), m_Verify(verify),
          m_Result(result) {}

    // Write and read lines show "n/a" when that phase never reported; the verify line needs a
    // reported read and verification chosen.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        const AtaResult &r = m_Result;
        const std::string na = "n/a";
        set(IDC_SUM_SIZE, FormatString("I/O Test Size = %s Bytes", comma(m_Total).c_str()));
        set(IDC_SUM_BLOCK, FormatString("I/O Block Size = %s Bytes", comma(m_Block).c_str()));
        set(IDC_SUM_WRITTEN, FormatString(HrdString(57), r.writeReported ? comma(r.bytesWritten).c_str() : na.c_str()));
        set(IDC_SUM_WRATE, FormatString(HrdString(59), r.writeReported ? rate(r.writeRate).c_str() : na.c_str()));
        set(IDC_SUM_READ, FormatString("Bytes Read = %s", r.readReported ? comma(r.bytesRead).c_str() : na.c_str()));
        set(IDC_SUM_RRATE, FormatString(HrdString(6), r.readReported ? rate(r.readRate).c_str() : na.c_str()));
        const bool verified = r.readReported && m_Verify != 0;
        set(IDC_SUM_VERIFY, FormatString(HrdString(7), verified ? comma(uint64_t{r.verifyFailures} * 4).c_str()
                                                                 : na.c_str()));
        // The end reason takes the first that holds, in this order: user abort, link failure,
        // device error code, refused read, else success.
        std::string end = "Terminated On ==> ";
        if (r.aborted)
            end += "User Abort";
        else if (!r.linkOk)
            end += "Comm Error";
        else if (r.deviceError != 0)
            end += FormatString("PCM File Error <%d>", r.deviceError);
        else if (r.refused)
            end += "Unclassified Error";
        else
            end += "Success";
        set(IDC_SUM_END, end);
        return TRUE;
    }

private:
    // Width six, no decimals, as the progress window shows it.
    static std::string rate(float r) { return FormatString("%6.0f", static_cast<double>(r)); }
    void set(int id, const std::string &text) { SetDlgItemText(id, text.c_str()); }

    uint64_t m_Total, m_Block;
    int m_Verify;
    AtaResult m_Result;
};

// Lets the desktop handle the window messages that came in while the device was busy.
void pumpMessages() {
    // Runs between the write and read phases so the desktop does not look hung while the device is
    // polled.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

// The processor board's card dialog; its PC card buttons go through RunBoardTask, so each task
// runs only after the board in the slot was found to be the item's board.
class CDlgMPBCardConfig : public CDlgCardConfig {
public:
    CDlgMPBCardConfig(CWnd *parent, _genhard *item) : CDlgCardConfig(IDD_MPBCONFIG, parent, item) {}

    // Board kind 3 loses both Format and Test; kind 2 loses Test only.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        m_Frames.SubclassDlgItem(IDC_MPB_FRAMES, this);
        m_Frames.SetCheck(rec()->LargePipeFrames != 0 ? 1 : 0);
        if (rec()->BoardKind == 3)
            enable(IDC_MPB_FORMAT, false);
        if (rec()->BoardKind == 2 || rec()->BoardKind == 3)
            enable(IDC_MPB_TEST, false);
        return TRUE;
    }
    // The checkbox is stored in the module record as 0 or 1.
    int CheckAndSave() override {
        rec()->LargePipeFrames = m_Frames.GetCheck() != 0 ? 1 : 0;
        return 1;
    }
    void ViewCharData(TSharedGlobal *) override {}

    // The device's signed counts are shown reinterpreted as unsigned; nothing is shown when the
    // status call fails.
    virtual void ShowPCCardStatus() {
        int32_t files = 0, bytes = 0;
        InitKIVWait();
        const int ok = GetATAStatus(m_pItem->Shared->CommLink, m_pItem->BoardID, &files, &bytes);
        ExitKIVWait();
        if (ok)
            HrdMessage(this, FormatString(HrdString(21), static_cast<unsigned long>(static_cast<uint32_t>(files)),
                                          static_cast<unsigned long>(static_cast<uint32_t>(bytes))));
    }
    // With ask set, anything but Yes returns 0 without touching the card. Returns nonzero only
    // when the purge call succeeded and reported no failure; a reported failure shows message 16.
    virtual int PurgePCCard(int ask) {
        if (ask && HrdMessage(this, HrdString(17), kHrdCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 0;
        void *wait = nullptr;
        InitKIVWaitMsg(&wait, HrdString(2));
        int32_t failed = 0;
        const int ok = PurgeATADrive(m_pItem->Shared->CommLink, m_pItem->BoardID, 1, 120000, &failed);
        ExitKIVWaitMsg(wait);
        if (ok && failed) {
            HrdMessage(this, HrdString(16), kHrdCaption, MB_OK | MB_ICONERROR);
            return 0;
        }
        return ok;
    }
    virtual int RunATATest(TSharedGlobal *shared, float masterRate, uint32_t freeBytes);

    // Status, Purge and Test go through RunBoardTask; Format does its own node lookup and needs no
    // board match.
    void OnStatus() { RunBoardTask(IDC_MPB_STATUS); }
    void OnPurge() { RunBoardTask(IDC_MPB_PURGE); }
    void OnTest() { RunBoardTask(IDC_MPB_TEST); }
    void OnFormat();
    void OnHelp() { HrdHelp(this, 3205); }

protected:
    // The device's master rate comes with the board: the test's rates need it.
    int QueryBoard(MiStCommObject *comm, _genhard *temp) override {
        return CDlgCardConfig::QueryBoard(comm, temp) && GetKIVRate(comm, &m_Rate);
    }
    // Both the library comparison and the base model and serial check must agree.
    bool Matches(const _genhard *temp) const override {
        return CallDLL2(nullptr, "MS_MPBCompare", reinterpret_cast<intptr_t>(m_pItem),
                        reinterpret_cast<intptr_t>(temp)) != 0 &&
               CDlgCardConfig::Matches(temp);
    }
    void RunTask(int button) override;
    std::string NotInStack() const override { return HrdString(22); }

private:
    // The item's module record, viewed as the processor board's record.
    _mpbmod *rec() const { return static_cast<_mpbmod *>(m_pItem->ModRec); }
    // A control absent from the template is skipped.
    void enable(int id, bool on) {
        if (CWnd *w = GetDlgItem(id))
            w->EnableWindow(on ? TRUE : FALSE);
    }
    // One progress phase of the test: polls in `mode` until the blocks are done, the
    // link fails, the device reports an error or the user's abort went out.
    void runPhase(int mode, const AtaParms &parms, float masterRate, AtaResult *result, uint32_t *abortFlag);
    // Polls in `mode` once a second, ten times at most, until the device is idle.
    bool waitIdle(int mode, AtaResult *result, uint32_t abortFlag);

    CButton m_Frames;
    // Filled by QueryBoard before RunTask runs.
    float m_Rate = 0.0f;
    // Kept across tests in one dialog, so the verify checkbox comes back as last chosen; starts
    // checked.
    int m_Verify = 1;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgMPBCardConfig, CDlgCardConfig)
ON_BN_CLICKED(IDC_MPB_STATUS, OnStatus)
ON_BN_CLICKED(IDC_MPB_PURGE, OnPurge)
ON_BN_CLICKED(IDC_MPB_TEST, OnTest)
ON_BN_CLICKED(IDC_MPB_FORMAT, OnFormat)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

void CDlgMPBCardConfig::RunTask(int button) {
    // Runs after the board matched; any card state other than 3 shows message 23 and no task runs.
    TSharedGlobal *g = m_pItem->Shared;
    // The card state of the board as it answered the query just now equals the item's.
    if (rec()->PCMCardState != 3) {
        HrdMessage(this, HrdString(23));
        return;
    }
    if (button == IDC_MPB_STATUS) {
        ShowPCCardStatus();
    } else if (button == IDC_MPB_PURGE) {
        PurgePCCard(1);
    } else if (button == IDC_MPB_TEST && PurgePCCard(1)) {
        TSpeKIVTestStatus status{};
        TSpeKIVErrStatus errors{};
        InitKIVWait();
        const int ok = ReadKIVStatus(g->CommLink, &status, &errors, 1);
        ExitKIVWait();
        if (ok && RunATATest(g, m_Rate, status.RamDiskFree))
            PurgePCCard(0);
    }
}

// Opens the node by name only to ask whether it is initialized, closing it before any message; an
// initialized device shows message 12 and nothing more.
void CDlgMPBCardConfig::OnFormat() {
    TSharedGlobal *g = m_pItem->Shared;
    InitKIVWait();
    // A nonzero result means the node did not open; the wait indicator is closed and nothing is
    // shown.
    if (NetNodeOpenByName(m_pItem->NodeName, g, 1) != 0) {
        ExitKIVWait();
        return;
    }
    int initialized = 0;
    const int ok = CheckKIVInitialized(g, &initialized, 1);
    NetNodeClose(g);
    ExitKIVWait();
    if (!ok)
        return;
    if (initialized) {
        HrdMessage(this, HrdString(12));
        return;
    }
    if (HrdMessage(this, HrdString(88), kHrdCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The node is opened by its address: the device's pages are there.
    ShellExecute(m_hWnd, "open", (std::string("http://") + m_pItem->NodeName).c_str(), nullptr, nullptr,
                 SW_SHOWNORMAL);
}

// Drives one phase's progress window, polling every half second. The abort flag is passed in by
// pointer so a cancel in the write phase is still known to the caller.
void CDlgMPBCardConfig::runPhase(int mode, const AtaParms &parms, float masterRate, AtaResult *r,
                                 uint32_t *abortFlag) {
    const bool writing = mode == 1;
    const uint64_t blockBytes = uint64_t{parms.blockKB} * 1024;
    void *progress = nullptr;
    CreatePCMIOProgress(&progress,
                        FormatString(HrdString(writing ? 58 : 8), comma(blockBytes * parms.blocks).c_str()).c_str());
    AuxInfoPCMIOProgress(progress, "");
    AuxInfo2PCMIOProgress(progress, "");
    uint64_t done = 0;
    MiStCommObject *comm = m_pItem->Shared->CommLink;
    // Ends when a poll fails, the device reports an error, an abort was sent, or the done count
    // reaches the request.
    while (r->linkOk && r->deviceError == 0) {
        TickWait(500);
        // A device that counts past the blocks asked for has finished too.
        if (done >= parms.blocks)
            break;
        int32_t busy = 0, error = 0, blocks = 0, ticks = 0, verify = 0;
        // The flag's value is sent with this poll; once a nonzero flag has gone out the phase ends
        // as aborted, so a cancel takes effect at the next poll.
        const uint32_t sent = *abortFlag;
        if (!StatusATADriveTest(comm, m_pItem->BoardID, mode, sent, &busy, &error, &blocks, &ticks, &verify)) {
            r->linkOk = false;
            break;
        }
        if (sent != 0) {
            r->aborted = true;
            break;
        }
        if (error != 0) {
            r->deviceError = error;
            break;
        }
        done = static_cast<uint32_t>(blocks);
        if (ticks != 0) {
            // Ticks run at 10000 per second when the master rate is 100000, else at 8192. Example:
            // 20000 ticks at 100000 is 2 s; 64 blocks of 256 KB are 16777216 bytes, giving a rate
            // of about 8389 thousand bytes per second.
            const double seconds = static_cast<uint32_t>(ticks) / (masterRate == 100000.0f ? 10000.0 : 8192.0);
            const float rate = static_cast<float>(static_cast<double>(done * blockBytes) / (1000.0 * seconds));
            const std::string shown = FormatString("%6.0f", static_cast<double>(rate));
            if (writing) {
                AuxInfoPCMIOProgress(progress, FormatString(HrdString(59), shown.c_str()).c_str());
                r->writeReported = true;
                r->bytesWritten = done * blockBytes;
                r->writeRate = rate;
            } else {
                AuxInfoPCMIOProgress(progress, FormatString(HrdString(6), shown.c_str()).c_str());
                AuxInfo2PCMIOProgress(
                    progress, FormatString(HrdString(60), static_cast<unsigned long>(static_cast<uint32_t>(verify))).c_str());
                r->readReported = true;
                r->bytesRead = done * blockBytes;
                r->readRate = rate;
                r->verifyFailures = static_cast<uint32_t>(verify);
            }
        }
        // Clamped to 100 when the device counts past the request.
        const uint64_t percent = parms.blocks != 0 ? std::min<uint64_t>(done * 100 / parms.blocks, 100) : 100;
        // A cancel in the progress window only sets the flag; the next poll sends it.
        if (!UpdatePCMIOProgress(progress, static_cast<int>(percent)))
            *abortFlag = 1;
    }
    DestroyPCMIOProgress(progress);
}

// The first poll is immediate, the rest one second apart, so at most ten polls over about nine
// seconds; false means still busy, a link failure or a device error.
bool CDlgMPBCardConfig::waitIdle(int mode, AtaResult *r, uint32_t abortFlag) {
    MiStCommObject *comm = m_pItem->Shared->CommLink;
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            TickWait(1000);
        int32_t busy = 0, error = 0, blocks = 0, ticks = 0, verify = 0;
        if (!StatusATADriveTest(comm, m_pItem->BoardID, mode, abortFlag, &busy, &error, &blocks, &ticks, &verify)) {
            r->linkOk = false;
            return false;
        }
        if (error != 0) {
            r->deviceError = error;
            return false;
        }
        if (busy == 0)
            return true;
    }
    return false;
}

// Reserves a twentieth of the free bytes. Example: 10485760 free bytes minus 524288 is 9961472, or
// 9728 KB, which passes the 9000 KB floor.
int CDlgMPBCardConfig::RunATATest(TSharedGlobal *shared, float masterRate, uint32_t freeBytes) {
    const uint64_t availKB = (uint64_t{freeBytes} - freeBytes / 20) / 1024;
    if (availKB < 9000) {
        HrdMessage(this, HrdString(62), kHrdCaption, MB_OK | MB_ICONERROR);
        // Returns 1 here and on cancel, so RunTask still purges afterwards.
        return 1;
    }
    AtaParms parms;
    CDlgATATestOptions options(this, availKB, &parms, &m_Verify);
    if (options.DoModal() != IDOK)
        return 1;
    // Mode 3 reads with verification, 2 reads without.
    const int readMode = m_Verify ? 3 : 2;
    // The tag: the desktop's tick count's last four digits, never 0000, as four characters.
    unsigned long tick = GetTickCount() % 10000;
    if (tick == 0)
        tick = 9999;
    char tag[8];
    snprintf(tag, sizeof tag, "%04lu", tick);
    parms.tag = static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) |
                static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
                static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
    // The same three words start both phases.
    const uint32_t words[3] = {parms.blockKB, parms.blocks, parms.tag};
    MiStCommObject *comm = shared->CommLink;

    int32_t started = 0;
    InitKIVWait();
    const int ok = StartATADriveTest(comm, m_pItem->BoardID, 1, words, &started);
    ExitKIVWait();
    // A failed start call returns 0 without a message; a start the device refused shows message
    // 61.
    if (!ok)
        return 0;
    if (!started) {
        HrdMessage(this, HrdString(61), kHrdCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    AtaResult r;
    uint32_t abortFlag = 0;
    runPhase(1, parms, masterRate, &r, &abortFlag);
    // The read runs only after a clean write, and only once the device is idle again.
    if (r.linkOk && r.deviceError == 0 && !r.aborted) {
        InitKIVWait();
        pumpMessages();
        started = 0;
        // started stays 0 when waitIdle fails, so a device still busy is reported below as
        // refused.
        if (waitIdle(1, &r, abortFlag) && !StartATADriveTest(comm, m_pItem->BoardID, readMode, words, &started))
            r.linkOk = false;
        ExitKIVWait();
        // A device still busy with the write after ten seconds never started the read.
        if (r.linkOk && r.deviceError == 0 && !started) {
            HrdMessage(this, HrdString(61), kHrdCaption, MB_OK | MB_ICONERROR);
            r.refused = true;
        }
        if (r.linkOk && r.deviceError == 0 && !r.refused) {
            runPhase(readMode, parms, masterRate, &r, &abortFlag);
            if (r.linkOk && r.deviceError == 0 && !r.aborted)
                waitIdle(readMode, &r, abortFlag);
        }
    }
    // No summary when the write never reported, for example when it was aborted before the first
    // timed poll.
    if (r.writeReported) {
        const uint64_t blockBytes = uint64_t{parms.blockKB} * 1024;
        CDlgATATestSummary summary(this, m_pItem->BoardID, blockBytes * parms.blocks, blockBytes, m_Verify, r);
        summary.DoModal();
    }
    // Only a link failure makes the caller skip the final purge.
    return r.linkOk ? 1 : 0;
}

} // namespace

// A missing item or record returns 0 without a dialog; OK rebuilds the item's spec string and
// returns 1, cancel returns 0.
QEM_CAPI int32_t MS_MPBConfig(_genhard *item) {
    if (item == nullptr || item->ModRec == nullptr)
        return 0;
    CDlgMPBCardConfig dlg(AfxGetMainWnd(), item);
    if (dlg.DoModal() != IDOK)
        return 0;
    CallDLL(nullptr, "MS_MPBBldSpecStr", item);
    return 1;
}
