// The item modules' listings, batch script lines, computed channel ordering and the
// verifications of a test, against the fixture's types.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "kivmstack.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemupkeep.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace qemmain_lists_test {

// Substring test used on captured batch text, listings and notice texts; an empty part is always
// found, because std::string::find of an empty string returns 0.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Builds one transducer channel section with a single ID on CON1. The channel part is "c0" plus n,
// so n=2 gives CON1.c02, while n=10 would give CON1.c010. The extra lines are appended before the
// blank line that ends the section.
std::string chan(int n, const std::string &id, const std::string &extra, const std::string &node = "nodeA") {
    return "[ChanItem_" + std::to_string(n) + "]\nPrefix=FXCHAN\nNodeName=" + node + "\nNumIDs=1\nID_1=" + id +
           "\nConnector=CON1.c0" + std::to_string(n) + "\nSampleRate=1000\n" + extra + "\n";
}
// Builds one computed channel section on nodeA. InputChs is the vector's size and the inputs are
// numbered from 1, so inputs {"B","T"} give InputCh_1=B and InputCh_2=T. ObjectID repeats n, which
// arrangeAsFile sorts on to restore the written order.
std::string soft(int n, const std::string &id, const std::vector<std::string> &inputs, const std::string &extra = "") {
    std::string s = "[SoftItem_" + std::to_string(n) + "]\nPrefix=FXSOFT\nNodeName=nodeA\nNumIDs=1\nID_1=" + id +
                    "\nInputChs=" + std::to_string(inputs.size()) + "\n";
    for (size_t i = 0; i < inputs.size(); ++i)
        s += "InputCh_" + std::to_string(i + 1) + "=" + inputs[i] + "\n";
    return s + "ObjectID=" + std::to_string(n) + "\n" + extra + "\n";
}

// Fixture shared by the list tests: load parses a setup text into the instance, attach opens a
// node the way a script writer sees it, and script or listing capture what a module writes. Tests
// read and change SharedGlobal directly between those calls.
class Lists : public ::testing::Test {
protected:
    // A non-empty batch path is the command-line batch mode the tests rely on; tests that need
    // questions asked or boxes shown empty it themselves.
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "lists.bat");
    }
    // The network object is destroyed first, so no test leaves a node open for the next. Any
    // question the host received without a scripted answer then fails the test that caused it.
    void TearDown() override {
        detach();
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // The main section is the fixture's hardware main, one network node and the caller's item
    // counts; the counts must match the sections passed. The sections follow nodeA's node section
    // and the fixture hardware. Tests expect 1 from a load that succeeded.
    int load(const std::string &mainExtra, const std::string &sections) {
        const std::string main = std::string(qemfixture::kHardMain) + "NumNetNodes=1\n" + mainExtra;
        return in.open("lists.qem", qemfixture::setup(main, qemfixture::node(1, "nodeA") +
                                                                qemfixture::hardware() + sections));
    }
    // The network object of a node, as while a test's script is written; nothing connects.
    void attach(const char *node) {
        // Detaching first keeps a second attach from leaving the earlier network object alive.
        detach();
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, node, 5000, 61440);
        ASSERT_NE(SharedGlobal.CommLink->Network, nullptr);
    }
    void detach() {
        // Guarded so that calling it with no link or no open network object, as TearDown may, does
        // nothing.
        if (SharedGlobal.CommLink != nullptr && SharedGlobal.CommLink->Network != nullptr) {
            // The shared pointer is cleared before the object is destroyed.
            SharedGlobal.CommLink->Network = nullptr;
            DestroyNetworkObject();
        }
    }
    // What the writer put into the batch file, with its result.
    std::string script(const std::function<int()> &writer, int *result = nullptr) {
        FILE *f = tmpfile();
        // The batch writers write to SharedGlobal.BatchFile, so it points at the temporary file
        // only while the writer runs and is cleared before the file is read and closed.
        SharedGlobal.BatchFile = f;
        const int r = writer();
        SharedGlobal.BatchFile = nullptr;
        if (result != nullptr)
            *result = r;
        std::string out;
        // The file is rewound and read to its end, so the returned text holds everything written,
        // including several writers' output from one lambda.
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        return out;
    }
    // Same capture as script, except that the writer receives the FILE directly instead of through
    // SharedGlobal.
    std::string listing(const std::function<void(FILE *)> &writer) {
        FILE *f = tmpfile();
        writer(f);
        std::string out;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        return out;
    }
    // The load's own check orders the list; the file's order comes back by section.
    void arrangeAsFile() {
        std::vector<_gensoft *> all;
        // The list is collected into a vector, sorted by ObjectID and relinked, so sections
        // soft(1,"A"), soft(2,"B") and soft(3,"C") come back as A, B, C whatever order the load
        // left them in. The head is set to the first entry, or to null when the list is empty.
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            all.push_back(s);
        std::sort(all.begin(), all.end(), [](const _gensoft *a, const _gensoft *b) { return a->ObjectID < b->ObjectID; });
        for (size_t i = 0; i < all.size(); ++i)
            all[i]->Next = i + 1 < all.size() ? all[i + 1] : nullptr;
        SharedGlobal.SoftList = all.empty() ? nullptr : all[0];
        // After relinking, UpdateGlbSoftList is run as the test code does after every direct edit
        // of the computed channel list.
        UpdateGlbSoftList(&SharedGlobal, 0, nullptr);
    }
    // First ID of each computed channel in list order; the ordering cases compare against this.
    std::vector<std::string> softOrder() {
        std::vector<std::string> ids;
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            ids.push_back(s->IDs[0]);
        return ids;
    }
    // One instance per test, used by SetUp, TearDown and every helper.
    Instance in;
};

