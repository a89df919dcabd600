// Page 1 of the filtered families (bridge, low level): connectors, filters and data
// types on the common page 1; also the class of their rate and data type group edits.
#include <string.h>

#include "chandlg.h"
#include "kivboards.h"
#include "qemutlui.h"

// ---------------------------------------------------------------------------------
// Page 1

BEGIN_MESSAGE_MAP(CDlgFilterPage1, CDlgChanPage1)
ON_CBN_SELCHANGE(IDC_SAMPLERATE, OnSampleRateChange)
ON_CBN_SELCHANGE(IDC_FILTER, OnFilterChange)
ON_CBN_SELCHANGE(IDC_BREAKFREQ, OnBreakFreqChange)
ON_BN_CLICKED(IDC_PAGE2, OnPage2)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgFilterPage1::CDlgFilterPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                                 int ctlSet, const char *orderNode, const char *orderConn,
                                 const ChanPage1Family &family, char *filterName, float *breakFreq)
    : CDlgChanPage1(templateId, parent, channel, record, ctlSet), m_Family(family), m_pPage2(page2),
      m_OrderNode(orderNode), m_OrderConn(orderConn),
      m_Filters(this, channel, filterName, breakFreq, family.filters) {
    // A type without a digital filter (no filter name) has no filter controls.
    const bool filters = filterName != nullptr && (ctlSet == kSetAll || ctlSet == kSetRate);
    // Filter controls exist only when the type has a filter name and the set is the full page or
    // the rate group edit. The aliasing box is also created only if the family has one.
    if (filters) {
        m_pFilter = new CComboBox;
        m_pBreakFreq = new CComboBox;
        m_pBreakCaption = new CStatic;
        if (family.filters.aliasing) m_pAliasing = new CButton;
    }
    // Data type controls exist for the full page and the data type group edit; OK exists only on
    // the full page.
    if (ctlSet == kSetAll || ctlSet == kSetDataType) m_pDataType = new CComboBox;
    if (ctlSet == kSetAll) m_pOK = new CButton;
}

CDlgFilterPage1::~CDlgFilterPage1() {
    // Controls that were never created are deleted as null pointers, which does nothing.
    delete m_pFilter;
    delete m_pBreakFreq;
    delete m_pBreakCaption;
    delete m_pAliasing;
    delete m_pDataType;
    delete m_pOK;
}

void CDlgFilterPage1::DoDataExchange(CDataExchange *dx) {
    CDlgChanPage1::DoDataExchange(dx);
    // Only controls created by the constructor are bound, so each control set binds a different
    // subset.
    if (m_pFilter) DDX_Control(dx, IDC_FILTER, *m_pFilter);
    if (m_pBreakFreq) DDX_Control(dx, IDC_BREAKFREQ, *m_pBreakFreq);
    if (m_pBreakCaption) DDX_Control(dx, IDC_BREAKCAPTION, *m_pBreakCaption);
    if (m_pAliasing) DDX_Control(dx, IDC_ALIASING, *m_pAliasing);
    if (m_pDataType) DDX_Control(dx, IDC_DATATYPE, *m_pDataType);
    if (m_pOK) DDX_Control(dx, IDOK, *m_pOK);
}

