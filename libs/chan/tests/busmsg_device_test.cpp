// The bus message channels end to end on the device side: a channel loaded from its setup
// section, its lines as its own BatchKIV writes them run through the device's setup
// shell, and the bus message device set up from the profile and started on a server: the
// bus client its connector names is configured with the channel's connector, interface and
// the baud rate of the interface entry the channel names.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "applcatn/node.h"
#include "applcatn/shell.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "modules/registry.h"
#include "modules/setups.h"
#include "qem_hardmods.h"
#include "qemchan.h"
#include "qemhost.h"
#include "qemlists.h"
#include "qemprofile.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/qem_item_fixture.h"
#include "vesk/testing/run_fixture.h"

namespace {

using qemhost::Host;

// What the bus client was configured with: the device's own client hands its settings to
// every client that takes configurations.
struct Configured {
    // Counts every call of the configure hook; the test asks only for at least one, since it is
    // zeroed just before the device starts.
    int calls = 0;
    std::string connector, interface, baudrate, channel;
};
// Global because the hook is a plain function pointer that gets no pointer to the fixture; SetUp
// and each case reset it.
Configured g_configured;

// Gives "(none)" for a missing key, so a setting the device never sent is a readable mismatch in
// the expectation and not a null pointer handed to std::string.
std::string text(const e_Relation *r, const char *key)
{
    const char *v = e_rel_value(r, key);
    return v ? v : "(none)";
}

// Installed as the configure hook of each bus client the test makes; it keeps the last settings
// seen and always returns 0.
int record_configure(e_Server *, int, e_Relation *settings)
{
    ++g_configured.calls;
    g_configured.connector = text(settings, "connector");
    g_configured.interface = text(settings, "interface");
    g_configured.baudrate = text(settings, "baudrate");
    g_configured.channel = text(settings, "chan");
    return 0;
}

// Loads the utility, stack and channel libraries with their messages and recording hooks, makes
// the shared global and an in-process server set as the system server; TearDown undoes these in
// roughly reverse order.
class BusMsgDevice : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        shell_set_registry(&module_shell_registry);
        node_reset_count();
        std::string error;
        // On failure the loader's error text is printed with the assertion.
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH, QEMMSCHN_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.loadMessages(QEMMSCHN_MESSAGE_FILE));
        ASSERT_TRUE(host.installRecordingHooks());
        g = std::make_unique<TSharedGlobal>();
        // Needs g to exist first, since it fills the key strings of that global.
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g.get());
        g->MasterSampleRate = 100000;
        sv = vesk::testing::make_server();
        ASSERT_NE(sv, nullptr);
        // Device setup code reaches the server through this, so it must be set before any slot is
        // set up.
        sys_set_server(sv);
        g_configured = {};
    }
    void TearDown() override
    {
        // Detached before it is freed so nothing can still reach a freed server.
        sys_set_server(nullptr);
        vesk::testing::free_server(sv);
        node_table_free();
        shell_release_profiles();
        node_reset_count();
        shell_set_registry(nullptr);
        // Each channel is destroyed by its own type's Destroy, found by the prefix recorded at
        // load, and only then is its calloc'd storage freed.
        for (auto &[prefix, c] : made) {
            Host::function<int32_t (*)(_genchan *)>((prefix + "Destroy").c_str())(c);
            free(c);
        }
        // HardItems points into the fixture's vector, so it is cleared before that vector goes
        // away.
        if (g) {
            g->HardItems = nullptr;
            g->NumHard = 0;
        }
        LoggedTest::TearDown();
    }

    // A board of the node with a J1708, a CAN and a PWM interface entry.
    void board(const char *prefix, const char *id)
    {
        // Kept on the heap so its address survives the boards vector growing: links, Settings and
        // ModRec all point inside it.
        auto b = std::make_unique<Board>();
        snprintf(b->prefix, sizeof b->prefix, "%s", prefix);
        const char *names[3] = {"J1708", "CAN", "PWM"};
        for (int k = 0; k < 3; ++k) {
            snprintf(b->iface[k].Name, sizeof b->iface[k].Name, "%s", names[k]);
            b->links[k].data = &b->iface[k];
            // Chains the three entries J1708, then CAN, then PWM, ending in null.
            b->links[k].next = k < 2 ? &b->links[k + 1] : nullptr;
        }
        // J1708 gets no Settings; the cases expect baud "0" for it, while CAN reads 500000 and PWM
        // 41600 from these fields.
        b->iface[1].Settings = &b->can;
        b->iface[2].Settings = &b->pwm;
        b->mod.NumInterfaces = 3;
        b->mod.Interfaces = &b->links[0];
        b->hard.Prefix = b->prefix;
        snprintf(b->hard.BoardID, sizeof b->hard.BoardID, "%s", id);
        snprintf(b->hard.NodeName, sizeof b->hard.NodeName, "Node1");
        b->hard.ModRec = &b->mod;
        b->hard.Shared = g.get();
        items.push_back(&b->hard);
        boards.push_back(std::move(b));
        // Taken again after every push_back, because the vector may have reallocated and moved its
        // data.
        g->HardItems = items.data();
        g->NumHard = static_cast<int32_t>(items.size());
    }

    // A channel of the type loaded from its setup section (checked).
    _genchan *load(const std::string &prefix, const char *id, const char *conn, const std::string &keys)
    {
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->Shared = g.get();
        // Points at the fixture's "ChanItem_1", the same section name the profile written below
        // carries.
        c->Section = section;
        Host::function<int32_t (*)(_genchan *)>((prefix + "Init").c_str())(c);
        // Recorded right after Init so TearDown still destroys the channel if a later step fails.
        made.emplace_back(prefix, c);
        c->NumIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char dir[] = "/tmp/busmsgXXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/in.qem";
        {
            // The inner scope closes the stream, so the file is complete before the profiler opens
            // it.
            std::ofstream(path) << "[Main]\nQEMVersion=V3.9.0\n\n[ChanItem_1]\n" << keys;
        }
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 4, &state), 1);
        EXPECT_EQ(Host::function<int32_t (*)(_genchan *, TQEMReadProfileState *, int32_t)>((prefix + "Load").c_str())(
                      c, state, 1),
                  1)
            << prefix;
        // The profiler is released before the file and its directory are removed.
        DestroyQEMReadProfiler(state);
        unlink(path.c_str());
        rmdir(dir);
        return c;
    }

    // The channel's block as the channel list writes it around the type's own lines, run
    // through the setup shell; the channel's profile.
    Profile *profileOf(const std::string &prefix, _genchan *c)
    {
        const char *id = c->IDs[0];
        qemtest::MemFile f;
        fputs("SHL_set engine.0 (PROF_create)\n", f.file());
        // Creates the channel profile ch_<id> with one ID; the type's own lines that follow refer
        // to it by this name.
        fprintf(f.file(), "SHL_set ch_%s (PROF_create)\nPROF_set %%ch_%s NumIDs 1\nPROF_set %%ch_%s ID.0 %s\n", id,
                id, id, id);
        // BatchFile is set only while BatchKIV runs, so the type's lines land in the same memory
        // file between the header and the trailer.
        g->BatchFile = f.file();
        EXPECT_EQ(Host::function<int32_t (*)(_genchan *)>((prefix + "BatchKIV").c_str())(c), 1) << prefix;
        g->BatchFile = nullptr;
        fprintf(f.file(), "PROF_set %%ch_%s onode.0 (LINX_create)\nPROF_set %%ch_%s odtype.0 %d\n", id, id,
                c->ChanDataType);
        // Device 0 of the engine is named by the channel type's prefix and given the channel
        // profile as its profile.
        fprintf(f.file(), "PROF_set %%engine.0 Dev0Init (MODULE_address %s)\n", prefix.c_str());
        fprintf(f.file(), "PROF_set %%engine.0 Dev0Profile %%ch_%s\n", id);
        fputs("PROF_set %engine.0 NumDevices 1\nPROF_set %engine.0 NumModules 0\n", f.file());
        fputs("PROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n", f.file());
        const std::string script = f.text();
        // The script is stored under \batch\<id>.bat and run from there; on failure the log and
        // the whole script are printed.
        const std::string name = std::string("\\batch\\") + id + ".bat";
        EXPECT_NE(add_file(name.c_str(), script), nullptr);
        EXPECT_EQ(shell_run_batch(name.c_str()), 1) << new_log() << script;
        Profile *e = shell_engine_profile();
        // Null when the batch left no engine profile; otherwise the profile named by the engine's
        // Dev0Profile.
        return e != nullptr ? shell_lookup_profile(prof_get(e, "Dev0Profile")) : nullptr;
    }

    // A bus client of the server under this connector name, taking configurations.
    void busClient(const char *connector)
    {
        e_Client *c = e_sv_new_client(sv, -1);
        ASSERT_NE(c, nullptr);
        // The device is expected to find its client by this connector name, so it must match the
        // case's client column.
        c->connector = strdup(connector);
        c->name = strdup(connector);
        c->src_iface = 0xFFFF;
        c->configure = record_configure;
    }

    struct Board {
        char prefix[16] = {};
        _hardinterface iface[3]{};
        _ptrList links[3]{};
        float can = 500000.0f, pwm = 41600.0f;
        _virtmod mod{};
        _genhard hard{};
    };
    Host host;
    std::unique_ptr<TSharedGlobal> g;
    e_Server *sv = nullptr;
    // Must match the "[ChanItem_1]" header that load writes.
    char section[16] = "ChanItem_1";
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<_genhard *> items;
    std::vector<std::pair<std::string, _genchan *>> made;
};

