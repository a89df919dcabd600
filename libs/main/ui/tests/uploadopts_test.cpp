// The upload options dialog: the runs with their sizes, the upload's size as the choices
// change, the refused selections, and what the upload is told.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakedevice.h"
#include "kivmstack.h"
#include "shim.h"
#include "testctl_fixture.h"
#include "wudresponder.h"
#include "vesk/testing/qem_item_fixture.h"
#include "wudui_fixture.h"

namespace {

// The utility library's count-down display and its text of the seconds left.
constexpr UINT kCountDown = 305;
constexpr int kRemaining = 10207;

enum { IDD = 926, IDC_LIST = 6002, IDC_RUNS = 6003, IDC_COMPLETE = 6360, IDC_ALL = 6361, IDC_NONE = 6362,
       IDC_DEFNAME = 6363, IDC_SIZE = 6419 };

// Five runs over five card files: run 3 has none.
struct Runs {
    uint32_t head = 5000;
    std::vector<uint16_t> numbers{1, 2, 3, 4, 5};
    std::vector<uint32_t> bytes{100, 200, 300, 400, 500}, first{1, 3, 0, 4, 5}, count{2, 1, 0, 1, 1};
    std::vector<uint32_t> card{1000, 2000, 3000, 4000, 5000};
    TWudRunList list() const {
        return {head,         static_cast<uint16_t>(numbers.size()), numbers.data(), bytes.data(), first.data(),
                count.data(), static_cast<uint32_t>(card.size()),    card.data()};
    }
};

class UploadOptions : public wudui::WudUiTest {
protected:
    HWND item(CDialog &d, int id) { return ::GetDlgItem(d.m_hWnd, id); }
    // Clicks the rows, the first alone and the rest with Ctrl held.
    void select(CDialog &d, const std::vector<int> &rows) {
        for (size_t i = 0; i < rows.size(); ++i)
            drv.clickRow(item(d, IDC_LIST), rows[i], i == 0 ? 0u : static_cast<UINT>(MK_CONTROL));
    }
    Runs runs;
    TWudUploadChoice choice{1, 1, 0, 0, nullptr};
    uint32_t chosen[8] = {};
};

TEST_F(UploadOptions, StartsCompleteWithTheRunsAndTheirSizes) {
    drv.onDialog(IDD, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, IDC_COMPLETE)), BST_CHECKED);
        EXPECT_EQ(drv.check(item(d, IDC_DEFNAME)), BST_UNCHECKED);
        EXPECT_EQ(drv.check(item(d, IDC_ALL)), BST_CHECKED);
        EXPECT_FALSE(drv.enabled(item(d, IDC_LIST)));
        EXPECT_FALSE(drv.enabled(item(d, IDC_NONE)));
        EXPECT_EQ(drv.text(item(d, IDC_ALL)), "All Keywords (Ram Disk Size = 5,000)");
        EXPECT_EQ(drv.text(item(d, IDC_NONE)), "No Keywords (Ram Disk Size = 184)");
        EXPECT_EQ(drv.items(item(d, IDC_LIST)), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
        EXPECT_EQ(drv.cell(item(d, IDC_LIST), 0, 2), "1-2");
        EXPECT_EQ(drv.cell(item(d, IDC_LIST), 0, 3), "3,000");
        EXPECT_EQ(drv.cell(item(d, IDC_LIST), 2, 2), "(none)");
        EXPECT_EQ(drv.cell(item(d, IDC_LIST), 2, 3), "0");
        EXPECT_EQ(drv.text(item(d, IDC_RUNS)), "Selected Runs = 0");
        // The whole set: the head, every run and every card file.
        EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "Upload Size = 21,500");
        drv.click(d, IDC_DEFNAME);
        drv.click(d, IDOK);
    });
    choice.runs = chosen;
    EXPECT_EQ(doc.ChooseUploadRuns(nullptr, runs.list(), &choice), 1);
    EXPECT_EQ(choice.allRuns, 1);
    EXPECT_EQ(choice.withHead, 1);
    EXPECT_EQ(choice.underscores, 1);
    EXPECT_EQ(choice.count, 0u);
}

