/*
 * Tests the lookups of qemlookup.h over the item arrays of a TSharedGlobal: transducer channels,
 * computed channels, boards, network nodes and data IDs. The fixture keeps records in deques and
 * pointer vectors to them, and it republishes those vectors into the global after every addition,
 * so each lookup sees the current arrays. The tests show channel lookups checking transducer
 * channels before computed ones and matching IDs exactly. A miss is reported by -1 or 0 and writes
 * nothing to the outputs. A computed channel with several IDs takes per-output properties from its
 * property array only when its multi-output flag is set. Group checks compare rates, units,
 * calibration steps and nodes across lists of IDs or records.
 */
#include "qemlookup.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ids_test_notify.h"
#include "msgtable.h"
#include "qemupkeep.h"

namespace {

// A setup whose arrays are filled the way the list upkeep fills them. No item operation
// runs here: no board is marked loaded and the lists that would call by name are set
// up by hand.
class Lookup : public ::testing::Test {
protected:
    // A fresh global for each test. Its arrays point into this fixture's containers, so they are
    // valid only while the fixture lives.
    void SetUp() override { g_ = std::make_unique<TSharedGlobal>(); }
    // Frees the ID arrays and the global's node arrays. free of a null pointer does nothing, which
    // covers tests that never build the node list.
    void TearDown() override {
        for (auto &ids : idLists_)
            delete[] ids;
        free(g_->NodeNames);
        free(g_->NodeItems);
    }

    // Builds an ID array whose strings are padded with nulls to QEM_ITEM_ID_SIZE, so each entry is
    // a full-size buffer. std::deque keeps earlier strings in place as more are added, so the
    // pointers handed out stay valid.
    char **ids(const std::vector<std::string> &names) {
        char **list = new char *[names.size()];
        idLists_.push_back(list);
        for (size_t i = 0; i < names.size(); ++i) {
            idText_.emplace_back(names[i]);
            idText_.back().resize(QEM_ITEM_ID_SIZE);
            list[i] = idText_.back().data();
        }
        return list;
    }
    // Appends a transducer channel with fixed properties (Strain type, full scale -1 to 1, bitmap
    // and valid flags set) and republishes the arrays.
    _genchan &chan(const std::vector<std::string> &names, float rate, const char *units, const char *node = "n1") {
        _genchan &c = chans_.emplace_back();
        c.NumIDs = static_cast<int32_t>(names.size());
        c.IDs = ids(names);
        c.SampleRate = rate;
        snprintf(c.Units, sizeof c.Units, "%s", units);
        snprintf(c.Description, sizeof c.Description, "desc of %s", names[0].c_str());
        snprintf(c.Type, sizeof c.Type, "%s", "Strain");
        snprintf(c.NodeName, sizeof c.NodeName, "%s", node);
        c.FSMin = -1;
        c.FSMax = 1;
        c.ChanDataType = 784;
        c.IsLogical = 0;
        c.IsBitmap = 1;
        c.IsMessage = 0;
        c.HasValidFlags = 1;
        chanPtrs_.push_back(&c);
        publish();
        return c;
    }
    // Appends a computed channel on node n2 with full scale 0 to 1 and type "Logical". props is
    // the per-output property array, which the lookups read only when multi is true.
    _gensoft &soft(const std::vector<std::string> &names, float rate, const char *units, bool multi,
                   OutputProps *props) {
        _gensoft &s = softs_.emplace_back();
        s.NumIDs = static_cast<int32_t>(names.size());
        s.IDs = ids(names);
        s.SampleRate = rate;
        snprintf(s.Units, sizeof s.Units, "%s", units);
        snprintf(s.Description, sizeof s.Description, "%s", "computed");
        snprintf(s.Type, sizeof s.Type, "%s", "Logical");
        snprintf(s.NodeName, sizeof s.NodeName, "%s", "n2");
        s.ChanDataType = 264;
        s.FSMin = 0;
        s.FSMax = 1;
        s.IsLogical = 1;
        s.IsMessage = 1;
        s.MultiOutProps = multi ? 1 : 0;
        s.Parms = props;
        softPtrs_.push_back(&s);
        publish();
        return s;
    }
    // Appends a board record. prefix is stored as a borrowed pointer, so it must outlive the test.
    _genhard &board(const char *node, const char *id, const char *sn, const char *prefix) {
        _genhard &b = boards_.emplace_back();
        snprintf(b.NodeName, sizeof b.NodeName, "%s", node);
        snprintf(b.BoardID, sizeof b.BoardID, "%s", id);
        snprintf(b.SerialNum, sizeof b.SerialNum, "%s", sn);
        b.Prefix = const_cast<char *>(prefix);
        hardPtrs_.push_back(&b);
        publish();
        return b;
    }
    // Must run after every push, because vector growth can move the pointer arrays and the counts
    // must match their sizes.
    void publish() {
        g_->ChanItems = chanPtrs_.data();
        g_->NumChan = static_cast<int32_t>(chanPtrs_.size());
        g_->SoftItems = softPtrs_.data();
        g_->NumSoft = static_cast<int32_t>(softPtrs_.size());
        g_->HardItems = hardPtrs_.data();
        g_->NumHard = static_cast<int32_t>(hardPtrs_.size());
    }

