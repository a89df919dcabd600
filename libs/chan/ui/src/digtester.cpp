// The digital input tester of the processor board (415, 10 bits) and the DIO board
// (434, 12 bits): the input bits read on request; bits configured as outputs stay off.
#include "kivparms.h"
#include "livedlg.h"

namespace {

// The template ids are the resource numbers the processor board (10 bits) and DIO board (12 bits)
// testers are registered under below.
constexpr UINT IDD_MPBTESTER = 415;
constexpr UINT IDD_DIOTESTER = 434;
constexpr int IDC_BIT0 = 15201;
constexpr int IDC_READBITS = 15220;

// Builds a dialog item table at compile time: one group box, then one check box per bit, then Read
// Bits, Off and Help down the right side. The array holds the 12-bit layout (4 + 12 rows), and
// count records how many rows the given width uses.
struct Tester {
    AfxDlgItem items[4 + 12];
    int count = 0;
    constexpr explicit Tester(int bits) : items{} {
        constexpr const char *kNames[12] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Bits", 7, 7, 26 * 6 + 10, 40};
        // Check boxes run six to a row, at column i % 6 and row i / 6. For example, index 7 lands
        // at x = 14 + 26 * 1 = 40 and y = 18 + 14 * 1 = 32.
        for (int i = 0; i < bits; ++i)
            items[count++] = {IDC_BIT0 + i, AfxCtl::Button, BS_CHECKBOX, kNames[i], 14 + 26 * (i % 6), 18 + 14 * (i / 6),
                              24, 10};
        items[count++] = {IDC_READBITS, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Read Bits", 180, 7, 56, 14};
        items[count++] = {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Off", 180, 25, 56, 14};
        items[count++] = {IDC_HELPBTN, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", 180, 43, 56, 14};
    }
};
constexpr Tester kMpb(10);
constexpr Tester kDio(12);

const AfxDlgTemplate kTemplates[] = {
    {IDD_MPBTESTER, "MPB Digital Input Tester", 244, 64, "Helv", 8, kMpb.items, static_cast<size_t>(kMpb.count)},
    {IDD_DIOTESTER, "DIO Digital Input Tester", 244, 64, "Helv", 8, kDio.items, static_cast<size_t>(kDio.count)},
};
// Registration is a side effect of initializing this namespace-scope constant, so nothing has to
// call it.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CDlgDigInputTester, CDlgCommon)
ON_BN_CLICKED(IDC_READBITS, OnReadBits)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgDigInputTester::CDlgDigInputTester(int boardKind, UINT templateId, CWnd *parent, _genchan *c,
                                       TSharedGlobal *shared, uint16_t excluded, int *failed)
    : CDlgCommon(templateId, parent), m_BoardKind(boardKind), m_pChan(c), m_pShared(shared), m_Excluded(excluded),
      m_pFailed(failed), m_Bits(boardKind == 1 ? 10 : 12), m_pRead(new CButton) {
    // The caller's failure flag starts at 0 and only becomes 1 when a read fails.
    if (m_pFailed != nullptr) *m_pFailed = 0;
    // One check box is created per bit; the destructor frees them together with the Read button.
    for (int i = 0; i < m_Bits; ++i) m_Boxes.push_back(new CButton);
}

CDlgDigInputTester::~CDlgDigInputTester() {
    for (CButton *b : m_Boxes) delete b;
    delete m_pRead;
}

void CDlgDigInputTester::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_READBITS, *m_pRead);
    // Check box i is bound to IDC_BIT0 + i, so m_Boxes must already hold m_Bits entries, which the
    // constructor guarantees.
    for (int i = 0; i < m_Bits; ++i) DDX_Control(dx, IDC_BIT0 + i, *m_Boxes[static_cast<size_t>(i)]);
}

BOOL CDlgDigInputTester::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Every bit starts disabled and unchecked until a read succeeds.
    for (CButton *b : m_Boxes) b->EnableWindow(FALSE);
    return TRUE;
}

void CDlgDigInputTester::OnReadBits() {
    uint16_t word = 0;
    MiStCommObject *link = m_pShared != nullptr ? m_pShared->CommLink : nullptr;
    // Board kind 1 reads source 1 and any other kind reads source 2. A failed read reports through
    // m_pFailed and closes the dialog as cancelled.
    if (!GetGenMiStDigBWI(link, m_BoardKind == 1 ? 1 : 2, m_pChan->ConnID, &word)) {
        if (m_pFailed != nullptr) *m_pFailed = 1;
        EndDialog(IDCANCEL);
        return;
    }
    for (int i = 0; i < m_Bits; ++i) {
        // Bits set in m_Excluded (the ones configured as outputs) are never enabled or checked.
        // For example, excluded 0x0003 skips bits 0 and 1.
        if (m_Excluded & (1u << i)) continue;
        CButton *b = m_Boxes[static_cast<size_t>(i)];
        // Boxes are enabled only on the first successful read; m_Enabled records that this has
        // happened.
        if (!m_Enabled) b->EnableWindow(TRUE);
        b->SetCheck((word & (1u << i)) != 0 ? 1 : 0);
    }
    m_Enabled = 1;
}

void CDlgDigInputTester::OnHelp() { ChnHelp(this, 2307); }
