// Reading the device file: which rows become client slots, with or without a descriptor,
// their settings and buffer hints, and the rows that end the server.
#include "vbus/e_server.h"
#include "vbus/sv_app.h"
#include "vbus/sv_devtypes.h"
#include "vesk/e_rel.h"
#include "vesk/e_tab.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Each setup hook appends (kind prefix, client id) here, so the test can check which kinds were
// set up, in what order, and that each id still names a live slot.
std::vector<std::pair<std::string, int>> g_setups; // (kind, client id)

// Each hook records its call and then returns 1, through the comma operator.
int setup_vbus(e_Server *, int id) { return g_setups.emplace_back("VBus_", id), 1; }
int setup_gps(e_Server *, int id) { return g_setups.emplace_back("GPS_", id), 1; }
int setup_serial(e_Server *, int id) { return g_setups.emplace_back("MPBSer", id), 1; }
int setup_hilev(e_Server *, int id) { return g_setups.emplace_back("HiLev_", id), 1; }

// HiLev_ is the only kind with a last field of 1, and the test expects its row to become a slot
// only when app_mode is 1.
const e_sv_DeviceType k_types[] = {
    {"MPBSer", setup_serial, 0, 0},
    {"VBus_", setup_vbus, 1, 0},
    {"GPS_", setup_gps, 1, 0},
    {"HiLev_", setup_hilev, 1, 1},
};

// The kinds of this test stand in for the application's table.
const e_sv_DeviceType *find_type(const char *name)
{
    // Matching is by prefix, first entry in table order: "VBus_2" finds "VBus_", and "MPBSer1"
    // also finds "MPBSer", yet FatalRows still expects that row to end the server.
    for (const e_sv_DeviceType &t : k_types)
        if (strncmp(name, t.prefix, strlen(t.prefix)) == 0)
            return &t;
    // Names of no kind, such as "Mystery_1", get nullptr, and the test expects those rows to be
    // skipped.
    return nullptr;
}

class DeviceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zero-initialized, so find_device_type is the only hook set.
        e_sv_AppHooks hooks{};
        hooks.find_device_type = find_type;
        e_sv_install_app(&hooks);
        g_setups.clear();
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        // Empty device nodes for the rows to open; RowsBecomeSlotsByKind later checks that
        // /hd/vbus1 is still empty.
        root.write("/hd/vbus1", "");
        root.write("/hd/hilev0", "");
    }
    void TearDown() override
    {
        if (sv->device_file)
            tab_close(sv->device_file);
        vesk::testing::close_server(sv);
        // Removes this test's hooks, so k_types does not stay installed for later tests.
        e_sv_install_app(nullptr);
    }
    e_Client *by_name(const char *name)
    {
        // A negative id means no client has that name.
        int id = e_sv_find_client(sv, name);
        return id < 0 ? nullptr : sv->clients[id];
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
};

// VBus_1 has hint 4096 and a descriptor. VBus_2 has module address 0x20 and no descriptor. HiLev_0
// has hint 100, which changes nothing. The nameless row and Mystery_1 become no slot. MPBSer has
// no device.
const char *const k_file = "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial\n"
                           "Mystery_1\t/hd/vbus1\t\t\t\n"
                           "VBus_1\t/hd/vbus1\t\t4096\t\n"
                           "VBus_2\t/hd/vbus1\t0x20\t\t\n"
                           "GPS_1\t/hd/vbus1\t\t\t\n"
                           "HiLev_0\t/hd/hilev0\t\t100\t\n"
                           "\t/hd/vbus1\t\t\t\n"
                           "MPBSer\t\t\t\t\n";

TEST_F(DeviceFile, RowsBecomeSlotsByKind)
{
    struct Case {
        int app_mode;
        bool hilev;
    } cases[] = {{0, false}, {1, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.app_mode);
        // Clients from the previous case are deleted, so by_name only finds slots from this
        // reading.
        for (int id = 0; id < sv->nclients; id++)
            if (sv->clients[id])
                e_sv_delete_client(sv, id);
        g_setups.clear();
        ASSERT_TRUE(root.write("/Vesk/devices.tab", k_file));
        e_sv_read_device_file(sv, "/Vesk/devices.tab", k.app_mode);

        EXPECT_EQ(by_name("Mystery_1"), nullptr) << "a name of no kind is skipped";
        e_Client *v1 = by_name("VBus_1");
        ASSERT_NE(v1, nullptr);
        EXPECT_GE(v1->fd, 0);
        EXPECT_EQ(v1->mode, ModeDevice);
        EXPECT_STREQ(e_rel_value(v1->settings, "device"), "/hd/vbus1");
        EXPECT_EQ(v1->input_capacity, 4096);
        EXPECT_EQ(v1->read_limit, 4096);
        e_Client *v2 = by_name("VBus_2");
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(v2->fd, -1) << "a module address means no descriptor";
        e_Client *gps = by_name("GPS_1");
        ASSERT_NE(gps, nullptr);
        EXPECT_EQ(gps->fd, -1);
        e_Client *ser = by_name("MPBSer");
        ASSERT_NE(ser, nullptr);
        EXPECT_EQ(ser->fd, -1);
        EXPECT_EQ(ser->may_shutdown, 0);
        e_Client *hl = by_name("HiLev_0");
        EXPECT_EQ(hl != nullptr, k.hilev) << "application-only kinds need -qem";
        if (hl) {
            EXPECT_EQ(hl->input_capacity, E_SV_INPUT_CAPACITY) << "a hint of 1023 or less changes nothing";
        }
        std::vector<std::string> kinds;
        // Expected order follows the file rows. The nameless row and Mystery_1 add no entry, and
        // HiLev_0 adds one only in application mode.
        for (auto &[kind, id] : g_setups) {
            kinds.push_back(kind);
            EXPECT_NE(sv->clients[id], nullptr);
        }
        std::vector<std::string> want{"VBus_", "VBus_", "GPS_"};
        if (k.hilev)
            want.push_back("HiLev_");
        want.push_back("MPBSer");
        EXPECT_EQ(kinds, want);
        EXPECT_EQ(root.read("/hd/vbus1"), "");
    }
}

TEST_F(DeviceFile, FatalRows)
{
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"qemname\tdevice\nMPBSer1\t/dev/ttyS1\n", "Error: unrecognized device MPBSer1 \\(/dev/ttyS1\\)"},
        {"qemname\tdevice\nVBus_1\t/no/such/dir/dev\n", "Error adding device /no/such/dir/dev / VBus_1"},
        {nullptr, "Usage: veskserver <avt_device>"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        if (k.file) {
            ASSERT_TRUE(root.write("/Vesk/devices.tab", k.file));
        } else {
            // With no file at all, the server is expected to exit with its usage message.
            unlink(root.path("/Vesk/devices.tab").c_str());
        }
        // EXPECT_EXIT runs the call in a child process and matches the message as a regular
        // expression, which is why the parentheses in the first case are escaped.
        EXPECT_EXIT(e_sv_read_device_file(sv, "/Vesk/devices.tab", 0), ::testing::ExitedWithCode(1), k.message);
    }
}

} // namespace