    std::unique_ptr<TSharedGlobal> g_;
    // Deques, so pushing a record never moves earlier ones and the stored pointers stay valid.
    std::deque<_genchan> chans_;
    std::deque<_gensoft> softs_;
    std::deque<_genhard> boards_;
    std::vector<_genchan *> chanPtrs_;
    std::vector<_gensoft *> softPtrs_;
    std::vector<_genhard *> hardPtrs_;
    std::deque<std::string> idText_;
    std::vector<char **> idLists_;
};

// Builds one per-output property record. Its type is always "Force", which the multi-output test
// uses to tell these records from the channel's own.
OutputProps props(const char *units, const char *desc, int32_t type, float lo, float hi) {
    OutputProps p{};
    p.ChanDataType = type;
    p.FSMin = lo;
    p.FSMax = hi;
    snprintf(p.Description, sizeof p.Description, "%s", desc);
    snprintf(p.Type, sizeof p.Type, "%s", "Force");
    snprintf(p.Units, sizeof p.Units, "%s", units);
    return p;
}

TEST_F(Lookup, IndexLookupsFindTheFirstExactMatchOrMinusOne) {
    chan({"C1", "C1b"}, 100, "V");
    chan({"C2"}, 100, "V");
    soft({"S1", "S2", "S3"}, 10, "lb", false, nullptr);
    soft({"C2"}, 10, "lb", false, nullptr); // an ID used twice: channel lookups find C2 the channel

    // For each ID: the channel index and the ID's position within that channel, the computed index
    // and position, GetProfOnode's index, and the first ID of the matching record. For example,
    // "C1b" is the second ID of channel 0, so chanOut is 1 and first is "C1".
    struct {
        const char *id;
        int chan, chanOut, soft, softOut, prof;
        const char *first;
    } cases[] = {
        {"C1", 0, 0, -1, -1, 0, "C1"},
        {"C1b", 0, 1, -1, -1, 0, "C1"},
        {"C2", 1, 0, 1, 0, 1, "C2"},
        {"S3", -1, -1, 0, 2, 0, "S1"},
        {"c1", -1, -1, -1, -1, -1, nullptr},
        {"S", -1, -1, -1, -1, -1, nullptr},
        {"", -1, -1, -1, -1, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        char *first = nullptr;
        int out = -1;
        EXPECT_EQ(GetChanIDInfo(c.id, g_.get(), &first, &out), c.chan);
        EXPECT_EQ(out, c.chanOut);
        EXPECT_EQ(GetChanIDIdx(c.id, g_.get()), c.chan);
        EXPECT_EQ(ChanIDExists(c.id, g_.get()), c.chan >= 0 ? 1 : 0);
        out = -1;
        // GetSoftIDInfo accepts nullptr for the first-ID output.
        EXPECT_EQ(GetSoftIDInfo(c.id, g_.get(), nullptr, &out), c.soft);
        EXPECT_EQ(out, c.softOut);
        EXPECT_EQ(SoftIDExists(c.id, g_.get()), c.soft >= 0 ? 1 : 0);
        first = nullptr;
        // GetProfOnode returns the index in whichever array holds the ID, checking channels first.
        // "C2" gives channel 1, and "S3" gives computed record 0, whose first ID is "S1".
        EXPECT_EQ(GetProfOnode(c.id, g_.get(), &first, nullptr), c.prof);
        if (c.first) {
            EXPECT_STREQ(first, c.first);
        } else {
            EXPECT_EQ(first, nullptr);
        }
    }
    // A null ID or a null global gives -1.
    EXPECT_EQ(GetChanIDIdx(nullptr, g_.get()), -1);
    EXPECT_EQ(GetChanIDIdx("C1", nullptr), -1);
}

TEST_F(Lookup, NodesBoardsAndDataModes) {
    _netnode nodes[2] = {};
    snprintf(nodes[0].NodeName, sizeof nodes[0].NodeName, "%s", "10.0.0.1");
    snprintf(nodes[1].NodeName, sizeof nodes[1].NodeName, "%s", "kiv2");
    nodes[0].Next = &nodes[1];
    g_->NodeList = nodes;
    // Builds the global's node arrays from the linked NodeList. Node indices follow list order, so
    // "kiv2" is 1.
    UpdateGlbNodeList(g_.get());

    // Static, so the prefix pointers the board records borrow outlive the test body.
    static const char hls[] = "MS_HILEV", brg[] = "MS_BRIDGE";
    board("kiv2", "B1", "HL0.3", hls);
    board("kiv2", "B2", "BR1.12", brg);
    board("10.0.0.1", "B1", "HL7.1", hls);

    char dataIdText[2][QEM_ITEM_ID_SIZE] = {"TH1", "RF1"};
    char *dataIds[2] = {dataIdText[0], dataIdText[1]};
    g_->DataIDs = dataIds;
    g_->NumData = 2;

    EXPECT_EQ(GetNetNodeIDIdx("kiv2", g_.get()), 1);
    EXPECT_EQ(GetNetNodeIDIdx("KIV2", g_.get()), -1);
    // "B1" exists on both nodes, and the node name picks the third board, index 2.
    EXPECT_EQ(GetNetHardIDIdx("10.0.0.1", "B1", g_.get()), 2);
    EXPECT_EQ(GetNetHardIDIdx("10.0.0.1", "B2", g_.get()), -1);
    // The serial number and the prefix text must match together.
    EXPECT_EQ(GetNetHardSNIdx("kiv2", "BR1.12", "MS_BRIDGE", g_.get()), 1);
    EXPECT_EQ(GetNetHardSNIdx("kiv2", "BR1.12", "MS_HILEV", g_.get()), -1);
    EXPECT_STREQ(GetNetHardBoardSN("kiv2", "B1", g_.get()), "HL0.3");
    EXPECT_EQ(GetNetHardBoardSN("kiv3", "B1", g_.get()), nullptr);
    EXPECT_EQ(GetDataIDIdx("RF1", g_.get()), 1);
    EXPECT_EQ(DataIDExists("TH1", g_.get()), 1);
    EXPECT_EQ(DataIDExists("TH", g_.get()), 0);

    _netnode *node = nullptr;
    int index = -7;
    // The starting values -7 and nullptr show that both outputs are written on a hit, and set to
    // nullptr and -1 on a miss.
    SetupNetNodeByName(g_.get(), "kiv2", &node, &index);
    EXPECT_EQ(node, &nodes[1]);
    EXPECT_EQ(index, 1);
    SetupNetNodeByName(g_.get(), "nowhere", &node, &index);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(index, -1);
    // Cleared so the global keeps no pointer to this stack array after the test.
    g_->DataIDs = nullptr;
}

TEST_F(Lookup, OutputsTakeTheirOwnPropertiesOnlyWithTheFlag) {
    // Per-output properties for the second and third IDs. The first ID always uses the record's
    // own properties.
    OutputProps multi[2] = {props("kN", "second", 800, -5, 5), props("Nm", "third", 776, -9, 9)};
    chan({"X"}, 50, "mm");
    struct {
        bool flag;
        const char *id;
        const char *units;
        const char *desc;
        int32_t type;
        float lo, hi;
    } cases[] = {
        {true, "A", "lb", "computed", 264, 0, 1},
        {true, "B", "kN", "second", 800, -5, 5},
        {true, "C", "Nm", "third", 776, -9, 9},
        {false, "A", "lb", "computed", 264, 0, 1},
        {false, "B", "lb", "computed", 264, 0, 1},
        {false, "C", "lb", "computed", 264, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.flag ? " with flag" : " without flag"));
        // Rebuilt for each case so only one computed record exists, carrying this case's flag.
        softs_.clear();
        softPtrs_.clear();
        soft({"A", "B", "C"}, 25, "lb", c.flag, multi);
        char *text = nullptr;
        ASSERT_EQ(GetChanUnits(c.id, g_.get(), &text), 1);
        EXPECT_STREQ(text, c.units);
        ASSERT_EQ(GetChanDesc(c.id, g_.get(), &text), 1);
        EXPECT_STREQ(text, c.desc);
        ASSERT_EQ(GetChanMeasType(c.id, g_.get(), &text), 1);
        // Only the record's own properties have FSMin 0 and type "Logical"; the property records
        // are "Force".
        EXPECT_STREQ(text, c.lo == 0 ? "Logical" : "Force");
        int32_t type = 0;
        ASSERT_EQ(GetChanDataType(c.id, g_.get(), &type), 1);
        EXPECT_EQ(type, c.type);
        float lo = 0, hi = 0;
        ASSERT_EQ(GetChanFS(c.id, g_.get(), &lo, &hi), 1);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        // These always come from the computed channel's own record.
        float rate = 0;
        ASSERT_EQ(GetChanSampRate(c.id, g_.get(), &rate), 1);
        EXPECT_EQ(rate, 25);
        int32_t flag = -1;
        ASSERT_EQ(GetChanIsLogical(c.id, g_.get(), &flag), 1);
        EXPECT_EQ(flag, 1);
        ASSERT_EQ(GetChanIsMessage(c.id, g_.get(), &flag), 1);
        EXPECT_EQ(flag, 1);
        ASSERT_EQ(GetChanNetNode(c.id, g_.get(), &text), 1);
        EXPECT_STREQ(text, "n2");
    }
}

TEST_F(Lookup, TransducerChannelsComeFirstAndMissesWriteNothing) {
    chan({"X"}, 50, "mm");
    soft({"X", "Y"}, 25, "lb", false, nullptr);
    float rate = 0;
    // "X" is both a channel and a computed ID. The channel's rate of 50, not 25, shows that
    // channels are checked first.
    ASSERT_EQ(GetChanSampRate("X", g_.get(), &rate), 1);
    EXPECT_EQ(rate, 50);
    int32_t flag = -1;
    ASSERT_EQ(GetChanIsBitmap("X", g_.get(), &flag), 1);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(GetChanHasValidFlags("X", g_.get(), &flag), 1);
    EXPECT_EQ(flag, 1);
    // "Y" is only a computed ID. Its IsBitmap was never set on a value-initialised record, so it
    // reads 0.
    ASSERT_EQ(GetChanIsBitmap("Y", g_.get(), &flag), 1);
    EXPECT_EQ(flag, 0);

    // Sentinels: each output holds a value a miss must not overwrite, and text points at rate so
    // any write to it is detectable.
    rate = -3;
    flag = -3;
    char *text = reinterpret_cast<char *>(&rate);
    float lo = -3, hi = -3;
    EXPECT_EQ(GetChanSampRate("Z", g_.get(), &rate), 0);
    EXPECT_EQ(GetChanUnits("Z", g_.get(), &text), 0);
    EXPECT_EQ(GetChanDesc("Z", g_.get(), &text), 0);
    EXPECT_EQ(GetChanMeasType("Z", g_.get(), &text), 0);
    EXPECT_EQ(GetChanNetNode("Z", g_.get(), &text), 0);
    EXPECT_EQ(GetChanFS("Z", g_.get(), &lo, &hi), 0);
    EXPECT_EQ(GetChanDataType("Z", g_.get(), &flag), 0);
    EXPECT_EQ(GetChanIsLogical("Z", g_.get(), &flag), 0);
    EXPECT_EQ(GetChanIsBitmap("Z", g_.get(), &flag), 0);
    EXPECT_EQ(GetChanIsMessage("Z", g_.get(), &flag), 0);
    EXPECT_EQ(GetChanHasValidFlags("Z", g_.get(), &flag), 0);
    EXPECT_EQ(rate, -3);
    EXPECT_EQ(flag, -3);
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, -3);
    EXPECT_EQ(text, reinterpret_cast<char *>(&rate));
}

