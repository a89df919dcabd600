// The processor board dialog: its one option through the hardware window's contract, and
// its PC card tools on the fake device's board and card: status, purge, the I/O test with
// its options, both progress phases and its summary, and every refusal on the way.
#include <functional>

#include "hrdui_fixture.h"
#include "pccard.h"

namespace {

using hrduitest::g_waitBegun;
using hrduitest::g_waitEnded;
using hrduitest::HardDlgTest;
using qemhost::Host;
using vesk::testing::BoardStack;
using vesk::testing::PcCardModel;
using vesk::testing::StackBoard;

// The card dialog, the I/O test's options dialog and its summary dialog.
constexpr UINT kMpb = 720, kOptions = 700, kSummary = 701;
constexpr int IDC_PURGE = 28002, IDC_TEST = 28003, IDC_STATUS = 28004, IDC_FORMAT = 28201, IDC_FRAMES = 28217;
constexpr int IDC_BLOCKSIZE = 28011, IDC_MAXBLOCKS = 28012, IDC_BLOCKS = 28013, IDC_VERIFY = 28014;

// The progress display as the test sees it: its titles and lines, the percentages, and
// the user's abort after so many updates.
struct Progress {
    // info and info2 collect the two auxiliary text lines; the tests read their last entries.
    std::vector<std::string> titles, info, info2;
    std::vector<int> percents;
    // -1 never aborts; N makes the Nth update return 0.
    int abortAfter = -1;
    // Incremented on create and decremented on destroy, so 0 at the end means every display that
    // was opened was closed.
    int open = 0;
};
// The progress hooks are plain functions, so they share this global; SetUp resets it for each
// test.
Progress g_progress;
int onCreate(void **h, const char *t) {
    g_progress.titles.push_back(t);
    ++g_progress.open;
    *h = &g_progress;
    return 1;
}
int onUpdate(void *, int v) {
    g_progress.percents.push_back(v);
    // A nonzero return lets the test go on. With abortAfter 2, the first update sees size 1 < 2
    // and returns 1, and the second sees 2 < 2 and returns 0.
    return g_progress.abortAfter < 0 || static_cast<int>(g_progress.percents.size()) < g_progress.abortAfter;
}
int onInfo(void *, const char *t) { return g_progress.info.push_back(t), 1; }
int onInfo2(void *, const char *t) { return g_progress.info2.push_back(t), 1; }
int onDestroy(void *) { return --g_progress.open, 1; }

StackBoard mpbBoard() {
    StackBoard b = BoardStack::processor("MPB1");
    // The board's answer carries the same PC card model, serial and format that board() writes
    // into the record, so the setup's card matches the one in the slot.
    b.answer = vesk::testing::FakeDevice::u16(1) + vesk::testing::FakeDevice::cstr("SDCF-256") +
               vesk::testing::FakeDevice::cstr("A1234") + vesk::testing::FakeDevice::cstr("FAT16");
    return b;
}

class MpbDlg : public HardDlgTest {
protected:
    void SetUp() override {
        // HasFatalFailure is checked because a failed ASSERT in the base SetUp only returns from
        // that call.
        HardDlgTest::SetUp();
        if (HasFatalFailure())
            return;
        // MS_MPB is added after the base setup. HardMods is pointed at mods.data() again because
        // emplace_back may have moved the vector's storage.
        TBaseModuleEntry &e = mods.emplace_back();
        snprintf(e.name, sizeof e.name, "MS_MPB");
        snprintf(e.prefix, sizeof e.prefix, "MS_MPB");
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
        model.setPcCard(&card);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().tail[1] = 10485760; // free bytes: 9728 KB for the test
        }
        // The progress state is reset before the hooks are installed, so each test starts with no
        // titles, no updates and no open display.
        g_progress = Progress{};
        SetCreatePCMIOProgressProc(onCreate);
        SetUpdatePCMIOProgressProc(onUpdate);
        SetAuxInfoPCMIOProgressProc(onInfo);
        SetAuxInfo2PCMIOProgressProc(onInfo2);
        SetDestroyPCMIOProgressProc(onDestroy);
        stack.add(mpbBoard());
    }
    void TearDown() override {
        // The card is detached before the base TearDown unloads the host.
        model.setPcCard(nullptr);
        HardDlgTest::TearDown();
    }
    // The setup's processor board as a query of the board in the slot left it.
    _genhard *board(int kind = 1, int cardState = 3) {
        // Kind and card state are written after Init, as a query of the board would leave them.
        // The defaults are kind 1, the kind that offers both the format and test tools, and card
        // state 3.
        _genhard *h = item("MS_MPB", mpbBoard());
        auto *m = static_cast<_mpbmod *>(h->ModRec);
        m->BoardKind = kind;
        m->PCMCardState = static_cast<int16_t>(cardState);
        snprintf(m->PCMModelNum, sizeof m->PCMModelNum, "SDCF-256");
        snprintf(m->PCMSerialNum, sizeof m->PCMSerialNum, "A1234");
        snprintf(m->PCMFormat, sizeof m->PCMFormat, "FAT16");
        return h;
    }
    static _mpbmod &rec(_genhard *h) { return *static_cast<_mpbmod *>(h->ModRec); }
    std::vector<std::string> cardRequests() const { return card.requests(); }
    // Presses the button in the dialog, answering the boxes in order, then cancels.
    void press(_genhard *h, int button, const std::vector<int> &answers = {}) {
        drv.onDialog(kMpb, [&](CDialog &d) {
            for (int a : answers)
                drv.answerBox(a);
            drv.click(d, button);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("MS_MPB")(h), 0);
    }
    std::string text(CWnd &d, int id) {
        CString c;
        d.GetDlgItemText(id, c);
        return c.str();
    }

public:
    PcCardModel card;
};

TEST_F(MpbDlg, ButtonsFollowTheBoardKind) {
    const struct {
        int kind;
        bool format, test;
    } cases[] = {{1, true, true}, {2, true, false}, {3, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        _genhard *h = board(c.kind);
        bool format = false, test = false;
        drv.onDialog(kMpb, [&](CDialog &d) {
            format = d.GetDlgItem(IDC_FORMAT)->IsWindowEnabled();
            test = d.GetDlgItem(IDC_TEST)->IsWindowEnabled();
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("MS_MPB")(h), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(test, c.test);
    }
}

// The hardware window's contract: OK keeps the copy with the flag and its text, Cancel
// leaves the item as it was.
TEST_F(MpbDlg, FramesOptionOnOkOnly) {
    _genhard *h = board();
    for (int button : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(button);
        // Each pass copies the same untouched item, first for Cancel and then for OK.
        _genhard *copy = copyOf(h);
        bool shown = true;
        drv.onDialog(kMpb, [&](CDialog &d) {
            shown = static_cast<CButton *>(d.GetDlgItem(IDC_FRAMES))->GetCheck() != 0;
            drv.click(d, IDC_FRAMES);
            drv.click(d, button);
        });
        EXPECT_EQ(config("MS_MPB")(copy), button == IDOK ? 1 : 0);
        EXPECT_FALSE(shown);
        EXPECT_EQ(rec(copy).LargePipeFrames, button == IDOK ? 1 : 0);
    }
    // The last item pushed is the copy from the OK pass, since copyOf appends each copy after
    // board() appended h.
    _genhard *kept = items.back();
    EXPECT_EQ(rec(h).LargePipeFrames, 0);
    // The option must also show in the copy's summary text and pass the run check.
    EXPECT_NE(std::string(kept->SpecText).find("[Frames@2.5 Hz]"), std::string::npos) << kept->SpecText;
    EXPECT_EQ(CallDLL(nullptr, "MS_MPBChk4Run", kept), 1);
    _genhard *back = loaded("MS_MPB", saved(kept));
    EXPECT_EQ(rec(back).LargePipeFrames, 1);
    EXPECT_EQ(saved(back), saved(kept));
    // The option is only in the record: neither dialog pass may send anything to the device.
    EXPECT_TRUE(model.events().empty()) << "the option spoke to the device";
}

// Status in its byte-count form: the files and bytes summed over the pages of 50.
TEST_F(MpbDlg, StatusCountsFilesAndBytes) {
    {
        std::lock_guard<std::mutex> lock(card.mutex());
        card.state().files = 120;
        card.state().fileBytes = 1000;
    }
    _genhard *h = board();
    // 120 files of 1000 bytes give 120000 bytes. Read in pages of 50, they take four requests, the
    // last one at 150.
    press(h, IDC_STATUS, {IDOK});
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0],
              "Status of Vesk Wud component data files :\n\n Number of files = 120\n Number of bytes = 120000");
    EXPECT_EQ(cardRequests(), (std::vector<std::string>{"status 0 50", "status 50 50", "status 100 50",
                                                        "status 150 50"}));
    // Every wait state the board task began must have been ended.
    EXPECT_EQ(g_waitEnded, g_waitBegun);
    EXPECT_EQ(g->CommLink->Link, nullptr);
    EXPECT_EQ(g->CommLink->Network, nullptr);
}

// Whatever stops a tool before the card: the device's state, another board, no card.
TEST_F(MpbDlg, RefusalsBeforeTheCard) {
    const struct {
        const char *name;
        std::function<void(MpbDlg &, _genhard *)> setup;
        const char *message;
    } cases[] = {
        {"initialised test",
         [](MpbDlg &t, _genhard *) {
             std::lock_guard<std::mutex> lock(t.model.mutex());
             t.model.state().run[1] = 1;
         },
         "Card configuration options are not available after a test is initialized."},
        {"another card in the slot", [](MpbDlg &, _genhard *h) { snprintf(h->SerialNum, sizeof h->SerialNum, "QX.01-0009"); },
         "The MPB card defined in the setup is not in the Vesk stack!"},
        {"another PC card", [](MpbDlg &, _genhard *h) { snprintf(rec(h).PCMSerialNum, 24, "B999"); },
         "The MPB card defined in the setup is not in the Vesk stack!"},
        {"no PC card",
         [](MpbDlg &t, _genhard *h) {
             rec(h).PCMCardState = 1;
             t.stack.clear();
             t.stack.add(BoardStack::processor("MPB1"));
         },
         "There is no valid PC ATA card installed!"},
    };
    for (const auto &c : cases) {
        // Each case is tried on all three tools. The stack and the run flag are reset first,
        // because some cases change them.
        for (int button : {IDC_STATUS, IDC_PURGE, IDC_TEST}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(button));
            stack.clear();
            stack.add(mpbBoard());
            {
                std::lock_guard<std::mutex> lock(model.mutex());
                model.state().run[1] = 0;
            }
            _genhard *h = board();
            c.setup(*this, h);
            drv.boxes.clear();
            g_waitBegun = g_waitEnded = 0;
            press(h, button, {IDOK});
            ASSERT_EQ(boxTexts().size(), 1u);
            EXPECT_NE(boxTexts()[0].find(c.message), std::string::npos) << boxTexts()[0];
            // A refusal must come before any request reaches the card.
            EXPECT_TRUE(cardRequests().empty());
            EXPECT_EQ(g_waitEnded, g_waitBegun);
            EXPECT_EQ(g->CommLink->Link, nullptr);
            EXPECT_EQ(g->CommLink->Network, nullptr);
        }
    }
}

// The device's rate, read once the board answered, fails: no task, and the task still
// closes the sub-link and the node and ends its wait state once.
TEST_F(MpbDlg, RateThatCannotBeReadEndsTheTask) {
    _genhard *h = board();
    stack.refuse('N', 2); // the node's own read of the block is the first
    drv.onDialog(kMpb, [&](CDialog &d) {
        drv.answerBox(IDOK); // the link library's report of the failed read, and its help
        drv.answerBox(IDOK);
        drv.click(d, IDC_STATUS);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("MS_MPB")(h), 0);
    const auto asked = stack.requests();
    // The stack records the refused read under the name "N refused".
    EXPECT_NE(std::find(asked.begin(), asked.end(), "N refused"), asked.end());
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_NE(boxTexts()[0].find("link read error"), std::string::npos) << boxTexts()[0];
    EXPECT_TRUE(cardRequests().empty());
    EXPECT_EQ(g_waitEnded, g_waitBegun);
    EXPECT_EQ(g->CommLink->Link, nullptr);
    EXPECT_EQ(g->CommLink->Network, nullptr);
}

TEST_F(MpbDlg, PurgeAsksAndTellsAnIoError) {
    const struct {
        const char *name;
        int answer;
        bool fails;
        std::vector<std::string> requests;
        uint32_t filesLeft;
        size_t boxes;
    } cases[] = {
        {"No", IDNO, false, {}, 5, 1},
        {"Yes", IDYES, false, {"purge 1"}, 0, 1},
        {"Yes and an I/O error", IDYES, true, {"purge 1"}, 5, 2},
    };
    static_assert(IDOK != 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh card so that requests and files do not carry over; the shared
        // card is put back before fresh goes out of scope at the end of the pass.
        PcCardModel fresh;
        fresh.state().files = 5;
        fresh.state().purgeFails = c.fails;
        model.setPcCard(&fresh);
        drv.boxes.clear();
        _genhard *h = board();
        // A failing purge raises a second box, so it gets a second answer after the Yes or No.
        press(h, IDC_PURGE, c.fails ? std::vector<int>{c.answer, IDOK} : std::vector<int>{c.answer});
        EXPECT_EQ(fresh.requests(), c.requests);
        EXPECT_EQ(fresh.state().files, c.filesLeft);
        ASSERT_EQ(boxTexts().size(), c.boxes);
        EXPECT_NE(boxTexts()[0].find("Are you sure you want to proceed with the purge?"), std::string::npos);
        if (c.fails) {
            EXPECT_EQ(boxTexts()[1], "Disk purge failed on I/O error!");
        }
        model.setPcCard(&card);
    }
}

TEST_F(MpbDlg, FormatOpensTheDevicePagesOnYes) {
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        drv.shellOpens.clear();
        drv.boxes.clear();
        _genhard *h = board();
        press(h, IDC_FORMAT, {answer});
        ASSERT_EQ(boxTexts().size(), 1u);
        EXPECT_NE(boxTexts()[0].find("Vesk Web Browser"), std::string::npos);
        EXPECT_EQ(drv.shellOpens, answer == IDYES ? std::vector<std::string>{std::string("http://") + hrduitest::kNode}
                                                  : std::vector<std::string>{});
        EXPECT_EQ(g->CommLink->Network, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        // With the device's run flag set, Format is refused before the question is asked.
        model.state().run[1] = 1;
    }
    drv.boxes.clear();
    press(board(), IDC_FORMAT, {IDOK});
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], "Card configuration options are not available after a test is initialized.");
}

