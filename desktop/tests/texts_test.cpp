// What a person reads in the program: every text of every library's message file, every
// kind of box the libraries' notifications show, the status panes and the files written
// for a person (the load log, the setup listing) come as the Windows build's texts,
// without the message key the headless host shows before them; and the files the program
// writes land in the work directory under names of their own, never a Windows path.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "kivmstack.h"
#include "msgtable.h"
#include "program_fixture.h"
#include "vesk/testing/qem_item_fixture.h"

namespace {

class ProgramTexts : public ProgramTest {
protected:
    // The keys of one message file: the first word of each line that holds a text.
    static std::vector<std::string> keysOf(const std::string &path) {
        std::vector<std::string> keys;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            if (words >> key && key.rfind("TEX", 0) == 0 && line.find('"') != std::string::npos)
                keys.push_back(key);
        }
        return keys;
    }
    static bool marked(const std::string &text) { return text.find("<[[") != std::string::npos; }
};

TEST_F(ProgramTexts, EveryMessageTextAndEveryKindOfBoxComesWithoutItsKey) {
    ASSERT_TRUE(start());
    size_t keys = 0;
    for (const char *file : {"qemmsutl.msg", "kivmstack.msg", "qemmshrd.msg", "qemmschn.msg", "qemmssft.msg",
                             "qemmsdat.msg", "qemmsmain.msg"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> inFile = keysOf(std::string(QEMMS_DIR) + "/" + file);
        EXPECT_FALSE(inFile.empty());
        for (const std::string &key : inFile) {
            const std::string text = _get_string_entry(key.c_str());
            EXPECT_FALSE(marked(text)) << key << ": " << text;
            EXPECT_NE(text, key) << "no text for " << key;
        }
        keys += inFile.size();
    }
    EXPECT_GT(keys, 1000u);
    // Every notification type the libraries use, through the program's boxes.
    const unsigned types[] = {0x101, 0x201, 0x301, 0x102, 0x202, 0x302, 0x402, 0x103, 0x003, 0x303, 0x001, 0x404};
    for (unsigned type : types) {
        drv.answerBox(IDOK);
        UserNotify(QEM_OWNER_DEFAULT, _get_string_entry("TEXT_VERIFYSTOP"), _get_string_entry("TEXT_CAP_QEM"), type);
    }
    ASSERT_EQ(drv.boxes.size(), sizeof types / sizeof types[0]);
    for (const auto &b : drv.boxes) {
        EXPECT_EQ(b.caption, "QEM Message");
        EXPECT_EQ(b.text, "Stop Test Run - Are you sure?");
    }
}

TEST_F(ProgramTexts, ASetupItsLoadLogItsListingAndTheStatusPanesReadAsWords) {
    ASSERT_TRUE(start());
    const std::string setup = scratch_ + "/generators.qem";
    std::filesystem::copy_file(std::string(VESK_SOURCE_DIR) + "/testing/mainjob/generators.qem", setup);
    int32_t hardLoaded = 0;
    ASSERT_EQ(frame_->document->ExecFileOpen(setup.c_str(), nullptr, hardLoaded, 0), 1) << testing::PrintToString(boxTexts());
    const std::string log = qemtest::readFile(scratch_ + "/LoadQEM.log");
    EXPECT_NE(log, "");
    EXPECT_FALSE(marked(log)) << log;

    const std::string listing = scratch_ + "/generators.qcl";
    drv.chooseFile(listing);
    drv.answerBox(IDNO); // not shown in the text editor
    frame_->SaveListing(false);
    const std::string text = qemtest::readFile(listing);
    EXPECT_NE(text.find("Node Type          = Stand Alone"), std::string::npos) << text;
    EXPECT_FALSE(marked(text)) << text;
    for (const auto &b : drv.boxes) {
        EXPECT_FALSE(marked(b.text)) << b.text;
        EXPECT_FALSE(marked(b.caption)) << b.caption;
    }
    frame_->doc.SetStatusTitle();
    for (int pane = 0; pane < 3; ++pane)
        EXPECT_FALSE(marked(drv.paneText(frame_->status.m_hWnd, pane))) << pane;
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "Test setup listing file has been saved");
    EXPECT_EQ(qemtest::namesWithBackslash(scratch_), std::vector<std::string>{});
}

// The panes are as wide as what they show in the bar's font: an address as long as the
// pane is given (24 characters) and the setup's state.
TEST_F(ProgramTexts, StatusPanesFitTheirTexts) {
    ASSERT_TRUE(start());
    MiStCommPrefs *p = SharedGlobal.CommPrefs;
    ASSERT_NE(p, nullptr);
    const HWND bar = frame_->status.m_hWnd;
    struct Case {
        int pane;
        std::string text;
    } const cases[] = {
        {0, "255.255.255.255"},
        {0, "vesk-unit-2024.lab.local"},
        {0, "000000000000000000000000"},
        {1, _get_string_entry("TEXT_MODIFIED")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.pane == 0) {
            // A longer address is cut to what the pane shows.
            const std::string given = c.text.size() == 24 ? c.text + "-cut-here" : c.text;
            snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "%s", given.c_str());
            frame_->SetStatusCommStat(-1);
        } else {
            frame_->SetStatusMsg(c.pane, c.text.c_str());
        }
        EXPECT_EQ(drv.paneText(bar, c.pane), c.text);
        CDC *dc = frame_->status.GetDC();
        const int need = dc->GetTextExtent(c.text.c_str(), static_cast<int>(c.text.size())).cx;
        frame_->status.ReleaseDC(dc);
        const RECT r = drv.paneRect(bar, c.pane);
        EXPECT_GE(r.right - r.left, need + 4);
    }
}

} // namespace
