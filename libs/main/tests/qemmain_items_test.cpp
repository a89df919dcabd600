// The item modules against the fixture types: nodes and identification, the common
// list mechanics, and the checks of each kind's setup keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemlookup.h"
#include "qemupkeep.h"
#include "qemfixture.h"

using qemfixture::Instance;
using qemfixture::kHardMain;
using qemfixture::setup;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Counts overlapping hits, since the search resumes one character after each one: count("aaa",
// "aa") is 2.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class Items : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        in.host().setStrict(true);
        // Item checks are logged; boxes would only repeat them.
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "items.bat");
    }
    void TearDown() override {
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // One node "nodeA", one board, and the given main keys and sections.
    int load(const std::string &mainExtra, const std::string &sections, const std::string &nodes = "") {
        const std::string n = nodes.empty() ? qemfixture::node(1, "nodeA") : nodes;
        const std::string main = std::string(kHardMain) + (nodes.empty() ? "NumNetNodes=1\n" : "") + mainExtra;
        return in.open("items.qem", setup(main, n + qemfixture::hardware() + sections));
    }
    // Saves the current setup and returns its text, so that tests can check how keys are written
    // back.
    std::string saved() {
        EXPECT_EQ(in.save("saved.qem"), 1);
        return qemfixture::readAll(in.path("saved.qem"));
    }
    Instance in;
};

// A channel section of the fixture type; keys are copied verbatim and the trailing blank line
// closes the section.
std::string chan(int n, const std::string &keys, const std::string &node = "nodeA") {
    return "[ChanItem_" + std::to_string(n) + "]\nPrefix=FXCHAN\nNodeName=" + node + "\n" + keys + "\n";
}
// One ID on connector CON1.c01 at 1000 Hz, the keys of a channel that loads without a log entry.
std::string goodChanKeys(const std::string &id) {
    return "NumIDs=1\nID_1=" + id + "\nConnector=CON1.c01\nSampleRate=1000\n";
}
std::string soft(int n, const std::string &keys) {
    return "[SoftItem_" + std::to_string(n) + "]\nPrefix=FXSOFT\nNodeName=nodeA\n" + keys + "\n";
}
// The prefix can be changed, for example to FXDATALATE, the data type whose maximum input count is
// set by its Load.
std::string data(int n, const std::string &keys, const std::string &prefix = "FXDATA") {
    return "[DataItem_" + std::to_string(n) + "]\nPrefix=" + prefix + "\nNodeName=nodeA\n" + keys + "\n";
}

// ---- nodes and identification

