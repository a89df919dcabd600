// The hardware query over a network whose devices run at different master rates: each node
// is asked on its own fake device, the differing rate is told, and the setup's hardware
// and master rate stay as they were.
#include "testctl_fixture.h"

#include "qemmsmain.h"

namespace {

using namespace testctl;

constexpr size_t kRateFlag = 12; // in the non-volatile block: set means 98304 per second

std::string nvAt(float rate) {
    std::string b = nvBlock();
    b[kRateFlag] = rate == 98304.0f ? 1 : 0;
    return b;
}

class QueryRates : public CtlFixture {
protected:
    void SetUp() override {
        CtlFixture::SetUp();
        in.host().lockNetwork(nullptr);
        IopSetTestPort(master.port());
        // The slave is listed first, so its rate is the reference and the master, queried
        // second, is the one found to differ.
        ASSERT_EQ(in.open("two.qem", qemfixture::setup(std::string(qemfixture::kHardMain) + "NumNetNodes=2\n",
                                                        qemfixture::node(1, "127.0.0.3", 2) +
                                                            qemfixture::node(2, "127.0.0.2", 3) +
                                                            qemfixture::hardware("127.0.0.2"))),
                  1)
            << in.log();
        ASSERT_NE(SharedGlobal.HardList, nullptr);
        IsDirty = 0;
        resetRecords();
    }
    void TearDown() override {
        EXPECT_EQ(master.failures(), "");
        EXPECT_EQ(slave.failures(), "");
        CtlFixture::TearDown();
    }
    // One node's query: the board list names one board of a kind the query drops (a
    // device's rate is read all the same), then the rate from the non-volatile block.
    static void queryScripts(FakeDevice &d, float rate) {
        d.add(cp().expect("N" + u8(1)).send(nvAt(rate)));
        d.add(cp().expect("Q").send(cstr("X1") + cstr("") + u8(3)).expect("N" + u8(1)).send(nvAt(rate)));
    }
    // The master, the resource node, is also asked for its data bases, of kinds 1, 4 and 5;
    // it has none.
    void masterScripts(float rate) {
        master.add(cp().expect("N" + u8(1)).send(nvAt(rate)));
        master.add(cp()
                       .expect("Q")
                       .send(cstr("X1") + cstr("") + u8(3))
                       .expect("N" + u8(1))
                       .send(nvAt(rate))
                       .expect("q" + u8(1))
                       .send(cstr(""))
                       .expect("q" + u8(4))
                       .send(cstr(""))
                       .expect("q" + u8(5))
                       .send(cstr("")));
    }
    // Every box told so far, a line each.
    std::string toldText() {
        std::string told;
        for (const auto &n : in.host().notices())
            told += n.text + "\n";
        return told;
    }
    FakeDevice master{"127.0.0.2", 0};
    FakeDevice slave{"127.0.0.3", master.port()};
    SteppedClock both{std::vector<const FakeDevice *>{&master, &slave}};
};

TEST_F(QueryRates, DifferingMasterRatesFailTheQueryAndKeepTheSetup) {
    struct Case {
        const char *name;
        float slaveRate, masterRate;
    } cases[] = {
        {"slave slower", 98304.0f, 100000.0f},
        {"slave faster", 100000.0f, 98304.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t m0 = master.sessions().size(), s0 = slave.sessions().size();
        queryScripts(slave, c.slaveRate);
        queryScripts(master, c.masterRate);
        int32_t replaced = 7;
        EXPECT_EQ(PHardMod->DoQuery(&replaced), 0);
        EXPECT_EQ(replaced, 0);
        EXPECT_TRUE(slave.wait_sessions(s0 + 2));
        EXPECT_TRUE(master.wait_sessions(m0 + 2));
        int inconsistent = 0;
        std::string told;
        for (const auto &n : in.host().notices()) {
            told += n.text + "\n";
            inconsistent +=
                n.text.find("The Master Sample Rates for the networked Vesks are not all the same!") != std::string::npos;
        }
        EXPECT_EQ(inconsistent, 1) << told;
        // Nothing of the query was taken over.
        ASSERT_NE(SharedGlobal.HardList, nullptr);
        EXPECT_STREQ(SharedGlobal.HardList->BoardID, "CON1");
        EXPECT_EQ(SharedGlobal.HardList->Next, nullptr);
        EXPECT_EQ(SharedGlobal.MasterSampleRate, 100000.0f);
        EXPECT_EQ(IsDirty, 0);
        expectCursorOnce();
        // The instructions file names both nodes, in the setup's order.
        const std::string info =
            qemfixture::readAll(std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/Vesk_FirmwareUpdateInfo.txt");
        const size_t a = info.find("*** For Network Node 127.0.0.3 :"), b = info.find("*** For Network Node 127.0.0.2 :");
        EXPECT_NE(a, std::string::npos) << info;
        EXPECT_NE(b, std::string::npos) << info;
        EXPECT_LT(a, b);
        resetRecords();
    }
}

TEST_F(QueryRates, EqualRatesGoOnToTheMastersDataBases) {
    for (float rate : {98304.0f, 100000.0f}) {
        SCOPED_TRACE(rate);
        const size_t m0 = master.sessions().size(), s0 = slave.sessions().size();
        queryScripts(slave, rate);
        masterScripts(rate);
        // Each node's dropped board is told; the queried network has no board the setup
        // has: taken over when asked.
        in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_OK, QEM_ANSWER_YES});
        int32_t replaced = 7;
        const int32_t result = PHardMod->DoQuery(&replaced);
        EXPECT_TRUE(slave.wait_sessions(s0 + 2));
        EXPECT_TRUE(master.wait_sessions(m0 + 2));
        const std::string told = toldText();
        EXPECT_EQ(told.find("Master Sample Rates"), std::string::npos) << told;
        EXPECT_EQ(result, 1) << told;
        EXPECT_EQ(replaced, 1) << told;
        EXPECT_EQ(SharedGlobal.MasterSampleRate, rate);
        EXPECT_EQ(SharedGlobal.HardList, nullptr);
        EXPECT_EQ(IsDirty, 1);
        expectCursorOnce();
        resetRecords();
    }
}

// A node without boards reports no rate: it neither sets the reference nor differs from it,
// wherever it stands in the list.
TEST_F(QueryRates, ANodeWithoutBoardsReportsNoRate) {
    for (float rate : {98304.0f, 100000.0f}) {
        SCOPED_TRACE(rate);
        const size_t m0 = master.sessions().size(), s0 = slave.sessions().size();
        slave.add(cp().expect("N" + u8(1)).send(nvAt(rate)));
        slave.add(cp().expect("Q").send(cstr("")));
        masterScripts(rate);
        in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_YES});
        int32_t replaced = 7;
        const int32_t result = PHardMod->DoQuery(&replaced);
        EXPECT_TRUE(slave.wait_sessions(s0 + 2));
        EXPECT_TRUE(master.wait_sessions(m0 + 2));
        const std::string told = toldText();
        EXPECT_EQ(told.find("Master Sample Rates"), std::string::npos) << told;
        EXPECT_EQ(result, 1) << told;
        EXPECT_EQ(replaced, 1) << told;
        EXPECT_EQ(SharedGlobal.MasterSampleRate, rate);
        EXPECT_EQ(SharedGlobal.HardList, nullptr);
        expectCursorOnce();
        resetRecords();
    }
}

