// The data-set file options: a data-set file's keyword texts extracted into PC files, its
// message channels saved as text, or its quick view log (dialogs 925, 924, 923).
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "format.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemmainui.h"
#include "qempcfile.h"
#include "qemrecent.h"
#include "qemutlui.h"
#include "qemwud.h"
#include "wuddlgs.h"

namespace {

// IDC_KWOPTS..IDC_QUICKVIEW are consecutive, so dialog 925 maps choice 1..3 to IDC_KWOPTS + choice
// - 1.
enum : int {
    IDC_FORMAT = 6350,
    IDC_KWOPTS = 6351,
    IDC_MSGOPTS = 6352,
    IDC_QUICKVIEW = 6353,
    IDC_RUNDESC = 6343,
    IDC_SETUP = 6342,
    IDC_SHUNT = 6344,
    IDC_STATEMAP = 6345,
    IDC_REZERO = 6346,
    IDC_KIVLOG = 6347,
    IDC_MAPINDEX = 6348,
    IDC_REZERORUN = 6349,
    IDC_POWER = 6354,
    IDC_MSGLIST = 6355,
    IDC_SAVE = 6126,
    IDC_HELPBTN = 6001,
};
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Dialog 925: one radio group, and IDC_FORMAT shows the format text that WUD_OpenFile filled in.
const AfxDlgItem kFileOptions[] = {
    {IDC_FORMAT, AfxCtl::Static, SS_CENTER, "", 8, 8, 224, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Wud File Options", 8, 22, 224, 56},
    {IDC_KWOPTS, AfxCtl::Button, kRadio | WS_GROUP, "Keyword Extraction Options", 18, 34, 200, 11},
    {IDC_MSGOPTS, AfxCtl::Button, kRadio, "Message Channel Extraction Options", 18, 47, 200, 11},
    {IDC_QUICKVIEW, AfxCtl::Button, kRadio, "Generate Quick View Log File", 18, 60, 200, 11},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 20, 86, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 92, 86, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 164, 86, 56, 14},
};
// Dialog 924: seven radios, with the index and run edits placed beside the State Mapper and Rezero
// radios.
const AfxDlgItem kKeywordOptions[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "KeyWord Extraction Options", 8, 6, 264, 112},
    {IDC_RUNDESC, AfxCtl::Button, kRadio | WS_GROUP, "Test Run Descriptions to PC File", 16, 18, 240, 11},
    {IDC_SETUP, AfxCtl::Button, kRadio, "Qem Setup File to PC File", 16, 31, 240, 11},
    {IDC_SHUNT, AfxCtl::Button, kRadio, "Reference Shunt Check Info to Qem Dialog", 16, 44, 240, 11},
    {IDC_STATEMAP, AfxCtl::Button, kRadio, "State Mapper File to PC File : Index =", 16, 57, 170, 11},
    {IDC_REZERO, AfxCtl::Button, kRadio, "Run Rezero File to PC File :   Run # =", 16, 70, 170, 11},
    {IDC_KIVLOG, AfxCtl::Button, kRadio, "Kiv Log File to PC File", 16, 83, 240, 11},
    {IDC_POWER, AfxCtl::Button, kRadio, "Power Micro Run Status to PC File (all runs)", 16, 96, 240, 11},
    {IDC_MAPINDEX, AfxCtl::Edit, kEdit, "", 190, 56, 50, 12, 0, 15},
    {IDC_REZERORUN, AfxCtl::Edit, kEdit, "", 190, 69, 50, 12, 0, 15},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 40, 126, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 112, 126, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 184, 126, 56, 14},
};
// Dialog 923: only Save acts; the OK button, labelled Exit, just closes the dialog.
const AfxDlgItem kMsgChanOptions[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Note : Select one or more channels to be saved in a PC text file.", 8, 6,
     384, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Note : Binary file messages are converted and saved in a text file format.",
     8, 18, 384, 10},
    {IDC_MSGLIST, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, "",
     8, 32, 384, 120},
    {IDC_SAVE, AfxCtl::Button, kPush, "&Save", 92, 160, 56, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Exit", 172, 160, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 252, 160, 56, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgWudFileOptions::IDD, "Wud File Options", 240, 108, "Helv", 8, kFileOptions,
     sizeof kFileOptions / sizeof kFileOptions[0]},
    {CDlgWudKeywordOptions::IDD, "Wud File Options", 280, 148, "Helv", 8, kKeywordOptions,
     sizeof kKeywordOptions / sizeof kKeywordOptions[0]},
    {CDlgMsgChanOptions::IDD, "Wud Message Channel Save", 400, 182, "Helv", 8, kMsgChanOptions,
     sizeof kMsgChanOptions / sizeof kMsgChanOptions[0]},
};
// Registers all three templates during static initialisation, before any of these dialogs is
// created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