TEST_F(Items, NodeChecksOnLoad) {
    // The two stand-alone nodes (types 1 and 6) become slaves (type 2); ConnectTimeout is clamped
    // to 2..10000 (1.5 becomes 2, 20000 becomes 10000); an unknown SockBufsize such as 1000 falls
    // back to 61440, while 8192 and 1024 are kept; type 5 is kept but logged.
    struct Case {
        const char *name;
        std::string nodes;
        int numNodes;
        const char *logPart;  // expected in the log, or empty
        uint32_t type0;       // first node's mode after the load
        float timeout0;
        uint32_t buf0;
    } cases[] = {
        {"two stand-alone nodes become slaves",
         "[NetNode_1]\nNodeName=a\nNodeType=1\n\n[NetNode_2]\nNodeName=b\nNodeType=6\n\n", 2, "", 2, 10.0f, 61440},
        {"time-out below the range",
         "[NetNode_1]\nNodeName=a\nNodeType=3\nConnectTimeout=1.5\nSockBufsize=8192\n\n", 1,
         "Timeout Period must be in the range of 2 to 10000 secs!", 3, 2.0f, 8192},
        {"time-out above the range", "[NetNode_1]\nNodeName=a\nNodeType=3\nConnectTimeout=20000\nSockBufsize=1024\n\n",
         1, "[NetNode_1] [ConnectTimeout]", 3, 10000.0f, 1024},
        {"unknown socket buffer size", "[NetNode_1]\nNodeName=a\nNodeType=3\nSockBufsize=1000\n\n", 1,
         "[NetNode_1] [SockBufsize] <[[TEXT_SOCKBUFSIZE_SET]]>", 3, 10.0f, 61440},
        {"GPS master is logged", "[NetNode_1]\nNodeName=a\nNodeType=5\nSockBufsize=1024\n\n", 1,
         "The GPS Master Network Mode is not supported in this release!", 5, 10.0f, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(in.open("nodes.qem", setup(std::string(kHardMain) + "NumNetNodes=" + std::to_string(c.numNodes) + "\n",
                                             c.nodes + qemfixture::hardware("a"))),
                  1);
        ASSERT_NE(SharedGlobal.NodeList, nullptr);
        EXPECT_EQ(SharedGlobal.NumNodes, static_cast<uint32_t>(c.numNodes));
        EXPECT_EQ(SharedGlobal.NodeList->NodeType, c.type0);
        EXPECT_FLOAT_EQ(SharedGlobal.NodeList->ConnectTimeout, c.timeout0);
        EXPECT_EQ(SharedGlobal.NodeList->SockBufsize, c.buf0);
        // The first case has no expected text, so its log is not checked at all.
        if (c.logPart[0] != '\0') {
            EXPECT_TRUE(contains(in.log(), c.logPart)) << in.log();
            // Each logged case writes exactly one warning, so a single node problem is never
            // reported twice.
            EXPECT_EQ(count(in.log(), "*** Warning"), 1u);
        }
    }
}

// An empty batch path shows boxes: with no master among the nodes the one notice says so, and
// IsDirty is set because the load changed the node types.
TEST_F(Items, StandAloneNodesBecomeSlavesAndNoMasterIsTold) {
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    ASSERT_EQ(in.open("two.qem", setup(std::string(kHardMain) + "NumNetNodes=2\n",
                                       qemfixture::node(1, "a", 1) + qemfixture::node(2, "b", 1) +
                                           qemfixture::hardware("a"))),
              1);
    EXPECT_EQ(SharedGlobal.NodeList->NodeType, 2u);
    EXPECT_EQ(SharedGlobal.NodeList->Next->NodeType, 2u);
    EXPECT_EQ(IsDirty, 1);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_TRUE(contains(in.host().notices()[0].text, "no network node currently configured"));
}

// A lone slave gives the same notice, but nothing was changed by the load, so IsDirty stays 0.
TEST_F(Items, SingleSlaveNodeHasNoMaster) {
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    ASSERT_EQ(in.open("one.qem", setup(std::string(kHardMain) + "NumNetNodes=1\n",
                                       qemfixture::node(1, "nodeA", 2) + qemfixture::hardware())),
              1);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_TRUE(contains(in.host().notices()[0].text, "no network node currently configured"));
    EXPECT_EQ(IsDirty, 0);
}

// The duplicate name is only logged; both nodes are kept and the channel on nodeA still loads.
TEST_F(Items, DuplicateNodeNamesLoadAndTheListsStillWork) {
    const std::string nodes = qemfixture::node(1, "nodeA") + qemfixture::node(2, "nodeA", 2);
    ASSERT_EQ(load("NumNetNodes=2\nNumChanItems=1\n", chan(1, goodChanKeys("C1")), nodes), 1);
    EXPECT_EQ(SharedGlobal.NumNodes, 2u);
    EXPECT_TRUE(contains(in.log(), "[NetNode_2] [NodeName] <[[TEXT_NODE_DUP_ON_LOAD]]>"));
    EXPECT_EQ(SharedGlobal.NumChan, 1u);
    const std::string first = saved();
    EXPECT_EQ(count(first, "NodeName=nodeA\n"), 4u); // two nodes, the board and the channel
}

TEST_F(Items, NoNodeTakesTheLinkPreferences) {
    ASSERT_EQ(in.open("nonode.qem", setup(kHardMain, qemfixture::hardware("127.0.0.1"))), 1);
    ASSERT_EQ(SharedGlobal.NumNodes, 1u);
    EXPECT_STREQ(SharedGlobal.NodeList->NodeName, "127.0.0.1");
    EXPECT_EQ(SharedGlobal.NodeList->NodeType, 1u);
    EXPECT_FLOAT_EQ(SharedGlobal.NodeList->ConnectTimeout, 7.5f);
    EXPECT_EQ(IsDirty, 1);
}

// An identification module that is not available is dropped with a log entry and saved back as not
// defined.
TEST_F(Items, IdentificationOfAnotherTypeIsDropped) {
    ASSERT_EQ(load("IdenDefined=1\n", "[IdenInfo]\nPrefix=OTHER\nTestName=x\n\n"), 1);
    EXPECT_EQ(SharedGlobal.IdenRecord, nullptr);
    EXPECT_TRUE(contains(in.log(), "[IdenInfo] [Prefix] <[[TEXT_IDENUNAVAIL]]>The Test Identification module <OTHER>"));
    EXPECT_TRUE(contains(saved(), "IdenDefined=0\n"));
}

TEST_F(Items, DeviceCopyOfTheNodeListIsCheckedLikeASetup) {
    qemfixture::writeAll(in.path("device.qem"),
                         "[Main]\nNumNetNodes=99\n\n[NetNode_1]\nNodeName=a\nNodeType=3\nConnectTimeout=0.1\n"
                         "SockBufsize=77\n\n[NetNode_2]\nNodeName=b\nNodeType=2\nConnectTimeout=1e9\nSockBufsize=4096\n");
    _netnode *list = nullptr;
    uint32_t nodes = 0;
    EXPECT_EQ(PIdenMod->LoadNodeListInit(in.path("device.qem").c_str(), 0, &nodes, &list), 1);
    EXPECT_EQ(nodes, 2u); // never past the sections present
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->Next, nullptr);
    EXPECT_FLOAT_EQ(list->ConnectTimeout, 2.0f);
    EXPECT_EQ(list->SockBufsize, 61440u);
    EXPECT_FLOAT_EQ(list->Next->ConnectTimeout, 10000.0f);
    EXPECT_EQ(list->Next->SockBufsize, 4096u);
    PIdenMod->DeleteNodeListInit(&list);
    EXPECT_EQ(list, nullptr);
    // The open node takes the link preferences.
    EXPECT_EQ(PIdenMod->LoadNodeListInit(in.path("device.qem").c_str(), 2, &nodes, &list), 1);
    EXPECT_STREQ(list->Next->NodeName, "127.0.0.1");
    PIdenMod->DeleteNodeListInit(&list);
}

