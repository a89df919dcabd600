// What every data mode dialog shares: the numbered texts and the option names split from
// them, boxes and help, the common base dialog with its list fillers and common checks,
// and the single-dialog entry.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "datadlg.h"
#include "format.h"
#include "qemids.h"
#include "qemlookup.h"

namespace {

// Size of the String table; DatString answers "" for any number outside 0 to 149 and for a slot
// left empty.
constexpr int kSlots = 150;

// The numbers the dialogs name their texts by and the keys of the library's message
// file that hold them.
const QemNumberedText kNumbered[] = {
#include "datatexts.inc"
};

// An option name array of the data mode library and the text it is split from.
struct Split {
    // Number of the String slot whose text holds this array's names, separated by '|'.
    int text;
    char **names;
    // How many names the array holds; a text with more parts than this is left unsplit.
    int count;
};
// The counts here must equal the library arrays' sizes: names are written from index 0 up to count
// - 1, and trigNameCount relies on the 4 and 2 given for the trigger condition arrays.
const Split kSplits[] = {
    {2, RC_FloatStoreType, 3}, {3, RC_HistMode, 3},     {4, RC_StdTrigCond, 4},
    {5, RC_BrsTrigCond, 2},    {6, RC_BinType, 2},      {16, RC_BWOMode, 5},
    {17, RC_BWOModeAbbr, 5},   {18, RC_BWOState, 2},    {117, RC_BWOPowerAbbr, 2},
};
constexpr int kNumSplits = sizeof kSplits / sizeof kSplits[0];

// What the arrays held before (the library's own empty names), and the copies the names
// now point into: the library outlives this companion, so its arrays get their own
// names back before the copies go.
struct SplitState {
    // The array's own pointers, saved on the first fill only, so a later fill or the unload can
    // always put back the library's names.
    std::vector<char *> before;
    // The strdup'd text the split names point into; it must stay alive as long as the array uses
    // those names.
    char *copy = nullptr;
};
SplitState g_split[kNumSplits];
// Set by the first fill even when every text is empty, so DatString does not retry the load on
// every call.
bool g_filled = false;

} // namespace

// Kept inside this library (hidden): every desktop library has a table of this name.
char *String[kSlots];

