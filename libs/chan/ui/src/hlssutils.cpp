// The smart module utilities: programming and blanking the modules behind a set of
// smart-module channels of one node, their pass-through entries, blinking a module's
// LEDs, and a module's characterization data.
#include <string.h>

#include <string>
#include <vector>

#include "calentries.h"
#include "hlssdlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"
#include "qemdates.h"
#include "qemids.h"
#include "qemlists.h"

namespace {

// Control IDs of the three dialogs below. The message maps and lookups refer to these values, so
// each must stay unique within its template.
constexpr int IDC_UTILLIST = 15009;
constexpr int IDC_UTILCOUNT = 16507;
constexpr int IDC_UTILNODE = 16530;
constexpr int IDC_OPTPROGRAM = 16531;
constexpr int IDC_OPTPASSTHRU = 16532;
constexpr int IDC_OPTBLANK = 16533;
constexpr int IDC_OPTLED = 16534;
constexpr int IDC_OPTIMAGES = 16535;
constexpr int IDC_OPTCHARDATA = 16537;
constexpr int IDC_PTLIST = 15007;
constexpr int IDC_PTADD = 15010;
constexpr int IDC_PTDEL = 15011;
constexpr int IDC_PTEDIT = 15012;
constexpr int IDC_PTENTRY = 16536;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// One LED cycle is 100 ms lit and then 1400 ms dark, a blink every 1.5 seconds while LedLocate
// runs.
constexpr uint32_t kLedOnMs = 100, kLedOffMs = 1400;

// Only the first radio carries WS_GROUP, so all six radios in both boxes form one group, and
// checking one clears the rest. Save Program File Images starts disabled and has no case in Run.
const AfxDlgItem kUtilItems[] = {
    {IDC_UTILNODE, AfxCtl::Static, SS_LEFT, "", 7, 7, 180, 10},
    {IDC_UTILCOUNT, AfxCtl::Static, SS_RIGHT, "", 190, 7, 103, 10},
    {IDC_UTILLIST, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, "",
     7, 20, 286, 110},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Program Options", 7, 136, 140, 66},
    {IDC_OPTPROGRAM, AfxCtl::Button, kRadio | WS_GROUP, "Program Smart Modules", 14, 148, 128, 10},
    {IDC_OPTPASSTHRU, AfxCtl::Button, kRadio, "Edit Pass Through Parameters", 14, 160, 128, 10},
    {IDC_OPTIMAGES, AfxCtl::Button, kRadio | WS_DISABLED, "Save Program File Images", 14, 172, 128, 10},
    {IDC_OPTBLANK, AfxCtl::Button, kRadio, "Blank Smart Modules", 14, 184, 128, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Other Options", 153, 136, 140, 66},
    {IDC_OPTLED, AfxCtl::Button, kRadio, "LED Locate Smart Module", 160, 148, 128, 10},
    {IDC_OPTCHARDATA, AfxCtl::Button, kRadio, "View Characterization Data", 160, 160, 128, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Run", 60, 210, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Exit", 125, 210, 50, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 190, 210, 50, 14},
};

const AfxDlgItem kEditItems[] = {
    {IDC_PTLIST, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 226, 120},
    {IDC_PTADD, AfxCtl::Button, kPush, "&Add", 7, 134, 50, 14},
    {IDC_PTEDIT, AfxCtl::Button, kPush, "&Edit", 62, 134, 50, 14},
    {IDC_PTDEL, AfxCtl::Button, kPush, "&Del", 117, 134, 50, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 62, 156, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 117, 156, 50, 14},
};

// The hint line shows the form ReadEntry expects: a key, an equals sign, then the value.
const AfxDlgItem kEntryItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Format : Prefix \"UI_\" followed immediately by Keyword=Value string", 7,
     7, 286, 10},
    {IDC_PTENTRY, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 20, 286, 12},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 95, 40, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 155, 40, 50, 14},
};