const char kCaption[] = "Qem Message";
const char kWarnCaption[] = "Qem Warning";
// Shown when a keyword walk ends in WUD_WALK_NOT_FOUND, or when a power walk writes nothing
// without a backward link.
const char kNotFound[] = "Can't find the associated KeyWord in the Wud data file!";
// Shown for a backward link in the keyword chain.
const char kNotForward[] = "The Global Keyword linkage is corrupted. The next offset link is not forward!";

// The choices of dialog 924 in its order: control, keyword (index or run appended for 4
// and 5) and the save dialog's texts.
struct KeywordChoice {
    int control;
    // Keyword searched in the set. For choices 4 and 5 a number is appended: "DF_StateMap_" with
    // index 3 becomes "DF_StateMap_3".
    const char *keyword;
    // Null for the shunt and power choices, which use no save dialog from this table.
    const char *title, *filter, *ext;
    // Slot in SharedGlobal.Paths where the save dialog starts.
    int dir;
};
// Position + 1 is the choice number used by dialog 924 and WUDKeywordOptions: 3 is the shunt, 4
// the state map, 5 the rezero, 6 the Kiv log and 7 the power status.
const KeywordChoice kChoices[] = {
    {IDC_RUNDESC, "DF_RunDescFile", "Save [Run Descriptions] As", "Run Descriptions (*.rdt)\0*.rdt\0\0", "rdt",
     QEM_PATH_DATADIR},
    {IDC_SETUP, "DF_SetupFile", "Save [Qem Setup File] As", "Test Setup (*.qem)\0*.qem\0\0", "qem", QEM_PATH_SETUPDIR},
    {IDC_SHUNT, "DF_RefShuntFile", nullptr, nullptr, nullptr, 0},
    {IDC_STATEMAP, "DF_StateMap_", "Save [State Mapper File] As", "State Mappers (*.sma)\0*.sma\0\0", "sma",
     QEM_PATH_SETUPDIR},
    {IDC_REZERO, "DF_XdcrRezero_", "Save [Run Rezero File] As", "Run Rezeros (*.rez)\0*.rez\0\0", "rez",
     QEM_PATH_SETUPDIR},
    {IDC_KIVLOG, "DF_KIV_LogFile", "Save [Kiv Log File] As", "Kiv log file (*.log)\0*.log\0\0", "log",
     QEM_PATH_SETUPDIR},
    {IDC_POWER, "DF_PowerStatus_", nullptr, nullptr, nullptr, 0},
};

// A message through the library's notification (icon and buttons as it counts them).
int tell(const char *text, int icon, int buttons = QEM_BUTTONS_OK, const char *caption = kCaption) {
    return UserNotify(SharedGlobal.MainWnd, text, caption, QEM_NOTIFY_TYPE(icon, buttons));
}

// The data set's file name without its folder and extension, with the new extension.
std::string proposedName(const char *path, const char *ext) {
    // Example: "C:\\sets\\a.b.wud" with "txt" gives "a.b.txt". The folder is cut first, so a dot
    // in it is ignored, and only the last dot goes.
    std::string base = path;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    return base + "." + ext;
}

// Asks for the PC file; false when cancelled.
bool askFile(const char *path, const char *title, const char *filter, const char *ext, int dir, char *file) {
    // file must hold QEM_PATH_LEN bytes; it is seeded with the proposed name.
    snprintf(file, QEM_PATH_LEN, "%s", proposedName(path, ext).c_str());
    // dir is used unchecked, so callers pass only the slots from kChoices or QEM_PATH_DATADIR.
    return GetDestFileName(SharedGlobal.Paths[dir], file, filter, 1, title, ext) != 0;
}

