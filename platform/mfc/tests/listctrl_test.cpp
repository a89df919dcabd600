// Report lists and headers: owner-drawn rows where the list says they are, the header's
// items with their bitmaps, clicks and drags on them, and the user's row clicks.
#include <QScrollBar>
#include <QWidget>

#include <cstring>
#include <functional>

#include "mfc/afxext.h"
#include "mfc/afxtest.h"

namespace {

// Template and list control ids used by the dialog and by its message map.
enum { IDD_REPORT = 9601, IDC_ROWS = 300 };

// The list sits at 5,5 and is 150 by 80 in report style, with fixed-height owner-drawn rows and
// the selection shown without focus; the OK button comes after it in tab order.
const AfxDlgItem kItems[] = {
    {IDC_ROWS, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS | WS_TABSTOP, "", 5, 5, 150, 80},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
};
const AfxDlgTemplate kTemplates[] = {{IDD_REPORT, "Report", 170, 120, nullptr, 0, kItems, 2}};

// A header that follows a drag as the sortable list's does: it holds the mouse from the
// first move with the button down until the button comes up.
class DragHeader : public CHeaderCtrl {
public:
    // source is the header item pressed, drop the item index under the mouse during a drag, and
    // drops logs one (source, drop) pair for each finished drag.
    int source = -1, drop = -1;
    // pending marks a press that landed on an item; dragging starts on the first move with the
    // button still down and holds the capture.
    bool pending = false, dragging = false;
    std::vector<std::pair<int, int>> drops;

protected:
    // Only a press on an item arms a drag; the base handler still runs afterwards so the header's
    // own click handling goes on.
    void OnLButtonDown(UINT flags, CPoint point) {
        HDHITTESTINFO hit{point, 0, -1};
        if (HitTest(&hit) >= 0) {
            source = hit.iItem;
            pending = true;
        }
        CHeaderCtrl::OnLButtonDown(flags, point);
    }
    void OnMouseMove(UINT flags, CPoint point) {
        // A move without the left button cancels both a pending press and a drag.
        if ((flags & MK_LBUTTON) == 0) {
            pending = dragging = false;
            return;
        }
        // The first move with the button down turns a pending press into a drag and captures the
        // mouse, so later moves and the release reach this header even outside it.
        if (pending && !dragging) {
            dragging = true;
            SetCapture();
        }
        if (!dragging) return;
        // Starts past the last item for a point right of all of them, then adds up item widths
        // until the point falls inside one: with widths 60, 50 and 70 and x at 115, the sums 60,
        // 110 and 180 give drop 2.
        drop = GetItemCount();
        for (int i = 0, x = 0; i < GetItemCount(); ++i) {
            HDITEM it{HDI_WIDTH, 0, nullptr, nullptr, 0, 0, 0};
            GetItem(i, &it);
            x += it.cxy;
            if (point.x < x) {
                drop = i;
                break;
            }
        }
        // A point at or left of the header's left edge drops onto item 0.
        if (point.x <= 0) drop = 0;
    }
    // Ends the drag, releases the capture and logs the pair before the base handler sees the
    // release.
    void OnLButtonUp(UINT flags, CPoint point) {
        if (dragging) {
            dragging = pending = false;
            ReleaseCapture();
            drops.emplace_back(source, drop);
        }
        CHeaderCtrl::OnLButtonUp(flags, point);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DragHeader, CHeaderCtrl)
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

class OwnerList : public CListCtrl {
public:
    // One DrawItem call as received: the row, its rectangle and its state bits.
    struct Drawn {
        UINT item;
        RECT rect;
        UINT state;
    };
    std::vector<Drawn> drawn;
    std::vector<int> headerClicks;
    DragHeader header;
    std::string headerClass;