// One run of Test: the options chosen in dialog 700, what the summary (701) shows.
struct TestRun {
    std::map<int, std::string> summary;
    std::vector<std::string> options;
};

class AtaTest : public MpbDlg {
protected:
    // Presses Test, answers the purge question Yes, sets the options through `options`
    // (OK by default) and reads the summary.
    TestRun run(_genhard *h, const std::function<void(CDialog &)> &options = nullptr, std::vector<int> boxes = {}) {
        TestRun out;
        drv.onDialog(kOptions, [&](CDialog &d) {
            out.options = {text(d, IDC_BLOCKSIZE), text(d, IDC_MAXBLOCKS), text(d, IDC_BLOCKS)};
            if (options)
                options(d);
            else
                drv.click(d, IDOK);
        });
        drv.onDialog(kSummary, [&](CDialog &d) {
            for (int id = 28021; id <= 28028; ++id)
                out.summary[id] = text(d, id);
            drv.click(d, IDOK);
        });
        // The purge question comes first, so its Yes goes ahead of the caller's answers.
        boxes.insert(boxes.begin(), IDYES);
        press(h, IDC_TEST, boxes);
        return out;
    }
    void set(const std::function<void(PcCardModel::State &)> &f) {
        std::lock_guard<std::mutex> lock(card.mutex());
        f(card.state());
    }
    std::vector<std::string> purges() const {
        std::vector<std::string> out;
        for (const auto &r : card.requests())
            if (r.rfind("purge", 0) == 0)
                out.push_back(r);
        return out;
    }
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (const auto &r : card.requests())
            if (r.rfind("start", 0) == 0)
                out.push_back(r.substr(0, r.size() - 5));
        return out;
    }
};

