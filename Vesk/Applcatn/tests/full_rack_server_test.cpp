// The real server ("-qem") boots on the rack that carries one board of every simulated
// kind (testing/racks/full.rack), its boards played by simrack: the boot binds every
// board, and the ControlPanel's inventory ('Q', 'H') lists each one as the desktop's board
// checks read it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "linkclient.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace {

using vesk::linkclient::Connection;
using vesk::linkclient::ControlPanel;
using vesk::linkclient::Wire;

std::string full_rack() { return std::string(VESK_SOURCE_DIR) + "/testing/racks/full.rack"; }

class FullRack : public vesk::testing::ServerTest {
protected:
    // The HLS board finds its smart modules during the boot, in manager rounds that wait
    // for the loop timer: the boot goes on only as the test steps it.
    void boot(const std::map<std::string, std::string> &env = {})
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root()));
        ASSERT_TRUE(rack_.start(full_rack()));
        ASSERT_TRUE(server().start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, env));
        ASSERT_TRUE(server().step_through_boot(rack_)) << server().log();
        ASSERT_TRUE(server().wait_listening()) << server().log();
    }
    // The loop timer runs while the test waits for the boards, a tick only once simrack
    // has answered what the server sent: replies that wait for ticks (live values, shunt
    // measurements) come as it ticks, and the device's short waits for a board never run
    // out early.
    void run_clock() { server().run_clock(rack_, std::chrono::milliseconds(2)); }
    // The master sample clock, for a server started with it standing still
    // (VESK_SIM_CLOCK=manual): moves its counter in the register window by n ticks, and
    // returns once simrack has sent the server what its boards made of them. simrack
    // answers a settle before it looks at the counter in the same round, so the second
    // settle is the one that comes after the boards' data.
    void master_ticks(uint16_t n)
    {
        constexpr uint32_t kTickCounter = 0x803C;
        const std::string window = root().path("/dev/mem");
        const auto moved = static_cast<uint16_t>(sim_window_peek16(window, kTickCounter) + n);
        ASSERT_EQ(sim_window_poke16(window, kTickCounter, moved), 0);
        ASSERT_TRUE(rack_.settle());
        ASSERT_TRUE(rack_.settle());
    }
    void TearDown() override
    {
        server().stop_clock();
        vesk::testing::ServerTest::TearDown();
    }
    // What simrack's board at that reader device was told, one command a line.
    std::vector<std::string> heard(const std::string &device)
    {
        std::ifstream in(root().root() + device + ".transcript");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The commands after from that hold part, once there are at least n of them (or
    // what there is after 10 s): detached commands reach the board after the reply.
    std::vector<std::string> wait_heard(const std::string &device, const std::string &part, size_t n, size_t from)
    {
        std::vector<std::string> got;
        for (int i = 0; i < 1000; i++) {
            got = matching(heard(device), part, from);
            if (got.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }
    static std::vector<std::string> matching(const std::vector<std::string> &all, const std::string &part,
                                             size_t from = 0)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < all.size(); i++)
            if (all[i].find(part) != std::string::npos)
                out.push_back(all[i]);
        return out;
    }
    static std::string joined(const std::vector<std::string> &lines)
    {
        std::string out;
        for (const std::string &l : lines)
            out += l + "\n";
        return out;
    }
    // A ControlPanel session on the booted server.
    Connection session()
    {
        Connection c = Connection::tcp("127.0.0.1");
        ControlPanel(c).open();
        return c;
    }
    vesk::testing::RackProcess rack_{root()};
};

// The rack's boards in slot order, with what 'Q' marks them and the shape of their 'H'
// entry after the designation (T a text, W a word; "" for a kind 'H' refuses).
struct Board {
    const char *name;
    uint8_t q;
    const char *designation;
    const char *shape;
};
const Board kBoards[] = {
    {"MPB_0", 0, "MPBQX01", "TTWTTT"},
    {"Brg_3", 0, "BRGQX01", "TTWWW"},
    {"DIO_5", 0, "DIOQX01", "TTWWTTWWWWWW"},
    {"UDB_6", 0, "UDBQX01", "TTWWWTT"},
    {"HLSS_7", 9, "", ""},
    {"IsoTC_8", 0, "ITBQX01", "TTWWW"},
    {"StdTC_9", 0, "TCBQX01", "TTWWW"},
    {"MDI_13", 0, "MDIQX01", "TT"},
    {"GPS_14", 0, "GPSQX01", "TTW"},
    {"MPBSer", 0, "MPSQX01", "TTW"},
    {"VBus_10", 0, "VBBQX01", "TTW"},
    {"CatP_11", 0, "CTPQX01", "TTW"},
    {"VBM_15", 0, "DVBQX01", "TTWTTWW"},
    {"HiLev_1", 0, "HLBQX01", "TTWW"},
    {"LoLev_4", 0, "LLBQX01", "TTWW"},
};

TEST_F(FullRack, InventoryListsEveryBoard)
{
    boot();
    const std::string clients = server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n");
    for (const Board &b : kBoards)
        EXPECT_NE(clients.find(std::string("name: ") + b.name + "\n"), std::string::npos) << b.name << "\n" << clients;

    Connection c = Connection::tcp("127.0.0.1");
    ControlPanel cp(c);
    cp.open();
    c.send(Wire().u8('Q'));
    std::vector<std::string> names;
    for (std::string n = c.text(); !n.empty(); n = c.text())
        names.push_back(n);
    ASSERT_EQ(names.size(), std::size(kBoards));
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(names[i], kBoards[i].name);
        EXPECT_EQ(c.u8(), kBoards[i].q) << names[i];
    }

    for (const Board &b : kBoards) {
        if (!*b.shape)
            continue;
        SCOPED_TRACE(b.name);
        c.send(Wire().u8('H').slot(b.name));
        EXPECT_EQ(c.text(), b.designation);
        std::vector<uint16_t> words;
        std::vector<std::string> texts;
        for (const char *s = b.shape; *s; s++) {
            if (*s == 'T')
                texts.push_back(c.text());
            else
                words.push_back(c.u16());
        }
        const std::string name = b.name;
        if (name == "GPS_14" || name == "MPBSer") {
            EXPECT_EQ(texts[0], name == "MPBSer" ? "n/a" : "v1.0");
        }
        if (name == "IsoTC_8" || name == "StdTC_9") {
            EXPECT_EQ(texts[0], "v1.0");
            EXPECT_EQ(texts[1], name == "IsoTC_8" ? "QXITC.01-1" : "QXSTC.01-1");
        }
        if (name == "DIO_5") { // the bus bank board sits on bank A, bus channel 1: the second word
            EXPECT_EQ(std::vector<uint16_t>(words.end() - 6, words.end()), (std::vector<uint16_t>{0, 1, 0, 0, 0, 0}));
        }
        if (name == "HiLev_1" || name == "LoLev_4") { // read from the board memory simrack wrote
            EXPECT_EQ(texts[1], name == "HiLev_1" ? "QXHLB.01-1" : "LLB-0105");
            EXPECT_EQ(words[0], 0); // checksum good
        }
        if (name == "VBM_15") {
            EXPECT_EQ(texts[2], "CAN");
            EXPECT_EQ(texts[3], "DIO_5");
            EXPECT_EQ(words[1], 0); // bank A
            EXPECT_EQ(words[2], 1); // channel 1
        }
    }
    EXPECT_TRUE(c.nothing_pending());
    // 'H' has no entry for the HLS board: the request is refused and the connection ends.
    c.send(Wire().u8('H').slot("HLSS_7"));
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_TRUE(server().running()) << server().log();
}