    // Logs the call, then fills the row blue when it is selected and near-white otherwise; the
    // pixel check in the first test reads this blue back.
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
        drawn.push_back({dis->itemID, dis->rcItem, dis->itemState});
        CDC *dc = CDC::FromHandle(dis->hDC);
        dc->FillSolidRect(&dis->rcItem, (dis->itemState & ODS_SELECTED) != 0 ? RGB(0, 0, 200) : RGB(250, 250, 250));
    }

protected:
    // Runs when DDX_Control attaches the list; records the class name of the list's first child
    // window, then attaches DragHeader to the child with control id 0, which the ON_NOTIFY entries
    // with id 0 match.
    void PreSubclassWindow() override {
        CListCtrl::PreSubclassWindow();
        CWnd *first = GetWindow(GW_CHILD);
        char cls[32] = "";
        if (first != nullptr) ::GetClassName(first->m_hWnd, cls, sizeof cls);
        headerClass = cls;
        header.SubclassWindow(::GetDlgItem(m_hWnd, 0));
    }
    // Logs only left-button clicks, where iButton is 0; other buttons are ignored.
    void OnHeaderClicked(NMHDR *nm, LRESULT *result) {
        const auto *h = reinterpret_cast<NMHEADER *>(nm);
        if (h->iButton == 0) headerClicks.push_back(h->iItem);
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()
};
// The narrow and wide click codes share one handler, so each click is counted once whichever form
// arrives.
BEGIN_MESSAGE_MAP(OwnerList, CListCtrl)
ON_NOTIFY(HDN_ITEMCLICKA, 0, OnHeaderClicked)
ON_NOTIFY(HDN_ITEMCLICKW, 0, OnHeaderClicked)
END_MESSAGE_MAP()

class Report : public CDialog {
public:
    Report() : CDialog(IDD_REPORT) {}
    OwnerList rows;
    // "<code> <item>" of each notification from the list.
    std::vector<std::string> notes;

protected:
    // Binding IDC_ROWS to rows is what triggers OwnerList::PreSubclassWindow.
    void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, IDC_ROWS, rows); }
    void note(const char *what, int item) { notes.push_back(std::string(what) + " " + std::to_string(item)); }
    // Each handler appends "<code> <item>" to notes, so a test compares the whole order of
    // notifications.
    void OnClick(NMHDR *nm, LRESULT *) { note("click", reinterpret_cast<NMITEMACTIVATE *>(nm)->iItem); }
    void OnDouble(NMHDR *nm, LRESULT *) { note("double", reinterpret_cast<NMITEMACTIVATE *>(nm)->iItem); }
    // Only a change of the selected bit is noted; changes such as focus alone produce no entry.
    void OnChanged(NMHDR *nm, LRESULT *) {
        const auto *lv = reinterpret_cast<NMLISTVIEW *>(nm);
        const bool was = (lv->uOldState & LVIS_SELECTED) != 0, is = (lv->uNewState & LVIS_SELECTED) != 0;
        if (was != is) note(is ? "selected" : "unselected", lv->iItem);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Report, CDialog)
ON_NOTIFY(NM_CLICK, IDC_ROWS, OnClick)
ON_NOTIFY(NM_DBLCLK, IDC_ROWS, OnDouble)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_ROWS, OnChanged)
END_MESSAGE_MAP()

class ReportTest : public afxtest::DriverTest {
protected:
    // Builds a 20-row list with columns 60, 50 and 70 wide (180 in all); row i has label "row i"
    // and run text 100 minus i, e.g. row 3 has "97" and row 7 has "93". It then paints once and
    // clears notes and drawn so each test starts from a painted list with empty logs.
    void SetUp() override {
        AfxRegisterTemplates(kTemplates, 1);
        ASSERT_TRUE(dlg.Create(IDD_REPORT));
        list().InsertColumn(0, "Name", LVCFMT_LEFT, 60);
        list().InsertColumn(1, "Run", LVCFMT_RIGHT, 50);
        list().InsertColumn(2, "Time", LVCFMT_LEFT, 70);
        for (int i = 0; i < 20; ++i) {
            const std::string n = "row " + std::to_string(i);
            list().InsertItem(i, n.c_str());
            list().SetItemText(i, 1, std::to_string(100 - i).c_str());
        }
        drv.pump();
        dlg.notes.clear();
        list().drawn.clear();
    }
    // The dialog is destroyed before the base teardown runs.
    void TearDown() override {
        dlg.DestroyWindow();
        afxtest::DriverTest::TearDown();
    }
    OwnerList &list() { return dlg.rows; }
    HWND header() { return list().GetHeaderCtrl()->m_hWnd; }
    // The rows whose rectangles reach into the client area, from the top one.
    std::vector<UINT> visible() {
        // Stops at the first row whose top lies at or below the client's bottom, so a partly shown
        // last row still counts.
        std::vector<UINT> out;
        CRect client;
        list().GetClientRect(&client);
        for (int i = list().GetTopIndex(); i < list().GetItemCount(); ++i) {
            CRect r;
            list().GetItemRect(i, &r, LVIR_BOUNDS);
            if (r.top >= client.bottom) break;
            out.push_back(static_cast<UINT>(i));
        }
        return out;
    }
    Report dlg;
};

