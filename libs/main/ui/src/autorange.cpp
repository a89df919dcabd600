// Full-scale checks and auto range (dialogs 903 and 904) and the command that opens
// them on the node of the initialized test. The running test and the device's setup
// are never changed: the new full scales go into a new setup file on the PC.
#include "autorange.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "format.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "mainui.h"
#include "qemchan.h"
#include "qemids.h"
#include "qemmainui.h"
#include "qempcfile.h"
#include "qemprofile.h"
#include "qemrecent.h"
#include "testcmd.h"

namespace {

// Control ids for both dialog templates. IDC_ROWS and IDC_HEADING appear in dialog 903 and in
// dialog 904, so each dialog's DoDataExchange binds its list and heading under the same two ids.
enum : int {
    IDC_HELP = 6001,
    IDC_ROWS = 6002,
    IDC_HEADING = 6004,
    IDC_RUN = 6121,
    IDC_DATAFILE = 6122,
    IDC_MULTIPLIER = 6123,
    IDC_KOM = 6124,
    IDC_AUTOSET = 6125,
    IDC_SAVE = 6126,
    IDC_NOTE = 6127,
};
// The command id that OnInitDialog and OnRunChange post to the dialog itself. The message map
// routes it to OnLoad, so the device read runs from the message queue rather than inside the
// handler that asked for it.
constexpr UINT kLoadCommand = 242;
constexpr DWORD kHelpContext = 770;
// The section capacity that both profilers are created with. SaveAutoRangeSetup only visits item
// numbers up to the reader's knownCount.
constexpr uint32_t kProfileSections = 5000;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Both multiple-selection styles are set so that several rows can be chosen and given one
// multiplier by a single Auto Set.
constexpr DWORD kRowsStyle =
    LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_MULTIPLESEL | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER |
    WS_TABSTOP;
// The layout is in dialog units. The one-line heading list sits directly above the rows list at
// the same x and width, so the shared tab stops line the captions up with the columns.
const AfxDlgItem kOptionsItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Kiv Data File  =", 7, 9, 60, 10},
    {IDC_DATAFILE, AfxCtl::Static, SS_LEFT, "", 70, 9, 200, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Run Number  =", 7, 25, 60, 10},
    {IDC_RUN, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 70, 23, 60, 100},
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 42, 306, 12},
    {IDC_ROWS, AfxCtl::ListBox, kRowsStyle, "", 7, 55, 306, 120},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Range Multiplier % = ", 7, 184, 76, 10},
    {IDC_MULTIPLIER, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 84, 182, 40, 13},
    {IDC_KOM, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Keep Original FS Means (kom)", 134, 183, 179, 12},
    {IDC_AUTOSET, AfxCtl::Button, kPush, "&Auto Set", 7, 202, 70, 14},
    {IDC_SAVE, AfxCtl::Button, kPush, "&Save Qem Setup", 85, 202, 80, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Exit", 179, 202, 60, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 253, 202, 60, 14},
};
const AfxDlgItem kReportItems[] = {
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 7, 286, 12},
    {IDC_ROWS, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 20, 286, 120},
    {IDC_NOTE, AfxCtl::Static, SS_LEFT,
     "Notes:  N = no limitation,  X- = limited:  [Z] zoom limited to a factor of 1000,  [H] hardware bound "
     "limitation",
     7, 145, 286, 20},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 122, 170, 56, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgAutoRangeOptions::IDD, "Full Scale Checks / Auto Range Options", 320, 224, "Helv", 8, kOptionsItems,
     sizeof kOptionsItems / sizeof kOptionsItems[0]},
    {CDlgAutoRangeReport::IDD, "Full Scale Auto Range Settings Report", 300, 192, "Helv", 8, kReportItems,
     sizeof kReportItems / sizeof kReportItems[0]},
};
// The templates are registered during this file's static initialization, before either dialog can
// be built from its IDD. The flag exists only to force that call.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

