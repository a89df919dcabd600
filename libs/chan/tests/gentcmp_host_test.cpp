// The multi-point calibration of thermocouple channels in the build without dialogs: the
// run prepares the channel and opens the control link as any run does, then the
// multi-point procedure refuses; nothing is read from the device, no question is asked,
// and the record, its steps and its date stay as they were.
#include "chan_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;

class TCMultiPoint : public ChanTest {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        UsePreferenceNode(g.get());
    }
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }

    FakeDevice device;
    SteppedClock clock{&device};
};

TEST_F(TCMultiPoint, RefusedAfterThePreparationWithNothingReadOrChanged) {
    const struct {
        const char *prefix, *hard, *conn, *board;
        int type, kind;
        bool check; // through GenTCCalCheck instead of GenTCCalRun
    } cases[] = {
        {"XDMS_ISOTC", "MS_ISOTC", "ITB1.t01", "ITB1", 110, 5, false},
        {"XDMS_STDTC", "MS_STDTC", "TCB1.a01", "TCB1", 113, 10, false},
        {"XDMS_ISOTC", "MS_ISOTC", "ITB1.t01", "ITB1", 110, 5, true},
    };
    auto *current = static_cast<int32_t *>(Host::find("_GenTCCurrentXdcrType"));
    ASSERT_NE(current, nullptr);
    int n = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + (k.check ? " check" : " run"));
        const std::string id = "M" + std::to_string(++n);
        Chan *c = add(k.prefix, k.type, sizeof(_gentcxdcr), id.c_str(), k.conn, "Node1", 1);
        snprintf(c->c.HardType, sizeof c->c.HardType, "%s", k.hard);
        snprintf(c->c.Units, sizeof c->c.Units, "C");
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
        c->c.FSMin = -200;
        c->c.FSMax = 400;
        c->x<_gentcxdcr>()->TCType = 1;
        c->gen()->CalSlope = 2;
        c->gen()->CalIntercept = 3;
        c->gen()->CalExpSpan = 5;
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = {4, 0, 0};
        c->gen()->Step[1] = {4, 100, 1};
        const std::vector<uint8_t> before = c->rec;
        *current = -1;

        // The node opens, the channel is prepared (the type's block and the raw signal
        // over the kind's limits), the control link opens: and then nothing more.
        ScriptNodeOpen(device);
        std::string block(KIV_GENTC_XDCR_SIZE, '\0');
        ASSERT_EQ(CHN(GenTCXdcrConstruct)(&c->c, c->rec.data(), 100000, block.data()), 1);
        const std::string devs = u8(1) + cstr(k.board) + u32(1) + std::string(28, '\0') + u8(0);
        FakeDevice::Script prep = FakeDevice::Script().open("ControlPanel");
        prep.expect("T" + u8(static_cast<uint8_t>(k.kind)) + u8(2) + devs + block).send(u8(0));
        prep.expect("A" + u8(static_cast<uint8_t>(k.kind)) + u8(2) + devs + f32(-200) + f32(400) + f32(1) + f32(0) +
                    f32(0))
            .send(u8(0));
        device.add(prep);
        device.add(FakeDevice::Script().open("ControlPanel"));
        const size_t sessions = device.sessions().size(), notices = host.notices().size();

        if (k.check) {
            EXPECT_EQ(CHN(GenTCCalCheck)(&c->c, nullptr, 0, c->rec.data(), 100000, 1), nullptr);
        } else {
            EXPECT_EQ(CHN(GenTCCalRun)(CalRunRequest{&c->c, nullptr, 0, c->rec.data(), 0, 100000, 1, 0}), 0);
        }
        // The value reader the multi-point procedure would have used reads this type.
        EXPECT_EQ(*current, k.type);
        EXPECT_TRUE(c->rec == before) << "the record changed";
        EXPECT_STREQ(c->c.CalDate, "01/02/26");
        // No question and no note: the procedure is simply not there.
        for (size_t i = notices; i < host.notices().size(); ++i)
            ADD_FAILURE() << "told: " << host.notices()[i].text;
        // Three sessions (node, preparation, control link); the control link carried only
        // its opening.
        ASSERT_TRUE(device.wait_sessions(sessions + 3));
        const auto all = device.sessions();
        ASSERT_EQ(all.size(), sessions + 3);
        EXPECT_EQ(all.back().received, all[sessions].received.substr(0, all.back().received.size()));
        EXPECT_EQ(all.back().received.find('O'), std::string::npos) << all.back().received.size();
        EXPECT_EQ(all.back().received.find('V'), std::string::npos);
    }
}

} // namespace