const AfxDlgTemplate kTemplates[] = {
    {IDD_SMARTMODUTILS, "Smart Modules Utilities", 300, 230, "Helv", 8, kUtilItems,
     sizeof kUtilItems / sizeof kUtilItems[0]},
    {IDD_PASSTHRUEDIT, "Edit Smart Module Pass Through Parameters", 240, 176, "Helv", 8, kEditItems,
     sizeof kEditItems / sizeof kEditItems[0]},
    {IDD_PASSTHRUENTRY, "Add Smart Module Pass Through Keyword Value Entry", 300, 60, "Helv", 8, kEntryItems,
     sizeof kEntryItems / sizeof kEntryItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

const char *const kTitle = "High Level SS";

_keyvalue *Entry(_ptrList *list, int index) { return static_cast<_keyvalue *>(PtrListIndexed(list, index)); }
int Count(_ptrList *list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}
// Undoes NewEntry exactly: the key and value come from strdup and the record from calloc, and all
// are released with free. A null record is ignored.
void FreeEntry(_keyvalue *kv) {
    if (kv == nullptr) return;
    free(kv->key);
    free(kv->value);
    free(kv);
}
// Returns either a record that owns copies of both texts or null. A half-built record is freed
// first, so nothing leaks when one copy fails.
_keyvalue *NewEntry(const std::string &key, const std::string &value) {
    auto *kv = static_cast<_keyvalue *>(calloc(1, sizeof(_keyvalue)));
    if (kv == nullptr) return nullptr;
    kv->key = strdup(key.c_str());
    kv->value = strdup(value.c_str());
    if (kv->key == nullptr || kv->value == nullptr) {
        FreeEntry(kv);
        return nullptr;
    }
    return kv;
}
// The text a list row shows and the entry dialog starts from: key=value, with missing parts empty.
std::string EntryText(const _keyvalue *kv) {
    return std::string(kv->key != nullptr ? kv->key : "") + "=" + (kv->value != nullptr ? kv->value : "");
}

// The node and its control sub-link for one operation; closed, with the sub-link's
// status reported, when the operation ends.
class NodeLink {
public:
    // NetNodeOpen reports success as 0 and ControlLinkOpen reports it as nonzero. The sub-link is
    // tried only on an open node, and the destructor closes in reverse order, sub-link first,
    // reporting any nonzero status.
    NodeLink(_netnode *node, long index, TSharedGlobal *g) : g_(g) {
        nodeOpen_ = NetNodeOpen(node, static_cast<int>(index), g, 1) == 0;
        linkOpen_ = nodeOpen_ && ControlLinkOpen(g, 1) != 0;
    }
    ~NodeLink() {
        if (linkOpen_) {
            const uint32_t status = CloseSubLink(g_);
            if (status != 0) SortOutCommError(g_, status);
        }
        if (nodeOpen_) NetNodeClose(g_);
    }
    bool open() const { return linkOpen_; }

private:
    TSharedGlobal *g_;
    bool nodeOpen_ = false, linkOpen_ = false;
};

// The channels checked against the device's smart modules; the check reports itself.
bool VerifyChannels(TSharedGlobal *g, _ptrList *channels) {
    // The card and device lists are freed whether or not the check passes.
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(channels, &set);
    const int ok = VerifyHlssChanHardware(g, &set);
    FreeCardDevLists(&set);
    return ok != 0;
}

// Reads four bytes as a little-endian value and copies its bits into a float, whatever the host's
// byte order or alignment: bytes 00 00 80 3F give 0x3F800000, which is 1.0.
float F32(const uint8_t *b, size_t at) {
    const uint32_t v = static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                       static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    float f = 0.0f;
    memcpy(&f, &v, sizeof f);
    return f;
}
int16_t S16(const uint8_t *b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }
std::string Chars(const uint8_t *b, size_t at, size_t width) {
    const char *p = reinterpret_cast<const char *>(b + at);
    return std::string(p, strnlen(p, width));
}
std::string Num(const char *form, double v) { return FormatString(form, v); }

} // namespace

// ---------------------------------------------------------------------------------

std::string SmartCharDataText(int type, const uint8_t *block, size_t size) {
    // A null block, a block shorter than its type's size, or a type that is neither a bridge nor 5
    // gives empty text.
    if (block == nullptr) return "";
    if (IsSmartBridgeType(type) && size >= kSmartBridgeCharBytes) {
        // Bridge layout: serial in bytes 0 to 31, eight floats from 32 to 63, and the code version
        // from 64 for 8 bytes.
        return "SN = " + Chars(block, 0, 32) + "\n" + "CV = " + Chars(block, 64, 8) + "\n" +
               Num("Excit  5 = %g\n", F32(block, 32)) + Num("Excit 10 = %g\n", F32(block, 36)) +
               Num("Gain 10 @ 5V Excit   = %g\n", F32(block, 40)) + Num("Gain 10 @ 10V Excit  = %g\n", F32(block, 44)) +
               Num("Gain 100 @ 5V Excit  = %g\n", F32(block, 48)) + Num("Gain 100 @ 10V Excit = %g\n", F32(block, 52)) +
               Num("Shunt  50K = %g\n", F32(block, 56)) + Num("Shunt 100K = %g\n", F32(block, 60));
    }
    if (type == 5 && size >= kSmartTCCharBytes) {
        // Isolated thermocouple layout: serial in bytes 0 to 31, floats at 32 and 36, two 16-bit
        // values at 40 and 42 with the one at 42 printed first, and the code version from 44.
        return "SN = " + Chars(block, 0, 32) + "\n" + "CV = " + Chars(block, 44, 8) + "\n" +
               Num("D/A Gain   = %g\n", F32(block, 32)) + Num("CJC Offset = %g\n", F32(block, 36)) +
               FormatString("A/D Offset = %hd\n", S16(block, 42)) +
               FormatString("A/D Slope Deviation = %hd\n", S16(block, 40));
    }
    return "";
}

// Opens the node and its control sub-link only long enough to check the channels against the
// hardware, closes both, and runs the utility dialog only if the check passed. Each operation that
// talks to the hardware opens its own link again.
void HlssSmartModProgram(int count, _ptrList *channels, struct _netnode *node, long nodeIndex) {
    // The first channel supplies the shared globals for all of them, so the list must be non-empty
    // with data in its first node.
    if (count <= 0 || channels == nullptr || channels->data == nullptr) return;
    TSharedGlobal *g = static_cast<_genchan *>(channels->data)->Shared;
    InitKIVWait();
    bool ok = false;
    {
        // Here a nonzero return means the open failed, so the wait display ends and nothing more
        // happens.
        if (NetNodeOpen(node, static_cast<int>(nodeIndex), g, 1) != 0) {
            ExitKIVWait();
            return;
        }
        if (ControlLinkOpen(g, 1)) {
            ok = VerifyChannels(g, channels);
            // The wait display ends before the sub-link is closed and any communication error is
            // reported.
            ExitKIVWait();
            const uint32_t status = CloseSubLink(g);
            if (status != 0) SortOutCommError(g, status);
        } else {
            ExitKIVWait();
        }
        NetNodeClose(g);
    }
    if (ok) CDlgSmartModUtils(AfxGetMainWnd(), count, channels, node, nodeIndex).DoModal();
}

// ---------------------------------------------------------------------------------
// Dialog 471

BEGIN_MESSAGE_MAP(CDlgSmartModUtils, CDlgCommon)
ON_NOTIFY(NM_CLICK, IDC_UTILLIST, OnListClick)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgSmartModUtils::CDlgSmartModUtils(CWnd *parent, int count, _ptrList *channels, _netnode *node, long nodeIndex)
    : CDlgCommon(IDD_SMARTMODUTILS, parent), m_Count(count), m_pChannels(channels), m_pNode(node),
      m_NodeIndex(nodeIndex), m_UserData(static_cast<size_t>(count > 0 ? count : 0), nullptr),
      m_PassThru(static_cast<size_t>(count > 0 ? count : 0), nullptr),
      m_pShared(channels != nullptr && channels->data != nullptr ? static_cast<_genchan *>(channels->data)->Shared
                                                                : nullptr) {}

// Each row owns two key/value lists, its generated user data and its pass-through entries, and
// both are released here.
CDlgSmartModUtils::~CDlgSmartModUtils() {
    for (_ptrList *&l : m_UserData) KeyValueListDest(&l);
    for (_ptrList *&l : m_PassThru) KeyValueListDest(&l);
}

void CDlgSmartModUtils::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_UTILLIST, m_List);
}

