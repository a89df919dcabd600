// The transducer library in the host beside the utility and device link libraries (and,
// for the board checks, the hardware module library), a shared state with the option
// tables, and channels of the hardware types built by hand with their type records.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qem_hardmods.h"
#include "qemchan.h"
#include "qemhost.h"
#include "qemprofile.h"
#include "vesk/testing/qem_item_fixture.h"

namespace chantest {

using qemhost::Host;
using qemtest::M;
using qemtest::MemFile;
using qemtest::readFile;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

// An exported function of the loaded libraries with the header's prototype.
#define CHN(name) Host::function<decltype(&::name)>(#name)

// Thin forwarders to the fake device's encoders, so expected blocks and scripted replies in the
// tests use the same byte layout the fake device itself reads and writes.
inline std::string u8(uint8_t v) { return FakeDevice::u8(v); }
inline std::string u16(uint16_t v) { return FakeDevice::u16(v); }
inline std::string u32(uint32_t v) { return FakeDevice::u32(v); }
inline std::string f32(float v) { return FakeDevice::f32(v); }
inline std::string cstr(const std::string &t) { return FakeDevice::cstr(t); }

// A channel of a hardware type and the record it owns.
struct Chan {
    // The library's channel structure. add() points its Prefix, Section and XdcrRec into this same
    // Chan, so a Chan must keep one address while the library uses it; the fixture holds each one
    // in a unique_ptr for that reason.
    _genchan c{};
    // Zero-filled record bytes, sized by the caller to the type's record struct.
    std::vector<unsigned char> rec;
    std::string prefix;
    std::string section = "ChanItem_1";
    std::vector<std::string> ids;
    // Reads the record bytes as the type's own struct; T must be no larger than the size passed to
    // add().
    template <typename T> T *x() { return reinterpret_cast<T *>(rec.data()); }
    // Reads the record's leading bytes as the generic transducer part; add() writes the signal
    // units there.
    _genxdcr *gen() { return reinterpret_cast<_genxdcr *>(rec.data()); }
};

// Each test gets freshly loaded libraries, a new shared state, a log file and a temporary folder.
// Channels and boards that a test adds are owned by the fixture and linked into the shared state's
// tables. TearDown destroys the channels through the library and unhooks those tables before the
// members are released.
class ChanTest : public ::testing::Test {
protected:
    // Subclasses return true to load the hardware module library and its messages as well.
    virtual bool withHard() const { return false; }
    // Libraries loaded after the transducer library (the types that call it).
    virtual std::vector<std::string> extraLibs() const { return {}; }

