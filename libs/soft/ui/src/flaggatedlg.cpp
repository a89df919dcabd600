// The valid data gate: one output combining the invalid-data flags of up to 256 inputs
// chosen in a multiple-selection list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Largest number of inputs one gate may combine.
constexpr int kMaxInputs = 256;

// Multiple selection: each click toggles one row, and every change reaches OnSelChangeInputs.
const AfxDlgItem kFlagGate[] = {
    SFT_TYPED_OUTPUT_ROWS,
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Input Channels", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Count =", 0, 0, 0, 0, 6},
    {IDC_SOFT_COUNT, AfxCtl::Static, kSftLabel, "0", 0, 0, 0, 0, 6},
    {IDC_SOFT_INPUTLIST, AfxCtl::ListBox, LBS_NOTIFY | LBS_MULTIPLESEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7,
     0, 0, 90, 7},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {514, "Valid Data Gate Computed Channel", 300, 0, "Helv", 8, kFlagGate, sizeof kFlagGate / sizeof kFlagGate[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgFlagGate : public CDlgGenSoft {
public:
    // noFullScale 1 means the base makes no full-scale edits; help context 1921; the list box is
    // owned here and freed in the destructor.
    CDlgFlagGate(CWnd *parent, _gensoft *item) : CDlgGenSoft(514, parent, item, 1) {
        m_HelpContext = 1921;
        m_pInputs = new CListBoxEx;
    }
    ~CDlgFlagGate() override { delete m_pInputs; }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUTLIST, *m_pInputs);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        FillInputList();
        return TRUE;
    }
    void OnSelChangeInputs() { ShowCount(); }
    // Common fields first, then 1..256 selected rows are required; e.g. 300 selected rows give
    // message 10 formatted with 256.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        const int count = m_pInputs->GetSelCount();
        if (count <= 0) {
            SftMessage(this, SftString(9));
            return 0;
        }
        if (count > kMaxInputs) {
            SftMessage(this, SftFormat(10, static_cast<short>(kMaxInputs)));
            return 0;
        }
        // Row numbers index m_Ids, which FillInputList keeps in step with the list rows.
        std::vector<int> rows(static_cast<size_t>(count));
        m_pInputs->GetSelItems(count, rows.data());
        // The old list is freed before the new one is built; each ID gets a QEM_ID_SIZE buffer.
        DeleteChanList(&m_pItem->NumInputChs, m_pItem->InputChIDs);
        m_pItem->InputChIDs = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
        for (int i = 0; i < count; ++i) {
            const std::string &id = m_Ids[static_cast<size_t>(rows[static_cast<size_t>(i)])];
            m_pItem->InputChIDs[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
            snprintf(m_pItem->InputChIDs[i], QEM_ID_SIZE, "%s", id.c_str());
        }
        // The count is set only after every entry is filled.
        m_pItem->NumInputChs = count;
        if (!FLAGGATEVerify(m_pItem, m_hWnd))
            return 0;
        // Differing rates leave the channel without a rate; the entry is still taken.
        if (!SameSampleRates(m_pItem->NumInputChs, m_pItem->InputChIDs, m_pShared, &m_pItem->SampleRate)) {
            m_pItem->SampleRate = 0.0f;
            SftMessage(this, SftFormat(3, m_pItem->IDs[0]), kSftWarnCaption);
        }
        if (!AllIDsExist(m_pItem->NumInputChs, m_pItem->InputChIDs, m_pShared))
            SftMessage(this, SftString(20), kSftWarnCaption);
        return 1;
    }
    // Offers every channel and computed channel of this node that has valid flags and is not a
    // message, leaving out this item itself.
    void FillInputList() override {
        m_pInputs->ResetContent();
        m_Ids.clear();
        auto add = [&](const char *id, const std::string &entry) {
            m_pInputs->AddString(entry.c_str());
            m_Ids.emplace_back(id);
        };
        for (uint32_t i = 0; m_pShared != nullptr && i < m_pShared->NumChan; ++i) {
            const _genchan *c = m_pShared->ChanItems[i];
            if (strcmp(c->NodeName, m_pItem->NodeName) != 0 || c->IsMessage || !c->HasValidFlags)
                continue;
            for (int k = 0; k < c->NumIDs; ++k)
                add(c->IDs[k], QemInputEntryText(c->IDs[k], c->ChanDataType, c->SampleRate).str());
        }
        for (uint32_t i = 0; m_pShared != nullptr && i < m_pShared->NumSoft; ++i) {
            const _gensoft *s = m_pShared->SoftItems[i];
            if (s == m_pItem || strcmp(s->NodeName, m_pItem->NodeName) != 0 || s->IsMessage || !s->HasValidFlags)
                continue;
            for (int k = 0; k < s->NumIDs; ++k) {
                int32_t type = s->ChanDataType;
                // The type GetChanDataType finds replaces the item's own type when it finds one.
                GetChanDataType(s->IDs[k], m_pShared, &type);
                add(s->IDs[k], QemInputEntryText(s->IDs[k], type, s->SampleRate).str());
            }
        }
        // A stored input missing from the list is appended as its bare ID so it can still be
        // selected; a stored ID found twice maps to one row.
        std::vector<int> positions;
        for (int i = 0; i < m_pItem->NumInputChs; ++i) {
            const char *id = m_pItem->InputChIDs[i];
            int at = -1;
            for (size_t k = 0; k < m_Ids.size() && at < 0; ++k)
                if (m_Ids[k] == id)
                    at = static_cast<int>(k);
            if (at < 0) {
                add(id, id);
                at = static_cast<int>(m_Ids.size()) - 1;
            }
            positions.push_back(at);
        }
        if (!positions.empty())
            m_pInputs->SetSelState(static_cast<int>(positions.size()), positions.data());
        // Fewer selected rows than stored inputs, e.g. one ID stored twice selects one row, shows
        // message 19 with the difference, here 1.
        const int selected = ShowCount();
        if (selected != m_pItem->NumInputChs)
            SftMessage(this, SftFormat(19, m_pItem->NumInputChs - selected));
    }

private:
    // Writes the count of selected rows into the count label and returns it.
    int ShowCount() {
        const int n = m_pInputs->GetSelCount();
        char buf[32];
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(n));
        SetDlgItemText(IDC_SOFT_COUNT, buf);
        return n;
    }
    CListBoxEx *m_pInputs = nullptr;
    // Channel ID of each list row, in row order.
    std::vector<std::string> m_Ids;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgFlagGate, CDlgGenSoft)
ON_LBN_SELCHANGE(IDC_SOFT_INPUTLIST, OnSelChangeInputs)
END_MESSAGE_MAP()

} // namespace

// Returns 1 after OK, 0 on Cancel.
QEM_CAPI int32_t FLAGGATEConfig(_gensoft *item, CWnd *parent) {
    CDlgFlagGate dlg(parent, item);
    return SftRunConfig(dlg, item, FlagGateSpecText);
}
