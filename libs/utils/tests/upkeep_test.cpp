/*
 * Tests the upkeep code that turns the linked lists of a TSharedGlobal, namely nodes, boards,
 * transducer channels, computed channels and data modes, into parallel arrays, marks availability
 * through each type's operations, carries sample rates over, and answers ID lookups either by
 * scanning the arrays or through indexes. The Upkeep fixture builds module tables whose prefixes
 * name the test types of fakeupkeep.h; these record each operation they run, and FakeUpkeepCalls
 * returns the record, so tests compare exact call orders. Indexed answers are always checked
 * against scanned ones, and death tests check that a missing operation ends the process with a
 * notification naming it.
 */
#include "qemupkeep.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "case_name_test.h"
#include "fakeupkeep.h"
#include "qemlookup.h"
#include "msgtable.h"
#include "vesk/testing/fields.h"

namespace {

// Name and prefix both get the text, cut to each field's size by snprintf.
TBaseModuleEntry entry(const char *prefix) {
    TBaseModuleEntry e{};
    snprintf(e.name, sizeof e.name, "%s", prefix);
    snprintf(e.prefix, sizeof e.prefix, "%s", prefix);
    return e;
}

// A setup built from the fake types: records live in deques so their addresses hold.
class Upkeep : public ::testing::Test {
public: // the death cases build their setups through the fixture
    // g_ points into the four table vectors, so they must stay unchanged for the whole test; entry
    // 1 of chanMods_ and of softMods_ is a type lacking operations the death tests call.
    void SetUp() override {
        g_ = std::make_unique<TSharedGlobal>();
        hardMods_ = {entry(FAKEUPK_HARD)};
        chanMods_ = {entry(FAKEUPK_CHAN), entry("UPK_NONE")};
        softMods_ = {entry(FAKEUPK_SOFT), entry(FAKEUPK_NORATE)};
        // The last is a look-alike of a digital output prefix with no operations at all.
        dataMods_ = {entry(FAKEUPK_DATA), entry(FAKEUPK_DIGOUT), entry(FAKEUPK_DIOOUT), entry(FAKEUPK_UDBOUT),
                     entry("MS_DIGBW")};
        g_->HardMods = hardMods_.data();
        g_->NumHardMods = static_cast<int32_t>(hardMods_.size());
        g_->ChanMods = chanMods_.data();
        g_->NumChanMods = static_cast<int32_t>(chanMods_.size());
        g_->SoftMods = softMods_.data();
        g_->NumSoftMods = static_cast<int32_t>(softMods_.size());
        g_->DataMods = dataMods_.data();
        g_->NumDataMods = static_cast<int32_t>(dataMods_.size());
        // The record starts empty so each test sees only its own calls.
        FakeUpkeepClear();
    }
    void TearDown() override {
        // Indexing is turned off before the arrays it was built on are freed.
        IndexGlbLists(g_.get(), 0);
        // These are the arrays the update functions left in g_; a test that swaps one in must put
        // the original back first, as IndexedLookupsAnswerAsTheArraysDo does.
        void *arrays[] = {g_->NodeNames, g_->HardIDs, g_->ChanConnIDs, g_->DataConnIDs, g_->ChanNodeAddrs,
                          g_->DataNodeAddrs, g_->ChanIDs, g_->SoftIDs, g_->DataIDs, g_->NodeItems,
                          g_->HardItems, g_->ChanItems, g_->SoftItems, g_->DataItems};
        for (void *a : arrays)
            free(a);
        for (auto &ids : idLists_)
            delete[] ids;
    }

    // Builds a char* array whose texts live in idText_, a deque, so earlier texts keep their
    // addresses as more are added; the texts are writable because tests change IDs in place. The
    // array is deleted in TearDown.
    char **ids(const std::vector<std::string> &names) {
        char **list = new char *[names.size()];
        idLists_.push_back(list);
        for (size_t i = 0; i < names.size(); ++i) {
            idText_.emplace_back(names[i]);
            list[i] = idText_.back().data();
        }
        return list;
    }

    // Each add helper fills the fields the upkeep code reads, gives the item node "node1", and
    // appends it at the list tail, so list order is call order.
    _netnode *addNode(const char *name) {
        _netnode &n = nodes_.emplace_back();
        snprintf(n.NodeName, sizeof n.NodeName, "%s", name);
        link(g_->NodeList, &n);
        return &n;
    }
    // A board that is not loaded has not had its Init run; the hardware update must call nothing
    // on it.
    _genhard *addBoard(const char *id, bool loaded) {
        _genhard &b = boards_.emplace_back();
        snprintf(b.BoardID, sizeof b.BoardID, "%s", id);
        snprintf(b.NodeName, sizeof b.NodeName, "%s", "node1");
        b.TypeIdx = 0;
        b.Prefix = hardMods_[0].prefix;
        b.ModuleLoaded = loaded ? 1 : 0;
        link(g_->HardList, &b);
        return &b;
    }
    _genchan *addChan(const char *id, const char *conn) {
        _genchan &c = chans_.emplace_back();
        c.NumIDs = 1;
        c.IDs = ids({id});
        snprintf(c.ConnID, sizeof c.ConnID, "%s", conn);
        snprintf(c.NodeName, sizeof c.NodeName, "%s", "node1");
        c.TypeIdx = 0;
        c.Prefix = chanMods_[0].prefix;
        link(g_->ChanList, &c);
        return &c;
    }
    // newRate goes into Parms: the test type's SetRate sets the rate it points at, and null leaves
    // the rate as it is.
    _gensoft *addSoft(const char *id, int type, bool inherits, float rate, const float *newRate) {
        _gensoft &s = softs_.emplace_back();
        s.NumIDs = 1;
        s.IDs = ids({id});
        s.TypeIdx = type;
        s.Prefix = softMods_[type].prefix;
        s.Inherits = inherits ? 1 : 0;
        s.SampleRate = rate;
        s.Parms = const_cast<float *>(newRate);
        link(g_->SoftList, &s);
        return &s;
    }
    // A data mode with ownRate set keeps its rate when channel rates are carried over; "n/a" as
    // connector means it takes no connector.
    _gendata *addData(const char *id, int type, const char *conn, bool ownRate, float rate, const float *newRate) {
        _gendata &d = datas_.emplace_back();
        vesk::testing::CopyField(d.ID, id);
        vesk::testing::CopyField(d.Connector, conn);
        snprintf(d.NodeName, sizeof d.NodeName, "%s", "node1");
        d.TypeIndex = type;
        d.Prefix = dataMods_[type].prefix;
        d.OwnRate = ownRate ? 1 : 0;
        d.SampleRate = rate;
        d.Params = const_cast<float *>(newRate);
        link(g_->DataList, &d);
        return &d;
    }

