// The RAM disk check against the fake device's RAM disk: the listing with its damage
// letters, lines the check cannot read, and the refusals while a run goes on.
#include <gtest/gtest.h>

#include "devicemodel.h"
#include "diagdlgs.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "wudui_fixture.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;

// Checks QemSplitRamDiskLine on its own, then drives DoChkRAMDisk against a FakeDevice whose
// requests a DeviceModel answers. The RamDiskCheck fixture routes the I/O test port to the fake
// device and points the communication preferences at the loopback address, and TearDown undoes
// those steps in reverse order. Its check() helper queues its dialog handler and the OK for the
// verdict box before DoChkRAMDisk runs, because both are used while the check is in progress. It
// then opens the network, runs the check, closes the network and returns the listed lines. Tests
// seed the model's files, damage letters and run words under the model's mutex first.
enum { IDD = 932, IDC_HEADING = 6004, IDC_FILES = 6430 };

// The cases show that the last three blank-separated words are taken as offset, size and codes,
// and everything before them becomes the name, so "my file.txt" keeps its inner blank; tabs count
// as blanks, outer blanks are dropped, and fewer than four words fail.
TEST(RamDiskLine, SplitsNamesWithBlanks) {
    struct Case {
        const char *line;
        bool ok;
        std::vector<std::string> words;
    } cases[] = {
        {"\\data\\test.wud 0x00000400 1200 []", true, {"\\data\\test.wud", "0x00000400", "1200", "[]"}},
        {"*** ??? *** 0x00000400 12 [N]", true, {"*** ??? ***", "0x00000400", "12", "[N]"}},
        {"  a   b\tc d  ", true, {"a", "b", "c", "d"}},
        {"my file.txt 0x1 2 [PS]", true, {"my file.txt", "0x1", "2", "[PS]"}},
        {"a b c", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Receives exactly four words; its contents are compared only when the split reports
        // success.
        std::string w[4];
        ASSERT_EQ(QemSplitRamDiskLine(c.line, w), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<std::string>(w, w + 4), c.words);
        }
    }
    // A null line with a null word array is reported as a failed split.
    EXPECT_FALSE(QemSplitRamDiskLine(nullptr, nullptr));
}

class RamDiskCheck : public wudui::WudUiTest {
protected:
    void SetUp() override {
        WudUiTest::SetUp();
        // The model answers the fake device's requests, and IopSetTestPort routes the I/O layer to
        // that device's port.
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        WudUiTest::TearDown();
    }
    // Runs the check; the lines the dialog listed.
    std::vector<std::string> check(int32_t expected) {
        // The dialog handler captures lines by reference, so the result is only filled if the
        // dialog really opens during DoChkRAMDisk.
        std::vector<std::string> lines;
        drv.onDialog(IDD, [&](CDialog &d) {
            EXPECT_EQ(drv.items(::GetDlgItem(d.m_hWnd, IDC_HEADING)),
                      std::vector<std::string>{"File Name\tOffset\tSize (8 Bit)\tError Codes"});
            lines = drv.items(::GetDlgItem(d.m_hWnd, IDC_FILES));
            // The verdict came with the table, over the dialog.
            EXPECT_EQ(drv.boxes.size(), 1u);
            EXPECT_TRUE(d.IsWindowVisible());
            drv.click(d, IDOK);
        });
        // Queued answer for the single verdict box that check() expects alongside the dialog.
        drv.answerBox(IDOK);
        EXPECT_TRUE(doc.OpenNetwork());
        EXPECT_EQ(doc.DoChkRAMDisk(), expected);
        doc.CloseNetwork();
        return lines;
    }
    FakeDevice device;
    DeviceModel model;
};

TEST_F(RamDiskCheck, ListsTheFilesAndCountsTheDamaged) {
    model.putFile("\\data\\test.wud", std::string(1200, 'w'));
    model.putFile("\\setup\\test.qem", "[Main]\n");
    {
        // The model's state is shared with the fake device, so it is changed only under its mutex;
        // "SN" shows up as the "[SN]" error-codes column.
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().damage["\\setup\\test.qem"] = "SN";
    }
    // Returns 1 even with a damaged file: the damage count shows in the box text, not in the
    // return value.
    const auto lines = check(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\\data\\test.wud\t0x00000400\t1200\t[]");
    // The offset and size of the second file are not fixed here, so only the name with its tab (16
    // characters) and the final "\t[SN]" (5 characters) are compared.
    EXPECT_EQ(lines[1].substr(0, 16), "\\setup\\test.qem\t");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "\t[SN]");
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Errors found for 1 RAM Disk files!");
    EXPECT_EQ(doc.status, "Kiv RAM Disk Check completed");
    // The listing request "D *" must appear among the model's events.
    bool listed = false;
    for (const auto &e : model.events())
        listed |= e.request == "D *";
    EXPECT_TRUE(listed);
}

TEST_F(RamDiskCheck, EmptyDiskHasNoErrors) {
    EXPECT_TRUE(check(1).empty());
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "No errors found on the Kiv RAM Disk!");
}

// A line of three words (a file whose name is a blank) ends the list with the bad scan
// line and the inconsistent information message, whatever else the disk holds.
TEST_F(RamDiskCheck, ShortLineEndsTheScan) {
    model.putFile("\\data\\a", "1");
    model.putFile(" ", "x");
    const auto lines = check(1);
    EXPECT_EQ(lines, std::vector<std::string>{"*** Bad Scan - Abort! ***"});
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Incomplete and/or inconsistent information received on RAM Disk status check!");
}

TEST_F(RamDiskCheck, RefusedWhileARunGoesOn) {
    // Word 2 and word 3 each mark a run in progress on their own; run[1] is set in both passes.
    for (int word : {2, 3}) {
        SCOPED_TRACE(word);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 1;
            model.state().run[2] = word == 2;
            model.state().run[3] = word == 3;
        }
        // Cleared on each pass so that the single expected box belongs to this pass.
        drv.boxes.clear();
        drv.answerBox(IDOK);
        ASSERT_TRUE(doc.OpenNetwork());
        // A refused check returns 0 instead of the 1 a completed check returns.
        EXPECT_EQ(doc.DoChkRAMDisk(), 0);
        doc.CloseNetwork();
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, "RAM Disk check cannot be performed while a test is running.");
    }
    // The refusal happens before any listing request reaches the device.
    for (const auto &e : model.events())
        EXPECT_NE(e.request, "D *");
}

} // namespace