// Repaints the whole list twice, first at the top and then after scrolling two rows, and checks
// that exactly the visible rows are drawn, each at its bounds, with only row 2 marked selected.
TEST_F(ReportTest, OwnerDrawnRowsAreAskedForOnePerVisibleRowAtTheirBounds) {
    EXPECT_EQ(list().headerClass, "SysHeader32");
    list().SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    for (int scrolled = 0; scrolled < 2; ++scrolled) {
        SCOPED_TRACE(scrolled);
        list().drawn.clear();
        list().Invalidate();
        drv.pump();
        const std::vector<UINT> want = visible();
        // At least three rows must show and fewer than all twenty, so the list can scroll.
        ASSERT_GE(want.size(), 3u);
        ASSERT_LT(want.size(), 20u);
        std::vector<UINT> got;
        for (const auto &d : list().drawn) {
            got.push_back(d.item);
            CRect bounds;
            list().GetItemRect(static_cast<int>(d.item), &bounds, LVIR_BOUNDS);
            EXPECT_EQ(CRect(d.rect).left, bounds.left);
            EXPECT_EQ(CRect(d.rect).top, bounds.top);
            EXPECT_EQ(CRect(d.rect).right, bounds.right);
            EXPECT_EQ(CRect(d.rect).bottom, bounds.bottom);
            EXPECT_EQ((d.state & ODS_SELECTED) != 0, d.item == 2);
        }
        EXPECT_EQ(got, want);
        // What the rows drew is what the list shows.
        CRect row2;
        // Checked only while row 2's top lies inside the client; the expected pixel is RGB(0, 0,
        // 200) in the 0xAARRGGBB form AfxPixel returns.
        if (list().GetItemRect(2, &row2, LVIR_BOUNDS) && row2.top >= 0) {
            EXPECT_EQ(AfxPixel(list().m_hWnd, 5, row2.top + 2), 0xFF0000C8u);
        }
        drv.scroll(list().m_hWnd, SB_LINEDOWN);
        drv.scroll(list().m_hWnd, SB_LINEDOWN);
        // Two line steps per pass move the top row to 2, then to 4.
        EXPECT_EQ(list().GetTopIndex(), 2 * (scrolled + 1));
    }
}

// A cell's new text repaints the rows it lies on and nothing else; the same text, or a
// row scrolled out of sight, repaints nothing.
TEST_F(ReportTest, ANewCellTextRepaintsItsRowAlone) {
    // Each case sets one cell and names the rows that must be redrawn as a result.
    const struct {
        int row;
        const char *text;
        std::vector<UINT> drawn;
    } kCases[] = {
        {3, "97", {}},   // the text it has
        {3, "x", {3}},   // a new one
        {19, "y", {}},   // below the visible rows
        {0, "row 0!", {0}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        list().drawn.clear();
        // Row 0's case changes the label in column 0; the others change column 1.
        list().SetItemText(c.row, c.row == 0 ? 0 : 1, c.text);
        drv.pump();
        std::vector<UINT> got;
        for (const auto &d : list().drawn) got.push_back(d.item);
        EXPECT_EQ(got, c.drawn);
        EXPECT_EQ(std::string(list().GetItemText(c.row, c.row == 0 ? 0 : 1)), c.text);
    }
}

// What a paint of a few cells leaves on the screen is what a paint of the whole list
// shows: the new texts, the others untouched and not drawn twice.
TEST_F(ReportTest, APaintOfChangedCellsShowsWhatAWholePaintShows) {
    // A second, not owner-drawn list is built next to the first, and its 200 by 120 pixels are
    // compared across a partial and a full repaint.
    CListCtrl plain;
    ASSERT_TRUE(plain.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 200, 120), &dlg, 301));
    plain.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
    plain.InsertColumn(1, "Value", LVCFMT_RIGHT, 60);
    for (const char *n : {"one", "two", "three"})
        plain.InsertItem(plain.GetItemCount(), n);
    plain.SetItemText(0, 1, "1.25");
    plain.SetItemText(2, 1, "-3.5");
    drv.pump();
    const auto snapshot = [&] {
        std::vector<uint32_t> px;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x) px.push_back(AfxPixel(plain.m_hWnd, x, y));
        return px;
    };
    const std::vector<uint32_t> before = snapshot();
    plain.SetItemText(1, 1, "12.75");
    plain.SetItemText(2, 1, "-4.5");
    drv.pump();
    const std::vector<uint32_t> cells = snapshot();
    plain.Invalidate();
    drv.pump();
    // The screen after repainting only the changed cells must equal a full repaint, and must
    // differ from the screen before the change.
    EXPECT_TRUE(cells == snapshot());
    EXPECT_FALSE(cells == before);
    plain.DestroyWindow();
}