using mainui::kCaption;
using mainui::kResetLock;
const char kNoTest[] = "There is no test initialized.";
const char kNetworked[] = "The Auto Range option is not currently supported for networked Vesks!";
const char kRunning[] = "The Auto Range option is not available while a test run or preview is in progress";
const char kNoDataFile[] = "There is no data file resident on the Kiv!";
const char kInProgress[] = "Kiv Auto Range Options dialog in progress ...";
const char kNoEntries[] = "There are no Time History data mode channels stored that have the min-max data tracked!";
const char kBadId[] = "An invalid Data Mode Channel ID has been found - Process aborted!";
const char kNoneSelected[] = "There are no channels selected!";
const char kBadMultiplier[] = "The Range Multiplier must be in the range of 10% to 1000%";
const char kUnsaved[] = "Changes have been made to the Full Scale defintions - but these have not been saved in a new "
                        "Qem setup file!\n\nAre you sure that you want to exit this dialog?";
const char kUseIt[] = "To use the Qem setup file with the new Full Scale definitions, End the current test, and "
                      "proceed to Load and Initialize the new Qem setup.";

// With no owner, the box hangs off the active window. The MessageBox result is returned so that
// ConfirmAutoRangeExit can compare it with IDYES.
int tell(CWnd *owner, const char *text, UINT type = MB_OK | MB_ICONINFORMATION) {
    HWND wnd = owner != nullptr ? owner->m_hWnd : ::GetActiveWindow();
    return ::MessageBox(wnd, text, kCaption, type);
}

// The buffer holds room + 1 zero-filled bytes and is handed over at that size. The returned string
// is the text up to its first zero byte.
std::string profileText(TQEMReadProfileState *state, const char *section, const char *key, const char *def,
                        uint32_t room) {
    std::vector<char> buf(room + 1, '\0');
    GetQEMProfileString(section, key, def, buf.data(), room + 1, state);
    return buf.data();
}

// The position of a smart module type's name in the shared table, 0 when it names none.
int32_t smartTypeIndex(const std::string &name) {
    // Only the first six names of the table are compared. A missing table or a name that matches
    // none gives 0.
    TQemLabels names = SharedGlobal.ModuleTypeNames;
    for (int32_t i = 0; names != nullptr && i < 6; ++i)
        if (names[i] != nullptr && name == names[i])
            return i;
    return 0;
}

// snprintf cuts the text to room - 1 characters and always writes a terminator when room is above
// zero.
void copyField(char *dest, size_t room, const std::string &text) { snprintf(dest, room, "%s", text.c_str()); }

} // namespace

// ---- the arithmetic ----

