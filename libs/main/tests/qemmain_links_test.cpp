// The document's links against the fake device: node and sub-link wrappers, the run
// state, the node list of an initialised test, and the hardware query's preparation.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qemfixture.h"

using qemfixture::Instance;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace qemmain_links_test {

// Returns true when part occurs anywhere in text; the notice checks below match on a fragment of
// the message, not on the whole text.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string u8(uint8_t v) { return FakeDevice::u8(v); }
std::string u32(uint32_t v) { return FakeDevice::u32(v); }
std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

// The device's non-volatile block holding the socket parameters the preferences ask for.
std::string nvBlock() {
    // The block starts zeroed at the device's full non-volatile size, so only the few fields
    // written below carry values.
    std::string b(KIV_NVRAM_SIZE, '\0');
    // 992 is stored across two bytes, low byte first.
    b[23] = static_cast<char>(992 & 0xff);
    b[24] = static_cast<char>(992 >> 8);
    b.replace(27, 4, u32(10000));
    // 61440 is the same socket buffer size that SetUp puts in the preferences.
    b.replace(31, 4, u32(61440));
    return b;
}

// The 588-byte status block with the run state words given.
std::string statusBlock(std::vector<uint32_t> run) {
    // The seven run words passed in every test give 7*4 + 456 + 76 + 7*4 = 588 bytes; a different
    // count of words changes the length.
    std::string b;
    for (uint32_t w : run)
        b += u32(w);
    b += std::string(456, '\0') + std::string(76, '\0');
    // The first word after the zero padding is what ReadKIVRunStatus reports as RamDiskSize,
    // checked as 1000000 in WrappersOpenCloseAndReadTheRunState.
    b += u32(1000000) + u32(2000) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0);
    return b;
}

// Each exchange is scripted on a named channel: control commands on ControlPanel, the data listing
// on FileTransfer.
FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
FakeDevice::Script ft() { return FakeDevice::Script().open("FileTransfer"); }

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        // The host is made strict, and TearDown reports every question it was asked that no script
        // answered.
        in.host().setStrict(true);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
    }
    void TearDown() override {
        // The node is closed while the test port is still set, and only then is the port cleared
        // and the device's recorded failures checked.
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // Opening a node is answered with "N" and byte 1, and the reply is the non-volatile block.
    void expectOpen() { device.add(cp().expect("N" + u8(1)).send(nvBlock())); }
    void expectStatus(std::vector<uint32_t> run) { device.add(cp().expect("?").send(statusBlock(run))); }
    // The device's stored setup head, read through the run parameters.
    void expectSetupCopy(const std::string &head) {
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        // The stored setup sits at offset 1000 and claims 100 bytes more than its head, so only
        // the head is read: for a 60-byte head the size is 160 and the read is "M", 1, 60, 1000.
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(1000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(head.size()) + 100));
        parms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, u32(static_cast<uint32_t>(head.size())));
        device.add(cp()
                       .expect("P" + u8(1))
                       .send(parms)
                       .expect("M" + u8(1) + u32(static_cast<uint32_t>(head.size())) + u32(1000))
                       .send(head));
    }
    void expectDataDir(const std::string &first) {
        // Names are null-terminated strings ending in an empty one; an empty first name leaves
        // only that terminator, meaning the data directory is empty.
        std::string listing = first.empty() ? cstr("") : cstr(first) + cstr("");
        device.add(ft().expect(u32(0) + "D" + cstr("\\data\\")).send(listing));
    }
    std::vector<std::string> names(_netnode *list) {
        std::vector<std::string> out;
        for (; list != nullptr; list = list->Next)
            out.push_back(list->NodeName);
        return out;
    }
    Instance in;
    FakeDevice device;
    SteppedClock clock{&device};
};

std::string nodesHead(int count) {
    std::string s = "[Main]\nNumNetNodes=" + std::to_string(count) + "\n\n";
    for (int i = 1; i <= count; ++i)
        s += "[NetNode_" + std::to_string(i) + "]\nNodeName=10.0.0." + std::to_string(i) +
             "\nNodeType=2\nConnectTimeout=10\nSockBufsize=61440\n\n";
    return s;
}