// Live values and outputs as the desktop's meters and checks read them: the values of the
// selected channels in channel order, after the board was told to sample.
TEST_F(FullRack, LiveValuesOfTheSelectedChannelsInOrder)
{
    boot();
    run_clock();
    Connection c = session();
    const size_t before = heard("/dev/vesk/brg3").size();
    // The channels start in single-sample mode (mode byte 0), as the meters start them.
    Wire start;
    start.u8('S').u8(13).u8(0);
    c.send(start.group({{"Brg_3", {0x5}}}));
    EXPECT_EQ(c.u8(), 0);
    EXPECT_EQ(matching(heard("/dev/vesk/brg3"), "RUN=ON", before).size(), 2u) << joined(heard("/dev/vesk/brg3"));
    // Mode 1: two values (counts through the board's scale, which no setting has given
    // yet), channel 0 then channel 2.
    Wire v;
    v.u8('V').u8(13).u8(1);
    c.send(v.group({{"Brg_3", {0x5}}}));
    c.read(8);
    EXPECT_TRUE(c.nothing_pending());
    // Mode 2 locates the signals of the channels the last setting command named (here
    // the amplifier records of channels 0 and 2, centred): the rack feeds channel 0 with
    // 0.5 V and channel 2 with 2.5 V.
    Wire amp;
    amp.u8('A').u8(13).u8(2);
    amp.group({{"Brg_3", {0x5}}}).block(std::string(40, '\0'));
    c.send(amp);
    EXPECT_EQ(c.u8(), 0);
    Wire located;
    located.u8('V').u8(13).u8(2);
    c.send(located.group({{"Brg_3", {0x5}}}));
    const float ch0 = c.f32(), ch2 = c.f32();
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_NEAR(ch0, 0.5f, 0.05f);
    EXPECT_NEAR(ch2, 2.5f, 0.05f);
    // "*" names slot 0, the processor board: the transducer record of its counter 0.
    Wire mpb;
    mpb.u8('T').u8(1).u8(1);
    c.send(mpb.group({{"*", {0x4}}}));
    EXPECT_EQ(c.read(104), std::string(104, '\0'));
    EXPECT_TRUE(c.nothing_pending());
    // Its counter 0 set up (mode 1, 100 Hz), started one sample at a time, then its value.
    std::string record(104, '\0');
    record.replace(80, 8, Wire().f32(100.0f).u32(1000).bytes());
    record.replace(100, 4, Wire().u32(1).bytes());
    Wire setup;
    setup.u8('T').u8(1).u8(2);
    setup.group({{"*", {0x4}}}).block(record);
    c.send(setup);
    EXPECT_EQ(c.u8(), 0);
    Wire mpb_start;
    mpb_start.u8('S').u8(1).u8(0);
    c.send(mpb_start.group({{"*", {0x4}}}));
    EXPECT_EQ(c.u8(), 0);
    Wire mpb_value;
    mpb_value.u8('V').u8(1);
    c.send(mpb_value.group({{"*", {0x4}}}));
    EXPECT_GE(c.f32(), 0.0f);
    EXPECT_TRUE(c.nothing_pending());
    // The universal digital outputs: one sink per connector of the mask.
    const size_t udb_before = heard("/dev/vesk/udb6").size();
    c.send(Wire().u8('v').u8(15).slot("UDB_6").u16(0).u16(0x3).u16(0x1));
    EXPECT_EQ(c.u8(), 0);
    const std::vector<std::string> udb = heard("/dev/vesk/udb6");
    EXPECT_EQ(wait_heard("/dev/vesk/udb6", "OUTPUT_SINK", 2, udb_before),
              (std::vector<std::string>{"SET LUN=IOC1 OUTPUT_SINK=OFF", "SET LUN=IOC2 OUTPUT_SINK=ON"}))
        << joined(udb);
    // The bank power of the universal digital board: connectors 1 and 16, the second at
    // the high level.
    c.send(Wire().u8('b').u8(15).slot("UDB_6").u16(0x8001).u16(0x8000));
    EXPECT_EQ(c.u8(), 0);
    EXPECT_EQ(wait_heard("/dev/vesk/udb6", "EXCITATION=", 2, udb_before),
              (std::vector<std::string>{"SET LUN=IOC1 EXCITATION=5V", "SET LUN=IOC16 EXCITATION=12V"}))
        << joined(heard("/dev/vesk/udb6"));
    EXPECT_TRUE(server().running());
}

