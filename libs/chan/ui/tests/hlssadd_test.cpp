// The smart-module group add: which modules are offered, channels rebuilt from a
// module's user data or from its type's defaults, the sample rate chosen anew under
// another master rate, and the renaming of IDs that are invalid or taken.
#include <gtest/gtest.h>

#include "hlss_fixture.h"

// Entry point under test. In these tests it returns 1 when channels were made (even when several
// were) and 0 when none were. It links the new channels from `*head` and stores how many there are
// in `*count`.
QEM_CAPI int32_t XDMS_HLSSGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count);

namespace {

using namespace hlsstest;

// Control IDs in the selection dialog: the list of free modules and the label showing how many
// rows are selected.
constexpr int IDC_SMARTLIST = 15009;
constexpr int IDC_SMARTCOUNT = 16507;

// What a module programmed with a full-bridge channel holds.
Entries programmed(const char *id, const char *master = "100000", const char *rate = "1234") {
    // The default master rate of 100000 matches the setup's own, so a module holding these entries
    // keeps its SampleRate of 1234. The tests vary `master` to force the rate to be chosen anew.
    return {{"ProgramDate", "12/01/26"},     {"Format", "QemIniChanFile_v1"}, {"ID_1", id},
            {"MasterSampleRate", master},    {"SampleRate", rate},            {"Description_1", "Axle load"},
            {"Type_1", "Strain"},            {"Units_1", "microstrain"},      {"ChanDataType", "784"},
            {"FS_Min_1", "-3.00000000e+03"}, {"FS_Max_1", "3.00000000e+03"},  {"ObjectID", "0"},
            {"TransducerID", "0"},           {"LongDescription", ""},         {"LongUnits", ""},
            {"CalDate", ""},                 {"CalSteps", "2"},               {"PrerunZeroMode", "Undefined"},
            {"PrerunZeroValue", ""},         {"XdcrMode", "0"},               {"Filter", "Butterworth 8P"},
            {"BreakFreq", "200"},            {"ExcitMode", "2"},              {"Bridge_Resist", "350"},
            {"GageFactor", "2.1"},           {"BridgeFactor", "4"},           {"DoLeadWireCorr", "FALSE"},
            {"ExLeadWireOhms", "0"}};
}

class HlssAdd : public HlssTest {
protected:
    void TearDown() override {
        freeMade();
        HlssTest::TearDown();
    }
    // Reads Next before freeing a node. The module parameters hang off the transducer record, so
    // they are freed before GenXdcrDestroy and before the record itself. Resetting `count` lets
    // one test run several adds.
    void freeMade() {
        while (head != nullptr) {
            _genchan *next = head->Next;
            auto *r = static_cast<_hlssxdcr *>(head->XdcrRec);
            if (r != nullptr) {
                free(r->SmartParms);
                r->SmartParms = nullptr;
            }
            GenXdcrDestroy(head);
            free(head->XdcrRec);
            free(head->SpecText);
            free(head);
            head = next;
        }
        count = 0;
    }
    // Destroys the module's old characterization list before replacing it, so repeated calls
    // within a loop do not pile up lists.
    void setUserData(const char *board, int conn, const Entries &entries) {
        _smartmod *m = moduleAt(board, conn);
        KeyValueListDest(&m->CharData);
        m->CharData = kvList(entries);
    }
    // Runs the group add, choosing the listed rows of dialog 466 (all: as it opens).
    int32_t add(std::vector<int> rows = {}) {
        // Registered before the call because the dialog runs modally inside XDMS_HLSSGroupAdd. The
        // first listed row is a plain click, which selects only that row; later rows are
        // control-clicks that add to the selection. With an empty `rows`, every row stays selected
        // as the dialog opened.
        drv.onDialog(IDD_SMARTCHANSELECT, [this, rows](CDialog &d) {
            HWND list = item(d, IDC_SMARTLIST)->m_hWnd;
            for (size_t i = 0; i < rows.size(); ++i) drv.clickRow(list, rows[i], i == 0 ? 0u : static_cast<UINT>(MK_CONTROL));
            drv.click(d, IDOK);
        });
        // The type index is 0, and the fixture's shared globals are passed. The made channels are
        // linked from `head`, their number goes to `count`, and the return value is checked apart
        // from it.
        return XDMS_HLSSGroupAdd(0, g.get(), &head, &count);
    }
    std::vector<std::string> madeIDs() const {
        std::vector<std::string> out;
        for (_genchan *c = head; c != nullptr; c = c->Next) out.emplace_back(c->IDs[0]);
        return out;
    }
    // Walks `i` links from the head and returns nullptr when the list is shorter than that.
    _genchan *made(size_t i) const {
        _genchan *c = head;
        while (c != nullptr && i-- > 0) c = c->Next;
        return c;
    }
    _genchan *head = nullptr;
    int32_t count = 0;
};

TEST_F(HlssAdd, OffersEveryFreeModuleChosenAtFirst) {
    // Marking connector c03 of SS1 as taken removes it from the list. That leaves six rows instead
    // of the seven seen when every module is free.
    boards[0].Avail[2] = 0; // c03 carries a channel
    drv.onDialog(IDD_SMARTCHANSELECT, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Select Smart Module Input Channels");
        HWND list = item(d, IDC_SMARTLIST)->m_hWnd;
        const std::vector<std::string> conns{"Node1:SS1.c01", "Node1:SS1.c02", "Node1:SS1.c04", "Node1:SS1.c05",
                                             "Node1:SS2.c01", "Node1:SS2.c03"};
        const std::vector<std::string> serials{kFullSN, kHalfSN, kUniversalSN, kTCSN,
                                               kLiteTCSN, kLiteFullSN};
        ASSERT_EQ(drv.items(list).size(), conns.size());
        for (size_t r = 0; r < conns.size(); ++r) {
            EXPECT_EQ(drv.cell(list, static_cast<int>(r), 0), conns[r]);
            EXPECT_EQ(drv.cell(list, static_cast<int>(r), 1), serials[r]);
        }
        EXPECT_EQ(drv.selection(list).size(), conns.size());
        EXPECT_EQ(text(d, IDC_SMARTCOUNT), "Count = 6");
        // A plain click replaces the full selection with row 1 alone, so only SS1.c02 is made.
        drv.clickRow(list, 1);
        EXPECT_EQ(text(d, IDC_SMARTCOUNT), "Count = 1");
        drv.click(d, IDOK);
    });
    ASSERT_EQ(XDMS_HLSSGroupAdd(0, g.get(), &head, &count), 1);
    EXPECT_EQ(count, 1);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Next, nullptr);
    EXPECT_STREQ(head->ConnID, "SS1.c02");
}