BOOL CDlgFilterPage1::OnInitDialog() {
    // The rate and data type group edits skip CDlgChanPage1::OnInitDialog and initialize only the
    // controls they created.
    if (m_CtlSet != kSetAll) {
        // The group edit dialogs set up their one part themselves.
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        if (m_CtlSet == kSetRate) {
            InitSampleRates();
            InitFilters();
        } else if (m_CtlSet == kSetDataType) {
            InitDataTypes();
        }
        return TRUE;
    }
    CDlgChanPage1::OnInitDialog();
    ::CenterWindow(m_hWnd);
    if (m_Family.caption != nullptr) SetWindowText(m_Family.caption);
    _tstrList *conns = nullptr;
    // The family's list function returns the connections available for this channel, ordered by
    // orderNode and orderConn.
    m_Family.listConns(m_pShared, &conns, m_OrderNode, m_OrderConn);
    int sel = -1;
    // Every connection becomes a row. The selected row is the one whose parsed node and connection
    // id both match the channel. If none matches, sel stays -1 and the combo opens with no
    // selection.
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        const int row = m_pConnector->AddString(p->text);
        char node[QEM_NODENAME_SIZE + 268] = {}, conn[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(p->text, node, conn);
        if (strcmp(node, m_pChan->NodeName) == 0 && strcmp(conn, m_pChan->ConnID) == 0) sel = row;
    }
    // The list is freed as soon as its texts have been copied into the combo.
    TStrListDest(&conns);
    m_pConnector->SetCurSel(sel);
    InitFilters();
    InitDataTypes();
    // When the caller sets the page-2 flag on entry, OK is disabled, so the dialog can only be
    // left through Page 2 or Cancel.
    if (m_pPage2 != nullptr && *m_pPage2) m_pOK->EnableWindow(FALSE);
    return TRUE;
}

// Checks run in order: common fields, connection suffix, filter, then data type. The first failure
// returns 0 before any board warning or family hook runs.
int CDlgFilterPage1::ValidatePage() {
    if (!ValidateCommon()) return 0;
    if (!ChanCheckConnSuffix(this, m_pChan)) return 0;
    if (!ReadFilter() || !ReadDataType()) return 0;
    ChanBoardWarnings(this, m_pChan);
    if (m_Family.afterWarnings != nullptr) m_Family.afterWarnings(this, m_pChan);
    return 1;
}

void CDlgFilterPage1::InitFilters() {
    // With no filter controls, there is nothing to fill.
    if (m_pFilter != nullptr) m_Filters.InitFilters();
}
int CDlgFilterPage1::CheckFilterRate(int rateRow, int *filterRow) { return m_Filters.CheckFilterRate(rateRow, filterRow); }
void CDlgFilterPage1::FillBreakFreqs(int rateRow, int filterRow, float wanted) {
    m_Filters.FillBreakFreqs(rateRow, filterRow, wanted);
}
// A page without filter controls passes the filter check, so validation does not fail on it.
int CDlgFilterPage1::ReadFilter() { return m_pFilter != nullptr ? m_Filters.ReadFilter() : 1; }
void CDlgFilterPage1::InitDataTypes() { ChanInitDataTypes(m_pDataType, m_pChan->ChanDataType); }
int CDlgFilterPage1::ReadDataType() { return ChanReadDataType(m_pDataType, m_pChan); }

void CDlgFilterPage1::OnSampleRateChange() {
    // A rate change only rebuilds the filter choices when filter controls exist.
    if (m_pFilter != nullptr) m_Filters.OnSampleRateChange();
}
void CDlgFilterPage1::OnFilterChange() { m_Filters.OnFilterChange(); }
void CDlgFilterPage1::OnBreakFreqChange() { m_Filters.OnBreakFreqChange(); }

void CDlgFilterPage1::OnOK() {
    // The group edit dialogs read only their one part.
    int ok = 0;
    // The rate edit reads the rate and then the filter, stopping at the first failure. Each group
    // edit reads only its own part; the full page runs the whole ValidatePage.
    if (m_CtlSet == kSetRate) ok = ReadSampleRate() && ReadFilter();
    else if (m_CtlSet == kSetDataType) ok = ReadDataType();
    else ok = ValidatePage();
    if (ok) EndDialog(IDOK);
}

void CDlgFilterPage1::OnPage2() {
    if (!ValidatePage()) return;
    // Setting the page-2 flag tells the caller to open page 2 after this dialog closes with IDOK.
    if (m_pPage2 != nullptr) *m_pPage2 = 1;
    EndDialog(IDOK);
}

// The rate group edit uses the family's group-rate help topic; every other set uses the page
// topic.
void CDlgFilterPage1::OnHelp() { ChnHelp(this, m_CtlSet == kSetRate ? m_Family.groupRateHelp : m_Family.help); }