namespace autorange {

// Each result is the distance of the recorded extreme from the full scale's mean, as a percent of
// the half span. Example: full scale -10..10 gives mean 0 and half 10; data -5..12 then gives
// Result1 50 and Result2 120. A side that the data never crossed past the mean goes negative and
// is clamped to 0. A full scale with equal ends divides by zero.
void Saturations(DataChkEntry *e) {
    const float mean = (e->FSMax + e->FSMin) / 2.0f;
    const float half = (e->FSMax - e->FSMin) / 2.0f;
    const float lo = (mean - e->DataMin) * 100.0f / half;
    const float hi = (e->DataMax - mean) * 100.0f / half;
    e->Result1 = lo < 0.0f ? 0.0f : lo;
    e->Result2 = hi < 0.0f ? 0.0f : hi;
}

// Example: the name "ab@cd" gives "cd". The scan stays inside the Name array even when no
// terminator follows the "@", and a name without "@" gives "".
std::string ChannelId(const DataChkEntry &e) {
    const char *at = static_cast<const char *>(memchr(e.Name, '@', sizeof e.Name));
    if (at == nullptr)
        return "";
    return std::string(at + 1, strnlen(at + 1, static_cast<size_t>(e.Name + sizeof e.Name - (at + 1))));
}

// The first bad entry returns at once, so on refusal the vector is left with some entries already
// cut and scored. The caller discards it in that case.
std::string PrepareEntries(std::vector<DataChkEntry> *entries) {
    if (entries->empty())
        return kNoEntries;
    for (DataChkEntry &e : *entries) {
        Saturations(&e);
        // The last byte is forced to zero so that strchr and the "@" search cannot run past the
        // array.
        e.Name[sizeof e.Name - 1] = '\0';
        char *dot = strchr(e.Name, '.');
        if (dot == nullptr)
            return kBadId;
        // Everything from the first "." to the array's end is zeroed. This leaves the name cut
        // there with a clean tail, and it is that cut name that ChannelId and OptionsRow read.
        memset(dot, 0, static_cast<size_t>(e.Name + sizeof e.Name - dot));
        // Only the part before the "." is checked for "@", because the rest is gone.
        if (strchr(e.Name, '@') == nullptr)
            return kBadId;
    }
    // Duplicates are judged by ChannelId alone, and the first entry in the device's order wins.
    // This is why SaveAutoRangeSetup finds at most one row per channel.
    std::vector<DataChkEntry> kept;
    kept.reserve(entries->size());
    std::unordered_set<std::string> seen;
    for (const DataChkEntry &e : *entries)
        if (seen.insert(ChannelId(e)).second)
            kept.push_back(e);
    // By the larger saturation, greatest first; of equal values the device's order
    // stands. A saturation that is no number (a device's NaN) stays where the device put
    // it: it comes as soon as every entry the device listed before it has come.
    auto larger = [](const DataChkEntry &e) { return e.Result1 > e.Result2 ? e.Result1 : e.Result2; };
    // In the key, NaN > x is false. So a NaN Result2 makes the key NaN, while a NaN Result1 alone
    // yields Result2.
    const size_t n = kept.size();
    std::vector<float> key(n);
    std::vector<size_t> numbers;
    numbers.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        key[i] = larger(kept[i]);
        if (!std::isnan(key[i]))
            numbers.push_back(i);
    }
    std::stable_sort(numbers.begin(), numbers.end(), [&](size_t a, size_t b) { return key[a] > key[b]; });
    std::vector<DataChkEntry> sorted;
    sorted.reserve(n);
    std::vector<bool> taken(n, false);
    size_t front = 0, next = 0;
    // Example: keys [5, NaN, 9, 7] give numbers [2, 3, 0]. The picks are 2 and 3 (front 0 is a
    // number), then 0. Front then moves to 1, which is NaN and is taken last, giving 9, 7, 5, NaN.
    for (size_t k = 0; k < n; ++k) {
        while (taken[front])
            ++front;
        // When front is not NaN, an untaken number remains, so next stays within numbers.
        const size_t pick = std::isnan(key[front]) ? front : numbers[next++];
        taken[pick] = true;
        sorted.push_back(kept[pick]);
    }
    *entries = std::move(sorted);
    return "";
}

// The negated test also rejects a NaN minimum or maximum.
bool ComputeAutoRange(const DataChkEntry &e, int32_t multiplier, AutoRangeResult *r) {
    // A channel that recorded nothing (its maximum below its minimum) has no range to fit.
    if (!(e.DataMin <= e.DataMax))
        return false;
    const float fsMean = (e.FSMax + e.FSMin) / 2.0f;
    const float fsHalf = (e.FSMax - e.FSMin) / 2.0f;
    // Example: multiplier 200 and data -2..6 give centre 2 and half 4, so newHalf is 8 and the
    // range is -6..10. With kom (-200), full scale -10..10 and the same data, centre is 0 and the
    // half is the larger side, 6, so the range is -12..12.
    float centre = 0.0f, half = 0.0f;
    if (multiplier < 0) {
        centre = fsMean;
        const float above = e.DataMax - fsMean, below = fsMean - e.DataMin;
        half = above > below ? above : below;
    } else {
        centre = (e.DataMax + e.DataMin) / 2.0f;
        half = (e.DataMax - e.DataMin) / 2.0f;
    }
    // The absolute value is taken in 64 bits, so INT32_MIN cannot overflow on negation.
    const float factor = static_cast<float>(multiplier < 0 ? -static_cast<int64_t>(multiplier) : multiplier) / 100.0f;
    float newHalf = factor * half;
    int32_t zoom = 0;
    // The new span may be at most 1000 times narrower than the old one. Example: with fsHalf 10,
    // any newHalf below 0.01 is raised to 0.01 and Zoom is set.
    if (fsHalf > newHalf * 1000.0f) {
        newHalf = fsHalf / 1000.0f;
        zoom = 1;
    }
    float lo = centre - newHalf, hi = centre + newHalf;
    // lo and hi are passed by address, so the hardware check can move them. Its non-zero return is
    // reported as Hardware.
    const int hardware = ChkXdcrFSSigLimit(r->Prefix, r->SmartType, r->XdcrMode, &lo, &hi, r->CalIntercept,
                                           r->CalSlope);
    if (!isfinite(lo) || !isfinite(hi) || !(lo < hi))
        return false;
    // The result is written only on success. Its prefix, mode, smart type and calibration stay as
    // the caller set them.
    r->FSMin = lo, r->FSMax = hi, r->Zoom = zoom, r->Hardware = hardware != 0 ? 1 : 0;
    return true;
}

