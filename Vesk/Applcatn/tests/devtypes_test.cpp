// The device type table and the board clients: which kind a device name picks, the rows
// the device file turns into slots, the packet routers and scan readers, and the
// thermocouple banks' commands.
#include "applcatn/app.h"
#include "applcatn/devtypes.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "sim/expmod.h"
#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_devices.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_tab.h"
#include "vesk/testing/board_rack.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

// The table ends at the first row whose prefix is null, and it holds 15 rows before that. A name
// must get the row the cases name even when it begins with several prefixes: MPBSer1 begins with
// both MPBSer and MPB and gets MPBSer, MPB_1 gets MPB, and Mystery gets null.
TEST(DeviceTypes, FifteenRowsFirstMatchingPrefixWins)
{
    int rows = 0;
    while (sv_device_types[rows].prefix)
        rows++;
    EXPECT_EQ(rows, 15);
    struct Case {
        const char *name;
        const char *prefix;
    } cases[] = {{"MPBSer1", "MPBSer"}, {"MPB_1", "MPB"}, {"Brg_3", "Brg_"}, {"StdTC_2", "StdTC_"},
                 {"HiLev_0", "HiLev_"}, {"Mystery", nullptr},  {"MDI_1", "MDI_"}};
    for (const Case &c : cases) {
        const e_sv_DeviceType *t = app_find_device_type(c.name);
        if (!c.prefix) {
            EXPECT_EQ(t, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_STREQ(t->prefix, c.prefix);
    }
    // The MPB row is marked app_only, which matches the next test, where MPB_0 gets no client from
    // the read with 0.
    EXPECT_EQ(app_find_device_type("MPB_1")->app_only, 1);
    EXPECT_EQ(app_find_device_type("MPBSer")->opened_by_server, 0);
}

// Each test gets a server opened on its own DeviceRoot, with the application's device type lookup
// installed as a hook before the server opens. A zeroed logbook of E_LOGBOOK_SIZE bytes is
// attached and reset.
class Clients : public ::testing::Test {
protected:
    void SetUp() override
    {
        e_sv_AppHooks h{};
        h.find_device_type = app_find_device_type;
        e_sv_install_app(&h);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        sys_set_server(sv);
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
    }
    // Undoes SetUp in reverse order: the logbook and server handle are detached before the server
    // is closed, the device file is closed only if a test read one, and the hook is removed last.
    void TearDown() override
    {
        e_sv_logbook_attach(nullptr);
        sys_set_server(nullptr);
        if (sv->device_file)
            tab_close(sv->device_file);
        vesk::testing::close_server(sv);
        e_sv_install_app(nullptr);
    }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<unsigned char> logbook;
};

// The read whose last argument is 0 gives a client only to Brg_1, an expmod2 client. The read with
// 1 adds MPB_0, whose packets go to sv_mpb_data, and HiLev_2, read by sv_hlb_reader with a read
// limit that is a multiple of 64. MPB_0's serial column becomes the server's serial, 7 characters
// long.
TEST_F(Clients, DeviceFileRowsBecomeSlotsOfTheirKinds)
{
    root.write("/Vesk/hw.db", "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial\n"
                              "Brg_1\t/dev/vesk/brg1\t\t\t\n"
                              "MPB_0\t/dev/vesk/mpb\t\t\tSN-1234\n"
                              "HiLev_2\t/dev/vesk/hlb2\t\t\t\n");
    e_sv_read_device_file(sv, "/Vesk/hw.db", 0);
    EXPECT_GE(e_sv_find_client(sv, "Brg_1"), 0);
    EXPECT_LT(e_sv_find_client(sv, "MPB_0"), 0); // application only
    EXPECT_LT(e_sv_find_client(sv, "HiLev_2"), 0);
    EXPECT_EQ(sv_expmod2_is_expmod2_client(sv, e_sv_find_client(sv, "Brg_1")), 1);
    e_sv_read_device_file(sv, "/Vesk/hw.db", 1);
    int mpb = e_sv_find_client(sv, "MPB_0");
    ASSERT_GE(mpb, 0);
    EXPECT_EQ(sv->clients[mpb]->data_handler, sv_mpb_data);
    EXPECT_STREQ(sv->serial, "SN-1234");
    EXPECT_EQ(sv->serial_length, 7);
    int hlb = e_sv_find_client(sv, "HiLev_2");
    ASSERT_GE(hlb, 0);
    EXPECT_EQ(sv->clients[hlb]->reader, sv_hlb_reader);
    EXPECT_EQ(sv->clients[hlb]->read_limit % 64, 0);
    free(sv->serial); // the server's own end frees it; this one is freed by hand
    sv->serial = nullptr;
}

// EXPECT_EXIT runs the read in a child process. A serial-port prefix followed by a digit, as in
// MPBSer1, must end that child with exit code 1 and print the unrecognized device message.
TEST_F(Clients, SerialPortPrefixWithADigitEndsTheServer)
{
    root.write("/Vesk/hw.db", "qemname\tdevice\nMPBSer1\t/dev/ttyS0\n");
    EXPECT_EXIT(e_sv_read_device_file(sv, "/Vesk/hw.db", 1), ::testing::ExitedWithCode(1),
                "unrecognized device MPBSer1");
}

// A UDB client on one end of a socket pair reads a packet written to the other end. 0x0325 is 805,
// the port in the logged line, and the dump shows it as 25 03 after 08 00, the byte length 8.
TEST_F(Clients, UnknownUniversalDigitalPacketsAreLoggedAndDropped)
{
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    e_Client *c = e_sv_new_client(sv, sp[0]);
    // The connector name is the one the logged line reports.
    c->connector = strdup("UDB_1");
    c->board_slot = 4;
    ASSERT_EQ(sv_udb_setup(sv, c->client_id), 1);
    std::string p = sim_data_packet(0x0325, 9, std::string("\x01\x80", 2));
    ASSERT_EQ(write(sp[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
    e_sv_read_client(sv, c->client_id);
    EXPECT_TRUE(logged("Likely crap data from UDB board UDB_1: byte_length 8 port 805 type 3 bank 2 chan 5"));
    EXPECT_TRUE(logged("message: [08 00 25 03"));
    close(sp[1]);
}

// 138 bytes (128 plus 10) are written at once. After a single read the client's input buffer holds
// nothing, the 10 trailing bytes included.
TEST_F(Clients, ScanReadersHandWholeScansAndEmptyTheBuffer)
{
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    e_Client *c = e_sv_new_client(sv, sp[0]);
    c->connector = strdup("HiLev_0");
    ASSERT_EQ(sv_hlb_setup(sv, c->client_id), 1);
    std::string scans(128 + 10, 'x');
    ASSERT_EQ(write(sp[1], scans.data(), scans.size()), static_cast<ssize_t>(scans.size()));
    e_sv_read_client(sv, c->client_id);
    EXPECT_EQ(sv->clients[c->client_id]->input_length, 0);
    close(sp[1]);
}

// A consumer's filter on a thermocouple client: bank by interface, type by the settings.
void add_filter(e_Server *sv, int owner, int tc, const char *bank, int channel, const char *type)
{
    e_Client *o = sv->clients[owner];
    // The sink is made on first use with calloc, so its filter pointer starts null and its count
    // at 0; realloc of a null pointer then acts as malloc.
    if (!o->sink)
        o->sink = static_cast<e_DataSink *>(calloc(1, sizeof(e_DataSink)));
    e_DataSink *s = o->sink;
    // The filter array grows by one on each call. The new filter is zeroed before its fields are
    // set, so fields not named here stay zero.
    s->filter = static_cast<e_Filter *>(realloc(s->filter, sizeof(e_Filter) * (s->filter_count + 1)));
    e_Filter *f = &s->filter[s->filter_count++];
    memset(f, 0, sizeof *f);
    f->source.connector = static_cast<uint16_t>(tc);
    f->interface = strdup(bank);
    // Each e_rel_set call returns the relation to keep, so f->db is reassigned every time.
    f->db = e_rel_new(0, 0);
    f->db = e_rel_set_valuef(f->db, "channel", "%d", channel);
    f->db = e_rel_set_value(f->db, "thermocoupletype", type);
}

// Setup alone takes both banks out of shutdown with excitation on. With two filters, configure
// binds 2 channels and gives the second filter interface 2. The reconfiguration then stops and
// resets the board, sends each filter's channel and type (channel 20 goes out as CHANNEL=4 on
// BANK_B), and starts each bank on its own run port.
TEST_F(Clients, StandardThermocoupleBanksGetTheirTypesAndStopWithoutFilters)
{
    vesk::testing::BoardRack rack(sv);
    auto &b = rack.add(6, 0, "StdTC_1", sv_tc_setup);
    rack.settle();
    EXPECT_EQ(b.model.transcript, (std::vector<std::string>{"SET LUN=BANK_A SHUTDOWN=OFF EXCITATION_ON=ON",
                                                             "SET LUN=BANK_B SHUTDOWN=OFF EXCITATION_ON=ON"}));
    int out[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
    e_Client *owner = e_sv_new_client(sv, out[0]);
    add_filter(sv, owner->client_id, b.server_id, "BANK_A", 3, "K");
    add_filter(sv, owner->client_id, b.server_id, "BANK_B", 20, "J");
    EXPECT_EQ(sv_tc_configure(sv, b.server_id, nullptr), 1);
    EXPECT_EQ(sv->clients[b.server_id]->bound_channels, 2);
    EXPECT_EQ(owner->sink->filter[1].source.interface, 2);
    b.model.transcript.clear();
    EXPECT_EQ(sv_tc_reconfigured(sv, b.server_id), 1);
    rack.settle();
    std::vector<std::string> want = {"SET LUN=BANK_A RUN=OFF",
                                     "SET LUN=BANK_B RUN=OFF",
                                     "SET LUN=BANK_A RUN=OFF",
                                     "SET LUN=BANK_B RUN=OFF",
                                     "SET EXCEPTION_MESSAGE= RESET=OFF",
                                     "SET TIMESTAMP_COUNTER=0",
                                     "CHANNEL_SET LUN=BANK_A CHANNEL=3 THERMOCOUPLE_TYPE=K",
                                     "CHANNEL_SET LUN=BANK_B CHANNEL=4 THERMOCOUPLE_TYPE=J",
                                     "SET LUN=BANK_A RUN_PORT=1 RUN=ON",
                                     "SET LUN=BANK_B RUN_PORT=2 RUN=ON"};
    EXPECT_EQ(b.model.transcript, want);
    // The last filter goes: the banks stop.
    for (int i = 0; i < owner->sink->filter_count; i++)
        filter_free(&owner->sink->filter[i]);
    // The filters are freed but their array stays; the next configure sees a count of 0.
    owner->sink->filter_count = 0;
    b.model.transcript.clear();
    EXPECT_EQ(sv_tc_configure(sv, b.server_id, nullptr), 1);
    rack.settle();
    EXPECT_EQ(b.model.transcript, (std::vector<std::string>{"SET LUN=BANK_A RUN=OFF", "SET LUN=BANK_B RUN=OFF"}));
    close(out[1]);
}

} // namespace