namespace {

// Puts each array's saved pointers back before freeing the copy they were pointing into; an array
// that was never filled has no saved pointers and is left as it is.
void restoreNames() {
    for (int s = 0; s < kNumSplits; ++s) {
        SplitState &st = g_split[s];
        for (size_t i = 0; i < st.before.size(); ++i)
            kSplits[s].names[i] = st.before[i];
        free(st.copy);
        st.copy = nullptr;
    }
}

// Loads the numbered texts, then rebuilds each option array from scratch: the original names are
// put back and the old copy freed, so calling it again (install after a first use) does not leak
// or leave names pointing into freed text.
void fillTexts() {
    QemLoadNumberedTexts(String, kSlots, kNumbered, sizeof kNumbered / sizeof kNumbered[0]);
    for (int s = 0; s < kNumSplits; ++s) {
        const Split &sp = kSplits[s];
        SplitState &st = g_split[s];
        // Saved only once, so a refill keeps the library's originals rather than the pointers of
        // an earlier split.
        if (st.before.empty())
            st.before.assign(sp.names, sp.names + sp.count);
        for (int i = 0; i < sp.count; ++i)
            sp.names[i] = st.before[static_cast<size_t>(i)];
        free(st.copy);
        st.copy = nullptr;
        const char *text = String[sp.text];
        // A missing or empty text keeps the library's own names.
        if (text == nullptr || text[0] == '\0')
            continue;
        // Parts are '|' separators plus one: "A|B|C" gives 3 and fits RC_HistMode (3), while
        // "A|B|C|D" would give 4 and that text is skipped.
        int parts = 1;
        for (const char *p = text; *p; ++p)
            parts += *p == '|';
        // More names than the array holds: the text is not split (it would overflow).
        if (parts > sp.count)
            continue;
        // The split works on a private copy, because the names are kept pointing into it after
        // this returns.
        st.copy = strdup(text);
        MakeResStrArray(st.copy, sp.names);
    }
    g_filled = true;
}

// A static object whose destructor runs when this library unloads: names are restored before the
// copies and the table texts are freed, since the data mode library's arrays outlive this one.
struct Unload {
    ~Unload() {
        restoreNames();
        QemFreeNumberedTexts(String, kSlots);
    }
} g_unload;

// Two passes: the first vsnprintf on a copy of the list only measures, because a va_list used once
// cannot be reused. "%d items" with 12 measures 8, allocates 9 for the terminator and trims back
// to 8.
std::string vformat(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    // An empty format or a formatting error both give "".
    if (n <= 0)
        return "";
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

// Safe to call more than once; each call reloads the texts and re-splits the arrays.
QEM_CAPI int DataUiInstall(void) {
    fillTexts();
    return 1;
}

const char *DatString(int number) {
    // Filled at first use when the program did not install it: the program loads the
    // message table after the libraries.
    if (!g_filled)
        fillTexts();
    // Negative numbers, numbers of 150 and up and unfilled slots all read as "".
    if (number < 0 || number >= kSlots || String[number] == nullptr)
        return "";
    return String[number];
}

// Picks a parent for boxes and help in order: the given window if it has a handle, then the active
// window, then the main window, else no owner.
HWND DatOwner(CWnd *wnd) {
    if (wnd != nullptr && wnd->m_hWnd != nullptr)
        return wnd->m_hWnd;
    if (HWND active = ::GetActiveWindow())
        return active;
    CWnd *main = AfxGetMainWnd();
    return main != nullptr ? main->m_hWnd : nullptr;
}

// Returns the MessageBox result, such as IDOK or IDYES, for callers that ask a question.
int DatMessage(CWnd *owner, const std::string &text, int caption, UINT type) {
    return ::MessageBox(DatOwner(owner), text.c_str(), DatString(caption), type);
}

// The variadic arguments must match the conversions in that number's text; an empty text formats
// to "".
std::string DatFormat(int number, ...) {
    va_list args;
    va_start(args, number);
    std::string out = vformat(DatString(number), args);
    va_end(args);
    return out;
}

void DatHelp(CWnd *owner, DWORD context) { QemHelp(DatOwner(owner), context, DatString(kDatNoHelp)); }

// The text is cut by bytes; a limit of 0 or less leaves it whole.
std::string DatItemText(CWnd *dlg, int id, int limit) {
    CString t;
    dlg->GetDlgItemText(id, t);
    std::string s = t.str();
    if (limit > 0 && s.size() > static_cast<size_t>(limit))
        s.resize(static_cast<size_t>(limit));
    return s;
}

// Skips leading blanks and tabs: "  CH1  float 10" gives "CH1". With no blank after the word, the
// length passed is huge and substr stops at the end. This is what strips the "  ?" and " [?] ?"
// markers the fillers add.
std::string DatFirstWord(const std::string &entry) {
    const size_t start = entry.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return entry.substr(start, entry.find_first_of(" \t", start) - start);
}

// snprintf cuts an over-long text to size - 1 bytes and always terminates; a null destination or
// zero size writes nothing.
void DatCopy(char *dest, size_t size, const std::string &text) {
    if (dest != nullptr && size > 0)
        snprintf(dest, size, "%s", text.c_str());
}

// The spec text is rebuilt only on OK. A cancel returns 0, but checks that ran on an earlier OK
// may already have written fields into the item.
int DatRunConfig(CDialog &dlg, _gendata *item, void (*specText)(_gendata *)) {
    if (dlg.DoModal() != IDOK)
        return 0;
    specText(item);
    return 1;
}

// ---------------------------------------------------------------------------------

void clearInputs(_gendata *d) {
    // Afterwards the list pointer is null and the count zero, the state every later setInputs
    // starts from.
    DeleteChanList(&d->NumInputs, d->Inputs);
    d->Inputs = nullptr;
    d->NumInputs = 0;
}

// Each ID gets its own zeroed buffer of QEM_ITEM_ID_SIZE bytes, longer IDs are cut, and the count
// is set once all entries are in place.
void setInputs(_gendata *d, const std::vector<std::string> &ids) {
    clearInputs(d);
    if (ids.empty())
        return;
    d->Inputs = static_cast<char **>(calloc(ids.size(), sizeof(char *)));
    for (size_t i = 0; i < ids.size(); ++i) {
        d->Inputs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        DatCopy(d->Inputs[i], QEM_ITEM_ID_SIZE, ids[i]);
    }
    d->NumInputs = static_cast<int32_t>(ids.size());
}

namespace {

// A null prefix is never a time channel; the match is exact and case-sensitive.
bool isTimeChannel(const _gensoft *s) { return s->Prefix != nullptr && strcmp(s->Prefix, "TIMECHAN") == 0; }

// Two condition names for TrigSet 2, four for TrigSet 1, none for any other value, which leaves
// the trigger option box empty.
int trigNameCount(const _gendata *d) { return d->TrigSet == 2 ? 2 : d->TrigSet == 1 ? 4 : 0; }
// For a TrigSet other than 1 or 2 the array returned is paired with a count of 0 and never read.
char *const *trigNames(const _gendata *d) { return d->TrigSet == 2 ? RC_BrsTrigCond : RC_StdTrigCond; }

} // namespace

// The selection handlers below only touch controls that exist for the item's kind.
BEGIN_MESSAGE_MAP(CDlgGenData, CDialog)
ON_CBN_SELCHANGE(IDC_DM_NODE, OnSelChangeNetNode)
ON_LBN_SELCHANGE(IDC_DM_INPUTS, OnSelChangeInputs)
ON_LBN_SELCHANGE(IDC_DM_SLAVES, OnSelChangeSlaves)
ON_CBN_SELCHANGE(IDC_DM_TRIGOPT, OnSelChangeTrigOption)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDlgDataType, CDlgGenData)
ON_BN_CLICKED(IDC_DM_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgGenData::CDlgGenData(UINT templateId, CWnd *parent, _gendata *item, int timeChanOption)
    : CDialog(templateId, parent), m_MessageInput(item->MessageInput), m_TimeChanOption(timeChanOption),
      m_pItem(item), m_pShared(item->Shared) {
    // The controls made follow the item's kind: a message input gets just the message combo and no
    // trigger controls or count; a master-first item gets a master combo and slave list; any other
    // gets one input list. The rest stay null, which DoDataExchange and the handlers test.
    m_pNetNode = new CComboBox;
    m_pID = new CEdit;
    if (m_MessageInput) {
        m_pMsgInput = new CComboBox;
    } else if (item->MasterFirst) {
        m_pMaster = new CComboBox;
        m_pSlaves = new CListBoxEx;
    } else {
        m_pInputs = new CListBoxEx;
    }
    if (!m_MessageInput) {
        m_pTrigOption = new CComboBox;
        m_pTrigChan = new CComboBox;
        m_pCount = new CStatic;
    }
    if (m_TimeChanOption)
        m_pTimeChan = new CComboBox;
}

// Every pointer is either owned here or null, so deleting them all is enough.
CDlgGenData::~CDlgGenData() {
    delete m_pNetNode;
    delete m_pID;
    delete m_pMsgInput;
    delete m_pMaster;
    delete m_pSlaves;
    delete m_pInputs;
    delete m_pTrigOption;
    delete m_pTrigChan;
    delete m_pCount;
    delete m_pTimeChan;
}

// Binds only the controls the constructor created; the template must carry exactly those control
// IDs.
void CDlgGenData::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DM_NODE, *m_pNetNode);
    DDX_Control(dx, IDC_DM_ID, *m_pID);
    if (m_pMsgInput != nullptr)
        DDX_Control(dx, IDC_DM_MSGINPUT, *m_pMsgInput);
    if (m_pMaster != nullptr)
        DDX_Control(dx, IDC_DM_MASTER, *m_pMaster);
    if (m_pSlaves != nullptr)
        DDX_Control(dx, IDC_DM_SLAVES, *m_pSlaves);
    if (m_pInputs != nullptr)
        DDX_Control(dx, IDC_DM_INPUTS, *m_pInputs);
    if (m_pTrigOption != nullptr) {
        DDX_Control(dx, IDC_DM_TRIGOPT, *m_pTrigOption);
        DDX_Control(dx, IDC_DM_TRIGCHAN, *m_pTrigChan);
        DDX_Control(dx, IDC_DM_COUNT, *m_pCount);
    }
    if (m_pTimeChan != nullptr)
        DDX_Control(dx, IDC_DM_TIMECHAN, *m_pTimeChan);
}

