// Opening and closing nodes, the preferences and the re-open count-down.
#include "link_fixture.h"

#include <fstream>
#include <functional>
#include <unistd.h>

namespace linktest {
namespace {

// expectOpen queues a session that answers the "N" 1 read with a non-volatile block. Its default
// block already holds the fixture's 10000 and 61440, so no write follows.
class Nodes : public LinkTest {
protected:
    // The open's exchange: the socket parameters read back, and written when they differ.
    void expectOpen(const std::string &nv = nvBlock()) { device.add(cp().expect("N" + u8(1)).send(nv)); }
};

// The preference open returns 0 and creates the network object but not the I/O link. Because the
// stored values match the preferences, the session receives only the read request.
TEST_F(Nodes, PreferenceOpenReadsTheSocketParametersAndWritesNothingWhenTheyHold) {
    expectOpen();
    ASSERT_EQ(NetNodePrefOpen(shared.get(), 1), 0);
    ASSERT_NE(comm()->Network, nullptr);
    EXPECT_EQ(comm()->Link, nullptr);
    NetNodeClose(shared.get());
    EXPECT_EQ(comm()->Network, nullptr);
    EXPECT_EQ(request(0), "N" + u8(1));
    // The first connection only checked that the device accepts.
    EXPECT_TRUE(device.connections()[0].probe);
    EXPECT_TRUE(host.notices().empty());
}

// The device holds 30000 and 8192. The open writes back the block it read, with only bytes 27 to
// 30 set to 10000 and bytes 31 to 34 set to 61440. Every other byte, including the 992 at 23 and
// 24, is sent as read.
TEST_F(Nodes, OpenWritesTheSocketParametersOnlyWhenTheyDiffer) {
    std::string written = nvBlock(30000, 8192);
    written.replace(27, 4, u32(10000));
    written.replace(31, 4, u32(61440));
    device.add(cp().expect("N" + u8(1)).send(nvBlock(30000, 8192)).expect("N" + u8(2) + written).send(u8(0)));
    ASSERT_EQ(NetNodePrefOpen(shared.get(), 1), 0);
    NetNodeClose(shared.get());
    EXPECT_EQ(request(0), "N" + u8(1) + "N" + u8(2) + written);
}

// The buffer size sent is kept in range: 1024 is raised to 2048, 100000 is lowered to 61440, and
// 4096 passes unchanged. Each stored value differs from the one sent, so every case writes.
TEST_F(Nodes, SocketParametersAreSentWithinTheDeviceRanges) {
    struct Case {
        uint32_t sockbuf, stored, sent;
    } cases[] = {{1024, 61440, 2048}, {100000, 2048, 61440}, {4096, 61440, 4096}};
    for (const Case &c : cases) {
        shared->CommPrefs->SockBufsize = c.sockbuf;
        std::string written = nvBlock(10000, c.stored);
        written.replace(31, 4, u32(c.sent));
        device.add(cp().expect("N" + u8(1)).send(nvBlock(10000, c.stored)).expect("N" + u8(2) + written).send(u8(0)));
        EXPECT_EQ(NetNodePrefOpen(shared.get(), 1), 0) << c.sockbuf;
        NetNodeClose(shared.get());
    }
}

// The open's results: 3 when there is no address, 2 when nothing connects, 4 when the parameter
// read breaks, 0 when opened, and 1 when a link is already held.
TEST_F(Nodes, OpenResults) {
    // 3: no address, nothing connects.
    shared->CommPrefs->NetworkAddr[0] = '\0';
    EXPECT_EQ(NetNodePrefOpen(shared.get(), 1), 3);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text, "<[[TEXT_COM_PREFERENCE]]>The Vesk communications preference (i.e., network node) is not defined!");
    EXPECT_EQ(host.notices()[0].type, 0x101u);
    EXPECT_TRUE(device.connections().empty());
    _netnode empty{};
    // A zeroed node with its message argument 0 also returns 3, and raises no second notice.
    EXPECT_EQ(NetNodeOpen(&empty, 0, shared.get(), 0), 3);
    EXPECT_EQ(host.notices().size(), 1u);

