// The Test button of the bit-wise output dialog: the device of the item's node is asked
// whether the board is the one the setup names, its outputs are configured and the
// "Digital Output Tester" drives the chosen connector's bits by hand.
#include <stdlib.h>
#include <string.h>

#include "bwodlg.h"
#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"
#include "qemlookup.h"

namespace {

// Board kinds as m_Kind carries them; they decide which checks and queries OnTest runs and which
// tester template it opens.
enum { kMpb = 1, kDio = 2, kUdb = 3 };
constexpr UINT IDD_MPBTESTER = 624;
constexpr UINT IDD_TESTER8 = 626;
constexpr UINT IDD_TESTER16 = 629;

// Builds a tester's control list at compile time: a group box, one check box per bit in rows of
// eight, then Set Bits, Off and Help below it. The capacity of 4 + 16 covers the group box, the
// three buttons and at most 16 boxes.
struct TesterLayout {
    AfxDlgItem items[4 + 16];
    size_t count = 0;
    constexpr explicit TesterLayout(int bits) : items{} {
        constexpr const char *kNames[16] = {"01", "02", "03", "04", "05", "06", "07", "08",
                                            "09", "10", "11", "12", "13", "14", "15", "16"};
        // Rows round up: 10 bits give 2 rows, 8 give 1 and 16 give 2. The group box grows 14 units
        // per row.
        const int rows = (bits + 7) / 8;
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bits", 7, 7, 8 * 26 + 10, 14 + 14 * rows};
        // Box i sits in column i % 8, 26 units apart, and in row i / 8. For example i = 9 lands at
        // x = 40, y = 32. Its ID is IDC_OT_BIT0 + i, and the tester looks each box up by that same
        // index.
        for (int i = 0; i < bits; ++i)
            items[count++] = {IDC_OT_BIT0 + i, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, kNames[i],
                              14 + 26 * (i % 8), 18 + 14 * (i / 8), 24, 10};
        // The group box ends at 21 + 14 * rows, so with one row it ends at 35 and Set Bits starts
        // at 42, 7 units below it.
        const int below = 28 + 14 * rows;
        items[count++] = {IDC_OT_SETBITS, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Set Bits", 7, below, 56, 14};
        // IDOK is labelled "Off" and closes the tester through CDialog's OnOK.
        items[count++] = {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Off", 7, below + 22, 56, 14};
        items[count++] = {IDC_DM_HELP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", 70, below + 22, 56, 14};
    }
};
// Bit counts match the masks OnTest checks: 10 for MPB (0x3FF), 8 for DIO (0xFF) and 16 for the
// UDB daughter board.
constexpr TesterLayout kMpbLayout(10);
constexpr TesterLayout kLayout8(8);
constexpr TesterLayout kLayout16(16);

const AfxDlgTemplate kTemplates[] = {
    {IDD_MPBTESTER, "MPB Digital Output Tester", 226, 94, "Helv", 8, kMpbLayout.items, kMpbLayout.count},
    {IDD_TESTER8, "DIO Digital Output Tester", 226, 80, "Helv", 8, kLayout8.items, kLayout8.count},
    {IDD_TESTER16, "UDB Digital Output Tester", 226, 94, "Helv", 8, kLayout16.items, kLayout16.count},
};
// Registration runs during static initialization, so the three template IDs exist before any
// tester is constructed with them.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Either pointer being null makes the comparison false, so a missing Prefix never matches a type.
bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// Keeps the text before the first '.', or the whole string when there is none. For example "B1.3"
// gives "B1".
std::string boardOf(const char *connector) {
    const std::string c = connector;
    return c.substr(0, c.find('.'));
}

// A board record the device's answer fills for the duration of the check; released
// through its type's Destroy once its Init ran, whatever the check found.
struct QueriedBoard {
    // Stays null when calloc fails; the destructor and CheckTestBoard both test for that.
    _genhard *h;
    QueriedBoard(TSharedGlobal *shared, const std::string &board)
        : h(static_cast<_genhard *>(calloc(1, sizeof(_genhard)))) {
        if (h == nullptr)
            return;
        DatCopy(h->BoardID, sizeof h->BoardID, board);
        h->Shared = shared;
        // calloc has zeroed the rest of the record; -1 marks that no type index is known yet.
        h->TypeIdx = -1;
    }
    ~QueriedBoard() {
        if (h == nullptr)
            return;
        // Destroy runs only after a module loaded and a prefix is known. The call name is Prefix +
        // "Destroy", e.g. "MS_DIODestroy". The library handle is null when TypeIdx falls outside
        // HardMods.
        if (h->ModuleLoaded && h->Prefix != nullptr) {
            const TSharedGlobal *g = h->Shared;
            HINSTANCE lib = g != nullptr && g->HardMods != nullptr && h->TypeIdx >= 0 && h->TypeIdx < g->NumHardMods
                                ? g->HardMods[h->TypeIdx].lib
                                : nullptr;
            CallDLL(lib, (std::string(h->Prefix) + "Destroy").c_str(), h);
        }
        free(h);
    }
    // Copies are deleted so the record is never freed twice.
    QueriedBoard(const QueriedBoard &) = delete;
    QueriedBoard &operator=(const QueriedBoard &) = delete;
};

// Null when the node and board have no index or the index lies beyond NumHard.
const _genhard *setupBoard(const _gendata *item, const std::string &board) {
    const TSharedGlobal *g = item->Shared;
    const int i = GetNetHardIDIdx(item->NodeName, board.c_str(), const_cast<TSharedGlobal *>(g));
    return i >= 0 && static_cast<uint32_t>(i) < g->NumHard ? g->HardItems[i] : nullptr;
}

// The setup's vehicle bus modules against those the answered board reports, and the
// bank configuration a module needs: the first disagreement ends the check.
bool dioModulesAgree(CWnd *owner, const _genhard *setup, const _genhard *answered) {
    const auto *q = static_cast<const _diomod *>(answered->ModRec);
    const auto *s = static_cast<const _diomod *>(setup->ModRec);
    if (q == nullptr || s == nullptr)
        return false;
    // A Lite board is checked for one bank, any other for three; each bank has two halves.
    const int banks = q->Lite ? 1 : 3;
    for (int bank = 0; bank < banks; ++bank) {
        for (int half = 0; half < 2; ++half) {
            char name[64] = {};
            const bool inUse = DIO_VehBusModule_InUse(setup, bank, half, name) != 0;
            // The setup's in-use state must equal what the device reports as attached, otherwise
            // message 114 is shown.
            if (inUse != (q->Bank[bank].VBMAttached[half] != 0)) {
                DatMessage(owner, DatFormat(114, setup->BoardID), kDatCaption, MB_OK | MB_ICONWARNING);
                return false;
            }
            // Half 0 covers the lower four input bits, half 1 the upper four. A module in use
            // needs the power and threshold shown and all four mask bits set; InputMask 0x07 fails
            // for half 0.
            const uint16_t mask = half == 0 ? 0x0F : 0xF0;
            const _diobank &b = s->Bank[bank];
            if (inUse && (b.OutputPower != 12 || b.InputThreshold != 2500 || (b.InputMask & mask) != mask)) {
                DatMessage(owner, DatFormat(115, setup->BoardID), kDatCaption, MB_OK | MB_ICONWARNING);
                return false;
            }
        }
    }
    return true;
}

// What the test opened, closed in reverse order of opening on every way out: the wait
// message, the sub-link (its status reported), the node.
struct TestRoad {
    // Each flag is set only after its step succeeds, so the destructor closes only what was
    // opened.
    TSharedGlobal *g;
    void *wait = nullptr;
    bool waiting = false;
    bool node = false;
    bool link = false;
    ~TestRoad() {
        closeWait();
        if (link) {
            const uint32_t status = ControlLinkClose(g);
            if (status != 0)
                SortOutCommError(g, status);
        }
        if (node)
            NetNodeClose(g);
    }
    // The waiting flag makes this callable twice: OnTest calls it early, and the destructor's call
    // then does nothing.
    void closeWait() {
        if (waiting)
            ExitKIVWaitMsg(wait);
        waiting = false;
    }
};

} // namespace

// Returns 0 without a message when the board is absent or cannot be queried; messages appear only
// for a type or module mismatch.
int CheckTestBoard(CWnd *owner, _gendata *item) {
    TSharedGlobal *g = item->Shared;
    const std::string board = boardOf(item->Connector);
    int found = 0;
    // Both the call's success and the found flag are required.
    if (!HardBoardExists(g->CommLink, board.c_str(), &found, 1) || !found)
        return 0;
    QueriedBoard q(g, board);
    if (q.h == nullptr || !QueryHardBoard(g->CommLink, q.h, 1, nullptr, nullptr))
        return 0;
    if (!same(q.h->Prefix, item->BoardType)) {
        DatMessage(owner, DatFormat(68, board.c_str(), item->BoardType), kDatCaption, MB_OK | MB_ICONWARNING);
        return 0;
    }
    if (same(q.h->Prefix, "MS_DIO")) {
        const _genhard *setup = setupBoard(item, board);
        // A DIO board also needs its setup record and agreeing vehicle bus modules.
        return setup != nullptr && dioModulesAgree(owner, setup, q.h) ? 1 : 0;
    }
    if (same(q.h->Prefix, "MS_UDB")) {
        if (setupBoard(item, board) == nullptr)
            return 0;
        const auto *answered = static_cast<const _udbmod *>(q.h->ModRec);
        const auto *bits = static_cast<const _bwoudb *>(item->Params);
        // Refuses only when the item asks for 16 outputs (DaughterBoard 1) and the answered board
        // lacks them. Every other combination passes.
        if (answered != nullptr && bits != nullptr && answered->DaughterBoard != 1 && bits->DaughterBoard == 1) {
            DatMessage(owner, FormatString("The UDB hardware <%s> does not support 16 channels of output!",
                                           board.c_str()),
                       kDatCaption, MB_OK | MB_ICONWARNING);
            return 0;
        }
    }
    return 1;
}

void CDlgBitwiseOutput::OnTest() {
    std::string board;
    if (!CheckConnector(&board))
        return;
    // A UDB saves first because the power modes below read the saved entries; the test flag lets a
    // table without inputs pass.
    if (m_Kind == kUdb && !CheckAndSave(1))
        return;
    TestRoad road{m_pShared};
    // Records whether the wait message opened, so closeWait never exits one that was not shown.
    road.waiting = InitKIVWaitMsg(&road.wait, DatString(74)) != 0;
    // A nonzero return is failure here; road.node stays false, so nothing is closed for the node.
    if (NetNodeOpenByName(m_pItem->NodeName, m_pShared, 1) != 0)
        return;
    road.node = true;
    float deviceRate = 0.0f;
    int reason = 0;
    if (!PrepKIVSetupTask(m_pShared, &deviceRate, 0, &reason, 1))
        return;
    if (!ControlLinkOpen(m_pShared, 1))
        return;
    road.link = true;
    MiStCommObject *comm = m_pShared->CommLink;

    // Each later step runs only while ok stays nonzero, and the first failure skips the rest.
    int ok = CheckTestBoard(this, m_pItem);
    if (ok && m_Kind == kDio) {
        uint8_t config[3 * KIV_DIOCONFIG_SIZE] = {};
        int32_t banks = 0;
        PrepDioHardConfigParms(m_pShared, m_pItem->NodeName, board.c_str(), config, &banks);
        ok = SetDioHardConfigParms(comm, board.c_str(), config, banks);
    }
    if (ok && m_Kind != kUdb) {
        // Rate, decimation and a third word left 0, little-endian.
        const float rate = m_pItem->SampleRate;
        // Rounds to the nearest whole ratio: a master rate of 1000 and a rate of 300 give 3.33 +
        // 0.5, so 3.
        const auto decimation = static_cast<uint32_t>(m_pShared->MasterSampleRate / rate + 0.5f);
        uint32_t rateBits = 0;
        memcpy(&rateBits, &rate, sizeof rateBits);
        uint8_t block[KIV_GENBWIO_XDCR_SIZE] = {};
        const uint32_t words[2] = {rateBits, decimation};
        // Byte b of word w goes to block[w * 4 + b], so a decimation of 3 puts 3 in block[4] and
        // zeros in block[5..7].
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                block[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        ok = SetGenBWIOXdcrParms(comm, m_Kind, m_pItem->Connector, block);
    }
    uint16_t word = 0;
    if (ok && m_Kind == kMpb) {
        // A word that never came is no word to test with.
        ok = GetMpbDigitalIO(comm, &word);
        // An MPB word with none of its 10 output bits set, or a DIO word with none of its 8,
        // leaves nothing to test.
        if (ok && (word & 0x3FF) == 0) {
            DatMessage(this, DatString(67), kDatCaption, MB_OK | MB_ICONERROR);
            ok = 0;
        }
    } else if (ok && m_Kind == kDio) {
        if (!GetNetDioBankDigIO(m_pShared, m_pItem->NodeName, m_pItem->Connector, &word)) {
            DatMessage(this, DatFormat(111, m_pItem->Connector), kDatCaption, MB_OK | MB_ICONERROR);
            ok = 0;
        } else if ((word & 0xFF) == 0) {
            DatMessage(this, DatString(67), kDatCaption, MB_OK | MB_ICONERROR);
            ok = 0;
        }
    } else if (ok && m_Kind == kUdb) {
        uint16_t outputs = 0, power = 0;
        const _bwoentry *e = entries();
        // Bit is 1-based and entries outside 1..16 are skipped. Bits 1 and 3, with power mode 1 on
        // bit 3, give outputs 0x0005 and power 0x0004.
        for (int k = 0; e != nullptr && k < m_pItem->NumInputs; ++k) {
            if (e[k].Bit < 1 || e[k].Bit > 16)
                continue;
            const auto bit = static_cast<uint16_t>(1u << (e[k].Bit - 1));
            outputs |= bit;
            if (e[k].PowerMode == 1)
                power |= bit;
        }
        ok = SetUdbPowerModes(comm, m_pItem->Connector, outputs, power);
        // The tester then enables only the bits that have an assigned entry.
        word = outputs;
    }
    // The wait message closes before the modal tester opens. The link and node stay open until
    // road is destroyed after DoModal returns.
    road.closeWait();
    if (!ok)
        return;
    // MPB gets its own template, and a UDB with daughter board 1 gets the 16-bit one. DIO and any
    // other UDB use the 8-bit template.
    UINT templ = IDD_TESTER8;
    if (m_Kind == kMpb)
        templ = IDD_MPBTESTER;
    else if (m_Kind == kUdb && static_cast<const _bwoudb *>(m_pItem->Params)->DaughterBoard == 1)
        templ = IDD_TESTER16;
    int failed = 0;
    CDlgOutputTester tester(m_Kind, templ, this, m_pItem, m_pShared, word, &failed);
    tester.DoModal();
}

BEGIN_MESSAGE_MAP(CDlgOutputTester, CDialog)
ON_BN_CLICKED(IDC_OT_SETBITS, OnSetBits)
ON_BN_CLICKED(IDC_DM_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgOutputTester::CDlgOutputTester(int kind, UINT templateId, CWnd *parent, _gendata *item, TSharedGlobal *shared,
                                   uint16_t word, int *failed)
    : CDialog(templateId, parent), m_Kind(kind), m_pItem(item), m_pShared(shared), m_Word(word), m_pFailed(failed),
      m_pSetBits(new CButton) {
    if (m_pFailed != nullptr)
        *m_pFailed = 0;
    // One button per bit, with MaxInputs clamped to 0..16. This count can exceed the template's
    // boxes, for example 16 buttons against the 8-bit template.
    for (int i = 0; i < bits(); ++i)
        m_Boxes.push_back(new CButton);
}

CDlgOutputTester::~CDlgOutputTester() {
    for (CButton *b : m_Boxes)
        delete b;
    delete m_pSetBits;
}

int CDlgOutputTester::bits() const {
    const int n = m_pItem->MaxInputs;
    return n < 0 ? 0 : n > 16 ? 16 : n;
}

void CDlgOutputTester::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_OT_SETBITS, *m_pSetBits);
    // Only boxes present in the template are subclassed; the others keep a null m_hWnd, which
    // OnInitDialog and OnSetBits skip.
    for (size_t i = 0; i < m_Boxes.size(); ++i)
        if (GetDlgItem(IDC_OT_BIT0 + static_cast<int>(i)) != nullptr)
            DDX_Control(dx, IDC_OT_BIT0 + static_cast<int>(i), *m_Boxes[i]);
}

BOOL CDlgOutputTester::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The MPB tester keeps its template title.
    if (m_Kind == kDio)
        SetWindowText("DIO Digital Output Tester");
    else if (m_Kind == kUdb)
        SetWindowText("UDB Digital Output Tester");
    for (size_t i = 0; i < m_Boxes.size(); ++i) {
        if (m_Boxes[i]->m_hWnd == nullptr)
            continue;
        m_Boxes[i]->SetCheck(0);
        // A bit cleared in the word disables its box: a word of 0x0005 leaves only boxes 01 and 03
        // usable.
        if ((m_Word & (1u << i)) == 0)
            m_Boxes[i]->EnableWindow(FALSE);
    }
    return TRUE;
}

void CDlgOutputTester::OnSetBits() {
    uint16_t value = 0;
    for (size_t i = 0; i < m_Boxes.size(); ++i)
        if (m_Boxes[i]->m_hWnd != nullptr && m_Boxes[i]->GetCheck() != 0)
            value |= static_cast<uint16_t>(1u << i);
    MiStCommObject *link = m_pShared != nullptr ? m_pShared->CommLink : nullptr;
    // On a nonzero return the tester stays open for another write. On failure it sets the caller's
    // flag and closes with IDCANCEL.
    if (SetGenMiStDigBWO(link, m_Kind, m_pItem->Connector, m_Word, value))
        return;
    if (m_pFailed != nullptr)
        *m_pFailed = 1;
    EndDialog(IDCANCEL);
}

void CDlgOutputTester::OnHelp() { DatHelp(this, 2432); }