    // Appends item after the last node by walking the Next fields; the item's own Next must
    // already be null, or its old chain comes along, which is why the relinking code clears Next
    // first.
    template <class T>
    static void link(T *&head, T *item) {
        T **at = &head;
        while (*at)
            at = &(*at)->Next;
        *at = item;
    }

    std::string calls() { return FakeUpkeepCalls(); }

    std::unique_ptr<TSharedGlobal> g_;
    std::vector<TBaseModuleEntry> hardMods_, chanMods_, softMods_, dataMods_;
    // Deques keep the addresses of earlier records as new ones are added, and the lists and arrays
    // point at them.
    std::deque<_netnode> nodes_;
    std::deque<_genhard> boards_;
    std::deque<_genchan> chans_;
    std::deque<_gensoft> softs_;
    std::deque<_gendata> datas_;
    std::deque<std::string> idText_;
    std::vector<char **> idLists_;
};

const float kRate100 = 100.0f;
const float kRate200 = 200.0f;
// NaN compares unequal to every rate, itself included.
const float kNaN = NAN;

// After the five updates each array holds one entry per list item in list order, and the ID arrays
// point at the items' own fields, checked by pointer equality rather than text.
TEST_F(Upkeep, ArraysFollowEachListInOrder) {
    addNode("10.0.0.1");
    addNode("10.0.0.2");
    addBoard("HLS1", true);
    addChan("C1", "HLS1.c1");
    addChan("C2", "HLS1.c2");
    addChan("C3", "HLS1.c3");
    addSoft("S1", 0, false, 1, nullptr);
    addData("D1", 0, "n/a", false, 1, nullptr);
    addData("D2", 1, "MPB.o1", true, 1, nullptr);

    UpdateGlbNodeList(g_.get());
    UpdateGlbHardList(g_.get());
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    UpdateGlbSoftList(g_.get(), 0, nullptr);
    UpdateGlbDataList(g_.get());

    ASSERT_EQ(g_->NumNodes, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(g_->NodeItems[i], &nodes_[i]);
        EXPECT_EQ(g_->NodeNames[i], nodes_[i].NodeName);
    }
    ASSERT_EQ(g_->NumHard, 1);
    EXPECT_EQ(g_->HardItems[0], &boards_[0]);
    EXPECT_EQ(g_->HardIDs[0], boards_[0].BoardID);
    ASSERT_EQ(g_->NumChan, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_->ChanItems[i], &chans_[i]);
        EXPECT_EQ(g_->ChanIDs[i], chans_[i].IDs[0]);
        EXPECT_EQ(g_->ChanConnIDs[i], chans_[i].ConnID);
        EXPECT_EQ(g_->ChanNodeAddrs[i], chans_[i].NodeName);
    }
    ASSERT_EQ(g_->NumSoft, 1);
    EXPECT_EQ(g_->SoftItems[0], &softs_[0]);
    EXPECT_EQ(g_->SoftIDs[0], softs_[0].IDs[0]);
    ASSERT_EQ(g_->NumData, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(g_->DataItems[i], &datas_[i]);
        EXPECT_EQ(g_->DataIDs[i], datas_[i].ID);
        EXPECT_EQ(g_->DataConnIDs[i], datas_[i].Connector);
        EXPECT_EQ(g_->DataNodeAddrs[i], datas_[i].NodeName);
    }

    // Taking an item out and updating again gives fresh arrays of the new length.
    chans_[0].Next = nullptr; // list is now C1 only
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    ASSERT_EQ(g_->NumChan, 1);
    EXPECT_EQ(g_->ChanItems[0], &chans_[0]);
}

