// The fake-device fixture of the test control commands: status blocks built field by field,
// the run request words, the node list of an initialised test as the device reports it,
// the device's setup copy with its channels, and the checks every command shares (the
// wait cursor once, no message left over).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "recordingmain.h"

namespace testctl {

using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

inline std::string u8(uint8_t v) { return FakeDevice::u8(v); }
inline std::string u16(uint16_t v) { return FakeDevice::u16(v); }
inline std::string u32(uint32_t v) { return FakeDevice::u32(v); }
inline std::string f32(float v) { return FakeDevice::f32(v); }
inline std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

// The device's status block: run state words, run parameters, PC card words (by their
// offsets in the 588 bytes) and the card check word at 584.
struct Dev {
    uint32_t run[7] = {};
    std::string parms = std::string(KIV_RUNPARMS_SIZE, '\0');
    std::string card = std::string(KIV_PCMCONFIG_SIZE, '\0');
    uint32_t mounted = 0;
    uint32_t cardFiles = 0; // the data files the device finds on its card

    void set16(size_t off, uint16_t v) { parms.replace(off, 2, u16(v)); }
    void set32(size_t off, uint32_t v) { parms.replace(off, 4, u32(v)); }
    void pcm(size_t rawOffset, uint32_t v) { card.replace(rawOffset - 484, 4, u32(v)); }
    std::string block() const {
        std::string b;
        for (uint32_t w : run)
            b += u32(w);
        b += parms + card;
        b += u32(1000000) + u32(2000) + u32(0) + u32(0) + u32(cardFiles) + u32(0) + u32(mounted);
        return b;
    }
};

inline Dev initialised() {
    Dev d;
    d.run[1] = 1;
    return d;
}
inline Dev running(bool preview) {
    Dev d = initialised();
    d.run[preview ? 2 : 3] = 1;
    return d;
}
inline Dev withRun(Dev d, int word, uint32_t v) {
    d.run[word] = v;
    return d;
}
inline Dev withPcm(Dev d, size_t rawOffset, uint32_t v) {
    d.pcm(rawOffset, v);
    return d;
}
inline Dev remote(Dev d, uint16_t source, uint16_t suspended) {
    d.set16(4, source);
    d.set16(6, suspended);
    return d;
}
inline uint16_t getLE16(const Dev &d, size_t off) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d.parms[off]) | static_cast<uint8_t>(d.parms[off + 1]) << 8);
}

// Seven run state words.
inline std::string state(std::vector<uint32_t> words) {
    std::string b;
    for (uint32_t w : words)
        b += u32(w);
    return b;
}
// A run request block: the words Initialized, Preview and Run, the others 0.
inline std::string request(uint32_t init, uint32_t preview, uint32_t run) {
    return state({0, init, preview, run, 0, 0, 0});
}

inline std::string nvBlock() {
    std::string b(KIV_NVRAM_SIZE, '\0');
    b.replace(27, 4, u32(10000));
    b.replace(31, 4, u32(61440));
    return b;
}

inline FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
inline FakeDevice::Script ft() { return FakeDevice::Script().open("FileTransfer"); }

