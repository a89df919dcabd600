// The thermocouple boards of the full rack through the link library against the real device
// server ("-qem"): group start and stop, and the live values of a group started one sample
// at a time, which are the temperatures of the rack's volts column.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "kivparms.h"
#include "qemlists.h"
#include "vesk/testing/link_device.h"

namespace {

struct Board {
    const char *name;
    int xdcr_type;  // 110 isolated, 113 standard
    int channels;
};
const Board kIso = {"IsoTC_8", 110, 8};
const Board kStd = {"StdTC_9", 113, 32};

uint32_t all_channels(const Board &b) { return b.channels == 32 ? 0xFFFFFFFFu : (1u << b.channels) - 1; }

class Thermocouples : public vesk::testing::LinkDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(open());
    }
    void TearDown() override
    {
        DevListDest(&devices_);
        LinkDeviceTest::TearDown();
    }
    _devList *group(const Board &b)
    {
        DevListDest(&devices_);
        DevListAdd(&devices_, b.name, 0, all_channels(b));
        return devices_;
    }
    // 'T' with every channel's record: 10 samples a second (a clock value of 10000, divider
    // 1000 of the 10 kHz master clock), no decimation. This writes the board's channel file.
    int configure(const Board &b)
    {
        std::vector<std::vector<char>> records(static_cast<size_t>(b.channels), std::vector<char>(KIV_GENTC_XDCR_SIZE));
        _ptrList *blocks = nullptr;
        for (auto &r : records) {
            const float rate = 10.0f;
            const uint32_t clock = 10000, decimation = 1;
            memcpy(r.data() + 80, &rate, 4);
            memcpy(r.data() + 84, &clock, 4);
            memcpy(r.data() + 88, &decimation, 4);
            PtrListAdd(&blocks, r.data());
        }
        const int ok = SetGenTCGrpXdcrParms(comm(), b.xdcr_type, 1, group(b), blocks);
        PtrListDest(&blocks);
        return ok;
    }
    // Neither a failed filter set-up nor a severe error (which ends in the emergency
    // shutdown, whose last step signals the power daemon).
    bool device_up()
    {
        if (!server_.running())
            return false;
        const std::string log = server_.log();
        for (const char *bad : {"Filter setup failed", "ERR_CardException", "ERR_TimeOut", "ERR_Memory",
                                "ERR_RingBufInterface", "ERR_RingBufInvalid", "ERR_Internal", "Power daemon"})
            if (log.find(bad) != std::string::npos)
                return false;
        return true;
    }
    _devList *devices_ = nullptr;
};

// 'S' on a board that was never configured (no channel file, no sample clock) is refused:
// the connection ends and the device goes on.
TEST_F(Thermocouples, StartOfAnUnconfiguredBoardIsRefused)
{
    EXPECT_EQ(StartGrpGenTCADC(comm(), kStd.xdcr_type, 1, group(kStd), 1), 0);
    EXPECT_TRUE(server_.wait_log("slot", std::chrono::seconds(10)));
    EXPECT_NE(server_.log().find("'S' kind 10"), std::string::npos) << server_.log();
    EXPECT_TRUE(device_up()) << server_.log();
}

// 'S' and 's' on either configured board, in frame mode and in single-sample mode and again:
// the data source is opened and closed each time, and the device stays up.
TEST_F(Thermocouples, GroupStartAndStopKeepTheDeviceUp)
{
    for (const Board &b : {kIso, kStd}) {
        ASSERT_EQ(configure(b), 1) << b.name << notices();
        for (int option : {1, 0, 1}) {
            SCOPED_TRACE(std::string(b.name) + " option " + std::to_string(option));
            ASSERT_EQ(StartGrpGenTCADC(comm(), b.xdcr_type, 1, group(b), option), 1) << notices();
            ASSERT_EQ(StopGrpGenTCADC(comm(), b.xdcr_type, 1, group(b)), 1) << notices();
            ASSERT_TRUE(device_up()) << server_.log();
        }
    }
}

// 'V': with the groups started one sample at a time, each channel reads the temperature of
// the rack's volts column (0 where the column gives none).
TEST_F(Thermocouples, LiveValuesAreTheRacksTemperatures)
{
    const struct {
        const Board *board;
        const char *connector;
        float value;
    } kReads[] = {
        {&kIso, "IsoTC_8.t01", 25.0f}, {&kIso, "IsoTC_8.t02", 30.0f}, {&kIso, "IsoTC_8.t08", 0.0f},
        {&kStd, "StdTC_9.a01", 21.0f}, {&kStd, "StdTC_9.a02", 0.0f},  {&kStd, "StdTC_9.b16", 0.0f},
    };
    for (const Board *b : {&kIso, &kStd}) {
        ASSERT_EQ(configure(*b), 1) << b->name << notices();
        ASSERT_EQ(StartGrpGenTCADC(comm(), b->xdcr_type, 1, group(*b), 0), 1) << b->name << notices();
    }
    for (const auto &r : kReads) {
        SCOPED_TRACE(r.connector);
        float v = -99;
        ASSERT_EQ(GetGenTCTemp(comm(), r.board->xdcr_type, r.connector, &v), 1) << notices() << server_.log();
        EXPECT_NEAR(v, r.value, 1e-3f);
    }
    for (const Board *b : {&kIso, &kStd})
        EXPECT_EQ(StopGrpGenTCADC(comm(), b->xdcr_type, 1, group(*b)), 1) << notices();
    EXPECT_TRUE(device_up()) << server_.log();
}

} // namespace