TEST_F(HlssAdd, NoFreeModuleOpensNoDialog) {
    for (auto &b : boards)
        for (int n = 0; n < 16; ++n) b.Avail[n] = 0;
    drv.answerBox(IDOK);
    EXPECT_EQ(XDMS_HLSSGroupAdd(0, g.get(), &head, &count), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_CONN_AVAIL", "High Level SS Smart Module")});
    EXPECT_EQ(head, nullptr);
}

TEST_F(HlssAdd, NothingChosenKeepsTheDialogOpen) {
    drv.onDialog(IDD_SMARTCHANSELECT, [&](CDialog &d) {
        HWND list = item(d, IDC_SMARTLIST)->m_hWnd;
        // With every module free there are seven rows. Control-clicking each one deselects all of
        // them.
        for (int r = 0; r < 7; ++r) drv.clickRow(list, r, static_cast<UINT>(MK_CONTROL)); // each toggles off
        EXPECT_EQ(text(d, IDC_SMARTCOUNT), "Count = 0");
        drv.answerBox(IDOK);
        // OK with nothing chosen shows the box but leaves the dialog open. Cancel is what closes
        // it, so the add returns 0 and makes no channel.
        drv.click(d, IDOK);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_GENVIRT_NONE_SELECTED", "Smart Module")});
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(XDMS_HLSSGroupAdd(0, g.get(), &head, &count), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(HlssAdd, ChannelComesFromUserDataOrFromTheModuleTypesDefaults) {
    setUserData("SS1", 1, programmed("axle"));
    // With all modules free, rows 0, 1 and 4 are SS1.c01, c02 and c05. The call returns 1 while
    // `count` reports all three channels.
    ASSERT_EQ(add({0, 1, 4}), 1);
    ASSERT_EQ(count, 3);
    // Only c01 carries user data, so it keeps its stored ID. The others get their type's default
    // ID, whose number matches the connector in these cases.
    EXPECT_EQ(madeIDs(), (std::vector<std::string>{"axle", "smhb_0002", "smitc_0005"}));
    // boxTexts()[0] is evaluated only when the expectation fails, that is, when a box exists.
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];

    _genchan *axle = made(0);
    EXPECT_STREQ(axle->NodeName, "Node1");
    EXPECT_STREQ(axle->ConnID, "SS1.c01");
    EXPECT_STREQ(axle->Description, "Axle load");
    EXPECT_STREQ(axle->Units, "microstrain");
    EXPECT_EQ(axle->FSMax, 3000.0f);
    EXPECT_EQ(axle->SampleRate, 1234.0f) << "the module was programmed under the setup's master rate";
    EXPECT_EQ(rec(axle)->SmartType, 1);
    EXPECT_STREQ(rec(axle)->SmartModSN, kFullSN);
    EXPECT_EQ(bridgeOf(axle)->Excitation, 10.0f);
    EXPECT_EQ(bridgeOf(axle)->GageFactor, 2.1f);
    ASSERT_NE(axle->SpecText, nullptr);
    EXPECT_NE(axle->SpecText[0], '\0');

    _genchan *half = made(1);
    EXPECT_EQ(rec(half)->SmartType, 2);
    EXPECT_STREQ(rec(half)->SmartModSN, kHalfSN);
    EXPECT_STREQ(half->Units, "microstrain");
    _genchan *tc = made(2);
    EXPECT_EQ(rec(tc)->SmartType, 5);
    EXPECT_EQ(tcOf(tc)->TCType, 3);
}

TEST_F(HlssAdd, AnotherMasterRateChoosesTheSampleRateAnew) {
    struct Case {
        const char *master;
        bool kept;
    };
    for (const Case &k : {Case{"100000", true}, Case{"50000", false}, Case{"0", false}}) {
        SCOPED_TRACE(k.master);
        setUserData("SS1", 1, programmed("axle", k.master));
        ASSERT_EQ(add({0}), 1);
        _genchan *c = made(0);
        if (k.kept) {
            EXPECT_EQ(c->SampleRate, 1234.0f);
        } else {
            EXPECT_NE(c->SampleRate, 1234.0f);
            EXPECT_GT(c->SampleRate, 0.0f);
        }
        // A master rate of 0 means no usable user data: the type's defaults.
        EXPECT_EQ(std::string(c->IDs[0]), std::string(k.master[0] == '0' ? "smfb_0001" : "axle"));
        if (k.master[0] != '0') {
            EXPECT_STREQ(c->Description, "Axle load");
        }
        // Freed in each pass so the next add starts from an empty list and a `count` of 0.
        freeMade();
    }
}

TEST_F(HlssAdd, TakenOrInvalidIDsGetTheNextSmartNumber) {
    struct Case {
        const char *what;
        std::vector<const char *> existing; // IDs of the setup's channels
        std::vector<const char *> stored;   // ID_1 of modules c01, c02 ("" none)
        std::vector<std::string> ids;       // "" the add fails
        short renamed;
    };
    // Traced cases: in "taken by the setup", the highest existing smart number is 12, so both
    // "axle" IDs become 13 and 14. In "twins", only the second twin is renamed, to 1. Suffixes
    // that are not numbers are ignored, giving 1. A connector without user data gets its type
    // default and counts as no rename. After "smart_999999" no number is left and the add fails.
    const Case cases[] = {
        {"taken by the setup", {"smart_00007", "smart_00012", "axle"}, {"axle", "axle"}, {"smart_00013", "smart_00014"}, 2},
        {"twins", {}, {"twin", "twin"}, {"twin", "smart_00001"}, 1},
        {"an own smart number counts", {}, {"smart_00040", "bad id!"}, {"smart_00040", "smart_00041"}, 1},
        {"suffixes that are no number", {"smart_12x", "smart_"}, {"smart_12x", ""}, {"smart_00001", "smhb_0002"}, 1},
        {"numbers wider than a short", {"smart_40000"}, {"smart_40000", ""}, {"smart_40001", "smhb_0002"}, 1},
        {"nothing free", {"smart_999999"}, {"smart_999999", ""}, {}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each existing ID becomes a setup channel on SS1.c07 with type 0 and no serial.
        for (const char *id : k.existing) hlss(id, "SS1.c07", 0, "");
        // Rebuilds the fixture's channel table and ID set from the channels just made, so the add
        // sees the existing IDs.
        chanTable.clear();
        ids.clear();
        for (_genchan *c : hlssChans) list(c);
        for (size_t m = 0; m < k.stored.size(); ++m)
            setUserData("SS1", static_cast<int>(m + 1), k.stored[m][0] != '\0' ? programmed(k.stored[m]) : Entries{});
        drv.boxes.clear();
        // A box answer is queued only when the rename or failure message is expected. An
        // unexpected box then shows up in the comparison below.
        if (k.renamed > 0 || k.ids.empty()) drv.answerBox(IDOK);
        const int32_t result = add({0, 1});
        if (k.ids.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(head, nullptr);
            EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_HLSS_NO_SMART_ID", "smart_")});
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(madeIDs(), k.ids);
            std::vector<std::string> expected;
            if (k.renamed > 0) expected.push_back(F("TEXT_DLG_HLSS_RENAMED", k.renamed, "smart_"));
            EXPECT_EQ(boxTexts(), expected);
        }
        freeMade();
        // Unlinks the setup channels and empties the shared channel list, so the next case sees
        // only its own existing IDs.
        for (_genchan *c : hlssChans) c->Next = nullptr;
        g->NumChan = 0;
        g->ChanItems = nullptr;
        g->ChanList = nullptr;
        hlssChans.clear();
    }
}

} // namespace