// ---- the common list mechanics

TEST_F(Items, UnknownTypeIsSkippedWithoutCountingAFailure) {
    // The NOSUCH section is skipped with one logged error but is not counted in LoadFailures, and
    // the channels before and after it still load.
    const std::string sections = chan(1, goodChanKeys("C1")) +
                                 "[ChanItem_2]\nPrefix=NOSUCH\nNodeName=nodeA\n" + goodChanKeys("C2") + "\n" +
                                 chan(3, goodChanKeys("C3"));
    ASSERT_EQ(load("NumChanItems=3\n", sections), 1);
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
    EXPECT_EQ(SharedGlobal.LoadFailures, 0u);
    EXPECT_EQ(count(in.log(), "*** Error "), 1u) << in.log();
    EXPECT_TRUE(contains(in.log(), "[ChanItem_2] [Prefix]"));
}

TEST_F(Items, SectionWithoutNodeNameTakesThePreferenceAddressButIsNeverImported) {
    const std::string sections = "[ChanItem_1]\nPrefix=FXCHAN\n" + goodChanKeys("C1") + "\n";
    ASSERT_EQ(load("NumChanItems=1\n", sections), 1);
    ASSERT_EQ(SharedGlobal.NumChan, 1u);
    EXPECT_STREQ(SharedGlobal.ChanList->NodeName, "127.0.0.1");
    // The list is emptied first, so any channel that ImportNode added would show in ChanList.
    PChanMod->DeleteList();
    TQEMReadProfileState *p = nullptr;
    ASSERT_EQ(CreateQEMReadProfiler(1, in.path("items.qem").c_str(), 100, &p), 1);
    // Neither the preference address nor an empty node name brings the section without a NodeName
    // back in.
    PChanMod->ImportNode("127.0.0.1", p);
    PChanMod->ImportNode("", p);
    DestroyQEMReadProfiler(p);
    EXPECT_EQ(SharedGlobal.ChanList, nullptr);
}

TEST_F(Items, PositionsAndIDs) {
    ASSERT_EQ(load("NumChanItems=2\n", chan(1, goodChanKeys("C1")) + chan(2, goodChanKeys("C2"))), 1);
    // DeleteItem unlinks the item and returns it without freeing it, so it can be added again.
    _genchan *second = PChanMod->DeleteItem(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PChanMod->GetItem(1), nullptr);
    PChanMod->AddItem(1, second); // the position of the count appends
    EXPECT_EQ(PChanMod->GetItem(1), second);
    _genchan *first = PChanMod->DeleteItem(0);
    PChanMod->AddItem(0, first);
    EXPECT_EQ(PChanMod->GetItem(0), first);
    // The position is found through the item's first ID.
    EXPECT_EQ(PChanMod->GetPositionByID(second), 1);
    _genchan stranger{};
    char id[13] = "Nobody";
    char *ids[1] = {id};
    stranger.NumIDs = 1;
    stranger.IDs = ids;
    // An ID that is not in the list gives the item count, here 2.
    EXPECT_EQ(PChanMod->GetPositionByID(&stranger), 2);
    // On an empty list the record becomes the only item.
    _gendata *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
    d->TypeIndex = -1;
    PDataMod->AddItem(0, d);
    EXPECT_EQ(PDataMod->GetItem(0), d);
    EXPECT_EQ(PDataMod->DeleteItem(0), d);
    free(d);
}