// 10 MB free leaves 9728 KB: 38 blocks of 256 KB. Both phases run with verification,
// the rates come from the device's ticks, and the card is purged again after the test.
TEST_F(AtaTest, BothPhasesAndTheSummary) {
    set([](PcCardModel::State &s) {
        // With 10 blocks a poll, 38 blocks are polled at 10, 20, 30 and 38. 10/38, 20/38 and 30/38
        // are cut down to 26, 52 and 78 percent, then 100.
        s.blocksPerPoll = 10;
        s.ticksPerBlock = 1000; // 0.1 s a block at 100000 Hz: 2621 KB/s
        s.verifyFailures = 3;
    });
    const TestRun r = run(board());
    EXPECT_EQ(r.options, (std::vector<std::string>{"256", "Max Blocks = 38", "38"}));
    EXPECT_EQ(starts(), (std::vector<std::string>{"start 1 256 38", "start 3 256 38"}));
    EXPECT_EQ(purges(), (std::vector<std::string>{"purge 1", "purge 1"}));
    // 38 blocks of 262,144 bytes make 9,961,472 bytes for each phase.
    EXPECT_EQ(g_progress.titles, (std::vector<std::string>{"Bytes to Write = 9,961,472", "Bytes to Read = 9,961,472"}));
    EXPECT_EQ(g_progress.percents, (std::vector<int>{26, 52, 78, 100, 26, 52, 78, 100}));
    EXPECT_EQ(g_progress.open, 0);
    // 262,144 bytes in 0.1 s is 2,621,440 bytes a second, shown as 2621.
    EXPECT_EQ(g_progress.info.back(), "Ave Read Rate (KB/sec) =   2621");
    EXPECT_EQ(g_progress.info2.back(), "Verify Fail Count = 3");
    EXPECT_EQ(r.summary.at(28021), "I/O Test Size = 9,961,472 Bytes");
    EXPECT_EQ(r.summary.at(28022), "I/O Block Size = 262,144 Bytes");
    EXPECT_EQ(r.summary.at(28023), "Bytes Written = 9,961,472");
    EXPECT_EQ(r.summary.at(28025), "Ave Write Rate (KB/sec) =   2621");
    EXPECT_EQ(r.summary.at(28024), "Bytes Read = 9,961,472");
    EXPECT_EQ(r.summary.at(28026), "Ave Read Rate (KB/sec) =   2621");
    EXPECT_EQ(r.summary.at(28027), "Read Verify Failure Bytes = 12");
    EXPECT_EQ(r.summary.at(28028), "Terminated On ==> Success");
    EXPECT_EQ(boxTexts().size(), 1u) << "only the purge question";
    EXPECT_EQ(g_waitEnded, g_waitBegun);
    EXPECT_EQ(g->CommLink->Link, nullptr);
}

