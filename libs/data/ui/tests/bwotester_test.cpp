// The Test button of the bit-wise output dialog on the fake device with the stepped
// clock: the device's boards checked against the setup, the outputs configured, the
// tester's bits written; on every way out the wait message closes once and the sub-link
// and the node are closed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>

#include "boardstack.h"
#include "bwodlg.h"
#include "datui_fixture.h"
#include "devicemodel.h"
#include "vesk/testing/dialog_log.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_hardmods.h"
#include "qemmsiop.h"

namespace {

using datuitest::DataDlgTest;
using vesk::testing::BoardStack;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

// NodeA is renamed to this loopback address, the node through which the test opens the fake
// device.
constexpr const char *kNode = "127.0.0.1";

// The wait messages opened, by text; the tester's own (handle 1) closed.
std::vector<std::string> g_waits;
// Counts only the wait message with handle 1; g_waits keeps the text of every message opened,
// including the link status report TEXT_MISTFAULT.
int g_waitOpened = 0, g_waitClosed = 0;
// "Display Setup in Progress" gets handle 1 and any other text gets handle 2, so WaitClose counts
// closes of that one message alone.
int WaitOpen(void **handle, const char *text) {
    g_waits.push_back(text);
    const bool mine = strcmp(text, "Display Setup in Progress") == 0;
    g_waitOpened += mine ? 1 : 0;
    *handle = reinterpret_cast<void *>(mine ? 1 : 2);
    return 1;
}
int WaitClose(void *handle) {
    g_waitClosed += handle == reinterpret_cast<void *>(1) ? 1 : 0;
    return 1;
}

// Puts the dialog tests' setup on the fake device: the stepped clock drives it, the device model
// records the requests, and the board stack reports the boards and keeps the configuration blocks
// it is sent. Each case presses Test in a data dialog and then checks the requests, blocks, boxes
// and wait counts. SetUp and reset leave the same device and setup, and TearDown closes the link
// that the comm object holds.
class BwoTester : public DataDlgTest {
public:
    using DataDlgTest::drv;
    using DataDlgTest::typeIn;

protected:
    void SetUp() override {
        // The device, its responder and the board stack are wired before the base SetUp; a stop
        // case later passes port 1 so that the node cannot be opened.
        IopSetTestPort(device.port());
        device.set_responder(&model);
        model.setExtension(&stack);
        DataDlgTest::SetUp();
        if (HasFatalFailure())
            return;
        // The hardware library joins the global scope, as the program loads it, and
        // answers for the boards the device reports.
        hard_ = dlopen(QEMMSHRD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(hard_, nullptr) << dlerror();
        // dlopen does not call DllMain, so it is called by hand when the library exports it:
        // attach here and detach in TearDown.
        if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard_, "DllMain")))
            dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_TRUE(host_.loadMessages(QEMMSHRD_MESSAGE_FILE));
        // One module entry for each board kind the setup uses, with the same text as name and
        // prefix.
        for (const char *p : {"MS_MPB", "MS_DIO", "MS_UDB"}) {
            TBaseModuleEntry &e = hardMods_.emplace_back();
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
        }
        g_->HardMods = hardMods_.data();
        g_->NumHardMods = static_cast<int32_t>(hardMods_.size());
        g_waitOpened = g_waitClosed = 0;
        g_waits.clear();
        SetInitKIVWaitMsgProc(WaitOpen);
        SetExitKIVWaitMsgProc(WaitClose);
        // The first node is the device on loopback: its channels move with it.
        snprintf(nodes_[0].NodeName, sizeof nodes_[0].NodeName, "%s", kNode);
        // A stop case lowers this timeout to 0.2 seconds, so that its failed open ends quickly.
        nodes_[0].ConnectTimeout = 10;
        nodes_[0].SockBufsize = 61440;
        for (_genchan *c : chans_)
            if (strcmp(c->NodeName, "NodeA") == 0)
                snprintf(c->NodeName, sizeof c->NodeName, "%s", kNode);
        for (_gensoft *s : softs_)
            if (strcmp(s->NodeName, "NodeA") == 0)
                snprintf(s->NodeName, sizeof s->NodeName, "%s", kNode);
        // Matches the rate that nv writes to the device below; the stop case that writes 100000
        // gets TEXT_BAD_MASTER_RATE.
        g_->MasterSampleRate = 98304.0f;
        addBoard(kNode, "MPB1", "MS_MPB", &mpb_);
        addBoard(kNode, "DIO1", "MS_DIO", &dio_);
        addBoard(kNode, "UDB1", "MS_UDB", &udb8_);
        udb16_.DaughterBoard = 1;
        addBoard(kNode, "UDB2", "MS_UDB", &udb16_);
        // Each hardware item must point at the shared record; useModule repeats this after it adds
        // a board.
        for (_genhard *h : hardItems_)
            h->Shared = g_.get();
        // Bank a: connectors 1-4 inputs, 5-8 outputs.
        dio_.Bank[0].InputMask = 0x0F0F;
        for (_diobank &b : dio_.Bank) {
            b.OutputPower = 12;
            b.InputThreshold = 2500;
        }
        // The device reports the setup's four boards, with UDB2 as the one of sixteen outputs, as
        // the setup marks it.
        stack.add(BoardStack::processor("MPB1"));
        stack.add(BoardStack::dio("DIO1", {}));
        stack.add(BoardStack::udb("UDB1", 0));
        stack.add(BoardStack::udb("UDB2", 1));
        ASSERT_NE(CreateMiStCommObject(g_.get()), nullptr);
        nv(98304.0f, 0);
    }
    void TearDown() override {
        // The close runs only when a comm object exists, in order: sub-link, node, comm object,
        // network.
        if (g_ && g_->CommLink != nullptr) {
            CloseSubLink(g_.get());
            NetNodeClose(g_.get());
            FreeMiStCommObject(g_.get());
            DestroyNetworkObject();
            g_->CommLink = nullptr;
        }
        SetInitKIVWaitMsgProc(nullptr);
        SetExitKIVWaitMsgProc(nullptr);
        if (g_) {
            // The module table belongs to this fixture, so it is unhooked before the base
            // teardown.
            g_->HardMods = nullptr;
            g_->NumHardMods = 0;
        }
        DataDlgTest::TearDown();
        if (hard_ != nullptr) {
            if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard_, "DllMain")))
                dllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
            dlclose(hard_);
        }
        model.setExtension(nullptr);
        device.set_responder(nullptr);
        IopSetTestPort(0);
    }

