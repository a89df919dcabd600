// The program's small dialogs: the start-up banner, the about box, the choice of an
// item type and the notice of a translated setup file.
#include "qemapp.h"
#include "qemutlui.h"

// Built as message 416, the version, a newline, then message 417. A null table entry adds nothing,
// so with 417 null the text ends at the newline.
CString QemProgramText() {
    CString text(MessageTable[416] != nullptr ? MessageTable[416] : "");
    text += "V3.9.0";
    text += "\n";
    text += MessageTable[417] != nullptr ? MessageTable[417] : "";
    return text;
}

BOOL CDlgInitQEM::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(808, QemProgramText());
    CenterWindow();
    return TRUE;
}

// Dialog resource 807. The device text is put in control 1007 when the dialog opens.
CDlgAboutQEM::CDlgAboutQEM(CWnd *parent, const char *device) : CDialog(807, parent), device_(device) {}

BOOL CDlgAboutQEM::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    SetDlgItemText(1007, device_.c_str());
    SetDlgItemText(808, QemProgramText());
    return TRUE;
}

// A double click on list 4301 acts as OK.
BEGIN_MESSAGE_MAP(CDlgSelectItem, CDialog)
ON_LBN_DBLCLK(4301, OnDblClk)
END_MESSAGE_MAP()

CDlgSelectItem::CDlgSelectItem(CWnd *parent, const TBaseModuleEntry *entries, int count, const char *title,
                               int *choice)
    : CDialog(809, parent), entries_(entries), count_(count), title_(title != nullptr ? title : ""), choice_(choice) {}

// Entries are added in array order and the first is selected. A missing list or a null entry array
// leaves the list empty.
BOOL CDlgSelectItem::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    SetWindowText(title_.c_str());
    auto *list = static_cast<CListBox *>(GetDlgItem(4301));
    for (int i = 0; list != nullptr && entries_ != nullptr && i < count_; ++i)
        list->AddString(entries_[i].name);
    if (list != nullptr && list->GetCount() > 0)
        list->SetCurSel(0);
    return TRUE;
}

// The choice is one-based: index 2 stores 3, and no selection stores 0.
void CDlgSelectItem::OnOK() {
    auto *list = static_cast<CListBox *>(GetDlgItem(4301));
    const int sel = list != nullptr ? list->GetCurSel() : -1;
    if (choice_ != nullptr)
        *choice_ = sel >= 0 ? sel + 1 : 0;
    CDialog::OnOK();
}

void CDlgSelectItem::OnDblClk() { OnOK(); }

// Button 1001 opens the help topic for this notice.
BEGIN_MESSAGE_MAP(CDlgVersXlatMsg, CDialog)
ON_BN_CLICKED(1001, OnHelp)
END_MESSAGE_MAP()

CDlgVersXlatMsg::CDlgVersXlatMsg(CWnd *parent, const char *text) : CDialog(811, parent), text_(text != nullptr ? text : "") {}

BOOL CDlgVersXlatMsg::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    SetDlgItemText(1401, text_.c_str());
    return TRUE;
}

void CDlgVersXlatMsg::OnHelp() { QemHelp(m_hWnd, 3072, "Could not find help file."); }
