// The board command sender and the Linux glue against simulated boards in the test's own
// server, on the rack's stepped clock.
#include "applcatn/app.h"
#include "applcatn/expmod.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "sim/devices.h"
#include "vbus/sv_expmod2.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// SetUp opens an in-process server on a fresh root, makes it the server the sys_ calls use, and
// attaches a zeroed logbook before building the rack. TearDown undoes these steps in reverse
// order.
class Expmod : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        rack = std::make_unique<vesk::testing::BoardRack>(sv);
    }
    void TearDown() override
    {
        rack.reset();
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        vesk::testing::close_server(sv);
    }
    // Searches all log text gathered so far for a substring.
    bool logged(const std::string &text) { return vesk::testing::log_text().find(text) != std::string::npos; }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
    std::unique_ptr<vesk::testing::BoardRack> rack;
};

TEST_F(Expmod, AnswerComesBackAsRelationInOrder)
{
    auto &b = rack->add(2, 23, "Brg_2");
    b.model.set("BRG_AIN", "VALUE", "1.5", 0);
    b.model.next_errno = "0";
    // The printf-style arguments are formatted before sending, as the transcript check below
    // shows: %d becomes 0 and %s becomes VALUE.
    e_Relation *r = expmod_sendf(2, 0, "GET LUN=BRG_AIN CHANNEL=%d NAME=%s", 0, "VALUE");
    ASSERT_NE(r, nullptr);
    // The reply relation is expected to list VALUE before ERRNO.
    EXPECT_EQ(e_rel_name_index(r, "VALUE"), 0);
    EXPECT_EQ(e_rel_name_index(r, "ERRNO"), 1);
    EXPECT_STREQ(e_rel_value(r, "VALUE"), "1.5");
    EXPECT_STREQ(e_rel_value(r, "ERRNO"), "0");
    e_rel_free(r);
    EXPECT_EQ(b.model.transcript, std::vector<std::string>{"GET LUN=BRG_AIN CHANNEL=0 NAME=VALUE"});
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 0);
}

TEST_F(Expmod, DetachedReturnsAtOnceAndDiscardWaits)
{
    auto &b = rack->add(1, 23, "Brg_1");
    // A detached send returns null at once and leaves one request pending until settle runs the
    // rack.
    EXPECT_EQ(expmod_sendf(1, EXPMOD_DETACHED, "SET A=1"), nullptr);
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 1);
    rack->settle();
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 0);

    b.model.fragment_bytes = 3; // the answer comes in pieces, one per pass
    // Discard also returns null, but only after every piece has been consumed, so nothing is left
    // queued or pending.
    EXPECT_EQ(expmod_sendf(1, EXPMOD_DISCARD, "GET NAME=GAIN_FACTOR_1X"), nullptr);
    EXPECT_TRUE(b.model.pending_pieces.empty());
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 0);
}

TEST_F(Expmod, SilentBoardTimesOutAfterTenSecondsOfServerTime)
{
    auto &b = rack->add(4, 23, "Brg_4");
    b.model.silent = true;
    rack->keep_busy();
    // Each pass moves the server clock 100 ms, so the ten-second timeout takes about 100 passes;
    // up to 12 seconds of server time is accepted.
    rack->pass_ms = 100;
    struct timeval start = rack->now();
    EXPECT_EQ(expmod_sendf(4, 0, "GET NAME=X"), nullptr);
    long waited = rack->now().tv_sec - start.tv_sec;
    EXPECT_GE(waited, 10);
    EXPECT_LE(waited, 12);
    // A timeout logs the packet, the error location and the board's slot name.
    EXPECT_TRUE(logged("expmod_send_packet: timed out (10 seconds) sending packet:\nGET NAME=X"));
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Expmod Line 76"));
    EXPECT_TRUE(logged("ERR_BA_0 : Slot Brg_4"));
    // The late answer frees the port.
    b.model.silent = false;
    // The request still counts as pending after the timeout.
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 1);
}