// OK on a partial choice: what is asked or refused, and what the upload is told.
TEST_F(UploadOptions, PartialChoicesOnOk) {
    struct Case {
        const char *what;
        std::vector<int> rows;
        bool none;           // "None" instead of "All"
        std::string size;    // the upload size shown
        std::string box;     // the message or question OK meets; "" none
        int answer;          // to the question
        bool accepted;
    } cases[] = {
        {"runs 2, 3 and 4", {1, 2, 3}, false, "Upload Size = 12,900", "", 0, true},
        {"runs 2, 3 and 5 are not contiguous", {1, 2, 4}, false, "Upload Size = 14,000",
         "The run selections for the partial Upload must be a contiguous selection sequence!", IDOK, false},
        {"no run, all keywords, Yes", {}, false, "Upload Size = 5,000",
         "There are no runs selected for the Upload! Only the Test Initialize Keywords will be uploaded. Do you "
         "want to proceed?",
         IDYES, true},
        {"no run, all keywords, No", {}, false, "Upload Size = 5,000", "There are no runs selected", IDNO, false},
        {"no run, no keywords", {}, true, "Upload Size = 184", "There is nothing selected for the Upload!", IDOK,
         false},
        {"run 2 without keywords", {1}, true, "Upload Size = 3,384", "", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv.boxes.clear();
        drv.onDialog(IDD, [&](CDialog &d) {
            drv.click(d, IDC_COMPLETE);
            EXPECT_TRUE(drv.enabled(item(d, IDC_LIST)));
            if (c.none)
                drv.click(d, IDC_NONE);
            select(d, c.rows);
            EXPECT_EQ(drv.text(item(d, IDC_RUNS)), "Selected Runs = " + std::to_string(c.rows.size()));
            EXPECT_EQ(drv.text(item(d, IDC_SIZE)), c.size);
            if (!c.box.empty())
                drv.answerBox(c.answer);
            drv.click(d, IDOK);
            if (!c.accepted)
                drv.click(d, IDCANCEL);
        });
        TWudUploadChoice got{1, 1, 0, 0, chosen};
        EXPECT_EQ(doc.ChooseUploadRuns(nullptr, runs.list(), &got), c.accepted ? 1 : 0);
        if (c.box.empty()) {
            EXPECT_TRUE(drv.boxes.empty()) << boxes();
        } else {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text.rfind(c.box, 0), 0u) << drv.boxes[0].text;
            EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
        }
        if (c.accepted) {
            EXPECT_EQ(got.allRuns, 0);
            EXPECT_EQ(got.withHead, c.none ? 0 : 1);
            ASSERT_EQ(got.count, c.rows.size());
            for (size_t i = 0; i < c.rows.size(); ++i)
                EXPECT_EQ(got.runs[i], static_cast<uint32_t>(c.rows[i]));
        }
    }
}

// Checking the complete upload clears the rows; unchecking it brings back the refused
// selection the engineer had made.
TEST_F(UploadOptions, UncheckingCompleteRestoresTheSelection) {
    drv.onDialog(IDD, [&](CDialog &d) {
        drv.click(d, IDC_COMPLETE);
        select(d, {1, 2, 4});
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDC_COMPLETE);
        EXPECT_TRUE(drv.selection(item(d, IDC_LIST)).empty());
        EXPECT_FALSE(drv.enabled(item(d, IDC_ALL)));
        EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "Upload Size = 21,500");
        drv.click(d, IDC_COMPLETE);
        EXPECT_EQ(drv.selection(item(d, IDC_LIST)), (std::vector<int>{1, 2, 4}));
        EXPECT_EQ(drv.text(item(d, IDC_RUNS)), "Selected Runs = 3");
        drv.click(d, IDCANCEL);
    });
    choice.runs = chosen;
    EXPECT_EQ(doc.ChooseUploadRuns(nullptr, runs.list(), &choice), 0);
}