BOOL CDlgGenData::OnInitDialog() {
    CDialog::OnInitDialog();
    // One byte is left for the terminator of the item's ID field.
    m_pID->LimitText(QEM_ITEM_ID_SIZE - 1);
    // Only a non-empty node name can be missing; an item with no name yet takes the first node
    // below.
    bool notFound = m_pItem->NodeName[0] != '\0';
    int position = -1;
    _netnode *node = m_pShared != nullptr ? m_pShared->NodeList : nullptr;
    // Stops at whichever ends first, the node count or the Next chain.
    for (uint32_t i = 0; m_pShared != nullptr && i < m_pShared->NumNodes && node != nullptr; ++i, node = node->Next) {
        m_pNetNode->AddString(node->NodeName);
        if (strcmp(node->NodeName, m_pItem->NodeName) == 0) {
            position = static_cast<int>(i);
            notFound = false;
        }
    }
    // A stored node absent from the setup is treated as an error: the dialog closes with IDCANCEL
    // before any list is filled.
    if (notFound) {
        ::MessageBox(DatOwner(this), "Data Mode has a Node Name that is not in the node list!", "Qem Development Error",
                     MB_OK | MB_ICONERROR);
        EndDialog(IDCANCEL);
        return FALSE;
    }
    // With no stored name, the first node is selected and its name copied into the item, since
    // every filler matches channels against the item's node name. With an empty node list the name
    // stays "".
    if (position < 0) {
        m_pNetNode->SetCurSel(0);
        DatCopy(m_pItem->NodeName, sizeof m_pItem->NodeName, DatItemText(this, IDC_DM_NODE, QEM_NODENAME_SIZE - 1));
    } else {
        m_pNetNode->SetCurSel(position);
    }
    m_pID->SetWindowText(m_pItem->ID);
    // The trigger controls are filled before the inputs, in the same order as OnSelChangeNetNode.
    if (!m_MessageInput) {
        fillNames(*m_pTrigOption, trigNames(m_pItem), trigNameCount(m_pItem), m_pItem->TrigCond);
        FillTriggerChannels();
    }
    if (m_MessageInput)
        FillMessageInputs();
    else if (m_pItem->MasterFirst)
        FillMasterSlaveLists();
    else
        FillInputChannels();
    FillTimeChannels();
    return TRUE;
}