TEST_F(ReportTest, TheScrollBarShowsWhileRowsDoNotFitAndScrollsTheList) {
    // The Qt scroll bar inside the list's widget; its maximum is the rows that don't fit, 20 minus
    // the rows per page.
    auto *bar = static_cast<QWidget *>(list().GetWidget())->findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 20 - list().GetCountPerPage());
    bar->setValue(5); // as the user's drag of the thumb
    drv.pump();
    EXPECT_EQ(list().GetTopIndex(), 5);
    // Keys keep the focused row in sight, and the bar follows.
    drv.clickRow(list().m_hWnd, 5);
    // With row 5 focused, End moves the focus to the last row and scrolls so that it is the bottom
    // row of the page.
    drv.key(list().m_hWnd, VK_END);
    EXPECT_EQ(list().GetTopIndex(), 20 - list().GetCountPerPage());
    EXPECT_EQ(bar->value(), list().GetTopIndex());
    // Deletes from the end so the remaining indexes stay valid; the two rows left fit, so the bar
    // hides and the list scrolls back to the top.
    for (int i = 19; i >= 2; --i)
        list().DeleteItem(i);
    drv.pump();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(list().GetTopIndex(), 0);
}

// Row rectangles come from the column widths: bounds span all three columns (60 plus 50 plus 70 is
// 180), the label only the first column, and rows stack directly below the header.
TEST_F(ReportTest, RowRectanglesFollowTheColumns) {
    CRect bounds, label, icon;
    ASSERT_TRUE(list().GetItemRect(1, &bounds, LVIR_BOUNDS));
    ASSERT_TRUE(list().GetItemRect(1, &label, LVIR_LABEL));
    ASSERT_TRUE(list().GetItemRect(1, &icon, LVIR_ICON));
    EXPECT_EQ(bounds.Width(), 180);
    EXPECT_EQ(label.Width(), 60);
    EXPECT_EQ(icon.Width(), 0); // no image lists
    EXPECT_EQ(label.top, bounds.top);
    CRect head;
    list().GetHeaderCtrl()->GetClientRect(&head);
    CRect first;
    list().GetItemRect(0, &first, LVIR_BOUNDS);
    EXPECT_EQ(first.top, head.bottom);
    EXPECT_EQ(bounds.top, first.bottom);
    EXPECT_FALSE(list().GetItemRect(20, &bounds, LVIR_BOUNDS));
    // x = 70 lies in the second column, which runs from 60 to 110, so the hit is row 1, subitem 1.
    LVHITTESTINFO hit{{70, (label.top + label.bottom) / 2}, 0, -1, -1};
    EXPECT_EQ(list().HitTest(&hit), 1);
    EXPECT_EQ(hit.iSubItem, 1);
    EXPECT_EQ(list().HitTest(CPoint(200, label.top + 1)), -1); // right of the columns
}