_genchan *CDlgSmartModUtils::Channel(int row) const {
    return static_cast<_genchan *>(PtrListIndexed(m_pChannels, row));
}

BOOL CDlgSmartModUtils::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Before any row is added, the list gets its column kinds and highlight style, then three
    // columns whose widths FillChannelList sizes.
    static const unsigned char kTypes[3] = {0, 0, 2};
    m_List.SetColumnTypes(kTypes, 3);
    m_List.SetHighlightType(2);
    m_List.InsertColumn(0, "Channel ID    ", LVCFMT_LEFT);
    m_List.InsertColumn(1, "Connector", LVCFMT_LEFT);
    m_List.InsertColumn(2, "PassThru Count", LVCFMT_LEFT);
    const _genchan *first = Channel(0);
    SetDlgItemText(IDC_UTILNODE, FormatString("Network Node = %s", first != nullptr ? first->NodeName : "").c_str());
    CheckDlgButton(IDC_OPTPROGRAM, BST_CHECKED);
    // User data must be built before the list is filled, because the pass-through count column
    // reads m_PassThru.
    BuildUserData();
    std::vector<long> all;
    // Every row starts selected, so running an option straight away acts on all channels.
    for (int i = 0; i < m_Count; ++i) all.push_back(i);
    FillChannelList(m_Count, all.data());
    return TRUE;
}