TEST_F(UploadOptions, DeviceWithoutRuns) {
    Runs none;
    none.numbers.clear();
    none.bytes.clear();
    none.first.clear();
    none.count.clear();
    drv.onDialog(IDD, [&](CDialog &d) {
        drv.click(d, IDC_COMPLETE);
        EXPECT_TRUE(drv.items(item(d, IDC_LIST)).empty());
        drv.click(d, IDC_NONE);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDC_ALL);
        drv.answerBox(IDYES);
        drv.click(d, IDOK);
    });
    TWudUploadChoice got{1, 1, 0, 0, chosen};
    EXPECT_EQ(doc.ChooseUploadRuns(nullptr, none.list(), &got), 1);
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_EQ(drv.boxes[0].text, "There is nothing selected for the Upload!");
    EXPECT_EQ(drv.boxes[1].type & 0xf0, static_cast<UINT>(MB_ICONQUESTION));
    EXPECT_EQ(got.allRuns, 0);
    EXPECT_EQ(got.count, 0u);
}

// The save dialog proposes the suffixed name under the device's file name; the other
// nodes follow only on Yes.
TEST_F(UploadOptions, NameAndOtherNodesQuestions) {
    snprintf(SharedGlobal.Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", in.dir().c_str());
    char path[1024];
    snprintf(path, sizeof path, "%s", "up_run_2");
    drv.chooseFile(in.path("chosen.wud"));
    EXPECT_EQ(doc.ChooseUploadPath(nullptr, "\\data\\test.wud", path), 1);
    EXPECT_EQ(std::string(path), in.path("chosen.wud"));
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    EXPECT_TRUE(drv.fileCalls[0].save);
    EXPECT_EQ(drv.fileCalls[0].title, "Save [\\data\\test.wud] As");
    EXPECT_EQ(drv.fileCalls[0].defExt, "wud");
    drv.cancelFile();
    EXPECT_EQ(doc.ChooseUploadPath(nullptr, "\\data\\test.wud", path), 0);
    for (int answer : {IDYES, IDNO}) {
        drv.answerBox(answer);
        EXPECT_EQ(doc.AskUploadOtherNodes(2), answer == IDYES ? 1 : 0);
    }
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_EQ(drv.boxes[0].text, "Do you want to proceed with Uploading the test data on the other <2> Network Node(s)?");
}

// The upload of one node through the dialog, against the fake device: a RAM-disk data set
// of three runs without card storage.
class UploadOnDevice : public UploadOptions {
protected:
    void SetUp() override {
        UploadOptions::SetUp();
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        UploadOptions::TearDown();
    }
    // What the device answers up to the upload itself: its state, its data set of three
    // runs on the RAM disk without card files, and that data set's size.
    void answerUpToTheUpload() {
        using testctl::cp;
        using testctl::ft;
        using vesk::testing::WudResponder;
        device.add(cp().expect("N" + testctl::u8(1)).send(testctl::nvBlock()));
        device.add(cp().expect("?").send(testctl::initialised().block()));
        device.add(ft().expect(testctl::u32(0) + "D" + testctl::cstr("\\data\\")).send(testctl::cstr("test.wud") +
                                                                                        testctl::cstr("")));
        vesk::testing::FakeDevice::Script info = cp();
        device.add(WudResponder::runInfo(info, 0, kHead, kRunNumbers, kRunBytes, kNoFiles, kNoFiles));
        vesk::testing::FakeDevice::Script size = ft();
        device.add(WudResponder::deviceFileSize(size, "\\data\\test.wud", kWhole));
    }
    // The image of runs 2 to 3 the device makes, streams and removes.
    void answerTheImage(const std::string &imageBytes) {
        vesk::testing::WudResponder r(in.dir(), 4096);
        vesk::testing::FakeDevice::Script stream = testctl::cp();
        vesk::testing::WudResponder::tempImage(stream, 1, 2, 3, 0, kImage, kTemp);
        r.streamBytes(stream, kTemp, imageBytes, 0, kImage);
        vesk::testing::WudResponder::dropImage(stream, kTemp);
        device.add(stream);
    }
    const std::vector<uint16_t> kRunNumbers{1, 2, 3};
    const std::vector<uint32_t> kRunBytes{100, 200, 300}, kNoFiles{0, 0, 0};
    static constexpr uint32_t kHead = 5000, kWhole = 5600, kImage = 5500;
    const std::string kTemp = "/tmp/wud00000.wuc";
    vesk::testing::FakeDevice device;
    vesk::testing::SteppedClock clock{&device};
};

// The runs the device reports are offered; runs 2 and 3 chosen with the keywords ask the
// device for an image of runs 2 to 3 ('u' 5), which is streamed into the name the
// engineer gives and then removed ('u' 6).
TEST_F(UploadOnDevice, ChosenRunsAskTheDeviceForTheirImage) {
    std::string imageBytes(kImage, '\0');
    for (uint32_t i = 0; i < kImage; ++i)
        imageBytes[i] = static_cast<char>('a' + i % 23);
    answerUpToTheUpload();
    answerTheImage(imageBytes);
    drv.onDialog(IDD, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LIST)), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "Upload Size = 5,600");
        drv.click(d, IDC_COMPLETE);
        select(d, {1, 2});
        EXPECT_EQ(drv.text(item(d, IDC_SIZE)), "Upload Size = 5,500");
        drv.click(d, IDOK);
    });
    drv.chooseFile(in.path("chosen.wud"));
    ASSERT_TRUE(doc.OpenNetwork());
    char path[1024];
    snprintf(path, sizeof path, "%s", in.path("up").c_str());
    EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), 1) << boxes();
    doc.CloseNetwork();
    EXPECT_EQ(std::string(path), in.path("chosen.wud"));
    EXPECT_EQ(qemfixture::readAll(path), imageBytes);
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
    EXPECT_TRUE(device.wait_sessions(6));
}