TEST_F(ReportTest, HeaderItemsShowTheirOwnCopyOfABitmap) {
    CRect item;
    ASSERT_TRUE(list().GetHeaderCtrl()->GetItemRect(1, &item));
    // Allocated on the heap so it can be deleted while the header is still showing it.
    auto *bitmap = new CBitmap;
    {
        // The old bitmap is selected back before the memory DC goes out of scope, so the green
        // bitmap is no longer selected into it.
        CDC mem;
        mem.CreateCompatibleDC(nullptr);
        ASSERT_TRUE(bitmap->CreateCompatibleBitmap(&mem, item.Width(), item.Height()));
        CBitmap *old = mem.SelectObject(bitmap);
        CRect all(0, 0, item.Width(), item.Height());
        mem.FillSolidRect(&all, RGB(0, 160, 0));
        mem.SelectObject(old);
    }
    HDITEM hd{};
    hd.mask = HDI_BITMAP | HDI_FORMAT;
    hd.fmt = HDF_BITMAP;
    hd.hbm = bitmap;
    ASSERT_TRUE(list().GetHeaderCtrl()->SetItem(1, &hd));
    delete bitmap; // the header keeps what it shows
    drv.pump();
    // 3 pixels inside item 1 the header shows RGB(0, 160, 0), read as 0xFF00A000; 3 pixels left of
    // it, in item 0, it does not.
    EXPECT_EQ(AfxPixel(header(), item.left + 3, 3), 0xFF00A000u);
    EXPECT_NE(AfxPixel(header(), item.left - 3, 3), 0xFF00A000u);
    HDITEM back{};
    back.mask = HDI_FORMAT;
    list().GetHeaderCtrl()->GetItem(1, &back);
    EXPECT_EQ(back.fmt, HDF_BITMAP);
    // Back to a plain text item: the bitmap no longer shows.
    hd.mask = HDI_FORMAT;
    // Only the format is in the mask, so the item switches back to text while hbm is not read.
    hd.fmt = HDF_STRING | HDF_LEFT;
    list().GetHeaderCtrl()->SetItem(1, &hd);
    drv.pump();
    EXPECT_NE(AfxPixel(header(), item.left + 3, 3), 0xFF00A000u);
}