    void SetUp() override {
        std::string error;
        // Load order matters: the utility and stack libraries, then the hardware library if asked,
        // then the transducer library, then the extra libraries that call into it.
        std::vector<std::string> libs = {QEMMSUTL_PATH, KIVMSTACK_PATH};
        if (withHard())
            libs.push_back(QEMMSHRD_PATH);
        libs.push_back(QEMMSCHN_PATH);
        for (const std::string &l : extraLibs())
            libs.push_back(l);
        // A failed ASSERT returns from SetUp early, so TearDown must cope with a missing shared
        // state or folder.
        ASSERT_TRUE(host.load(libs, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        if (withHard()) {
            ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
        }
        ASSERT_TRUE(host.loadMessages(QEMMSCHN_MESSAGE_FILE));
        // Notices and captions raised through the library are recorded here, and texts() and the
        // tests read them back.
        ASSERT_TRUE(host.installRecordingHooks());
        g = std::make_unique<TSharedGlobal>();
        // Runs on the fresh state before the rates and flags below are set, so these values are
        // the ones the checks see.
        Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g.get());
        g->MasterSampleRate = 100000.0f;
        g->CalToFSPercent = 10.0f;
        g->ShuntDevPercent = 1.0f;
        g->AutoSetCorrect = 1;
        g->FileIsCurrent = 1;
        snprintf(g->FileVersion, sizeof g->FileVersion, "1.2");
        // Library log output goes to the in-memory file, which tests search with log.text().
        g->LogFile = log.file();
        // mkdtemp fills in the X's in place, so the buffer must be writable; tmp keeps the created
        // path for removal in TearDown.
        char dir[] = "/tmp/chantestXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmp = dir;
    }
    void TearDown() override {
        // Each channel is destroyed through the library before the fixture frees its record and
        // strings.
        for (auto &ch : chans)
            CHN(GenXdcrDestroy)(&ch->c);
        // A set-up that failed early leaves no shared state and maybe no folder.
        if (g) {
            // The shared state points into fixture-owned vectors, so these pointers and counts are
            // cleared here, before those members are released.
            g->ChanItems = nullptr;
            g->NumChan = 0;
            g->HardItems = nullptr;
            g->NumHard = 0;
        }
        if (!tmp.empty()) {
            // The error_code overload keeps a failed removal from throwing during tear-down.
            std::error_code ignored;
            std::filesystem::remove_all(tmp, ignored);
        }
    }

    // A channel of the type with its record (of the record's size), in the channel table.
    Chan *add(const char *prefix, int type, size_t recSize, const char *id, const char *conn,
              const char *node = "Node1", float rate = 100.0f) {
        // The heap allocation keeps the Chan at one address when chans grows, which the pointers
        // set below depend on.
        auto ch = std::make_unique<Chan>();
        ch->prefix = prefix;
        ch->rec.assign(recSize, 0);
        _genchan &c = ch->c;
        c.Prefix = ch->prefix.data();
        c.XdcrRec = ch->rec.data();
        c.Shared = g.get();
        // Init runs once the prefix, record and shared state are in place; the section, ID, node,
        // connector, rate, range and units are written afterwards.
        CHN(GenXdcrInit)(&c, type, ch->gen());
        c.Section = ch->section.data();
        // A channel starts with one ID; tests can call setIDs() again to give it several.
        setIDs(ch.get(), {id});
        snprintf(c.NodeName, sizeof c.NodeName, "%s", node);
        snprintf(c.ConnID, sizeof c.ConnID, "%s", conn);
        c.SampleRate = rate;
        c.FSMin = 0.0f;
        c.FSMax = 100.0f;
        snprintf(c.Units, sizeof c.Units, "N");
        snprintf(ch->gen()->SigUnits, sizeof ch->gen()->SigUnits, "volts");
        chans.push_back(std::move(ch));
        // push_back can move the pointer vector, so the table is rebuilt and g->ChanItems re-read
        // on every add.
        table.clear();
        for (auto &p : chans)
            table.push_back(&p->c);
        g->ChanItems = table.data();
        g->NumChan = static_cast<uint32_t>(table.size());
        // The list runs in insertion order: ChanList is the first channel added, and each Next
        // points to the one added after it.
        g->ChanList = table.front();
        for (size_t i = 0; i + 1 < table.size(); ++i)
            table[i]->Next = table[i + 1];
        table.back()->Next = nullptr;
        return chans.back().get();
    }
    void setIDs(Chan *ch, std::vector<std::string> ids) {
        // The channel is destroyed through the library before the new ID arrays are set, so a
        // channel can be given IDs more than once.
        CHN(GenXdcrDestroy)(&ch->c);
        ch->c.NumIDs = static_cast<int32_t>(ids.size());
        // Each ID gets a zeroed QEM_ITEM_ID_SIZE buffer; snprintf cuts a longer ID to fit and
        // always ends it with a terminator.
        ch->c.IDs = static_cast<char **>(calloc(ids.size(), sizeof(char *)));
        for (size_t i = 0; i < ids.size(); ++i) {
            ch->c.IDs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(ch->c.IDs[i], QEM_ITEM_ID_SIZE, "%s", ids[i].c_str());
        }
    }

    // Boards of the setup with their module records.
    _genhard *board(const char *prefix, const char *id, const char *serial, size_t recSize, const char *node = "Node1") {
        // Deques keep earlier elements in place when new ones are added, so the Prefix, ModRec and
        // board pointers already handed out stay valid.
        boardPrefixes.emplace_back(prefix);
        _genhard &h = boards.emplace_back();
        // Zeroing leaves Next null, so the newest board ends the list without an explicit
        // assignment.
        memset(&h, 0, sizeof h);
        h.Prefix = boardPrefixes.back().data();
        snprintf(h.BoardID, sizeof h.BoardID, "%s", id);
        snprintf(h.NodeName, sizeof h.NodeName, "%s", node);
        snprintf(h.SerialNum, sizeof h.SerialNum, "%s", serial);
        h.Shared = g.get();
        h.ModuleLoaded = 1;
        // The module record is zero-filled at the given size, like a channel's record.
        boardRecs.emplace_back(recSize, 0);
        h.ModRec = boardRecs.back().data();
        // The board pointer table is rebuilt and relinked in insertion order, and HardList is the
        // first board added.
        hardTable.clear();
        for (auto &b : boards)
            hardTable.push_back(&b);
        for (size_t i = 0; i + 1 < hardTable.size(); ++i)
            hardTable[i]->Next = hardTable[i + 1];
        g->HardItems = hardTable.data();
        g->NumHard = static_cast<uint32_t>(hardTable.size());
        g->HardList = hardTable.front();
        return &h;
    }

    // The recorded notice texts in the order they were raised.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto &n : host.notices())
            out.push_back(n.text);
        return out;
    }