    // 2: nobody answers.
    host.clearRecords();
    snprintf(shared->CommPrefs->NetworkAddr, 256, "127.0.0.1");
    // Nothing listens on port 1 in these tests, so the connection is refused.
    IopSetTestPort(1);
    EXPECT_EQ(NetNodePrefOpen(shared.get(), 1), 2);
    EXPECT_EQ(comm()->Network, nullptr);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_EQ(host.notices()[0].text,
              "<[[TEXT_OPENNETERR]]>Could not open network communications with the Vesk unit <127.0.0.1>.");
    IopSetTestPort(device.port());

    // 4: the device does not take the socket parameters (the link breaks in the read).
    host.clearRecords();
    device.add(cp().expect("N" + u8(1)).cut());
    // Opened with messages off, so the failure leaves no notice.
    EXPECT_EQ(NetNodePrefOpen(shared.get(), 0), 4);
    EXPECT_EQ(comm()->Network, nullptr);
    EXPECT_TRUE(host.notices().empty());

    // 0, then 1 while it is held: the held link stays.
    expectOpen();
    ASSERT_EQ(NetNodePrefOpen(shared.get(), 0), 0);
    CEtherNetLink *held = comm()->Network;
    // A second open returns 1, keeps the same network object, and warns even though the first open
    // was silent.
    EXPECT_EQ(NetNodePrefOpen(shared.get(), 1), 1);
    EXPECT_EQ(comm()->Network, held);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("already in use"), std::string::npos);
    // The held network still serves a control sub-link.
    device.add(cp());
    EXPECT_EQ(ControlLinkOpen(shared.get(), 1), 1);
}

// Each open leaves why it ended for a caller that opened without messages: the address
// it tried and the link's reason, the transport's own for a connection not taken.
TEST_F(Nodes, EachOpenLeavesWhyItEnded) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
        int result;
        std::string address, reason;
    };
    // Sets the address and the test port together.
    auto prefs = [this](const char *address, int port) {
        snprintf(shared->CommPrefs->NetworkAddr, sizeof shared->CommPrefs->NetworkAddr, "%s", address);
        IopSetTestPort(port);
    };
    const std::string readError = "<[[TEXT_CPREADERR]]>Communications I/O link read error on the Vesk unit.";
    const Case cases[] = {
        {"no address", [&] { prefs("", device.port()); }, 3, "",
         "<[[TEXT_COM_PREFERENCE]]>The Vesk communications preference (i.e., network node) is not defined!"},
        {"nobody listens", [&] { prefs("127.0.0.1", 1); }, 2, "127.0.0.1", "Connection refused"},
        // A name no host can have: the resolver refuses it without asking a name server.
        {"no such host", [&] { prefs("no!device", device.port()); }, 2, "no!device", "Unknown host"},
        {"the link breaks in the socket parameters",
         [&] {
             prefs("127.0.0.1", device.port());
             device.add(cp().expect("N" + u8(1)).cut());
         },
         4, "127.0.0.1", readError},
        {"the control link answers another version",
         [&] { device.add(FakeDevice::Script().open("ControlPanel", "v4.7")); }, 4, "127.0.0.1",
         "<[[TEXT_OPENCOMMERR]]>Could not open I/O link communications with the Vesk unit."},
        {"opened", [&] { expectOpen(); }, 0, "", ""},
        {"held by the last open", [] {}, 1, "127.0.0.1", "<[[TEXT_COM_INUSE]]>The Vesk communications link is already in use! Another application may be using the KIV communication link, or you may have tried to start a second control task before a previous one had completed."},
    };
    // The cases run in order and share state. "opened" leaves the link held, which makes the last
    // case return 1. The version case reuses the address and port the previous case left.
    for (const Case &c : cases) {
        c.prepare();
        EXPECT_EQ(NetNodePrefOpen(shared.get(), 0), c.result) << c.what;
        KIVOpenFailure f;
        // Filling the record with 'x' makes any field the call leaves unwritten fail the checks.
        // This includes the empty strings expected after a successful open.
        memset(&f, 'x', sizeof f);
        GetKIVOpenFailure(&f);
        EXPECT_EQ(f.Result, c.result) << c.what;
        EXPECT_STREQ(f.Address, c.address.c_str()) << c.what;
        EXPECT_STREQ(f.Reason, c.reason.c_str()) << c.what;
    }
    // The preference trial keeps its open's reason.
    NetNodeClose(shared.get());
    prefs("127.0.0.1", 1);
    // The trial fails with 0, and the failure record still holds its open's result 2 and the
    // transport's reason.
    EXPECT_EQ(SetKIVCommPrefs(shared.get(), "/nonexistent.ini"), 0);
    KIVOpenFailure f;
    GetKIVOpenFailure(&f);
    EXPECT_EQ(f.Result, 2);
    EXPECT_STREQ(f.Reason, "Connection refused");
}