// Rebuilds both lists of every row from scratch: the generated settings stamped with today's date,
// and a copy of the UserData list of the module HlssModuleAt finds for the channel, left empty
// when it finds none.
void CDlgSmartModUtils::BuildUserData() {
    char date[16] = "**/**/**", pattern[16] = "**/**/**";
    GetCurrDate(date, pattern);
    for (int i = 0; i < m_Count; ++i) {
        _genchan *c = Channel(i);
        KeyValueListDest(&m_UserData[static_cast<size_t>(i)]);
        KeyValueListDest(&m_PassThru[static_cast<size_t>(i)]);
        if (c == nullptr) continue;
        HlssUserDataList(c, date, &m_UserData[static_cast<size_t>(i)]);
        if (const _smartmod *m = HlssModuleAt(c)) KeyValueListCopy(&m_PassThru[static_cast<size_t>(i)], m->UserData);
    }
}

// Lists every channel whatever count is; count and rows only choose which rows are selected
// afterwards.
void CDlgSmartModUtils::FillChannelList(long count, const long *rows) {
    m_List.DeleteAllItems();
    for (int i = 0; i < m_Count; ++i) {
        const _genchan *c = Channel(i);
        const int row = m_List.InsertItem(i, c != nullptr ? ChnFirstID(c) : "");
        m_List.SetItemText(row, 1, c != nullptr ? c->ConnID : "");
        // The third column shows how many pass-through entries the row holds, for example 3 after
        // three were added.
        m_List.SetItemText(row, 2, FormatString("%ld", static_cast<long>(Count(m_PassThru[static_cast<size_t>(i)]))).c_str());
    }
    m_List.SetSelectedItems(count, rows);
    for (int col = 0; col < 3; ++col) m_List.SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
    ShowCount();
}

void CDlgSmartModUtils::ShowCount() {
    SetDlgItemText(IDC_UTILCOUNT, FormatString("Count = %ld", static_cast<long>(m_List.GetSelectedCount())).c_str());
}

void CDlgSmartModUtils::OnListClick(NMHDR *, LRESULT *result) {
    ShowCount();
    if (result != nullptr) *result = 0;
}

std::vector<long> CDlgSmartModUtils::SelectedRows() {
    const long n = static_cast<long>(m_List.GetSelectedCount());
    std::vector<long> rows(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) m_List.GetSelectedItems(n, rows.data());
    return rows;
}