public:
    // The device's master rate and the processor board's digital I/O word.
    void nv(float rate, uint16_t word) {
        // The fake device reads the model's state, so the state changes only under its mutex.
        std::lock_guard<std::mutex> lock(model.mutex());
        std::string &b = model.state().nvram;
        // Byte 12 is 0 for a master of 100000 and 1 for any other; bytes 23 and 24 hold the word,
        // low byte first.
        b[12] = rate == 100000.0f ? 0 : 1;
        b[23] = static_cast<char>(word & 0xFF);
        b[24] = static_cast<char>(word >> 8);
    }

public:
    void nodeTimeout(float seconds) { nodes_[0].ConnectTimeout = seconds; }
    void initialised() {
        std::lock_guard<std::mutex> lock(model.mutex());
        // The device then reports a test already initialised, which stops Test with
        // TEXT_NO_SET_SC_INITIALIZED.
        model.state().run[1] = 1;
    }
    void stackOnly(const std::vector<vesk::testing::StackBoard> &boards) {
        stack.clear();
        for (const auto &b : boards)
            stack.add(b);
    }
    void inputMask(int bank, uint16_t mask) { dio_.Bank[bank].InputMask = mask; }
    // A vehicle bus module of the setup on the DIO board's bank and position, the bank's
    // output power set as given.
    void useModule(int bank, int half, uint16_t power) {
        // Adds a DIOVBB item under DIO1 on the given bank and connector index, then sets that
        // bank's input mask and output power as the case needs.
        snprintf(vbb_.VBMHardParentID, sizeof vbb_.VBMHardParentID, "DIO1");
        snprintf(vbb_.VBMHardInterface, sizeof vbb_.VBMHardInterface, "J1939");
        vbb_.VBMBankIdx = static_cast<int16_t>(bank);
        vbb_.VBMConnIdx = static_cast<int16_t>(half);
        addBoard(kNode, "VBB1", "MS_DIOVBB", &vbb_);
        for (_genhard *h : hardItems_)
            h->Shared = g_.get();
        dio_.Bank[bank].InputMask = 0x0FFF;
        dio_.Bank[bank].OutputPower = power;
    }
    // Back to the fixture's device, setup and counts for the next case.
    void reset() {
        IopSetTestPort(device.port());
        nodes_[0].ConnectTimeout = 10;
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        model.clearEvents();
        // Word 0x3FF: reset's later cases start from this word, not the 0 that SetUp writes.
        nv(98304.0f, 0x3FF);
        stackOnly({BoardStack::processor("MPB1"), BoardStack::dio("DIO1", {}), BoardStack::udb("UDB1", 0),
                   BoardStack::udb("UDB2", 1)});
        // Rebuilt as SetUp left it, since cases change masks and power.
        dio_ = _diomod{};
        dio_.Bank[0].InputMask = 0x0F0F;
        for (_diobank &b : dio_.Bank) {
            b.OutputPower = 12;
            b.InputThreshold = 2500;
        }
        // The setup's four boards again, without a module a case added.
        while (hardItems_.size() > 4) {
            hardItems_.pop_back();
            boards_.pop_back();
            // After a module is popped, the fourth board's Next is cleared so that the chain of
            // boards ends there again.
            boards_.back()->Next = nullptr;
        }
        g_->HardItems = hardItems_.data();
        g_->NumHard = static_cast<uint32_t>(hardItems_.size());
        drv.boxes.clear();
        host_.clearRecords();
        g_waitOpened = g_waitClosed = 0;
        g_waits.clear();
        // The comm object is created again only when it is missing.
        if (g_->CommLink == nullptr) {
            ASSERT_NE(CreateMiStCommObject(g_.get()), nullptr);
        }
    }
    _gendata *item(const char *prefix, const char *connector) {
        _gendata *d = create(prefix);
        snprintf(d->NodeName, sizeof d->NodeName, "%s", kNode);
        snprintf(d->Connector, sizeof d->Connector, "%s", connector);
        return d;
    }
    void row(CDialog &d, int r, const char *chan, const char *mode, const char *initial, const char *power = nullptr) {
        typeIn(d, IDC_BWO_CHAN0 + r, chan);
        typeIn(d, IDC_BWO_MODE0 + r, mode);
        typeIn(d, IDC_BWO_INITIAL0 + r, initial);
        if (power != nullptr)
            typeIn(d, IDC_BWO_POWER0 + r, power);
    }
    // The control requests after the node's preparation, in order.
    std::vector<std::string> requests() const { return vesk::testing::ControlRequests(model); }
    // Holds the message boxes together with the notices the host recorded, in one list.
    std::vector<std::string> boxTexts() const { return vesk::testing::BoxAndNoticeTexts(drv, host_); }
    // The link as the test left it: no sub-link, no node.
    void expectClosed() {
        ASSERT_NE(g_->CommLink, nullptr);
        EXPECT_EQ(g_->CommLink->Link, nullptr) << "the sub-link stayed open";
        EXPECT_EQ(g_->CommLink->Network, nullptr) << "the node stayed open";
    }

    // Opens the kind's dialog, lets `fill` enter rows, presses Test with the tester's
    // steps (null: the tester must not open) and cancels the dialog.
    void test(const char *prefix, const char *connector, UINT dialog, const std::function<void(CDialog &)> &fill,
              UINT testerId, const std::function<void(CDialog &)> &tester) {
        _gendata *d = item(prefix, connector);
        bool opened = false;
        // The tester's callback is registered only for a nonzero ID; without steps it just presses
        // OK, and opened then fails the check that follows.
        if (testerId != 0)
            drv.onDialog(testerId, [&](CDialog &t) {
                opened = true;
                if (tester)
                    tester(t);
                else
                    drv.click(t, IDOK);
            });
        drv.onDialog(dialog, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "Outs");
            if (fill)
                fill(dlg);
            // Four answers are queued, so each box that Test raises gets OK.
            for (int i = 0; i < 4; ++i)
                drv.answerBox(IDOK);
            drv.click(dlg, IDC_BWO_TEST);
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(run(d), nullptr);
        // The tester must have opened exactly when there were steps to run in it.
        EXPECT_EQ(opened, testerId != 0 && static_cast<bool>(tester)) << "tester " << testerId;
    }

    FakeDevice device;
    // The clock steps the fake device's time, so timeouts such as the node open pass without real
    // waiting.
    SteppedClock clock{&device};
    DeviceModel model;
    BoardStack stack;
    void *hard_ = nullptr;
    std::vector<TBaseModuleEntry> hardMods_;
    _mpbmod mpb_{};
    _diomod dio_{};
    _udbmod udb8_{}, udb16_{};
    _virtmod vbb_{};
};

