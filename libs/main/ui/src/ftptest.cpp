// The file transfer test: a test file of a chosen size sent to the device and read back
// over and over until the engineer quits, failures counted by kind with a reconnection
// after each, rates kept in each direction and every byte that came back checked on
// request (dialogs 930, 931).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diagdlgs.h"
#include "format.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemmainui.h"
#include "qempcfile.h"
#include "qemwudopts.h"
#include "shim.h"

namespace {

// Each statistics row has consecutive IDs. DOWN_MIN to DOWN_LAST (6402 to 6405) are min, avg, max
// and last, so Update reaches them as base, base+1, base+2 and base+3. DOWN_OPEN and UP_OPEN plus
// 0, 1 and 2 are the open, read and write failure counters.
enum : int {
    IDC_SIZE = 6431, IDC_VERIFY = 6432, IDC_LOGFILE = 6433, IDC_HELPBTN = 6001,
    IDC_DOWN_OK = 6401, IDC_DOWN_MIN = 6402, IDC_DOWN_AVG = 6403, IDC_DOWN_MAX = 6404, IDC_DOWN_LAST = 6405,
    IDC_DOWN_OPEN = 6406, IDC_UP_OK = 6411, IDC_UP_MIN = 6412, IDC_UP_OPEN = 6416,
    IDC_BYTES = 6419, IDC_YES = 6420, IDC_NO = 6421, IDC_LOG = 6422, IDC_CLEARS = 6423, IDC_RECONNECTS = 6424,
    // Command posted to the test dialog once it is up, so the first cycle is scheduled only after
    // OnInitDialog has returned.
    kStartCommand = 242,
};
constexpr UINT_PTR kTimer = 2;
// The first cycle starts a quarter second after the dialog opens. Every later cycle or retry
// starts two seconds after the previous one.
constexpr UINT kFirstMs = 250, kNextMs = 2000;
// kBlock is the chunk size for writing and checking the test file. It is even, so every block
// starts on a '*' and one precomputed block repeats the pattern without drift. kLogLines caps how
// many verify mismatches are added to the log list.
constexpr uint32_t kBlock = 10000, kReconnectWaitMs = 30000, kLogLines = 20;
// Seven sizes, indexed by the setup dialog's combo selection. Index 4 (1,000,000) is the default
// in both the dialog and DoTestFTP.
const uint32_t kSizes[] = {10000, 50000, 100000, 500000, 1000000, 2000000, 3000000};
using mainui::kCaption;
using mainui::kResetLock;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kNum = SS_CENTER | WS_BORDER;

const AfxDlgItem kSetup[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "File Size (bytes)  =  ", 10, 10, 90, 10},
    {IDC_SIZE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 104, 8, 90, 100},
    {IDC_VERIFY, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Verify FTP Data Files", 10, 28, 180, 11},
    {IDC_LOGFILE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Generate Log File", 10, 42, 180, 11},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT,
     "Note : Performing this test will result in all user files being erased from the Kiv RAM disk.", 10, 58, 220,
     20},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 20, 84, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 92, 84, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 164, 84, 56, 14},
};
const AfxDlgItem kTest[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Prepare FTP Test Run", 6, 4, 300, 30},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Clear Kiv Errors", 12, 17, 70, 10},
    {IDC_CLEARS, AfxCtl::Static, kNum, "0", 86, 16, 50, 11},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Comm Reconnects", 150, 17, 80, 10},
    {IDC_RECONNECTS, AfxCtl::Static, kNum, "0", 234, 16, 50, 11},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Downloads to Kiv", 6, 38, 300, 56},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Open", 12, 48, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Read", 54, 48, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Write", 96, 48, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Successful", 12, 70, 124, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Min", 144, 48, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Avg", 184, 48, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Max", 224, 48, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Last", 264, 48, 38, 9},
    {IDC_DOWN_OPEN, AfxCtl::Static, kNum, "0", 12, 58, 40, 11},
    {IDC_DOWN_OPEN + 1, AfxCtl::Static, kNum, "0", 54, 58, 40, 11},
    {IDC_DOWN_OPEN + 2, AfxCtl::Static, kNum, "0", 96, 58, 40, 11},
    {IDC_DOWN_OK, AfxCtl::Static, kNum, "0", 54, 80, 40, 11},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Transfers", 144, 70, 158, 9},
    {IDC_DOWN_MIN, AfxCtl::Static, kNum, "0", 144, 58, 38, 11},
    {IDC_DOWN_AVG, AfxCtl::Static, kNum, "0", 184, 58, 38, 11},
    {IDC_DOWN_MAX, AfxCtl::Static, kNum, "0", 224, 58, 38, 11},
    {IDC_DOWN_LAST, AfxCtl::Static, kNum, "0", 264, 58, 38, 11},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Uploads from Kiv", 6, 98, 300, 56},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Open", 12, 108, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Read", 54, 108, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Write", 96, 108, 40, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Successful", 12, 130, 124, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Min", 144, 108, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Avg", 184, 108, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Max", 224, 108, 38, 9},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Last", 264, 108, 38, 9},
    {IDC_UP_OPEN, AfxCtl::Static, kNum, "0", 12, 118, 40, 11},
    {IDC_UP_OPEN + 1, AfxCtl::Static, kNum, "0", 54, 118, 40, 11},
    {IDC_UP_OPEN + 2, AfxCtl::Static, kNum, "0", 96, 118, 40, 11},
    {IDC_UP_OK, AfxCtl::Static, kNum, "0", 54, 140, 40, 11},
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Transfers", 144, 130, 158, 9},
    {IDC_UP_MIN, AfxCtl::Static, kNum, "0", 144, 118, 38, 11},
    {IDC_UP_MIN + 1, AfxCtl::Static, kNum, "0", 184, 118, 38, 11},
    {IDC_UP_MIN + 2, AfxCtl::Static, kNum, "0", 224, 118, 38, 11},
    {IDC_UP_MIN + 3, AfxCtl::Static, kNum, "0", 264, 118, 38, 11},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Verify", 6, 158, 300, 46},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "No   =  ", 12, 170, 40, 10},
    {IDC_NO, AfxCtl::Static, kNum, "0", 54, 169, 40, 11},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Yes  =  ", 12, 186, 40, 10},
    {IDC_YES, AfxCtl::Static, kNum, "0", 54, 185, 40, 11},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bytes  =  ", 100, 170, 40, 10},
    {IDC_BYTES, AfxCtl::Static, kNum, "", 142, 169, 70, 11},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "==> Log", 100, 186, 40, 10},
    {IDC_LOG, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 142, 184, 160, 80},
    {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Quit", 128, 210, 56, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgFTPTestSetup::IDD, "Kiv FTP Diagnostic Test Setup", 240, 106, "Helv", 8, kSetup,
     sizeof kSetup / sizeof kSetup[0]},
    {CDlgFTPTest::IDD, "Kiv FTP Diagnostic Test", 312, 230, "Helv", 8, kTest, sizeof kTest / sizeof kTest[0]},
};
// Runs at static initialization, so both templates are registered before either dialog can be
// created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// OK-only message owned by the main window, with the Qem caption unless another caption is given.
int tell(const char *text, int icon, const char *caption = kCaption) {
    return UserNotify(SharedGlobal.MainWnd, text, caption, QEM_NOTIFY_TYPE(icon, QEM_BUTTONS_OK));
}