// The row is tab-separated to match the heading's tab stops. Example: multiplier -150 ends the row
// with "150 (kom)", and 0 ends it with "n/a".
std::string OptionsRow(const DataChkEntry &e, int32_t multiplier) {
    std::string row = std::string(e.Name, strnlen(e.Name, sizeof e.Name)) +
                      FormatString("\t%6.2f\t%6.2f\t", static_cast<double>(e.Result1), static_cast<double>(e.Result2));
    if (multiplier == 0)
        return row + "n/a";
    const int64_t size = multiplier < 0 ? -static_cast<int64_t>(multiplier) : multiplier;
    return row + std::to_string(size) + (multiplier < 0 ? " (kom)" : "");
}

// Example: a result with both Zoom and Hardware set gets the note "X-[Z] [H] ", and one with
// neither gets "N".
std::string ReportRow(const AutoRangeResult &r) {
    std::string note = "N";
    if (r.Zoom != 0 || r.Hardware != 0)
        note = std::string("X-") + (r.Zoom != 0 ? "[Z] " : "") + (r.Hardware != 0 ? "[H] " : "");
    return std::string(r.ChanID, strnlen(r.ChanID, sizeof r.ChanID)) + "\t" + note + "\t" +
           FormatString("%g\t%g\t", static_cast<double>(r.FSMin), static_cast<double>(r.FSMax)) +
           std::string(r.Units, strnlen(r.Units, sizeof r.Units));
}

} // namespace autorange

// ---- dialog 903 ----

BEGIN_MESSAGE_MAP(CDlgAutoRangeOptions, CDialog)
ON_COMMAND(kLoadCommand, OnLoad)
ON_CBN_SELCHANGE(IDC_RUN, OnRunChange)
ON_BN_CLICKED(IDC_AUTOSET, OnAutoSet)
ON_BN_CLICKED(IDC_SAVE, OnSave)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgAutoRangeOptions::CDlgAutoRangeOptions(CWnd *parent, const char *dataFile, uint16_t runs)
    : CDialog(IDD, parent), m_sDataFile(dataFile != nullptr ? dataFile : ""), m_nRuns(runs), m_nRun(runs),
      m_pHeading(new CResTabCaption(&m_List)) {}

// The heading is owned by this dialog. It is created in the constructor around m_List.
CDlgAutoRangeOptions::~CDlgAutoRangeOptions() { delete m_pHeading; }

void CDlgAutoRangeOptions::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ROWS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

// The run combo lists runs 1..m_nRuns and selects the last. Save stays disabled until an Auto Set
// gives it something to write.
BOOL CDlgAutoRangeOptions::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDlgItemText(IDC_DATAFILE, m_sDataFile.c_str());
    auto *runs = static_cast<CComboBox *>(GetDlgItem(IDC_RUN));
    for (unsigned r = 1; r <= m_nRuns; ++r)
        runs->AddString(FormatString("%u", r).c_str());
    if (m_nRuns > 0)
        runs->SetCurSel(m_nRuns - 1);
    mainui::SetPercentTabStops(this, &m_List, {40, 60, 80}, m_pHeading);
    m_pHeading->AddString("Data Channel ID\t% Min Sat\t% Max Sat\t% Auto Range");
    static_cast<CEdit *>(GetDlgItem(IDC_MULTIPLIER))->LimitText(15);
    SetDlgItemText(IDC_MULTIPLIER, "200");
    GetDlgItem(IDC_SAVE)->EnableWindow(FALSE);
    // The run to read is reset to the last run so that it matches the combo's selection.
    m_nRun = m_nRuns;
    // The load is posted so that the dialog is on screen before the device is read.
    PostMessage(WM_COMMAND, kLoadCommand, 0);
    return TRUE;
}

