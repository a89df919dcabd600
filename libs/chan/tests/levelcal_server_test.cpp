// Group calibration of high-level channels against the real device server ("-qem") on the
// simulated full rack, its loop timer running: the impose prompts set the board's inputs
// through the rack process, the parallel calibration reads them, a group meter shows the
// channels in both units and a zero adjustment moves their present readings to zero.
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "chan_fixture.h"
#include "qemdates.h"
#include "vesk/testing/link_device.h"
#include "vesk/testing/server.h"

namespace {

using namespace chantest;
using vesk::testing::DeviceRoot;
using vesk::testing::RackProcess;
using vesk::testing::ServerProcess;

constexpr int kYes = 0, kOk = 1;

class LevelServer : public ChanTest {
protected:
    bool withHard() const override { return true; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(vesk::testing::boot_qem_server(root_, rack_, server_));
        ChanTest::SetUp();
        for (const char *p : {"MS_MPB", "MS_HILEV", "MS_BRIDGE"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        snprintf(g->CommPrefs->NetworkAddr, sizeof g->CommPrefs->NetworkAddr, "127.0.0.1");
        g->CommPrefs->ConnectTimeout = 5.0f;
        g->CommPrefs->SockBufsize = 61440;
        // The high level board as the setup's hardware list has it.
        _genhard *h = board("MS_HILEV", "HiLev_1", "QXHLB.01-1", sizeof(_hilevmod));
        h->TypeIdx = 1;
        avail.assign(16, 1);
        h->Avail = avail.data();
    }
    void TearDown() override {
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            g->CommLink = nullptr;
        }
        DestroyNetworkObject();
        IopSetTestPort(0);
        if (g && filtersLoaded)
            FreeQEMFilterSets(g.get());
        if (g) {
            g->HardMods = nullptr;
            g->NumHardMods = 0;
        }
        ChanTest::TearDown();
        EXPECT_TRUE(server_.running()) << server_.log();
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
        server_.stop();
    }

    // A board's inputs from now on (the high level board's in whole volts; "bridges" sets
    // the bridge board's arm resistances instead): written for the rack process, which says
    // when its board has them.
    void inputs(const std::string &volts, const std::string &file = "hlb1.inputs") {
        const std::string path = root_.path("/dev/vesk/" + file);
        {
            std::ofstream(path + ".new") << volts;
        }
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        for (int i = 0; i < 2000; ++i) {
            std::ifstream taken(path + ".taken");
            std::stringstream text;
            text << taken.rdbuf();
            if (text.str() == volts)
                return;
            usleep(5000);
        }
        FAIL() << "the rack did not take " << file << " " << volts;
    }

    Chan *hilev(const char *id, const char *conn) {
        Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), id, conn, "Node1", 100);
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_HILEV");
        c->c.FSMin = -100;
        c->c.FSMax = 100;
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = _calstep{0, 0.0f, 0.0f};
        c->gen()->Step[1] = _calstep{0, 100.0f, 0.0f};
        return c;
    }
    // A full 350-ohm strain bridge at 10 V calibrated by its "100 KOhm Span" shunt from a
    // PreShunt Value of 0.
    Chan *bridge(const char *id, const char *conn, float shuntEng) {
        Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), id, conn, "Node1", 100);
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_BRIDGE");
        snprintf(c->c.Units, sizeof c->c.Units, "microstrain");
        c->c.FSMin = -2500;
        c->c.FSMax = 2500;
        _bridgexdcr *r = c->x<_bridgexdcr>();
        r->Excitation = 10.0f;
        r->ExcitProportional = 1;
        r->DoLeadWireCorr = 1;
        r->BridgeType = 1;
        r->BridgeResist = 350.0f;
        r->BridgeFactor = 4.0f;
        r->GageFactor = 2.0f;
        snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
        r->BreakFreq = 15.0f;
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = _calstep{5, 0.0f, 0.0f};
        c->gen()->Step[1] = _calstep{8, shuntEng, 0.0f};
        return c;
    }
    // The bridge board as the setup's hardware list has it, with the filter families of the
    // test installation its channels take their filters from.
    void bridgeBoard() {
        const std::string install = std::string(VESK_SOURCE_DIR) + "/testing/filtertables/install";
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", install.c_str());
        snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", install.c_str());
        int code = -1;
        ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
        filtersLoaded = true;
        board("MS_BRIDGE", "Brg_3", "QXBRG.02-1", sizeof(_bridgemod));
        bridgeAvail.assign(16, 1);
        boards.back().Avail = bridgeAvail.data();
    }
    static std::string today() {
        char d[64] = "";
        GetCurrDate(d, nullptr);
        return d;
    }
    std::string all() const {
        std::string out;
        for (const auto &n : host.notices())
            out += n.text + "\n";
        return out;
    }

    DeviceRoot root_;
    RackProcess rack_{root_};
    ServerProcess server_{root_};
    std::vector<TBaseModuleEntry> mods;
    std::vector<int32_t> avail, bridgeAvail;
    bool filtersLoaded = false;
};