// Rows are added in index order into a box without sorting, so a row number equals the option
// index; CheckCommonFields reads TrigCond back as GetCurSel. An out-of-range index leaves no
// selection.
void CDlgGenData::fillNames(CComboBox &combo, char *const *names, int count, int select) {
    combo.ResetContent();
    for (int i = 0; i < count; ++i)
        combo.AddString(names[i] != nullptr ? names[i] : "");
    combo.SetCurSel(select >= 0 && select < count ? select : -1);
}

// A non-zero time flag skips the hardware channels entirely and keeps only soft items with the
// TIMECHAN prefix; a zero flag keeps only soft items without it. Master and time flags are passed
// to the library's type check.
template <class F> void CDlgGenData::forEachInput(int32_t master, int32_t time, F &&take) {
    TSharedGlobal *g = m_pShared;
    // The time input comes from the node's time channels only.
    for (uint32_t i = 0; g != nullptr && !time && i < static_cast<uint32_t>(g->NumChan); ++i) {
        const _genchan *c = g->ChanItems[i];
        // Hardware channels are checked once per channel, since all their IDs share the channel's
        // data type.
        if (c->IsMessage || strcmp(c->NodeName, m_pItem->NodeName) != 0 ||
            !DatServices().InputTypeAllowed(m_pItem, master, time, c->ChanDataType))
            continue;
        for (int k = 0; k < c->NumIDs; ++k)
            take(Candidate{c->IDs[k], c->ChanDataType, c->SampleRate});
    }
    for (uint32_t i = 0; g != nullptr && i < g->NumSoft; ++i) {
        const _gensoft *s = g->SoftItems[i];
        if (s->IsMessage || strcmp(s->NodeName, m_pItem->NodeName) != 0 || isTimeChannel(s) != (time != 0))
            continue;
        for (int k = 0; k < s->NumIDs; ++k) {
            // The first output's type is the channel's own; only later outputs can have
            // types of their own, looked up by ID (a lookup per output would cost a pass
            // over the setup's tables each).
            int32_t type = s->ChanDataType;
            if (k > 0)
                GetChanDataType(s->IDs[k], g, &type);
            if (DatServices().InputTypeAllowed(m_pItem, master, time, type))
                take(Candidate{s->IDs[k], type, s->SampleRate});
        }
    }
}