// The data file folder is remembered only once the data set was written there: an upload
// into a folder that does not exist leaves the one remembered before, in the shared state
// and in the user's ini file, so that the next dialog does not start from a folder that is
// not there.
TEST_F(UploadOnDevice, TheDataFolderIsRememberedOnlyAfterTheUploadSucceeded) {
    const std::string earlier = in.path("earlier");
    mkdir(earlier.c_str(), 0700);
    mkdir(in.path("kept").c_str(), 0700);
    struct Case {
        const char *name;
        std::string chosen;
        int32_t result;
        std::string remembered;
    } const cases[] = {
        {"a folder that does not exist", in.path("missing") + "/set.wud", 0, earlier},
        {"a folder that exists", in.path("kept") + "/set.wud", 1, in.path("kept")},
    };
    const char *ini = SharedGlobal.Paths[QEM_PATH_USERINI];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(SharedGlobal.Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", earlier.c_str());
        WritePrivateProfileString("Defaults", "LastQEMDataFileDir", earlier.c_str(), ini);
        answerUpToTheUpload();
        if (c.result != 0) {
            answerTheImage(std::string(kImage, 'i'));
        } else {
            drv.answerBox(IDOK); // the file cannot be made there
        }
        drv.onDialog(IDD, [&](CDialog &d) {
            drv.click(d, IDC_COMPLETE);
            select(d, {1, 2});
            drv.click(d, IDOK);
        });
        drv.chooseFile(c.chosen);
        drv.boxes.clear();
        ASSERT_TRUE(doc.OpenNetwork());
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("up").c_str());
        EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), c.result) << boxes();
        doc.CloseNetwork();
        EXPECT_EQ(std::string(SharedGlobal.Paths[QEM_PATH_DATADIR]), c.remembered);
        char stored[QEM_PATH_LEN] = {};
        GetPrivateProfileString("Defaults", "LastQEMDataFileDir", "", stored, sizeof stored, ini);
        EXPECT_EQ(std::string(stored), c.remembered);
        EXPECT_EQ(qemtest::namesWithBackslash(SharedGlobal.Paths[QEM_PATH_WORKDIR]), std::vector<std::string>{});
    }
}