TEST_F(LevelServer, HighLevelCalibrationMeterAndZeroAdjustment) {
    Chan *a = hilev("H1", "HiLev_1.c01");
    Chan *b = hilev("H2", "HiLev_1.c02");
    ASSERT_NO_FATAL_FAILURE(inputs("0,0"));
    // The impose prompts put 1 V and then 3 V on both inputs before they are read.
    host.onNotice([this](const qemhost::Notice &n) {
        if (n.text.find("TEXT_IMPOSE_1ST_EXTVAL") != std::string::npos)
            inputs("1,1");
        if (n.text.find("TEXT_IMPOSE_2ND_EXTVAL") != std::string::npos)
            inputs("3,3");
    });
    // In parallel: Yes; the plan: OK; the two impose prompts: OK.
    host.scriptAnswers({kYes, kOk, kOk, kOk});
    TSharedGlobal *i = g.get();
    ASSERT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "H1 H2"), 1) << all() << server_.log();
    host.onNotice(nullptr);
    for (Chan *c : {a, b}) {
        SCOPED_TRACE(c->c.IDs[0]);
        EXPECT_FLOAT_EQ(c->gen()->CalSlope, 50.0f);
        EXPECT_FLOAT_EQ(c->gen()->CalIntercept, -50.0f);
        EXPECT_FLOAT_EQ(c->gen()->CalExpSpan, 100.0f);
        EXPECT_FLOAT_EQ(c->gen()->Step[0].SigValue, 1.0f);
        EXPECT_FLOAT_EQ(c->gen()->Step[1].SigValue, 3.0f);
        EXPECT_EQ(std::string(c->c.CalDate), today());
    }

    // A group meter over the two: engineering units, then the board's volts.
    host.clearRecords();
    GroupDvm *m = CHN(TAPI_GroupDVM_Create)(&i, "Node1", 2, "H1 H2");
    ASSERT_NE(m, nullptr) << all() << server_.log();
    float values[2] = {-1, -1};
    ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1) << all();
    EXPECT_FLOAT_EQ(values[0], 100.0f);
    EXPECT_FLOAT_EQ(values[1], 100.0f);
    ASSERT_NO_FATAL_FAILURE(inputs("2,-1"));
    EXPECT_EQ(CHN(TAPI_GroupDVM_SetUnitsMode)(m, 0), 1);
    for (int k = 0; k < 200 && !(values[0] == 2.0f && values[1] == -1.0f); ++k) {
        ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1) << all();
        usleep(5000);
    }
    EXPECT_FLOAT_EQ(values[0], 2.0f);
    EXPECT_FLOAT_EQ(values[1], -1.0f);
    EXPECT_EQ(CHN(TAPI_GroupDVM_Destroy)(m), 1) << all();

    // Zero adjustment to 0: each channel's present reading (2 V and -1 V) becomes 0, the
    // dates get their "~" once.
    host.clearRecords();
    ASSERT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0.0f, "Node1", 2, "H1 H2"), 1) << all() << server_.log();
    EXPECT_FLOAT_EQ(a->gen()->CalIntercept, -100.0f);
    EXPECT_FLOAT_EQ(b->gen()->CalIntercept, 50.0f);
    EXPECT_EQ(std::string(a->c.CalDate), today() + "~");
    EXPECT_EQ(std::string(b->c.CalDate), today() + "~");
    host.clearRecords();
    ASSERT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0.0f, "Node1", 2, "H1 H2"), 1) << all();
    EXPECT_EQ(std::string(a->c.CalDate), today() + "~");
    EXPECT_FLOAT_EQ(a->gen()->CalIntercept, -100.0f);
}

} // namespace