// The DIO board's counters as the desktop sets them up and reads them: the bank settings,
// the counter records of bank 0 counter 0 and bank 1 counter 1 (the rack's board runs
// firmware with counters on banks A and B), the channels started one sample at a time,
// then their values, bank 0's first. A counter of bank C (no counters on this firmware)
// is refused. The board scans its counters on the master sample clock, which stands still
// here and moves one scan at a time as the test moves it: both banks start on the same
// tick and scan together, so each sample holds both counters of one scan however the host
// schedules the server, simrack and the test.
TEST_F(FullRack, DioCountersOfTwoBanks)
{
    boot({{"VESK_SIM_CLOCK", "manual"}});
    run_clock();
    Connection c = session();
    Wire banks;
    banks.u8('b').u8(11).slot("DIO_5");
    for (int b = 0; b < 3; b++) {
        // Bank A carries the rack's bus bank board, which runs at 12 V and 2500 mV.
        banks.u32(0).u32(b == 0 ? 12 : 5).u32(b == 0 ? 2500 : 2400);
        for (int i = 0; i < 6; i++)
            banks.u32(1);
        for (int i = 0; i < 6; i++)
            banks.u32(8 + i);
    }
    c.send(banks);
    EXPECT_EQ(c.u8(), 0);
    auto counter = [](Wire &w) {
        std::string r(104, '\0');
        Wire f;
        f.f32(100.0f).u32(1000).u32(1);
        r.replace(80, 12, f.bytes());
        r.replace(100, 4, Wire().u32(1).bytes());
        w.block(r);
    };
    const size_t before = heard("/dev/vesk/dio5").size();
    Wire records;
    records.u8('T').u8(11).u8(2);
    records.group({{"DIO_5", {0x4, 0x8}}});
    counter(records);
    counter(records);
    c.send(records);
    EXPECT_EQ(c.u8(), 0);
    // Both records ask for the same rate, so both banks scan once per that many ticks.
    const std::vector<std::string> dividers =
        wait_heard("/dev/vesk/dio5", "PULSE_COUNTER_SAMPLE_RATE_DIVIDER=", 2, before);
    ASSERT_EQ(dividers.size(), 2u) << joined(heard("/dev/vesk/dio5"));
    EXPECT_NE(dividers[0].find("IO_BANK_A"), std::string::npos) << joined(dividers);
    EXPECT_NE(dividers[1].find("IO_BANK_B"), std::string::npos) << joined(dividers);
    const std::string divider_text = dividers[0].substr(dividers[0].rfind('=') + 1);
    ASSERT_EQ(dividers[1].substr(dividers[1].rfind('=') + 1), divider_text) << joined(dividers);
    const unsigned long divider = std::stoul(divider_text);
    ASSERT_GT(divider, 0u);
    ASSERT_LT(divider, 65536u);
    Wire start;
    start.u8('S').u8(11).u8(0);
    c.send(start.group({{"DIO_5", {0x4, 0x8}}}));
    EXPECT_EQ(c.u8(), 0);
    // A sample takes the first scan that reaches the server once it waits for one: the
    // test makes scans one at a time until the answer comes. Which scan that is depends on
    // when the server read the request; that both values come from the same one does not.
    Wire v;
    v.u8('V').u8(11);
    v.group({{"DIO_5", {0x4, 0x8}}});
    auto sample = [&](float &a0, float &b1) {
        c.send(v);
        unsigned scans = 0;
        for (; scans < 1000 && !HasFatalFailure(); scans++) {
            master_ticks(static_cast<uint16_t>(divider));
            pollfd p = {c.fd(), POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
                break;
        }
        ASSERT_FALSE(c.nothing_pending()) << "no values after " << scans << " scans";
        a0 = c.f32();
        b1 = c.f32();
    };
    // The counters count from 0 at their first scan, by one a scan on counter 0 and by two
    // on counter 1 of the simulated board: counter 1 stands at twice counter 0 in every
    // scan.
    float a0 = -1, b1 = -1, next_a0 = -1, next_b1 = -1;
    ASSERT_NO_FATAL_FAILURE(sample(a0, b1));
    EXPECT_GE(a0, 0.0f);
    EXPECT_EQ(b1, 2 * a0);
    // The next sample has counted on, by a later scan of the same run: counter 1 gained
    // exactly twice what counter 0 gained.
    ASSERT_NO_FATAL_FAILURE(sample(next_a0, next_b1));
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_GT(next_a0, a0);
    EXPECT_EQ(next_b1, 2 * next_a0);
    EXPECT_EQ(next_b1 - b1, 2 * (next_a0 - a0));
    // In mode 1 a count is 0.2 units.
    for (float value : {a0, b1, next_a0, next_b1})
        EXPECT_FLOAT_EQ(value / 0.2f, static_cast<float>(static_cast<int>(value / 0.2f + 0.5f))) << value;
    const std::vector<std::string> dio = heard("/dev/vesk/dio5");
    EXPECT_FALSE(matching(dio, "IO_BANK_A", before).empty()) << joined(dio);
    EXPECT_FALSE(matching(dio, "IO_BANK_B", before).empty()) << joined(dio);
    Wire bank_c;
    bank_c.u8('V').u8(11);
    c.send(bank_c.group({{"DIO_5", {0, 0, 0x4}}}));
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_TRUE(server().running()) << server().log();
}

// The bridge's diagnostics and shunts: the report text, two shunt calibration entries of
// 18 bytes, and a shunt installed from a selector word.
TEST_F(FullRack, BridgeReportAndShunts)
{
    boot();
    run_clock();
    Connection c = session();
    c.send(Wire().u8('a').u8(13).slot("Brg_3").u8(0).u8(2));
    EXPECT_FALSE(c.text().empty());
    const size_t before = heard("/dev/vesk/brg3").size();
    Wire cal;
    cal.u8('C').u8(0).u8(13).u8(1).u16(2).slot("Brg_3");
    for (uint32_t m : {0x3u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
        cal.u32(m);
    cal.slot("");
    for (uint8_t ch : {0, 1})
        cal.u8(ch).u8(1).u8(0).f32(1.0f);
    c.send(cal);
    const std::string entries = c.read(36);
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_FALSE(matching(heard("/dev/vesk/brg3"), "SHUNT", before).empty()) << joined(heard("/dev/vesk/brg3"));
    const size_t installed = heard("/dev/vesk/brg3").size();
    Wire inst;
    inst.u8('c').u8(13).u8(1).u16(1).slot("Brg_3").u32(0x4);
    for (int i = 1; i < 8; i++)
        inst.u32(0);
    inst.slot("").u32(0xFFFFFFFEu);
    c.send(inst);
    EXPECT_EQ(c.u8(), 0);
    // 0xFFFFFFFE: resistor 2 (100K), the negative direction.
    EXPECT_EQ(wait_heard("/dev/vesk/brg3", "SHUNT", 2, installed),
              (std::vector<std::string>{"SET LUN=BRG_AIN CHANNEL=2 SHUNT_DIRECTION=UPSCALE",
                                        "SET LUN=BRG_AIN CHANNEL=2 SHUNT=100K"}))
        << joined(heard("/dev/vesk/brg3"));
    EXPECT_TRUE(server().running());
}

// The query of the HLS board's channels 3 and 6 and one without a module.
void ask_module_types(Connection &c)
{
    Wire query;
    query.u8('j').u8(9);
    query.group({{"HLSS_7", {0x49}}}).u8(0);
    c.send(query);
}

// The answer to ask_module_types: an entry for each module found, a 0 word for every
// other channel of the 16; the module types found on the 16 channels.
std::vector<uint16_t> read_module_types(Connection &c)
{
    EXPECT_EQ(c.text(), "HLSQX01");
    EXPECT_EQ(c.text(), "v1.2");
    EXPECT_EQ(c.text(), "QXHLS.01-5");
    c.u16();
    c.u16();
    std::vector<uint16_t> types;
    for (int ch = 0; ch < 16; ch++) {
        const uint16_t type = c.u16();
        types.push_back(type);
        if (!type)
            continue;
        EXPECT_LE(c.text().size(), 31u);
        EXPECT_LE(c.text().size(), 15u);
        const uint16_t len = c.u16();
        EXPECT_EQ(c.text().size(), len);
    }
    EXPECT_TRUE(c.nothing_pending());
    return types;
}

// A bridge module (types 1 to 4) on channel 3, an isolated thermocouple module on 6.
void expect_the_racks_modules(const std::vector<uint16_t> &types)
{
    ASSERT_EQ(types.size(), 16u);
    for (int ch = 0; ch < 16; ch++) {
        if (ch == 3) {
            EXPECT_GE(types[ch], 1) << ch;
            EXPECT_LE(types[ch], 4) << ch;
        } else {
            EXPECT_EQ(types[ch], ch == 6 ? 5 : 0) << ch;
        }
    }
}

// Shunts of the bridge module on the HLS board's channel 3: a calibration entry holds the
// module's own value of the shunt the selector names, and an installed shunt is answered.
TEST_F(FullRack, HlsBridgeModuleShunts)
{
    boot();
    run_clock();
    Connection c = session();
    for (const auto &[selector, value] : {std::pair<uint8_t, float>{2, 1.0f}, {0xFF, 0.5f}}) {
        Wire cal;
        cal.u8('C').u8(0).u8(9).u8(1).u16(1).slot("HLSS_7").u32(0x8);
        for (int i = 1; i < 8; i++)
            cal.u32(0);
        cal.slot("").u8(3).u8(selector).u8(0).f32(0.0f);
        c.send(cal);
        const std::string entry = c.read(18);
        ASSERT_EQ(entry.size(), 18u);
        float shunt;
        memcpy(&shunt, entry.data(), 4);
        EXPECT_FLOAT_EQ(shunt, value) << int(selector);
    }
    Wire inst;
    inst.u8('c').u8(9).u8(1).u16(1).slot("HLSS_7").u32(0x8);
    for (int i = 1; i < 8; i++)
        inst.u32(0);
    inst.slot("").u32(0x1);
    c.send(inst);
    EXPECT_EQ(c.u8(), 0);
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_TRUE(server().running());
}

// Smart modules of the HLS board (a bridge module on channel 3, an isolated thermocouple
// module on channel 6) and the board memories the desktop reads.
TEST_F(FullRack, SmartModulesAndBoardMemories)
{
    boot();
    run_clock();
    Connection c = session();
    ask_module_types(c);
    expect_the_racks_modules(read_module_types(c));
    c.send(Wire().u8('a').u8(9).slot("HLSS_7").u8(6).u8(2));
    EXPECT_FALSE(c.text().empty());
    c.send(Wire().u8('k').u8(9).slot("HLSS_7").u8(6).u32(5));
    ASSERT_EQ(c.u8(), 1);
    EXPECT_EQ(c.read(52).size(), 52u);
    c.send(Wire().u8('k').u8(9).slot("HLSS_7").u8(3).u32(5));
    EXPECT_EQ(c.u8(), 0);
    // Mode 0 (lights off) takes the values and answers the success byte alone.
    Wire l0;
    l0.u8('l').u8(9).u8(2).u8(1).u8(0).slot("HLSS_7").u32(0x48);
    for (int i = 1; i < 8; i++)
        l0.u32(0);
    l0.slot("").u32(0).u32(0);
    c.send(l0);
    EXPECT_EQ(c.u8(), 1);
    EXPECT_TRUE(c.nothing_pending());
    // The universal digital board keeps no characterization block: the found byte alone.
    c.send(Wire().u8('h').slot("UDB_6"));
    EXPECT_EQ(c.u8(), 1);
    EXPECT_TRUE(c.nothing_pending());
    c.send(Wire().u8('h').slot("NoSuch"));
    EXPECT_EQ(c.u8(), 0);
    EXPECT_TRUE(server().running());
}

// A server the host holds up in the middle of a module query (a busy machine) finds
// its modules all the same: the loop timer gives it no ticks while it stands still, so
// the device's waits of a few ticks for a module's echo do not run out before it has
// read the echo waiting for it.
TEST_F(FullRack, ModulesOfAServerTheHostHoldsUp)
{
    boot();
    run_clock();
    Connection c = session();
    ask_module_types(c);
    ASSERT_EQ(kill(server().pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const long waiting = sim_timer_pending(server().timer_path());
    ASSERT_EQ(kill(server().pid(), SIGCONT), 0);
    EXPECT_LE(waiting, 1);
    expect_the_racks_modules(read_module_types(c));
    EXPECT_TRUE(server().running());
}

// Requests a peer gets wrong end the session and nothing else: the device runs on.
TEST_F(FullRack, BadRequestsEndTheSessionOnly)
{
    boot();
    Wire rezero;
    rezero.u8('0').u8(16);
    Wire no_mode;
    no_mode.u8('V').u8(1);
    // A shunt calibration of the thermocouple module on the HLS board's channel 6.
    Wire tc_shunt;
    tc_shunt.u8('C').u8(0).u8(9).u8(1).u16(1).slot("HLSS_7").u32(0x40);
    for (int i = 1; i < 8; i++)
        tc_shunt.u32(0);
    tc_shunt.slot("").u8(6).u8(1).u8(0).f32(0.0f);
    const std::vector<Wire> cases = {
        Wire().u8('V').u8(13).u8(1).u8(1).slot("NoSuch"),       // unknown slot
        rezero.group({{"Brg_3", {0x1}}}),                          // rezero kind 16
        Wire().u8('E').u8(13).slot("Brg_3").u8(0),              // no run started
        Wire().u8('H').slot("HLSS_7"),                          // no inventory entry
        Wire().u8('b').u8(15).slot("Brg_3").u16(1).u16(1),      // not a universal digital board
        Wire().u8('B').u8(11).slot("DIO_5").u8(4).u32(4).u32(10), // no bank 4
        tc_shunt,                                               // no bridge module
        Wire().u8('a').u8(9).slot("HLSS_7").u8(3).u8(2),        // bridge module not configured yet
        Wire().u8('x').u8(11).slot("DIO_5").u8(2).u32(4),       // bank C has no counters
        no_mode.group({{"*", {0x4}}}),                             // processor counter without a mode
    };
    for (const Wire &w : cases) {
        Connection c = session();
        c.send(w);
        EXPECT_TRUE(c.closed_by_peer()) << w.size();
    }
    // 'S' of kind 0 does nothing and answers 0.
    Connection c = session();
    Wire s;
    s.u8('S').u8(0).u8(1);
    c.send(s.group({{"Brg_3", {0x1}}}));
    EXPECT_EQ(c.u8(), 0);
    EXPECT_TRUE(server().running()) << server().log();
}

// The register boards live on the register window of another process: the low level
// board's mailbox answers the server's stores inside each store, and a live value comes
// only once the board's scans reached the server (else the sample times out and the
// session ends).
TEST_F(FullRack, RegisterBoardsAnswerTheirLiveValues)
{
    boot();
    run_clock();
    Connection c = session();
    // Started one sample at a time, as the meters start them.
    for (const auto &[kind, name] : {std::pair<uint8_t, const char *>{3, "LoLev_4"}, {2, "HiLev_1"}}) {
        Wire start;
        start.u8('S').u8(kind).u8(0);
        c.send(start.group({{name, {0x3}}}));
        EXPECT_EQ(c.u8(), 0) << name;
    }
    Wire low;
    low.u8('V').u8(3).u8(1);
    c.send(low.group({{"LoLev_4", {0x3}}}));
    const float l0 = c.f32(), l1 = c.f32();
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_FALSE(heard("/dev/vesk/llb4").empty()) << "the mailbox heard no command";
    Wire high;
    high.u8('V').u8(2);
    c.send(high.group({{"HiLev_1", {0x1}}}));
    const float h0 = c.f32();
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_TRUE(std::isfinite(l0) && std::isfinite(l1) && std::isfinite(h0));
    EXPECT_EQ(server().log().find("ERR_@ File Vesk/Applcatn/Llbqx01"), std::string::npos) << server().log();
    EXPECT_EQ(server().log().find("ERR_@ File Vesk/Applcatn/Hlbqx01"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

} // namespace