// Offers only logical, non-message channels on the item's node. The box is disabled for TrigSet 1
// with condition 0, the one case CheckCommonFields lets pass without a channel.
void CDlgGenData::FillTriggerChannels() {
    m_pTrigChan->LimitText(QEM_ITEM_ID_SIZE - 1);
    const bool enabled = !(m_pItem->TrigSet == 1 && m_pItem->TrigCond == 0);
    m_pTrigChan->EnableWindow(enabled);
    m_pTrigChan->ResetContent();
    bool notFound = m_pItem->TrigChan[0] != '\0';
    TSharedGlobal *g = m_pShared;
    auto add = [&](const char *id) {
        m_pTrigChan->AddString(id);
        if (strcmp(id, m_pItem->TrigChan) == 0)
            notFound = false;
    };
    for (uint32_t i = 0; g != nullptr && i < static_cast<uint32_t>(g->NumChan); ++i) {
        const _genchan *c = g->ChanItems[i];
        if (!c->IsMessage && c->IsLogical && strcmp(c->NodeName, m_pItem->NodeName) == 0)
            for (int k = 0; k < c->NumIDs; ++k)
                add(c->IDs[k]);
    }
    for (uint32_t i = 0; g != nullptr && i < g->NumSoft; ++i) {
        const _gensoft *s = g->SoftItems[i];
        if (!s->IsMessage && s->IsLogical && strcmp(s->NodeName, m_pItem->NodeName) == 0)
            for (int k = 0; k < s->NumIDs; ++k)
                add(s->IDs[k]);
    }
    // A stored channel not found on the node is still added, so it is not silently lost.
    if (notFound)
        m_pTrigChan->AddString(m_pItem->TrigChan);
    // When disabled, the selection is cleared, which also blanks the edit text that
    // CheckCommonFields copies back into the item.
    if (m_pItem->TrigChan[0] != '\0' && enabled)
        m_pTrigChan->SetWindowText(m_pItem->TrigChan);
    else
        m_pTrigChan->SetCurSel(-1);
}

// Rows are appended in order into an unsorted list, so the number kept for an ID in `where` is its
// row. The first row wins for an ID offered twice. Stored inputs not offered are appended as bare
// IDs so they stay selected.
int CDlgGenData::fillInputList(CListBoxEx &list, int first) {
    list.ResetContent();
    std::vector<std::string> ids;
    std::unordered_map<std::string, int> where;
    forEachInput(0, 0, [&](const Candidate &c) {
        where.emplace(c.id, static_cast<int>(ids.size()));
        ids.emplace_back(c.id);
        list.AddString(QemInputEntryText(c.id, c.dataType, c.rate));
    });
    // A trailing time channel is not a list input and is left out of the selection.
    int last = m_pItem->NumInputs;
    if (m_TimeChanOption && m_pItem->HaveTimeChan)
        --last;
    std::vector<int> positions;
    for (int i = first; i < last; ++i) {
        const char *id = m_pItem->Inputs[i];
        auto it = where.find(id);
        if (it == where.end()) {
            it = where.emplace(id, static_cast<int>(ids.size())).first;
            ids.emplace_back(id);
            list.AddString(id);
        }
        positions.push_back(it->second);
    }
    if (!positions.empty())
        list.SetSelState(static_cast<int>(positions.size()), positions.data());
    showCount(list);
    // A stored input repeated maps to one row and is selected once: inputs A, B, A give three
    // positions, two selected rows and 1 dropped.
    const int dropped = static_cast<int>(positions.size()) - list.GetSelCount();
    return dropped > 0 ? dropped : 0;
}

