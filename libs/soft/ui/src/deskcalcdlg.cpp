// The desk calculator: one output computed from an infix expression over inputs,
// numbers, constants and operators, typed or picked from two lists.
#include <stdio.h>
#include <string.h>

#include <string>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Control id of the multi-line expression edit.
constexpr int IDC_DC_EXPR = 21201;

const AfxDlgItem kDeskCalc[] = {
    SFT_TYPED_OUTPUT_ROWS,
    SFT_FULLSCALE_LINE_ROWS(6, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Input Channels", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Constants/Operators", 0, 0, 0, 0, 7},
    {IDC_SOFT_INPUTLIST, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 70, 8},
    {IDC_SOFT_OPERATORS, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 70, 8},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Desk Calculator Expression", 0, 0, 0, 0, 9},
    {IDC_DC_EXPR, AfxCtl::Edit, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
     "", 7, 0, 0, 40, 10},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {501, "Desk Calculator Computed Channel", 320, 0, "Helv", 8, kDeskCalc, sizeof kDeskCalc / sizeof kDeskCalc[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Entries for the constants/operators list. Text in braces is a note shown beside a symbol.
const char *const kOperators[] = {
    "PI {3.1415927}", "abs",   "sin",   "cos",           "tan",           "asin {arc sin}", "acos {arc cos}",
    "atan {arc tan}", "sqrt",  "log",   "log10",         "exp",           "sgn",            "float",
    "round",          "floor", "ceil",  "^ {exponent}",  "*",             "/",              "%",
    "+",              "-",     ">",     ">=",            "<",             "<=",             "== {equal}",
    "!= {not equal}", "! {not}", "&& {and}", "|| {or}",
};

class CDlgDeskCalc : public CDlgGenSoft {
public:
    // Both lists are built around the expression edit. The destructor frees them before that edit.
    CDlgDeskCalc(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(501, parent, item, 0), m_pParms(static_cast<_deskcalc *>(item->Parms)) {
        m_HelpContext = 1792;
        m_pExpr = new CEdit;
        m_pInputs = new CAutoList(m_pExpr, 256);
        m_pOperators = new CAutoList(m_pExpr, 256);
    }
    ~CDlgDeskCalc() override {
        delete m_pInputs;
        delete m_pOperators;
        delete m_pExpr;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_DC_EXPR, *m_pExpr);
        DDX_Control(dx, IDC_SOFT_INPUTLIST, *m_pInputs);
        DDX_Control(dx, IDC_SOFT_OPERATORS, *m_pOperators);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        m_pExpr->LimitText(DESKCALC_EXPR_SIZE - 1);
        FillInputList();
        for (const char *op : kOperators)
            m_pOperators->AddString(op);
        m_pExpr->SetWindowText(m_pParms->InFixExpr);
        return TRUE;
    }
    void FillInputList() override {
        m_pInputs->ResetContent();
        // Hardware channels qualify when they are on this item's node, are not messages, and are
        // logical or of data type 32. Each of a channel's IDs becomes its own entry.
        for (uint32_t i = 0; m_pShared != nullptr && i < m_pShared->NumChan; ++i) {
            const _genchan *c = m_pShared->ChanItems[i];
            if (strcmp(c->NodeName, m_pItem->NodeName) != 0 || c->IsMessage || !(c->IsLogical || c->ChanDataType == 32))
                continue;
            for (int k = 0; k < c->NumIDs; ++k)
                m_pInputs->AddString(QemInputEntryText(c->IDs[k], c->ChanDataType, c->SampleRate).str().c_str());
        }
        // Other computed items on the same node qualify, excluding this item and messages. Each
        // ID's type is looked up, and the item's own type stays when the lookup leaves it
        // unchanged.
        for (uint32_t i = 0; m_pShared != nullptr && i < m_pShared->NumSoft; ++i) {
            const _gensoft *s = m_pShared->SoftItems[i];
            if (s == m_pItem || strcmp(s->NodeName, m_pItem->NodeName) != 0 || s->IsMessage)
                continue;
            for (int k = 0; k < s->NumIDs; ++k) {
                int32_t type = s->ChanDataType;
                GetChanDataType(s->IDs[k], m_pShared, &type);
                if (s->IsLogical || type == 32)
                    m_pInputs->AddString(QemInputEntryText(s->IDs[k], type, s->SampleRate).str().c_str());
            }
        }
    }
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        // The record keeps its line breaks as CR LF, as the setup file's reader gives them.
        const std::string typed = SftItemText(this, IDC_DC_EXPR, 0);
        std::string expr;
        // Each lone LF gets a CR before it, while an existing CR LF is kept. For example, "a\nb"
        // becomes "a\r\nb".
        for (size_t i = 0; i < typed.size(); ++i) {
            if (typed[i] == '\n' && (i == 0 || typed[i - 1] != '\r'))
                expr += '\r';
            expr += typed[i];
        }
        // An expression longer than the record's buffer is cut to fit.
        snprintf(m_pParms->InFixExpr, sizeof m_pParms->InFixExpr, "%s", expr.c_str());
        if (m_pParms->InFixExpr[0] == '\0') {
            SftMessage(this, SftString(21));
            return 0;
        }
        if (!DeskCalcCompile(m_hWnd, m_pItem, m_pParms, 0))
            return 0;
        // Inputs that are not defined only raise a warning, and the channel is still saved.
        if (!AllIDsExist(m_pItem->NumInputChs, m_pItem->InputChIDs, m_pShared))
            SftMessage(this, SftString(22), kSftWarnCaption);
        // When the input rates differ, the output rate is set to 0 and a warning is shown. The
        // method still returns success.
        if (!SameSampleRates(m_pItem->NumInputChs, m_pItem->InputChIDs, m_pShared, &m_pItem->SampleRate)) {
            m_pItem->SampleRate = 0.0f;
            SftMessage(this, SftFormat(3, m_pItem->IDs[0]), kSftWarnCaption);
        }
        return 1;
    }

private:
    _deskcalc *m_pParms;
    CEdit *m_pExpr = nullptr;
    CAutoList *m_pInputs = nullptr;
    CAutoList *m_pOperators = nullptr;
};

} // namespace

QEM_CAPI int32_t DESKCALCConfig(_gensoft *item, CWnd *parent) {
    CDlgDeskCalc dlg(parent, item);
    return SftRunConfig(dlg, item, DeskCalcExprSpecText);
}
