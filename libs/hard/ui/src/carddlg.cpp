// The analog card option dialogs (high level, low level, smart-module high level and
// bridge cards) and the board task a card dialog runs on the device of its board.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hardui.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"
#include "qemchartext.h"
#include "qemlists.h"

namespace {

constexpr UINT IDD_HLBCONFIG = 721;
constexpr UINT IDD_LLBCONFIG = 722;
constexpr UINT IDD_HLSCONFIG = 731;
constexpr UINT IDD_BRGCONFIG = 737;

// The characterization blocks' lengths.
constexpr uint32_t kLoLevBlock = sizeof(LoLevCharData);
// These lengths equal the sizes asserted in qemchartext.h: 1788, 1248 and 1464 bytes.
constexpr uint32_t kHlssBlock = sizeof(HlssCharData);
constexpr uint32_t kBridgeBlock = sizeof(BridgeCharData);

// The high level card has only OK and Cancel; the other three cards share kCardItems, which
// includes the view button.
const AfxDlgItem kHlbItems[] = {
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 7, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 64, 7, 50, 14},
};
const AfxDlgItem kCardItems[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Card Options", 7, 7, 134, 36},
    {IDC_HRD_VIEWCHAR, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&View Characterization Data", 14, 20, 120, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 20, 50, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 78, 50, 50, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_HLBCONFIG, "HLB Card Config Options", 121, 28, "Helv", 8, kHlbItems, sizeof kHlbItems / sizeof kHlbItems[0]},
    {IDD_LLBCONFIG, "LLB Card Config Options", 148, 71, "Helv", 8, kCardItems, sizeof kCardItems / sizeof kCardItems[0]},
    {IDD_HLSCONFIG, "HLS Card Config Options", 148, 71, "Helv", 8, kCardItems, sizeof kCardItems / sizeof kCardItems[0]},
    {IDD_BRGCONFIG, "BRG Card Config Options", 148, 71, "Helv", 8, kCardItems, sizeof kCardItems / sizeof kCardItems[0]},
};
// Registers all four templates during static initialization.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// A board item that carries only the board ID and the shared global, filled by a query;
// its module record is released through its type's Destroy once its Init ran.
struct TempBoard {
    _genhard *h;
    // calloc zero-fills the item, so ModuleLoaded and Prefix stay unset unless a query fills them,
    // and the destructor calls Destroy only then. A TypeIdx of -1 means no type is known.
    TempBoard(TSharedGlobal *shared, const char *board) : h(static_cast<_genhard *>(calloc(1, sizeof(_genhard)))) {
        if (h == nullptr)
            return;
        snprintf(h->BoardID, sizeof h->BoardID, "%s", board);
        h->Shared = shared;
        h->TypeIdx = -1;
    }
    ~TempBoard() {
        if (h == nullptr)
            return;
        if (h->ModuleLoaded && h->Prefix != nullptr) {
            const TSharedGlobal *g = h->Shared;
            // The library is looked up only when TypeIdx falls inside the shared module table.
            HINSTANCE lib = g != nullptr && g->HardMods != nullptr && h->TypeIdx >= 0 && h->TypeIdx < g->NumHardMods
                                ? g->HardMods[h->TypeIdx].lib
                                : nullptr;
            CallDLL(lib, (std::string(h->Prefix) + "Destroy").c_str(), h);
        }
        free(h);
    }
    // Copying is removed so that h is freed exactly once.
    TempBoard(const TempBoard &) = delete;
    TempBoard &operator=(const TempBoard &) = delete;
};

// The device wait state, the sub-link and the node of one board task, ended and closed
// in reverse order of opening on every way out.
struct BoardRoad {
    TSharedGlobal *g;
    bool waiting = false;
    bool node = false;
    bool link = false;
    // Closes the link first, passing any nonzero close status to SortOutCommError, then ends the
    // wait, then closes the node.
    ~BoardRoad() {
        if (link) {
            const uint32_t status = ControlLinkClose(g);
            if (status != 0)
                SortOutCommError(g, status);
        }
        endWait();
        if (node)
            NetNodeClose(g);
    }
    // Clearing the flag lets RunBoardTask end the wait early without the destructor ending it a
    // second time.
    void endWait() {
        if (waiting)
            ExitKIVWait();
        waiting = false;
    }
};

bool lite(const _genhard *item) {
    // The Lite flag is read as the first 32-bit field of the module record.
    return item->ModRec != nullptr && *static_cast<const int32_t *>(item->ModRec) != 0;
}

// The characterization block of the item's board into the buffer, inside the wait state;
// false when it could not be read or the board reports none.
bool readCharData(CWnd *, _genhard *item, std::vector<uint8_t> *block) {
    // Opens its own wait state. RunTask runs only after RunBoardTask has ended the road's wait, so
    // the two wait states never nest.
    InitKIVWait();
    uint8_t present = 0;
    const int ok = QueryHardCharData(item->Shared->CommLink, item, &present, block->data(),
                                     static_cast<uint32_t>(block->size()));
    ExitKIVWait();
    // Succeeds only when the query works and the board reports a block.
    return ok != 0 && present != 0;
}

class CDlgHLBCardConfig : public CDialog {
public:
    CDlgHLBCardConfig(CWnd *parent) : CDialog(IDD_HLBCONFIG, parent) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        return TRUE;
    }
};