void CDlgGenData::FillInputChannels() {
    // Message 43 reports how many duplicate inputs were dropped.
    if (const int dropped = fillInputList(*m_pInputs, 0))
        DatMessage(this, DatFormat(43, dropped));
}

// The item's first input is the master; the remaining inputs, from index 1, are selected in the
// slave list.
void CDlgGenData::FillMasterSlaveLists() {
    m_pMaster->ResetContent();
    const char *first = m_pItem->NumInputs > 0 ? m_pItem->Inputs[0] : nullptr;
    bool notFound = first != nullptr;
    int chosen = -1;
    forEachInput(1, 0, [&](const Candidate &c) {
        const int row = m_pMaster->AddString(QemInputEntryText(c.id, c.dataType, c.rate));
        if (first != nullptr && strcmp(c.id, first) == 0) {
            chosen = row;
            notFound = false;
        }
    });
    // An unknown master gets the "  ?" marker; DatFirstWord recovers the bare ID on OK.
    if (notFound)
        chosen = m_pMaster->AddString((std::string(first) + "  ?").c_str());
    m_pMaster->SetCurSel(chosen);
    if (const int dropped = fillInputList(*m_pSlaves, 1))
        DatMessage(this, DatFormat(44, dropped));
}

// Message channels are offered without any data type check; an unknown stored input is kept as a
// bare entry.
void CDlgGenData::FillMessageInputs() {
    m_pMsgInput->ResetContent();
    const char *first = m_pItem->NumInputs > 0 ? m_pItem->Inputs[0] : nullptr;
    bool notFound = first != nullptr;
    int chosen = -1;
    auto add = [&](const char *id) {
        const int row = m_pMsgInput->AddString(id);
        if (first != nullptr && strcmp(id, first) == 0) {
            chosen = row;
            notFound = false;
        }
    };
    TSharedGlobal *g = m_pShared;
    for (uint32_t i = 0; g != nullptr && i < static_cast<uint32_t>(g->NumChan); ++i) {
        const _genchan *c = g->ChanItems[i];
        if (c->IsMessage && strcmp(c->NodeName, m_pItem->NodeName) == 0)
            for (int k = 0; k < c->NumIDs; ++k)
                add(c->IDs[k]);
    }
    for (uint32_t i = 0; g != nullptr && i < g->NumSoft; ++i) {
        const _gensoft *s = g->SoftItems[i];
        if (s->IsMessage && strcmp(s->NodeName, m_pItem->NodeName) == 0)
            for (int k = 0; k < s->NumIDs; ++k)
                add(s->IDs[k]);
    }
    if (notFound)
        chosen = m_pMsgInput->AddString(first);
    m_pMsgInput->SetCurSel(chosen);
}

void CDlgGenData::FillTimeChannels() {
    if (!m_TimeChanOption)
        return;
    m_pTimeChan->ResetContent();
    // Row 0 is "(None)" and the default; takeInputs recognises that text as no time channel.
    m_pTimeChan->AddString("(None)");
    int chosen = 0;
    bool notFound = m_pItem->HaveTimeChan != 0;
    const char *last = m_pItem->NumInputs > 0 ? m_pItem->Inputs[m_pItem->NumInputs - 1] : nullptr;
    forEachInput(0, 1, [&](const Candidate &c) {
        const int row = m_pTimeChan->AddString(QemInputEntryText(c.id, c.dataType, c.rate));
        if (last != nullptr && strcmp(c.id, last) == 0) {
            chosen = row;
            notFound = false;
        }
    });
    // An unknown stored time channel is appended with the " [?] ?" marker so it stays selected.
    if (notFound && last != nullptr)
        chosen = m_pTimeChan->AddString((std::string(last) + " [?] ?").c_str());
    m_pTimeChan->SetCurSel(chosen);
}

