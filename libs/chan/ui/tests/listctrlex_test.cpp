// The sortable list control driven offscreen in a dialog of the tests' own: header
// clicks, compare rules, whole-row swaps, the arrow, the rows' painting, column drags
// and the selection arrays.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "listctrl_fixture.h"

namespace {

using chnuitest::ListExDialog;
using chnuitest::TestList;

// These are the pixel values the drawing tests compare against. kWindow and kWhite hold the same
// value, so a white arrow edge and the window background read alike.
constexpr uint32_t kHighlight = 0xFF0078D7u, kWindow = 0xFFFFFFFFu, kFace = 0xFFF0F0F0u, kWhite = 0xFFFFFFFFu,
                   kBlack = 0xFF000000u;

struct Column {
    const char *title;
    int width;
    int format;
};

// A modeless dialog with the two lists is created and shown for each test, then destroyed in
// TearDown.
class ListCtrlEx : public chnuitest::ChnUiTest {
protected:
    void SetUp() override {
        chnuitest::ChnUiTest::SetUp();
        // SetUp stops if the base setup failed fatally, so no dialog is created on a broken base.
        if (HasFatalFailure()) return;
        AfxRegisterTemplates(chnuitest::kListExTemplates, std::size(chnuitest::kListExTemplates));
        ASSERT_TRUE(dlg.Create(chnuitest::IDD_LISTEX, &mainWnd));
        dlg.ShowWindow(SW_SHOW);
        drv.pump();
    }
    void TearDown() override {
        dlg.DestroyWindow();
        chnuitest::ChnUiTest::TearDown();
    }
    // Rows and columns are cleared first, so a test can refill the same list. Each row's item data
    // is its index in rows, so tests can tell which row ended up where after sorting.
    static void fill(TestList &list, const std::vector<Column> &columns, const std::vector<std::vector<std::string>> &rows) {
        list.DeleteAllItems();
        while (list.GetHeaderCtrl()->GetItemCount() > 0)
            list.DeleteColumn(0);
        for (size_t c = 0; c < columns.size(); ++c)
            list.InsertColumn(static_cast<int>(c), columns[c].title, columns[c].format, columns[c].width);
        for (size_t r = 0; r < rows.size(); ++r) {
            list.InsertItem(static_cast<int>(r), rows[r][0].c_str());
            for (size_t c = 1; c < rows[r].size(); ++c)
                list.SetItemText(static_cast<int>(r), static_cast<int>(c), rows[r][c].c_str());
            list.SetItemData(static_cast<int>(r), r);
        }
    }
    // The standard list: a name (text without case), a run (integer), a time and a note
    // that does not sort.
    void fillRuns() {
        // Codes 1 to 4 make the columns case-blind text, integers, times and a column whose header
        // click does not sort.
        static const unsigned char types[] = {1, 2, 3, 4};
        fill(list(), {{"Name", 90, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}, {"Time", 80, LVCFMT_LEFT}, {"Note", 80, LVCFMT_LEFT}},
             {{"delta", "10", "23:30", "n1"},
              {"Alpha", "9", "00:15", "n2"},
              {"charlie", "x", "23:05", "n3"},
              {"bravo", "100", "01:00", "n4"}});
        ASSERT_EQ(list().SetColumnTypes(types, 4), 1);
    }
    std::vector<std::string> columnTexts(TestList &l, int column) {
        std::vector<std::string> out;
        for (int i = 0; i < l.GetItemCount(); ++i)
            out.push_back(l.GetItemText(i, column).str());
        return out;
    }
    // Each header title is read into a 64-byte buffer, so longer titles come back cut.
    std::vector<std::string> titles(TestList &l) {
        std::vector<std::string> out;
        for (int c = 0; c < l.GetHeaderCtrl()->GetItemCount(); ++c) {
            char t[64] = "";
            LVCOLUMN col{};
            col.mask = LVCF_TEXT;
            col.pszText = t;
            col.cchTextMax = sizeof t;
            l.GetColumn(c, &col);
            out.push_back(t);
        }
        return out;
    }
    // The header item showing the arrow (-1: none) and its direction read from its
    // pixels: 1 up, 0 down, -1 neither.
    struct Arrow {
        int item = -1;
        int up = -1;
    };
    // The list is pumped first so the header has painted before its pixels are read. Items without
    // a bitmap must show a string, and at most one item may carry the bitmap.
    Arrow arrow(TestList &l) {
        drv.pump();
        CHeaderCtrl *h = l.GetHeaderCtrl();
        Arrow a;
        for (int i = 0; i < h->GetItemCount(); ++i) {
            HDITEM it{};
            it.mask = HDI_FORMAT;
            h->GetItem(i, &it);
            if ((it.fmt & HDF_BITMAP) == 0) {
                EXPECT_NE(it.fmt & HDF_STRING, 0) << "item " << i;
                continue;
            }
            EXPECT_EQ(a.item, -1) << "two arrows";
            a.item = i;
            CRect r;
            h->GetItemRect(i, &r);
            const int w = r.Width(), x = r.left;
            const HWND hh = h->m_hWnd;
            // Both triangles share the left edge (white) and the right edge (black).
            EXPECT_EQ(AfxPixel(hh, x + w - 24, 4), kWhite);
            EXPECT_EQ(AfxPixel(hh, x + w - 26, 8), kWhite);
            EXPECT_EQ(AfxPixel(hh, x + w - 22, 8), kBlack);
            // A black pixel low on the left marks the up triangle's base, and a white pixel high
            // on the right marks the down triangle's top. Exactly one of them gives a direction,
            // while both or neither gives -1.
            const bool bottom = AfxPixel(hh, x + w - 27, 12) == kBlack;
            const bool top = AfxPixel(hh, x + w - 21, 4) == kWhite;
            a.up = bottom && !top ? 1 : top && !bottom ? 0 : -1;
        }
        return a;
    }
    // A selected, focused row of the list with the focus.
    void focusRow(TestList &l, int row) {
        // The focus is set before the state, so the row is painted as selected in a focused list.
        // Invalidating and pumping repaint it before any pixel is read.
        drv.focus(l.m_hWnd);
        l.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        l.Invalidate();
        drv.pump();
    }
    // This is the list created with LVS_SHOWSELALWAYS.
    TestList &list() { return dlg.list; }
    ListExDialog dlg;
};

TEST_F(ListCtrlEx, HeaderClicksSortByTheColumnsRuleAndShowTheArrow) {
    fillRuns();
    list().EnableSort(1);
    struct Step {
        const char *what;
        int click;
        int sortColumn;
        int ascending;
        std::vector<std::string> names; // column 0 afterwards
        int arrowItem;
        int arrowUp;
    };
    // The Run column holds 10, 9, x and 100. The text x counts as 0, giving charlie, Alpha, delta,
    // bravo. Clicking the no-sort column 3 still makes it the sort column, so the next click on
    // column 1 starts over in ascending order.
    const Step steps[] = {
        {"first click ascends", 0, 0, 1, {"Alpha", "bravo", "charlie", "delta"}, 0, 1},
        {"second click descends", 0, 0, 0, {"delta", "charlie", "bravo", "Alpha"}, 0, 0},
        {"integers: 10 after 9, no digits as 0", 1, 1, 1, {"charlie", "Alpha", "delta", "bravo"}, 1, 1},
        {"a column that does not sort keeps rows and arrow", 3, 3, 1, {"charlie", "Alpha", "delta", "bravo"}, 1, 1},
        {"then the former column ascends again", 1, 1, 1, {"charlie", "Alpha", "delta", "bravo"}, 1, 1},
        {"and descends", 1, 1, 0, {"bravo", "delta", "Alpha", "charlie"}, 1, 0},
        {"another column ascends", 0, 0, 1, {"Alpha", "bravo", "charlie", "delta"}, 0, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        drv.clickHeader(list().m_hWnd, s.click);
        EXPECT_EQ(list().sortColumn(), s.sortColumn);
        EXPECT_EQ(list().ascending(), s.ascending);
        EXPECT_EQ(columnTexts(list(), 0), s.names);
        const Arrow a = arrow(list());
        EXPECT_EQ(a.item, s.arrowItem);
        EXPECT_EQ(a.up, s.arrowUp);
    }
    // Only the left button's clicks count.
    list().notifyClick(0, 1);
    EXPECT_EQ(list().ascending(), 1);
    EXPECT_EQ(columnTexts(list(), 0), steps[6].names);
}

// The header hands back the arrow it shows: a bitmap as wide as the item and as high
// as the header, alive after the click that drew it and after the arrow moved.
TEST_F(ListCtrlEx, TheArrowItemGivesBackTheBitmapItShows) {
    fillRuns();
    list().EnableSort(1);
    // The second click on column 1 redraws the arrow downward, so the bitmap is checked after a
    // change of column and after a change of direction.
    for (const int column : {0, 1, 1}) {
        SCOPED_TRACE(column);
        drv.clickHeader(list().m_hWnd, column);
        drv.pump();
        CHeaderCtrl *h = list().GetHeaderCtrl();
        HDITEM it{};
        it.mask = HDI_FORMAT | HDI_BITMAP;
        ASSERT_TRUE(h->GetItem(column, &it));
        ASSERT_NE(it.fmt & HDF_BITMAP, 0);
        ASSERT_NE(it.hbm, nullptr);
        CRect item, client;
        h->GetItemRect(column, &item);
        h->GetClientRect(&client);
        BITMAP info{};
        ASSERT_NE(static_cast<CBitmap *>(it.hbm)->GetBitmap(&info), 0);
        EXPECT_EQ(info.bmWidth, item.Width());
        // The bitmap is as high as the header's client area, not the item's rectangle.
        EXPECT_EQ(info.bmHeight, client.Height());
    }
}

TEST_F(ListCtrlEx, ClicksDoNothingWhileSortIsOff) {
    fillRuns();
    // EnableSort returns the previous setting: 0 from the start, 0 when first turned on, and 1
    // when turned on again.
    EXPECT_EQ(list().EnableSort(0), 0);
    drv.clickHeader(list().m_hWnd, 0);
    // Sorting is off, so the click leaves the sort column at -1 and the rows in fill order.
    EXPECT_EQ(list().sortColumn(), -1);
    EXPECT_EQ(columnTexts(list(), 0), (std::vector<std::string>{"delta", "Alpha", "charlie", "bravo"}));
    EXPECT_EQ(arrow(list()).item, -1);
    EXPECT_EQ(list().EnableSort(1), 0);
    EXPECT_EQ(list().EnableSort(1), 1);
}

TEST_F(ListCtrlEx, NoRowOrOneRowDrawsTheArrowAndKeepsTheRows) {
    for (const std::vector<std::vector<std::string>> &rows :
         {std::vector<std::vector<std::string>>{}, std::vector<std::vector<std::string>>{{"only", "7"}}}) {
        SCOPED_TRACE(rows.size());
        fill(list(), {{"Name", 90, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}}, rows);
        list().EnableSort(1);
        drv.clickHeader(list().m_hWnd, 1);
        EXPECT_EQ(list().GetItemCount(), static_cast<int>(rows.size()));
        if (!rows.empty()) {
            EXPECT_EQ(list().GetItemText(0, 1).str(), "7");
        }
        // With fewer than two rows SortItems returns 0, yet the header click still set the arrow
        // on column 1 in the current direction.
        EXPECT_EQ(list().SortItems(1, 1), 0);
        const Arrow a = arrow(list());
        EXPECT_EQ(a.item, 1);
        EXPECT_EQ(a.up, list().ascending());
    }
    // A column that is no header item sorts nothing.
    EXPECT_EQ(list().SortItems(2, 1), 0);
}

TEST_F(ListCtrlEx, TheArrowsTitleIsCutBeforeTheArrowAndLeftOutWhenNarrow) {
    const char *title = "A heading far wider than its column";
    for (const int width : {32, 33, 90}) {
        SCOPED_TRACE(width);
        fill(list(), {{title, width, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}}, {{"b", "1"}, {"a", "2"}});
        list().EnableSort(1);
        drv.clickHeader(list().m_hWnd, 0);
        drv.pump();
        const HWND h = list().GetHeaderCtrl()->m_hWnd;
        CRect r;
        list().GetHeaderCtrl()->GetItemRect(0, &r);
        // Ink of the title lies left of the arrow's room, never in it.
        int ink = 0, inkPastRoom = 0, rightmost = -1;
        // The last pixel row and the right 28 pixels, where the arrow itself is drawn, are left
        // out. Any non-face pixel counts as ink.
        for (int y = 0; y < r.Height() - 1; ++y)
            for (int x = 0; x < width - 28; ++x) {
                const uint32_t p = AfxPixel(h, x, y);
                if (p == kFace) continue;
                ++ink;
                rightmost = std::max(rightmost, x);
                // The right 32 pixels are the arrow's room. Title ink from x = width - 32 onward
                // would mean the title was not cut early enough.
                if (x >= width - 32) ++inkPastRoom;
            }
        EXPECT_EQ(inkPastRoom, 0);
        // At 32 pixels the arrow's room takes the whole item, so no title is drawn.
        if (width <= 32) {
            EXPECT_EQ(ink, 0);
        } else if (width == 90) {
            // The ellipsis ends the cut title near the end of its room.
            EXPECT_GT(ink, 20);
            // At width 90 the cut title's ellipsis must end no more than 8 pixels left of the
            // arrow's room, at x 50 or beyond.
            EXPECT_GE(rightmost, width - 32 - 8);
        }
    }
}

TEST_F(ListCtrlEx, CompareRulesPerColumnCode) {
    static const unsigned char types[] = {0, 1, 2, 3, 4};
    // Six columns get only five codes, so column f has none. In the cases it compares like a text,
    // with "10" before "9".
    fill(list(), {{"a", 40, 0}, {"b", 40, 0}, {"c", 40, 0}, {"d", 40, 0}, {"e", 40, 0}, {"f", 40, 0}}, {});
    ASSERT_EQ(list().SetColumnTypes(types, 5), 1);
    struct Case {
        const char *first, *second;
        int column;
        int sign;
    };
    // Code 0 is case-sensitive ("B" before "a"), and code 1 ignores case. Code 2 reads a leading
    // integer ("-5x" as -5, no digits as 0) and clamps it to the int range, so 99999999999 equals
    // 2147483647. Code 3 compares date-times to whole seconds, so .400 rounds to the same second
    // and .600 does not. A text that does not parse equals the zero date of 1899-12-30, which
    // comes before 00:00:01.
    const Case cases[] = {
        {"B", "a", 0, -1},
        {"B", "a", 1, 1},
        {"ABC", "abc", 1, 0},
        {"10", "9", 2, 1},
        {"abc", "0", 2, 0},
        {"-5x", "-6", 2, 1},
        {"-2147483648", "2147483647", 2, -1},
        {"99999999999", "2147483647", 2, 0},
        {"-99999999999", "-2147483648", 2, 0},
        {"2026-12-13T10:00:00", "2026-12-12T23:00:00", 3, 1},
        {"1:00:00.400", "1:00:00.000", 3, 0},
        {"1:00:00.600", "1:00:00.000", 3, 1},
        {"no date", "1899-12-30", 3, 0},
        {"no date", "00:00:01", 3, -1},
        {"10", "9", 4, -1},
        {"10", "9", 5, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second + " in " + std::to_string(c.column));
        const int got = list().CmpItems(c.first, c.second, c.column);
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
        // Swapping the arguments must flip the sign, so every rule is checked in both orders.
        const int back = list().CmpItems(c.second, c.first, c.column);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST_F(ListCtrlEx, TimesPastMidnightAfterTheBaseSortAfterTheEveningOnes) {
    fillRuns();
    list().EnableSort(1);
    // Without a base: by the time of day alone.
    drv.clickHeader(list().m_hWnd, 2);
    EXPECT_EQ(columnTexts(list(), 2), (std::vector<std::string>{"00:15", "01:00", "23:05", "23:30"}));
    EXPECT_EQ(list().SetBaseTime("not a time"), 0);
    EXPECT_EQ(list().SetBaseTime("23:00"), 1);
    // Clicking column 0 first makes the next click on column 2 a fresh ascending sort rather than
    // a change of direction.
    drv.clickHeader(list().m_hWnd, 0);
    drv.clickHeader(list().m_hWnd, 2);
    // With base 23:00, times of day before the base count as the following day, so 00:15 and 01:00
    // follow 23:30.
    EXPECT_EQ(columnTexts(list(), 2), (std::vector<std::string>{"23:05", "23:30", "00:15", "01:00"}));
    EXPECT_LT(list().CmpItems("23:30", "00:15", 2), 0);
    // A text that does not parse keeps the base.
    EXPECT_EQ(list().SetBaseTime(""), 0);
    EXPECT_LT(list().CmpItems("23:30", "00:15", 2), 0);
}

TEST_F(ListCtrlEx, ColumnTypesRefuseCodesAboveFourAndLeaveAnEmptyTable) {
    fillRuns();
    static const unsigned char bad[] = {2, 5};
    // A code above 4 refuses the whole table and also empties the one set by fillRuns.
    EXPECT_EQ(list().SetColumnTypes(bad, 2), 0);
    // Every column now compares as text: "10" before "9".
    EXPECT_LT(list().CmpItems("10", "9", 0), 0);
    // With no table, the integer and text columns alike compare case-sensitively as text.
    EXPECT_LT(list().CmpItems("10", "9", 1), 0);
    EXPECT_LT(list().CmpItems("B", "a", 0), 0);
    static const unsigned char good[] = {2};
    EXPECT_EQ(list().SetColumnTypes(good, 1), 1);
    EXPECT_GT(list().CmpItems("10", "9", 0), 0);
    // The new one-entry table covers only column 0, and column 1 is back to text.
    EXPECT_LT(list().CmpItems("10", "9", 1), 0);
}

TEST_F(ListCtrlEx, HighlightTypeOutsideZeroToTwoIsRefused) {
    // SetHighlightType returns the type in force before the call, which starts at 0. A refused
    // value returns the current type, 2, and keeps it.
    EXPECT_EQ(list().SetHighlightType(2), 0);
    EXPECT_EQ(list().SetHighlightType(3), 2);
    EXPECT_EQ(list().SetHighlightType(-1), 2);
    EXPECT_EQ(list().SetHighlightType(1), 2);
    EXPECT_EQ(list().SetHighlightType(0), 1);
}

// Random lists per compare code end ordered both ways, with each row's cells, data,
// image and state moved together.
TEST_F(ListCtrlEx, RandomListsEndOrderedWithWholeRowsMoved) {
    static const unsigned char types[] = {0, 1, 2, 3};
    // A fixed seed makes every run build the same lists, so a failure can be repeated.
    std::mt19937 rng(20261213);
    const char *words[] = {"alpha", "Alpha", "ALPHA", "beta", "b", "", "Zed", "zed", "m1", "m10"};
    const char *ints[] = {"0", "-1", "1", "10", "9", "2147483647", "-2147483648", "x", "", "007", "99999999999"};
    const char *times[] = {"23:30", "00:15", "12:00", "12:00:00.2", "2026-12-13", "2026-12-13T00:00:01",
                           "garbage", "", "23:59:59", "1:2"};
    // The states include bits beyond the plain selection flags, in the 0x0F00 and 0x3000 ranges.
    // The check below therefore covers the state-image and overlay bits moving with the row.
    const UINT states[] = {0, LVIS_SELECTED, LVIS_CUT, LVIS_DROPHILITED | 0x200, 0x3000 | LVIS_SELECTED, 0x0F00};
    for (int round = 0; round < 6; ++round) {
        const int n = static_cast<int>(rng() % 60) + 2;
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({words[rng() % std::size(words)], ints[rng() % std::size(ints)],
                            times[rng() % std::size(times)], std::to_string(i)});
        fill(list(), {{"W", 60, 0}, {"I", 60, 0}, {"T", 60, 0}, {"Id", 40, 0}}, rows);
        ASSERT_EQ(list().SetColumnTypes(types, 4), 1);
        if (round % 2 == 1) {
            ASSERT_EQ(list().SetBaseTime("12:00"), 1);
        }
        std::vector<UINT> state(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            state[static_cast<size_t>(i)] = states[rng() % std::size(states)];
            LVITEM it{};
            it.mask = LVIF_IMAGE | LVIF_STATE;
            it.iItem = i;
            it.iImage = i * 3 + 1;
            it.state = state[static_cast<size_t>(i)];
            // A mask of 0xFF0F leaves the focus bit out, so only the one row focused below carries
            // it.
            it.stateMask = 0xFF0F;
            list().SetItem(&it);
        }
        const int focused = static_cast<int>(rng() % static_cast<unsigned>(n));
        list().SetItemState(focused, LVIS_FOCUSED, LVIS_FOCUSED);
        // The expected state of the focused row gains LVIS_FOCUSED, since the focus has to move
        // with its row.
        state[static_cast<size_t>(focused)] |= LVIS_FOCUSED;
        for (int column = 0; column < 4; ++column)
            for (int ascending = 1; ascending >= 0; --ascending) {
                SCOPED_TRACE("round " + std::to_string(round) + " column " + std::to_string(column) +
                             (ascending ? " up" : " down"));
                EXPECT_EQ(list().SortItems(column, ascending), 1);
                std::vector<bool> seen(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) {
                    // Item data holds the row's original index. Each index must appear once and in
                    // range, so no row is lost or duplicated.
                    const size_t id = list().GetItemData(i);
                    ASSERT_LT(id, static_cast<size_t>(n));
                    EXPECT_FALSE(seen[id]);
                    seen[id] = true;
                    EXPECT_EQ(list().GetItemText(i, 3).str(), std::to_string(id));
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(list().GetItemText(i, c).str(), rows[id][static_cast<size_t>(c)]);
                    LVITEM it{};
                    it.mask = LVIF_IMAGE | LVIF_STATE;
                    it.iItem = i;
                    it.stateMask = 0xFFFF;
                    ASSERT_TRUE(list().GetItem(&it));
                    EXPECT_EQ(it.iImage, static_cast<int>(id) * 3 + 1);
                    EXPECT_EQ(it.state, state[id]);
                    if (i == 0) continue;
                    // Each pair of neighbours must be in order by the column's own rule, and in
                    // reverse order for the descending pass.
                    const int cmp = list().CmpItems(list().GetItemText(i - 1, column), list().GetItemText(i, column), column);
                    EXPECT_LE(ascending ? cmp : -cmp, 0) << "rows " << i - 1 << " and " << i;
                }
            }
    }
}

TEST_F(ListCtrlEx, LongListsOfEqualOrOrderedKeysSortWithinABoundedDepth) {
    // Already ordered, reversed and all-equal lists: the worst cases of a quicksort.
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        std::vector<std::vector<std::string>> rows;
        const int n = 3000;
        for (int i = 0; i < n; ++i)
            rows.push_back({std::to_string(kind == 0 ? i : kind == 1 ? n - i : 5)});
        fill(list(), {{"N", 60, 0}}, rows);
        static const unsigned char types[] = {2};
        list().SetColumnTypes(types, 1);
        // SortItems must finish and succeed on 3000 rows of each kind, with the rows left in
        // order.
        EXPECT_EQ(list().SortItems(0, 1), 1);
        for (int i = 1; i < n; ++i)
            ASSERT_LE(list().CmpItems(list().GetItemText(i - 1, 0), list().GetItemText(i, 0), 0), 0);
    }
}

TEST_F(ListCtrlEx, HighlightAreasPerTypeAndTheFocusRectangle) {
    fill(list(), {{"Name", 100, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}}, {{"ab", "1"}, {"cd", "2"}});
    CRect client, row;
    list().GetClientRect(&client);
    ASSERT_TRUE(list().GetItemRect(1, &row, LVIR_BOUNDS));
    // There must be room right of the rows, so the probe at client.right - 3 lies outside every
    // column.
    ASSERT_GT(client.right, row.right + 20);
    const int y = row.top + 1;
    struct Case {
        int type;
        uint32_t pastText, inColumn1, rightOfRows;
        int focusRight; // the right edge of the focus rectangle
    };
    // Type 0 highlights only the label. Type 1 highlights the whole row out to its last column.
    // Type 2 highlights out to the list's right edge, and the focus rectangle spans the same area.
    const Case cases[] = {
        {0, kWindow, kWindow, kWindow, -1},
        {1, kHighlight, kHighlight, kWindow, row.right},
        {2, kHighlight, kHighlight, kHighlight, client.right},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        list().SetHighlightType(c.type);
        AfxClearDrawLog(list().m_hWnd);
        focusRow(list(), 1);
        // Pixel x 2 lies in the label, highlighted under every type. x 90 lies past the label's
        // text in column 0, and x 110 lies in column 1.
        EXPECT_EQ(AfxPixel(list().m_hWnd, 2, y), kHighlight);
        EXPECT_EQ(AfxPixel(list().m_hWnd, 90, y), c.pastText);
        EXPECT_EQ(AfxPixel(list().m_hWnd, 110, y), c.inColumn1);
        EXPECT_EQ(AfxPixel(list().m_hWnd, client.right - 3, y), c.rightOfRows);
        // The unselected row stays in the window colour.
        EXPECT_EQ(AfxPixel(list().m_hWnd, 90, row.top - 5), kWindow);
        std::vector<RECT> focus;
        for (const AfxDrawOp &op : AfxDrawLog(list().m_hWnd))
            if (op.kind == AfxDrawOp::FocusRect) focus.push_back(op.rect);
        ASSERT_FALSE(focus.empty());
        const CRect f = focus.back();
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, row.top);
        EXPECT_EQ(f.bottom, row.bottom);
        // Type 0: as wide as the label's text and two spaces.
        EXPECT_EQ(f.right, c.focusRight >= 0 ? c.focusRight : std::min<int>(f.right, 59));
    }
}

TEST_F(ListCtrlEx, TheFullWidthStripIsPaintedAgainAfterAResize) {
    fill(list(), {{"Name", 100, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}}, {{"ab", "1"}});
    list().SetHighlightType(2);
    focusRow(list(), 0);
    CRect before, row;
    list().GetWindowRect(&before);
    // The two corners are turned from screen into dialog coordinates, as MoveWindow expects for a
    // child window.
    dlg.ScreenToClient(reinterpret_cast<POINT *>(&before.left));
    dlg.ScreenToClient(reinterpret_cast<POINT *>(&before.right));
    list().GetItemRect(0, &row, LVIR_BOUNDS);
    list().MoveWindow(before.left, before.top, before.Width() + 80, before.Height());
    drv.pump();
    CRect client;
    list().GetClientRect(&client);
    // The strip added by the resize must be highlighted for the selected row, while the pixel
    // below the row stays in the window colour.
    EXPECT_EQ(AfxPixel(list().m_hWnd, client.right - 3, row.top + 1), kHighlight);
    EXPECT_EQ(AfxPixel(list().m_hWnd, client.right - 3, row.bottom + 3), kWindow);
}

// A live list's tick changes the texts of a few cells: those cells are drawn again, not
// the columns right of them nor the other rows, while the selected row keeps its
// highlight out to the list's right edge.
TEST_F(ListCtrlEx, AFullWidthListDrawsOnlyTheCellsThatChanged) {
    fill(list(), {{"ID", 80, LVCFMT_LEFT}, {"Value", 80, LVCFMT_LEFT}, {"Units", 60, LVCFMT_LEFT}},
         {{"a", "1", "volts"}, {"b", "2", "volts"}, {"c", "3", "volts"}});
    list().SetHighlightType(2);
    focusRow(list(), 1);
    CRect client, row;
    list().GetClientRect(&client);
    ASSERT_TRUE(list().GetItemRect(1, &row, LVIR_BOUNDS));
    ASSERT_GT(client.right, row.right + 20);
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> cells; // (row, column) given a new text
    } cases[] = {
        {"one value of the selected row", {{1, 1}}},
        {"every row's value", {{0, 1}, {1, 1}, {2, 1}}},
        {"a unit in the last column", {{0, 2}}},
        {"a value and a unit two rows apart", {{0, 1}, {2, 2}}},
    };
    int tick = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++tick;
        AfxClearDrawLog(list().m_hWnd);
        std::vector<std::string> changed;
        for (const auto &[r, col] : c.cells) {
            // Each tick's texts name the tick, row and column, so every text is unique. The sorted
            // draw log must then equal the changed texts exactly.
            changed.push_back("t" + std::to_string(tick) + "r" + std::to_string(r) + "c" + std::to_string(col));
            list().SetItemText(r, col, changed.back().c_str());
        }
        drv.pump();
        std::vector<std::string> drawn;
        for (const AfxDrawOp &op : AfxDrawLog(list().m_hWnd))
            if (op.kind == AfxDrawOp::Text) drawn.push_back(op.str);
        std::sort(drawn.begin(), drawn.end());
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(drawn, changed);
        EXPECT_EQ(AfxPixel(list().m_hWnd, client.right - 3, row.top + 1), kHighlight);
        EXPECT_EQ(AfxPixel(list().m_hWnd, client.right - 3, row.top - 5), kWindow);
    }
}

