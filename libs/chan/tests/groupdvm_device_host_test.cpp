// The group meter against the fake device on the high-level type's own blocks: the start,
// reads in both units, the stop, a failed read, and the refusals of a meter on the
// device's resident setup.
#include <sys/stat.h>

#include "chan_fixture.h"

namespace {

using namespace chantest;

class Meter : public DeviceChanTest {
protected:
    std::vector<std::string> extraLibs() const override { return {QEMFAKEXDCR_PATH}; }
    void SetUp() override {
        DeviceChanTest::SetUp();
        UsePreferenceNode(g.get());
        host.setStrict(true);
        snprintf(g->Paths[0], QEM_PATH_LEN, "%s", tmp.c_str());
    }
    void TearDown() override {
        g->ChanMods = nullptr;
        g->NumChanMods = 0;
        EXPECT_TRUE(host.unscripted().empty());
        DeviceChanTest::TearDown();
    }
    // Two high-level channels on HLB1, the first calibrated; a bit-wise input the meter
    // cannot show.
    void channels() {
        Chan *a = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 100);
        add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H2", "HLB1.c02", "Node1", 100);
        add("XDMS_DIGBWI", 106, sizeof(_digbwixdcr), "D1", "MPB.b01", "Node1");
        a->gen()->CalSlope = 2.0f;
        a->gen()->CalIntercept = 1.0f;
        snprintf(a->c.CalDate, sizeof a->c.CalDate, "01/02/26");
    }
    // Status read, setup check, node open, board check, blocks and the start; the control
    // session stays open with what follows.
    FakeDevice::Script created() {
        ScriptNodeOpen(device);
        device.add(cp().expect("?").send(StatusBlock()));
        device.add(cp().expect("?").send(StatusBlock()));
        device.add(cp().expect("N" + u8(1)).send(NvBlock()));
        ScriptNodeOpen(device);
        FakeDevice::Script s = cp();
        boards(s, {{"HLB1", 0}});
        boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
        std::string blocks;
        for (size_t i = 0; i < 2; ++i) {
            std::string b(KIV_HILEV_XDCR_SIZE, '\0');
            CHN(HiLevXdcrConstruct)(&chans[i]->c, chans[i]->rec.data(), 1000, b.data());
            blocks += b;
        }
        s.expect("T" + u8(2) + u8(2) + devs() + blocks).send(u8(0));
        s.expect("A" + u8(2) + u8(2) + devs() + ablock(0, 100, 2, 1, 0) + ablock(-10, 10, 1, 0, 0)).send(u8(0));
        device.add(s);
        return cp()
            .expect("O" + u8(2))
            .send(u8(1))
            .expect("S" + u8(2) + u8(0) + devs())
            .send(u8(0))
            .expect("O" + u8(1))
            .send(u8(1));
    }
    static std::string devs() { return u8(1) + dev("HLB1", {3}) + u8(0); }
    // The device's resident setup: run parameters, then the stored file.
    void stored(const std::string &setup) {
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(2000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(setup.size())));
        device.add(cp()
                       .expect("P" + u8(1))
                       .send(parms)
                       .expect("M" + u8(1) + u32(static_cast<uint32_t>(setup.size())) + u32(2000))
                       .send(setup));
    }
    // The high-level type of the device's setup, reached by its name.
    void residentType() {
        TBaseModuleEntry e{};
        snprintf(e.name, sizeof e.name, "High Level");
        snprintf(e.prefix, sizeof e.prefix, "XDMS_HILEV");
        chanMod = e;
        g->ChanMods = &chanMod;
        g->NumChanMods = 1;
    }
    TBaseModuleEntry chanMod{};
    GroupDvm *create(int count, const char *names) {
        TSharedGlobal *i = g.get();
        return CHN(TAPI_GroupDVM_Create)(&i, "Node1", count, names);
    }
};

TEST_F(Meter, ReadsBothUnitsAndStopsOnDestroy) {
    channels();
    FakeDevice::Script s = created();
    const std::string v = "V" + u8(2) + devs();
    s.expect(v).send(f32(1.5f) + f32(2.5f)).expect(v).send(f32(1.5f) + f32(2.5f));
    s.expect("s" + u8(2) + devs()).send(u8(0));
    device.add(s);
    GroupDvm *m = create(3, "H1 D1 H2");
    ASSERT_NE(m, nullptr);
    // One entry per channel of the meter: the bit-wise input was left out.
    float values[2] = {-1, -1};
    ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1);
    EXPECT_FLOAT_EQ(values[0], 4.0f); // engineering units: 1.5 x 2 + 1
    EXPECT_FLOAT_EQ(values[1], 2.5f); // uncalibrated: signal units
    EXPECT_EQ(CHN(TAPI_GroupDVM_SetUnitsMode)(m, 0), 1);
    ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1);
    EXPECT_FLOAT_EQ(values[0], 1.5f);
    EXPECT_EQ(CHN(TAPI_GroupDVM_Destroy)(m), 1);
    ASSERT_TRUE(device.wait_sessions(7));
    EXPECT_TRUE(host.notices().empty()) << texts()[0];
    EXPECT_EQ(g->CommLink->Network, nullptr);
    EXPECT_EQ(g->ChanList, &chans[0]->c);
}