namespace {

// What the rack's bridge model moves a 10 V excited full bridge of arms r by when the
// 100 kOhm shunt (the board's calibrated value, nominal here) lies across one arm: the
// positive-shunt target switches it "DOWNSCALE".
double shuntVolts(double r) { return -10.0 * r / (2.0 * (r + 2.0 * 100000.0)); }

TEST_F(LevelServer, BridgeShuntCalibrationFromTheBoardsReadings) {
    ASSERT_NO_FATAL_FAILURE(bridgeBoard());
    // Equivalent strains of the shunt for the two bridges' arms (the desktop's own figure
    // for 350 ohms; another for 120 ohms).
    const float eng350 = -1000000.0f * 350.0f / ((350.0f + 100000.0f) * 2.0f) / 4.0f;
    const float eng120 = -1000000.0f * 120.0f / ((120.0f + 100000.0f) * 2.0f) / 4.0f;
    Chan *a = bridge("B1", "Brg_3.c01", eng350);
    Chan *b = bridge("B2", "Brg_3.c02", eng120);
    b->x<_bridgexdcr>()->BridgeResist = 120.0f;
    ASSERT_NO_FATAL_FAILURE(inputs("350,120", "brg3.bridges"));
    ASSERT_NO_FATAL_FAILURE(inputs("0.002,-0.001", "brg3.inputs"));
    // The plan: OK; the shunt prompt: OK.
    host.scriptAnswers({kOk, kOk, kOk});
    TSharedGlobal *i = g.get();
    ASSERT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "B1 B2"), 1) << all() << server_.log();
    const struct {
        Chan *c;
        double ohms, eng, zero;
    } expect[] = {{a, 350, eng350, 0.002}, {b, 120, eng120, -0.001}};
    for (const auto &e : expect) {
        SCOPED_TRACE(e.c->c.IDs[0]);
        const double shift = shuntVolts(e.ohms);
        const double slope = e.eng / shift;
        // A count of the located window is 0.02 V / 65535; the readings are means.
        EXPECT_NEAR(e.c->gen()->Step[1].SigValue, shift, 2e-6) << all();
        EXPECT_NEAR(e.c->gen()->Step[0].SigValue, e.zero, 2e-6);
        EXPECT_NEAR(e.c->gen()->CalSlope, slope, fabs(slope) * 1e-3);
        EXPECT_NEAR(e.c->gen()->CalIntercept, -slope * e.zero, fabs(slope) * 2e-6);
        EXPECT_NEAR(e.c->gen()->CalExpSpan, fabs(e.eng), 1e-3);
        EXPECT_EQ(std::string(e.c->c.CalDate), today());
    }
    // A group meter over the two: engineering units follow the new calibration, the moves
    // from the calibrated zero are the slopes' strains.
    host.clearRecords();
    ASSERT_NO_FATAL_FAILURE(inputs("0.003,0.001", "brg3.inputs"));
    GroupDvm *m = CHN(TAPI_GroupDVM_Create)(&i, "Node1", 2, "B1 B2");
    ASSERT_NE(m, nullptr) << all() << server_.log();
    float values[2] = {0, 0};
    const double want[2] = {a->gen()->CalSlope * 0.003 + a->gen()->CalIntercept,
                            b->gen()->CalSlope * 0.001 + b->gen()->CalIntercept};
    for (int k = 0; k < 200 && !(fabs(values[0] - want[0]) < 0.5 && fabs(values[1] - want[1]) < 0.5); ++k) {
        ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1) << all();
        usleep(5000);
    }
    EXPECT_NEAR(values[0], want[0], 0.5);
    EXPECT_NEAR(values[1], want[1], 0.5);
    EXPECT_EQ(CHN(TAPI_GroupDVM_SetUnitsMode)(m, 0), 1);
    ASSERT_EQ(CHN(TAPI_GroupDVM_Read)(m, values), 1) << all();
    // Signal units: the volts at the inputs.
    EXPECT_NEAR(values[0], 0.003, 2e-6);
    EXPECT_NEAR(values[1], 0.001, 2e-6);
    EXPECT_EQ(CHN(TAPI_GroupDVM_Destroy)(m), 1) << all();

    // Zero adjustment to 0: the present readings (3 mV and 1 mV) become 0, the dates get
    // their "~" once.
    host.clearRecords();
    const float slopes[2] = {a->gen()->CalSlope, b->gen()->CalSlope};
    ASSERT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0.0f, "Node1", 2, "B1 B2"), 1) << all() << server_.log();
    EXPECT_NEAR(a->gen()->CalIntercept, -slopes[0] * 0.003, fabs(slopes[0]) * 2e-6);
    EXPECT_NEAR(b->gen()->CalIntercept, -slopes[1] * 0.001, fabs(slopes[1]) * 2e-6);
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, slopes[0]);
    EXPECT_EQ(std::string(a->c.CalDate), today() + "~");
    EXPECT_EQ(std::string(b->c.CalDate), today() + "~");

    // The shunts are out again: the board reads the model's inputs.
    std::ifstream transcript(root_.path("/dev/vesk/brg3.transcript"));
    std::stringstream text;
    text << transcript.rdbuf();
    EXPECT_NE(text.str().find("SET LUN=BRG_AIN CHANNEL=0 SHUNT=100K"), std::string::npos);
    EXPECT_NE(text.str().find("SET LUN=BRG_AIN CHANNEL=1 SHUNT_DIRECTION=DOWNSCALE"), std::string::npos);
    EXPECT_EQ(text.str().rfind("SHUNT=OFF") > text.str().rfind("SHUNT=100K"), true);
}

} // namespace