// The check of the setup's hardware before a test: a node without boards reports no rate
// (0), which is no master rate to differ from the setup's.
TEST_F(QueryRates, TheSetupCheckTakesANodeWithoutBoardsAsNoRate) {
    _genhard *hard = SharedGlobal.HardList;
    SharedGlobal.HardList = nullptr; // the setup has no board either
    for (FakeDevice *d : {&slave, &master}) {
        d->add(cp().expect("N" + u8(1)).send(nvAt(100000.0f)));
        d->add(cp().expect("Q").send(cstr("")));
    }
    const int32_t ok = PHardMod->VerifyKIVHardList();
    SharedGlobal.HardList = hard;
    EXPECT_TRUE(slave.wait_sessions(2));
    EXPECT_TRUE(master.wait_sessions(2));
    const std::string told = toldText();
    EXPECT_EQ(ok, 1) << told;
    EXPECT_EQ(told, "");
}

// A data base request the resource node refuses (it drops the link) fails the query: the
// link failure is told and nothing of the query is taken over.
TEST_F(QueryRates, ARefusedDataBaseRequestFailsTheQuery) {
    queryScripts(slave, 100000.0f);
    master.add(cp().expect("N" + u8(1)).send(nvAt(100000.0f)));
    master.add(cp()
                   .expect("Q")
                   .send(cstr("X1") + cstr("") + u8(3))
                   .expect("N" + u8(1))
                   .send(nvAt(100000.0f))
                   .expect("q" + u8(1))
                   .send(cstr(""))
                   .expect("q" + u8(4))
                   .cut());
    in.host().scriptAnswers({QEM_ANSWER_OK, QEM_ANSWER_OK, QEM_ANSWER_OK, QEM_ANSWER_OK});
    int32_t replaced = 7;
    const int32_t result = PHardMod->DoQuery(&replaced);
    EXPECT_TRUE(slave.wait_sessions(2));
    EXPECT_TRUE(master.wait_sessions(2));
    const std::string told = toldText();
    EXPECT_EQ(result, 0) << told;
    EXPECT_EQ(replaced, 0);
    EXPECT_NE(told.find("Communications I/O link read error"), std::string::npos) << told;
    // Nothing of the query was taken over.
    ASSERT_NE(SharedGlobal.HardList, nullptr);
    EXPECT_STREQ(SharedGlobal.HardList->BoardID, "CON1");
    EXPECT_EQ(IsDirty, 0);
}

} // namespace