    // Loads the libraries and records the notices they raise.
    Host host;
    std::unique_ptr<TSharedGlobal> g;
    MemFile log;
    // Temporary folder made in SetUp, or empty if SetUp failed before mkdtemp.
    std::string tmp;
    std::vector<std::unique_ptr<Chan>> chans;
    // Pointers to each Chan's channel in insertion order; g->ChanItems points at its data.
    std::vector<_genchan *> table;
    std::deque<_genhard> boards;
    std::deque<std::string> boardPrefixes;
    std::deque<std::vector<unsigned char>> boardRecs;
    // Pointers to the boards in insertion order; g->HardItems points at its data.
    std::vector<_genhard *> hardTable;
};

// ---- against the fake device ----

class DeviceChanTest : public ChanTest {
protected:
    // An ID string followed by exactly eight 32-bit words; missing words are zero and extra ones
    // are dropped. For example, dev("A", {5}) gives cstr("A"), then u32(5), then seven u32(0).
    static std::string dev(const std::string &id, std::vector<uint32_t> words) {
        words.resize(8, 0);
        std::string s = cstr(id);
        for (uint32_t w : words) s += u32(w);
        return s;
    }

    // The transducer blocks the types' own builders make for the channel at the decimation.
    static std::string hblock(Chan *c, int32_t decimation) {
        // A zeroed buffer of the block size that the library's own constructor fills from the
        // channel and its record; the EXPECT requires the constructor to return 1.
        std::string b(KIV_HILEV_XDCR_SIZE, '\0');
        EXPECT_EQ(CHN(HiLevXdcrConstruct)(&c->c, c->rec.data(), decimation, b.data()), 1);
        return b;
    }
    static std::string udblock(Chan *c, int32_t decimation) {
        std::string b(KIV_UNIVDIG_XDCR_SIZE, '\0');
        EXPECT_EQ(CHN(UnivDigXdcrConstruct)(&c->c, c->rec.data(), decimation, b.data()), 1);
        return b;
    }
    // Low, high, slope and then the intercept written twice; a 32-bit range word is added only
    // when range is 0 or more, so the default of -1 leaves it out.
    static std::string ablock(float lo, float hi, float slope, float icpt, int range = -1) {
        std::string b = f32(lo) + f32(hi) + f32(slope) + f32(icpt) + f32(icpt);
        if (range >= 0) b += u32(static_cast<uint32_t>(range));
        return b;
    }

    bool withHard() const override { return true; }