TEST_F(BusMsgDevice, RunStartConfiguresTheBusClientWithTheChannelsInterfaceAndBaudRate)
{
    board("MS_VBUS", "VBus_10");
    board("MS_DIOVBB", "DIO_5");
    board("MS_CATECM", "CatE_12");
    const struct {
        const char *prefix, *id, *conn, *keys;
        const char *client; // the bus client the device attaches to
        const char *interface, *baud, *channel;
    } cases[] = {
        {"XDVBUSMSG", "m_can", "VBus_10", "VB_HardInterface=CAN\n", "VBus_10", "CAN", "500000", "-1"},
        {"XDVBUSMSG", "m_pwm", "VBus_10", "VB_HardInterface=PWM\n", "VBus_10", "PWM", "41600", "-1"},
        {"XDVBUSMSG", "m_j1708", "VBus_10", "VB_HardInterface=J1708\n", "VBus_10", "J1708", "0", "-1"},
        {"XDDIOVBMMSG", "d_can", "DIO_5", "VB_HardInterface=CAN\n", "DIO_5", "CAN", "500000", "-1"},
        {"XDDIOVBMMSG", "d_j1708", "DIO_5", "VB_HardInterface=J1708\n", "DIO_5", "J1708", "0", "-1"},
        // The engine side of a CAT ECM link is read through its PCM client.
        {"XDCATECMMSG", "e_3", "CatE_12.v3", "VB_HardInterface=CATECM\n", "CatP_12", "CATECM", "0", "2"},
    };
    // The three clients are made once, before the loop, and are shared by all cases.
    busClient("VBus_10");
    busClient("DIO_5");
    busClient("CatP_12");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        _genchan *c = load(k.prefix, k.id, k.conn, k.keys);
        Profile *p = profileOf(k.prefix, c);
        ASSERT_NE(p, nullptr);
        // A fresh node table per case; it is freed at the end of the loop body, so the next case
        // starts empty.
        ASSERT_EQ(node_table_create(), 1);
        DeviceSlot slot{};
        slot.self = &slot;
        setup_XDVBUSMSG(&slot, p);
        ASSERT_NE(slot.state, nullptr) << new_log();
        // Zeroed after setup so only configure calls made by start are counted.
        g_configured = {};
        slot.start(slot.state);
        EXPECT_TRUE(nothing_reported()) << new_log();
        EXPECT_GE(g_configured.calls, 1);
        EXPECT_EQ(g_configured.connector, k.client);
        EXPECT_EQ(g_configured.interface, k.interface);
        EXPECT_EQ(g_configured.baudrate, k.baud);
        EXPECT_EQ(g_configured.channel, k.channel);
        // Per-case cleanup in the same order as TearDown, so one case's slot, nodes and profiles
        // cannot leak into the next.
        slot.free(slot.state);
        e_sv_process_deletions(sv);
        node_table_free();
        shell_release_profiles();
        node_reset_count();
        forget_log();
    }
}

} // namespace