// Returns the 1-based numbers of the enabled boxes among the first bits, as strings.
std::vector<std::string> enabledBoxes(AfxDriver &drv, CDialog &t, int bits) {
    std::vector<std::string> out;
    for (int i = 0; i < bits; ++i)
        if (drv.enabled(t.GetDlgItem(IDC_OT_BIT0 + i)->m_hWnd))
            out.push_back(std::to_string(i + 1));
    return out;
}

float rateOf(const std::string &block) {
    float f = 0;
    // The first four bytes of a block are read as a float in host byte order.
    memcpy(&f, block.data(), 4);
    return f;
}
// Reads four bytes at the offset, least significant first: bytes 40 1F 00 00 give 0x1F40, which is
// 8000.
uint32_t wordAt(const std::string &block, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(block[at + static_cast<size_t>(i)]);
    return v;
}

// Bits 0 and 3 of the processor board are outputs: only their boxes can be checked, and
// checking "04" writes 8 (the mask, 9, stays with the device's own word).
TEST_F(BwoTester, ProcessorBoardWritesTheCheckedOutputBits) {
    g_->MasterSampleRate = 100000.0f;
    // Device word 0x0009 makes bits 0 and 3 outputs, and the rate byte matches the 100000 of the
    // setup.
    nv(100000.0f, 0x0009);
    std::vector<std::string> enabled;
    std::string caption;
    test("MS_DIGBWO", "MPB1.bwo", 623, nullptr, 624, [&](CDialog &t) {
        CString c;
        t.GetWindowText(c);
        caption = c.str();
        enabled = enabledBoxes(drv, t, 10);
        // The fourth box is bit 3; setting it writes 8, as the last request shows.
        drv.click(t, IDC_OT_BIT0 + 3);
        drv.click(t, IDC_OT_SETBITS);
        drv.click(t, IDOK);
    });
    EXPECT_EQ(caption, "MPB Digital Output Tester");
    EXPECT_EQ(enabled, (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"N get", "?", "N get", "Q", "H MPB1", "i MPB1", "J 1",
                                                    "T 1 MPB1 1", "N get", "v 1 MPB1 set 8"}));
    const auto blocks = stack.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FLOAT_EQ(rateOf(blocks[0]), 12.5f);
    // 8000 is the master of 100000 over the 12.5 rate.
    EXPECT_EQ(wordAt(blocks[0], 4), 8000u);
    EXPECT_EQ(wordAt(blocks[0], 8), 0u);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    EXPECT_EQ(g_waitOpened, 1);
    EXPECT_EQ(g_waitClosed, 1);
    expectClosed();
}