// Channels follow the node order A, B; within a node the file order stays, and the channel on Z,
// which is no node, is kept at the end.
TEST_F(Items, SortByNodeKeepsOrderWithinANodeAndKeepsUnlistedNodes) {
    const std::string nodes = qemfixture::node(1, "A") + qemfixture::node(2, "B", 2);
    const std::string sections = chan(1, goodChanKeys("B1"), "B") + chan(2, goodChanKeys("A1"), "A") +
                                 chan(3, goodChanKeys("B2"), "B") + chan(4, goodChanKeys("Z1"), "Z");
    ASSERT_EQ(load("NumNetNodes=2\nNumChanItems=4\n", sections, nodes), 1);
    std::vector<std::string> order;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        order.push_back(c->IDs[0]);
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "B2", "Z1"}));
    // Renaming A to itself and deleting an unknown node change nothing; UpdateGlbChanList is
    // called to bring NumChan up to date.
    PChanMod->PropagateNodeEdit("A", "A");
    PChanMod->PropagateNodeDelete("nobody");
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    EXPECT_EQ(SharedGlobal.NumChan, 4u);
    // Renaming B to C and then deleting C removes both former B channels, which leaves A1 and Z1.
    PChanMod->PropagateNodeEdit("B", "C");
    PChanMod->PropagateNodeDelete("C");
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
}

// The arrays and the ID lookups of a load stand in the order of the lists sorted by node.
TEST_F(Items, ArraysOfALoadFollowTheListsSortedByNode) {
    const std::string nodes = qemfixture::node(1, "A") + qemfixture::node(2, "B", 2);
    // Each data item takes as input the first channel of its own node.
    auto dataOn = [](int n, const std::string &id, const std::string &node) {
        return "[DataItem_" + std::to_string(n) + "]\nPrefix=FXDATA\nNodeName=" + node + "\nID=" + id +
               "\nInputChs=1\nInputCh_1=" + (node == "A" ? "A1" : "B1") + "\n\n";
    };
    const std::string sections = chan(1, goodChanKeys("B1"), "B") + chan(2, goodChanKeys("A1"), "A") +
                                 chan(3, goodChanKeys("B2"), "B") + chan(4, goodChanKeys("A2"), "A") +
                                 dataOn(1, "DB1", "B") + dataOn(2, "DA1", "A") + dataOn(3, "DB2", "B");
    ASSERT_EQ(load("NumNetNodes=2\nNumChanItems=4\nNumDataItems=3\n", sections, nodes), 1) << in.log();
    // The items of node A come first, in file order within each node.
    const std::vector<std::string> chans{"A1", "A2", "B1", "B2"}, datas{"DA1", "DB1", "DB2"};
    ASSERT_EQ(SharedGlobal.NumChan, chans.size());
    ASSERT_EQ(SharedGlobal.NumData, datas.size());
    size_t i = 0;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next, ++i) {
        SCOPED_TRACE(chans[i]);
        EXPECT_STREQ(c->IDs[0], chans[i].c_str());
        // The arrays hold the list's own records and ID strings, compared as pointers, at the same
        // index, and the ID lookup returns that index.
        EXPECT_EQ(SharedGlobal.ChanItems[i], c);
        EXPECT_EQ(SharedGlobal.ChanIDs[i], c->IDs[0]);
        EXPECT_EQ(SharedGlobal.ChanConnIDs[i], c->ConnID);
        EXPECT_EQ(GetChanIDIdx(chans[i].c_str(), &SharedGlobal), static_cast<int>(i));
    }
    i = 0;
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next, ++i) {
        SCOPED_TRACE(datas[i]);
        EXPECT_STREQ(d->ID, datas[i].c_str());
        EXPECT_EQ(SharedGlobal.DataItems[i], d);
        EXPECT_EQ(SharedGlobal.DataIDs[i], d->ID);
        EXPECT_EQ(GetDataIDIdx(datas[i].c_str(), &SharedGlobal), static_cast<int>(i));
    }
}