// The byte expected at each file position: '*' at even positions and 'U' at odd ones. Position 0
// is '*' and position 1 is 'U', so the file reads "*U*U...".
char patternAt(uint64_t position) { return position % 2 == 0 ? '*' : 'U'; }

// A PC file of the test opened without following a link placed where it lies.
FILE *openNoFollow(const std::string &path, bool write) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link. For writing, the
    // file is created or truncated with mode 0644.
    const int fd = write ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                         : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, write ? "wb" : "rb");
    // When fdopen fails, the descriptor is closed here, because no FILE owns it yet.
    if (f == nullptr)
        close(fd);
    return f;
}

// Reports a write failure of a PC file as a full disk or a file that cannot be written.
void writeFailed(const std::string &path) {
    char drive = 0;
    DWORD freeBytes = 1;
    // Only a successful space query that reports zero free bytes counts as a full disk. A failed
    // query or any free space gives the plain write error.
    if (GetAvailPCBytes(path.c_str(), &drive, &freeBytes, 0) && freeBytes == 0)
        PCFilDiskFullMsg(path.c_str(), drive);
    else
        PCFilWriteErrMsg(path.c_str());
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgFTPTestSetup, CDialog)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgFTPTestSetup::CDlgFTPTestSetup(CWnd *parent, uint32_t *size, int *verify, int *log)
    : CDialog(IDD, parent), m_pSize(size), m_pVerify(verify), m_pLog(log) {}