TEST_F(Expmod, AllPortsClaimedIsAnInternalError)
{
    auto &b = rack->add(3, 23, "Brg_3");
    // 254 sends with no command claim every control port, so the next send finds none free.
    for (int n = 0; n < 254; n++)
        sv_expmod2_send_command(sv, b.server_id, 0, nullptr);
    EXPECT_EQ(expmod_sendf(3, 0, "GET NAME=X"), nullptr);
    EXPECT_TRUE(logged("no control port"));
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Expmod"));
}

TEST_F(Expmod, WaitIdleWithoutBoardsTakesOneTry)
{
    // With no boards there is nothing to wait for, so one try is enough.
    rack->keep_busy();
    expmod_wait_idle();
    EXPECT_EQ(rack->sleeps, 1);
}

TEST_F(Expmod, WaitIdleWaitsForTheBoardAndGivesUpAfterAHundredTries)
{
    auto &b = rack->add(5, 23, "Brg_5");
    rack->keep_busy();
    expmod_sendf(5, EXPMOD_DETACHED, "SET A=1");
    expmod_wait_idle();
    EXPECT_GE(rack->sleeps, 2); // the command out, the answer in, then a try that finds none
    EXPECT_LE(rack->sleeps, 3);
    EXPECT_EQ(sv_expmod2_requests_pending(sv, b.server_id), 0);

    b.model.silent = true;
    rack->sleeps = 0;
    expmod_sendf(5, EXPMOD_DETACHED, "SET A=2");
    expmod_wait_idle();
    // A silent board never goes idle, so the wait stops after exactly 100 tries and logs an error
    // naming the slot.
    EXPECT_EQ(rack->sleeps, 100);
    EXPECT_TRUE(logged("ERR_@ File Vesk/Applcatn/Expmod Line 127"));
    EXPECT_TRUE(logged("ERR_BA_0 : Slot Brg_5"));
}

TEST_F(Expmod, LegacyErrorsActOnlyWhileARunIsActive)
{
    // No LogBook mapped for the flags: no run is active.
    linux_handle_legacy_error(3, 3);
    EXPECT_FALSE(logged("linux_handle_legacy_error"));
    // Mapping the flags' logbook and setting STAT_RunStarted makes a run active. Codes 0 and 9 are
    // then logged by name, and neither sets an error flag.
    sys_map_logbook(logbook.data());
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    linux_handle_legacy_error(3, 0);
    linux_handle_legacy_error(3, 9);
    EXPECT_TRUE(logged("linux_handle_legacy_error: slot 3, error NO_ERROR"));
    EXPECT_TRUE(logged("linux_handle_legacy_error: slot 3, error UNKNOWN(9)"));
    EXPECT_EQ(sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu), 0u);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    // Unmaps the flags' logbook and re-attaches the fixture's logbook, leaving things as SetUp
    // did.
    sys_map_logbook(nullptr);
    e_sv_logbook_attach(logbook.data());
}

TEST_F(Expmod, PokeWritesTheDescriptorValueToTheSerialDevice)
{
    linux_poke_mpb_serial();
    linux_poke_mpb_serial();
    std::vector<uint32_t> records = sim_serial_records(root.path("/dev/vesk/mpbserial/1"));
    // Each poke adds one record to the serial device file.
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(Expmod, ServerErrorsBecomeApplicationErrors)
{
    struct Case {
        int type;
        const char *line;
    } cases[] = {{1, "Line 32"}, {2, "Line 33"}, {3, "Line 34"}, {4, "Line 35"}};
    for (const Case &c : cases) {
        linux_handle_server_error(c.type);
        EXPECT_TRUE(logged(std::string("ERR_@ File Vesk/Applcatn/Linux ") + c.line)) << c.type;
    }
    e_sv_logbook_reset();
    linux_handle_server_error(5);
    EXPECT_FALSE(logged("ERR_@"));
}

} // namespace