TEST_F(Upkeep, EmptyListsHaveNoArraysAndStillRepairAvailability) {
    addBoard("HLS1", true);
    addChan("C1", "HLS1.c1");
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    UpdateGlbHardList(g_.get());
    ASSERT_NE(g_->ChanItems, nullptr);

    // Emptying the lists and updating with the rates flag set must free the arrays, leave every
    // count at zero and call no operation.
    g_->ChanList = nullptr;
    g_->HardList = nullptr;
    FakeUpkeepClear();
    UpdateGlbChanList(g_.get(), 1, nullptr, nullptr);
    UpdateGlbHardList(g_.get());
    UpdateGlbNodeList(g_.get());
    UpdateGlbSoftList(g_.get(), 1, nullptr);
    UpdateGlbDataList(g_.get());
    EXPECT_EQ(g_->NumChan, 0);
    EXPECT_EQ(g_->NumHard, 0);
    EXPECT_EQ(g_->NumNodes, 0);
    EXPECT_EQ(g_->NumSoft, 0);
    EXPECT_EQ(g_->NumData, 0);
    void *arrays[] = {g_->NodeNames, g_->HardIDs, g_->ChanConnIDs, g_->DataConnIDs, g_->ChanNodeAddrs,
                      g_->DataNodeAddrs, g_->ChanIDs, g_->SoftIDs, g_->DataIDs, g_->NodeItems,
                      g_->HardItems, g_->ChanItems, g_->SoftItems, g_->DataItems};
    for (void *a : arrays)
        EXPECT_EQ(a, nullptr);
    EXPECT_EQ(calls(), "");

    // With boards but no channels the boards are still reset.
    g_->HardList = &boards_[0];
    UpdateGlbHardList(g_.get());
    // Boards alone still get both resets, in-availability first.
    EXPECT_EQ(calls(), "ResetInAvail HLS1\nResetOutAvail HLS1\n");
}

// The wanted order: every loaded board's ResetInAvail, then each channel's SetUnAvail, then every
// loaded board's ResetOutAvail, then SetUnAvail for each data mode with a connector. NEW is
// skipped as not loaded, and D1 with "n/a" takes none.
TEST_F(Upkeep, HardwareUpdateResetsLoadedBoardsThenChannelsAndDataModesClaim) {
    addBoard("HLS1", true);
    addBoard("NEW", false); // its Init has not run: nothing may be called on it
    addBoard("MPB1", true);
    addChan("C1", "HLS1.c1");
    addChan("C2", "HLS1.c2");
    addData("D1", 0, "n/a", false, 1, nullptr);
    addData("DO1", 1, "MPB1.o1", true, 1, nullptr);
    UpdateGlbHardList(g_.get());
    EXPECT_EQ(calls(), "ResetInAvail HLS1\nResetInAvail MPB1\n"
                       "SetUnAvail C1\nSetUnAvail C2\n"
                       "ResetOutAvail HLS1\nResetOutAvail MPB1\n"
                       "SetUnAvail DO1\n");
    EXPECT_EQ(g_->NumHard, 3);

    FakeUpkeepClear();
    UpdateGlbDataList(g_.get());
    // The data update repeats only the output half: the boards' ResetOutAvail and the data modes'
    // claims.
    EXPECT_EQ(calls(), "ResetOutAvail HLS1\nResetOutAvail MPB1\nSetUnAvail DO1\n");
}

// One case of the rate carry-over: rates is the flag passed to UpdateGlbChanList, softChanged and
// dataChanged the flags it must report.
struct ChanRatesCase {
    const char *what;
    int rates;
    bool withSoft;
    const float *softTarget; // rate the computed channel's SetRate sets (null: unchanged)
    bool withData;
    const float *dataTarget;
    int softChanged;
    int dataChanged;
    const char *calls; // after the channels' SetUnAvail
};

// gtest prints only the case name in failures, not the raw bytes of the struct.
void PrintTo(const ChanRatesCase &c, std::ostream *os) {
    *os << c.what;
}

class ChanListRates : public Upkeep, public ::testing::WithParamInterface<ChanRatesCase> {};

TEST_P(ChanListRates, ReportsWhatChanged) {
    const ChanRatesCase &c = GetParam();
    addChan("C1", "HLS1.c1");
    if (c.withSoft) {
        addSoft("S1", 0, true, 100.0f, c.softTarget);
        addSoft("S2", 0, false, 100.0f, nullptr);
    }
    if (c.withData) {
        addData("D1", 0, "n/a", false, 100.0f, c.dataTarget);
        addData("D2", 1, "n/a", true, 100.0f, &kRate200); // own rate: left alone
    }
    // The flags start at 7 so that every case shows the call wrote them, a 0 included.
    int softChanged = 7, dataChanged = 7;
    // With the flag clear no rate operation runs. With it set S1, which inherits, gets SetInherit
    // then SetRate, S2 only SetRate, and D1 GENDATASetRate. A flag is 1 when a rate differs after
    // its SetRate, e.g. 100 to 200, and NaN counts as a change.
    UpdateGlbChanList(g_.get(), c.rates, &softChanged, &dataChanged);
    EXPECT_EQ(softChanged, c.softChanged);
    EXPECT_EQ(dataChanged, c.dataChanged);
    EXPECT_EQ(calls(), std::string("SetUnAvail C1\n") + c.calls);
    if (c.withData) {
        // D2 has its own rate, so no SetRate runs on it and it keeps 100 even though its Params
        // point at 200.
        EXPECT_EQ(datas_[1].SampleRate, 100.0f);
    }
}