// A value of 2.9999 becomes 2999 thousandths, so the conversion truncates; rounding would give
// 3000.
TEST_F(Nodes, NodeTimeOutIsTruncatedToMilliseconds) {
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
    node.ConnectTimeout = 2.9999f;
    node.SockBufsize = 61440;
    expectOpen();
    ASSERT_EQ(NetNodeOpen(&node, 0, shared.get(), 1), 0);
    EXPECT_EQ(comm()->Network->ConnectTimeout(), 2999u);
    EXPECT_STREQ(comm()->Network->Address(), "127.0.0.1");
}

// An unknown node name falls back to the preference, and returns 0 with its address.
TEST_F(Nodes, UnknownNameOpensThePreference) {
    expectOpen();
    EXPECT_EQ(NetNodeOpenByName("nosuchnode", shared.get(), 1), 0);
    EXPECT_STREQ(comm()->Network->Address(), "127.0.0.1");
}

// Even with messages off, a version mismatch returns 4 and raises a type 0x202 notice. The notice
// names the required v4.8 and the installation directory /opt/qem, taken from Paths[4] as set in
// SetUp.
TEST_F(Nodes, AnotherProtocolVersionRefusesTheOpenAndAlwaysSaysSo) {
    device.add(FakeDevice::Script().open("ControlPanel", "v4.7"));
    EXPECT_EQ(NetNodePrefOpen(shared.get(), 0), 4);
    ASSERT_EQ(host.notices().size(), 1u);
    const auto &n = host.notices()[0];
    EXPECT_EQ(n.type, 0x202u);
    EXPECT_EQ(n.caption, "<[[TEXT_CAP_QEM]]>QEM Message");
    EXPECT_EQ(n.text.find("<[[TEXT_KIVVERSIONERROR]]>The MPB firmware on the Vesk unit <127.0.0.1> does not match the "
                          "version <v4.8> required"),
              0u);
    EXPECT_NE(n.text.find("file <InsQemMS.doc>, located in the QEM installation directory </opt/qem>."), std::string::npos);
    EXPECT_NE(n.text.find("<[[TEXT_BROWSER_UPDATEMPBFLASH]]>"), std::string::npos);
}

// SetKIVCommPrefs returns 1 on success, and 0 with no notice when nothing answers.
TEST_F(Nodes, PreferenceTrial) {
    // No link open before: the trial's link is closed again.
    expectOpen();
    EXPECT_EQ(SetKIVCommPrefs(shared.get(), "/nonexistent.ini"), 1);
    EXPECT_EQ(comm()->Network, nullptr);
    // A link open before: the new one stays open.
    expectOpen();
    ASSERT_EQ(NetNodePrefOpen(shared.get(), 0), 0);
    expectOpen();
    EXPECT_EQ(SetKIVCommPrefs(shared.get(), "/nonexistent.ini"), 1);
    EXPECT_NE(comm()->Network, nullptr);
    // A failed trial leaves nothing open.
    NetNodeClose(shared.get());
    IopSetTestPort(1);
    EXPECT_EQ(SetKIVCommPrefs(shared.get(), "/nonexistent.ini"), 0);
    EXPECT_EQ(comm()->Network, nullptr);
    EXPECT_TRUE(host.notices().empty());
}