// The ways a test ends: the summary's last line, the read lines, and whether the card is
// purged again (not after the link failed).
TEST_F(AtaTest, EndingsOfTheTest) {
    const struct {
        const char *name;
        std::function<void(PcCardModel::State &)> device;
        int abortAfter;
        bool verify;
        std::vector<std::string> starts;
        const char *box; // besides the purge question
        // The link library raises these boxes itself, so each one needs an OK answer of its own.
        int commBoxes;   // the link library's own report of a lost link
        const char *end; // null: no summary
        const char *readBytes;
        const char *verifyBytes;
        size_t purges;
    } cases[] = {
        {"abort while writing", nullptr, 2, true, {"start 1 256 38"}, nullptr, 0, "Terminated On ==> User Abort", "Bytes Read = n/a",
         "Read Verify Failure Bytes = n/a", 2},
        {"no verification", nullptr, -1, false, {"start 1 256 38", "start 2 256 38"}, nullptr, 0, "Terminated On ==> Success",
         "Bytes Read = 9,961,472", "Read Verify Failure Bytes = n/a", 2},
        {"write start refused", [](PcCardModel::State &s) { s.refuse[1] = true; }, -1, true, {"start 1 256 38"},
         "PC Card I/O test aborted by the Kiv!", 0, nullptr, nullptr, nullptr, 1},
        {"read start refused", [](PcCardModel::State &s) { s.refuse[3] = true; }, -1, true,
         {"start 1 256 38", "start 3 256 38"}, "PC Card I/O test aborted by the Kiv!", 0,
         "Terminated On ==> Unclassified Error", "Bytes Read = n/a", "Read Verify Failure Bytes = n/a", 2},
        {"device still busy after the write", [](PcCardModel::State &s) { s.busyPolls = 20; }, -1, true,
         {"start 1 256 38"}, "PC Card I/O test aborted by the Kiv!", 0, "Terminated On ==> Unclassified Error",
         "Bytes Read = n/a", "Read Verify Failure Bytes = n/a", 2},
        {"card file error", [](PcCardModel::State &s) { s.errorAtBlock = 30, s.errorCode = 7; }, -1, true,
         {"start 1 256 38"}, nullptr, 0, "Terminated On ==> PCM File Error <7>", "Bytes Read = n/a",
         "Read Verify Failure Bytes = n/a", 2},
        {"link lost while reading", [](PcCardModel::State &s) { s.dropAtPoll = 6; }, -1, true,
         {"start 1 256 38", "start 3 256 38"}, nullptr, 2, "Terminated On ==> Comm Error", "Bytes Read = n/a",
         "Read Verify Failure Bytes = n/a", 1},
        {"link lost before any rate", [](PcCardModel::State &s) { s.dropAtPoll = 1; }, -1, true, {"start 1 256 38"},
         nullptr, 2, nullptr, nullptr, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PcCardModel fresh;
        model.setPcCard(&fresh);
        // The shared card's state is reset, and each case's device settings go into the fresh card
        // that the model now holds.
        card.state() = PcCardModel::State{};
        if (c.device)
            c.device(fresh.state());
        g_progress = Progress{};
        g_progress.abortAfter = c.abortAfter;
        drv.boxes.clear();
        host.clearRecords();
        bool summary = false;
        TestRun r;
        {
            drv.onDialog(kOptions, [&](CDialog &d) {
                if (!c.verify)
                    drv.click(d, IDC_VERIFY);
                drv.click(d, IDOK);
            });
            drv.onDialog(kSummary, [&](CDialog &d) {
                summary = true;
                for (int id = 28021; id <= 28028; ++id)
                    r.summary[id] = text(d, id);
                drv.click(d, IDOK);
            });
            // The answers go in the order the boxes come: the purge question, the case's own box,
            // then the link library's boxes.
            std::vector<int> boxes = {IDYES};
            if (c.box != nullptr)
                boxes.push_back(IDOK);
            for (int i = 0; i < c.commBoxes; ++i)
                boxes.push_back(IDOK);
            _genhard *h = board();
            press(h, IDC_TEST, boxes);
        }
        std::vector<std::string> begun;
        size_t purged = 0;
        for (const auto &q : fresh.requests()) {
            if (q.rfind("start", 0) == 0)
                begun.push_back(q.substr(0, q.size() - 5));
            // The purges are counted to check whether the card was purged again after the test.
            purged += q.rfind("purge", 0) == 0;
        }
        EXPECT_EQ(begun, c.starts);
        EXPECT_EQ(purged, c.purges);
        const auto texts = boxTexts();
        if (c.box != nullptr) {
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[1], c.box);
        }
        EXPECT_EQ(summary, c.end != nullptr);
        if (c.end != nullptr) {
            EXPECT_EQ(r.summary[28028], c.end);
            EXPECT_EQ(r.summary[28024], c.readBytes);
            EXPECT_EQ(r.summary[28027], c.verifyBytes);
        }
        EXPECT_EQ(g_progress.open, 0);
        EXPECT_EQ(g_waitEnded, g_waitBegun);
        EXPECT_EQ(g->CommLink->Link, nullptr);
        EXPECT_EQ(g->CommLink->Network, nullptr);
        model.setPcCard(&card);
    }
}