BOOL CDlgFTPTestSetup::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    auto *combo = static_cast<CComboBox *>(GetDlgItem(IDC_SIZE));
    for (uint32_t s : kSizes) {
        char text[32];
        SprintCommaDWord(s, text);
        combo->AddString(text);
    }
    // Preselects 1,000,000 bytes, with verify on and logging off, the same defaults DoTestFTP
    // starts from.
    combo->SetCurSel(4);
    CheckDlgButton(IDC_VERIFY, BST_CHECKED);
    CheckDlgButton(IDC_LOGFILE, BST_UNCHECKED);
    return TRUE;
}

void CDlgFTPTestSetup::OnOK() {
    // An out-of-range selection, such as -1 when nothing is selected, falls back to index 4. The
    // caller's variables are written only on OK, so Cancel leaves them as they were.
    const int sel = static_cast<CComboBox *>(GetDlgItem(IDC_SIZE))->GetCurSel();
    *m_pSize = kSizes[sel >= 0 && sel < 7 ? sel : 4];
    *m_pVerify = IsDlgButtonChecked(IDC_VERIFY) == BST_CHECKED;
    *m_pLog = IsDlgButtonChecked(IDC_LOGFILE) == BST_CHECKED;
    EndDialog(IDOK);
}

void CDlgFTPTestSetup::OnHelp() { QemHelp(m_hWnd, 1025, _get_string_entry("TEXT_DLG_NO_HELP")); }

BEGIN_MESSAGE_MAP(CDlgFTPTest, CDialog)
ON_COMMAND(kStartCommand, OnStart)
ON_WM_TIMER()
END_MESSAGE_MAP()

CDlgFTPTest::CDlgFTPTest(CWnd *parent, const char *pcFile, const char *deviceFile, const char *checkFile, FILE *log,
                         int verify, uint32_t size)
    : CDialog(IDD, parent), m_sPc(pcFile), m_sDevice(deviceFile), m_sCheck(checkFile), m_pLog(log), m_bVerify(verify),
      m_nSize(size) {}

BOOL CDlgFTPTest::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    char bytes[32];
    SprintCommaDWord(m_nSize, bytes);
    SetDlgItemText(IDC_BYTES, bytes);
    // Posted rather than called, so the timer is set once the modal loop is running.
    PostMessage(WM_COMMAND, kStartCommand, 0);
    return TRUE;
}

void CDlgFTPTest::OnStart() {
    // SetTimer returns 0 when no timer is available. timerRefused then tells DoTestFTP, after
    // DoModal, that the test never ran.
    if (SetTimer(kTimer, kFirstMs) == 0) {
        timerRefused = true;
        tell("No timer is available for Qem usage!", QEM_ICON_WARNING);
        EndDialog(IDCANCEL);
    }
}

// Setting the same timer ID again replaces the pending timer, so only one cycle is ever scheduled.
void CDlgFTPTest::Again(UINT ms) { SetTimer(kTimer, ms); }

void CDlgFTPTest::Show(int id, uint32_t value) {
    SetDlgItemText(id, FormatString("%lu", static_cast<unsigned long>(value)).c_str());
}