void CDlgSmartModUtils::OnOK() { Run(); }
void CDlgSmartModUtils::OnHelp() { ChnHelp(this, 1678); }

void CDlgSmartModUtils::Run() {
    // The first checked radio in this order picks the action. A checked Save Program File Images
    // matches none, so option stays 0 and Run does nothing beyond the selection check.
    static const int kOrder[] = {IDC_OPTPROGRAM, IDC_OPTPASSTHRU, IDC_OPTBLANK, IDC_OPTLED, IDC_OPTCHARDATA};
    int option = 0;
    for (int id : kOrder)
        if (IsDlgButtonChecked(id) == BST_CHECKED) {
            option = id;
            break;
        }
    std::vector<long> rows = SelectedRows();
    if (rows.empty()) {
        ChnMessage(this, F("TEXT_GENVIRT_NONE_SELECTED", "Smart Module"));
        return;
    }
    const long k = static_cast<long>(rows.size());
    switch (option) {
    case IDC_OPTPROGRAM: Program(0, k, rows.data()); break;
    case IDC_OPTBLANK:
        if (ChnMessage(this, T("TEXT_DLG_SM_BLANK_ASK"), ChnBox::Question) == IDYES) Program(1, k, rows.data());
        break;
    case IDC_OPTPASSTHRU: {
        if (k > 1) {
            ChnMessage(this, T("TEXT_DLG_SM_ONE_AT_A_TIME"));
            break;
        }
        const int row = static_cast<int>(rows[0]);
        // The pass-through budget is what the module's limit leaves after the row's own user data:
        // a limit of 4000 and 1500 bytes of user data leave 2500.
        const int budget =
            static_cast<int>(kSmartModuleLimit) - GetSmartUserDataTextLen(m_UserData[static_cast<size_t>(row)]);
        // After an accepted edit the list is refilled to update the count column, keeping the
        // selection.
        if (EditPassThru(row, budget)) FillChannelList(k, rows.data());
        break;
    }
    case IDC_OPTLED: LedLocate(k, rows.data()); break;
    case IDC_OPTCHARDATA:
        if (k > 1) ChnMessage(this, T("TEXT_DLG_SM_ONE_AT_A_TIME"));
        else ViewCharData(static_cast<int>(rows[0]));
        break;
    default: break;
    }
}

// Programs or blanks each selected module in turn over one link held for the whole run. Blanking
// sends empty text; programming sends the row's user data followed by its pass-through entries.
void CDlgSmartModUtils::Program(int blank, long count, const long *rows) {
    InitKIVWait();
    long programmed = 0;
    {
        // The link closes at the end of this block, before the outer wait display ends and the
        // summary appears.
        NodeLink link(m_pNode, m_NodeIndex, m_pShared);
        if (!link.open()) {
            ExitKIVWait();
            return;
        }
        for (long j = 0; j < count; ++j) {
            _genchan *c = Channel(static_cast<int>(rows[j]));
            if (c == nullptr) continue;
            const size_t i = static_cast<size_t>(rows[j]);
            std::string text;
            bool done = false;
            // Text over the module's limit skips this module with an error, and the module counts
            // as not done.
            if (!blank && !HlssUserDataText(m_UserData[i], m_PassThru[i], &text)) {
                ChnMessage(this, F("TEXT_DLG_SM_TOO_BIG", static_cast<int>(kSmartModuleLimit)), ChnBox::Error);
            } else {
                void *wait = nullptr;
                InitKIVWaitMsg(&wait, F("TEXT_DLG_SM_PROGRAM_WAIT", kTitle, static_cast<int>(j + 1),
                                        static_cast<int>(count))
                                          .c_str());
                int32_t verified = 0, status = 0;
                const int sent = ProgHlssSmartModule(c, text.c_str(), m_pShared, &verified, &status);
                ExitKIVWaitMsg(wait);
                // A broken link ends the run; the modules done so far are counted.
                if (!sent) break;
                // A module counts as programmed only when the send reports both a verified write
                // and a nonzero status.
                done = verified != 0 && status != 0;
                if (done) ++programmed;
            }
            // After a module that was not done, and with more still to go, the user decides
            // whether to go on; a refusal ends the run.
            if (j + 1 < count && !done &&
                ChnMessage(this, T("TEXT_DLG_SM_PROCEED_ASK"), ChnBox::Question) != IDYES)
                break;
        }
    }
    ExitKIVWait();
    ChnMessage(this, F("TEXT_DLG_SM_SUMMARY", programmed));
    if (programmed > 0) ChnMessage(this, T("TEXT_DLG_SM_QUERY_ADVICE"));
}