// The DIO bank and the universal digital board: the bank's configuration and block, or
// the power modes of the bits the item uses, then the tester on that kind's outputs.
TEST_F(BwoTester, OtherBoardKindsConfigureTheirOutputs) {
    struct Case {
        const char *name;
        const char *prefix, *connector;
        UINT dialog;
        std::function<void(BwoTester &, CDialog &)> fill;
        UINT tester;
        const char *caption;
        int bits;
        std::vector<std::string> enabled;
        std::vector<std::string> tail; // the requests after the board query
        std::function<void(const std::vector<std::string> &)> blocks;
    } const cases[] = {
        {"DIO bank a", "MS_DIOBWO", "DIO1.abwo", 625, nullptr, 626, "DIO Digital Output Tester", 8,
         {"5", "6", "7", "8"}, {"b 11 DIO1", "T 11 DIO1 1", "v 11 DIO1 0 set 128"},
         [](const std::vector<std::string> &b) {
             // Three bank records (outputs, power, threshold first), then rate and decimation.
             ASSERT_EQ(b.size(), 2u);
             // 180 bytes hold three records of 60 bytes each; bank a's record comes first.
             ASSERT_EQ(b[0].size(), 180u);
             // 0xF0 is the low eight bits of bank a without the inputs of mask 0x0F0F, the
             // connectors 5 to 8 that the tester enables.
             EXPECT_EQ(wordAt(b[0], 0), 0xF0u);
             EXPECT_EQ(wordAt(b[0], 4), 12u);
             EXPECT_EQ(wordAt(b[0], 8), 2500u);
             // Bank b's record starts at 60; its mask is 0, so all eight bits are outputs.
             EXPECT_EQ(wordAt(b[0], 60), 0xFFu);
             EXPECT_FLOAT_EQ(rateOf(b[1]), 12.8f);
             // 7680 is the master of 98304 over the 12.8 rate.
             EXPECT_EQ(wordAt(b[1], 4), 7680u);
         }},
        {"UDB bits 1 and 3, 3 at 12 V", "MS_UDBBWO", "UDB1.bwo", 627,
         [](BwoTester &t, CDialog &d) {
             // Bits 1 and 3 are used, so the power request carries mask 5 (binary 101) and 4 for
             // bit 3 at 12V; clicking bit 3 writes set 4. On UDB2, bit 16 gives 32768 in both
             // places.
             t.row(d, 0, "L25", "N-U", "Lo", "5V");
             t.row(d, 2, "L25", "N-U", "Lo", "12V");
         },
         626, "UDB Digital Output Tester", 8, {"1", "3"}, {"b 15 UDB1 5 4", "v 15 UDB1 0 mask 5 set 4"}, nullptr},
        {"UDB of 16 outputs", "MS_UDBBWO", "UDB2.bwo", 628,
         [](BwoTester &t, CDialog &d) { t.row(d, 15, "L25", "N-U", "Lo", "12V"); }, 629,
         "UDB Digital Output Tester", 16, {"16"}, {"b 15 UDB2 32768 32768", "v 15 UDB2 0 mask 32768 set 32768"},
         nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case's requests and boxes are counted from a clean start.
        model.clearEvents();
        drv.boxes.clear();
        g_waitOpened = g_waitClosed = 0;
        std::vector<std::string> enabled;
        std::string caption;
        // The blocks already on the stack are skipped, so each case checks only the blocks it
        // sent.
        const size_t blocksBefore = stack.blocks().size();
        test(k.prefix, k.connector, k.dialog, k.fill ? [&](CDialog &d) { k.fill(*this, d); } : std::function<void(CDialog &)>(),
             k.tester, [&](CDialog &t) {
                 CString c;
                 t.GetWindowText(c);
                 caption = c.str();
                 enabled = enabledBoxes(drv, t, k.bits);
                 // Clicking the last enabled box, for example bit 8 of bank a, writes 128, that
                 // bit alone.
                 drv.click(t, IDC_OT_BIT0 + std::stoi(k.enabled.back()) - 1);
                 drv.click(t, IDC_OT_SETBITS);
                 drv.click(t, IDOK);
             });
        EXPECT_EQ(caption, k.caption);
        EXPECT_EQ(enabled, k.enabled);
        auto all = requests();
        // The tail starts after J 2 or J 3, whichever of the two the case's requests hold.
        const auto j = std::find(all.begin(), all.end(), "J 2") != all.end() ? std::find(all.begin(), all.end(), "J 2")
                                                                              : std::find(all.begin(), all.end(), "J 3");
        ASSERT_NE(j, all.end());
        EXPECT_EQ(std::vector<std::string>(j + 1, all.end()), k.tail);
        const auto blocks = stack.blocks();
        if (k.blocks)
            k.blocks(std::vector<std::string>(blocks.begin() + static_cast<long>(blocksBefore), blocks.end()));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});
        EXPECT_EQ(g_waitOpened, 1);
        EXPECT_EQ(g_waitClosed, 1);
        expectClosed();
    }
}

