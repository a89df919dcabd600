// The digital input tester on the fake device: input bits follow the word read, bits
// configured as outputs stay off, and a failed read ends the tester.
#include <gtest/gtest.h>

#include "live_fixture.h"

namespace {

class LiveTester : public livetest::LiveTest {};

// mask marks the bits configured as outputs: 0x3F0 is bits 4 to 9, whose boxes stay disabled and
// unchecked. The word's low bits 0101 check bits 0 and 2. The DIO board shows only 12 boxes, so
// the 0xF high nibble of 0xF00A never appears.
TEST_F(LiveTester, InputBitsFollowTheWord) {
    struct Case {
        const char *what;
        int kind;
        UINT templ;
        const char *conn;
        uint16_t mask, word;
        const char *request;
        std::vector<int> checked; // by bit; -1 disabled
    } const cases[] = {
        {"processor board, bits 4-9 outputs", 1, 415, "MPB1.bwi", 0x3F0, 0xFFF5, "v 1 MPB1",
         {1, 0, 1, 0, -1, -1, -1, -1, -1, -1}},
        {"DIO board, bits 12-15 ignored", 2, 434, "DIO1.abwi", 0, 0xF00A, "v 11 DIO1",
         {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        model.clear();
        model.setWord(k.word);
        _digbwixdcr rec{};
        _genchan *c = channel("d1", k.conn, &rec, false);
        drv.onDialog(k.templ, [&](CDialog &d) {
            const int bits = static_cast<int>(k.checked.size());
            EXPECT_EQ(static_cast<CDlgDigInputTester &>(d).BitCount(), bits);
            // Before the first read, every box is disabled.
            for (int i = 0; i < bits; ++i) EXPECT_FALSE(enabled(d, 15201 + i)) << i;
            // Each click of 15220 makes one request, so two reads leave exactly the two requests
            // counted afterwards.
            for (int read = 0; read < 2; ++read) {
                drv.click(d, 15220);
                for (int i = 0; i < bits; ++i) {
                    HWND box = item(d, 15201 + i)->m_hWnd;
                    if (k.checked[static_cast<size_t>(i)] < 0) {
                        EXPECT_FALSE(drv.enabled(box)) << i;
                        EXPECT_EQ(drv.check(box), 0) << i;
                    } else {
                        EXPECT_TRUE(drv.enabled(box)) << i;
                        EXPECT_EQ(drv.check(box), k.checked[static_cast<size_t>(i)]) << i;
                    }
                }
            }
            // A click on a box does not change what the device said.
            drv.click(d, 15201);
            // A disabled box's expected state (-1) means unchecked, so the click must leave 0.
            EXPECT_EQ(drv.check(item(d, 15201)->m_hWnd), k.checked[0] < 0 ? 0 : k.checked[0]);
            drv.click(d, IDCANCEL);
        });
        CDlgDigInputTester dlg(k.kind, k.templ, nullptr, c, g.get(), k.mask, &failed);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(failed, 0);
        ASSERT_EQ(model.count(), 2);
        EXPECT_EQ(model.requests()[0], k.request);
    }
}

// With the first read failing, the tester closes as a cancel, sets the caller's flag and shows no
// message box.
TEST_F(LiveTester, FailedReadEndsTheTester) {
    _digbwixdcr rec{};
    _genchan *c = channel("d1", "MPB1.bwi", &rec, false);
    model.failAt(1);
    drv.onDialog(415, [&](CDialog &d) { drv.click(d, 15220); });
    CDlgDigInputTester dlg(1, 415, nullptr, c, g.get(), 0, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(drv.boxes.empty());
}

} // namespace