void CDlgFTPTest::OnCancel() {
    // Quit only marks the request while a cycle may still be running; the next Cycle then closes
    // the dialog. It closes at once only after the test has stopped itself and set m_bEndAllowed.
    m_bQuit = true;
    if (m_bEndAllowed) {
        MessageBeep(MB_OK);
        EndDialog(IDCANCEL);
    }
}

void CDlgFTPTest::OnTimer(UINT_PTR id) {
    if (id == kTimer)
        Cycle();
}

bool CDlgFTPTest::ClearFiles(bool tellFailure) {
    TSharedGlobal &g = SharedGlobal;
    bool ok = ControlLinkOpen(&g, 0) != 0;
    if (ok) {
        ok = ClearKIVFiles(g.CommLink) != 0;
        ControlLinkClose(&g);
    }
    if (!ok && tellFailure)
        tell("Clear Kiv Files task failure!\n\nFTP diagnostic aborted!", QEM_ICON_WARNING);
    return ok;
}

void CDlgFTPTest::Cycle() {
    // The timer is killed first so that ticks arriving during a long transfer cannot start a
    // second cycle. Each path that should continue re-arms it through Again; paths that return
    // without it leave the dialog waiting for Quit.
    KillTimer(kTimer);
    if (m_bQuit) {
        m_bEndAllowed = true;
        EndDialog(IDCANCEL);
        return;
    }
    TSharedGlobal &g = SharedGlobal;
    // Blocks inside the timer handler, retrying until the network reopens and a control link can
    // be opened. Aborting the wait stops the cycles and lets Quit close the dialog.
    while (m_bReconnect) {
        int aborted = 0;
        const int reopened = NetPrefReOpen(&g, kReconnectWaitMs, "Next Communications Reconnect Try", &aborted);
        if (aborted) {
            m_bEndAllowed = true;
            return;
        }
        if (reopened == 1 && ControlLinkOpen(&g, 0)) {
            ControlLinkClose(&g);
            Show(IDC_RECONNECTS, ++reconnects);
            m_bReconnect = false;
        }
    }
    // A failed clear is counted and flags a reconnect, and the cycle is retried two seconds later.
    if (!ClearFiles(false)) {
        Show(IDC_CLEARS, ++clearFails);
        m_bReconnect = true;
        Again(kNextMs);
        return;
    }
    // Upload runs only after a successful download. Transfer has already set up the retry or the
    // end whenever it returns false.
    if (!Transfer(true) || !Transfer(false))
        return;
    if (m_bVerify) {
        // Only an aborted verification (-2) stops the cycles; a missing check file (-1) or a
        // mismatch (0) goes on to the next cycle.
        const int verdict = Verify();
        if (verdict == -2)
            return;
    }
    // The check file is removed after each cycle so the next upload writes a fresh one.
    unlink(m_sCheck.c_str());
    Again(kNextMs);
}

// One transfer with its statistics; false when the cycle ends here.
bool CDlgFTPTest::Transfer(bool down) {
    TSharedGlobal &g = SharedGlobal;
    if (m_pLog != nullptr)
        fprintf(m_pLog, down ? "\n%5lu ToKiv " : " FromKiv ", static_cast<unsigned long>(downOk + 1));
    int error = -1;
    // Source, then destination: a download copies the PC test file to the device file, and an
    // upload copies the device file back to the check file.
    KIVFileXferParms x{down ? m_sPc.c_str() : m_sDevice.c_str(),
                       down ? m_sDevice.c_str() : m_sCheck.c_str(),
                       0,
                       1,
                       down ? "FTP : Write to Kiv" : "FTP : Read from Kiv",
                       &error,
                       m_pLog};
    const DWORD t0 = GetTickCount();
    const bool ok = (down ? FileXferToKIV(&g, &x) : FileXferFromKIV(&g, &x)) != 0;
    // Unsigned subtraction gives the right duration even when the tick count wraps between the two
    // readings.
    const DWORD elapsed = GetTickCount() - t0;
    if (ok) {
        Update(down, elapsed);
        return true;
    }
    // A failure that reports no error, or an upload that runs out of disk space, ends the test for
    // good. The upload case first clears the device files and tells the user.
    if (error == KIVXFER_OK || (!down && error == KIVXFER_DISKSPACE)) {
        if (!down)
            ClearFiles(true);
        m_bEndAllowed = true;
        return false;
    }
    // Error 1 counts as a read failure and 2 as a write failure; any other code counts as an open
    // failure.
    const int kind = error == 1 ? 1 : error == 2 ? 2 : 0;
    uint32_t *fails = down ? downFail : upFail;
    Show((down ? IDC_DOWN_OPEN : IDC_UP_OPEN) + kind, ++fails[kind]);
    if (!down)
        unlink(m_sCheck.c_str());
    m_bReconnect = true;
    Again(kNextMs);
    return false;
}