// Expected batch text for goldenSections on an open nodeA. Transducer channels take Dev0 and Dev1.
// Computed channels and data modes share one module counter, so Calc1 is Mod0, the trigger Mod1
// and TH1 Mod2. The second ID Load1b is read as ch_Load1 onode.1. Gate1, which has no description,
// type or units, gets the "Description?", "Type?" and "Units?" texts.
const char *kGolden =
    "\n"
    "SHL_rem *** Chanmode ***\n"
    "SHL_set ch_Load1 (PROF_create)\n"
    "PROF_set %ch_Load1 NumIDs 2\n"
    "PROF_set %ch_Load1 ID.0 Load1\n"
    "PROF_set %ch_Load1 ID.1 Load1b\n"
    "PROF_set %ch_Load1 Connector CON1\n"
    "PROF_set %ch_Load1 Description \"Load cell\"\n"
    "PROF_set %ch_Load1 Type \"Force\"\n"
    "PROF_set %ch_Load1 Units \"N\"\n"
    "PROF_set %ch_Load1 SampleRate 1000\n"
    "PROF_set %ch_Load1 FSMin -10\n"
    "PROF_set %ch_Load1 FSMax 10\n"
    "PROF_set %ch_Load1 FxParm gain\n"
    "PROF_set %ch_Load1 onode.0 (LINX_create)\n"
    "PROF_set %ch_Load1 odtype.0 32\n"
    "PROF_set %ch_Load1 onode.1 (LINX_create)\n"
    "PROF_set %ch_Load1 odtype.1 32\n"
    "PROF_set %engine.0 Dev0Init (MODULE_address FXCHAN)\n"
    "PROF_set %engine.0 Dev0Profile %ch_Load1\n"
    "\n"
    "SHL_rem *** Chanmode ***\n"
    "SHL_set ch_Gate1 (PROF_create)\n"
    "PROF_set %ch_Gate1 NumIDs 1\n"
    "PROF_set %ch_Gate1 ID.0 Gate1\n"
    "PROF_set %ch_Gate1 Connector CON1\n"
    "PROF_set %ch_Gate1 Description \"Description?\"\n"
    "PROF_set %ch_Gate1 Type \"Type?\"\n"
    "PROF_set %ch_Gate1 Units \"Units?\"\n"
    "PROF_set %ch_Gate1 SampleRate 1000\n"
    "PROF_set %ch_Gate1 FSMin 0\n"
    "PROF_set %ch_Gate1 FSMax 1\n"
    "PROF_set %ch_Gate1 FxParm logical\n"
    "PROF_set %ch_Gate1 onode.0 (LINX_create)\n"
    "PROF_set %ch_Gate1 odtype.0 32\n"
    "PROF_set %engine.0 Dev1Init (MODULE_address FXCHAN)\n"
    "PROF_set %engine.0 Dev1Profile %ch_Gate1\n"
    "\n"
    "SHL_rem *** Softmode ***\n"
    "SHL_set ch_Calc1 (PROF_create)\n"
    "PROF_set %ch_Calc1 NumIDs 1\n"
    "PROF_set %ch_Calc1 ID.0 Calc1\n"
    "PROF_set %ch_Calc1 Description \"Twice\"\n"
    "PROF_set %ch_Calc1 Type \"Force\"\n"
    "PROF_set %ch_Calc1 Units \"N\"\n"
    "PROF_set %ch_Calc1 SampleRate 1000\n"
    "PROF_set %ch_Calc1 FSMin -20\n"
    "PROF_set %ch_Calc1 FSMax 20\n"
    "PROF_set %ch_Calc1 NumInputChs 1\n"
    "PROF_set %ch_Calc1 inode.0 (PROF_get %ch_Load1 onode.1)\n"
    "PROF_set %ch_Calc1 DataStorage 0\n"
    "PROF_set %ch_Calc1 FxParm x2\n"
    "PROF_set %ch_Calc1 onode.0 (LINX_create)\n"
    "PROF_set %ch_Calc1 odtype.0 32\n"
    "PROF_set %engine.0 Mod0Init (MODULE_address FXSOFT)\n"
    "PROF_set %engine.0 Mod0Profile %ch_Calc1\n"
    "\n"
    "SHL_rem *** Datamode ***\n"
    "SHL_set dm_TH1 (PROF_create)\n"
    "PROF_set %dm_TH1 ID TH1\n"
    "PROF_set %dm_TH1 SampleRate 1000\n"
    "PROF_set %dm_TH1 NumInputChs 2\n"
    "SHL_rem -*- Trigger Start -*-\n"
    "SHL_set trig.dm_TH1 (PROF_create)\n"
    "PROF_set %trig.dm_TH1 TrigCond \"Gate\"\n"
    "PROF_set %trig.dm_TH1 SampleRate 1000\n"
    "PROF_set %trig.dm_TH1 bnode (PROF_get %ch_Gate1 onode.0)\n"
    "PROF_set %trig.dm_TH1 NumInputChs 2\n"
    "PROF_set %trig.dm_TH1 inode.0 (PROF_get %ch_Load1 onode.0)\n"
    "PROF_set %trig.dm_TH1 onode.0 (LINX_create)\n"
    "PROF_set %trig.dm_TH1 inode.1 (PROF_get %ch_Calc1 onode.0)\n"
    "PROF_set %trig.dm_TH1 onode.1 (LINX_create)\n"
    "PROF_set %trig.dm_TH1 DataStorage 0\n"
    "PROF_set %engine.0 Mod1Init (MODULE_address TRIGGER)\n"
    "PROF_set %engine.0 Mod1Profile %trig.dm_TH1\n"
    "SHL_rem -*- Trigger End -*-\n"
    "PROF_set %dm_TH1 inode.0 (PROF_get %trig.dm_TH1 onode.0)\n"
    "PROF_set %dm_TH1 inode.1 (PROF_get %trig.dm_TH1 onode.1)\n"
    "PROF_set %dm_TH1 DataStorage 0\n"
    "PROF_set %dm_TH1 FxParm hist\n"
    "PROF_set %engine.0 Mod2Init (MODULE_address FXDATA)\n"
    "PROF_set %engine.0 Mod2Profile %dm_TH1\n";