class CDlgLLBCardConfig : public CDlgCardConfig {
public:
    CDlgLLBCardConfig(CWnd *parent, _genhard *item) : CDlgCardConfig(IDD_LLBCONFIG, parent, item) {}
    // Derives the lock state: 0 when status is 0, 1 when second is 0, 2 when second is 8 and first
    // is 0, otherwise 3. Status 1, second 8, first 2 gives 3.
    void ViewCharData(TSharedGlobal *shared) override {
        std::vector<uint8_t> block(kLoLevBlock, 0);
        if (!readCharData(this, m_pItem, &block))
            return;
        uint32_t slot = 0;
        int32_t status = 0;
        int16_t first = 0, second = 0;
        // The slot is found from the board ID. Kind 3 is the low level block kind that
        // qemchartext.h gives.
        if (!GetParentSlotID(shared->CommLink, m_pItem->BoardID, &slot) ||
            !ReadCharLocks(shared->CommLink, 3, slot, &status, &first, &second))
            return;
        int16_t state = 3;
        if (status == 0)
            state = 0;
        else if (second == 0)
            state = 1;
        else if (second == 8 && first == 0)
            state = 2;
        RunDlgLoLevCharData(this, block.data(), state);
    }

protected:
    std::string NotInStack() const override { return HrdString(14); }
};

class CDlgHLSCardConfig : public CDlgCardConfig {
public:
    CDlgHLSCardConfig(CWnd *parent, _genhard *item) : CDlgCardConfig(IDD_HLSCONFIG, parent, item) {}
    void ViewCharData(TSharedGlobal *) override {
        std::vector<uint8_t> block(kHlssBlock, 0);
        if (!readCharData(this, m_pItem, &block))
            return;
        if (lite(m_pItem))
            RunDlgHlssLiteCharData(this, block.data());
        else
            RunDlgHlssCharData(this, block.data());
    }

protected:
    // Queries the board through one-element device and board lists holding the temporary board; 9
    // is the smart-module high level kind. Both lists are destroyed before returning.
    int QueryBoard(MiStCommObject *comm, _genhard *temp) override {
        _devList *devices = nullptr;
        DevListAdd(&devices, temp->BoardID, 0, 0xFFFFu);
        _ptrList *boards = nullptr;
        PtrListAdd(&boards, temp);
        const int ok = QuerySmartHardBoardSet(comm, 1, 9, 1, devices, boards, 1, nullptr, nullptr);
        PtrListDest(&boards);
        DevListDest(&devices);
        return ok;
    }
    // The card's own not-in-stack text: the low level card's, naming the HLS card.
    std::string NotInStack() const override {
        std::string t = HrdString(14);
        // Only the first "LLB" is replaced; a text without it is returned unchanged.
        const size_t at = t.find("LLB");
        if (at != std::string::npos)
            t.replace(at, 3, "HLS");
        return t;
    }
};

class CDlgBRGCardConfig : public CDlgCardConfig {
public:
    CDlgBRGCardConfig(CWnd *parent, _genhard *item) : CDlgCardConfig(IDD_BRGCONFIG, parent, item) {}
    void ViewCharData(TSharedGlobal *) override {
        std::vector<uint8_t> block(kBridgeBlock, 0);
        if (!readCharData(this, m_pItem, &block))
            return;
        if (lite(m_pItem))
            RunDlgBridgeLiteCharData(this, block.data());
        else
            RunDlgBridgeCharData(this, block.data(), 0);
    }

protected:
    std::string NotInStack() const override { return HrdString(90); }
};