const char kSoftCalls[] = "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChanListRates,
    ::testing::Values(
        ChanRatesCase{"rates flag clear", 0, true, &kRate200, true, &kRate200, 0, 0, ""},
        ChanRatesCase{"same rates", 1, true, &kRate100, true, &kRate100, 0, 0,
                      "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n"
                      "GENDATASetRate D1 owner=1 arg=0\n"},
        ChanRatesCase{"computed rate changes", 1, true, &kRate200, true, &kRate100, 1, 0,
                      "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n"
                      "GENDATASetRate D1 owner=1 arg=0\n"},
        ChanRatesCase{"data rate changes", 1, true, &kRate100, true, &kRate200, 0, 1,
                      "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n"
                      "GENDATASetRate D1 owner=1 arg=0\n"},
        ChanRatesCase{"an unordered rate counts as a change", 1, true, &kNaN, true, &kNaN, 1, 1,
                      "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n"
                      "GENDATASetRate D1 owner=1 arg=0\n"},
        ChanRatesCase{"no computed channels", 1, false, nullptr, true, &kRate200, 0, 1,
                      "GENDATASetRate D1 owner=1 arg=0\n"},
        ChanRatesCase{"no data modes", 1, true, &kRate200, false, nullptr, 1, 0, kSoftCalls}),
    NameByWhat());

