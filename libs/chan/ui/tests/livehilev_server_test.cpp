// The live meter and scope of a high-level channel against the real device server ("-qem")
// on the simulated full rack: the channel made by its type's initialisation, the control
// sub-link opened as the desktop opens it, and the displays' ticks answered by the board
// with the inputs the rack process was given.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dlg_fixture.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "livedlg.h"
#include "qemchan.h"
#include "qemmsiop.h"
#include "vesk/testing/link_device.h"
#include "vesk/testing/server.h"

QEM_CAPI int32_t XDMS_HILEVInit(_genchan *c);

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::RackProcess;
using vesk::testing::ServerProcess;

class LiveHiLevServer : public dlgtest::DlgTest {
protected:
    void SetUp() override {
        // The server and its boards first: the private network is taken before the window
        // layer starts any thread of its own.
        ASSERT_NO_FATAL_FAILURE(vesk::testing::boot_qem_server(root_, rack_, server_));
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1) << server_.log();
    }
    void TearDown() override {
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        DlgTest::TearDown();
        IopSetTestPort(0);
        // The device stayed up through the displays' reads.
        EXPECT_TRUE(server_.running()) << server_.log();
        if (HasFailure()) fprintf(stderr, "server:\n%s\n", server_.log().c_str());
        server_.stop();
    }

    // The high level board's inputs in whole volts from now on, once the rack has them.
    void inputs(const std::string &volts) {
        const std::string path = root_.path("/dev/vesk/hlb1.inputs");
        { std::ofstream(path + ".new") << volts; }
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        for (int i = 0; i < 2000; ++i) {
            std::ifstream taken(path + ".taken");
            std::stringstream text;
            text << taken.rdbuf();
            if (text.str() == volts) return;
            usleep(5000);
        }
        FAIL() << "the rack did not take the inputs " << volts;
    }

    // A high-level channel on the board's connector as its type's initialisation makes
    // it, calibrated 2 x + 1 into lbf over -100..100.
    _genchan *hilev(const char *id, const char *conn) {
        _genchan *c = newChan("XDMS_HILEV", XDMS_HILEVInit);
        setID(c, id);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        snprintf(c->HardType, sizeof c->HardType, "MS_HILEV");
        snprintf(c->Units, sizeof c->Units, "lbf");
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        c->SampleRate = 1000.0f;
        c->FSMin = -100.0f;
        c->FSMax = 100.0f;
        auto *gen = static_cast<_genxdcr *>(c->XdcrRec);
        gen->CalSlope = 2.0f;
        gen->CalIntercept = 1.0f;
        return c;
    }

    // The channel prepared and its board sampling for a display of the kind (1 DVM, 2
    // scope), as the channel's display road does before it opens the dialog.
    bool startSampling(_genchan *c, int kind) {
        float rate = 0.0f;
        EXPECT_EQ(GetKIVRate(g->CommLink, &rate), 1) << server_.log();
        // The setup here has no hardware list to check the board against.
        EXPECT_EQ(PrepHiLevXdcr(c, 0, rate, 1), 1) << server_.log();
        // The preparation leaves the sub-link closed behind it.
        EXPECT_EQ(ControlLinkOpen(g.get(), 1), 1) << server_.log();
        EXPECT_EQ(StartHiLevADC(g->CommLink, c->ConnID, kind == 1 ? 0 : 1), 1) << server_.log();
        return !HasFailure();
    }

    DeviceRoot root_;
    RackProcess rack_{root_};
    ServerProcess server_{root_};
    int failed = -1;
};

// The meter reads the connector's input at each tick, shows it converted and keeps
// following it when the input moves; the failure flag stays clear and the close comes at
// the next tick.
TEST_F(LiveHiLevServer, MeterFollowsTheBoardInput) {
    ASSERT_NO_FATAL_FAILURE(inputs("2,3"));
    _genchan *c = hilev("H2", "HiLev_1.c02");
    ASSERT_TRUE(startSampling(c, 1));
    CDlgHiLevDVM dlg(nullptr, c, c->XdcrRec, g.get(), 1, &failed);
    const LiveChannel &l = dlg.Channel();
    // The value shown after ticks, polled until it is the expected one (the board's
    // sampling follows the rack's inputs on its own clock).
    auto reaches = [&](CDialog &d, float volts) {
        const float want = LiveConvert(l, 1, volts);
        float shown = 0.0f;
        for (int tick = 0; tick < 200; ++tick) {
            drv.advance(250);
            if (failed == 1) break;
            shown = strtof(static_cast<CDlgGenericDVM &>(d).ValueText(), nullptr);
            if (fabsf(shown - want) < 0.05f) return true;
        }
        ADD_FAILURE() << "shown " << static_cast<CDlgGenericDVM &>(d).ValueText() << ", expected " << want;
        return false;
    };
    drv.onDialog(410, [&](CDialog &d) {
        drv.pump(); // the start the dialog posted
        EXPECT_TRUE(reaches(d, 3.0f));
        EXPECT_EQ(failed, 0);
        EXPECT_STREQ(static_cast<CDlgGenericDVM &>(d).UnitsText(), "lbf");
        inputs("2,-4");
        EXPECT_TRUE(reaches(d, -4.0f));
        EXPECT_EQ(failed, 0);
        drv.click(d, IDCANCEL);
        drv.advance(250);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(StopHiLevADC(g->CommLink, c->ConnID), 1) << server_.log();
}

// The scope reads whole frames of the connector: with auto scale its axis closes round
// the input in engineering units, frame after frame, without a failure.
TEST_F(LiveHiLevServer, ScopeFramesOfTheBoardInput) {
    ASSERT_NO_FATAL_FAILURE(inputs("3,0"));
    _genchan *c = hilev("H1", "HiLev_1.c01");
    g->ScopeAutoScale = 1;
    ASSERT_TRUE(startSampling(c, 2));
    CDlgHiLevScope dlg(nullptr, c, c->XdcrRec, g.get(), 1, 0, &failed);
    const float want = LiveConvert(dlg.Channel(), 1, 3.0f);
    drv.onDialog(412, [&](CDialog &d) {
        drv.pump();
        auto &s = static_cast<CDlgTypeScope &>(d);
        bool around = false;
        for (int tick = 0; tick < 200 && !around && failed != 1; ++tick) {
            drv.advance(250);
            around = s.Painted() && s.YLow() <= want && want <= s.YHigh() && s.YHigh() - s.YLow() < 10.0f;
        }
        EXPECT_TRUE(around) << s.YLow() << " .. " << s.YHigh() << ", expected round " << want;
        EXPECT_EQ(failed, 0);
        EXPECT_STREQ(s.UnitsText(), "lbf");
        for (int frame = 0; frame < 3; ++frame) drv.advance(250);
        EXPECT_EQ(failed, 0);
        EXPECT_LE(s.YLow(), want);
        EXPECT_GE(s.YHigh(), want);
        drv.click(d, IDCANCEL);
        drv.advance(250);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    g->ScopeAutoScale = 0;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(StopHiLevADC(g->CommLink, c->ConnID), 1) << server_.log();
}

} // namespace
