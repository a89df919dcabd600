// The full-scale check: the findings of desired against actual full scales, the check
// without a control link, and the report's two lines per finding.
#include <math.h>
#include <stdlib.h>

#include "itemwnd.h"
#include "program_fixture.h"
#include "qemutlui.h"

namespace {

TEST(FSCheck, FindingsCompareTheActualRangeWithTheDesiredHalfSpan) {
    struct Case {
        bool lowLevel;
        double fsMin, fsMax, actualMin, actualMax;
        int mode;
    };
    const Case cases[] = {
        {false, -10, 10, -20, 20, 1},        // a quarter of the half-span passed on both sides
        {true, -10, 10, -10.3, 10.3, 2},     // 3 % headroom: too little for a low-level channel
        {false, -10, 10, -10.3, 10.3, 0},    // and enough for a bridge
        {false, -10, 10, -13, 10.05, 13},    // one side too wide, the other too tight
        {true, 0, 10, 0, 10.2, 2},           // no headroom below
        {true, -10, 10, -13, 13, 1},         // too wide on both sides, headroom enough
        {false, -10, 10, -12.5, 12.5, 0},    // exactly a quarter is not too wide
        {true, -10, 10, -10.5, 10.5, 0},     // exactly 5 % is enough
        {false, -10, 10, -9, 9, 3},          // narrower than desired: no headroom at all
        {false, 5, 5, 4, 6, 0},              // no desired span to judge against
        {true, -10, 10, NAN, 10.5, 0},       // an unreadable value finds nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(QemFSCheckMode(c.lowLevel, c.fsMin, c.fsMax, c.actualMin, c.actualMax), c.mode)
            << c.fsMin << ".." << c.fsMax << " actual " << c.actualMin << ".." << c.actualMax;
}

class NoControlLinkDoc : public QemMainWin {
public:
    int opens = 0;
    int32_t OpenControlPanel() override {
        ++opens;
        return 0;
    }
};

class FSCheckProgram : public ProgramTest {};

TEST_F(FSCheckProgram, WithoutAControlLinkNothingIsReadAndTheCheckFails) {
    ASSERT_TRUE(start());
    NoControlLinkDoc doc;
    frame_->document = &doc;
    PQemMain = &doc;
    EXPECT_EQ(PChanMod->DoInitFSCheck(), 0);
    EXPECT_EQ(doc.opens, 1);
}

TEST_F(FSCheckProgram, TheReportShowsEachFindingOnTwoLines) {
    ASSERT_TRUE(start());
    _genchan a{}, b{};
    char ida[QEM_ITEM_ID_SIZE] = "BRG_1", idb[QEM_ITEM_ID_SIZE] = "LLB_7";
    char *idsA[] = {ida}, *idsB[] = {idb};
    a.IDs = idsA;
    a.NumIDs = 1;
    a.FSMin = -10;
    a.FSMax = 10;
    snprintf(a.Units, sizeof a.Units, "%s", "kN");
    b.IDs = idsB;
    b.NumIDs = 1;
    b.FSMin = 0;
    b.FSMax = 10;
    snprintf(b.Units, sizeof b.Units, "%s", "mV");
    const std::vector<FSCheckEntry> findings{{&a, -20, 20, 1}, {&b, 0, 10.2f, 2}};
    std::vector<std::string> lines, caption;
    drv.onDialog(814, [&](CDialog &dlg) {
        lines = drv.items(GetDlgItem(dlg.m_hWnd, 1003));
        caption = drv.items(GetDlgItem(dlg.m_hWnd, 1005));
        drv.click(dlg, IDOK);
    });
    CDlgFSCheckReport report(frame_, findings);
    report.DoModal();
    EXPECT_EQ(caption, (std::vector<std::string>{"Channel ID\t(M)\tActual FS\tDesired FS\tUnits"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"BRG_1\t1\t-20\t-10\tkN", "\t\t+20\t+10", "LLB_7\t2\t+0\t+0\tmV",
                                               "\t\t+10.2\t+10"}));
    EXPECT_FALSE(QemGalleryRender(drv, 814, "qemms_814_fscheck", [&] {
                     CDlgFSCheckReport shown(frame_, findings);
                     shown.DoModal();
                 }).empty());
}

// Dialogs 812 and 814 come up while the wait cursor shows: each gives back the cursor and
// the capture it found, whatever it did with the mouse (the arrow and no capture when
// there were none).
TEST_F(FSCheckProgram, TheCopyAndReportDialogsGiveTheCursorAndTheCaptureBack) {
    ASSERT_TRUE(start());
    const HCURSOR wait = ::LoadCursor(nullptr, IDC_WAIT), arrow = ::LoadCursor(nullptr, IDC_ARROW);
    const std::vector<FSCheckEntry> none;
    int copies = 1, mode = 4903, single = 0;
    struct Case {
        const char *name;
        UINT dialog;
        bool waiting;
    };
    const Case cases[] = {{"812 waiting", 812, true},
                          {"812 idle", 812, false},
                          {"814 waiting", 814, true},
                          {"814 idle", 814, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.waiting) {
            ::SetCursor(wait);
            ::SetCapture(frame_->m_hWnd);
        } else {
            ::SetCursor(nullptr);
            ::ReleaseCapture();
        }
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            // The dialog's own use of the mouse.
            ::SetCursor(c.waiting ? arrow : wait);
            ::SetCapture(dlg.m_hWnd);
            drv.click(dlg, c.dialog == 812 ? IDCANCEL : IDOK);
        });
        if (c.dialog == 812) {
            CDlgXdcrCopyOpt dlg(frame_, 3, &copies, &mode, &single);
            dlg.DoModal();
        } else {
            CDlgFSCheckReport dlg(frame_, none);
            dlg.DoModal();
        }
        EXPECT_EQ(::GetCursor(), c.waiting ? wait : arrow);
        EXPECT_EQ(::GetCapture(), c.waiting ? frame_->m_hWnd : nullptr);
    }
    ::ReleaseCapture();
}

} // namespace