void CDlgAutoRangeOptions::ClearLists() {
    m_Sorted.clear();
    m_Multipliers.clear();
    m_Selected.clear();
}

// A failed load ends the dialog through EndDialog, which does not pass through OnCancel, so no
// exit question is asked.
void CDlgAutoRangeOptions::OnLoad() {
    if (!LoadDataCheck()) {
        EndDialog(IDCANCEL);
        return;
    }
    m_Multipliers.assign(m_Sorted.size(), 0);
    // A new run's rows get a fresh selection, because the old row indices refer to other entries.
    m_Selected.clear();
    FillAutoRangeList();
}

// The combo index is zero-based, so index 0 is run 1.
void CDlgAutoRangeOptions::OnRunChange() {
    const int chosen = static_cast<CComboBox *>(GetDlgItem(IDC_RUN))->GetCurSel();
    if (chosen < 0)
        return;
    m_nRun = static_cast<uint16_t>(chosen + 1);
    PostMessage(WM_COMMAND, kLoadCommand, 0);
}

// Returns 1 when m_Sorted holds usable rows. On 0, the lists stay cleared.
int CDlgAutoRangeOptions::LoadDataCheck() {
    qemmain::WaitCursor cursor(true);
    if (PQemMain == nullptr || !PQemMain->OpenControlPanel())
        return 0;
    ClearLists();
    int32_t count = 0;
    _ptrList *list = nullptr;
    const int read = GetKIVDataChkParms(SharedGlobal.CommLink, m_nRun, &count, &list);
    std::vector<DataChkEntry> entries;
    // The entries are copied out before the node data is freed and the list destroyed. This
    // happens whether or not the read succeeded.
    for (_ptrList *p = list; p != nullptr; p = p->next)
        entries.push_back(*static_cast<const DataChkEntry *>(p->data));
    for (_ptrList *p = list; p != nullptr; p = p->next)
        free(p->data);
    PtrListDest(&list);
    // The control panel is closed and any link error reported before the read result is judged.
    const int32_t link = PQemMain->CloseControlPanel();
    if (link != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
    cursor.off();
    if (!read)
        return 0;
    const std::string refusal = autorange::PrepareEntries(&entries);
    if (!refusal.empty()) {
        // An invalid channel id is shown as an error, and the other refusals as information.
        tell(this, refusal.c_str(), refusal == kBadId ? MB_OK | MB_ICONERROR : MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    m_Sorted = std::move(entries);
    m_Multipliers.assign(m_Sorted.size(), 0);
    return 1;
}

// Redraw is held off while the rows are rebuilt. The selection is reapplied afterwards, because
// ResetContent clears it.
void CDlgAutoRangeOptions::FillAutoRangeList() {
    m_List.SetRedraw(FALSE);
    m_List.ResetContent();
    for (size_t i = 0; i < m_Sorted.size(); ++i)
        m_List.AddString(autorange::OptionsRow(m_Sorted[i], i < m_Multipliers.size() ? m_Multipliers[i] : 0).c_str());
    m_List.SetRedraw(TRUE);
    m_List.SetSelState(static_cast<int>(m_Selected.size()), m_Selected.data());
}

// The selection is checked before the multiplier, so an empty selection is reported even when the
// multiplier is bad.
void CDlgAutoRangeOptions::OnAutoSet() {
    const int n = m_List.GetSelCount();
    if (n <= 0) {
        tell(this, kNoneSelected);
        return;
    }
    std::vector<int> chosen(static_cast<size_t>(n));
    const int got = m_List.GetSelItems(n, chosen.data());
    chosen.resize(static_cast<size_t>(got > 0 ? got : 0));
    int32_t multiplier = 0;
    if (!QemReadNumber(this, IDC_MULTIPLIER, 15, "%d", &multiplier) || multiplier < 10 || multiplier > 1000) {
        tell(this, kBadMultiplier);
        return;
    }
    // A negative multiplier is how kom travels to OptionsRow and ComputeAutoRange.
    if (IsDlgButtonChecked(IDC_KOM) == BST_CHECKED)
        multiplier = -multiplier;
    // Each chosen row's multiplier replaces any earlier one. The selection is kept so that the
    // refill shows the same rows selected.
    m_Selected = chosen;
    for (int row : chosen)
        if (row >= 0 && static_cast<size_t>(row) < m_Multipliers.size())
            m_Multipliers[static_cast<size_t>(row)] = multiplier;
    FillAutoRangeList();
    m_bChanged = true;
    GetDlgItem(IDC_SAVE)->EnableWindow(TRUE);
    // Once multipliers are set, the run cannot change, because a reload would reset them.
    GetDlgItem(IDC_RUN)->EnableWindow(FALSE);
}

// SaveAutoRangeSetup calls the fit through this virtual, so a subclass can replace it.
bool CDlgAutoRangeOptions::ComputeAutoRange(const DataChkEntry &entry, int32_t multiplier,
                                            AutoRangeResult *result) {
    return autorange::ComputeAutoRange(entry, multiplier, result);
}

// On -1 the dialog stays open with its flags untouched. On 0 it closes. On 1 the exit question is
// cleared and OnCancel will explain how to use the new file.
void CDlgAutoRangeOptions::OnSave() {
    const int saved = SaveAutoRangeSetup();
    if (saved < 0)
        return;
    if (saved == 0) {
        EndDialog(IDCANCEL);
        return;
    }
    m_bChanged = false;
    m_bSaved = true;
}

// 1 saved, 0 failed (the dialog closes), -1 the engineer cancelled the file dialog.
int CDlgAutoRangeOptions::SaveAutoRangeSetup() {
    TSharedGlobal &g = SharedGlobal;
    qemmain::WaitCursor cursor(true);
    char temp[QEM_PATH_LEN] = {};
    // The device's copy of the initialized setup is extracted to a temporary PC file. This file is
    // the source of every section that is read.
    if (!ExtractQEMSetupToPC(&g, temp, 0))
        return 0;
    char file[QEM_PATH_LEN] = {};
    // The file dialog repeats until a valid setup name is given. Cancelling deletes the temporary
    // file and returns -1.
    for (;;) {
        file[0] = '\0';
        if (!GetDestFileName(g.Paths[QEM_PATH_SETUPDIR], file, "Test Setup (*.qem)\0*.qem\0\0", 1,
                             "Save [Qem Setup File] As", "qem")) {
            DeletePCFile(temp);
            return -1;
        }
        if (ValidQEMFileName(file))
            break;
    }
    TQEMReadProfileState *reader = nullptr;
    TQEMWriteProfileState *writer = nullptr;
    const int read = CreateQEMReadProfiler(0, temp, kProfileSections, &reader);
    // Whichever profiler was created is destroyed, and the temporary file is deleted.
    if (!read || !LoadQEMWriteProfiler(kProfileSections, reader, &writer)) {
        DeletePCFile(temp);
        if (reader != nullptr)
            DestroyQEMReadProfiler(reader);
        if (writer != nullptr)
            DestroyQEMWriteProfiler(writer);
        return 0;
    }
    std::vector<AutoRangeResult> results;
    struct Kind {
        const char *count, *section;
    };
    // Hardware channel items and soft items are walked alike. Each has its count in the Main
    // section and numbered sections from 1.
    for (const Kind &kind : {Kind{"NumChanItems", "ChanItem_%d"}, Kind{"NumSoftItems", "SoftItem_%d"}}) {
        int32_t items = 0;
        QemReadNumber(profileText(reader, "Main", kind.count, "0", 15).c_str(), "%d", &items);
        // An item number past the sections read names no section.
        for (int32_t i = 1; i <= items && static_cast<uint32_t>(i) <= reader->knownCount; ++i) {
            const std::string section = FormatString(kind.section, i);
            const char *s = section.c_str();
            int32_t ids = 0;
            // Only single-ID items are fitted, since the only keys written are FS_Min_1 and
            // FS_Max_1.
            if (!QemReadNumber(profileText(reader, s, "NumIDs", "0", 15).c_str(), "%d", &ids) || ids != 1)
                continue;
            AutoRangeResult r{};
            const std::string prefix = profileText(reader, s, "Prefix", "", 15);
            copyField(r.Prefix, sizeof r.Prefix, prefix);
            copyField(r.ChanID, sizeof r.ChanID, profileText(reader, s, "ID_1", "", 12));
            copyField(r.Units, sizeof r.Units, profileText(reader, s, "Units_1", "", 15));
            // Defaults are set before the read, so a section without calibration acts as intercept
            // 0 and slope 1.
            r.CalIntercept = 0.0f, r.CalSlope = 1.0f;
            QemReadNumber(profileText(reader, s, "CalIntercept", "0.0", 31).c_str(), "%f", &r.CalIntercept);
            QemReadNumber(profileText(reader, s, "CalSlope", "1.0", 31).c_str(), "%f", &r.CalSlope);
            const std::string mode = profileText(reader, s, "XdcrMode", "0", 31);
            // The mode text is translated according to the prefix. Other prefixes leave XdcrMode
            // at 0.
            if (prefix == "XDMS_DIGPC")
                r.XdcrMode = static_cast<int16_t>(MpbDigPCXlatXdcrMode(&g, mode.c_str()));
            else if (prefix == "XDMS_DIOPC")
                r.XdcrMode = static_cast<int16_t>(DioDigPCXlatXdcrMode(&g, mode.c_str()));
            else if (prefix == "XDMS_UDBIN")
                r.XdcrMode = static_cast<int16_t>(UnivDigXlatXdcrMode(&g, mode.c_str()));
            else if (prefix == "XDMS_HILEV" || prefix == "XDMS_HLSS")
                QemReadNumber(mode.c_str(), "%hd", &r.XdcrMode);
            if (prefix == "XDMS_HLSS")
                r.SmartType = smartTypeIndex(profileText(reader, s, "SmartType", "", 31));
            // A row takes part only when it has a multiplier and its channel id is this section's
            // ID_1.
            for (size_t row = 0; row < m_Sorted.size(); ++row) {
                if (m_Multipliers[row] == 0 || autorange::ChannelId(m_Sorted[row]) != r.ChanID)
                    continue;
                // The fit works on a copy, so r keeps its inputs.
                AutoRangeResult fitted = r;
                // A failed fit leaves the section's full scale as extracted, and the channel is
                // left out of the report.
                if (!ComputeAutoRange(m_Sorted[row], m_Multipliers[row], &fitted))
                    continue;
                WriteQEMProfileString(s, "FS_Min_1", FormatString("%15.8e", static_cast<double>(fitted.FSMin)).c_str(),
                                      writer);
                WriteQEMProfileString(s, "FS_Max_1", FormatString("%15.8e", static_cast<double>(fitted.FSMax)).c_str(),
                                      writer);
                results.push_back(fitted);
            }
        }
    }
    // The temporary file is deleted and both profilers destroyed whether or not the flush wrote
    // the file.
    const int written = FlushQEMWriteProfiler(file, writer);
    DeletePCFile(temp);
    DestroyQEMReadProfiler(reader);
    DestroyQEMWriteProfiler(writer);
    cursor.off();
    if (!written)
        return 0;
    // Only a folder the setup was written to is remembered.
    SaveLastSetupDir(&g, file, 1);
    // The report holds a reference to results, which stays alive because DoModal returns before
    // this scope ends.
    CDlgAutoRangeReport report(this, results);
    report.DoModal();
    return 1;
}

// Returns 0 to keep the dialog open when there are unsaved multipliers and the answer is not Yes.
int CDlgAutoRangeOptions::ConfirmAutoRangeExit() {
    if (m_bChanged && tell(this, kUnsaved, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return 0;
    if (m_bSaved)
        tell(this, kUseIt);
    return 1;
}

// Exit, Esc and the close box all reach here.
void CDlgAutoRangeOptions::OnCancel() {
    if (ConfirmAutoRangeExit())
        CDialog::OnCancel();
}

// The dialog has no OK button: Enter must not leave it past the exit question.
void CDlgAutoRangeOptions::OnOK() {}

void CDlgAutoRangeOptions::OnHelp() { mainui::Help(this, kHelpContext); }

// ---- dialog 904 ----

CDlgAutoRangeReport::CDlgAutoRangeReport(CWnd *parent, const std::vector<AutoRangeResult> &results)
    : CDialog(IDD, parent), m_Results(results), m_pHeading(new CResTabCaption(&m_List)) {}

// The heading is owned by this dialog. It is created in the constructor around m_List.
CDlgAutoRangeReport::~CDlgAutoRangeReport() { delete m_pHeading; }

void CDlgAutoRangeReport::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ROWS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

// The four stops at 32, 40, 58 and 76 percent give the five report columns.
BOOL CDlgAutoRangeReport::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    mainui::SetPercentTabStops(this, &m_List, {32, 40, 58, 76}, m_pHeading);
    m_pHeading->AddString("Channel ID\tNotes\tFS Min\tFS Max\tUnits");
    FillList();
    return TRUE;
}

void CDlgAutoRangeReport::FillList() {
    m_List.ResetContent();
    for (const AutoRangeResult &r : m_Results)
        m_List.AddString(autorange::ReportRow(r).c_str());
    m_List.SetCurSel(0);
}

// ---- the command ----

int32_t QemMainWin::DoAutoRange() {
    // The node list is read under the network open, and the network is closed before any box
    // appears.
    qemmain::WaitCursor cursor(true);
    if (!OpenNetwork())
        return 0;
    int32_t initialized = 0;
    uint32_t number = 0, count = 0;
    _netnode *list = nullptr;
    const int32_t read = LoadInitNodeList(&initialized, &number, &count, &list);
    CloseNetwork();
    cursor.off();
    struct FreeList {
        _netnode **list;
        // The destructor frees the node list on every return path below.
        ~FreeList() {
            if (PIdenMod != nullptr)
                PIdenMod->DeleteNodeListInit(list);
        }
    } freeList{&list};
    if (!read)
        return 0;
    if (initialized == 0) {
        tell(mainui::MainWindow(), kNoTest);
        return 0;
    }
    if (list == nullptr || number == 0)
        return 0;
    // Two or more nodes are refused.
    if (count >= 2) {
        tell(mainui::MainWindow(), kNetworked, MB_OK | MB_ICONERROR);
        return 0;
    }
    int32_t result = 0;
    long index = 0;
    // index counts every node, including those that fail to open. The result returned is that of
    // the last node handled.
    for (_netnode *n = list; n != nullptr; n = n->Next, ++index) {
        qemmain::WaitCursor around(true);
        const int32_t opened = OpenNetNode(n, index);
        around.off();
        if (!opened)
            continue;
        result = DoAutoRange_Main();
        CloseNetNode();
    }
    return result;
}

// Only a stop of a real run is recorded, not a stop of a preview.
int32_t QemMainWin::DoStop_Main(TSpeKIVTestStatus *status, int32_t previewing) {
    const int32_t stopped = QemMain::DoStop_Main(status, previewing);
    if (stopped != 0 && previewing == 0)
        m_bRunStopped = true;
    return stopped;
}

int32_t QemMainWin::DoStop() {
    // The flag is cleared first, so only a run stopped by this call can chain into the auto range.
    m_bRunStopped = false;
    const int32_t stopped = QemMain::DoStop();
    if (stopped != 0 && m_bRunStopped && SharedGlobal.ChainAutoRange2Stop != 0)
        DoAutoRange();
    return stopped;
}

int32_t QemMainWin::DoAutoRange_Main() {
    // The owner is captured before the wait cursor and any boxes change the active window.
    CWnd *owner = CWnd::FromHandle(::GetActiveWindow());
    qemmain::WaitCursor cursor(true);
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1))
        return 0;
    // Any refusal (reset lock, no test, a run or preview in progress, or remote control) stops
    // here.
    if (const char *refusal = mainui::RunStateRefusal(status, kNoTest, kRunning)) {
        cursor.off();
        tell(owner, refusal);
        return 0;
    }
    char name[256] = {};
    if (!ChkKIVFileExists(&SharedGlobal, 1, name))
        return 0;
    cursor.off();
    if (name[0] == '\0') {
        tell(owner, kNoDataFile);
        return 0;
    }
    SetStatusMsg(2, kInProgress);
    // The current run number from the run parameters becomes the run count, so the combo offers
    // runs 1 up to it.
    CDlgAutoRangeOptions dlg(mainui::MainWindow(), name, qemmain::getLE16(status.RunParms + qemmain::runparms::RunNumber));
    dlg.DoModal();
    SetStatusMsg(2, "");
    return 1;
}