// Two transducer channels, the first with two IDs, one computed channel reading the second ID, and
// one data mode gated by Gate1 that reads Load1 and Calc1. The argument replaces only Load1's
// description.
std::string goldenSections(const std::string &loadDescription = "Load cell") {
    return "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=2\nID_1=Load1\nID_2=Load1b\nConnector=CON1.c01\n"
           "SampleRate=1000\nDescription_1=" +
           loadDescription +
           "\nType_1=Force\nUnits_1=N\nFS_Min_1=-10\nFS_Max_1=10\nFxParm=gain\n\n"
           "[ChanItem_2]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=Gate1\nConnector=CON1.c02\nSampleRate=1000\n"
           "FS_Min_1=0\nFS_Max_1=1\nFxParm=logical\n\n"
           "[SoftItem_1]\nPrefix=FXSOFT\nNodeName=nodeA\nNumIDs=1\nID_1=Calc1\nDescription_1=Twice\nType_1=Force\n"
           "Units_1=N\nFS_Min_1=-20\nFS_Max_1=20\nInputChs=1\nInputCh_1=Load1b\nFxParm=x2\n\n"
           "[DataItem_1]\nPrefix=FXDATA\nNodeName=nodeA\nID=TH1\nInputChs=2\nInputCh_1=Load1\nInputCh_2=Calc1\n"
           "Connector=n/a\nTrigCond=Gate\nTrigChan=Gate1\nFxParm=hist\n\n";
}
// Item counts that match goldenSections.
const char *kGoldenMain = "NumChanItems=2\nNumSoftItems=1\nNumDataItems=1\n";

// ---- batch script lines

TEST_F(Lists, BatchLinesOfTheOpenNodeInModuleOrder) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    attach("nodeA");
    int32_t dev = 0, mod = 0;
    int chanOk = 0, softOk = 0, dataOk = 0;
    const std::string out = script([&] {
        // Each writer advances the counter it is given by the profiles it writes, so two channels
        // leave dev at 2, and Calc1, the trigger and TH1 leave mod at 3.
        chanOk = PChanMod->BatchKIVList(&dev);
        softOk = PSoftMod->BatchKIVList(&mod);
        dataOk = PDataMod->BatchKIVList(&mod, 0);
        return 1;
    });
    EXPECT_EQ(out, kGolden);
    EXPECT_EQ(chanOk, 1);
    EXPECT_EQ(softOk, 1);
    EXPECT_EQ(dataOk, 1);
    EXPECT_EQ(dev, 2);
    EXPECT_EQ(mod, 3);
}

TEST_F(Lists, BatchLinesOfAnotherNodeOrNoneAreEmpty) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    // Counters start non-zero, so an unchanged value shows that nothing was written.
    int32_t dev = 5, mod = 7;
    int result = -1;
    // No network object: no node is open.
    EXPECT_EQ(script([&] { return PChanMod->BatchKIVList(&dev); }, &result), "");
    attach("nodeB");
    EXPECT_EQ(script([&] {
                  // Each writer returns 1 when the open node has none of its items, so the sum is
                  // 3.
                  return PChanMod->BatchKIVList(&dev) + PSoftMod->BatchKIVList(&mod) + PDataMod->BatchKIVList(&mod, 0);
              }, &result),
              "");
    EXPECT_EQ(result, 3);
    EXPECT_EQ(dev, 5);
    EXPECT_EQ(mod, 7);
}