void CDlgFTPTest::Update(bool down, uint32_t elapsedMs) {
    // A transfer quicker than the tick counts as one millisecond: a rate, never a division by 0.
    const uint32_t ms = elapsedMs == 0 ? 1 : elapsedMs;
    // Bytes per second over the transfer. For example, 1,000,000 bytes in 2,500 ms gives 400,000.
    const float rate = static_cast<float>(m_nSize / (ms / 1000.0));
    Rates &r = down ? m_Down : m_Up;
    const int base = down ? IDC_DOWN_MIN : IDC_UP_MIN;
    const uint32_t count = down ? ++downOk : ++upOk;
    Show(down ? IDC_DOWN_OK : IDC_UP_OK, count);
    SetDlgItemText(base + 3, FormatString("%8.0f", static_cast<double>(rate)).c_str());
    if (m_pLog != nullptr)
        fprintf(m_pLog, " Rate=%8.0f ", static_cast<double>(rate));
    r.sum += rate;
    // The average is the running sum over the successful transfers in this direction, count
    // included.
    SetDlgItemText(base + 1, FormatString("%8.0lf", r.sum / count).c_str());
    // The first rate sets both min and max. After that, a rate can move at most one of them, and
    // the Last field (base+3) always shows the newest rate.
    if (!r.seen) {
        r.seen = true;
        r.min = r.max = rate;
        SetDlgItemText(base, FormatString("%8.0f", static_cast<double>(rate)).c_str());
        SetDlgItemText(base + 2, FormatString("%8.0f", static_cast<double>(rate)).c_str());
    } else if (rate > r.max) {
        r.max = rate;
        SetDlgItemText(base + 2, FormatString("%8.0f", static_cast<double>(rate)).c_str());
    } else if (rate < r.min) {
        r.min = rate;
        SetDlgItemText(base, FormatString("%8.0f", static_cast<double>(rate)).c_str());
    }
}