TEST_F(Links, NodeListOfTheInitialisedTest) {
    // dataFile decides whether the test counts as initialised: test_N_M names give node number N
    // of M; head empty means the setup copy is never read; told is the single expected notice, and
    // empty means none.
    struct Case {
        const char *name;
        const char *dataFile; // first name in "\data"
        std::string head;     // the device's setup copy; empty: not read
        int result;
        int32_t state;
        uint32_t number, count;
        std::vector<std::string> nodes;
        const char *told;
    } cases[] = {
        {"no data file: no test", "", "", 1, 0, 0, 0, {}, ""},
        {"other file: no test", "run.wud", "", 1, 0, 0, 0, {}, ""},
        {"one node", "test.wud", nodesHead(1), 1, 1, 1, 1, {"127.0.0.1"}, ""},
        {"node 2 of 3", "test_2_3.wud", nodesHead(3), 1, 1, 2, 3, {"10.0.0.1", "127.0.0.1", "10.0.0.3"}, ""},
        {"node 0", "test_0_3.wud", nodesHead(3), 0, 1, 0, 0, {}, "Could not extract the Network Node"},
        {"node above the count", "test_4_3.wud", nodesHead(3), 0, 1, 4, 0, {}, "Could not extract the Network Node"},
        {"copy without nodes", "test.wud", "[Main]\nNumNetNodes=0\n", 0, 1, 1, 0, {}, "Could not extract the Network Node"},
        {"copy without the own node", "test_3_3.wud", nodesHead(2), 0, 1, 3, 0, {}, "Could not extract the Network Node"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        in.host().clearRecords();
        expectOpen();
        ASSERT_EQ(PQemMain->OpenNetwork(), 1);
        // The second run word is the test-initialised flag, so a state of 0 ends the call before
        // the data directory matters.
        expectStatus({0, c.state ? 1u : 0u, 0, 0, 0, 0, 0});
        expectDataDir(c.dataFile);
        if (!c.head.empty())
            expectSetupCopy(c.head);
        // Starting values that the call must replace (-1, 99, and a non-null list pointer) show
        // that each output is written on every path, including failures.
        int32_t state = -1;
        uint32_t number = 99, count = 99;
        _netnode *list = reinterpret_cast<_netnode *>(1);
        EXPECT_EQ(PQemMain->LoadInitNodeList(&state, &number, &count, &list), c.result);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(count, c.count);
        // For node 2 of 3, the node at position 2 takes the preferences' address, while the others
        // keep the names from the setup copy.
        EXPECT_EQ(names(list), c.nodes);
        // The list is freed and the network closed on each pass, so every case starts from an open
        // exchange of its own.
        PIdenMod->DeleteNodeListInit(&list);
        PQemMain->CloseNetwork();
        // The PC copy of the device's setup never stays behind.
        EXPECT_FALSE(std::filesystem::exists(in.path("FileVesk.tci")));
        if (c.told[0] == '\0') {
            EXPECT_TRUE(in.host().notices().empty()) << in.host().notices()[0].text;
        } else {
            ASSERT_EQ(in.host().notices().size(), 1u);
            EXPECT_TRUE(contains(in.host().notices()[0].text, c.told));
        }
    }
}

TEST_F(Links, ResetLockRefusesTheNodeList) {
    expectOpen();
    ASSERT_EQ(PQemMain->OpenNetwork(), 1);
    // A first run word of 1 is refused; the call then sets count to 0 and leaves list null, and
    // node number may be null.
    expectStatus({1, 1, 0, 0, 0, 0, 0});
    int32_t state = -1;
    uint32_t count = 9;
    _netnode *list = nullptr;
    EXPECT_EQ(PQemMain->LoadInitNodeList(&state, nullptr, &count, &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_TRUE(contains(in.host().notices()[0].text, "initializing from a reset"));
}

TEST_F(Links, WrappersOpenCloseAndReadTheRunState) {
    // Closing with nothing open does nothing.
    EXPECT_EQ(PQemMain->CloseNetwork(), 1);
    EXPECT_EQ(SharedGlobal.CommLink->Network, nullptr);
    // A null node opens the node of the preferences.
    expectOpen();
    ASSERT_EQ(PQemMain->OpenNetNode(nullptr, 0), 1);
    ASSERT_NE(SharedGlobal.CommLink->Network, nullptr);
    EXPECT_STREQ(SharedGlobal.CommLink->Network->Address(), "127.0.0.1");
    // Words 1 and 3 set TestInitialized and RunStarted.
    expectStatus({0, 1, 0, 1, 0, 0, 0});
    TGenKIVRunState state{};
    EXPECT_EQ(PQemMain->GetRunState(&state), 1);
    EXPECT_EQ(state.TestInitialized, 1u);
    EXPECT_EQ(state.RunStarted, 1u);
    EXPECT_EQ(SharedGlobal.CommLink->Link, nullptr); // its own sub-link is closed again
    expectStatus({0, 0, 0, 0, 0, 0, 0});
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus flags{};
    EXPECT_EQ(PQemMain->ReadKIVRunStatus(&status, &flags, 1), 1);
    EXPECT_EQ(status.RamDiskSize, 1000000u);
    EXPECT_TRUE(in.host().notices().empty());
    // A broken status read: the link fault is told once.
    device.add(cp().expect("?").cut());
    EXPECT_EQ(PQemMain->ReadKIVRunState(&state, &flags, 1), 0);
    EXPECT_FALSE(in.host().notices().empty());
    in.host().clearRecords();
    // The host records are cleared first, so exactly one notice, the reset message, is counted
    // here.
    EXPECT_EQ(PQemMain->ClearResetFlag(), 1);
    EXPECT_EQ(SharedGlobal.CommLink->Network, nullptr);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_TRUE(contains(in.host().notices()[0].text, "The Vesk has been reset."));
    EXPECT_EQ(in.host().notices()[0].type, 0x301u);
}

TEST_F(Links, QueryPreparation) {
    // No node in the setup: one is made from the preferences once the node opens.
    PQemMain->FileInitNew();
    ASSERT_EQ(SharedGlobal.NodeList, nullptr);
    // The query here uses two open exchanges and one status read, all queued before DoPrepQuery
    // runs.
    expectOpen();
    expectOpen();
    expectStatus({0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(PHardMod->DoPrepQuery(), 1);
    ASSERT_NE(SharedGlobal.NodeList, nullptr);
    EXPECT_STREQ(SharedGlobal.NodeList->NodeName, "127.0.0.1");
    // The node made from the preferences has type 1, not the type 2 used in nodesHead.
    EXPECT_EQ(SharedGlobal.NodeList->NodeType, 1u);
    EXPECT_EQ(SharedGlobal.NumNodes, 1u);
    EXPECT_EQ(SharedGlobal.CommLink->Network, nullptr);
    // A test is initialised: no query.
    expectOpen();
    expectStatus({0, 1, 0, 0, 0, 0, 0});
    EXPECT_EQ(PHardMod->DoPrepQuery(), 0);
    ASSERT_EQ(in.host().notices().size(), 1u);
    EXPECT_TRUE(contains(in.host().notices()[0].text, "Hardware query cannot be performed"));
    EXPECT_EQ(SharedGlobal.CommLink->Network, nullptr);
    // The preferred node does not open: no node is made.
    PQemMain->FileInitNew();
    in.host().clearRecords();
    // Port 1 makes the node fail to open; the device port is restored afterwards so that
    // TearDown's close reaches the fake device.
    IopSetTestPort(1);
    EXPECT_EQ(PHardMod->DoPrepQuery(), 0);
    EXPECT_EQ(SharedGlobal.NodeList, nullptr);
    IopSetTestPort(device.port());
}

}  // namespace qemmain_links_test