// A text file for writing; a failure is reported.
FILE *createText(const char *file, const char *mode) {
    FILE *out = fopen(file, mode);
    // The open error is reported only when PCFileWriteAccess(file, 1) returns non-zero.
    if (out == nullptr && PCFileWriteAccess(file, 1))
        PCFilOpenErrMsg(file);
    return out;
}

// Closes the written file and reports a write error as the disk being full or the file
// not writable; true when all went well.
bool closeWritten(FILE *out, const char *file, bool writeFailed) {
    // The stream is closed even after a failed write, and a failed fclose counts as a write error.
    const bool closed = fclose(out) == 0;
    if (!writeFailed && closed)
        return true;
    char drive = 0;
    // free starts non-zero, so a failed space query gives the write error message, not the
    // disk-full one.
    DWORD free = 1;
    if (GetAvailPCBytes(file, &drive, &free, 0) && free == 0)
        PCFilDiskFullMsg(file, drive);
    else
        PCFilWriteErrMsg(file);
    return false;
}

uint64_t fileSize(FILE *f) {
    struct stat st;
    // Gives 0 when fstat fails or the size is not positive; callers pass it to the WUD walkers as
    // the set's size.
    return fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

} // namespace

// ---------------------------------------------------------------------------------

CDlgWudCommon::CDlgWudCommon(UINT templateId, CWnd *parent)
    : CDialog(templateId, parent), m_hCursor(::GetCursor()), m_hCapture(::GetCapture()) {}

// Runs when the dialog object leaves scope after DoModal, handing back the cursor and capture
// taken in the constructor.
CDlgWudCommon::~CDlgWudCommon() {
    ::SetCursor(m_hCursor != nullptr ? m_hCursor : ::LoadCursor(nullptr, IDC_ARROW));
    if (m_hCapture != nullptr)
        ::SetCapture(m_hCapture);
}

BOOL CDlgWudCommon::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    return TRUE;
}

BEGIN_MESSAGE_MAP(CDlgWudFileOptions, CDlgWudCommon)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgWudFileOptions::CDlgWudFileOptions(CWnd *parent, const char *format, int *choice)
    : CDlgWudCommon(IDD, parent), m_pFormat(format), m_pChoice(choice) {}

BOOL CDlgWudFileOptions::OnInitDialog() {
    CDlgWudCommon::OnInitDialog();
    SetDlgItemText(IDC_FORMAT, m_pFormat);
    // The caller keeps choice across WUDFileOptions' loop, so the last option is preselected.
    CheckRadioButton(IDC_KWOPTS, IDC_QUICKVIEW, IDC_KWOPTS + *m_pChoice - 1);
    return TRUE;
}

void CDlgWudFileOptions::OnOK() {
    // The last checked radio wins; with none checked, *m_pChoice is unchanged.
    for (int c = 1; c <= 3; ++c)
        if (IsDlgButtonChecked(IDC_KWOPTS + c - 1) == BST_CHECKED)
            *m_pChoice = c;
    EndDialog(IDOK);
}

void CDlgWudFileOptions::OnHelp() { QemHelp(m_hWnd, 256, _get_string_entry("TEXT_DLG_NO_HELP")); }

BEGIN_MESSAGE_MAP(CDlgWudKeywordOptions, CDlgWudCommon)
ON_EN_SETFOCUS(IDC_MAPINDEX, OnMapFocus)
ON_EN_SETFOCUS(IDC_REZERORUN, OnRezeroFocus)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgWudKeywordOptions::CDlgWudKeywordOptions(CWnd *parent, int *choice, int *mapIndex, int *rezeroRun)
    : CDlgWudCommon(IDD, parent), m_pChoice(choice), m_pMapIndex(mapIndex), m_pRezeroRun(rezeroRun) {}

BOOL CDlgWudKeywordOptions::OnInitDialog() {
    CDlgWudCommon::OnInitDialog();
    SetDlgItemText(IDC_MAPINDEX, FormatString("%d", *m_pMapIndex).c_str());
    SetDlgItemText(IDC_REZERORUN, FormatString("%d", *m_pRezeroRun).c_str());
    // A choice outside 1..7, such as the 0 set after a failed search, leaves every radio
    // unchecked.
    if (*m_pChoice >= 1 && *m_pChoice <= 7)
        CheckDlgButton(kChoices[*m_pChoice - 1].control, BST_CHECKED);
    return TRUE;
}