TEST_F(Lists, BatchRefusesItemsTheShellCannotCarry) {
    struct Case {
        const char *name;
        std::function<void()> spoil;
        const char *module; // which writer is refused: "chan", "soft" or "data"
        const char *told;
        const char *gone;   // the profile that must not appear
    } cases[] = {
        {"quote in a description", [] { snprintf(SharedGlobal.ChanList->Description, QEM_DESC_SIZE, "5\" gauge"); },
         "chan", "Description", "ch_Load1 "},
        {"blank in a connector", [] { snprintf(SharedGlobal.ChanList->ConnID, QEM_ITEM_ID_SIZE, "CON 1.c01"); },
         "chan", "Connector", "ch_Load1 "},
        {"line end in units", [] { snprintf(SharedGlobal.SoftList->Units, QEM_UNITS_SIZE, "N\nx"); }, "soft", "Units",
         "ch_Calc1 "},
        {"input without an owner", [] { snprintf(SharedGlobal.SoftList->InputChIDs[0], 13, "Ghost"); }, "soft",
         "<Ghost>", "ch_Calc1 "},
        {"data input without an owner", [] { snprintf(SharedGlobal.DataList->Inputs[1], 13, "Ghost"); }, "data",
         "<Ghost>", "dm_TH1 "},
        {"gate without an owner", [] { snprintf(SharedGlobal.DataList->TrigChan, 13, "Ghost"); }, "data", "<Ghost>",
         "trig.dm_TH1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh load, so one spoiled field never carries into the next
        // case.
        ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
        attach("nodeA");
        c.spoil();
        UpdateGlbSoftList(&SharedGlobal, 0, nullptr);
        // Records are cleared after the load, so the single expected notice comes from the refused
        // writer.
        in.host().clearRecords();
        int32_t dev = 0, mod = 0;
        int result = -1;
        const std::string out = script(
            [&] {
                if (strcmp(c.module, "chan") == 0)
                    return PChanMod->BatchKIVList(&dev);
                if (strcmp(c.module, "soft") == 0)
                    return PSoftMod->BatchKIVList(&mod);
                return PDataMod->BatchKIVList(&mod, 0);
            },
            &result);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(contains(out, c.gone)) << out;
        // Every chan case spoils the head of the channel list, so only Gate1 is counted and dev
        // reaches 1. The soft and data cases never touch dev.
        EXPECT_EQ(dev, strcmp(c.module, "chan") == 0 ? 1 : 0); // the other channel is still written
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_TRUE(contains(in.host().notices()[0].text, c.told)) << in.host().notices()[0].text;
    }
}

TEST_F(Lists, ATypeThatRefusesItsLinesFailsTheList) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    attach("nodeA");
    // The second channel, Gate1, receives the record text "nobatch"; the list fails with result 0
    // even though nothing else is wrong.
    snprintf(static_cast<char *>(SharedGlobal.ChanList->Next->XdcrRec), 64, "nobatch");
    int32_t dev = 0;
    int result = -1;
    script([&] { return PChanMod->BatchKIVList(&dev); }, &result);
    EXPECT_EQ(result, 0);
}

// ---- computed channel ordering