// The editor works on a copy, so Cancel leaves the row's entries unchanged. On OK the copy
// replaces them and the old list is freed.
int CDlgSmartModUtils::EditPassThru(int row, int budget) {
    _ptrList *copy = nullptr;
    KeyValueListCopy(&copy, m_PassThru[static_cast<size_t>(row)]);
    if (CDlgPassThruEdit(this, &copy, budget).DoModal() != IDOK) {
        KeyValueListDest(&copy);
        return 0;
    }
    KeyValueListDest(&m_PassThru[static_cast<size_t>(row)]);
    m_PassThru[static_cast<size_t>(row)] = copy;
    return 1;
}

// Blinks the LEDs of all selected modules together until the user ends the display or a command
// fails, holding the link the whole time.
void CDlgSmartModUtils::LedLocate(long count, const long *rows) {
    InitKIVWait();
    NodeLink link(m_pNode, m_NodeIndex, m_pShared);
    if (!link.open()) {
        ExitKIVWait();
        return;
    }
    _ptrList *list = nullptr;
    // A temporary list of the selected channels, built only to form the device set that is checked
    // and blinked here.
    for (long j = 0; j < count; ++j) PtrListAdd(&list, Channel(static_cast<int>(rows[j])));
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    const bool ok = VerifyHlssChanHardware(m_pShared, &set) != 0;
    ExitKIVWait();
    if (ok) {
        const _genchan *one = Channel(static_cast<int>(rows[0]));
        // The prompt names the connector for a single module and shows [Group] for several.
        const std::string label = count == 1 && one != nullptr ? one->ConnID : "[Group]";
        TSpeKIVCardDevMember member{};
        FormGenCardDevMember(&set, 112, &member);
        // One state word per device, all starting at 0, passed with each LED command.
        std::vector<uint32_t> leds(static_cast<size_t>(member.DevCount > 0 ? member.DevCount : 0), 0);
        void *display = nullptr;
        CreateWaitForExit(&display, F("TEXT_DLG_SM_LOCATE", label.c_str()).c_str());
        MiStCommObject *comm = m_pShared->CommLink;
        bool acknowledged = false;
        for (;;) {
            int32_t status = 0;
            // The flag is reset on each pass, so the failure message appears whenever the last
            // pass stopped before both its on and off commands succeeded, even after earlier good
            // cycles.
            acknowledged = false;
            if (!HlssSmartLEDControl(comm, 1, static_cast<int>(leds.size()), member.DevCount, member.DevList,
                                     leds.data(), &status) ||
                status == 0)
                break;
            const int goOn = UpdateWaitForExit(display, 1);
            TickWait(kLedOnMs);
            if (!HlssSmartLEDControl(comm, 0, static_cast<int>(leds.size()), member.DevCount, member.DevList,
                                     leds.data(), &status) ||
                status == 0)
                break;
            acknowledged = true;
            // The display's end is seen after the LEDs are off again: the cycle ends whole.
            if (!goOn || !UpdateWaitForExit(display, 0)) break;
            TickWait(kLedOffMs);
        }
        if (!acknowledged) ChnMessage(this, F("TEXT_DLG_SM_LOCATE_FAILED", label.c_str()));
        DestroyWaitForExit(display);
    }
    FreeCardDevLists(&set);
    PtrListDest(&list);
}