int CDlgFTPTest::Verify() {
    FILE *in = openNoFollow(m_sCheck, false);
    if (in == nullptr) {
        PCFilOpenErrMsg(m_sCheck.c_str());
        return -1;
    }
    struct stat st;
    // A failed fstat gives a length of 0, which the length check below then counts as every byte
    // missing.
    const uint64_t length = fstat(fileno(in), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    void *progress = nullptr;
    CreateBasicProgress(&progress, "Verifying FTP");
    std::vector<char> buf(kBlock);
    uint64_t wrong = 0, firstAt = 0;
    unsigned firstExpected = 0, firstActual = 0;
    bool aborted = false;
    const uint64_t common = length < m_nSize ? length : m_nSize;
    // Compares only the bytes the check file and the test file both have. A short read ends the
    // loop early.
    for (uint64_t at = 0; at < common && !aborted;) {
        const size_t n = static_cast<size_t>(common - at < kBlock ? common - at : kBlock);
        if (fread(buf.data(), 1, n, in) != n)
            break;
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] != patternAt(at + i)) {
                // The first mismatch keeps its position and its expected and actual byte values
                // for the report; later ones are only counted.
                if (wrong == 0) {
                    firstExpected = static_cast<unsigned char>(patternAt(at + i));
                    firstActual = static_cast<unsigned char>(buf[i]);
                    firstAt = at + i;
                }
                ++wrong;
            }
        }
        at += n;
        // The progress callback returning false means the user cancelled, which aborts the
        // verification.
        if (!UpdateBasicProgress(progress, static_cast<int>((at + kBlock) * 100 / m_nSize)))
            aborted = true;
    }
    // A check file of another length than the test file cannot be the test file: the
    // bytes missing or added are wrong bytes.
    if (!aborted && length != m_nSize) {
        if (wrong == 0) {
            // With no mismatch in the shared part, the first difference is where the lengths part.
            // The actual byte is the next byte of a longer file, or 0 for a shorter one.
            firstAt = common;
            firstExpected = static_cast<unsigned char>(patternAt(common));
            int extra = 0;
            if (length > m_nSize && fseeko(in, static_cast<off_t>(m_nSize), SEEK_SET) == 0)
                extra = fgetc(in);
            firstActual = extra == EOF ? 0u : static_cast<unsigned>(extra);
        }
        // Each byte missing or added counts as one wrong byte. A 999,990-byte check file against a
        // 1,000,000-byte test file adds 10.
        wrong += length > m_nSize ? length - m_nSize : m_nSize - length;
    }
    fclose(in);
    if (!DestroyBasicProgress(progress))
        aborted = true;
    if (aborted) {
        // A cancelled check clears the device files, removes the check file and returns -2, so
        // Cycle stops and Quit can close the dialog.
        ClearFiles(true);
        unlink(m_sCheck.c_str());
        m_bEndAllowed = true;
        return -2;
    }
    if (wrong == 0) {
        Show(IDC_YES, ++verifyYes);
        if (m_pLog != nullptr)
            fputs(" Verify=Yes ", m_pLog);
        return 1;
    }
    Show(IDC_NO, ++verifyNo);
    // Expected and actual byte values, then the position. A 'U' read where a '*' was expected at
    // position 17 reads "42 --> 85 @ 17".
    const std::string text = FormatString("%u --> %u @ %ld", firstExpected, firstActual, static_cast<long>(firstAt));
    if (m_pLog != nullptr)
        fprintf(m_pLog, " Verify= No  %s : Tot=%lu ", text.c_str(), static_cast<unsigned long>(wrong));
    // Only the first kLogLines mismatching cycles are added to the list. Each added entry is
    // selected, so the newest one shows.
    if (verifyNo <= kLogLines) {
        auto *log = static_cast<CComboBox *>(GetDlgItem(IDC_LOG));
        log->SetCurSel(log->AddString(text.c_str()));
    }
    return 0;
}

// ---------------------------------------------------------------------------------