TEST_F(Lists, OrderSoftList) {
    struct Case {
        const char *name;
        std::string sections;
        int result;
        int reordered;
        std::vector<std::string> order;
        const char *told; // part of the message, or empty for none
    } cases[] = {
        {"A reads B, B reads T, C reads A",
         soft(1, "A", {"B"}) + soft(2, "B", {"T"}) + soft(3, "C", {"A"}), 1, 1, {"B", "A", "C"}, ""},
        {"already in order", soft(1, "B", {"T"}) + soft(2, "A", {"B"}) + soft(3, "C", {"A"}), 1, 0, {"B", "A", "C"}, ""},
        {"X and Y read each other", soft(1, "X", {"Y"}) + soft(2, "Y", {"X"}) + soft(3, "Z", {"T"}), 0, 0,
         {"X", "Y", "Z"}, "There are 2 Computed Channel module(s) <X, Y>"},
        {"partly ordered before the stall",
         soft(1, "P", {"Q"}) + soft(2, "Q", {"T"}) + soft(3, "X", {"Y"}) + soft(4, "Y", {"X"}), 0, 1,
         {"Q", "P", "X", "Y"}, "There are 2 Computed Channel module(s) <X, Y>"},
        {"a long waiting text stops at 48 characters",
         soft(1, "Waiting_0001", {"Waiting_0002"}) + soft(2, "Waiting_0002", {"Waiting_0003"}) +
             soft(3, "Waiting_0003", {"Waiting_0004"}) + soft(4, "Waiting_0004", {"Waiting_0005"}) +
             soft(5, "Waiting_0005", {"Waiting_0001"}),
         0, 0, {"Waiting_0001", "Waiting_0002", "Waiting_0003", "Waiting_0004", "Waiting_0005"},
         "<Waiting_0001, Waiting_0002, Waiting_0003, Waiting_0004, ...>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int n = 0;
        // Counts the SoftItem headers so that NumSoftItems matches. The search restarts one past
        // each match, so each header is counted once.
        for (size_t at = c.sections.find("[SoftItem_"); at != std::string::npos;
             at = c.sections.find("[SoftItem_", at + 1))
            ++n;
        ASSERT_EQ(load("NumChanItems=1\nNumSoftItems=" + std::to_string(n) + "\n", chan(1, "T", "") + c.sections), 1)
            << in.log();
        ASSERT_EQ(SharedGlobal.NumSoft, static_cast<uint32_t>(n)) << in.log();
        // The load's own check already orders the list, so the file order is restored before
        // OrderSoftList is measured.
        arrangeAsFile();
        in.host().clearRecords();
        int32_t reordered = -1;
        _gensoft *head = SharedGlobal.SoftList;
        // The head is passed by address because ordering relinks the list. The returned head is
        // stored back so that softOrder walks the new order.
        EXPECT_EQ(PSoftMod->OrderSoftList(&head, &reordered, 1), c.result);
        SharedGlobal.SoftList = head;
        EXPECT_EQ(reordered, c.reordered);
        EXPECT_EQ(softOrder(), c.order);
        // An empty told means the case expects no notice at all.
        if (c.told[0] == '\0') {
            EXPECT_TRUE(in.host().notices().empty());
        } else {
            ASSERT_EQ(in.host().notices().size(), 1u); // shown in command-line batch mode too
            EXPECT_TRUE(contains(in.host().notices()[0].text, c.told)) << in.host().notices()[0].text;
            EXPECT_EQ(in.host().notices()[0].type, 257u);
        }
    }
}

TEST_F(Lists, RatesSettleWithinTheBoundOfTheList) {
    // Three computed channels in reverse reading order need three rounds to take the
    // transducer channel's rate; the bound leaves room for it and logs nothing.
    in.host().scriptAnswers({1});
    ASSERT_EQ(load("NumChanItems=1\nNumSoftItems=3\n",
                   chan(1, "T", "") + soft(1, "C", {"B"}) + soft(2, "B", {"A"}) + soft(3, "A", {"T"})),
              1)
        << in.log();
    // Every computed channel must end at T's 1000 Hz, the last one in the chain included.
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
        EXPECT_FLOAT_EQ(s->SampleRate, 1000.0f) << s->IDs[0];
    EXPECT_FALSE(contains(in.log(), "did not settle")) << in.log();
}

TEST_F(Lists, RatesThatNeverSettleStopTheLoopWithALogEntry) {
    // FxParm=drift on A is the fixture setting under which its rate keeps changing. With two
    // computed channels the log reports that the rates did not settle after 3 passes.
    ASSERT_EQ(load("NumChanItems=1\nNumSoftItems=2\n",
                   chan(1, "T", "") + soft(1, "A", {"T"}, "FxParm=drift\n") + soft(2, "B", {"T"})),
              1)
        << in.log();
    EXPECT_TRUE(contains(in.log(), "did not settle after 3 passes")) << in.log();
}

// ---- verifications

TEST_F(Lists, SoftVerificationPasses) {
    // A reads the existing T. B reads Nope, which no section defines.
    ASSERT_EQ(load("NumChanItems=1\nNumSoftItems=2\n", chan(1, "T", "") + soft(1, "A", {"T"}) +
                                                          soft(2, "B", {"Nope"}, "FxParm=x\n")),
              1)
        << in.log();
    // After the load every missing input is logged, nothing shown.
    EXPECT_TRUE(contains(in.log(), "Computed channel <B> : Input channel <Nope> does not exist.")) << in.log();
    in.host().clearRecords();
    // On nodeA the missing input makes VerifyList_1 fail with one notice. On nodeB it passes,
    // because nothing is there to check.
    EXPECT_EQ(PSoftMod->VerifyList_1("nodeA"), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_EQ(in.host().notices()[0].type, 513u);
    EXPECT_EQ(PSoftMod->VerifyList_1("nodeB"), 1); // no computed channel there
    _tstrList *prefixes = nullptr, *fluids = nullptr, *flows = nullptr, *maps = nullptr;
    int32_t triggers[8] = {};
    // The two computed channels share one prefix. The prefix list holds FXSOFT once, and it is
    // freed before the call is repeated.
    EXPECT_EQ(PSoftMod->VerifyList_2("nodeA", &prefixes, &fluids, &flows, &maps, triggers), 1);
    ASSERT_NE(prefixes, nullptr);
    EXPECT_STREQ(prefixes->text, "FXSOFT");
    EXPECT_EQ(prefixes->next, nullptr); // each prefix once
    TStrListDest(&prefixes);
    // "failVerify" in the head channel's parameters makes the second verification return 0.
    snprintf(static_cast<char *>(SharedGlobal.SoftList->Parms), 64, "failVerify");
    EXPECT_EQ(PSoftMod->VerifyList_2("nodeA", &prefixes, &fluids, &flows, &maps, triggers), 0);
    TStrListDest(&prefixes);
}

TEST_F(Lists, ChannelVerificationForATest) {
    struct Case {
        const char *name;
        std::string sections;
        const char *node;
        int result;
        const char *told; // part of the one message, or empty
    } cases[] = {
        {"good channel", chan(1, "C1", ""), "nodeA", 1, ""},
        {"no channel on the node", chan(1, "C1", ""), "nodeB", 0, "At least one Transducer"},
        {"connector on no board",
         "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=2\nID_1=C1\nID_2=C2\nConnector=CON9.c01\nSampleRate=1000\n\n",
         "nodeA", 0, "Connector <nodeA:CON9.c01>, referenced in channel <C1,..>"},
        {"not ready to run", chan(1, "C1", "FxParm=failChk4Run\n"), "nodeA", 0, ""},
        {"not calibrated", chan(1, "C1", "FxParm=uncal\n"), "nodeA", 0, "Transducer channel <C1> is not calibrated."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load("NumChanItems=1\n", c.sections), 1) << in.log();
        in.host().clearRecords();
        _tstrList *prefixes = nullptr, *files = nullptr;
        _ptrList *shunts = nullptr;
        EXPECT_EQ(PChanMod->VerifyNetList(c.node, &prefixes, &files, &shunts), c.result);
        if (c.told[0] == '\0') {
            EXPECT_TRUE(in.host().notices().empty());
        } else {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_TRUE(contains(in.host().notices()[0].text, c.told)) << in.host().notices()[0].text;
            EXPECT_EQ(in.host().notices()[0].type, 513u);
        }
        // No case adds a shunt entry, so the list stays null.
        EXPECT_EQ(shunts, nullptr);
        TStrListDest(&prefixes);
        TStrListDest(&files);
    }
}

TEST_F(Lists, ConnectorChecks) {
    ASSERT_EQ(load("NumChanItems=1\n", chan(1, "C1", "")), 1) << in.log();
    // One channel is rewritten in place for every case, so only its connector text changes between
    // calls.
    _genchan *c = SharedGlobal.ChanList;
    struct Case {
        const char *connector;
        int avail;
        int valid;
    } cases[] = {
        {"n/a", 0, 1},        {"CON1", 0, 1},     {"CON1.c01", 0, 0}, // a channel part needs the type's say
        {"CON1.c01", 1, 1},   {"bad", 1, 0},      {"CON2.c01", 1, 0},
    };
    for (const auto &k : cases) {
        snprintf(c->ConnID, sizeof c->ConnID, "%s", k.connector);
        EXPECT_EQ(PChanMod->ValidNetConnID(c, k.avail), k.valid) << k.connector << " avail " << k.avail;
    }
    snprintf(c->ConnID, sizeof c->ConnID, "CON1");
    // The connector is valid on its own, but the board type no longer matches the board named, so
    // the check fails.
    snprintf(c->HardType, sizeof c->HardType, "MS_HILEV"); // the board is of another type
    EXPECT_EQ(PChanMod->ValidNetConnID(c, 0), 0);
}

TEST_F(Lists, GatedDataModeTakesAtMost255Inputs) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    _gendata *d = SharedGlobal.DataList;
    // The data mode's own count and input array are kept so they can be put back after the edit.
    const int32_t keptCount = d->NumInputs;
    char **keptInputs = d->Inputs;
    // 256 buffers of 13 characters, all holding Load1, an existing channel. The vectors live until
    // the end of the test, so the borrowed pointers stay valid while d->Inputs uses them.
    std::vector<std::vector<char>> names(256, std::vector<char>(13, '\0'));
    std::vector<char *> inputs;
    for (auto &n : names) {
        snprintf(n.data(), n.size(), "Load1");
        inputs.push_back(n.data());
    }
    d->Inputs = inputs.data();
    // 256 is refused and 255 passes, so 255 is the largest count accepted for a gated data mode.
    for (int32_t count : {256, 255}) {
        SCOPED_TRACE(count);
        in.host().clearRecords();
        d->NumInputs = count;
        _tstrList *modules = nullptr;
        int32_t pcm = -1;
        const int32_t r = PDataMod->VerifyNetList("nodeA", &modules, &pcm);
        bool refused = false;
        // Other notices may also appear, so the loop only looks for the count message among them.
        for (const auto &n : in.host().notices())
            refused = refused || contains(n.text, "Invalid number <256> of Input Channels specified!");
        EXPECT_EQ(refused, count == 256);
        EXPECT_EQ(r, count == 256 ? 0 : 1);
        TStrListDest(&modules);
    }
    // The original array and count are restored so the data mode no longer points into the test's
    // vectors.
    d->Inputs = keptInputs;
    d->NumInputs = keptCount;
}

TEST_F(Lists, DataVerificationNamesTheModulesAndTheCardUse) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    in.host().clearRecords();
    _tstrList *modules = nullptr;
    int32_t pcm = -1;
    // The gated TH1 makes the module list FXDATA followed by TRIGGER. pcm stays 0 until the
    // parameters ask for it.
    EXPECT_EQ(PDataMod->VerifyNetList("nodeA", &modules, &pcm), 1);
    EXPECT_EQ(pcm, 0);
    std::vector<std::string> names;
    for (_tstrList *e = modules; e != nullptr; e = e->next)
        names.push_back(e->text);
    EXPECT_EQ(names, (std::vector<std::string>{"FXDATA", "TRIGGER"}));
    TStrListDest(&modules);
    // "pcm" in TH1's parameters sets the card-use flag to 1 on the next verification.
    snprintf(static_cast<char *>(SharedGlobal.DataList->Params), 64, "pcm");
    EXPECT_EQ(PDataMod->VerifyNetList("nodeA", &modules, &pcm), 1);
    EXPECT_EQ(pcm, 1);
    TStrListDest(&modules);
    EXPECT_EQ(PDataMod->CheckPCMStorage("nodeA"), 0); // the fixture's board is no processor board
}