void CDlgWudKeywordOptions::OnMapFocus() {
    // Focusing the index edit selects its radio and clears the others by hand over the whole
    // table.
    for (const KeywordChoice &c : kChoices)
        CheckDlgButton(c.control, c.control == IDC_STATEMAP ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgWudKeywordOptions::OnRezeroFocus() {
    for (const KeywordChoice &c : kChoices)
        CheckDlgButton(c.control, c.control == IDC_REZERO ? BST_CHECKED : BST_UNCHECKED);
}

void CDlgWudKeywordOptions::OnOK() {
    int choice = 0;
    // choice stays 0 when no radio is checked.
    for (int c = 1; c <= 7; ++c)
        if (IsDlgButtonChecked(kChoices[c - 1].control) == BST_CHECKED)
            choice = c;
    // QemReadField parses the edit into the member. On failure the dialog stays open.
    if (choice == 4 && !QemReadField(this, IDC_MAPINDEX, "%d", m_pMapIndex,
                                     "The State Mapper Index must be 1 or greater.", MB_OK | MB_ICONINFORMATION))
        return;
    if (choice == 5 && !QemReadField(this, IDC_REZERORUN, "%d", m_pRezeroRun,
                                     "The Run Rezero Index must be 1 or greater.", MB_OK | MB_ICONINFORMATION))
        return;
    // A value that parses but is below 1 is refused, and focus goes back to its edit.
    if ((choice == 4 && *m_pMapIndex < 1) || (choice == 5 && *m_pRezeroRun < 1)) {
        MessageBox(choice == 4 ? "The State Mapper Index must be 1 or greater."
                               : "The Run Rezero Index must be 1 or greater.",
                   kCaption, MB_OK | MB_ICONINFORMATION);
        GetDlgItem(choice == 4 ? IDC_MAPINDEX : IDC_REZERORUN)->SetFocus();
        return;
    }
    // A 0 choice leaves *m_pChoice as it was; WUDKeywordOptions reads this as repeating the
    // previous search.
    if (choice != 0)
        *m_pChoice = choice;
    EndDialog(IDOK);
}

void CDlgWudKeywordOptions::OnHelp() { QemHelp(m_hWnd, 257, _get_string_entry("TEXT_DLG_NO_HELP")); }

BEGIN_MESSAGE_MAP(CDlgMsgChanOptions, CDlgWudCommon)
ON_BN_CLICKED(IDC_SAVE, OnSave)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgMsgChanOptions::CDlgMsgChanOptions(CWnd *parent, const char *path, FILE *set, uint64_t size,
                                       const std::vector<TWudMsgChannel> &channels)
    : CDlgWudCommon(IDD, parent), m_pPath(path), m_pSet(set), m_nFileSize(size), m_Channels(channels) {}

void CDlgMsgChanOptions::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_MSGLIST, m_List);
}

BOOL CDlgMsgChanOptions::OnInitDialog() {
    CDlgWudCommon::OnInitDialog();
    m_List.SetHighlightType(2);
    // Sorting may reorder rows, so OnSave finds channels by the name in column 0 rather than by
    // row index.
    m_List.EnableSort(1);
    static const unsigned char types[] = {0, 2, 0, 2, 2, 0};
    m_List.SetColumnTypes(types, 6);
    const char *const headings[] = {"Channel Name", "Run #", "Message Type", "Messages", "Total Bytes", "Corrupt"};
    for (int c = 0; c < 6; ++c)
        m_List.InsertColumn(c, headings[c], LVCFMT_LEFT, m_List.GetStringWidth(headings[c]) + 16);
    const TQemLabels names = SharedGlobal.FileFormatNames;
    for (size_t r = 0; r < m_Channels.size(); ++r) {
        const TWudMsgChannel &c = m_Channels[r];
        const int row = static_cast<int>(r);
        m_List.InsertItem(row, c.name);
        m_List.SetItemText(row, 1, FormatString("%hu", c.run).c_str());
        // The type label is names[0] for type 0 and names[1] for any other type. It falls back to
        // ASCII or Binary when the table or its entry is null.
        const char *type = names != nullptr && names[c.type == 0 ? 0 : 1] != nullptr ? names[c.type == 0 ? 0 : 1]
                                                                                     : (c.type == 0 ? "ASCII" : "Binary");
        m_List.SetItemText(row, 2, type);
        m_List.SetItemText(row, 3, FormatString("%lu", static_cast<unsigned long>(c.messages)).c_str());
        m_List.SetItemText(row, 4, FormatString("%lu", static_cast<unsigned long>(c.totalBytes)).c_str());
        // The Corrupt column is the inverse of valid.
        m_List.SetItemText(row, 5, c.valid ? "No" : "Yes");
    }
    return TRUE;
}