// The input properties read at once are the ones each single call reads: a transducer
// channel's, a computed channel's own, an output's own data type only with the flag;
// an ID found nowhere writes nothing.
TEST_F(Lookup, InputPropertiesAtOnceAgreeWithTheSingleCalls) {
    OutputProps multi[2] = {props("kN", "second", 800, -5, 5), props("Nm", "third", 776, -9, 9)};
    _genchan &x = chan({"X"}, 50, "mm", "n7");
    // Made logical so that the transducer case differs from a zeroed default.
    x.IsLogical = 1;
    struct {
        bool flag;
        const char *id;
        int32_t logical, message, type;
        const char *node;
    } cases[] = {
        {false, "X", 1, 0, 784, "n7"}, {true, "A", 1, 1, 264, "n2"},  {true, "B", 1, 1, 800, "n2"},
        {true, "C", 1, 1, 776, "n2"},  {false, "C", 1, 1, 264, "n2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.flag ? " with flag" : " without flag"));
        softs_.clear();
        softPtrs_.clear();
        soft({"A", "B", "C"}, 25, "lb", c.flag, multi);
        int32_t logical = -1, message = -1, type = -1;
        char *node = nullptr;
        // One call fills the logical flag, message flag, node and data type.
        ASSERT_EQ(GetChanInputProps(c.id, g_.get(), &logical, &message, &node, &type), 1);
        EXPECT_EQ(logical, c.logical);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(type, c.type);
        EXPECT_STREQ(node, c.node);
        int32_t single = -1;
        char *text = nullptr;
        ASSERT_EQ(GetChanIsLogical(c.id, g_.get(), &single), 1);
        EXPECT_EQ(single, logical);
        ASSERT_EQ(GetChanIsMessage(c.id, g_.get(), &single), 1);
        EXPECT_EQ(single, message);
        ASSERT_EQ(GetChanDataType(c.id, g_.get(), &single), 1);
        EXPECT_EQ(single, type);
        ASSERT_EQ(GetChanNetNode(c.id, g_.get(), &text), 1);
        // The same pointer, not just the same text: both calls point at one stored node name.
        EXPECT_EQ(text, node);
    }
    int32_t logical = -3, message = -3, type = -3;
    char *node = reinterpret_cast<char *>(&type);
    // An unknown ID, a null global or a null output pointer each return 0 and leave every output
    // untouched.
    EXPECT_EQ(GetChanInputProps("Z", g_.get(), &logical, &message, &node, &type), 0);
    EXPECT_EQ(GetChanInputProps("X", nullptr, &logical, &message, &node, &type), 0);
    EXPECT_EQ(GetChanInputProps("X", g_.get(), nullptr, &message, &node, &type), 0);
    EXPECT_EQ(logical, -3);
    EXPECT_EQ(message, -3);
    EXPECT_EQ(type, -3);
    EXPECT_EQ(node, reinterpret_cast<char *>(&type));
}

TEST_F(Lookup, SampleRatesOfAGroup) {
    chan({"R100"}, 100.0f, "V");
    // 100.00005 counts as matching 100, while 100.001 does not.
    chan({"R100b"}, 100.00005f, "V");
    chan({"R100c"}, 100.001f, "V");
    soft({"S100"}, 100.0f, "V", false, nullptr);
    chan({"R0"}, 0.0f, "V");
    struct {
        std::vector<const char *> ids;
        int same;
        float rate;
    } cases[] = {
        {{"R100", "R100b"}, 1, 100.0f},
        {{"R100", "R100c"}, 0, -1},
        {{"R100", "S100", "nobody"}, 1, 100.0f},
        {{"nobody", "R100b", "R100"}, 1, 100.00005f},
        {{"nobody", "ghost"}, 1, 0.0f},
        {{}, 1, 0.0f},
        {{"R0", "R0"}, 1, 0.0f},
        {{"R0", "R100"}, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ids.empty() ? "none" : c.ids[0]);
        std::vector<char *> ids;
        for (const char *id : c.ids)
            ids.push_back(const_cast<char *>(id));
        float rate = -1;
        EXPECT_EQ(SameSampleRates(static_cast<int>(ids.size()), ids.data(), g_.get(), &rate), c.same);
        EXPECT_EQ(rate, c.rate);
    }

    EXPECT_EQ(SampleRatesMatch(100.0f, 100.00005f), 1);
    EXPECT_EQ(SampleRatesMatch(100.0f, 100.001f), 0);
    EXPECT_EQ(SampleRatesMatch(2048.0f, 2048.0f), 1);
}

TEST_F(Lookup, IdsAndUnitsOfAGroup) {
    chan({"A"}, 1, "V");
    chan({"B"}, 1, "V");
    chan({"M"}, 1, "mV");
    soft({"S"}, 1, "V", false, nullptr);
    struct {
        std::vector<const char *> ids;
        int exist;
        const char *units; // what the destination holds afterwards
    } cases[] = {
        {{"A", "B", "S"}, 1, "V"},
        {{"A", "M"}, 1, "unchanged"},
        {{"A", "nobody", "B"}, 0, "unchanged"},
        {{}, 0, "unchanged"},
        {{"M"}, 1, "mV"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        std::vector<char *> ids;
        for (const char *id : c.ids)
            ids.push_back(const_cast<char *>(id));
        const int n = static_cast<int>(ids.size());
        EXPECT_EQ(AllIDsExist(n, ids.data(), g_.get()), c.exist);
        // Seeded so that a case in which nothing is written can be told apart.
        char dest[QEM_UNITS_SIZE] = "unchanged";
        UniformUnitsStr(n, ids.data(), g_.get(), dest);
        EXPECT_STREQ(dest, c.units);
    }
}

// Builds a borrowed pointer list of the records.
_ptrList *listOf(std::vector<_genchan *> records) {
    _ptrList *head = nullptr;
    for (_genchan *r : records)
        PtrListAdd(&head, r);
    return head;
}

TEST_F(Lookup, GroupsOfChannelRecords) {
    _genxdcr blocks[4] = {};
    const struct {
        int32_t mode;
        float eng;
    } steps[4] = {{0, 500}, {0, 500}, {0, 250}, {2, 500}};
    std::vector<_genchan *> recs;
    // Step 1 of each block gets its mode and engineering value. Records 0 and 1 are alike, record
    // 2 differs in value and uses mV, and record 3 differs in mode and sits on node "other".
    for (int i = 0; i < 4; ++i) {
        blocks[i].Step[1] = {steps[i].mode, steps[i].eng, 2.0f};
        blocks[i].Step[0] = {0, 0, 0};
        _genchan &c = chan({std::string("G").append(std::to_string(i))}, 1, i == 2 ? "mV" : "V", i == 3 ? "other" : "n1");
        c.XdcrRec = &blocks[i];
        recs.push_back(&c);
    }
    // Per member set: whether units agree and what the units buffer holds, whether step 1 agrees
    // and its value, and whether all share a node. {0,2} fails calibration on value 500 against
    // 250, and {0,3} on mode 0 against 2. An empty list agrees on units and node, writes "", and
    // fails calibration.
    struct {
        std::vector<int> members;
        int sameUnits;
        const char *units;
        int sameCal;
        float value;
        int sameNode;
    } cases[] = {
        {{0, 1}, 1, "V", 1, 500, 1},
        {{0, 2}, 0, "x", 0, -1, 1},
        {{0, 3}, 1, "V", 0, -1, 0},
        {{1}, 1, "V", 1, 500, 1},
        {{}, 1, "", 0, -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.members.size());
        std::vector<_genchan *> members;
        for (int m : c.members)
            members.push_back(recs[static_cast<size_t>(m)]);
        _ptrList *list = listOf(members);
        // Seeded with "x" so a failed check is seen to leave the buffer alone.
        char units[QEM_UNITS_SIZE] = "x";
        EXPECT_EQ(SameGrpChanUnits(list, units), c.sameUnits);
        EXPECT_STREQ(units, c.units);
        float value = -1;
        EXPECT_EQ(SameGrpChanEngCal(list, 1, &value), c.sameCal);
        EXPECT_EQ(value, c.value);
        // With the notify flag 0 no notice is raised, as the next test shows.
        EXPECT_EQ(AllChansOnSameNode(QEM_OWNER_DEFAULT, list, 0), c.sameNode);
        PtrListDest(&list);
    }
    // Step 0 has the mode 0 and engineering value 0 everywhere; a step outside the two fails.
    _ptrList *all = listOf({recs[0], recs[1], recs[2]});
    float value = -1;
    EXPECT_EQ(SameGrpChanEngCal(all, 0, &value), 1);
    EXPECT_EQ(value, 0);
    // Steps 2 and -1 lie outside the two steps each block has, so both fail.
    EXPECT_EQ(SameGrpChanEngCal(all, 2, &value), 0);
    EXPECT_EQ(SameGrpChanEngCal(all, -1, &value), 0);
    PtrListDest(&all);
}

TEST_F(Lookup, MixedNodesAreToldOnlyWhenAsked) {
    // Loads the message texts so the notice can be compared with their table entries.
    // VESK_SOURCE_DIR locates the source tree.
    ASSERT_EQ(TAPI_Unix_LoadStringTable((std::string(VESK_SOURCE_DIR) + "/platform/host/qemmsutl.msg").c_str()), 1);
    notices().clear();
    // record_notice appends each notice to notices(), which is cleared first so only this test's
    // notices count.
    SetUserNotifyProc(record_notice);
    _ptrList *list = listOf({&chan({"A"}, 1, "V", "n1"), &chan({"B"}, 1, "V", "n2")});
    EXPECT_EQ(AllChansOnSameNode(QEM_OWNER_DEFAULT, list, 0), 0);
    EXPECT_TRUE(notices().empty());
    // The owner handle 42 reaches the notice unchanged.
    EXPECT_EQ(AllChansOnSameNode(reinterpret_cast<HWND>(intptr_t{42}), list, 1), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].owner, 42);
    EXPECT_EQ(notices()[0].text, _get_string_entry("TEXT_CHANMODE_MIX_NODES"));
    EXPECT_EQ(notices()[0].caption, _get_string_entry("TEXT_CAP_QEM"));
    EXPECT_EQ(notices()[0].type, QEM_NOTIFY_TYPE(QEM_ICON_ERROR, QEM_BUTTONS_OK));
    PtrListDest(&list);
    // Removes the recorder so later tests do not record into it.
    SetUserNotifyProc(nullptr);
}

TEST(BoardModel, ReadFromAtMostTwoCharactersAfterTheFirstDot) {
    // The model is read from the digits among the up to two characters after the first '.',
    // stopping at a non-digit: "HL1234.7x" gives 7, "HL.x1" gives 0 because x comes first, and
    // "A.1.2" gives 1. In "ABCDEFGHIJKLM.12" the dot is the 14th character, so only the '1' falls
    // within the first 15.
    struct {
        const char *sn;
        int model;
    } cases[] = {
        {"HL1234.12", 12}, {"HL1234.123", 12}, {"HL1234.7", 7},  {"HL1234.7x", 7},  {"HL1234", 0},
        {"HL1234.", 0},    {"HL.x1", 0},       {"A.1.2", 1},     {".05", 5},        {"", 0},
        {nullptr, 0},
        // Only the first 15 characters are a serial number: a '.' after them is not read.
        {"ABCDEFGHIJKLMNO.12", 0},
        {"ABCDEFGHIJKLM.12", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sn ? c.sn : "null");
        EXPECT_EQ(GetBoardModelFromSN(c.sn), c.model);
    }
}

} // namespace