// ---- listings

TEST_F(Lists, ListingsOfTheThreeChannelKinds) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    // A zero rate is listed as "?" Hz instead of a number.
    SharedGlobal.SoftList->SampleRate = 0.0f;
    const std::string chans = listing([](FILE *f) { PChanMod->WrtListFile(f); });
    // The channel header counts both transducer channels, and the two IDs of the first channel are
    // listed on one line.
    EXPECT_TRUE(contains(chans, "*** Qem Transducer Channel Section\n\n  Number of Transducer Channels = 2\n\n"
                                "  Channel #1\n    Channel Type    = Fixture Channel\n    # of Outputs    = 2\n"
                                "    Channel ID(s)   = Load1 Load1b\n    Data Type       = 32 Bit Float\n"))
        << chans;
    EXPECT_TRUE(contains(chans, "    Full Scale Min  = -10 N\n    Full Scale Max  = 10 N\n    Sample Rate     = 1000 Hz\n"
                                "    Fixture Parm    = gain\n\n"))
        << chans;
    const std::string softs = listing([](FILE *f) { PSoftMod->WrtListFile(f); });
    EXPECT_TRUE(contains(softs, "    Sample Rate     = ? Hz\n")) << softs;
    EXPECT_TRUE(contains(softs, "    Input Chs       = Load1b\n")) << softs;
    const std::string data = listing([](FILE *f) { PDataMod->WrtListFile(f); });
    EXPECT_TRUE(contains(data, "    Input Chs       = Load1 Calc1\n    Trigger Cond    = Gate\n"
                               "    Trigger Chan    = Gate1\n    Sample Rate     = 1000 Hz\n"))
        << data;
}

