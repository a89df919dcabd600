// The real server ("-qem") on a lite-edition device whose rack carries one board of every
// lite kind, the power board and the CAT board's ECM link (testing/racks/lite.rack), played
// by simrack: the boot binds every board, the inventory lists each under its lite
// designation, the lite smart-module and bridge boards work with their four channels and
// refuse a fifth without a device fault, a board's engineering change list comes from the
// hardware list, and 'L' loads only the boards the setup has settings for. A full-edition
// device with a power board and a CAT ECM link boots too (testing/racks/catecm.rack).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "linkclient.h"
#include "vesk/testing/server.h"

namespace lite_rack_server_test {

using vesk::linkclient::Connection;
using vesk::linkclient::ControlPanel;
using vesk::linkclient::FileTransfer;
using vesk::linkclient::Status;
using vesk::linkclient::Wire;

std::string rack_path(const char *name) { return std::string(VESK_SOURCE_DIR) + "/testing/racks/" + name; }

class LiteRack : public vesk::testing::ServerTest {
protected:
    // The HLS board finds its smart modules during the boot, in manager rounds that wait
    // for the loop timer: the boot goes on only as the test steps it.
    void boot(const char *rack = "lite.rack", bool lite = true)
    {
        if (lite) {
            ASSERT_TRUE(root().mark_lite());
        }
        ASSERT_TRUE(vesk::testing::write_boot_files(root()));
        ASSERT_TRUE(rack_.start(rack_path(rack)));
        ASSERT_TRUE(server().start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
        ASSERT_TRUE(server().step_through_boot(rack_)) << server().log();
        ASSERT_TRUE(server().wait_listening()) << server().log();
    }
    Connection session()
    {
        Connection c = Connection::tcp("127.0.0.1");
        ControlPanel(c).open();
        return c;
    }
    // Every command simrack's boards were told so far, one line each, board by board.
    std::string transcripts()
    {
        std::string all;
        for (const char *device : {"/dev/vesk/mpb", "/dev/vesk/pwr", "/dev/vesk/brg3", "/dev/vesk/dio5",
                                   "/dev/vesk/udb6", "/dev/vesk/hls7", "/dev/vesk/ctp11", "/dev/vesk/cte11",
                                   "/dev/vesk/gps14", "/dev/vesk/mps", "/dev/vesk/vbm15"}) {
            std::ifstream in(root().root() + device + ".transcript");
            all += std::string(device) + ":\n";
            for (std::string l; std::getline(in, l);)
                all += l + "\n";
        }
        return all;
    }
    // Loop ticks, with the status read after each, until the condition holds. The error
    // flags each read took (and so cleared) are kept in seen_flags_.
    bool until(ControlPanel &cp, const std::function<bool(const Status &)> &cond)
    {
        for (int i = 0; i < 500; ++i) {
            server().step_ticks(1);
            server().wait_ticks_taken();
            const Status st = cp.status();
            seen_flags_ |= st.error_flags;
            if (cond(st))
                return true;
        }
        return false;
    }
    uint32_t seen_flags_ = 0;
    // A test of the setup "plain" initialised with these files beside its setup, reference
    // shunts and card settings (no card storage).
    void initialise(ControlPanel &cp, Connection &c, const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::string config(76, '\0');
        config[48] = 1;
        config[52] = 1;
        std::vector<std::pair<std::string, std::string>> all = {{"\\setup\\plain.qem", "[Setup]\nName=plain\n"},
                                                                {"\\refshunt\\plain.rsc", "shunts\r\n"},
                                                                {"\\pcmcia\\config", config}};
        all.insert(all.end(), files.begin(), files.end());
        {
            FileTransfer ft(c);
            ft.open_app();
            for (const auto &[name, bytes] : all)
                ft.put(name, bytes, 1024);
            ft.end();
        }
        cp.open();
        std::string rp = cp.run_parms();
        put_u32(rp, 0, 1);
        put_text(rp, 48, "Plain setup");
        put_text(rp, 304, "plain");
        put_text(rp, 316, "plain");
        cp.set_run_parms(rp);
        std::string request(28, '\0');
        request[4] = 1;
        cp.set_run_request(request);
        ASSERT_TRUE(until(cp, [](const Status &s) { return s.initialised() && !s.changing(); })) << server().log();
    }
    static void put_u32(std::string &b, size_t at, uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>(v >> (8 * i));
    }
    static void put_text(std::string &b, size_t at, const std::string &t)
    {
        b.replace(at, t.size() + 1, t + '\0');
    }
    // The loop timer runs while the test waits for the boards, a tick only once simrack
    // has answered what the server sent: replies that wait for ticks (live values)
    // come as it ticks, and the device's short waits for a board never run out early.
    void run_clock() { server().run_clock(rack_, std::chrono::milliseconds(2)); }
    void TearDown() override
    {
        server().stop_clock();
        vesk::testing::ServerTest::TearDown();
    }
    vesk::testing::RackProcess rack_{root()};
};

uint32_t le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
    return v;
}

// The rack's boards in slot order, with what 'Q' marks them and the shape of their 'H'
// entry after the designation (T a text, W a word; "" for a kind 'H' refuses).
struct Board {
    const char *name;
    uint8_t q;
    const char *designation;
    const char *shape;
};
const Board kBoards[] = {
    {"MPB_0", 0, "MPBVL01", "TTWTTT"},
    {"Power", 0, "PWRVL01", "TT"},
    {"Brg_3", 0, "BRGVL01", "TTWWW"},
    {"DIO_5", 0, "DIOVL01", "TTWWTTWW"},  // one bank: two bus channel words
    {"UDB_6", 0, "UDBVL01", "TTWWWTT"},
    {"HLSS_7", 9, "", ""},
    {"CatP_11", 0, "CTPVL01", "TTW"},
    {"CatE_11", 0, "CTEVL01", "TTW"},
    {"GPS_14", 0, "GPSVL01", "TTW"},
    {"MPBSer", 0, "MPSVL01", "TTW"},
    {"VBM_15", 0, "DVBQX01", "TTWTTWW"},
};

TEST_F(LiteRack, InventoryListsEveryBoardUnderItsLiteDesignation)
{
    boot();
    Connection c = session();
    c.send(Wire().u8('Q'));
    std::vector<std::string> names;
    for (std::string n = c.text(); !n.empty(); n = c.text())
        names.push_back(n);
    ASSERT_EQ(names.size(), std::size(kBoards)) << server().log();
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
        if (name == "Power") { // from the hardware list's row
            EXPECT_EQ(texts, (std::vector<std::string>{"v1.1", "VLPWR.01-7"}));
        }
        if (name == "CatE_11" || name == "CatP_11") {
            EXPECT_EQ(texts, (std::vector<std::string>{"v1.0", "QXCTP.01-2"}));
        }
        if (name == "MPBSer") {
            EXPECT_EQ(texts[0], "n/a");
        }
        if (name == "DIO_5") { // the bus bank board on bank A, bus channel 0
            EXPECT_EQ(std::vector<uint16_t>(words.end() - 2, words.end()), (std::vector<uint16_t>{1, 0}));
        }
        if (name == "VBM_15") {
            EXPECT_EQ(texts[2], "CAN");
            EXPECT_EQ(texts[3], "DIO_5");
            EXPECT_EQ(words[1], 0); // bank A
            EXPECT_EQ(words[2], 0); // channel 0
        }
    }
    EXPECT_TRUE(c.nothing_pending());
    // Every board booted without an error of its own.
    EXPECT_EQ(server().log().find("ERR_"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

// 'j' on the lite smart-module board: whatever the mask selects, four channel entries, the
// module of channel 1 with its texts and a 0 word for each of the others.
TEST_F(LiteRack, SmartModuleQueryOfTheLiteBoardHasFourChannels)
{
    boot();
    Connection c = session();
    for (uint32_t mask : {0xFFFFu, 0x2u}) {
        SCOPED_TRACE(mask);
        Wire query;
        query.u8('j').u8(9);
        query.group({{"HLSS_7", {mask}}}).u8(0);
        c.send(query);
        EXPECT_EQ(c.text(), "HLSVL01");
        EXPECT_EQ(c.text(), "v1.2");
        EXPECT_EQ(c.text(), "QXHLS.01-9");
        c.u16();
        c.u16();
        for (int ch = 0; ch < 4; ch++) {
            const uint16_t type = c.u16();
            if (ch != 1) {
                EXPECT_EQ(type, 0) << ch;
                continue;
            }
            EXPECT_GE(type, 1);
            EXPECT_LE(type, 4);
            EXPECT_LE(c.text().size(), 31u);
            EXPECT_LE(c.text().size(), 15u);
            const uint16_t len = c.u16();
            EXPECT_EQ(c.text().size(), len);
        }
        EXPECT_TRUE(c.nothing_pending());
    }
    EXPECT_TRUE(server().running()) << server().log();
}

// The lite bridge's four channels: started one sample at a time, centred, their live values
// are the rack's input volts; a fifth channel is refused with the session, the device goes on.
TEST_F(LiteRack, LiteBridgeReadsItsFourChannels)
{
    boot();
    run_clock();
    Connection c = session();
    Wire start;
    start.u8('S').u8(13).u8(0);
    c.send(start.group({{"Brg_3", {0xF}}}));
    EXPECT_EQ(c.u8(), 0);
    Wire amp;
    amp.u8('A').u8(13).u8(2);
    amp.group({{"Brg_3", {0xF}}}).block(std::string(4 * 20, '\0'));
    c.send(amp);
    EXPECT_EQ(c.u8(), 0);
    Wire located;
    located.u8('V').u8(13).u8(2);
    c.send(located.group({{"Brg_3", {0x3}}}));
    const float ch0 = c.f32(), ch1 = c.f32();
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_NEAR(ch0, 0.5f, 0.05f);
    EXPECT_NEAR(ch1, 1.5f, 0.05f);
    EXPECT_TRUE(server().running()) << server().log();
}

// Requests naming a channel the board does not have (the fifth of a lite bridge or
// smart-module board) are refused with the session; the device goes on.
TEST_F(LiteRack, RequestsForAChannelBeyondTheBoardAreRefused)
{
    boot();
    run_clock();
    std::vector<std::pair<std::string, Wire>> cases;
    for (const auto &[kind, slot, mask] : {std::tuple<uint8_t, const char *, uint32_t>{13, "Brg_3", 0x10},
                                           {13, "Brg_3", 0x8000},
                                           {9, "HLSS_7", 0x11}}) {
        Wire v;
        v.u8('V').u8(kind).u8(1);
        cases.emplace_back("'V' " + std::string(slot) + " " + std::to_string(mask), v.group({{slot, {mask}}}));
    }
    cases.emplace_back("'a' bridge channel 4", Wire().u8('a').u8(13).slot("Brg_3").u8(4).u8(1));
    cases.emplace_back("'a' smart-module channel 4", Wire().u8('a').u8(9).slot("HLSS_7").u8(4).u8(1));
    Wire shunt;
    shunt.u8('C').u8(0).u8(13).u8(1).u16(1).slot("Brg_3").u32(0x10);
    for (int i = 1; i < 8; i++)
        shunt.u32(0);
    shunt.slot("").u8(4).u8(1).u8(0).f32(1.0f);
    cases.emplace_back("'C' bridge channel 4", shunt);
    for (const auto &[what, w] : cases) {
        SCOPED_TRACE(what);
        Connection c = session();
        c.send(w);
        EXPECT_TRUE(c.closed_by_peer());
    }
    Connection again = session();
    again.send(Wire().u8('h').slot("Brg_3"));
    EXPECT_EQ(again.u8(), 1);
    // Refused by the request's rule, not the emergency shutdown of a device fault.
    EXPECT_EQ(server().log().find("Power daemon"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

// 'h': the found byte and the characterization block of the board's kind; the lite
// processor, power and universal digital boards hold none and send the found byte alone.
TEST_F(LiteRack, CharacterizationBlocksOfTheLiteKinds)
{
    boot();
    const struct {
        const char *slot;
        size_t size;
    } cases[] = {
        {"MPB_0", 0},    {"Power", 0},    {"Brg_3", 1464},  {"DIO_5", 76},   {"UDB_6", 0},  {"HLSS_7", 1248},
        {"CatP_11", 32}, {"CatE_11", 32}, {"GPS_14", 32},   {"MPBSer", 32},  {"VBM_15", 32},
    };
    Connection c = session();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.slot);
        c.send(Wire().u8('h').slot(k.slot));
        ASSERT_EQ(c.u8(), 1);
        EXPECT_EQ(c.read(k.size).size(), k.size);
        EXPECT_TRUE(c.nothing_pending());
    }
    EXPECT_TRUE(server().running()) << server().log();
}

// 'J' of a board the hardware list describes (a slot with the list flag, which every slot
// of the lite edition has): the record built from its "ecns" list, dates turned from
// year-month-day into month, day and two-digit year, at most 60 entries. Such a record
// is only read: a write is refused and ends the session, the device goes on.
TEST_F(LiteRack, EngineeringChangeRecordsComeFromTheHardwareList)
{
    boot();
    struct Case {
        const char *what;
        uint32_t identifier;
        std::vector<std::pair<uint32_t, uint32_t>> first;  // the first entries expected
        uint32_t count;
    };
    const Case cases[] = {
        {"power board (slot 1)", 9, {{1239, 11503}}, 1},
        {"universal digital board, 61 entries (slot 4)", 12, {{2001, 20204}, {2002, 30304}}, 60},
        {"processor board by identifier 0, no list", 0, {}, 0},
        {"bridge without a list (slot 2)", 10, {}, 0},
    };
    Connection c = session();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c.send(Wire().u8('J').u32(k.identifier).u8(1));
        ASSERT_EQ(c.u8(), 1);
        const uint32_t size = c.u32();
        ASSERT_EQ(size, 28 + 8 * k.count);
        const std::string rec = c.read(size);
        EXPECT_EQ(rec.substr(0, 16), std::string("Kelto_ECNRecord") + '\0');
        EXPECT_EQ(rec.substr(16, 8), std::string("V1.0\0\0\0\0", 8));
        EXPECT_EQ(le32(rec, 24), k.count);
        size_t at = 28;
        for (const auto &[number, date] : k.first) {
            EXPECT_EQ(le32(rec, at), number);
            EXPECT_EQ(le32(rec, at + 4), date);
            at += 8;
        }
    }
    EXPECT_TRUE(c.nothing_pending());
    c.send(Wire().u8('J').u32(9).u8(2).u32(28).block(std::string(28, '\0')));
    EXPECT_TRUE(c.closed_by_peer());
    Connection again = session();
    again.send(Wire().u8('J').u32(9).u8(1));
    EXPECT_EQ(again.u8(), 1);
    EXPECT_TRUE(server().running()) << server().log();
}

// 'L' loads the setup's transducer settings into the boards that have them: answers 0, and
// only the boards whose settings the setup has hear commands (told: the part of the
// transcripts from that device's to the next one's).
class LiteRackLoad : public LiteRack {
protected:
    void load(const std::vector<std::pair<std::string, std::string>> &files, const char *told, const char *next,
              bool must_change = true)
    {
        // A storage device for the test's data.
        ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
        boot();
        Connection c = Connection::tcp("127.0.0.1");
        ControlPanel cp(c);
        ASSERT_NO_FATAL_FAILURE(initialise(cp, c, files));
        const std::string before = transcripts();
        c.send(Wire().u8('L'));
        EXPECT_EQ(c.u8(), 0);
        EXPECT_TRUE(c.nothing_pending());
        // Detached board commands may reach simrack after the reply: a few ticks for them.
        for (int i = 0; i < 20; i++) {
            server().step_ticks(1);
            server().wait_ticks_taken();
        }
        const std::string after = transcripts();
        if (told) {
            const auto part = [&](const std::string &t, bool inside) {
                const size_t from = t.find(told), to = t.find(next);
                return inside ? t.substr(from, to - from) : t.substr(0, from) + t.substr(to);
            };
            if (must_change) {
                EXPECT_NE(part(after, true), part(before, true)) << after;
            }
            EXPECT_EQ(part(after, false), part(before, false));
        } else {
            EXPECT_EQ(after, before);
        }
        const Status st = cp.status();
        EXPECT_EQ(st.error_flags, 0u) << vesk::linkclient::error_flag_names(st.error_flags) << "\n" << server().log();
        EXPECT_TRUE(st.initialised());
        EXPECT_TRUE(server().running()) << server().log();
    }
};

TEST_F(LiteRackLoad, WithoutSetupFilesNoBoardHearsACommand) { load({}, nullptr, nullptr); }

// The lite DIO board's settings: bank A at 12 V excitation and a 2500 mV input threshold.
TEST_F(LiteRackLoad, TheBoardWithSetupFilesIsSetUpAgain)
{
    std::string dio(2508, '\0');
    put_u32(dio, 4, 12);
    put_u32(dio, 8, 2500);
    load({{"\\xdcr\\plain.DIO_5", dio}}, "/dev/vesk/dio5:", "/dev/vesk/udb6:");
}

// The lite processor board (kind 4351) is a processor board to the test as to the boot: its
// settings join the test (they used to be refused at initialisation as a board of no run
// group, which shut the device down) and 'L' answers without touching another board (with
// no channel selected the processor board itself needs no command).
TEST_F(LiteRackLoad, TheLiteProcessorBoardTakesPart)
{
    load({{"\\xdcr\\plain.MPB_0", std::string(1024, '\0')}}, "/dev/vesk/mpb:", "/dev/vesk/pwr:", false);
}

// Settings from the peer that the boards' configuration would take for a severe error: 'L'
// refuses them with the request (the session ends, ERR_BadRequest in the error word, a
// log line) before any is loaded, and the device goes on.
class LiteRackLoadRefused : public LiteRack {
protected:
    // The test initialised with fit settings in the file, which the peer then replaces.
    void refused(const std::string &file, const std::string &fit, const std::string &unfit, const std::string &why)
    {
        ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
        boot();
        Connection c = Connection::tcp("127.0.0.1");
        ControlPanel cp(c);
        ASSERT_NO_FATAL_FAILURE(initialise(cp, c, {{file, fit}}));
        EXPECT_EQ(seen_flags_ | cp.status().error_flags, 0u) << server().log();
        cp.end();
        {
            // The data set is the RAM disk's last file now: the file is written over.
            FileTransfer ft(c);
            ft.open_app();
            const auto h = ft.open(file, 0);
            ASSERT_TRUE(h.has_value());
            ASSERT_EQ(h->length, unfit.size());
            ft.write(h->handle, 0, unfit);
            ASSERT_EQ(ft.get(file), unfit);
            ft.end();
        }
        cp.open();
        const std::string before = transcripts();
        c.send(Wire().u8('L'));
        EXPECT_TRUE(c.closed_by_peer());
        EXPECT_NE(server().log().find("'L' slot " + why + " refused"), std::string::npos) << server().log();
        Connection again = session();
        const Status st = ControlPanel(again).status();
        EXPECT_NE(vesk::linkclient::error_flag_names(st.error_flags).find("BadRequest"), std::string::npos)
            << vesk::linkclient::error_flag_names(st.error_flags);
        EXPECT_TRUE(st.initialised());
        EXPECT_EQ(transcripts(), before);
        EXPECT_EQ(server().log().find("Power daemon"), std::string::npos) << server().log();
        EXPECT_TRUE(server().running()) << server().log();
    }
};

// The lite DIO board's bank A with an input threshold of 0 mV.
TEST_F(LiteRackLoadRefused, ADioThresholdOutsideTheBoardsRange)
{
    std::string dio(2508, '\0');
    put_u32(dio, 4, 12);
    std::string fit = dio;
    put_u32(fit, 8, 2500);
    refused("\\xdcr\\plain.DIO_5", fit, dio, "3: bank threshold");
}

// The lite bridge board's channel 0, selected by the setup, with more filter stages than the
// board has.
TEST_F(LiteRackLoadRefused, ABridgeChannelTheBoardCannotTake)
{
    std::string brg(7368, '\0');
    put_u32(brg, 0, 1);
    const std::string fit = brg;
    put_u32(brg, 8 + 84, 99);
    refused("\\xdcr\\plain.Brg_3", fit, brg, "2: filter stage count");
}

// The same channel with an excitation code the board does not know.
TEST_F(LiteRackLoadRefused, ABridgeExcitationCodeTheBoardDoesNotKnow)
{
    std::string brg(7368, '\0');
    put_u32(brg, 0, 1);
    const std::string fit = brg;
    put_u32(brg, 8 + 420, 7);
    refused("\\xdcr\\plain.Brg_3", fit, brg, "2: excitation code");
}

// A settings file for the power board, which takes no part in a run, is refused at the
// initialisation (ERR_BadRequest in the error word, a log line) and the board left out: the
// test is initialised and the device goes on.
TEST_F(LiteRack, SettingsOfABoardOfNoRunGroupAreRefusedAtInitialisation)
{
    ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
    boot();
    Connection c = Connection::tcp("127.0.0.1");
    ControlPanel cp(c);
    ASSERT_NO_FATAL_FAILURE(initialise(cp, c, {{"\\xdcr\\plain.Power", std::string(16, '\0')}}));
    EXPECT_NE(server().log().find("plain.Power refused: board kind 4349 takes no part in a run"), std::string::npos)
        << server().log();
    EXPECT_NE(vesk::linkclient::error_flag_names(seen_flags_).find("BadRequest"), std::string::npos)
        << vesk::linkclient::error_flag_names(seen_flags_);
    EXPECT_TRUE(cp.status().initialised());
    EXPECT_EQ(server().log().find("Power daemon"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

class FullEditionRack : public LiteRack {};

// A DIO board whose firmware names an application the board support cannot use: the boot
// marks it "Invalid!", and the inventory entry ('H') says so in its application name text
// instead of shutting the device down; the session goes on.
TEST_F(FullEditionRack, InventoryOfADioBoardWithoutAUsableApplication)
{
    boot("dioapp.rack", false);
    Connection c = session();
    c.send(Wire().u8('H').slot("DIO_5"));
    EXPECT_EQ(c.text(), "DIOQX01");
    EXPECT_EQ(c.text(), "v2.1");
    EXPECT_EQ(c.text(), "QXDIO.01-6");
    EXPECT_EQ(c.u16(), 0);
    c.u16();
    c.text(); // the GPS model
    EXPECT_EQ(c.text(), "Invalid!");
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(c.u16(), 0) << i;
    EXPECT_TRUE(c.nothing_pending());
    c.send(Wire().u8('Q'));
    EXPECT_EQ(c.text(), "MPB_0");
    EXPECT_EQ(c.text(), "DIO_5");
    EXPECT_EQ(c.text(), "");
    c.read(2);
    // Starting, stopping or zeroing its channels is refused with the session.
    for (char letter : {'S', 's', '0'}) {
        SCOPED_TRACE(letter);
        Connection g = session();
        Wire w;
        w.u8(static_cast<uint8_t>(letter)).u8(11);
        if (letter == 'S')
            w.u8(1);
        g.send(w.group({{"DIO_5", {1, 1, 1}}}));
        EXPECT_TRUE(g.closed_by_peer());
    }
    EXPECT_NE(server().log().find("slot 1 without a usable application refused"), std::string::npos) << server().log();
    EXPECT_EQ(server().log().find("Power daemon"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

// The isolated thermocouple board has eight channels: 'V' and 'B' of kind 10 (the standard
// board's, which fits it too) naming its ninth are refused with the session; the device goes
// on. (The ninth channel's record under kind 10's layout lies on the board's fifth
// amplifier record, whose full-scale minimum the buffer took for the channel's rate.)
TEST_F(FullEditionRack, RequestsBeyondTheIsolatedThermocoupleBoardAreRefused)
{
    boot("opentc.rack", false);
    {
        Connection c = session();
        Wire amp;
        amp.u8('A').u8(5).u8(2);
        amp.group({{"IsoTC_8", {0x10}}}).block(Wire().f32(10.0f).f32(100.0f).f32(1.0f).f32(0.0f).u32(0).bytes());
        c.send(amp);
        EXPECT_EQ(c.u8(), 0);
    }
    for (uint8_t kind : {5, 10}) {
        SCOPED_TRACE(kind);
        Connection c = session();
        Wire v;
        v.u8('V').u8(kind);
        c.send(v.group({{"IsoTC_8", {0x100}}}));
        EXPECT_TRUE(c.closed_by_peer());
        Connection b = session();
        b.send(Wire().u8('B').u8(kind).slot("IsoTC_8").u32(8).u32(10));
        EXPECT_TRUE(b.closed_by_peer());
    }
    // Refused by the request's rule, not the emergency shutdown of a device fault.
    EXPECT_EQ(server().log().find("Power daemon"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

// Neither the power board nor the CAT ECM link has a client of its own: the boot leaves them
// unbound and goes on, and the inventory lists them.
TEST_F(FullEditionRack, BootsWithAPowerBoardAndACatEcmLink)
{
    boot("catecm.rack", false);
    Connection c = session();
    c.send(Wire().u8('Q'));
    std::vector<std::string> names;
    for (std::string n = c.text(); !n.empty(); n = c.text())
        names.push_back(n);
    ASSERT_EQ(names, (std::vector<std::string>{"MPB_0", "Power", "CatP_11", "CatE_11"}));
    for (const std::string &n : names)
        EXPECT_EQ(c.u8(), 0) << n;
    const struct {
        const char *slot, *designation, *version, *serial;
    } entries[] = {{"Power", "PWRVL01", "v1.1", "VLPWR.01-8"}, {"CatE_11", "CTEQX01", "v1.0", "QXCTP.01-4"}};
    for (const auto &e : entries) {
        SCOPED_TRACE(e.slot);
        c.send(Wire().u8('H').slot(e.slot));
        EXPECT_EQ(c.text(), e.designation);
        EXPECT_EQ(c.text(), e.version);
        EXPECT_EQ(c.text(), e.serial);
        if (std::string(e.slot) == "CatE_11") {
            EXPECT_EQ(c.u16(), 1); // its settings file, as for every bus kind
        }
    }
    EXPECT_TRUE(c.nothing_pending());
    EXPECT_EQ(server().log().find("ERR_"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

} // namespace lite_rack_server_test