// The device's ticks count at 10000 a second on a 100000 Hz device, else at 8192.
TEST_F(AtaTest, RatesFollowTheDevicesMasterRate) {
    for (const auto &[flag, rate] : {std::pair<char, const char *>{0, "  2621"}, {1, "  2147"}}) {
        SCOPED_TRACE(rate);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            // nvram[12] chooses the device's master rate, and with it the tick rate that the test
            // reads.
            model.state().nvram[12] = flag;
        }
        PcCardModel fresh;
        fresh.state().ticksPerBlock = 1000;
        model.setPcCard(&fresh);
        const TestRun r = run(board());
        // 1000 ticks are 0.1 s at 10000 a second, giving 2621. At 8192 a second they are about
        // 0.122 s, and 262,144 bytes in that time is 2147 thousand bytes a second.
        EXPECT_EQ(r.summary.at(28025), std::string("Ave Write Rate (KB/sec) = ") + rate);
        EXPECT_EQ(r.summary.at(28026), std::string("Ave Read Rate (KB/sec) = ") + rate);
        model.setPcCard(&card);
    }
}

// A device that counts past the blocks asked for ends the phase there, at 100 percent.
TEST_F(AtaTest, CountPastTheBlocksEndsThePhase) {
    set([](PcCardModel::State &s) {
        // A single poll covers all 38 blocks, so each phase makes one update at 100 percent.
        s.blocksPerPoll = 38;
        s.overshoot = 0x7fffff00u;
    });
    const TestRun r = run(board());
    EXPECT_EQ(g_progress.percents, (std::vector<int>{100, 100}));
    EXPECT_EQ(starts(), (std::vector<std::string>{"start 1 256 38", "start 3 256 38"}));
    EXPECT_EQ(r.summary.at(28028), "Terminated On ==> Success");
}