int32_t QemMainWin::DoTestFTP() {
    TSharedGlobal &g = SharedGlobal;
    // The device's run state is read inside a KIV wait. The test is refused when the read fails,
    // when the reset lock is set, or when a test is initialized.
    InitKIVWait();
    TGenKIVRunState state{};
    const int32_t read = GetRunState(&state);
    ExitKIVWait();
    if (!read)
        return 0;
    if (state.ResetLock) {
        tell(kResetLock, QEM_ICON_INFORMATION);
        return 0;
    }
    if (state.TestInitialized) {
        tell("The diagnostic test cannot be run when a test is initialized.", QEM_ICON_INFORMATION);
        return 0;
    }
    uint32_t size = 1000000;
    int verify = 1, wantLog = 0;
    CDlgFTPTestSetup setup(AfxGetMainWnd(), &size, &verify, &wantLog);
    if (setup.DoModal() != IDOK)
        return 0;
    const std::string dir = g.Paths[QEM_PATH_WORKDIR];
    const std::string pcFile = dir + "/FileVesk.txt", checkFile = dir + "/FileVesk.chk", logFile = dir + "/dftp_kiv.log";
    char drive = 0;
    DWORD freeBytes = 0;
    // Room for both the test file and the check file: 1,000,000 bytes needs 2,000,000 free. The
    // check runs only when the space query succeeds.
    const uint64_t needed = 2ull * size;
    if (GetAvailPCBytes(dir.c_str(), &drive, &freeBytes, 0) && freeBytes < needed) {
        char have[32];
        SprintCommaDWord(freeBytes, have);
        tell(PCDiskSpaceText("Insufficient free disk space on drive <%c:>.\n\n  Bytes Avail = %s\n  Bytes Req'd = "
                             "%s\n\nThe FTP test has been aborted!",
                             "Insufficient free disk space in the folder <%s>.\n\n  Bytes Avail = %s\n  Bytes Req'd = "
                             "%s\n\nThe FTP test has been aborted!",
                             pcFile.c_str(), drive, have, WUD_CommaBytes(needed).c_str())
                 .c_str(),
             QEM_ICON_WARNING);
        return 0;
    }
    FILE *test = openNoFollow(pcFile, true);
    if (test == nullptr) {
        // The open error is shown only when PCFileWriteAccess returns nonzero; the test does not
        // start either way.
        if (PCFileWriteAccess(pcFile.c_str(), 1))
            PCFilOpenErrMsg(pcFile.c_str());
        return 0;
    }
    std::string block(kBlock, '\0');
    for (uint32_t i = 0; i < kBlock; ++i)
        block[i] = patternAt(i);
    void *progress = nullptr;
    CreateBasicProgress(&progress, "Creating PC Test File");
    bool aborted = false;
    // Writes whole blocks and a shorter last one: 1,000,000 bytes is 100 blocks of 10,000.
    // Cancelling the progress ends the loop.
    for (uint64_t written = 0; written < size && !aborted;) {
        const size_t n = static_cast<size_t>(size - written < kBlock ? size - written : kBlock);
        fwrite(block.data(), 1, n, test);
        if (!UpdateBasicProgress(progress, static_cast<int>((written + kBlock) * 100 / size)))
            aborted = true;
        written += n;
    }
    if (!DestroyBasicProgress(progress))
        aborted = true;
    // The error flag is read before fclose, which would release the stream. A cancelled or failed
    // write removes the partial test file.
    const bool failed = ferror(test) != 0;
    fclose(test);
    if (aborted || failed) {
        if (failed)
            writeFailed(pcFile);
        unlink(pcFile.c_str());
        return 0;
    }
    FILE *log = nullptr;
    if (wantLog) {
        log = openNoFollow(logFile, true);
        if (log == nullptr) {
            if (PCFileWriteAccess(logFile.c_str(), 1))
                PCFilOpenErrMsg(logFile.c_str());
            // When the log cannot be opened, the test file just written is removed before giving
            // up.
            unlink(pcFile.c_str());
            return 0;
        }
        fprintf(log, "Qem/Kiv FTP Diagnostic Test Log\nFileSize=%ld", static_cast<long>(size));
    }
    SetStatusMsg(2, "Running Kiv FTP diagnostic test ...");
    CDlgFTPTest dlg(AfxGetMainWnd(), pcFile.c_str(), "\\data\\FileVesk.txt", checkFile.c_str(), log, verify, size);
    dlg.DoModal();
    // A test whose cycles could not start did not end: it failed.
    bool ok = !dlg.timerRefused;
    if (log != nullptr) {
        const bool logFailed = ferror(log) != 0;
        if (fclose(log) != 0 || logFailed) {
            writeFailed(logFile);
            ok = false;
        }
    }
    // Both the test file and the check file are removed whatever the outcome. The status message
    // is cleared rather than claiming an end when the test failed.
    unlink(pcFile.c_str());
    unlink(checkFile.c_str());
    SetStatusMsg(2, ok ? "Kiv FTP diagnostic test ended" : "");
    return ok ? 1 : 0;
}