TEST_F(Upkeep, SoftListReportsOnlyDataModeRateChanges) {
    struct {
        int rates;
        const float *dataTarget;
        int expect;
        const char *calls;
    } cases[] = {
        {1, &kRate200, 1, "SetInherit S1\nSetRate S1 owner=1 arg=0\nGENDATASetRate D1 owner=1 arg=0\n"},
        {1, &kRate100, 0, "SetInherit S1\nSetRate S1 owner=1 arg=0\nGENDATASetRate D1 owner=1 arg=0\n"},
        {0, &kRate200, 0, "SetInherit S1\nSetRate S1 owner=1 arg=0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.calls);
        softs_.clear();
        datas_.clear();
        g_->SoftList = nullptr;
        g_->DataList = nullptr;
        // S1 changes from 100 to 200 in every case, yet the reported flag follows D1 alone; with
        // the flag clear data modes get no call and the flag is 0.
        addSoft("S1", 0, true, 100.0f, &kRate200); // its own rate always changes
        addData("D1", 0, "n/a", false, 100.0f, c.dataTarget);
        FakeUpkeepClear();
        int changed = 7;
        UpdateGlbSoftList(g_.get(), c.rates, &changed);
        EXPECT_EQ(changed, c.expect);
        EXPECT_EQ(calls(), c.calls);
        // The 200 in the third case as well shows that computed channels get SetRate even with the
        // rates flag clear.
        EXPECT_EQ(softs_[0].SampleRate, 200.0f);
        EXPECT_EQ(g_->NumSoft, 1);
    }
}

TEST_F(Upkeep, DigitalOutputDataModesFollowTheFrameRate) {
    addData("D1", 0, "n/a", false, 1, nullptr);
    addData("DO1", 1, "MPB1.o1", true, 1, nullptr);
    addData("D2", 0, "n/a", false, 1, nullptr);
    addData("DO2", 1, "MPB1.o2", true, 1, nullptr);
    addData("DIO1", 2, "DIO1.o1", true, 1, nullptr);
    addData("LIKE", 4, "n/a", true, 1, nullptr);
    addData("UDB1", 3, "UDB1.o1", true, 1, nullptr);
    // Only the three digital output types, indexes 1 to 3, get a set-rate then a verify, in list
    // order; type 0 data modes and the look-alike at index 4, which has no operations, get
    // nothing.
    UpdateDMFrameRateDepends(g_.get());
    EXPECT_EQ(calls(), "DigSetRate DO1\nVerify DO1 owner=1 flag\nDigSetRate DO2\nVerify DO2 owner=1 flag\n"
                       "DioSetRate DIO1\nDioVerify DIO1 owner=1 flag\nUdbSetRate UDB1\nUdbVerify UDB1 owner=1 flag\n");
}

TEST_F(Upkeep, NewChannelRecordStartsClearAndGoesThroughItsType) {
    // chan is preset to a junk pointer so the test proves the call overwrote it.
    _genchan *chan = reinterpret_cast<_genchan *>(1);
    ASSERT_EQ(InitQEMChanMode(0, g_.get(), &chan), 1);
    ASSERT_NE(chan, nullptr);
    EXPECT_EQ(calls(), "Init UPK_CH\n");
    EXPECT_EQ(chan->Next, nullptr);
    EXPECT_EQ(chan->Shared, g_.get());
    EXPECT_EQ(chan->TypeIdx, 0);
    // Shared, TypeIdx and Prefix come from the call's arguments and the channel table; the rest
    // starts as the type's Init left it.
    EXPECT_EQ(chan->Prefix, g_->ChanMods[0].prefix);
    // The type's defaults stay, except the four a new channel must start without.
    EXPECT_STREQ(chan->Units, "volts");
    EXPECT_EQ(chan->ObjectID, 0);
    EXPECT_EQ(chan->TransducerID, 0);
    EXPECT_STREQ(chan->LongUnits, "");
    EXPECT_STREQ(chan->LongDescription, "");
    EXPECT_EQ(FakeUpkeepLive(), 1);

    snprintf(chan->ConnID, sizeof chan->ConnID, "%s", "HLS1.c9");
    // Destroy is recorded with the ConnID set after creation, and the live count drops back to 0;
    // a null record is accepted with no call.
    DestQEMChanMode(chan);
    EXPECT_EQ(calls(), "Init UPK_CH\nDestroy HLS1.c9\n");
    EXPECT_EQ(FakeUpkeepLive(), 0);
    DestQEMChanMode(nullptr);
}

TEST_F(Upkeep, NewChannelOfAnUnknownTypeIsRefused) {
    // -1, 2, one past the two channel types, and 1000 are refused with 0 and a null record; a null
    // global or a null out pointer gives 0 too, and no operation runs.
    for (int index : {-1, 2, 1000}) {
        _genchan *chan = reinterpret_cast<_genchan *>(1);
        EXPECT_EQ(InitQEMChanMode(index, g_.get(), &chan), 0) << index;
        EXPECT_EQ(chan, nullptr);
    }
    _genchan *chan = reinterpret_cast<_genchan *>(1);
    EXPECT_EQ(InitQEMChanMode(0, nullptr, &chan), 0);
    EXPECT_EQ(InitQEMChanMode(0, g_.get(), nullptr), 0);
    EXPECT_EQ(calls(), "");
}

// Prints the notification text to stderr, where the death test matches the name of the missing
// operation.
int notifyToStderr(HWND, const char *text, const char *, UINT) {
    fprintf(stderr, "NOTIFY %s\n", text);
    return QEM_ANSWER_OK;
}

// A load links each item at the tail of its list and calls the added-item upkeep. The
// arrays end as a whole update leaves them; the first item upkeeps the whole list, each
// later one runs only its own operations.
TEST_F(Upkeep, ItemsAddedOneByOneReachTheArraysOfAWholeUpdate) {
    addBoard("HLS1", true);
    addBoard("MPB1", true);
    UpdateGlbHardList(g_.get());
    auto expectArrays = [this] {
        ASSERT_EQ(g_->NumChan, chans_.size());
        for (size_t i = 0; i < chans_.size(); ++i) {
            EXPECT_EQ(g_->ChanItems[i], &chans_[i]);
            EXPECT_EQ(g_->ChanIDs[i], chans_[i].IDs[0]);
            EXPECT_EQ(g_->ChanConnIDs[i], chans_[i].ConnID);
            EXPECT_EQ(g_->ChanNodeAddrs[i], chans_[i].NodeName);
        }
    };
    // Adds channel C<n>, n being the count plus one, and announces how many more will follow.
    auto add = [this](int more) {
        const std::string n = std::to_string(chans_.size() + 1);
        UpdateGlbChanAdded(g_.get(), addChan(("C" + n).c_str(), ("HLS1.c" + n).c_str()), more);
    };
    FakeUpkeepClear();
    // Announcing 2, 1, 0: the first add upkeeps the whole list, resetting both boards, and each
    // later add only marks its own channel.
    for (int more = 2; more >= 0; --more)
        add(more);
    EXPECT_EQ(calls(), "ResetInAvail HLS1\nResetInAvail MPB1\nSetUnAvail C1\nSetUnAvail C2\nSetUnAvail C3\n");
    expectArrays();
    // More items than announced: the arrays grow (an overrun shows under the sanitizer).
    for (int i = 0; i < 40; ++i)
        add(0);
    expectArrays();
    // A whole update leaves arrays without room: the next item upkeeps the whole list again.
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    FakeUpkeepClear();
    // 3 plus 40 channels came before, so this add makes C44 and, after the whole update, upkeeps
    // the whole list again from the board resets on.
    add(5);
    expectArrays();
    const std::string after = calls();
    EXPECT_EQ(after.rfind("ResetInAvail HLS1\nResetInAvail MPB1\nSetUnAvail C1\n", 0), 0u) << after;
    EXPECT_NE(after.find("SetUnAvail C44\n"), std::string::npos) << after;

    // Data modes: a data mode without a connector takes none.
    FakeUpkeepClear();
    // D2 has "n/a" as connector, so only D1 and D3 are marked after the output resets.
    UpdateGlbDataAdded(g_.get(), addData("D1", 0, "MPB1.o1", false, 1, nullptr), 2);
    UpdateGlbDataAdded(g_.get(), addData("D2", 0, "n/a", false, 1, nullptr), 1);
    UpdateGlbDataAdded(g_.get(), addData("D3", 0, "MPB1.o2", false, 1, nullptr), 0);
    EXPECT_EQ(calls(), "ResetOutAvail HLS1\nResetOutAvail MPB1\nSetUnAvail D1\nSetUnAvail D3\n");
    ASSERT_EQ(g_->NumData, 3u);
    for (size_t i = 0; i < datas_.size(); ++i) {
        EXPECT_EQ(g_->DataItems[i], &datas_[i]);
        EXPECT_EQ(g_->DataIDs[i], datas_[i].ID);
        EXPECT_EQ(g_->DataConnIDs[i], datas_[i].Connector);
        EXPECT_EQ(g_->DataNodeAddrs[i], datas_[i].NodeName);
    }
}

// A load adds its channels one by one into arrays with room, then reorders the list and
// updates it as a whole: the arrays, the connector marks and the indexed lookups follow
// the new order (a shorter list included), and an item added after that still reaches
// the arrays.
TEST_F(Upkeep, WholeUpdateAfterItemsAddedFollowsTheReorderedList) {
    addBoard("HLS1", true);
    UpdateGlbHardList(g_.get());
    // Indexing is on, so GetChanIDIdx in expect answers through the indexes.
    IndexGlbLists(g_.get(), 1);
    const char *const names[] = {"C1", "C2", "C3", "C4", "C5"};
    // Announcing 8 down to 4 more than will come leaves the arrays with spare room.
    for (int i = 0; i < 5; ++i)
        UpdateGlbChanAdded(g_.get(), addChan(names[i], (std::string("HLS1.c") + names[i]).c_str()), 8 - i);
    // The order a list holds; each case gives it as positions in chans_.
    auto relink = [this](const std::vector<size_t> &order) {
        g_->ChanList = nullptr;
        for (size_t k : order)
            chans_[k].Next = nullptr;
        for (size_t k : order)
            link(g_->ChanList, &chans_[k]);
    };
    auto expect = [this](const std::vector<size_t> &order) {
        ASSERT_EQ(g_->NumChan, order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            const _genchan &c = chans_[order[i]];
            EXPECT_EQ(g_->ChanItems[i], &c) << i;
            EXPECT_EQ(g_->ChanIDs[i], c.IDs[0]) << i;
            EXPECT_EQ(g_->ChanConnIDs[i], c.ConnID) << i;
            EXPECT_EQ(g_->ChanNodeAddrs[i], c.NodeName) << i;
            EXPECT_EQ(GetChanIDIdx(c.IDs[0], g_.get()), static_cast<int>(i)) << c.IDs[0];
        }
    };
    // A permutation, a shorter list of three, a single item, and the original order.
    const std::vector<std::vector<size_t>> orders = {{4, 2, 0, 3, 1}, {1, 3, 0}, {2}, {0, 1, 2, 3, 4}};
    for (const auto &order : orders) {
        relink(order);
        FakeUpkeepClear();
        UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
        expect(order);
        std::string marks = "ResetInAvail HLS1\n";
        for (size_t k : order)
            marks += std::string("SetUnAvail ") + chans_[k].IDs[0] + "\n";
        EXPECT_EQ(calls(), marks);
        // Channels left out must not be found, so indexes of an earlier order do not survive.
        for (size_t k = 0; k < 5; ++k) {
            if (std::find(order.begin(), order.end(), k) == order.end()) {
                EXPECT_EQ(ChanIDExists(chans_[k].IDs[0], g_.get()), 0) << k;
            }
        }
    }
    // After the last whole update, in the original order, C6 added with nothing announced still
    // reaches position 5.
    UpdateGlbChanAdded(g_.get(), addChan("C6", "HLS1.c6"), 0);
    expect({0, 1, 2, 3, 4, 5});
    IndexGlbLists(g_.get(), 0);
}

// S1 inherits and gets its rate of 100, S2 gets 200 without SetInherit, and S3 keeps 1 because its
// Parms are null.
TEST_F(Upkeep, AddedComputedChannelTakesItsOwnInheritanceAndRate) {
    UpdateGlbSoftAdded(g_.get(), addSoft("S1", 0, true, 1, &kRate100), 2);
    UpdateGlbSoftAdded(g_.get(), addSoft("S2", 0, false, 1, &kRate200), 1);
    UpdateGlbSoftAdded(g_.get(), addSoft("S3", 0, true, 1, nullptr), 0);
    EXPECT_EQ(calls(), "SetInherit S1\nSetRate S1 owner=1 arg=0\nSetRate S2 owner=1 arg=0\n"
                       "SetInherit S3\nSetRate S3 owner=1 arg=0\n");
    EXPECT_EQ(softs_[0].SampleRate, 100.0f);
    EXPECT_EQ(softs_[1].SampleRate, 200.0f);
    EXPECT_EQ(softs_[2].SampleRate, 1.0f);
    ASSERT_EQ(g_->NumSoft, 3u);
    for (size_t i = 0; i < softs_.size(); ++i) {
        EXPECT_EQ(g_->SoftItems[i], &softs_[i]);
        EXPECT_EQ(g_->SoftIDs[i], softs_[i].IDs[0]);
    }
}

// While a load keeps the indexes, every lookup answers as the scan of the arrays does:
// the first item (and its first position) that has an ID, items added since, an ID
// changed in place, and arrays that a caller put in place.
TEST_F(Upkeep, IndexedLookupsAnswerAsTheArraysDo) {
    // Channel A has IDs A, A2 and Dup, channel B Dup and B, computed channel Dup2 has A2 as well,
    // and two data modes share D1: the lookups must pick the first item and its first position.
    _genchan *a = addChan("A", "x.c1");
    a->NumIDs = 3;
    a->IDs = ids({"A", "A2", "Dup"});
    _genchan *b = addChan("B", "x.c2");
    b->NumIDs = 2;
    b->IDs = ids({"Dup", "B"});
    b->SampleRate = 7;
    addSoft("S1", 0, false, 3, nullptr);
    _gensoft *s = addSoft("Dup2", 0, false, 4, nullptr);
    s->NumIDs = 2;
    s->IDs = ids({"Dup2", "A2"});
    addData("D1", 0, "n/a", false, 1, nullptr);
    addData("D1", 0, "n/a", false, 1, nullptr);
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    UpdateGlbSoftList(g_.get(), 0, nullptr);
    UpdateGlbDataList(g_.get());
    // C9, S9 and D9 are added later, so their answers change; "none" and the empty ID are never
    // found.
    const char *const queried[] = {"A", "A2", "Dup", "B", "S1", "Dup2", "D1", "C9", "S9", "D9", "none", ""};
    auto answers = [this, &queried] {
        std::string out;
        for (const char *id : queried) {
            char *first = nullptr;
            int pos = -1;
            float rate = -1;
            out += id;
            out += " chan=" + std::to_string(GetChanIDInfo(id, g_.get(), &first, &pos));
            out += std::string(" first=") + (first ? first : "-") + " pos=" + std::to_string(pos);
            first = nullptr;
            pos = -1;
            out += " soft=" + std::to_string(GetSoftIDInfo(id, g_.get(), &first, &pos));
            out += std::string(" first=") + (first ? first : "-") + " pos=" + std::to_string(pos);
            out += " data=" + std::to_string(GetDataIDIdx(id, g_.get()));
            out += " rate=" + std::to_string(GetChanSampRate(id, g_.get(), &rate)) + "/" + std::to_string(rate) + "\n";
        }
        return out;
    };
    auto addAll = [this] {
        UpdateGlbChanAdded(g_.get(), addChan("C9", "x.c9"), 0);
        UpdateGlbSoftAdded(g_.get(), addSoft("S9", 0, false, 9, nullptr), 0);
        UpdateGlbDataAdded(g_.get(), addData("D9", 0, "n/a", false, 1, nullptr), 0);
    };
    // Answers are first taken by scanning, before and after the additions; ASSERT_NE proves the
    // additions show in the answers.
    IndexGlbLists(g_.get(), 0);
    const std::string before = answers();
    addAll();
    const std::string scanned = answers();
    ASSERT_NE(before, scanned);

    // The same lists again, added while indexed.
    chans_.pop_back();
    softs_.pop_back();
    datas_.pop_back();
    chans_.back().Next = nullptr;
    softs_.back().Next = nullptr;
    datas_.back().Next = nullptr;
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    UpdateGlbSoftList(g_.get(), 0, nullptr);
    UpdateGlbDataList(g_.get());
    IndexGlbLists(g_.get(), 1);
    EXPECT_EQ(answers(), before);
    addAll();
    EXPECT_EQ(answers(), scanned);

    // The second ID of A becomes "Z2" in place, 3 bytes with the terminator: the channel lookup no
    // longer finds A2, while computed channel Dup2, at index 1, still does.
    snprintf(a->IDs[1], 3, "%s", "Z2");
    EXPECT_EQ(GetChanIDIdx("A2", g_.get()), -1);
    EXPECT_EQ(GetSoftIDIdx("A2", g_.get()), 1);
    // The caller swaps in an array holding only B: lookups follow it, B at 0 and A not found; the
    // original array is put back before TearDown frees it.
    std::vector<_genchan *> own = {b};
    _genchan **kept = g_->ChanItems;
    g_->ChanItems = own.data();
    g_->NumChan = 1;
    EXPECT_EQ(GetChanIDIdx("B", g_.get()), 0);
    EXPECT_EQ(GetChanIDIdx("A", g_.get()), -1);
    g_->ChanItems = kept;
    IndexGlbLists(g_.get(), 0);
}

// Every ID lookup of one ID, as one line.
std::string lookupLine(TSharedGlobal *g, const std::string &id) {
    // Every out value is reset before each call, so a lookup that leaves one unset shows "-" or
    // -1.
    char *first = nullptr;
    int pos = -1;
    std::string out = id + " chan=" + std::to_string(GetChanIDInfo(id.c_str(), g, &first, &pos));
    out += std::string(" first=") + (first ? first : "-") + " pos=" + std::to_string(pos);
    first = nullptr;
    pos = -1;
    out += " soft=" + std::to_string(GetSoftIDInfo(id.c_str(), g, &first, &pos));
    out += std::string(" first=") + (first ? first : "-") + " pos=" + std::to_string(pos);
    first = nullptr;
    pos = -1;
    out += " either=" + std::to_string(GetProfOnode(id.c_str(), g, &first, &pos));
    out += std::string(" first=") + (first ? first : "-") + " pos=" + std::to_string(pos);
    out += " data=" + std::to_string(GetDataIDIdx(id.c_str(), g));
    out += " exists=" + std::to_string(ChanIDExists(id.c_str(), g)) + std::to_string(SoftIDExists(id.c_str(), g)) +
           std::to_string(DataIDExists(id.c_str(), g));
    float rate = -1;
    out += " rate=" + std::to_string(GetChanSampRate(id.c_str(), g, &rate)) + "/" + std::to_string(rate);
    int32_t logical = -1, message = -1, type = -1;
    char *node = nullptr;
    out += " props=" + std::to_string(GetChanInputProps(id.c_str(), g, &logical, &message, &node, &type)) + "/" +
           std::to_string(logical) + (node ? node : "-") + "\n";
    return out;
}

// Lists of a load's size make the indexes grow many times over and run into one
// another; their answers are still those of the arrays, also after the whole list is
// rebuilt in another order and after IDs changed in place (their old texts are asked).
TEST_F(Upkeep, IndexedLookupsOfLongListsAnswerAsTheScan) {
    constexpr int kChans = 1000, kSofts = 200, kDatas = 200;
    std::vector<std::string> queried = {"", "X", "C", "C1000", "S-1", "AnIdOfSixteenCh", "K0"};
    IndexGlbLists(g_.get(), 1);
    for (int i = 0; i < kChans; ++i) {
        std::string id = "C" + std::to_string(i);
        // Now and then an ID that an earlier channel has already.
        if (i % 101 == 100)
            id = "C" + std::to_string(i - 50);
        _genchan *c = addChan(id.c_str(), "x.c1");
        c->SampleRate = static_cast<float>(i);
        // Every seventh channel has three IDs, e.g. channel 14 has C14, K7 and Long14Identifier.
        if (i % 7 == 0) {
            c->NumIDs = 3;
            c->IDs = ids({id, "K" + std::to_string(i / 2), "Long" + std::to_string(i) + "Identifier"});
        }
        // more counts down to 0 at the last channel, so the arrays are sized from the announcement
        // and grow as the list does.
        UpdateGlbChanAdded(g_.get(), c, kChans - 1 - i);
        queried.push_back(id);
        queried.push_back("Long" + std::to_string(i) + "Identifier");
    }
    for (int i = 0; i < kSofts; ++i) {
        // Some computed channels share an ID with a transducer channel.
        const std::string id = i % 13 == 0 ? "K" + std::to_string(i) : "S" + std::to_string(i);
        UpdateGlbSoftAdded(g_.get(), addSoft(id.c_str(), 0, false, static_cast<float>(i), nullptr), kSofts - 1 - i);
        queried.push_back(id);
        queried.push_back("S" + std::to_string(i));
    }
    for (int i = 0; i < kDatas; ++i) {
        const std::string id = "D" + std::to_string(i % 150);
        UpdateGlbDataAdded(g_.get(), addData(id.c_str(), 0, "n/a", false, 1, nullptr), kDatas - 1 - i);
        queried.push_back(id);
    }
    auto answers = [this](const std::vector<std::string> &ids) {
        std::string out;
        for (const std::string &id : ids)
            out += lookupLine(g_.get(), id);
        return out;
    };
    // Takes the indexed answers, then the scanned ones with indexing off, compares them, and turns
    // indexing back on.
    auto expectAsScanned = [&](const std::vector<std::string> &ids) {
        const std::string indexed = answers(ids);
        IndexGlbLists(g_.get(), 0);
        EXPECT_EQ(indexed, answers(ids));
        IndexGlbLists(g_.get(), 1);
    };
    expectAsScanned(queried);

    // Reversed and rebuilt as a whole: the arrays are filled again in place.
    std::vector<_genchan *> order;
    for (_genchan *c = g_->ChanList; c != nullptr; c = c->Next)
        order.push_back(c);
    g_->ChanList = nullptr;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        (*it)->Next = nullptr;
        link(g_->ChanList, *it);
    }
    // The whole update fills the arrays again in reversed order; the first item is now the last
    // one added.
    UpdateGlbChanList(g_.get(), 0, nullptr, nullptr);
    ASSERT_EQ(g_->ChanItems[0], order.back());
    expectAsScanned(queried);

    // IDs changed in place after they were indexed: asked by their old texts, the
    // lookups go to the arrays, which may hold the text further on.
    // Each index is made again at its first lookup, before the change.
    EXPECT_EQ(ChanIDExists("C1", g_.get()), 1);
    EXPECT_EQ(SoftIDExists("S1", g_.get()), 1);
    EXPECT_EQ(DataIDExists("D1", g_.get()), 1);
    std::vector<std::string> renamed;
    for (int i = 0; i < kChans; i += 50) {
        renamed.push_back(chans_[i].IDs[0]);
        // Only the first letter changes, C0 becoming R0; renamed keeps the old texts, taken before
        // the change, to ask by.
        chans_[i].IDs[0][0] = 'R';
    }
    for (int i = 0; i < kSofts; i += 26) {
        renamed.push_back(softs_[i].IDs[0]);
        softs_[i].IDs[0][0] = 'T';
    }
    for (int i = 0; i < kDatas; i += 40) {
        renamed.push_back(datas_[i].ID);
        datas_[i].ID[0] = 'E';
    }
    expectAsScanned(renamed);
    IndexGlbLists(g_.get(), 0);
}