void CDlgMsgChanOptions::OnSave() {
    const long count = static_cast<long>(m_List.GetSelectedCount());
    if (count == 0) {
        MessageBox("There are no channels selected!", kCaption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    std::vector<long> rows(static_cast<size_t>(count));
    m_List.GetSelectedItems(count, rows.data());
    std::vector<TWudMsgChannel> chosen;
    for (long row : rows) {
        const CString name = m_List.GetItemText(static_cast<int>(row), 0);
        const TWudMsgChannel *found = nullptr;
        // The first channel with a matching name is taken, so rows with the same name map to one
        // channel.
        for (const TWudMsgChannel &c : m_Channels)
            if (strcmp(c.name, name) == 0) {
                found = &c;
                break;
            }
        if (found == nullptr) {
            MessageBox("Qem internal error [CDlgMsgChanOptions::OnSave]", kCaption, MB_OK | MB_ICONWARNING);
            return;
        }
        chosen.push_back(*found);
    }
    // The whole save is refused before the file dialog if any chosen channel is invalid.
    for (const TWudMsgChannel &c : chosen)
        if (!c.valid) {
            MessageBox("Corrupt Message channel saves are not currently supported!", kCaption, MB_OK | MB_ICONSTOP);
            return;
        }
    char file[QEM_PATH_LEN];
    if (!askFile(m_pPath, "Save [Wud Messages] As", "Wud Message text file (*.txt)\0*.txt\0\0", "txt",
                 QEM_PATH_DATADIR, file))
        return;
    FILE *out = createText(file, "w");
    if (out == nullptr)
        return;
    InitKIVWait();
    const int32_t r = WUD_SaveMessageChannels(m_pSet, m_nFileSize, chosen.data(), chosen.size(), out);
    ExitKIVWait();
    // A read error names the data set, not the output file; the output is closed without a write
    // check and is not shown.
    if (r == WUD_SAVE_READ) {
        fclose(out);
        PCFilReadErrMsg(m_pPath);
        return;
    }
    // The text file is displayed only when both the write and the close succeeded.
    if (closeWritten(out, file, r == WUD_SAVE_WRITE))
        PQemMain->DisplayTextFile(file, 1);
}

void CDlgMsgChanOptions::OnHelp() { QemHelp(m_hWnd, 258, _get_string_entry("TEXT_DLG_NO_HELP")); }

// ---------------------------------------------------------------------------------

int32_t QemMainWin::WUDFileOptions(const char *path) {
    if (path == nullptr)
        return 0;
    // The size for the message channel option is taken by stat after WUDXlatMuxFrames has run on
    // the path.
    WUDXlatMuxFrames(path, 0);
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    // Filled by WUD_OpenFile and shown at the top of dialog 925.
    char format[64] = {};
    FILE *set = WUD_OpenFile(path, 1, WUD_KIND_RAM | WUD_KIND_PCM_XLAT | WUD_KIND_PCM, CWnd::GetActiveWindow(),
                             format, 1);
    if (set == nullptr)
        return 0;
    int choice = 1;
    // Dialog 925 reopens after each action with the last choice preselected, until it is
    // cancelled; the set is closed once, at the end.
    for (;;) {
        CDlgWudFileOptions dlg(AfxGetMainWnd(), format, &choice);
        if (dlg.DoModal() != IDOK)
            break;
        // Any choice other than 1 or 2 runs the quick view.
        if (choice == 1)
            WUDKeywordOptions(path, set);
        else if (choice == 2)
            WUDMessageChOptions(path, set, static_cast<uint64_t>(st.st_size));
        else
            WUDQuickView(path, set, format);
    }
    WUD_CloseFile(set);
    return 1;
}

int32_t QemMainWin::WUDKeywordOptions(const char *path, FILE *set) {
    if (path == nullptr || set == nullptr)
        return 0;
    const uint64_t size = fileSize(set);
    // The Setup choice is preselected; last remembers the previous search for an OK with no radio
    // checked.
    int choice = 2, last = 2;
    for (;;) {
        // The map index and rezero run are members, so their values persist across calls.
        CDlgWudKeywordOptions dlg(AfxGetMainWnd(), &choice, &m_WudMapIndex, &m_WudRezeroRun);
        if (dlg.DoModal() != IDOK)
            break;
        // OK with no choice checked repeats the previous search.
        if (choice == 0)
            choice = last;
        last = choice;
        const KeywordChoice &c = kChoices[choice - 1];
        // The power choice walks every keyword itself; work is 1000 bytes, which matches the limit
        // WUDPowerMicroKeywords writes into it.
        if (choice == 7) {
            char work[1000];
            WUDPowerMicroKeywords(proposedName(path, "pmk").c_str(), work, set);
            continue;
        }
        std::string name = c.keyword;
        if (choice == 4)
            name = FormatString("%s%d", c.keyword, m_WudMapIndex);
        else if (choice == 5)
            name = FormatString("%s%d", c.keyword, m_WudRezeroRun);
        TWudKeywordPlace place{};
        InitKIVWait();
        const int32_t walk = WUD_FindKeyword(set, size, name.c_str(), &place);
        ExitKIVWait();
        // A failed search clears choice, so the dialog reopens with nothing checked, and OK then
        // repeats that search through last.
        if (walk != WUD_WALK_FOUND) {
            tell(walk == WUD_WALK_NOT_FOUND ? kNotFound : kNotForward, QEM_ICON_ERROR);
            choice = 0;
            continue;
        }
        // The shunt block is shown in a dialog, and no file is written.
        if (choice == 3) {
            std::vector<uint8_t> block;
            const int32_t r = WUD_RefShuntBlock(set, size, place, &block);
            if (r == WUD_SHUNT_NONE)
                tell("There is no Ref Shunt information stored in this file!", QEM_ICON_INFORMATION);
            else if (r == WUD_SHUNT_DAMAGED)
                PCFilReadErrMsg(path);
            else
                ShowRefShuntBlock(block);
            continue;
        }
        char file[QEM_PATH_LEN];
        bool chosen = false;
        // For the setup choice the name is asked again until ValidQEMFileName accepts it; other
        // choices take the first name. A cancel leaves chosen false.
        for (;;) {
            if (!askFile(path, c.title, c.filter, c.ext, c.dir, file))
                break;
            if (choice != 2 || ValidQEMFileName(file)) {
                chosen = true;
                break;
            }
        }
        if (!chosen)
            continue;
        FILE *out = createText(file, "wb");
        if (out == nullptr)
            continue;
        InitKIVWait();
        const int32_t r = WUD_CopyKeywordText(set, place, out, choice == 6 ? 1 : 0);
        ExitKIVWait();
        // A read error closes the output, reports the data set and skips the display.
        if (r == WUD_TEXT_READ) {
            fclose(out);
            PCFilReadErrMsg(path);
            continue;
        }
        if (!closeWritten(out, file, r == WUD_TEXT_WRITE))
            continue;
        // A setup written out is remembered with its folder once it is whole.
        if (choice == 2)
            SaveLastSetupDir(&SharedGlobal, file, 1);
        // A missing terminator still counts as written: the warning comes first, then the file is
        // displayed.
        if (r == WUD_TEXT_NO_NUL)
            tell("There was no Null terminator found for the Keyword text. This may indicate a corrupt Wud file!", QEM_ICON_ERROR);
        DisplayTextFile(file, 1);
    }
    return 1;
}

// Keywords are walked in order. The output is opened lazily on the first DF_PowerStatus_ keyword,
// and DF_StartRunTime_ keywords are written only after that. Returning false stops the walk.
int32_t QemMainWin::WUDPowerMicroKeywords(const char *proposed, char *work, FILE *set) {
    if (proposed == nullptr || work == nullptr || set == nullptr)
        return 0;
    const uint64_t size = fileSize(set);
    FILE *out = nullptr;
    char file[QEM_PATH_LEN] = {};
    bool cancelled = false, writeFailed = false;
    size_t powerKeywords = 0;
    InitKIVWait();
    const int32_t walk = WUD_WalkKeywords(set, size, [&](const char *name, const TWudKeywordPlace &place) {
        // 15 and 16 are the lengths of the two prefixes, so any suffix matches.
        const bool power = strncmp(name, "DF_PowerStatus_", 15) == 0;
        const bool start = strncmp(name, "DF_StartRunTime_", 16) == 0;
        if (!power && !(start && out != nullptr))
            return true;
        if (power && out == nullptr) {
            // The wait indicator is paused around the save dialog and the note, then resumed for
            // the rest of the walk.
            ExitKIVWait();
            snprintf(file, sizeof file, "%s", proposed);
            if (!GetDestFileName(SharedGlobal.Paths[QEM_PATH_SETUPDIR], file,
                                 "Power Micro Keyword File (*.pmk)\0*.pmk\0\0", 1, "Save [Power Micro Keyword File] As",
                                 "pmk")) {
                cancelled = true;
                return false;
            }
            out = createText(file, "w");
            if (out == nullptr) {
                cancelled = true;
                return false;
            }
            tell("Note : The format of the output PC file is consisered preliminary and is subject to change in a "
                 "future release without notice!", QEM_ICON_NONE);
            InitKIVWait();
        }
        // Counts power and start-time lines alike, but only once the output is open.
        ++powerKeywords;
        std::string text;
        // Takes at most 1023 characters of keyword text.
        WUD_KeywordText(set, place, 1023, &text);
        if (power)
            for (char &ch : text)
                ch = ch == '\r' ? ',' : ch == '\n' ? ' ' : ch;
        snprintf(work, 1000, "%.999s", name);
        // Any failed fprintf sets writeFailed, which closeWritten reports after the walk.
        writeFailed |= fprintf(out, "%s : %s\n", work, text.c_str()) < 0;
        return true;
    });
    ExitKIVWait();
    // A cancel happens only before out is opened, so nothing is left open.
    if (cancelled)
        return 0;
    if (out == nullptr || powerKeywords == 0) {
        tell(walk == WUD_WALK_BACKWARD ? kNotForward : kNotFound, QEM_ICON_ERROR);
        return 0;
    }
    // A backward link after some output is reported, but the file is still kept and shown.
    if (walk == WUD_WALK_BACKWARD)
        tell(kNotForward, QEM_ICON_ERROR);
    if (closeWritten(out, file, writeFailed))
        DisplayTextFile(file, 1);
    return 1;
}

int32_t QemMainWin::WUDMessageChOptions(const char *path, FILE *set, uint64_t size) {
    if (path == nullptr || set == nullptr)
        return 0;
    // Counting first avoids building the list and the dialog for a set with no channels.
    if (WUD_CountMessageChannels(set, size) == 0) {
        tell("There are no Message channels in the Wud file.", QEM_ICON_INFORMATION);
        return 0;
    }
    const TQemLabels names = SharedGlobal.FileFormatNames;
    int32_t links = 0;
    const std::vector<TWudMsgChannel> channels =
        WUD_MessageChannels(set, size, names != nullptr && names[0] != nullptr ? names[0] : "ASCII", &links);
    if (links)
        tell(FormatString("Warning : Corrupt Wud file links encountered looking for Channel Keyword <%s>",
                          "MessageType")
                 .c_str(), QEM_ICON_ERROR, QEM_BUTTONS_OK, kWarnCaption);
    // Counts the channels flagged invalid, which dialog 923 marks as corrupt and refuses to save.
    long invalid = 0;
    for (const TWudMsgChannel &c : channels)
        invalid += c.valid ? 0 : 1;
    if (invalid > 0)
        tell(FormatString("Warning : %ld out of %ld message channels appear corrupt!", invalid,
                          static_cast<long>(channels.size()))
                 .c_str(), QEM_ICON_ERROR, QEM_BUTTONS_OK, kWarnCaption);
    // The dialog keeps the path, the set and a reference to channels, all of which live until
    // DoModal returns.
    CDlgMsgChanOptions dlg(AfxGetMainWnd(), path, set, size, channels);
    dlg.DoModal();
    return 1;
}