void CDlgGenData::showCount(CListBox &list) {
    char buf[32];
    snprintf(buf, sizeof buf, "%ld", static_cast<long>(list.GetSelCount()));
    // Message input dialogs have no count control, so nothing is shown for them.
    if (m_pCount != nullptr)
        m_pCount->SetWindowText(buf);
}

void CDlgGenData::showStorage(int32_t pcmStorage) {
    // CheckRadioButton needs the range in order; RAMDISK (24123) and PCCARD (24124) are
    // consecutive. Any non-zero flag means the PC card.
    CheckRadioButton(IDC_DM_RAMDISK, IDC_DM_PCCARD, pcmStorage ? IDC_DM_PCCARD : IDC_DM_RAMDISK);
}

int32_t CDlgGenData::takeStorage() { return IsDlgButtonChecked(IDC_DM_PCCARD) ? 1 : 0; }

// Null or empty units both give the "Units = ?" label.
void CDlgGenData::showHystLabel(const char *units) {
    const std::string text =
        units != nullptr && units[0] != '\0' ? FormatString("Hysteresis (%s):", units) : "Hysteresis (Units = ?):";
    SetDlgItemText(IDC_DM_HYSTLABEL, text.c_str());
}

int CDlgGenData::takeInputs(CListBox &list, const std::string *master) {
    std::string timeId;
    // The time box is read first because whether a time channel is set changes the count checked
    // next.
    if (m_TimeChanOption) {
        const std::string t = DatItemText(this, IDC_DM_TIMECHAN, 31);
        m_pItem->HaveTimeChan = t != "(None)" ? 1 : 0;
        if (m_pItem->HaveTimeChan)
            timeId = DatFirstWord(t);
    }
    const int selected = list.GetSelCount();
    // Example: with MaxInputs 8, seven slaves plus the master plus a time channel make 9, so
    // message 14 is shown and the item's input list is left unwritten.
    const long count = selected + (master != nullptr ? 1 : 0) + (m_pItem->HaveTimeChan && m_TimeChanOption ? 1 : 0);
    if (count > m_pItem->MaxInputs) {
        DatMessage(this, DatFormat(14, static_cast<short>(m_pItem->MaxInputs)));
        return 0;
    }
    std::vector<std::string> ids;
    if (master != nullptr)
        ids.push_back(*master);
    std::vector<int> rows(static_cast<size_t>(selected > 0 ? selected : 0));
    // At most 256 selected rows are read; later selections are ignored.
    if (!rows.empty())
        list.GetSelItems(selected < 256 ? selected : 256, rows.data());
    if (rows.size() > 256)
        rows.resize(256);
    for (int row : rows) {
        CString t;
        list.GetText(row, t);
        ids.push_back(DatFirstWord(t.str()));
    }
    if (m_TimeChanOption && m_pItem->HaveTimeChan)
        ids.push_back(timeId);
    // Order written: master, selected rows top to bottom, time channel last; the fillers read
    // Inputs[0] as the master and the last entry as the time channel.
    setInputs(m_pItem, ids);
    return 1;
}