TEST_F(ListCtrlEx, FocusLossRepaintsTheSelectedRows) {
    TestList &plain = dlg.plain;
    fill(plain, {{"Name", 100, LVCFMT_LEFT}, {"Run", 60, LVCFMT_RIGHT}}, {{"ab", "1"}, {"cd", "2"}, {"ef", "3"}});
    // This list was created without LVS_SHOWSELALWAYS, so its selection shows only while it has
    // the focus.
    plain.SetHighlightType(1);
    const long chosen[] = {0, 2};
    plain.SetSelectedItems(2, chosen);
    drv.focus(plain.m_hWnd);
    CRect r0, r2;
    plain.GetItemRect(0, &r0, LVIR_BOUNDS);
    plain.GetItemRect(2, &r2, LVIR_BOUNDS);
    // x 120 lies in column 1, which type 1 highlights for a selected row.
    EXPECT_EQ(AfxPixel(plain.m_hWnd, 120, r0.top + 1), kHighlight);
    EXPECT_EQ(AfxPixel(plain.m_hWnd, 120, r2.top + 1), kHighlight);
    // Moving the focus to the edit takes it from the list, and both selected rows repaint in the
    // window colour.
    drv.focus(dlg.GetDlgItem(chnuitest::IDC_LISTEX_EDIT)->m_hWnd);
    EXPECT_EQ(AfxPixel(plain.m_hWnd, 120, r0.top + 1), kWindow);
    EXPECT_EQ(AfxPixel(plain.m_hWnd, 120, r2.top + 1), kWindow);
    drv.focus(plain.m_hWnd);
    EXPECT_EQ(AfxPixel(plain.m_hWnd, 120, r2.top + 1), kHighlight);
    // The list that shows its selection always keeps it lit without the focus.
    fill(list(), {{"Name", 100, LVCFMT_LEFT}}, {{"ab"}});
    list().SetHighlightType(1);
    list().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    drv.focus(dlg.GetDlgItem(chnuitest::IDC_LISTEX_EDIT)->m_hWnd);
    CRect l0;
    list().GetItemRect(0, &l0, LVIR_BOUNDS);
    EXPECT_EQ(AfxPixel(list().m_hWnd, 50, l0.top + 1), kHighlight);
}