TEST_F(Lists, LongIdListsWrapAfterFortyCharacters) {
    std::string inputs;
    std::vector<std::string> ids;
    std::string sections;
    for (int i = 1; i <= 4; ++i) {
        // Each ID is twelve characters long.
        const std::string id = "Channel_000" + std::to_string(i);
        ids.push_back(id);
        sections += chan(i, id, "");
    }
    // One computed channel reads all four transducer channels.
    ASSERT_EQ(load("NumChanItems=4\nNumSoftItems=1\n", sections + soft(1, "Sum", ids)), 1) << in.log();
    const std::string softs = listing([](FILE *f) { PSoftMod->WrtListFile(f); });
    // Inputs are tested after each is written: the fourth passes 40 and breaks after it.
    EXPECT_TRUE(contains(softs, "    Input Chs       = Channel_0001 Channel_0002 Channel_0003 Channel_0004\n"
                                "                     \n"))
        << softs;
}

// ---- forwards to the channel library, interrupt rates, group delete

TEST_F(Lists, DisplayAndCalibrationForwardsWithoutEntriesRefuse) {
    ASSERT_EQ(load("NumChanItems=1\n", chan(1, "C1", "")), 1) << in.log();
    _genchan *c = SharedGlobal.ChanList;
    // Information boxes: none in command-line batch mode.
    in.host().clearRecords();
    PChanMod->RunDisplay(1, nullptr, 0, c, 0.0f, 0);
    for (const auto &n : in.host().notices())
        EXPECT_FALSE(n.shown) << n.text;
    // Leaving batch mode makes every forward below show its refusal.
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *told;
    } cases[] = {
        {"meter", [c] { PChanMod->RunDisplay(1, nullptr, 0, c, 0.0f, 0); }, "DVM display"},
        {"scope", [c] { PChanMod->RunDisplay(2, nullptr, 0, c, 0.0f, 0); }, "Scope display"},
        {"spectrum", [c] { PChanMod->RunDisplay(3, nullptr, 0, c, 0.0f, 0); }, "Spectrum Analyzer"},
        {"group meter", [] { PChanMod->RunGrpDisplay(1, nullptr, 0, 0, nullptr, 0.0f, 0); }, "DVM display"},
        {"amplifier", [c] { PChanMod->DispAmplifier(nullptr, 0, c, 0.0f); }, "amplifier"},
        {"calibration", [] { EXPECT_EQ(PChanMod->RunCalOptions(1, nullptr, 0, 0, nullptr, 0.0f, 0), 0); },
         "calibration options"},
        {"smart modules", [] { PChanMod->SmartModuleOptions(nullptr, 0, 0, nullptr); }, "Smart module"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        in.host().clearRecords();
        k.call();
        ASSERT_EQ(in.host().notices().size(), 1u);
        EXPECT_TRUE(contains(in.host().notices()[0].text, k.told)) << in.host().notices()[0].text;
        // Each forward without an entry gives one notice of the same type, and its text names the
        // feature refused.
        EXPECT_EQ(in.host().notices()[0].type, 0x301u);
    }
}