using UpkeepDeathTest = Upkeep;

TEST_F(UpkeepDeathTest, AMissingOperationEndsTheProcessNamingIt) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char *name;
        void (*run)(UpkeepDeathTest *);
    } cases[] = {
        {"UPK_SNSetRate", [](UpkeepDeathTest *t) {
             t->addSoft("S1", 1, true, 1, nullptr);
             UpdateGlbSoftList(t->g_.get(), 0, nullptr);
         }},
        {"UPK_NONEInit", [](UpkeepDeathTest *t) {
             _genchan *c = nullptr;
             InitQEMChanMode(1, t->g_.get(), &c);
         }},
        {"UPK_NONESetUnAvail", [](UpkeepDeathTest *t) {
             _genchan *c = t->addChan("C1", "X.c1");
             c->TypeIdx = 1;
             UpdateGlbChanList(t->g_.get(), 0, nullptr, nullptr);
         }},
        // A pass over a list finds an item's operation again when its type differs from
        // the item before: the first item's operation never serves the next type.
        {"UPK_SNSetRate", [](UpkeepDeathTest *t) {
             t->addSoft("S1", 0, true, 1, nullptr);
             t->addSoft("S2", 1, true, 1, nullptr);
             UpdateGlbSoftList(t->g_.get(), 0, nullptr);
         }},
        {"UPK_NONESetUnAvail", [](UpkeepDeathTest *t) {
             t->addChan("C1", "X.c1");
             t->addChan("C2", "X.c2")->TypeIdx = 1;
             UpdateGlbChanList(t->g_.get(), 0, nullptr, nullptr);
         }},
    };
    // Each statement loads the message table and sets the notifier inside the dying process only,
    // then runs one case; stderr must show NOTIFY followed by text containing the missing
    // operation's name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                TAPI_Unix_LoadStringTable((std::string(VESK_SOURCE_DIR) + "/platform/host/qemmsutl.msg").c_str());
                SetUserNotifyProc(notifyToStderr);
                c.run(this);
            },
            std::string("NOTIFY .*") + c.name);
    }
}

} // namespace