// Shows one module's characterization block in a message box. The hardware check covers every
// channel of the dialog, not only this row.
void CDlgSmartModUtils::ViewCharData(int row) {
    InitKIVWait();
    NodeLink link(m_pNode, m_NodeIndex, m_pShared);
    if (!link.open()) {
        ExitKIVWait();
        return;
    }
    const bool ok = VerifyChannels(m_pShared, m_pChannels);
    _genchan *c = Channel(row);
    const int type = c != nullptr ? static_cast<_hlssxdcr *>(c->XdcrRec)->SmartType : 0;
    // The block size follows the module type. A type that is neither a bridge nor 5 reads nothing
    // and returns quietly.
    const size_t bytes = IsSmartBridgeType(type) ? kSmartBridgeCharBytes : type == 5 ? kSmartTCCharBytes : 0;
    if (!ok || bytes == 0) {
        ExitKIVWait();
        return;
    }
    // The block is read into a buffer of its exact size.
    std::vector<uint8_t> block(bytes, 0);
    int32_t status = 0;
    const int read = HlssSmartCharDataRead(m_pShared->CommLink, c->ConnID, static_cast<uint32_t>(type),
                                           static_cast<uint32_t>(bytes), block.data(), &status);
    ExitKIVWait();
    // The text appears only when the read succeeded and its status is nonzero; otherwise nothing
    // is shown.
    if (read && status != 0)
        ::MessageBox(ChnOwner(this), SmartCharDataText(type, block.data(), block.size()).c_str(),
                     T("TEXT_DLG_SM_INFO_CAPTION").c_str(), MB_OK);
}

// ---------------------------------------------------------------------------------
// Dialog 482

BEGIN_MESSAGE_MAP(CDlgPassThruEdit, CDlgCommon)
ON_BN_CLICKED(IDC_PTADD, OnAdd)
ON_BN_CLICKED(IDC_PTEDIT, OnEdit)
ON_BN_CLICKED(IDC_PTDEL, OnDel)
END_MESSAGE_MAP()

CDlgPassThruEdit::CDlgPassThruEdit(CWnd *parent, _ptrList **list, int budget)
    : CDlgCommon(IDD_PASSTHRUEDIT, parent), m_pList(list), m_Count(Count(*list)), m_Budget(budget) {}

BOOL CDlgPassThruEdit::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    FillEntries(-1);
    return TRUE;
}

CListBox *CDlgPassThruEdit::Lines() { return static_cast<CListBox *>(GetDlgItem(IDC_PTLIST)); }

// Lists every entry and then one blank row, recounting m_Count along the way. Selecting the blank
// row lets Add append: with 3 entries it is row 3, and an entry added there goes to the end.
void CDlgPassThruEdit::FillEntries(int row) {
    CListBox *lines = Lines();
    lines->SetRedraw(FALSE);
    lines->ResetContent();
    m_Count = 0;
    for (_ptrList *p = *m_pList; p != nullptr; p = p->next, ++m_Count)
        lines->AddString(EntryText(static_cast<_keyvalue *>(p->data)).c_str());
    lines->AddString("");
    lines->SetRedraw(TRUE);
    // A negative row selects the first entry, if there is one. After OnDel deletes row 0, its row
    // minus one is -1, which lands here.
    if (row < 0) {
        if (m_Count > 0) lines->SetCurSel(0);
    } else {
        lines->SetCurSel(row);
    }
    GetDlgItem(IDC_PTDEL)->EnableWindow(m_Count > 0);
}

void CDlgPassThruEdit::OnAdd() {
    int at = Lines()->GetCurSel();
    if (at < 0) at = 0; // no selection inserts at the front
    _keyvalue *entry = nullptr;
    // The new entry starts as the UI_ prefix. A cancelled dialog or a missing entry leaves the
    // list unchanged.
    if (CDlgPassThruEntry(this, *m_pList, &entry, "UI_").DoModal() != IDOK || entry == nullptr) return;
    PtrListInsert(m_pList, entry, at);
    ++m_Count;
    GetDlgItem(IDC_PTDEL)->EnableWindow(TRUE);
    FillEntries(at);
}