// A new setup empties every list with its arrays, and the same file loads again as it
// did the first time; a channel list deleted on its own still works out again the rates
// of the computed channels that stay (the "drift" type's rate moves at every pass).
TEST_F(Items, EmptiedDocumentKeepsNothingAndALoneChannelDeleteSettlesRates) {
    // S1 is computed from C1, S2 from C2 with the drift parm, and D1 records C1 and S1.
    const std::string sections = chan(1, goodChanKeys("C1")) + chan(2, goodChanKeys("C2")) +
                                 soft(1, "NumIDs=1\nID_1=S1\nInputChs=1\nInputCh_1=C1\n") +
                                 soft(2, "NumIDs=1\nID_1=S2\nInputChs=1\nInputCh_1=C2\nFxParm=drift\n") +
                                 data(1, "ID=D1\nInputChs=2\nInputCh_1=C1\nInputCh_2=S1\n");
    const std::string mainKeys = "NumChanItems=2\nNumSoftItems=2\nNumDataItems=1\n";
    // The second round loads over the first and must end with the same counts, so a reload never
    // adds to what is already there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(load(mainKeys, sections), 1) << in.log();
        EXPECT_EQ(SharedGlobal.NumHard, 1u);
        EXPECT_EQ(SharedGlobal.NumChan, 2u);
        EXPECT_EQ(SharedGlobal.NumSoft, 2u);
        EXPECT_EQ(SharedGlobal.NumData, 1u);
        // S1 takes the 1000 Hz of its input C1.
        EXPECT_FLOAT_EQ(SharedGlobal.SoftList->SampleRate, 1000.0f);
        EXPECT_EQ(GetSoftIDIdx("S2", &SharedGlobal), 1);
        EXPECT_EQ(DataIDExists("D1", &SharedGlobal), 1);
    }
    // A new setup leaves no list, count, array or ID behind.
    PQemMain->FileInitNew();
    EXPECT_EQ(SharedGlobal.HardList, nullptr);
    EXPECT_EQ(SharedGlobal.ChanList, nullptr);
    EXPECT_EQ(SharedGlobal.SoftList, nullptr);
    EXPECT_EQ(SharedGlobal.DataList, nullptr);
    EXPECT_EQ(SharedGlobal.NumHard + SharedGlobal.NumChan + SharedGlobal.NumSoft + SharedGlobal.NumData, 0u);
    EXPECT_EQ(SharedGlobal.HardItems, nullptr);
    EXPECT_EQ(SharedGlobal.ChanItems, nullptr);
    EXPECT_EQ(SharedGlobal.SoftItems, nullptr);
    EXPECT_EQ(SharedGlobal.DataItems, nullptr);
    EXPECT_EQ(ChanIDExists("C1", &SharedGlobal) + SoftIDExists("S1", &SharedGlobal) + DataIDExists("D1", &SharedGlobal), 0);

    ASSERT_EQ(load(mainKeys, sections), 1) << in.log();
    _gensoft *drift = SharedGlobal.SoftList->Next;
    ASSERT_STREQ(drift->IDs[0], "S2");
    const float before = drift->SampleRate;
    // Deleting the channels alone keeps both computed channels and runs their rate calculation
    // again, which raises the drift rate.
    PChanMod->DeleteList();
    EXPECT_EQ(SharedGlobal.NumChan, 0u);
    EXPECT_EQ(SharedGlobal.NumSoft, 2u);
    EXPECT_GT(drift->SampleRate, before);
    // The computed channel that lost its input keeps the rate it had.
    EXPECT_FLOAT_EQ(SharedGlobal.SoftList->SampleRate, 1000.0f);
}