// The tester's own ways out: Off and Cancel send no bits; a failed write closes it and
// the close reports the link's status once.
TEST_F(BwoTester, TesterEndsWithoutFurtherBitsAndAFailedWriteClosesIt) {
    struct Case {
        const char *name;
        std::function<void(BwoTester &)> setup;
        std::function<void(AfxDriver &, CDialog &)> steps;
        const char *last;
        int reports;
    } const cases[] = {
        {"Off", nullptr, [](AfxDriver &drv, CDialog &t) {
             // Bit 1 is checked but not set before OK, so the last request stays the digital I/O
             // read.
             drv.click(t, IDC_OT_BIT0);
             drv.click(t, IDOK);
         }, "N get", 0},
        {"Cancel", nullptr, [](AfxDriver &drv, CDialog &t) {
             drv.click(t, IDC_OT_BIT0);
             // Closing the window acts as Cancel.
             drv.close(t.m_hWnd);
         }, "N get", 0},
        {"failed write", [](BwoTester &t) { t.stack.refuse('v'); }, [](AfxDriver &drv, CDialog &t) {
             drv.click(t, IDC_OT_BIT0);
             drv.click(t, IDC_OT_SETBITS);
         }, "v refused", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        if (k.setup)
            k.setup(*this);
        // A tester its steps leave open fails the driver.
        test("MS_DIGBWO", "MPB1.bwo", 623, nullptr, 624, [&](CDialog &t) { k.steps(drv, t); });
        EXPECT_EQ(requests().back(), k.last);
        // Each link status report opens the TEXT_MISTFAULT wait message once.
        EXPECT_EQ(std::count(g_waits.begin(), g_waits.end(), "TEXT_MISTFAULT"), k.reports);
        // Each report adds two texts: its message and the extended help after it.
        EXPECT_EQ(boxTexts().size(), static_cast<size_t>(2 * k.reports));
        EXPECT_EQ(g_waitOpened, 1);
        EXPECT_EQ(g_waitClosed, 1);
        expectClosed();
    }
}

// The testers in their first state, reached through the device as the user reaches
// them, as pictures in the build tree's gallery.
TEST_F(BwoTester, GalleryOfTheTesters) {
    struct Shot {
        const char *prefix, *connector;
        UINT dialog, tester;
        const char *name;
        std::function<void(BwoTester &, CDialog &)> fill;
    } const shots[] = {
        {"MS_DIGBWO", "MPB1.bwo", 623, 624, "data_624_mpbtester", nullptr},
        {"MS_DIOBWO", "DIO1.abwo", 625, 626, "data_626_diotester", nullptr},
        {"MS_UDBBWO", "UDB2.bwo", 628, 629, "data_629_udbtester16",
         [](BwoTester &t, CDialog &d) {
             t.row(d, 0, "L25", "N-U", "Lo", "5V");
             t.row(d, 9, "L25", "N-U", "Lo", "12V");
         }},
    };
    // Word 0x0F3 sets the outputs whose enabled boxes the pictures show.
    nv(98304.0f, 0x0F3);
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        std::string path;
        test(k.prefix, k.connector, k.dialog, k.fill ? [&](CDialog &d) { k.fill(*this, d); } : std::function<void(CDialog &)>(),
             k.tester, [&](CDialog &t) {
                 // render returns the path of the picture, or an empty string when nothing was
                 // written.
                 path = drv.render(t.m_hWnd, k.name);
                 drv.click(t, IDOK);
             });
        EXPECT_NE(path, "");
    }
}