// The transducer library works the processor board's interrupt divisor out of the rates
// of its counters: the interrupt runs at a tenth of the master rate (10 kHz), which
// 1000 Hz divides by 10 and 2500 Hz by 4; 3000 Hz leaves a divisor below 4, which no
// rate can be served with.
TEST(ListsRates, InterruptRateCheck) {
    // A real channel installation is built for this test and removed at the end.
    const std::string install = qemgolden::realChannelInstallation();
    ASSERT_FALSE(install.empty());
    {
        // The real transducer channel library is loaded instead of the fixture's channel type.
        Instance in(true, install, qemgolden::libraries({QEMMSHRD_PATH}));
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        // An empty list asks the channel library nothing.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeA", 0), 1ul);
        // Each call reloads the setup with one processor board and the given channel section. The
        // master rate of 100000 gives the 10 kHz interrupt described above.
        auto open = [&in](const std::string &chan) {
            return in.open("rates.qem",
                           qemfixture::setup("MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\nNumChanItems=1\n",
                                             qemfixture::node(1, "nodeA") + qemgolden::processorBoard(1) + chan));
        };
        ASSERT_EQ(open("[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\nID_1=C1\nConnector=n/a\n"
                       "SampleRate=1000\n\n"),
                  1)
            << in.log();
        // A fixture channel is not a counter, so nodeA has nothing to serve, and the result is
        // ULONG_MAX.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeA", 0), ULONG_MAX); // no such channels on the node
        ASSERT_EQ(open(qemgolden::counterChannel(1, "P1", "2500")), 1)
            << in.log();
        ASSERT_EQ(SharedGlobal.NumChan, 1u) << in.log();
        // 10000 / 2500 = 4.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeA", 0), 4ul);
        // The counter is on nodeA only.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeB", 0), ULONG_MAX);
        SharedGlobal.ChanList->SampleRate = 1000.0f;
        // 10000 / 1000 = 10.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeA", 0), 10ul);
        SharedGlobal.ChanList->SampleRate = 3000.0f;
        // 10000 / 3000 leaves 3, which is below 4, and the result 0 marks the rate as not
        // servable.
        EXPECT_EQ(PChanMod->Verify_MPBISR(nullptr, "nodeA", 0), 0ul);
    }
    std::filesystem::remove_all(install);
}

TEST_F(Lists, GroupDeleteTakesPositionsInAscendingOrder) {
    ASSERT_EQ(load("NumChanItems=4\n", chan(1, "C1", "") + chan(2, "C2", "") + chan(3, "C3", "") + chan(4, "C4", "")),
              1)
        << in.log();
    // Positions count from 0 in the list as it was before the call. {1, 3} on C1 to C4 removes C2
    // and C4.
    long positions[] = {1, 3};
    PChanMod->RemoteGrpChanDelete(2, positions);
    std::vector<std::string> left;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        left.push_back(c->IDs[0]);
    EXPECT_EQ(left, (std::vector<std::string>{"C1", "C3"}));
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
    long all[] = {0, 1};
    // On C1 and C3, positions {0, 1} remove both. If the second position were counted after the
    // first removal, it would fall past the end of the list.
    PChanMod->RemoteGrpChanDelete(2, all);
    EXPECT_EQ(SharedGlobal.ChanList, nullptr);
    EXPECT_EQ(SharedGlobal.NumChan, 0u);
}

TEST_F(Lists, DescriptionQuestionsOfStoredInputs) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    // Outside batch mode the questions are asked. With description labels on and TH1 storing its
    // data, the descriptions of its inputs are compared.
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    SharedGlobal.UseDescLabel = 1;
    SharedGlobal.DataList->DataStorage = 1;
    _gensoft *calc = SharedGlobal.SoftList;
    struct Case {
        const char *name;
        const char *calcDescription;
        int answer; // -1: no question
        int result;
        const char *asked;
        unsigned type;
    } cases[] = {
        {"distinct descriptions", "Twice", -1, 1, "", 0},
        {"blank, Yes", "", 0, 1, "The Description field for channel <Calc1> is blank!", 0x402},
        {"blank, No", "", 1, 0, "The Description field for channel <Calc1> is blank!", 0x402},
        {"same first 31 characters, No", "Load cell", 1, 0,
         "The Description fields for channels <Calc1> and <Load1> are duplicated", 0x202},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(calc->Description, QEM_DESC_SIZE, "%s", c.calcDescription);
        in.host().clearRecords();
        // Answers are scripted only for cases that expect a question, so an unexpected question
        // fails the test in TearDown.
        if (c.answer >= 0)
            in.host().scriptAnswers({c.answer});
        _tstrList *modules = nullptr;
        int32_t pcm = 0;
        EXPECT_EQ(PDataMod->VerifyNetList("nodeA", &modules, &pcm), c.result);
        TStrListDest(&modules);
        if (c.answer < 0) {
            EXPECT_TRUE(in.host().notices().empty());
        } else {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_TRUE(contains(in.host().notices()[0].text, c.asked)) << in.host().notices()[0].text;
            EXPECT_EQ(in.host().notices()[0].type, c.type);
        }
    }
    // In command-line batch mode nothing is asked.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "lists.bat");
    // The same blank description that asked a question above passes without one in batch mode.
    calc->Description[0] = '\0';
    in.host().clearRecords();
    _tstrList *modules = nullptr;
    int32_t pcm = 0;
    EXPECT_EQ(PDataMod->VerifyNetList("nodeA", &modules, &pcm), 1);
    TStrListDest(&modules);
    EXPECT_TRUE(in.host().notices().empty());
}

TEST_F(Lists, DataModeConnectorChecks) {
    ASSERT_EQ(load(kGoldenMain, goldenSections()), 1) << in.log();
    _gendata *d = SharedGlobal.DataList;
    struct Case {
        const char *connector;
        int avail;
        int valid;
    } cases[] = {{"n/a", 0, 1}, {"CON1", 0, 1}, {"CON1.bwo", 0, 0}, {"CON1.bwo", 1, 1}, {"bad", 1, 0}, {"CON7", 0, 0}};
    for (const auto &k : cases) {
        snprintf(d->Connector, sizeof d->Connector, "%s", k.connector);
        EXPECT_EQ(PDataMod->ValidNetConnID(d, k.avail), k.valid) << k.connector << " avail " << k.avail;
    }
}

}  // namespace qemmain_lists_test