// The options: a count of 0 or past the maximum stays with message 5 (a text that is no
// count with the framework's message); another block size
// recomputes the maximum; too little room never opens them.
TEST_F(AtaTest, OptionsHoldTheCountToTheRoom) {
    const TestRun r = run(board(), [&](CDialog &d) {
        // 0 and 39 are outside 1 to 38, and x is no count at all; each refusal is answered OK and
        // leaves the dialog open.
        for (const char *bad : {"0", "39", "x"}) {
            drv.answerBox(IDOK);
            d.SetDlgItemText(IDC_BLOCKS, bad);
            drv.click(d, IDOK);
        }
        auto *sizes = static_cast<CComboBox *>(d.GetDlgItem(IDC_BLOCKSIZE));
        sizes->SetCurSel(sizes->FindStringExact(-1, "1024"));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_BLOCKSIZE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sizes->m_hWnd));
        // 9728 KB divided into 1024 KB blocks is 9.5, so the maximum falls to 9.
        EXPECT_EQ(text(d, IDC_MAXBLOCKS), "Max Blocks = 9");
        EXPECT_EQ(text(d, IDC_BLOCKS), "9");
        d.SetDlgItemText(IDC_BLOCKS, "4");
        drv.click(d, IDOK);
    });
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 4u);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(texts[i], "Number of Blocks must range from 1 to 38 for the specified block size.");
    // What is not a count is refused as the framework refuses it.
    EXPECT_EQ(texts[3], "Please enter a positive integer.");
    EXPECT_EQ(starts(), (std::vector<std::string>{"start 1 1024 4", "start 3 1024 4"}));
    // 4 blocks of 1,048,576 bytes make 4,194,304 bytes.
    EXPECT_EQ(r.summary.at(28021), "I/O Test Size = 4,194,304 Bytes");

    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().tail[1] = 9000 * 1024; // 8550 KB after the reserve
    }
    drv.boxes.clear();
    // Yes answers the purge question and OK answers the storage box.
    press(board(), IDC_TEST, {IDYES, IDOK});
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_EQ(boxTexts()[1], "The PC Card does not have enough available storage space for this test!");
}