    void SetUp() override {
        // The test port is set before the base SetUp loads the libraries.
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        // One module entry per hardware prefix, with each entry's name and prefix the same string.
        for (const char *p : {"MS_MPB", "MS_DIO", "MS_UDB", "MS_HILEV", "MS_LOLEV", "MS_HLSS", "MS_ISOTC", "MS_STDTC",
                              "MS_BRIDGE", "MS_DIOVBB"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        // mods must not grow after this, or g->HardMods would point at freed storage.
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        // Uses the same address and socket buffer size (61440) that UsePreferenceNode and NvBlock
        // use.
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    void TearDown() override {
        // The link is shut down in the reverse order of set-up, and the shared state's pointers
        // are cleared before the port is reset and the base tear-down runs.
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        g->HardMods = nullptr;
        g->NumHardMods = 0;
        IopSetTestPort(0);
        // Any step the fake device's scripts did not match fails the test here.
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    // A script that starts with a connection to ControlPanel.
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // The board list with kind bytes.
    static FakeDevice::Script &boards(FakeDevice::Script &s, std::vector<std::pair<std::string, uint8_t>> list) {
        // The reply is all board IDs, then an empty string as a terminator, then one kind byte per
        // board. For {{"B1", 2}} that is cstr("B1") + cstr("") + u8(2).
        std::string ids, kinds;
        for (auto &[id, kind] : list) {
            ids += cstr(id);
            kinds += u8(kind);
        }
        return s.expect("Q").send(ids + cstr("") + kinds);
    }
    // A board's 'H' reply (model, code, serial, the kind's fields) and its ECN exchange.
    static FakeDevice::Script &boardReply(FakeDevice::Script &s, const std::string &id, const std::string &model,
                                     const std::string &serial, const std::string &fields,
                                     const std::string &code = "v1.5") {
        // The record name is padded with zeros to 16 bytes, then followed by "V1.0" and two zero
        // words.
        std::string block = "Kelto_ECNRecord";
        block.resize(16, '\0');
        block += "V1.0" + u32(0) + u32(0);
        // The order is fixed: the H query and its reply, then the 'i' query answered with 3, then
        // a J request for 3 with flag byte 1, answered with 1, the block length and the block.
        return s.expect("H" + cstr(id))
            .send(cstr(model) + cstr(code) + cstr(serial) + fields)
            .expect("i" + cstr(id))
            .send(u32(3))
            .expect("J" + u32(3) + u8(1))
            .send(u8(1) + u32(static_cast<uint32_t>(block.size())) + block);
    }
    // What the device received in session i, or an empty string if there are not that many
    // sessions.
    std::string received(size_t i = 0) const {
        const auto s = device.sessions();
        return i < s.size() ? s[i].received : std::string();
    }
    // The temporary pointer list is only used as input to CreateCardDevLists and is destroyed
    // before the filled set is returned.
    TSpeKIVCardDevSet set(std::vector<Chan *> list) {
        _ptrList *l = nullptr;
        for (Chan *c : list) PtrListAdd(&l, &c->c);
        TSpeKIVCardDevSet s{};
        CreateCardDevLists(l, &s);
        PtrListDest(&l);
        return s;
    }

    // The clock steps the fake device, so the device must be declared first; members are built in
    // declaration order.
    FakeDevice device;
    SteppedClock clock{&device};
    std::vector<TBaseModuleEntry> mods;
};

// The group operations open the node themselves: a shared state without a network
// object, whose preference is the fake device.
inline void UsePreferenceNode(TSharedGlobal *g) {
    // With the network object destroyed and the pointer nulled, the operations have to connect
    // using CommPrefs, which point them at the same local address.
    DestroyNetworkObject();
    g->CommLink->Network = nullptr;
    snprintf(g->CommPrefs->NetworkAddr, sizeof g->CommPrefs->NetworkAddr, "127.0.0.1");
    g->CommPrefs->ConnectTimeout = 5.0f;
    g->CommPrefs->SockBufsize = 61440;
}
// The device's non-volatile block with the socket parameters the desktop asks for.
inline std::string NvBlock() {
    // Two 32-bit values, 10000 and 61440, are written at byte offsets 27 and 31, back to back in
    // an otherwise zero block; 61440 matches the socket buffer size used everywhere else.
    std::string b(KIV_NVRAM_SIZE, '\0');
    b.replace(27, 4, u32(10000));
    b.replace(31, 4, u32(61440));
    return b;
}
// A node open: the socket parameters read and found in place.
inline void ScriptNodeOpen(FakeDevice &d) { d.add(FakeDevice::Script().open("ControlPanel").expect("N" + u8(1)).send(NvBlock())); }
// The status block with the run state words and the error flags.
inline std::string StatusBlock(std::vector<uint32_t> run = {0, 0, 0, 0, 0, 0, 0}, std::string runParms = "") {
    // Seven run words by default, the run parameters padded or cut to 456 bytes, 76 zero bytes,
    // then seven fixed words.
    std::string b;
    for (uint32_t w : run) b += u32(w);
    runParms.resize(456, '\0');
    b += runParms + std::string(76, '\0');
    b += u32(1000000) + u32(2000) + u32(0) + u32(0) + u32(3) + u32(4096) + u32(1);
    return b;
}
// The device is ready for a setup: node open, no initialised test, the setup's rate.
inline void ScriptReady(FakeDevice &d) {
    // Three sessions are queued in this order: a node open, a '?' status query answered with an
    // all-idle block, and a second non-volatile read.
    ScriptNodeOpen(d);
    d.add(FakeDevice::Script().open("ControlPanel").expect("?").send(StatusBlock()));
    d.add(FakeDevice::Script().open("ControlPanel").expect("N" + u8(1)).send(NvBlock()));
}

} // namespace chantest
