// A dialog of the tests' own with the sortable list on a report, owner-draw-fixed list,
// a second one that shows its selection only with the focus, and an edit to take the
// focus; the list exposes what the tests look at.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chnui_fixture.h"
#include "listctrlex.h"

namespace chnuitest {

enum { IDD_LISTEX = 9811, IDC_LISTEX = 1001, IDC_LISTEX_PLAIN = 1002, IDC_LISTEX_EDIT = 1003 };

inline const AfxDlgItem kListExItems[] = {
    {IDC_LISTEX, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER, "", 5,
     5, 300, 120},
    {IDC_LISTEX_PLAIN, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | WS_TABSTOP | WS_BORDER, "", 5, 130, 300, 60},
    {IDC_LISTEX_EDIT, AfxCtl::Edit, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, "", 5, 195, 100, 12},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 200, 195, 50, 14},
    {IDCANCEL, AfxCtl::Button, WS_TABSTOP, "Cancel", 255, 195, 50, 14},
};
inline const AfxDlgTemplate kListExTemplates[] = {
    {IDD_LISTEX, "Sortable List", 310, 215, "MS Sans Serif", 8, kListExItems, std::size(kListExItems)}};

class TestList : public CListCtrlEx {
public:
    using CListCtrlEx::CmpItems;
    using CListCtrlEx::DragColumn;
    using CListCtrlEx::SortItems;
    int sortColumn() const { return m_nSortColumn; }
    int ascending() const { return m_bAscending; }
    CHeaderCtrlEx &header() { return m_header; }
    // The drags the header reported, each also carried out.
    std::vector<std::pair<int, int>> drags;
    void recordDrag(int source, int drop) {
        drags.emplace_back(source, drop);
        DragColumn(source, drop);
    }
    void recordDrags() { m_header.SetCallback(this, static_cast<HeaderDragProc>(&TestList::recordDrag)); }
    // A header notification as the header sends it, straight to the handler.
    void notifyClick(int item, int button = 0) {
        NMHEADER nm{};
        nm.hdr.hwndFrom = m_header.m_hWnd;
        nm.hdr.code = HDN_ITEMCLICK;
        nm.iItem = item;
        nm.iButton = button;
        LRESULT result = -1;
        OnHeaderClicked(&nm.hdr, &result);
    }
};

class ListExDialog : public CDialog {
public:
    ListExDialog() : CDialog(IDD_LISTEX) {}
    TestList list;
    TestList plain;
    // Runs once the lists are bound (before the dialog shows).
    std::function<void(ListExDialog &)> onInit;

protected:
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Control(dx, IDC_LISTEX, list);
        DDX_Control(dx, IDC_LISTEX_PLAIN, plain);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) onInit(*this);
        return TRUE;
    }
};

} // namespace chnuitest