// Every way the test stops before the tester: its message (a part of its text; none
// when empty), the last request the device saw, and the wait message closed once, the
// sub-link and the node closed.
struct Stop {
    const char *name;
    const char *prefix, *connector;
    UINT dialog;
    std::function<void(BwoTester &)> setup;
    std::function<void(BwoTester &, CDialog &)> fill;
    const char *message;
    const char *last; // null: the device saw nothing
    // How many wait messages are opened and then closed: 0 when the test stops before the link.
    int waits;
    int reports = 0;  // link status reports at the close
};

// Row 15 is bit 16, so the item needs a universal board of sixteen outputs.
void udbRows(BwoTester &t, CDialog &d) { t.row(d, 15, "L25", "N-U", "Lo", "5V"); }

const Stop kStops[] = {
    {"connector refused before the link", "MS_DIGBWO", "MPB1.xyz", 623, nullptr, nullptr,
     "Connector ID field should not be empty.", nullptr, 0},
    {"node that cannot be opened", "MS_DIGBWO", "MPB1.bwo", 623,
     [](BwoTester &t) {
         // Port 1 has no device behind it, so opening the node fails after the short timeout.
         IopSetTestPort(1);
         t.nodeTimeout(0.2f);
     },
     nullptr, "TEXT_OPENNETERR", nullptr, 1},
    {"initialised test", "MS_DIGBWO", "MPB1.bwo", 623, [](BwoTester &t) { t.initialised(); }, nullptr,
     "TEXT_NO_SET_SC_INITIALIZED", "?", 1},
    {"another master rate", "MS_DIGBWO", "MPB1.bwo", 623, [](BwoTester &t) { t.nv(100000.0f, 0x3FF); }, nullptr,
     "TEXT_BAD_MASTER_RATE", "N get", 1},
    {"board not on the device", "MS_DIGBWO", "MPB1.bwo", 623,
     [](BwoTester &t) { t.stackOnly({BoardStack::dio("DIO1", {})}); }, nullptr,
     "TEXT_EMPTYMISTSLOT", "Q", 1},
    {"board of another type", "MS_DIGBWO", "MPB1.bwo", 623,
     [](BwoTester &t) { t.stackOnly({BoardStack::dio("MPB1", {})}); }, nullptr, "Board (MPB1) is not a MS_MPB board.",
     "J 2", 1},
    {"vehicle bus module the setup does not use", "MS_DIOBWO", "DIO1.abwo", 625,
     [](BwoTester &t) { t.stackOnly({BoardStack::dio("DIO1", {{false, true}})}); }, nullptr,
     "For hardware module <DIO1>, the Vehicle Bus Module Usage configuration defined in the setup is inconsistent "
     "with the Vehicle Bus modules connected to the hardware!",
     "J 2", 1},
    {"bank entry against a module in use", "MS_DIOBWO", "DIO1.bbwo", 625,
     [](BwoTester &t) {
         // A module on bank b at index 0 with output power 5, while the device reports the module
         // on bank b at its other index.
         t.useModule(1, 0, 5);
         t.stackOnly({BoardStack::dio("DIO1", {{false, false}, {true, false}})});
     },
     nullptr,
     "For hardware module <DIO1>, one or more of the DIO hardware board configuration parameters defined is "
     "inconsistent with Vehicle Bus module usage!",
     "J 2", 1},
    {"16 outputs on a UDB of 8", "MS_UDBBWO", "UDB2.bwo", 628,
     [](BwoTester &t) { t.stackOnly({BoardStack::processor("MPB1"), BoardStack::udb("UDB2", 0)}); }, udbRows,
     "The UDB hardware <UDB2> does not support 16 channels of output!", "J 3", 1},
    {"processor board without outputs", "MS_DIGBWO", "MPB1.bwo", 623, [](BwoTester &t) { t.nv(98304.0f, 0xFC00); },
     nullptr, "There are no Digital I/O bits configured as outputs!", "N get", 1},
    {"DIO bank without outputs", "MS_DIOBWO", "DIO1.abwo", 625, [](BwoTester &t) { t.inputMask(0, 0xFFFF); },
     nullptr, "There are no Digital I/O bits configured as outputs!", "T 11 DIO1 1", 1},
    {"failed digital I/O read", "MS_DIGBWO", "MPB1.bwo", 623, [](BwoTester &t) { t.stack.refuse('N', 3); }, nullptr,
     "TEXT_CPREADERR", "N refused", 1, 1},
    {"failed transducer block", "MS_DIGBWO", "MPB1.bwo", 623, [](BwoTester &t) { t.stack.refuse('T'); }, nullptr,
     "TEXT_READTIMEOUT", "T refused", 1, 1},
};

