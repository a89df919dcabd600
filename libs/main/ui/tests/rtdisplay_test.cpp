// The run-time display command: the device's channel table and selection read field by
// field and checked, the default selection of each mode, dialog 911's checks and
// buttons, and the command on the fake device (refusals, the selection written back at
// the address the status block gives).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "mainui_fixture.h"
#include "rtdlgs.h"
#include "rtplot.h"
#include "rtselect.h"

namespace {

using namespace mainuitest;
using rtdisp::kBarChart;
using rtdisp::kDigital;
using rtdisp::kScope;
using rtdisp::kSpectrum;
using rtdisp::kStripChart;

// These are the control ids of dialog 911: the channel list, the count text, the five mode buttons
// and the network-node button.
enum : int {
    kChannels = 6002, kCount = 6003, kDigitalBtn = 6402, kBarBtn = 6403, kStripBtn = 6404, kScopeBtn = 6405,
    kSpectrumBtn = 6406, kNetNode = 6407,
};

// Units default to "V" and unit range to 0. Equal limits with unit range 0 make a channel count as
// computed, while a non-zero unit range counts as limits.
RTDispChanRec chan(const char *name, float lo, float hi, int16_t unitRange = 0, const char *units = "V") {
    return rtChan(name, lo, hi, units, unitRange);
}
// A computed channel without limits.
RTDispChanRec computed(const char *name) { return chan(name, 0.0f, 0.0f); }

// Each record goes through WriteChanRec and the records are joined back to back, the layout
// ReadChanTable takes apart.
std::string tableBytes(const std::vector<RTDispChanRec> &table) {
    std::string out;
    for (const RTDispChanRec &r : table) {
        uint8_t b[rtdisp::kChanRecSize];
        rtdisp::WriteChanRec(r, b);
        out.append(reinterpret_cast<const char *>(b), sizeof b);
    }
    return out;
}
std::string selectionBytes(const RTDispSelection &s) {
    uint8_t b[rtdisp::kSelectionSize];
    rtdisp::WriteSelection(s, b);
    return std::string(reinterpret_cast<const char *>(b), sizeof b);
}
RTDispSelection selection(int32_t mode, std::initializer_list<int32_t> idx) {
    RTDispSelection s{};
    s.mode = mode;
    for (int32_t k : idx)
        s.index[s.count++] = k;
    return s;
}
// The count is clamped to 0..16 so that a count set out of range on purpose cannot read past
// index.
std::vector<int32_t> chosen(const RTDispSelection &s) {
    const int n = s.count < 0 ? 0 : s.count > 16 ? 16 : s.count;
    return std::vector<int32_t>(s.index, s.index + n);
}

// Ten channels: two computed ones among them, one unit-range channel with equal limits.
std::vector<RTDispChanRec> tenChannels() {
    // Sum (index 1) and Ratio (6) are computed. Flag (3) has limits 0..0 but unit range 1. The
    // cases below depend on these positions.
    return {chan("Load", -10, 10), computed("Sum"),       chan("Speed", 0, 500000), chan("Flag", 0, 0, 1),
            chan("Temp", 0, 200), chan("Press", 0, 50),   computed("Ratio"),        chan("Acc", -5, 5),
            chan("Volt", 0, 10),  chan("Strain", -1e3f, 1e3f)};
}

TEST(RTDispTable, ReadsWholeRecordsFieldByFieldAndCutsTheTexts) {
    RTDispChanRec a = chan("Load", -10.5f, 20.25f, 0, "kN");
    a.rate = 2500.0f, a.type = 784;
    RTDispChanRec b = chan("Flag", 0, 0, -2, "on/off");
    std::string bytes = tableBytes({a, b});
    // Texts the device left without an end: the name runs into the units, the units
    // into the limits.
    std::string wild = tableBytes({chan("x", 1, 2)});
    // The first 13 bytes become name text and the next 19 units text, with no zero in either, so
    // the reader has to end each text inside its field.
    memset(&wild[0], 'N', 13);
    memset(&wild[13], 'U', 19);
    struct Case {
        const char *name;
        std::string data;
        // records counts whole records only; trailing bytes short of a record are dropped.
        size_t records;
    } cases[] = {
        {"two records", bytes, 2},
        {"a piece of a third record left out", bytes + std::string(51, 'z'), 2},
        {"shorter than a record", bytes.substr(0, 51), 0},
        {"empty", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = rtdisp::ReadChanTable(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size());
        ASSERT_EQ(t.size(), c.records);
        if (c.records == 2) {
            EXPECT_STREQ(t[0].name, "Load");
            EXPECT_STREQ(t[0].units, "kN");
            EXPECT_EQ(t[0].fsMin, -10.5f);
            EXPECT_EQ(t[0].fsMax, 20.25f);
            EXPECT_EQ(t[0].rate, 2500.0f);
            EXPECT_EQ(t[0].type, 784);
            EXPECT_EQ(t[1].unitRange, -2);
            EXPECT_STREQ(t[1].units, "on/off");
        }
    }
    const auto t = rtdisp::ReadChanTable(reinterpret_cast<const uint8_t *>(wild.data()), wild.size());
    ASSERT_EQ(t.size(), 1u);
    // The name keeps 12 of its 13 bytes and the units 18 of 19, giving up the last byte of each
    // field to end the text. fsMax is still read from its own place.
    EXPECT_EQ(std::string(t[0].name), std::string(12, 'N'));
    EXPECT_EQ(std::string(t[0].units), std::string(18, 'U'));
    EXPECT_EQ(t[0].fsMax, 2.0f);
    // The selection: 72 little-endian words, a shorter file holds none.
    const RTDispSelection s = selection(kStripChart, {3, 0, 9});
    const std::string sb = selectionBytes(s);
    EXPECT_EQ(sb.substr(0, 8), FakeDevice::u32(3) + FakeDevice::u32(3));
    EXPECT_EQ(sb.substr(68), FakeDevice::u32(2));
    RTDispSelection back{};
    ASSERT_TRUE(rtdisp::ReadSelection(reinterpret_cast<const uint8_t *>(sb.data()), sb.size(), &back));
    EXPECT_EQ(chosen(back), chosen(s));
    EXPECT_EQ(back.mode, kStripChart);
    // One byte short of 72 is refused. back, read as a strip chart just before, comes out with
    // mode 0, so a failed read resets the output.
    EXPECT_FALSE(rtdisp::ReadSelection(reinterpret_cast<const uint8_t *>(sb.data()), 71, &back));
    EXPECT_EQ(back.mode, 0);
}

TEST(RTDispSelection, DefaultTakesTheChannelsEachModeCanDraw) {
    const auto ten = tenChannels();
    std::vector<RTDispChanRec> twenty;
    // Every third channel from index 1 is computed, which leaves 13 with limits. That is below the
    // bar chart's 16, so all 13 come back in table order.
    for (int i = 0; i < 20; ++i)
        twenty.push_back(i % 3 == 1 ? computed(("C" + std::to_string(i)).c_str())
                                    : chan(("T" + std::to_string(i)).c_str(), 0, 1));
    struct Case {
        const char *name;
        int32_t mode;
        std::vector<RTDispChanRec> table;
        std::vector<int32_t> expected;
    } cases[] = {
        {"bar chart: the first 16 with limits", kBarChart, twenty,
         {0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}},
        {"strip chart of ten: the first four with limits", kStripChart, ten, {0, 2, 3, 4}},
        {"digital readout takes computed channels", kDigital, ten, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"scope: the first with limits", kScope, {computed("Sum"), chan("Acc", -5, 5)}, {1}},
        {"spectrum: the first, computed or not", kSpectrum, {computed("Sum"), chan("Acc", -5, 5)}, {0}},
        {"unit range counts as limits", kStripChart, {computed("Sum"), chan("Flag", 0, 0, 1)}, {1}},
        {"no channel the mode can draw", kBarChart, {computed("Sum"), computed("Ratio")}, {}},
        {"a mode outside the five", 7, ten, {}},
        {"no selection yet", 0, ten, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode given is kept even when no channel fits, for 7 and 0 as well.
        const RTDispSelection s = rtdisp::DefaultSelection(c.mode, c.table);
        EXPECT_EQ(chosen(s), c.expected);
        EXPECT_EQ(s.mode, c.mode);
    }
}

TEST(RTDispSelection, StoredSelectionsTheWindowCannotShowCountAsNone) {
    const auto ten = tenChannels();
    RTDispSelection tooMany = selection(kDigital, {0});
    // Counts outside 0..16 are set by hand, since selection() would write past index.
    tooMany.count = 17;
    RTDispSelection negative = selection(kDigital, {0});
    negative.count = -1;
    struct Case {
        const char *name;
        RTDispSelection sel;
        bool usable;
    } cases[] = {
        {"strip chart of four with limits", selection(kStripChart, {9, 0, 3, 2}), true},
        {"digital readout of computed channels", selection(kDigital, {1, 6}), true},
        {"spectrum of a computed channel", selection(kSpectrum, {6}), true},
        {"no selection yet", selection(0, {0}), false},
        {"mode outside the five", selection(5, {0}), false},
        {"no channels", selection(kDigital, {}), false},
        {"count over 16", tooMany, false},
        {"negative count", negative, false},
        {"over the mode's limit", selection(kScope, {0, 2}), false},
        {"index past the table", selection(kDigital, {0, 10}), false},
        {"negative index", selection(kDigital, {-1}), false},
        {"computed channel in a bar chart", selection(kBarChart, {0, 1}), false},
        {"computed channel in a scope", selection(kScope, {6}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A usable selection needs a mode of the five, a count from 1 up to the mode's limit and
        // every index inside the table. For the bar chart, strip chart and scope it also needs
        // channels with limits, while the digital readout and spectrum take computed channels.
        EXPECT_EQ(rtdisp::SelectionUsable(c.sel, ten), c.usable);
    }
}

TEST(RTDispSelection, ValidationRefusesWhatTheModeCannotShow) {
    const auto ten = tenChannels();
    struct Case {
        const char *name;
        int32_t mode;
        std::vector<int> positions;
        const char *refusal; // "" accepted
    } cases[] = {
        {"scope with two", kScope, {0, 2}, "The <Scope> run time display is limited to 1 channels."},
        {"strip chart with five", kStripChart, {0, 2, 3, 4, 5}, "The <Strip Chart> run time display is limited to 4 channels."},
        {"none selected", kDigital, {}, "There are no channels selected!"},
        {"computed in a bar chart", kBarChart, {0, 6},
         "Arithmetic channel <Ratio> cannot be displayed graphically because the full scale limits are not defined."},
        {"computed in a strip chart", kStripChart, {1},
         "Arithmetic channel <Sum> cannot be displayed graphically because the full scale limits are not defined."},
        {"computed in the digital readout", kDigital, {1, 6}, ""},
        {"computed in the spectrum", kSpectrum, {6}, ""},
        {"unit range in a scope", kScope, {3}, ""},
        {"bar chart of ten", kBarChart, {0, 2, 3, 4, 5, 7, 8, 9}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // s starts as a digital readout of {4, 4, 4} to show that mode and count are overwritten
        // even when a refusal comes back. The indices are compared only on acceptance.
        RTDispSelection s = selection(kDigital, {4, 4, 4});
        // The result is the refusal text, or an empty text when the selection is accepted.
        EXPECT_EQ(rtdisp::ValidateSelection(c.mode, c.positions, ten, &s), c.refusal);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.count, static_cast<int32_t>(c.positions.size()));
        if (c.refusal[0] == '\0') {
            EXPECT_EQ(chosen(s), std::vector<int32_t>(c.positions.begin(), c.positions.end()));
        }
    }
}

// ---- the command on the fake device ----

class RTDisplay : public MainUiTest {
protected:
    // kAddress is where the selection record is written. The 200 bytes of 0x55 from there on make
    // any byte the command leaves alone visible.
    static constexpr uint32_t kAddress = 5000;
    void SetUp() override {
        MainUiTest::SetUp();
        changeDevice([](DeviceModel::State &s) {
            // Setting run[1] and run[3] gives the state the command accepts. The refusal test
            // clears run[3] for "initialized only" and sets run[0] for the reset lock.
            s.run[1] = s.run[3] = 1;
            // The run parameters carry "test" at 304, the base name of the two .rtd files put
            // below, and kAddress at 392, where the record is later found written.
            s.runParms.replace(304, 4, std::string("test", 4));
            s.runParms.replace(392, 4, FakeDevice::u32(kAddress));
            s.memory.assign(kAddress + 200, '\x55');
        });
        model.putFile("\\batch\\test.rtd", tableBytes(tenChannels()));
        // The stored selection starts as 72 zero bytes, which no window can show, so the ini
        // mode's default decides.
        model.putFile("\\last\\test.rtd", std::string(72, '\0'));
        model.setRealTimePlot(&plot);
    }
    void TearDown() override {
        model.setRealTimePlot(nullptr);
        MainUiTest::TearDown();
    }
    std::string memoryAt(uint32_t at, size_t n) {
        std::lock_guard<std::mutex> lock(model.mutex());
        return model.state().memory.substr(at, n);
    }
    // A dummy chooseNode stands in when the caller passes none. The network is opened and closed
    // around each command.
    int32_t run(unsigned long nodes = 1, int32_t *chooseNode = nullptr) {
        EXPECT_EQ(doc->OpenNetwork(), 1);
        int32_t unused = -1;
        const int32_t r = doc->DoRTDisplay_Main(nodes, chooseNode != nullptr ? chooseNode : &unused);
        doc->CloseNetwork();
        return r;
    }
    // Counts the "ControlPanel M set" requests, the ones that carry the selection record to the
    // device.
    int writes() {
        int n = 0;
        for (const auto &r : requests())
            n += r == "ControlPanel M set" ? 1 : 0;
        return n;
    }
    // The window (905 digital readout, 906 bar chart, 907-910 strip chart, 914 scope, 915
    // spectrum) quits at its first tick.
    void quitWindow(UINT id) {
        // The window is shown by the pump, clicked shut with Cancel, and the clock advances 250 ms
        // after the click.
        drv.onDialog(id, [&](CDialog &w) {
            drv.pump();
            drv.click(w, IDCANCEL);
            drv.advance(250);
        });
    }
    vesk::testing::RealTimePlotModel plot{[this] { return clock.now(); }};
    std::vector<int> selectedLines(CDialog &d) { return drv.selection(d.GetDlgItem(kChannels)->m_hWnd); }
    void choose(CDialog &d, std::initializer_list<int> lines) {
        auto *list = static_cast<CListBox *>(d.GetDlgItem(kChannels));
        // SetSel(-1, FALSE) clears every line first, so each call leaves exactly the given lines
        // selected.
        list->SetSel(-1, FALSE);
        for (int k : lines)
            list->SetSel(k, TRUE);
    }
};

TEST_F(RTDisplay, RefusesUnlessATestRunsOrPreviews) {
    struct Case {
        const char *name;
        std::function<void(DeviceModel::State &)> state;
        const char *told;
    } cases[] = {
        {"initialized only", [](DeviceModel::State &s) { s.run[3] = 0; }, "Test must be running to use the run time display option."},
        {"reset lock", [](DeviceModel::State &s) { s.run[0] = 1; },
         "The Kiv is initializing from a reset or hung up in the process! This can result from a corrupt PC Card. If "
         "this state persists, you may need to format the RAM disk to clear the problem."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first restores run[0] = 0 and run[3] = 1, so one case's change does not carry
        // into the next.
        changeDevice([&](DeviceModel::State &s) {
            s.run[0] = 0, s.run[3] = 1;
            c.state(s);
        });
        drv.boxes.clear();
        drv.answerBox(IDOK);
        // A refusal returns 0 after exactly one information box and leaves status pane 2 empty.
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(boxTexts().size(), 1u);
        EXPECT_EQ(boxTexts()[0], c.told);
        EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
        EXPECT_NE(drv.boxes[0].type & MB_ICONINFORMATION, 0u);
        EXPECT_EQ(doc->last(2), "");
    }
}

TEST_F(RTDisplay, ATableWithoutRecordsIsTold) {
    // 51 bytes are shorter than one record, so the table reads as empty, the command says so and
    // returns 0.
    model.putFile("\\batch\\test.rtd", std::string(51, 'x'));
    drv.answerBox(IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{
                  "There are no channels defined in the test that are applicable to the Run time display!"});
}

// A first use whose default finds no window (the ini mode is none of the five) opens the
// selection with Digital Readout checked; the checks keep it open until the selection
// fits, and OK writes the record where the status block says the selection file lies.
TEST_F(RTDisplay, SelectionDialogChecksAndWritesTheRecordToTheDevice) {
    // Mode 7 is none of the five, so the default is empty and the dialog opens with Digital
    // Readout checked and no line selected.
    SharedGlobal.RTDisplayMode = 7;
    drv.onDialog(911, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Run Time Display Setup [127.0.0.1]");
        EXPECT_EQ(drv.items(d.GetDlgItem(kChannels)->m_hWnd),
                  (std::vector<std::string>{"Load", "Sum", "Speed", "Flag", "Temp", "Press", "Ratio", "Acc", "Volt",
                                            "Strain"}));
        EXPECT_EQ(selectedLines(d), std::vector<int>{});
        EXPECT_EQ(text(d, kCount), "0");
        EXPECT_EQ(check(d, kDigitalBtn), BST_CHECKED);
        EXPECT_FALSE(enabled(d, kNetNode));
        // A click picks one line and shows the count.
        drv.clickLine(d.GetDlgItem(kChannels)->m_hWnd, 2);
        EXPECT_EQ(text(d, kCount), "1");
        // Each refused OK shows one box, answered ahead with answerBox, and the dialog stays open.
        // The refusals come in order: no lines, then two lines in scope mode, then the computed
        // Sum in a strip chart.
        choose(d, {});
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        choose(d, {0, 2});
        drv.click(d, kScopeBtn);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, kStripBtn);
        choose(d, {1, 4});
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // Lines chosen as 9, 4, 0 are written in list order 0, 4, 9. Three strip chart channels
        // open window 909.
        choose(d, {9, 4, 0});
        drv.click(d, IDOK);
    });
    quitWindow(909);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                              "There are no channels selected!",
                              "The <Scope> run time display is limited to 1 channels.",
                              "Arithmetic channel <Sum> cannot be displayed graphically because the full scale limits "
                              "are not defined.",
                          }));
    EXPECT_EQ(writes(), 1);
    // Exactly 72 bytes land at kAddress; the untouched 0x55 right after shows nothing more was
    // written.
    EXPECT_EQ(memoryAt(kAddress, 72), selectionBytes(selection(kStripChart, {0, 4, 9})));
    EXPECT_EQ(memoryAt(kAddress + 72, 1), "\x55");
    // Pane 2 showed the progress text during the run and is empty again afterwards.
    const auto panes = doc->pane(2);
    EXPECT_NE(std::find(panes.begin(), panes.end(), "Run time display in progress ..."), panes.end());
    EXPECT_EQ(doc->last(2), "");
}

TEST_F(RTDisplay, CancelAndNetworkNodeEndTheCommandWithoutWriting) {
    SharedGlobal.RTDisplayMode = 0;
    struct Case {
        const char *name;
        unsigned long nodes;
        int button;
        int32_t result, chooseNode;
    } cases[] = {
        {"cancel", 1, IDCANCEL, 0, 0},
        {"network node of two", 2, kNetNode, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.onDialog(911, [&](CDialog &d) {
            // The network-node button is enabled only with more than one node. Cancel returns 0
            // and sets chooseNode to 0, while the network-node button returns 1 and sets it to 1.
            // Neither writes anything.
            EXPECT_EQ(enabled(d, kNetNode), c.nodes > 1);
            choose(d, {0});
            drv.click(d, c.button);
        });
        int32_t chooseNode = -1;
        EXPECT_EQ(run(c.nodes, &chooseNode), c.result);
        EXPECT_EQ(chooseNode, c.chooseNode);
        EXPECT_EQ(writes(), 0);
        EXPECT_EQ(doc->last(2), "");
    }
}

// A stored selection the window can show opens its window at once: no dialog, nothing
// written; a stored one it cannot show falls back to the default of the ini mode.
TEST_F(RTDisplay, StoredOrDefaultSelectionOpensWithoutTheDialog) {
    struct Case {
        const char *name;
        std::string stored;
        int32_t iniMode;
        UINT window; // 0: none, the selection dialog follows and is cancelled
        std::vector<std::string> activated;
    } cases[] = {
        {"stored strip chart", selectionBytes(selection(kStripChart, {9, 0})), 7, 908, {"O 9", "O 0"}},
        {"stored scope", selectionBytes(selection(kScope, {7})), 7, 914, {}},
        {"stored spectrum of a computed channel", selectionBytes(selection(kSpectrum, {1})), 7, 915, {}},
        {"zero record, an ini mode outside the five", std::string(72, '\0'), 7, 0, {}},
        {"zero record, bar chart default", std::string(72, '\0'), kBarChart, 906,
         {"O 0", "O 2", "O 3", "O 4", "O 5", "O 7", "O 8", "O 9"}},
        {"stored digital readout", selectionBytes(selection(kDigital, {6, 1})), kBarChart, 905, {"O 6", "O 1"}},
        {"stored scope of a computed channel, digital default", selectionBytes(selection(kScope, {1})), kDigital, 905,
         {"O 0", "O 1", "O 2", "O 3", "O 4", "O 5", "O 6", "O 7", "O 8", "O 9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.putFile("\\last\\test.rtd", c.stored);
        SharedGlobal.RTDisplayMode = c.iniMode;
        // plot.clear() drops the requests recorded so far, so each case sees only its own "O"
        // activations.
        plot.clear();
        if (c.window != 0)
            quitWindow(c.window);
        else
            drv.onDialog(911, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        // In these cases the digital, bar and strip chart windows send one "O" request per
        // channel, in the stored order (9 then 0). The scope and spectrum cases expect none. A
        // stored scope of the computed Sum cannot be shown, so the digital default opens all ten.
        EXPECT_EQ(run(), c.window != 0 ? 1 : 0);
        std::vector<std::string> on;
        for (const auto &r : plot.requests())
            if (r[0] == 'O')
                on.push_back(r);
        EXPECT_EQ(on, c.activated);
        // A stored or default selection opens its window without the dialog and writes nothing.
        EXPECT_EQ(writes(), 0);
    }
}

// Setup in a window asks for the selection again with the window's channels chosen; the
// new one goes to the device before its window opens, and Quit there ends the command.
TEST_F(RTDisplay, SetupInAWindowLeadsToTheSelectionAndANewWindow) {
    model.putFile("\\last\\test.rtd", selectionBytes(selection(kDigital, {6, 2})));
    drv.onDialog(905, [&](CDialog &w) {
        drv.pump();
        drv.advance(250);
        // The click comes after a 250 ms tick, and the following 100 ms let the window act on it.
        drv.click(w, 6255);
        drv.advance(100);
    });
    drv.onDialog(911, [&](CDialog &d) {
        EXPECT_EQ(selectedLines(d), (std::vector<int>{2, 6}));
        EXPECT_EQ(check(d, kDigitalBtn), BST_CHECKED);
        EXPECT_EQ(text(d, kCount), "2");
        drv.click(d, kStripBtn);
        choose(d, {0, 2});
        // OK writes the strip chart {0, 2} before its two-channel window 908 opens. quitWindow
        // closes that window, and the command returns 1.
        drv.click(d, IDOK);
    });
    quitWindow(908);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(memoryAt(kAddress, 72), selectionBytes(selection(kStripChart, {0, 2})));
}

} // namespace