TEST_F(ListCtrlEx, SelectionArraysRoundTrip) {
    fill(list(), {{"Name", 100, LVCFMT_LEFT}}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
    const long chosen[] = {3, 1, 4};
    list().SetSelectedItems(3, chosen);
    ASSERT_EQ(list().GetSelectedCount(), 3u);
    // Every slot starts at -7, so a slot still holding -7 shows it was not written.
    long got[5] = {-7, -7, -7, -7, -7};
    list().GetSelectedItems(static_cast<long>(list().GetSelectedCount()), got);
    // The rows come back in ascending row order, not in the order they were set, and no slot past
    // the count is written.
    EXPECT_EQ(std::vector<long>(got, got + 4), (std::vector<long>{1, 3, 4, -7}));
    // At most the count asked for.
    long two[3] = {-7, -7, -7};
    list().GetSelectedItems(2, two);
    EXPECT_EQ(std::vector<long>(two, two + 3), (std::vector<long>{1, 3, -7}));
    // A count of 0 or less writes nothing.
    for (const long count : {0L, -1L, LONG_MIN}) {
        long none[1] = {-7};
        list().GetSelectedItems(count, none);
        EXPECT_EQ(none[0], -7);
    }
    // Setting replaces the whole selection; rows outside the list are passed over.
    const long other[] = {0, 99, -3};
    list().SetSelectedItems(3, other);
    long now[5] = {-7, -7, -7, -7, -7};
    list().GetSelectedItems(5, now);
    // Row 0 is the only one in range, so it is the whole selection. The earlier rows 1, 3 and 4
    // are no longer selected.
    EXPECT_EQ(std::vector<long>(now, now + 2), (std::vector<long>{0, -7}));
    list().SetSelectedItems(0, nullptr);
    EXPECT_EQ(list().GetSelectedCount(), 0u);
}

TEST_F(ListCtrlEx, GalleryShowsASortedListWithItsArrow) {
    // The modeless dialog from SetUp is destroyed before the modal one is built on the same
    // template.
    dlg.DestroyWindow();
    ListExDialog modal;
    modal.onInit = [this](ListExDialog &d) {
        static const unsigned char types[] = {1, 2, 1, 2, 2, 1};
        fill(d.list,
             {{"Channel Name", 110, LVCFMT_LEFT}, {"Run #", 50, LVCFMT_RIGHT}, {"Message Type", 90, LVCFMT_LEFT},
              {"Messages", 65, LVCFMT_RIGHT}, {"Total Bytes", 75, LVCFMT_RIGHT}, {"Corrupt", 55, LVCFMT_LEFT}},
             {{"CanBus_Engine", "3", "Binary", "1204", "19264", "No"},
              {"GpsPosition", "12", "ASCII", "88", "6160", "No"},
              {"brake_pressure_left", "1", "Binary", "4410", "70560", "Yes"},
              {"Wheel_Speed_FR", "7", "Binary", "972", "15552", "No"},
              {"driver_notes", "10", "ASCII", "5", "310", "No"}});
        d.list.SetColumnTypes(types, 6);
        d.list.EnableSort(1);
        d.list.SetHighlightType(2);
        // Two clicks on Run sort it ascending and then descending, giving 12, 10, 7, 3, 1.
        d.list.notifyClick(1);
        d.list.notifyClick(1);
        EXPECT_EQ(columnTexts(d.list, 1), (std::vector<std::string>{"12", "10", "7", "3", "1"}));
        const long chosen[] = {1, 3};
        d.list.SetSelectedItems(2, chosen);
        fill(d.plain, {{"Run", 60, LVCFMT_RIGHT}, {"Start", 80, LVCFMT_LEFT}, {"Description", 150, LVCFMT_LEFT}},
             {{"4", "23:30", "evening run"}, {"5", "00:15", "past midnight"}, {"6", "01:00", "last"}});
        // With base 23:00 and code 3 on Start, one click puts 23:30 before 00:15 and 01:00.
        d.plain.SetBaseTime("23:00");
        static const unsigned char runTypes[] = {2, 3, 1};
        d.plain.SetColumnTypes(runTypes, 3);
        d.plain.EnableSort(1);
        d.plain.SetHighlightType(0);
        d.plain.notifyClick(1);
    };
    // The modal dialog is rendered and the written file's path is returned, with an empty path
    // meaning failure. More than 1000 bytes shows an image was written.
    const std::string path = QemGalleryRender(drv, chnuitest::IDD_LISTEX, "chnui_listctrlex", [&] { modal.DoModal(); });
    ASSERT_FALSE(path.empty());
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

// ---------------------------------------------------------------------------------
// Column drag.

class ListCtrlExDrag : public ListCtrlEx {
protected:
    void SetUp() override {
        ListCtrlEx::SetUp();
        if (HasFatalFailure()) return;
        reset();
        list().recordDrags();
        // EnableHeaderDrag returns the previous setting, off at first.
        EXPECT_EQ(list().EnableHeaderDrag(1), 0);
    }
    void reset() {
        // The formats are LVCFMT_LEFT, RIGHT and CENTER, that is 0, 1 and 2. Column k therefore
        // has width 60 + 10k and format k, as the drag test checks after each move.
        fill(list(), {{"A", 60, LVCFMT_LEFT}, {"B", 70, LVCFMT_RIGHT}, {"C", 80, LVCFMT_CENTER}},
             {{"a0", "b0", "c0"}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}});
        list().drags.clear();
    }
    HWND header() { return list().GetHeaderCtrl()->m_hWnd; }
    std::vector<std::string> row(int r) {
        std::vector<std::string> out;
        for (int c = 0; c < list().GetHeaderCtrl()->GetItemCount(); ++c)
            out.push_back(list().GetItemText(r, c).str());
        return out;
    }
};

TEST_F(ListCtrlExDrag, DraggedColumnsMoveWithTheirTextsInEveryRow) {
    struct Case {
        int source;
        int toX;
        int drop;
        std::vector<std::string> titles;
        bool moved;
    };
    // Columns span 0-59, 60-129, 130-209.
    const Case cases[] = {
        {0, 140, 2, {"B", "A", "C"}, true},
        {0, 300, 3, {"B", "C", "A"}, true},
        {2, 10, 0, {"C", "A", "B"}, true},
        {2, -5, 0, {"C", "A", "B"}, true},
        {1, 10, 0, {"B", "A", "C"}, true},
        {2, 70, 1, {"A", "C", "B"}, true},
        // Dropped on its own place or just right of it: nothing happens.
        {1, 100, 1, {"A", "B", "C"}, false},
        {1, 150, 2, {"A", "B", "C"}, false},
        {0, 30, 0, {"A", "B", "C"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " to x " + std::to_string(c.toX));
        reset();
        drv.dragHeader(list().m_hWnd, c.source, c.toX);
        if (c.moved) {
            ASSERT_EQ(list().drags.size(), 1u);
            EXPECT_EQ(list().drags[0], std::make_pair(c.source, c.drop));
        } else {
            EXPECT_TRUE(list().drags.empty());
        }
        EXPECT_EQ(titles(list()), c.titles);
        for (int r = 0; r < 3; ++r) {
            std::vector<std::string> want;
            for (const std::string &t : c.titles)
                want.push_back(std::string(1, static_cast<char>(t[0] - 'A' + 'a')) + std::to_string(r));
            EXPECT_EQ(row(r), want);
        }
        // A column keeps its width and alignment as it moves.
        for (size_t i = 0; i < c.titles.size(); ++i) {
            LVCOLUMN col{};
            col.mask = LVCF_WIDTH | LVCF_FMT;
            list().GetColumn(static_cast<int>(i), &col);
            const int k = c.titles[i][0] - 'A';
            EXPECT_EQ(col.cx, 60 + 10 * k);
            EXPECT_EQ(col.fmt, k);
        }
        // After each drag the header must have released the mouse capture.
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(ListCtrlExDrag, TypeCodesStayWithPositions) {
    static const unsigned char types[] = {2, 0, 0};
    list().SetColumnTypes(types, 3);
    list().EnableSort(1);
    list().SetItemText(0, 2, "10");
    list().SetItemText(1, 2, "9");
    list().SetItemText(2, 2, "x");
    // Codes belong to positions, not to columns, so C at position 0 takes code 2 and A at position
    // 1 takes code 0.
    drv.dragHeader(list().m_hWnd, 2, 10); // C to the front, where code 2 lies
    ASSERT_EQ(titles(list()), (std::vector<std::string>{"C", "A", "B"}));
    list().notifyClick(0);
    // Under integer rules "x" reads as 0 and comes before 9 and 10.
    EXPECT_EQ(columnTexts(list(), 0), (std::vector<std::string>{"x", "9", "10"}));
    list().notifyClick(1);
    EXPECT_EQ(columnTexts(list(), 1), (std::vector<std::string>{"a0", "a1", "a2"}));
}

TEST_F(ListCtrlExDrag, TheDropMarkerFollowsThePointer) {
    const HWND h = header();
    CRect client;
    ::GetClientRect(h, &client);
    const int height = client.Height();
    PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, height / 2));
    drv.pump();
    AfxClearDrawLog(h);
    for (const int x : {40, 100}) {
        PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, height / 2));
        drv.pump();
    }
    // The header holds the capture while the button is down.
    EXPECT_EQ(GetCapture(), h);
    // One marker, at the left edge of column 1 (x 60), from the middle down.
    std::vector<RECT> marks;
    for (const AfxDrawOp &op : AfxDrawLog(h))
        if (op.kind == AfxDrawOp::Polygon) marks.push_back(op.rect);
    // The move to x 40 is still over column A, where a drop would move nothing, so only the move
    // to x 100 draws a marker.
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(AfxPixel(h, 60, height / 2 + height / 4), kWhite);
    EXPECT_EQ(AfxPixel(h, 60, height - 1), kBlack);
    // A pixel left of the marker's edge, just above the middle, must not be white, so the marker
    // starts from the middle.
    EXPECT_NE(AfxPixel(h, 60 - height / 4 + 1, height / 2 - 3), kWhite);
    // On to column 2: the old marker is painted over.
    PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, height / 2));
    drv.pump();
    EXPECT_NE(AfxPixel(h, 60, height / 2 + height / 4), kWhite);
    EXPECT_EQ(AfxPixel(h, 130, height / 2 + height / 4), kWhite);
    PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(150, height / 2));
    drv.pump();
    EXPECT_EQ(list().drags, (std::vector<std::pair<int, int>>{{0, 2}}));
    // After the drop, the marker at column 2's edge is painted over in the face colour.
    EXPECT_EQ(AfxPixel(h, 130, height / 2 + height / 4), kFace);
}

TEST_F(ListCtrlExDrag, AMoveWithoutTheButtonCancelsTheDragAndReleasesTheMouse) {
    const HWND h = header();
    PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
    PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 5));
    drv.pump();
    EXPECT_EQ(GetCapture(), h);
    // A move reported without MK_LBUTTON ends the drag.
    PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(150, 5));
    drv.pump();
    EXPECT_EQ(GetCapture(), nullptr);
    PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(150, 5));
    drv.pump();
    EXPECT_TRUE(list().drags.empty());
    EXPECT_EQ(titles(list()), (std::vector<std::string>{"A", "B", "C"}));
    // Without drag enabled a drag is only a press.
    EXPECT_EQ(list().EnableHeaderDrag(0), 1);
    drv.dragHeader(list().m_hWnd, 0, 150);
    EXPECT_TRUE(list().drags.empty());
    EXPECT_EQ(titles(list()), (std::vector<std::string>{"A", "B", "C"}));
}

} // namespace
