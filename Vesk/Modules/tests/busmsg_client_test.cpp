// The bus message device on an in-process server: its own client, configured onto the
// bus client of its connector, takes the messages that the server decodes for it.
#include <gtest/gtest.h>

#include <string>

#include "applcatn/sysflags.h"
#include "modules/busmsg.h"
#include "modules/setups.h"
#include "sim_fixture.h"
#include "vbus/filter.h"
#include "vesk/testing/inproc_server.h"

namespace {

// Each test gets an in-process server installed as the system server and one node for the device's
// output; a bus client for a connector is made before the device is set up.
class BusMsgClient : public sim_test::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        sv_ = vesk::testing::make_server(); // locked as the main thread holds it
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        make_nodes(1);
    }
    void TearDown() override
    {
        drop_device(); // its own client goes with the server
        // The system server is cleared before the server is freed, so nothing looks it up after it
        // is gone.
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
        DeviceTest::TearDown();
    }

    // Makes a server client whose connector and name are both the given string, and returns its id
    // for the decode calls.
    int bus_client(const char *connector)
    {
        e_Client *c = e_sv_new_client(sv_, -1);
        EXPECT_NE(c, nullptr);
        c->connector = strdup(connector);
        c->name = strdup(connector);
        c->src_iface = 0xFFFF;
        return c->client_id;
    }

    void set_up(const char *connector)
    {
        // The device gets one output node, node 0 of type 264, with ID "Bus"; the probe on that
        // node catches the frames it writes.
        Profile *p = profile({{"Connector", connector}, {"HardInterface", ""}, {"BaudRate", ""}, {"Channel", ""},
                              {"odtype.0", "264"}, {"onode.0", "0"}, {"ID.0", "Bus"}});
        setup_XDVBUSMSG(&slot_, p);
        prof_delete(p);
        ASSERT_NE(slot_.state, nullptr);
        probe_.attach(node_get(0, 0));
    }

    e_Server *sv_ = nullptr;
};

TEST_F(BusMsgClient, DecodedMessagesBecomeRecordsOfTheRun)
{
    const int bus = bus_client("VBus_1");
    // Live clients are counted before set-up, so the test can later check that the device's own
    // client was removed.
    const int clients_before = [&] {
        int n = 0;
        for (int id = 0; id < sv_->nclients; id++)
            n += sv_->clients[id] != nullptr;
        return n;
    }();
    set_up("VBus_1");
    slot_.start(slot_.state);
    ASSERT_TRUE(nothing_reported()) << new_log();

    unsigned char msg[] = {'h', 'e', 'l', 'l', 'o'};
    e_sv_client(sv_, bus)->time_stamp = 10000 + 42; // 42 ticks after time zero
    e_sv_decode(sv_, bus, msg, sizeof msg);
    EXPECT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    uint32_t lo = 0;
    int more = 1;
    // The head ends where the payload starts, at byte 10, and the 5 message bytes follow, so the
    // record is 15 bytes long.
    EXPECT_EQ(msgrec_get_head(static_cast<const uint8_t *>(f->samples), f->count, &more, nullptr, &lo), 15u);
    EXPECT_EQ(lo, 42u);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(std::string(static_cast<const char *>(f->samples) + 10, 5), "hello");
    frame_free(f);

    slot_.free(slot_.state);
    slot_.state = nullptr;
    // Deletions only take effect once processed, so the count below sees the freed device's client
    // removed.
    e_sv_process_deletions(sv_);
    int after = 0;
    for (int id = 0; id < sv_->nclients; id++)
        after += sv_->clients[id] != nullptr;
    EXPECT_EQ(after, clients_before) << "the device's own client is gone";
}

TEST_F(BusMsgClient, AConnectorWithoutClientIsRefused)
{
    bus_client("VBus_1");
    // Only VBus_1 has a client, so VBus_9 finds none and start reports 315.
    set_up("VBus_9");
    slot_.start(slot_.state);
    EXPECT_TRUE(reported(BUSMSG_SOURCE, 315)) << new_log();
}

} // namespace