TEST_F(Meter, FailedReadThenDestroySendsNoStop) {
    channels();
    FakeDevice::Script s = created();
    s.expect("V" + u8(2) + devs()).cut();
    device.add(s);
    GroupDvm *m = create(2, "H1 H2");
    ASSERT_NE(m, nullptr);
    float values[2] = {};
    EXPECT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 0);
    host.clearRecords();
    EXPECT_EQ(CHN(TAPI_GroupDVM_Destroy)(m), 0);
    ASSERT_TRUE(device.wait_sessions(7));
    EXPECT_EQ(device.sessions().back().received.find("s"), std::string::npos);
    // The closing status is told once, by the destroy.
    size_t reports = 0;
    for (const auto &n : host.notices()) reports += n.text.find("TEXT_READTIMEOUT") != std::string::npos;
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(g->CommLink->Network, nullptr);
}

// With a test initialised on the device the names are looked up in its resident setup;
// each run state that forbids the meter is told and no smart transducer reset is sent.
TEST_F(Meter, ResidentSetupRefusalsWithoutTheReset) {
    channels();
    residentType();
    const std::string setup = "[Main]\nNumChanItems=1\n[ChanItem_1]\nPrefix=XDMS_HILEV\nNodeName=Node1\nNumIDs=1\n"
                              "ID_1=R1\nConnector=HLB1.c07\nSampleRate=100\nDescription_1=d\nType_1=t\nUnits_1=V\n"
                              "FS_Min_1=-10\nFS_Max_1=10\n";
    std::string remote(8, '\0');
    remote.replace(4, 2, u16(1));
    struct Case {
        std::vector<uint32_t> run;
        std::string runParms;
        std::vector<std::string> messages;
    } cases[] = {
        {{1, 1, 0, 0, 0, 0, 0}, "", {"Can't do DVMS right now (StatusKIV.RunState.ResetLock)"}},
        {{0, 1, 0, 4, 0, 0, 0}, "", {"Can't do DVMS right now (StatusKIV.RunState.Run || StatusKIV.RunState.Preview)"}},
        {{0, 1, 2, 0, 0, 0, 0}, "", {"Can't do DVMS right now (StatusKIV.RunState.Run || StatusKIV.RunState.Preview)"}},
        {{0, 1, 0, 0, 8, 0, 0}, "", {"Can't do DVMS right now (StatusKIV.RunState.PostRunTasks)"}},
        {{0, 1, 0, 0, 0, 0, 0},
         remote,
         {"Can't do DVMS right now (StatusKIV.RunParms.RemoteControl && !StatusKIV.RunParms.RemoteSuspend)"}},
    };
    _genchan *desktop = g->ChanList;
    for (const Case &c : cases) {
        host.clearRecords();
        ScriptNodeOpen(device);
        device.add(cp().expect("?").send(StatusBlock(c.run, c.runParms)));
        stored(setup);
        EXPECT_EQ(create(1, "R1"), nullptr);
        EXPECT_EQ(texts(), c.messages);
        for (const auto &n : host.notices()) EXPECT_EQ(n.type, 769u);
        EXPECT_EQ(g->ChanList, desktop);
        EXPECT_EQ(g->CommLink->Network, nullptr);
        struct stat st{};
        EXPECT_NE(stat((tmp + "/FileVesk.tci").c_str(), &st), 0);
    }
    // A desktop name is not in the resident setup.
    host.clearRecords();
    ScriptNodeOpen(device);
    device.add(cp().expect("?").send(StatusBlock({0, 1, 0, 0, 0, 0, 0})));
    stored(setup);
    EXPECT_EQ(create(1, "H1"), nullptr);
    EXPECT_EQ(texts(), (std::vector<std::string>{"TAPI Error: Channel \"H1\" not defined in setup"}));
    for (const auto &sess : device.sessions()) EXPECT_EQ(sess.received.find("L"), std::string::npos);
}

// A meter on the device's resident setup reads the master rate and sends no smart
// transducer reset: the device answers that by loading the whole setup into every board
// again, which centres and zeroes every bridge of the test.
TEST_F(Meter, ResidentSetupSendsNoTransducerReset) {
    channels();
    residentType();
    const std::string setup = "[Main]\nNumChanItems=1\n[ChanItem_1]\nPrefix=XDMS_HILEV\nNodeName=Node1\nNumIDs=1\n"
                              "ID_1=R1\nConnector=HLB1.c07\nSampleRate=100\nDescription_1=d\nType_1=t\nUnits_1=V\n"
                              "FS_Min_1=-10\nFS_Max_1=10\n";
    ScriptNodeOpen(device);
    device.add(cp().expect("?").send(StatusBlock({0, 1, 0, 0, 0, 0, 0})));
    stored(setup);
    // The rate; the device then only listens, so a reset would be recorded here.
    device.add(cp().expect("N" + u8(1)).send(NvBlock()).stall());
    // The meter's own node open fails: what came before is all this test looks at.
    device.add(FakeDevice::Script().open("ControlPanel").cut());
    GroupDvm *m = create(1, "R1");
    if (m != nullptr) CHN(TAPI_GroupDVM_Destroy)(m);
    ASSERT_TRUE(device.wait_sessions(4));
    EXPECT_EQ(device.sessions()[3].received, std::string("ControlPanel") + '\0' + "N" + u8(1));
    host.clearRecords();
}

} // namespace