// A copy of the fixture's installation with the transducer library's hardware channel
// types registered beside the fixture's channel.
inline std::string ctlInstallation() {
    char tmpl[] = "/tmp/qemctl.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "";
    const std::string dir = tmpl;
    std::filesystem::copy(std::string(QEMFIXTURE_DIR) + "/install", dir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    const std::string from = "NumChanMods=1\nChan_1=Fixture_Channel FXCHAN qemfxchan.dll\n";
    const size_t at = res.find(from);
    if (at == std::string::npos)
        return "";
    res.replace(at, from.size(),
                "NumChanMods=8\nChan_1=Fixture_Channel FXCHAN qemfxchan.dll\n"
                "Chan_2=Bus_Message XDVBUSMSG qemmschn.dll\nChan_3=Low_Level XDMS_LOLEV qemmschn.dll\n"
                "Chan_4=Smart_High_Level XDMS_HLSS qemmschn.dll\nChan_5=Bridge XDMS_BRIDGE qemmschn.dll\n"
                "Chan_6=High_Level XDMS_HILEV qemmschn.dll\nChan_7=Pulse_Counter XDMS_DIGPC qemmschn.dll\n"
                "Chan_8=Thermocouple XDMS_ISOTC qemmschn.dll\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

// One channel of the device's setup copy: its type, first ID, connector and the type's
// own keys (lines ending in a newline).
struct Chan {
    std::string prefix, id, connector, keys = "";
};

class CtlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(install_.empty());
        ASSERT_TRUE(in.loaded()) << in.error();
        in.host().setStrict(true);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
        SharedGlobal.VerifyCtrlStep = 0;
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        for (const auto &n : in.host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    ~CtlFixture() override {
        std::error_code ec;
        std::filesystem::remove_all(install_, ec);
    }

    // Queues a connection's script on the fake device.
    void play(FakeDevice::Script script) {
        device.add(std::move(script));
        ++played_;
    }
    // Every queued script ran to its end.
    void expectAllPlayed() { EXPECT_TRUE(device.wait_sessions(played_)) << device.sessions().size() << " of " << played_; }
    void resetRecords() {
        in.host().clearRecords();
        doc.status.clear();
    }
    void expectOpen() { play(cp().expect("N" + u8(1)).send(nvBlock())); }
    void expectStatus(const Dev &d) { play(cp().expect("?").send(d.block())); }
    // The open node of the preferences, for the operations on one open node.
    void openNode() {
        expectOpen();
        ASSERT_EQ(PQemMain->OpenNetwork(), 1);
        resetRecords();
    }
    void expectListing(const std::string &dir, const std::string &first) {
        const std::string listing = first.empty() ? cstr("") : cstr(first) + cstr("");
        play(ft().expect(u32(0) + "D" + cstr(dir)).send(listing));
    }
    void expectFileSize(const std::string &path, uint32_t size) {
        const std::string handle = u32(0x10);
        play(ft()
                       .expect(u32(0) + "O" + cstr(path) + u32(0))
                       .send(handle + u32(size))
                       .expect(handle + "I")
                       .send(u32(size) + u16(2026) + u16(1) + u16(2) + u16(3) + u16(4) + u16(5)));
    }
    // The device's setup copy read through the run parameters: whole or its head.
    void expectSetupCopy(const std::string &text) {
        std::string parms(KIV_RUNPARMS_SIZE, '\0');
        parms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, u32(1000));
        parms.replace(KIV_RUNPARMS_SETUPSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        parms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, u32(static_cast<uint32_t>(text.size())));
        play(cp()
                       .expect("P" + u8(1))
                       .send(parms)
                       .expect("M" + u8(1) + u32(static_cast<uint32_t>(text.size())) + u32(1000))
                       .send(text));
    }
    // The node sections of a setup copy, one per node type.
    static std::string nodesText(const std::vector<int> &types) {
        std::string s = "[Main]\nNumNetNodes=" + std::to_string(types.size()) + "\n\n";
        for (size_t i = 0; i < types.size(); ++i)
            s += "[NetNode_" + std::to_string(i + 1) + "]\nNodeName=10.0.0." + std::to_string(i + 1) +
                 "\nNodeType=" + std::to_string(types[i]) + "\nConnectTimeout=10\nSockBufsize=61440\n\n";
        return s;
    }
    // The node list of the initialised test read on the open network of the preferences.
    void expectNodeListReads(const Dev &status, const std::vector<int> &types, int own, const std::string &dataFile) {
        expectStatus(status);
        std::string name = dataFile;
        if (name.empty())
            name = types.size() > 1 ? "test_" + std::to_string(own) + "_" + std::to_string(types.size()) + ".wud"
                                    : "test.wud";
        expectListing("\\data\\", name);
        expectSetupCopy(nodesText(types));
    }
    // Network opened, node list read, network closed (the command pattern's first step).
    void expectNodeList(const Dev &status, const std::vector<int> &types, int own = 1) {
        expectOpen();
        expectNodeListReads(status, types, own, "");
    }
    // Network opened and kept open (end, remote control, status).
    void expectNodeListOpen(const Dev &status, const std::vector<int> &types, int own = 1,
                            const std::string &dataFile = "") {
        expectOpen();
        expectNodeListReads(status, types, own, dataFile);
    }
    // The setup copy with its channels on node 127.0.0.1, as the commands on an
    // initialised test read it.
    void expectChannels(const std::vector<Chan> &chans) {
        std::string s = "[Main]\nNumNetNodes=1\nNumChanItems=" + std::to_string(chans.size()) + "\n\n";
        int n = 0;
        for (const Chan &c : chans)
            s += "[ChanItem_" + std::to_string(++n) + "]\nPrefix=" + c.prefix +
                 "\nNodeName=127.0.0.1\nNumIDs=1\nID_1=" + c.id + "\nConnector=" + c.connector + "\n" + c.keys + "\n";
        expectSetupCopy(s);
    }
    // The message key of the last status text of pane 2 ("<[[KEY]]>text").
    std::string lastKey() const {
        std::string s = "(none)";
        for (auto it = doc.status.rbegin(); it != doc.status.rend(); ++it)
            if (it->first == 2) {
                s = it->second;
                break;
            }
        const size_t end = s.find("]]>");
        return s.rfind("<[[", 0) == 0 && end != std::string::npos ? s.substr(3, end - 3) : s;
    }
    int count(const std::string &hook) {
        int n = 0;
        for (const auto &c : in.host().hookCalls())
            n += c.hook == hook ? 1 : 0;
        return n;
    }
    // The wait cursor never nests and is ended once for every begin.
    void expectCursorOnce() {
        int depth = 0;
        for (const auto &c : in.host().hookCalls()) {
            if (c.hook == "InitKIVWait")
                ++depth;
            else if (c.hook == "ExitKIVWait")
                --depth;
            EXPECT_GE(depth, 0);
            EXPECT_LE(depth, 1);
        }
        EXPECT_EQ(depth, 0);
    }
    void expectNoNotices() {
        for (const auto &n : in.host().notices())
            ADD_FAILURE() << "told: " << n.text;
    }

    size_t played_ = 0;
    std::string install_ = ctlInstallation();
    qemfixture::Instance in{true, install_};
    qemfixture::RecordingMain doc;
    FakeDevice device;
    SteppedClock clock{&device};
};

} // namespace testctl