void CDlgPassThruEdit::OnEdit() {
    const int at = Lines()->GetCurSel();
    // No selection and the blank last row are both ignored, as in OnDel.
    if (at < 0 || at >= m_Count) return;
    _keyvalue *old = Entry(*m_pList, at);
    _keyvalue *entry = nullptr;
    // An entry read back from a module may be longer than the edit takes: it opens whole.
    if (CDlgPassThruEntry(this, *m_pList, &entry, EntryText(old)).DoModal() != IDOK || entry == nullptr) return;
    // The replacement takes the old entry's place: the node is dropped, the old record freed, and
    // the new one inserted at the same index.
    PtrListIdxDelete(m_pList, at, 0);
    FreeEntry(old);
    PtrListInsert(m_pList, entry, at);
    FillEntries(at);
}

void CDlgPassThruEdit::OnDel() {
    const int at = Lines()->GetCurSel();
    if (at < 0 || at >= m_Count) return;
    _keyvalue *old = Entry(*m_pList, at);
    if (ChnMessage(this, F("TEXT_DLG_SM_DELETE_ASK", old->key != nullptr ? old->key : ""), ChnBox::Question) != IDYES)
        return;
    PtrListIdxDelete(m_pList, at, 0);
    FreeEntry(old);
    --m_Count;
    GetDlgItem(IDC_PTDEL)->EnableWindow(m_Count > 0);
    FillEntries(at - 1);
}

// Size and duplicate checks run only on OK, not as each entry is added or edited.
int CDlgPassThruEdit::CheckEntries() {
    const int size = GetSmartUserDataTextLen(*m_pList);
    if (size > m_Budget) {
        // The message gives the overshoot: 2600 bytes against a budget of 2500 reports 100.
        ChnMessage(this, F("TEXT_DLG_SM_OVER_LIMIT", size - m_Budget));
        return 0;
    }
    // Every pair is compared once, case-sensitively, and entries without a key never count as
    // duplicates.
    for (_ptrList *p = *m_pList; p != nullptr; p = p->next)
        for (_ptrList *q = p->next; q != nullptr; q = q->next) {
            const auto *a = static_cast<_keyvalue *>(p->data), *b = static_cast<_keyvalue *>(q->data);
            if (a->key != nullptr && b->key != nullptr && strcmp(a->key, b->key) == 0) {
                ChnMessage(this, F("TEXT_DLG_SM_DUPLICATE", a->key));
                return 0;
            }
        }
    return 1;
}

void CDlgPassThruEdit::OnOK() {
    if (CheckEntries()) EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------
// Dialog 483

CDlgPassThruEntry::CDlgPassThruEntry(CWnd *parent, _ptrList * /*list*/, _keyvalue **entry, const std::string &initial)
    : CDlgCommon(IDD_PASSTHRUENTRY, parent), m_pEntry(entry), m_Initial(initial) {}

BOOL CDlgPassThruEntry::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // A longer entry (read back from a module) is shown whole and may be kept so.
    static_cast<CEdit *>(GetDlgItem(IDC_PTENTRY))
        ->LimitText(static_cast<UINT>(m_Initial.size() > 254 ? m_Initial.size() : 254));
    SetDlgItemText(IDC_PTENTRY, m_Initial.c_str());
    return TRUE;
}

// Splits the text at its first equals sign, so the value may itself contain one and may be empty.
// The sign must sit at index 4 or later: UI_A=1 passes, but UI_=1 does not.
int CDlgPassThruEntry::ReadEntry() {
    const std::string text = ChnItemText(this, IDC_PTENTRY);
    const size_t eq = text.find('=');
    if (text.empty() || eq == std::string::npos || eq < 4) {
        ChnMessage(this, T("TEXT_DLG_SM_NEED_EQUALS"));
        return 0;
    }
    const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    if (!ValidSMPassThruKeyword(m_hWnd, key.c_str(), nullptr, nullptr)) return 0;
    *m_pEntry = NewEntry(key, value);
    return *m_pEntry != nullptr ? 1 : 0;
}

void CDlgPassThruEntry::OnOK() {
    if (ReadEntry()) EndDialog(IDOK);
}