// Node A's board is listed first, although it is HardItem_2.
TEST_F(Items, HardwareSelectionSkipsNodeSeparators) {
    const std::string nodes = qemfixture::node(1, "A") + qemfixture::node(2, "B", 2);
    std::string text = setup(std::string(kHardMain) + "NumNetNodes=2\n", nodes + qemfixture::hardware("B") +
                                                                          "[HardItem_2]\nPrefix=FXHARD\nNodeName=A\nID=X\n\n");
    // The fixture's setup writes a count of 1, so the 14 characters of that key are replaced to
    // count the second board.
    text.replace(text.find("NumHardItems=1"), 14, "NumHardItems=2");
    ASSERT_EQ(in.open("hw.qem", text), 1);
    ASSERT_EQ(SharedGlobal.NumHard, 2u);
    // Index 1 is the separator between the two nodes and gives -1, index 2 is the second board,
    // and index 5, past the end, gives 2, the number of boards.
    const long cases[][2] = {{0, 0}, {1, -1}, {2, 1}, {5, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(PHardMod->GetPositionFromSelIdx(c[0]), c[1]) << c[0];
}

// Each count larger than its sections is logged once; the one channel section present still loads.
TEST_F(Items, CountsNeverRunPastTheSectionsPresent) {
    ASSERT_EQ(load("NumChanItems=2000000000\nNumDataItems=99\n", chan(1, goodChanKeys("C1"))), 1);
    EXPECT_EQ(SharedGlobal.NumChan, 1u);
    EXPECT_EQ(count(in.log(), "*** Error "), 2u) << in.log(); // one entry per count
    EXPECT_TRUE(contains(in.log(), "[Main] [NumChanItems]"));
}

// A count stands when the section it names is there, gaps below it or not; a section
// numbered in another form ("03") never stands for its number.
TEST_F(Items, CountsStandOnlyWhereTheirNumberedSectionIsPresent) {
    // Sections 1 and 3 support a count of 3 in either order, and give two channels; "03" is not
    // section 3, so the count is refused and only channel 1 loads.
    const struct Case {
        const char *what;
        std::string sections;
        uint32_t chans;
        bool countRefused;
    } cases[] = {
        {"gap below the last", chan(1, goodChanKeys("C1")) + chan(3, goodChanKeys("C3")), 2, false},
        {"last out of order", chan(3, goodChanKeys("C3")) + chan(1, goodChanKeys("C1")), 2, false},
        {"last with a leading zero",
         chan(1, goodChanKeys("C1")) + "[ChanItem_03]\nPrefix=FXCHAN\nNodeName=nodeA\n" + goodChanKeys("C3") + "\n", 1,
         true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(load("NumChanItems=3\n", c.sections), 1) << c.what;
        EXPECT_EQ(SharedGlobal.NumChan, c.chans) << c.what;
        EXPECT_EQ(contains(in.log(), "[Main] [NumChanItems]"), c.countRefused) << c.what << "\n" << in.log();
    }
}

// Without hardware no item of any kind loads, and the missing list is logged once for each of the
// three counts.
TEST_F(Items, NoHardwareLoadsNoChannels) {
    ASSERT_EQ(in.open("nohw.qem",
                      setup("NumNetNodes=1\nNumChanItems=1\nNumSoftItems=1\nNumDataItems=1\n",
                            qemfixture::node(1, "nodeA") + chan(1, goodChanKeys("C1"))),
                      1),
              1);
    EXPECT_EQ(SharedGlobal.NumChan, 0u);
    EXPECT_EQ(count(in.log(), "<[[TEXT_NOHARDWARELIST]]>"), 3u);
}

// ---- key checks

struct KeyCase {
    const char *name;
    std::string main;
    std::string sections;
    uint32_t chans, softs, datas;
    const char *logPart;
    uint32_t failures;
};

TEST_F(Items, KeyChecksOfEachKind) {
    const std::string longDesc(70, 'd');
    // An ID longer than 12 characters, a description longer than 63, a busy connector and an
    // overlong computed input are cut or warned about and still load; an invalid or repeated ID, a
    // bad connector, a refused rate or a refusal from the type's Load drops the item and counts
    // one failure. Full-scale minimum above maximum is kept for a transducer channel but dropped
    // for a computed one.
    const KeyCase cases[] = {
        {"ID cut at 12", "NumChanItems=1\n", chan(1, goodChanKeys("ABCDEFGHIJKLMNOP")), 1, 0, 0,
         "[ChanItem_1] [ID_1] <[[TEXT_ID_FIELD_EXCEEDS_CAP]]>", 0},
        {"invalid ID", "NumChanItems=1\n", chan(1, goodChanKeys("1abc")), 0, 0, 0, "Transducer channel ID name <1abc>", 1},
        {"ID used twice", "NumChanItems=2\n", chan(1, goodChanKeys("Same")) + chan(2, goodChanKeys("Same")), 1, 0, 0,
         "<Same> has already been used!", 1},
        {"NumIDs above the type's maximum", "NumChanItems=1\n",
         chan(1, "NumIDs=5\nConnector=CON1\nSampleRate=10\n"), 0, 0, 0, "Invalid number <5> of ID names", 1},
        {"bad connector", "NumChanItems=1\n", chan(1, "NumIDs=1\nID_1=C1\nConnector=bad\nSampleRate=10\n"), 0, 0, 0,
         "Connector specified <bad> is not valid!", 1},
        {"busy connector only warns", "NumChanItems=1\n", chan(1, "NumIDs=1\nID_1=C1\nConnector=busy\nSampleRate=10\n"),
         1, 0, 0, "Connector specified <busy> is not available!", 0},
        {"rate refused", "NumChanItems=1\n", chan(1, "NumIDs=1\nID_1=C1\nConnector=CON1\nSampleRate=0\n"), 0, 0, 0,
         "Invalid Sample Rate <0 Hz> specified!", 1},
        {"description of 64 is cut to 63", "NumChanItems=1\n",
         chan(1, goodChanKeys("C1") + "Description_1=" + std::string(64, 'x') + "\n"), 1, 0, 0,
         "[ChanItem_1] [Description_1]", 0},
        {"transducer FS min above max is kept", "NumChanItems=1\n",
         chan(1, goodChanKeys("C1") + "FS_Min_1=5\nFS_Max_1=1\n"), 1, 0, 0, "", 0},
        {"computed FS min above max is dropped", "NumChanItems=1\nNumSoftItems=1\n",
         chan(1, goodChanKeys("C1")) + soft(1, "NumIDs=1\nID_1=S1\nFS_Min_1=5\nFS_Max_1=1\nInputChs=1\nInputCh_1=C1\n"),
         1, 0, 0, "<[[TEXT_INVALID_FULL_SCALE_VALUES]]>", 1},
        {"computed InputChs 0", "NumChanItems=1\nNumSoftItems=1\n",
         chan(1, goodChanKeys("C1")) + soft(1, "NumIDs=1\nID_1=S1\nInputChs=0\n"), 1, 0, 0,
         "Invalid number <0> of Input Channels specified!", 1},
        {"computed ID clashes with a channel", "NumChanItems=1\nNumSoftItems=1\n",
         chan(1, goodChanKeys("C1")) + soft(1, "NumIDs=1\nID_1=C1\nInputChs=1\nInputCh_1=C1\n"), 1, 0, 0,
         "<C1> has already been used!", 1},
        {"computed input cut at 12", "NumChanItems=1\nNumSoftItems=1\n",
         chan(1, goodChanKeys("C1")) + soft(1, "NumIDs=1\nID_1=S1\nInputChs=1\nInputCh_1=ABCDEFGHIJKLMN\n"), 1, 1, 0,
         "<[[TEXT_INPUT_ID_FIELD_EXCEEDS_CAP]]>", 0},
        {"type's Load refuses", "NumChanItems=1\n", chan(1, goodChanKeys("C1") + "FxFail=1\n"), 0, 0, 0,
         "<[[TEXT_CHAN_MODULE_ABORT]]>Transducer channel module <ChanItem_1 C1> load aborted", 1},
        {"data InputChs 0", "NumDataItems=1\n", data(1, "ID=D1\nInputChs=0\n"), 0, 0, 0,
         "Invalid number <0> of Input Channels", 1},
        {"data InputChs above the device's 256", "NumDataItems=1\n", data(1, "ID=D1\nInputChs=100000000\n"), 0, 0, 0,
         "Invalid number <100000000> of Input Channels", 1},
        {"data InputChs above 256 when Load sets the maximum", "NumDataItems=1\n",
         data(1, "ID=D1\nInputChs=257\n", "FXDATALATE"), 0, 0, 0, "Invalid number <257> of Input Channels", 1},
        {"data InputChs above the maximum Load set", "NumDataItems=1\n",
         data(1, "ID=D1\nInputChs=5\nInputCh_1=a\nInputCh_2=b\nInputCh_3=c\nInputCh_4=d\nInputCh_5=e\n", "FXDATALATE"), 0,
         0, 0, "Invalid number <5> of Input Channels", 1},
        {"data trigger condition unknown", "NumDataItems=1\n",
         data(1, "ID=D1\nInputChs=1\nInputCh_1=a\nTrigCond=Sometimes\n"), 0, 0, 0, "<[[TEXT_INVALID_TRIG_COND]]>", 1},
        {"data gate needs a valid trigger channel", "NumDataItems=1\n",
         data(1, "ID=D1\nInputChs=1\nInputCh_1=a\nTrigCond=Gate\nTrigChan=9x\n"), 0, 0, 0, "Trigger channel name <9x>", 1},
        {"data ID used twice", "NumDataItems=2\n",
         data(1, "ID=D1\nInputChs=1\nInputCh_1=a\n") + data(2, "ID=D1\nInputChs=1\nInputCh_1=a\n"), 0, 0, 1,
         "Data mode ID name <D1> has already been used!", 1},
        {"bad master rate loads no hardware", "", "", 0, 0, 0, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This case edits the text of a normal setup instead of building its sections, so it is
        // handled apart.
        if (std::string(c.name) == "bad master rate loads no hardware") {
            std::string text = setup(std::string(kHardMain) + "NumNetNodes=1\n", qemfixture::node(1, "nodeA") +
                                                                                    qemfixture::hardware());
            // The 23 characters of the master rate key are replaced; 50000 is refused, so no
            // hardware loads and the rate stays 0.
            text.replace(text.find("MasterSampleRate=100000"), 23, "MasterSampleRate=50000");
            ASSERT_EQ(in.open("rate.qem", text), 1);
            EXPECT_EQ(SharedGlobal.NumHard, 0u);
            EXPECT_FLOAT_EQ(SharedGlobal.MasterSampleRate, 0.0f);
            EXPECT_TRUE(contains(in.log(), "[Main] [MasterSampleRate] <[[TEXT_MASTER_SAMPRATE_UNDEF]]>"));
            continue;
        }
        // Every other case loads fresh, so the counts are those of that case alone.
        ASSERT_EQ(load(c.main, c.sections), 1);
        EXPECT_EQ(SharedGlobal.NumChan, c.chans);
        EXPECT_EQ(SharedGlobal.NumSoft, c.softs);
        EXPECT_EQ(SharedGlobal.NumData, c.datas);
        EXPECT_EQ(SharedGlobal.LoadFailures, c.failures);
        if (c.logPart[0] != '\0') {
            EXPECT_TRUE(contains(in.log(), c.logPart)) << in.log();
        }
    }
}

TEST_F(Items, WrittenFormsOfTheKeys) {
    const std::string sections =
        chan(1, goodChanKeys("ABCDEFGHIJKLMNOP") + "Description_1=" + std::string(64, 'x') +
                    "\nFS_Min_1=-1.5\nFS_Max_1=2500\n") +
        soft(1, "NumIDs=1\nID_1=S1\nFS_Min_1=-1.5\nFS_Max_1=2500\nInputChs=1\nInputCh_1=ABCDEFGHIJKL\n");
    // The overlong ID and description and both full-scale pairs are saved back, to see how each
    // one is written.
    ASSERT_EQ(load("NumChanItems=1\nNumSoftItems=1\n", sections), 1);
    const std::string text = saved();
    EXPECT_TRUE(contains(text, "ID_1=ABCDEFGHIJKL\n"));
    EXPECT_TRUE(contains(text, "Description_1=" + std::string(63, 'x') + "\n"));
    // The saved text holds the full-scale values both in exponent form with eight decimals, a
    // space standing for the plus sign, and in the form they were given.
    EXPECT_TRUE(contains(text, "FS_Min_1=-1.50000000e+00\nFS_Max_1= 2.50000000e+03\n"));
    EXPECT_TRUE(contains(text, "FS_Min_1=-1.5\nFS_Max_1=2500\n"));
    // A channel section is written with Prefix, NodeName and NumIDs first.
    EXPECT_TRUE(contains(text, "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=nodeA\nNumIDs=1\n"));
}

// At FileVersion 1.2 the names stay as written and LoadModified is 0; at 1.1 the board CON1
// becomes CON_01, DIG3 becomes DIG_03, and LoadModified is set.
TEST_F(Items, OlderFileTranslatesConnectorsOnlyInThatVersion) {
    std::string text = setup(std::string(kHardMain) + "NumNetNodes=1\nNumChanItems=1\n",
                             qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                 chan(1, "NumIDs=1\nID_1=C1\nConnector=DIG3\nSampleRate=10\n"));
    ASSERT_EQ(in.open("current.qem", text), 1);
    EXPECT_STREQ(SharedGlobal.HardList->BoardID, "CON1");
    EXPECT_STREQ(SharedGlobal.ChanList->ConnID, "DIG3");
    EXPECT_EQ(SharedGlobal.LoadModified, 0u);
    text.replace(text.find("FileVersion=1.2"), 15, "FileVersion=1.1");
    ASSERT_EQ(in.open("old.qem", text), 1);
    EXPECT_STREQ(SharedGlobal.HardList->BoardID, "CON_01");
    EXPECT_STREQ(SharedGlobal.ChanList->ConnID, "DIG_03");
    EXPECT_EQ(SharedGlobal.LoadModified, 1u);
}

} // namespace

namespace {

// A private install directory whose resource file lists a second channel module with the same
// FXCHAN prefix; the loaded channel is bound to index 1, the later entry.
TEST(ItemTypes, TwoEntriesWithOnePrefixBindItemsToTheLater) {
    char tmpl[] = "/tmp/qeminstall.XXXXXX";
    // mkdtemp fills in the X characters of the template in place and returns that same buffer.
    const std::string dir = mkdtemp(tmpl);
    std::string res = qemfixture::readAll(std::string(QEMFIXTURE_DIR) + "/install/QemMSRes.ini");
    // The 14 characters of the original count key are replaced by a count of 2 plus the second
    // entry.
    res.replace(res.find("NumChanMods=1\n"), 14, "NumChanMods=2\nChan_2=Second_Channel FXCHAN qemfxchan.dll\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    // The instance loads its configuration and filter tables from this directory, so they are
    // copied beside the changed resource file.
    std::filesystem::copy_file(std::string(QEMFIXTURE_DIR) + "/install/QemMS.ini", dir + "/QemMS.ini");
    qemfixture::copyFilterTables(dir);
    {
        Instance in(true, dir);
        ASSERT_NE(in.handle(), nullptr);
        ASSERT_EQ(SharedGlobal.NumChanMods, 2);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "items.bat");
        ASSERT_EQ(in.open("two.qem", setup(std::string(kHardMain) + "NumNetNodes=1\nNumChanItems=1\n",
                                           qemfixture::node(1, "nodeA") + qemfixture::hardware() +
                                               chan(1, goodChanKeys("C1")))),
                  1);
        ASSERT_NE(SharedGlobal.ChanList, nullptr);
        EXPECT_EQ(SharedGlobal.ChanList->TypeIdx, 1);
        EXPECT_EQ(SharedGlobal.ChanList->Prefix, SharedGlobal.ChanMods[1].prefix);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