// The entries of the card dialogs: the main window as parent; 1 whether the user chose
// OK or Cancel (the cards have nothing to take).
template <class Dlg> int32_t runCard(_genhard *item) {
    // The main window is always the parent. The dialog's result is ignored.
    Dlg dlg(AfxGetMainWnd(), item);
    dlg.DoModal();
    return 1;
}

} // namespace

BEGIN_MESSAGE_MAP(CDlgCardConfig, CDialog)
ON_BN_CLICKED(IDC_HRD_VIEWCHAR, OnViewCharData)
END_MESSAGE_MAP()

CDlgCardConfig::CDlgCardConfig(UINT templateId, CWnd *parent, _genhard *item)
    : CDialog(templateId, parent), m_pItem(item), m_pViewChar(new CButton) {}

CDlgCardConfig::~CDlgCardConfig() { delete m_pViewChar; }

BOOL CDlgCardConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    m_pViewChar->SubclassDlgItem(IDC_HRD_VIEWCHAR, this);
    return TRUE;
}

// Closes only when CheckAndSave returns nonzero; otherwise the dialog stays open.
void CDlgCardConfig::OnOK() {
    if (CheckAndSave())
        EndDialog(IDOK);
}

// The default query, used by the low level and bridge cards; the HLS card overrides it.
int CDlgCardConfig::QueryBoard(MiStCommObject *comm, _genhard *temp) {
    return QueryHardBoard(comm, temp, 1, nullptr, nullptr);
}

// Opens the wait state, the node and the control link in that order, and stops with a message if
// the system is already initialized. It then checks that the board exists, queries a temporary
// copy and compares the two. Every early return leaves BoardRoad to close whatever was opened.
void CDlgCardConfig::RunBoardTask(int button) {
    TSharedGlobal *g = m_pItem->Shared;
    BoardRoad road{g};
    InitKIVWait();
    road.waiting = true;
    if (NetNodeOpenByName(m_pItem->NodeName, g, 1) != 0)
        return;
    road.node = true;
    int initialized = 0;
    if (!CheckKIVInitialized(g, &initialized, 1))
        return;
    if (initialized) {
        HrdMessage(this, HrdString(12));
        return;
    }
    if (!ControlLinkOpen(g, 1))
        return;
    road.link = true;
    int found = 0;
    if (!HardBoardExists(g->CommLink, m_pItem->BoardID, &found, 1) || !found)
        return;
    TempBoard temp(g, m_pItem->BoardID);
    if (temp.h == nullptr || !QueryBoard(g->CommLink, temp.h))
        return;
    // A board whose code version or serial number differs gets the card's NotInStack text and no
    // task.
    const bool match = Matches(temp.h);
    if (!match)
        HrdMessage(this, NotInStack());
    // Ends the wait before the task, because readCharData opens its own.
    road.endWait();
    if (match)
        RunTask(button);
}

bool CDlgCardConfig::Matches(const _genhard *temp) const {
    // Both the code version and the serial number must match exactly.
    return strcmp(m_pItem->CodeVersion, temp->CodeVersion) == 0 && strcmp(m_pItem->SerialNum, temp->SerialNum) == 0;
}

void CDlgCardConfig::RunTask(int button) {
    // Only the view characterization button has a task; any other button does nothing.
    if (button == IDC_HRD_VIEWCHAR)
        ViewCharData(m_pItem->Shared);
}

// Ignores the item and shows only OK and Cancel; always returns 1.
QEM_CAPI int32_t MS_HILEVConfig(_genhard *) {
    CDlgHLBCardConfig dlg(AfxGetMainWnd());
    dlg.DoModal();
    return 1;
}
QEM_CAPI int32_t MS_LOLEVConfig(_genhard *item) { return runCard<CDlgLLBCardConfig>(item); }
QEM_CAPI int32_t MS_HLSSConfig(_genhard *item) { return runCard<CDlgHLSCardConfig>(item); }
QEM_CAPI int32_t MS_BRIDGEConfig(_genhard *item) { return runCard<CDlgBRGCardConfig>(item); }