TEST_F(Nodes, PreferencesFromTheIni) {
    struct Case {
        const char *ini;
        const char *addr;
        float timeout;
        uint32_t sockbuf;
    } cases[] = {
        {"[Defaults]\nNetworkAddr=a-device-name-longer-than-thirty-two-chars.example\nConnectTimeout=2.5\nSockBufsize=4096\n",
         "a-device-name-longer-than-thirty-two-chars.example", 2.5f, 4096},
        {"[Defaults]\nNetworkAddr=10.1.2.3\nConnectTimeout=soon\nSockBufsize=big\n", "10.1.2.3", 5.0f, 61440},
        {"[Other]\n", "192.168.1.100", 5.0f, 61440},
    };
    for (const Case &c : cases) {
        // Each case writes its own file, and the file is removed after loading.
        const std::string path = ::testing::TempDir() + "kivprefs.ini";
        std::ofstream(path) << c.ini;
        LoadKIVCommPrefs(shared.get(), path.c_str());
        EXPECT_STREQ(shared->CommPrefs->NetworkAddr, c.addr);
        EXPECT_EQ(shared->CommPrefs->ConnectTimeout, c.timeout);
        EXPECT_EQ(shared->CommPrefs->SockBufsize, c.sockbuf);
        unlink(path.c_str());
    }
}

// The reopen returns 1, reports no abort, and leaves a network open after at least 2500 on the
// clock. The progress is created with 2 * 10 + 1, so 2500 shows as 2 whole seconds, and the first
// update is also 2.
TEST_F(Nodes, ReopenCountsDownAndOpensAgain) {
    expectOpen();
    ASSERT_EQ(NetNodePrefOpen(shared.get(), 0), 0);
    expectOpen();
    int aborted = -1;
    const uint32_t start = clock.now();
    EXPECT_EQ(NetPrefReOpen(shared.get(), 2500, "Wait", &aborted), 1);
    EXPECT_EQ(aborted, 0);
    EXPECT_NE(comm()->Network, nullptr);
    EXPECT_GE(clock.now() - start, 2500u);
    const auto &calls = host.hookCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().hook, "CreateWaitProgress");
    EXPECT_EQ(calls.front().value, 2 * 10 + 1); // 2 s, flag 1
    EXPECT_EQ(calls[1].hook, "UpdateWaitProgress");
    EXPECT_EQ(calls[1].value, 2);
    EXPECT_EQ(calls.back().hook, "DestroyWaitProgress");
}

// Below one second the progress starts from 0 * 10 + 1. A progress answer of 0 cancels: the call
// still returns 1, but aborted is 1, no network is left, and no session reaches the device.
TEST_F(Nodes, ReopenBelowOneSecondShowsZeroAndACancelStopsIt) {
    host.setProgressAnswer(0);
    int aborted = 0;
    EXPECT_EQ(NetPrefReOpen(shared.get(), 500, "Wait", &aborted), 1);
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(comm()->Network, nullptr);
    EXPECT_EQ(host.hookCalls().front().value, 0 * 10 + 1);
    EXPECT_TRUE(device.sessions().empty());
}

// A reopen of a node with no listener returns 0 without an abort, and raises the network-open
// error.
TEST_F(Nodes, FailedReopenOfANodeSaysSo) {
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
    node.ConnectTimeout = 1.0f;
    IopSetTestPort(1);
    int aborted = 0;
    EXPECT_EQ(NetNodeReOpen(&node, 2, shared.get(), 0, "Wait", &aborted), 0);
    EXPECT_EQ(aborted, 0);
    ASSERT_EQ(host.notices().size(), 1u);
    EXPECT_NE(host.notices()[0].text.find("TEXT_OPENNETERR"), std::string::npos);
}

// The host finds no "String" entry, and CompareIPAddress returns 1 for equal addresses.
TEST_F(Nodes, StringSlotsAreTheLibrarysOwn) {
    EXPECT_EQ(qemhost::Host::find("String"), nullptr);
    EXPECT_EQ(CompareIPAddress("127.0.0.1", "127.0.0.1"), 1);
}

} // namespace
} // namespace linktest