TEST_F(BwoTester, StopsBeforeTheTesterCloseWhatTheyOpened) {
    for (const Stop &k : kStops) {
        SCOPED_TRACE(k.name);
        if (k.setup)
            k.setup(*this);
        // The prefix's fourth letter is 'D' for both MS_DIGBWO and MS_DIOBWO, which register 624,
        // while MS_UDBBWO registers 626; with a null tester, either would fail the opened check if
        // it appeared.
        test(k.prefix, k.connector, k.dialog, k.fill ? [&](CDialog &d) { k.fill(*this, d); } : std::function<void(CDialog &)>(),
             k.prefix[3] == 'D' ? 624 : 626, nullptr);
        const auto texts = boxTexts();
        // A link status report is its message and the extended help after it.
        if (k.message == nullptr) {
            EXPECT_EQ(texts, std::vector<std::string>{});
        } else {
            // One box for the stop itself, plus one more text for each link status report.
            ASSERT_EQ(texts.size(), 1u + static_cast<size_t>(k.reports))
                << (texts.empty() ? "" : texts[0] + " / " + texts.back());
            EXPECT_NE(texts[0].find(k.message), std::string::npos) << texts[0];
        }
        EXPECT_EQ(std::count(g_waits.begin(), g_waits.end(), "TEXT_MISTFAULT"), k.reports);
        const auto all = requests();
        if (k.last == nullptr) {
            EXPECT_EQ(all, std::vector<std::string>{});
        } else {
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.back(), k.last);
        }
        // The tester's wait message opens and closes the same number of times on each way out.
        EXPECT_EQ(g_waitOpened, k.waits);
        EXPECT_EQ(g_waitClosed, k.waits);
        expectClosed();
        // reset runs after each case, so the changes its setup made do not reach the next case.
        reset();
    }
}

} // namespace