int CDlgGenData::CheckCommonFields() {
    // Node and ID are written into the item before they are validated, so a failed check leaves
    // them changed; each failure returns 0 at the first problem.
    DatCopy(m_pItem->NodeName, sizeof m_pItem->NodeName, DatItemText(this, IDC_DM_NODE, QEM_NODENAME_SIZE - 1));
    if (m_pItem->NodeName[0] == '\0') {
        DatMessage(this, DatString(108));
        return 0;
    }
    DatCopy(m_pItem->ID, sizeof m_pItem->ID, DatItemText(this, IDC_DM_ID, QEM_ITEM_ID_SIZE - 1));
    if (!ValidIDName(m_pItem->ID, 1))
        return 0;
    if (DataIDExists(m_pItem->ID, m_pShared)) {
        DatMessage(this, DatString(45));
        return 0;
    }
    // Inputs are cleared before the new ones are read, so any failure below leaves the item with
    // no inputs.
    clearInputs(m_pItem);
    if (m_MessageInput) {
        const std::string id = DatItemText(this, IDC_DM_MSGINPUT, QEM_ITEM_ID_SIZE - 1);
        if (id.empty()) {
            DatMessage(this, DatString(15));
            return 0;
        }
        ValidString(id.c_str(), 0);
        setInputs(m_pItem, {id});
    } else if (m_pItem->MasterFirst) {
        const std::string text = DatItemText(this, IDC_DM_MASTER, 31);
        if (text.empty()) {
            DatMessage(this, DatString(46));
            return 0;
        }
        const std::string master = DatFirstWord(text);
        if (!takeInputs(*m_pSlaves, &master))
            return 0;
    } else {
        // A plain input list needs at least one selection; the master-first path accepts a master
        // with no slaves.
        if (m_pInputs->GetSelCount() <= 0) {
            DatMessage(this, DatString(15));
            return 0;
        }
        if (!takeInputs(*m_pInputs, nullptr))
            return 0;
    }
    if (!m_MessageInput) {
        // The combo row is the condition index (see fillNames); -1 when nothing is selected.
        m_pItem->TrigCond = m_pTrigOption->GetCurSel();
        DatCopy(m_pItem->TrigChan, sizeof m_pItem->TrigChan, DatItemText(this, IDC_DM_TRIGCHAN, QEM_ITEM_ID_SIZE - 1));
        ValidString(m_pItem->TrigChan, 0);
        // A channel is required for any TrigSet 1 condition except the first, and always for
        // TrigSet 2.
        const bool required = (m_pItem->TrigSet == 1 && m_pItem->TrigCond != 0) || m_pItem->TrigSet == 2;
        if (required && m_pItem->TrigChan[0] == '\0') {
            const int n = trigNameCount(m_pItem);
            // The condition name for message 47 is taken only for an index within the name array,
            // else "".
            const char *name = m_pItem->TrigCond >= 0 && m_pItem->TrigCond < n ? trigNames(m_pItem)[m_pItem->TrigCond] : "";
            DatMessage(this, DatFormat(47, name != nullptr ? name : ""));
            return 0;
        }
    }
    // The item is verified in this order; only items that are not message inputs get their rate
    // set, and only after every check passed.
    if (!GenData_Verify(m_hWnd, m_pItem, 1))
        return 0;
    if (m_TimeChanOption && !TimeChanVerify(m_hWnd, m_pItem))
        return 0;
    if (!m_MessageInput)
        GenData_SetRate(m_hWnd, m_pItem, 1, 1, 1);
    return 1;
}

// Reselecting the current node does nothing. A new node drops the inputs and trigger channel,
// which belong to the old node, and refills every list in the same order as OnInitDialog.
void CDlgGenData::OnSelChangeNetNode() {
    const std::string node = DatItemText(this, IDC_DM_NODE, QEM_NODENAME_SIZE - 1);
    if (node.empty() || node == m_pItem->NodeName)
        return;
    DatCopy(m_pItem->NodeName, sizeof m_pItem->NodeName, node);
    clearInputs(m_pItem);
    m_pItem->TrigChan[0] = '\0';
    if (!m_MessageInput)
        FillTriggerChannels();
    if (m_MessageInput)
        FillMessageInputs();
    else if (m_pItem->MasterFirst)
        FillMasterSlaveLists();
    else
        FillInputChannels();
    FillTimeChannels();
}

void CDlgGenData::OnSelChangeInputs() {
    if (m_pInputs != nullptr)
        showCount(*m_pInputs);
}

void CDlgGenData::OnSelChangeSlaves() {
    if (m_pSlaves != nullptr)
        showCount(*m_pSlaves);
}

// Only TrigSet 1 ties the channel box to the condition; under TrigSet 2 it always stays enabled.
void CDlgGenData::OnSelChangeTrigOption() {
    if (m_pItem->TrigSet != 1)
        return;
    m_pTrigChan->EnableWindow(m_pTrigOption->GetCurSel() != 0);
}