// The tag: the last four digits of the desktop's tick count, 0000 sent as 9999.
TEST_F(AtaTest, TagFromTheTickCount) {
    for (uint32_t last : {42u, 0u}) {
        SCOPED_TRACE(last);
        PcCardModel fresh;
        model.setPcCard(&fresh);
        run(board(), [&](CDialog &d) {
            // The clock is moved forward until now() % 10000 equals `last`. For example, from
            // 123456 with last 42 it advances (10000 + 42 - 3456) % 10000 = 6586, reaching 130042.
            clock.advance((10000 + last - clock.now() % 10000) % 10000);
            drv.click(d, IDOK);
        });
        ASSERT_FALSE(fresh.requests().empty());
        std::string start;
        for (const auto &q : fresh.requests())
            if (q.rfind("start 1", 0) == 0)
                start = q;
        EXPECT_EQ(start.substr(start.size() - 4), last == 0 ? "9999" : "0042");
        model.setPcCard(&card);
    }
}

TEST_F(AtaTest, GalleryOfTheProcessorBoardDialogs) {
    EXPECT_NE(QemGalleryRender(drv, kMpb, "hard_720_mpbcard", [&] { config("MS_MPB")(board()); }), "");
    EXPECT_NE(QemGalleryRender(drv, kOptions, "hard_700_ataoptions", [&] { press(board(), IDC_TEST, {IDYES}); }), "");
    EXPECT_NE(QemGalleryRender(drv, kSummary, "hard_701_atasummary",
                               [&] {
                                   // The options dialog must be accepted for the test to run as
                                   // far as the summary that is being captured.
                                   drv.onDialog(kOptions, [&](CDialog &d) { drv.click(d, IDOK); });
                                   press(board(), IDC_TEST, {IDYES});
                               }),
              "");
}

} // namespace