// A link cut in the middle of an upload from the card: while the upload waits to reconnect,
// the count-down is on the screen (not only painted into a window the screen never shows)
// and counts the seconds down to the next try; the upload then resumes where it stopped,
// and the count-down is gone.
TEST_F(UploadOnDevice, TheReconnectCountDownIsOnTheScreenAndCounts) {
    using testctl::cp;
    using testctl::ft;
    using vesk::testing::FakeDevice;
    using vesk::testing::WudResponder;
    std::string root(40000, '\0');
    for (size_t i = 0; i < root.size(); ++i)
        root[i] = static_cast<char>(i * 7 % 251);
    mkdir(in.path("card").c_str(), 0700);
    qemfixture::writeAll(in.path("card/wud00000.wuc"), root);
    const uint32_t size = static_cast<uint32_t>(root.size());
    // Remote RAM disk storage, every channel in the RAM disk: the card's root is the one
    // card file.
    testctl::Dev st = testctl::initialised();
    st.pcm(484, 1);
    st.pcm(484 + 28, 1);
    st.pcm(484 + 72, 1);
    st.pcm(484 + 52, 1);  // the card copy is up to date
    st.mounted = 1;
    st.cardFiles = 1;
    WudResponder r(in.path("card"), 4096);
    device.add(cp().expect("N" + testctl::u8(1)).send(testctl::nvBlock()));
    device.add(cp().expect("?").send(st.block()));
    device.add(ft().expect(testctl::u32(0) + "D" + testctl::cstr("\\data\\")).send(testctl::cstr("test.wud") +
                                                                                    testctl::cstr("")));
    FakeDevice::Script consolidate = cp();
    device.add(WudResponder::consolidate(consolidate, 0, size, {}, {}));
    const uint64_t cut = 20000;
    FakeDevice::Script first = cp();
    uint64_t left = cut;
    ASSERT_FALSE(r.stream(first, 0, 0, size, &left));
    device.add(first);
    device.add(cp().expect("N" + testctl::u8(1)).send(testctl::nvBlock()));
    FakeDevice::Script again = cp();
    r.stream(again, 0, r.resumeAt(0, size, cut), size);
    device.add(again);

    // What the count-down shows after each tick of the wait.
    struct Seen {
        bool onScreen;
        std::string title, text;
    };
    std::vector<Seen> seen;
    clock.onWait = [&](uint32_t) {
        if (const HWND w = drv.findTemplate(kCountDown))
            seen.push_back({drv.onScreen(w), drv.text(w), drv.text(::GetDlgItem(w, kRemaining))});
    };
    // No run can be chosen from a data set kept partly on the card: the run choice is not
    // offered, and a box says why the whole data set comes.
    bool runsOffered = false;
    drv.onDialog(IDD, [&](CDialog &d) {
        runsOffered = true;
        drv.click(d, IDOK);
    });
    drv.answerBox(IDOK);  // the whole data set told
    drv.chooseFile(in.path("chosen.wud"));
    drv.answerBox(IDOK);  // the reconnections told
    ASSERT_TRUE(doc.OpenNetwork());
    char path[1024];
    snprintf(path, sizeof path, "%s", in.path("up").c_str());
    EXPECT_EQ(doc.DoUpload_Main(nullptr, nullptr, 0, 1, path), 1) << boxes();
    doc.CloseNetwork();
    clock.onWait = nullptr;
    EXPECT_EQ(qemfixture::readAll(path), root);
    EXPECT_EQ(doc.status, "KIV data file upload completed");
    EXPECT_FALSE(runsOffered);
    ASSERT_EQ(drv.boxes.size(), 2u) << boxes();
    EXPECT_NE(drv.boxes[0].text.find("Single test runs cannot be taken from a data set kept partly on the PC Card: the "
                                     "whole data set is uploaded."),
              std::string::npos)
        << boxes();
    EXPECT_NE(boxes().find("Communications were successfully reconnected on 1 of the 1 communication failures!"),
              std::string::npos)
        << boxes();
    EXPECT_EQ(drv.findTemplate(kCountDown), nullptr);

    ASSERT_FALSE(seen.empty());
    std::vector<std::string> counted, offScreen;
    for (const Seen &s : seen) {
        EXPECT_NE(s.title.find("Next Communications Reconnect Try"), std::string::npos) << s.title;
        if (!s.onScreen)
            offScreen.push_back(s.text);
        if (counted.empty() || counted.back() != s.text)
            counted.push_back(s.text);
    }
    EXPECT_TRUE(offScreen.empty()) << offScreen.size() << " of " << seen.size()
                                   << " ticks off the screen, the first at \"" << offScreen.front() << "\"";
    std::vector<std::string> expected;
    for (int left = 30; left >= 0; --left)
        expected.push_back("Wait time remaining = " + std::to_string(left) + " seconds");
    EXPECT_EQ(counted, expected);
}

} // namespace