TEST_F(ReportTest, HeaderClicksAndDragsReachTheListAndLetGoOfTheMouse) {
    // Header clicks must reach the list once each and must leave no mouse capture behind.
    drv.clickHeader(list().m_hWnd, 1);
    drv.clickHeader(list().m_hWnd, 2);
    // The narrow and wide forms are one notification: one call per click.
    EXPECT_EQ(list().headerClicks, (std::vector<int>{1, 2}));
    EXPECT_EQ(GetCapture(), nullptr);
    list().headerClicks.clear();

    CRect third;
    list().GetHeaderCtrl()->GetItemRect(2, &third);
    // Drags item 0 to 5 pixels inside the third item; DragHeader's width sum puts that on item 2.
    drv.dragHeader(list().m_hWnd, 0, third.left + 5);
    EXPECT_EQ(list().header.drops, (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(GetCapture(), nullptr);
    // A drop onto another item is no click.
    EXPECT_TRUE(list().headerClicks.empty());
    // A point just inside item 2 hits it on the header; one 10 pixels right of it hits nothing and
    // is reported as to the right.
    HDHITTESTINFO hit{{third.left + 1, 2}, 0, -1};
    EXPECT_EQ(list().GetHeaderCtrl()->HitTest(&hit), 2);
    EXPECT_EQ(hit.flags, static_cast<UINT>(HHT_ONHEADER));
    hit.pt = {third.right + 10, 2};
    EXPECT_EQ(list().GetHeaderCtrl()->HitTest(&hit), -1);
    EXPECT_EQ(hit.flags, static_cast<UINT>(HHT_TORIGHT));
}

TEST_F(ReportTest, RowClicksSelectAndTellTheDialog) {
    // One user action with the notes it must produce, in order, and the rows selected after it.
    struct Case {
        const char *name;
        std::function<void(AfxDriver &, HWND)> act;
        std::vector<std::string> notes;
        std::vector<int> selection;
    };
    // The cases run in order on the same list, each starting from the selection the previous one
    // left: Shift extends from row 3, the last click, to row 5, and the double click leaves only
    // row 4.
    const Case cases[] = {
        {"click", [](AfxDriver &d, HWND l) { d.clickRow(l, 0); }, {"selected 0", "click 0"}, {0}},
        {"click on another row", [](AfxDriver &d, HWND l) { d.clickRow(l, 3); },
         {"unselected 0", "selected 3", "click 3"}, {3}},
        {"Ctrl adds a row", [](AfxDriver &d, HWND l) { d.clickRow(l, 1, MK_CONTROL); }, {"selected 1", "click 1"},
         {1, 3}},
        {"Ctrl takes a selected row out", [](AfxDriver &d, HWND l) { d.clickRow(l, 3, MK_CONTROL); },
         {"unselected 3", "click 3"}, {1}},
        {"Shift selects from the last click", [](AfxDriver &d, HWND l) { d.clickRow(l, 5, MK_SHIFT); },
         {"unselected 1", "selected 3", "selected 4", "selected 5", "click 5"}, {3, 4, 5}},
        {"double click", [](AfxDriver &d, HWND l) { d.doubleClickRow(l, 4); },
         {"unselected 3", "unselected 5", "click 4", "double 4"}, {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dlg.notes.clear();
        c.act(drv, list().m_hWnd);
        EXPECT_EQ(dlg.notes, c.notes);
        EXPECT_EQ(drv.selection(list().m_hWnd), c.selection);
        EXPECT_EQ(list().GetSelectedCount(), c.selection.size());
    }
    // After the clicks the list has the focus, and the double-clicked row 4 is the focused row.
    EXPECT_EQ(GetFocus(), list().m_hWnd);
    EXPECT_EQ(list().GetNextItem(-1, LVNI_FOCUSED), 4);
    // Code changes the state too, and the dialog hears of it as the list's own.
    dlg.notes.clear();
    // Index -1 applies the change to every row; only row 4 was selected, so exactly one note comes
    // back.
    list().SetItemState(-1, 0, LVIS_SELECTED);
    EXPECT_EQ(dlg.notes, (std::vector<std::string>{"unselected 4"}));
    EXPECT_EQ(drv.cell(list().m_hWnd, 7, 1), "93");
    EXPECT_EQ(drv.items(list().m_hWnd).at(7), "row 7");
}

TEST_F(ReportTest, ColumnsAreInsertedDeletedAndSized) {
    // A column put in front keeps the rows' labels in the first place.
    EXPECT_EQ(list().InsertColumn(0, "New", LVCFMT_LEFT, 40), 0);
    EXPECT_EQ(list().GetItemText(3, 0).str(), "row 3");
    EXPECT_EQ(list().GetItemText(3, 1).str(), "");
    EXPECT_EQ(list().GetItemText(3, 2).str(), "97");
    char title[16];
    // Fields are mask, format, width, text buffer, buffer size and subitem; the title buffer holds
    // 16 bytes.
    LVCOLUMN col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, 0, 0, title, sizeof title, 0};
    ASSERT_TRUE(list().GetColumn(2, &col));
    EXPECT_STREQ(title, "Run");
    EXPECT_EQ(col.fmt, LVCFMT_RIGHT);
    // Deleting column 1 leaves three columns and moves "97" back to subitem 1; there is no column
    // 5 to delete.
    EXPECT_TRUE(list().DeleteColumn(1));
    EXPECT_EQ(list().GetHeaderCtrl()->GetItemCount(), 3);
    EXPECT_EQ(list().GetItemText(3, 1).str(), "97");
    EXPECT_FALSE(list().DeleteColumn(5));

    list().SetItemText(4, 2, "a much longer time text");
    // Autosizing fits the longest cell text plus 12 pixels.
    ASSERT_TRUE(list().SetColumnWidth(2, LVSCW_AUTOSIZE));
    EXPECT_EQ(list().GetColumnWidth(2), list().GetStringWidth("a much longer time text") + 12);
    EXPECT_GT(list().GetStringWidth("longer"), list().GetStringWidth("long"));
    // Fitted to its heading, the last column takes the rest of the list's width.
    list().SetItemText(4, 2, "");
    // Sized to its heading, the last column takes up whatever width the first two leave, so the
    // three widths add up to the client width.
    ASSERT_TRUE(list().SetColumnWidth(2, LVSCW_AUTOSIZE_USEHEADER));
    CRect client;
    list().GetClientRect(&client);
    EXPECT_EQ(list().GetColumnWidth(0) + list().GetColumnWidth(1) + list().GetColumnWidth(2), client.Width());

    // ModifyStyle reports whether the style changed, so the second call, with the bit already
    // clear, returns false.
    EXPECT_TRUE(list().ModifyStyle(LVS_SHOWSELALWAYS, 0));
    EXPECT_EQ(list().GetStyle() & LVS_SHOWSELALWAYS, 0u);
    EXPECT_FALSE(list().ModifyStyle(LVS_SHOWSELALWAYS, 0));
}

TEST_F(ReportTest, PlainRowsShowTheirSelectionWhereTheListSaysTheyAre) {
    CListCtrl plain;
    ASSERT_TRUE(plain.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 200, 120), &dlg, 301));
    plain.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
    plain.InsertColumn(1, "Value", LVCFMT_RIGHT, 60);
    for (const char *n : {"one", "two", "three"})
        plain.InsertItem(plain.GetItemCount(), n);
    plain.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    drv.focus(plain.m_hWnd);
    CRect label, other;
    plain.GetItemRect(1, &label, LVIR_LABEL);
    plain.GetItemRect(0, &other, LVIR_LABEL);
    // Reorders the system colour from COLORREF's 0x00BBGGRR into the 0xFFRRGGBB form AfxPixel
    // returns; e.g. RGB(0, 120, 215) becomes 0xFF0078D7.
    const uint32_t lit = 0xFF000000u | GetSysColor(COLOR_HIGHLIGHT) >> 16 | (GetSysColor(COLOR_HIGHLIGHT) & 0xFF00) |
                         (GetSysColor(COLOR_HIGHLIGHT) & 0xFF) << 16;
    EXPECT_EQ(AfxPixel(plain.m_hWnd, label.left + 1, label.top + 1), lit);
    EXPECT_EQ(AfxPixel(plain.m_hWnd, other.left + 1, other.top + 1), 0xFFFFFFFFu);
    // Without the focus, and without LVS_SHOWSELALWAYS, the selection does not show.
    drv.focus(dlg.GetDlgItem(IDOK)->m_hWnd);
    // The style lacks LVS_SHOWSELALWAYS, so with the focus on OK the selected label shows plain
    // white.
    EXPECT_EQ(AfxPixel(plain.m_hWnd, label.left + 1, label.top + 1), 0xFFFFFFFFu);
    plain.DestroyWindow();
}

// The height of the rows follows the list's font each time it changes, back again too;
// the rows placed and hit both use it. The fonts outlive the list.
class ReportFontTest : public ReportTest {
protected:
    // Each case that sets a font creates it into its own slot, named by the case's index 0 to 2.
    CFont fonts[3];
};

TEST_F(ReportFontTest, RowsTakeTheHeightOfTheListsFontOfTheMoment) {
    // Also checks that row 1 starts where row 0 ends, then returns row 0's height.
    const auto rowHeight = [this] {
        CRect r0, r1;
        list().GetItemRect(0, &r0, LVIR_BOUNDS);
        list().GetItemRect(1, &r1, LVIR_BOUNDS);
        EXPECT_EQ(r1.top, r0.bottom);
        return r0.Height();
    };
    auto *widget = static_cast<QWidget *>(list().GetWidget());
    // Kept so the last case can restore the first font directly on the widget rather than through
    // SetFont.
    const QFont original = widget->font();
    const int first = rowHeight();
    struct Case {
        const char *name;
        int font;   // into fonts; -1: the list's first font, set on the window itself
        int height; // of the font
    };
    // Heights above 20 must make rows taller than at first, the height 6 shorter, and restoring
    // the first font must give the first height back.
    const Case cases[] = {{"larger", 0, 30}, {"smaller", 1, 6}, {"larger again", 2, 30}, {"first", -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.font >= 0) {
            LOGFONT lf{};
            lf.lfHeight = c.height;
            std::strcpy(lf.lfFaceName, "DejaVu Sans");
            ASSERT_TRUE(fonts[c.font].CreateFontIndirect(&lf));
            list().SetFont(&fonts[c.font]);
        } else {
            widget->setFont(original);
        }
        const int h = rowHeight();
        if (c.font < 0) EXPECT_EQ(h, first);
        else if (c.height > 20) EXPECT_GT(h, first);
        else EXPECT_LT(h, first);
        EXPECT_GE(h, c.height);
        CRect r2;
        list().GetItemRect(2, &r2, LVIR_BOUNDS);
        // A point in the middle of row 2 hits row 2, and one pixel below its bottom hits row 3, so
        // hit testing uses the new row height too.
        EXPECT_EQ(list().HitTest(CPoint(5, r2.top + h / 2)), 2);
        EXPECT_EQ(list().HitTest(CPoint(5, r2.bottom + 1)), 3);
    }
}

} // namespace
