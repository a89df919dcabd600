// The CAT data link client on a simulated CAT board: the filters' match bytes, the link
// settings gathered from them, the commands that start and stop the links, and the
// links' packets reaching the filters.
#include "applcatn/sv_cat.h"
#include "cmdboard_fixture.h"
#include "sim/busmod.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Every packet the capture decoder receives, in arrival order; SetUp empties it so each test
// starts with none.
std::vector<std::string> g_packets;

// Decoder of each filter made by filter(): it keeps the packet as length bytes, so zero bytes
// inside the packet are kept too.
int capture(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *packet, int length)
{
    g_packets.emplace_back(reinterpret_cast<char *>(packet), static_cast<size_t>(length));
    return 1;
}

// Upper-case two-digit bytes separated by one space with none at the ends: {0x00, 0xFF, 0x03}
// gives "00 FF 03", and n of 0 gives "". t holds " %02X" (three characters) plus its terminator.
std::string hex(const unsigned char *b, int n)
{
    std::string s;
    char t[4];
    for (int i = 0; i < n; i++) {
        snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

class Cat : public CmdBoardTest {
protected:
    // Errors counted by errors() are the log's marks that name this source.
    Cat() : CmdBoardTest("vbus/message/sv_cat") {}
    void SetUp() override
    {
        CmdBoardTest::SetUp();
        g_packets.clear();
        board = &rack->add(2, 0, "CatP_1", sv_cat_setup);
        // fw() casts the firmware back to SimCatFirmware, so it must stay this type for the whole
        // test.
        board->model.firmware = std::make_unique<SimCatFirmware>();
        // The client whose filters the tests append and inspect; release() deletes it.
        sink = e_sv_new_client(sv, -1)->client_id;
    }
    void release() override
    {
        // Runs from the fixture's TearDown before the rack and server go, and only while the sink
        // still exists.
        if (sv && e_sv_client(sv, sink))
            e_sv_delete_client(sv, sink);
    }
    SimCatFirmware &fw() { return *static_cast<SimCatFirmware *>(board->model.firmware.get()); }
    int id() const { return board->server_id; }
    e_Filter *filter(const char *connector, const char *iface, const char *key = nullptr, const char *value = nullptr,
                     const char *bitlength = "8")
    {
        // The attributes go as name/value pairs ended by nullptr; without a key, "x" with an empty
        // value keeps the list in pairs. The decoder is set after appending, so matched packets
        // land in g_packets.
        e_Filter *f = e_sv_append_filter(sv, sink, nullptr, "connector", connector, "interface", iface, "bitpos", "0",
                                         "bitlength", bitlength, "description", "c", key ? key : "x",
                                         value ? value : "", nullptr);
        EXPECT_NE(f, nullptr);
        f->decoder = capture;
        return f;
    }
    // The i-th filter of the sink in the order appended; i must be below its filter_count.
    e_Filter *at(int i) { return &e_sv_client(sv, sink)->sink->filter[i]; }
    // Frees the sink's filters and sets filters_changed so that the next rebuild of the chains
    // sees the removal; a sink without a filter block is left alone.
    void drop_filters()
    {
        e_Client *s = e_sv_client(sv, sink);
        if (!s->sink)
            return;
        filters_free(s->sink->filter, s->sink->filter_count);
        s->sink->filter = nullptr;
        s->sink->filter_count = 0;
        sv->filters_changed = 1;
    }
    // Configure and reconfigured hooks as the server calls them; the commands they sent.
    Lines cycle(const char *q = "")
    {
        // Only the commands sent during this cycle are returned, counted from the transcript's
        // length here.
        size_t from = board->model.transcript.size();
        e_Relation *r = e_rel_decode_query_string(q, static_cast<int>(strlen(q)));
        // result keeps the configure hook's return; the chains are rebuilt between the two hooks
        // as the server does, and settle() lets the simulated board take the commands.
        result = sv_cat_configure(sv, id(), r);
        e_rel_free(r);
        e_sv_rebuild_filter_chains(sv);
        sv_cat_reconfigured(sv, id());
        rack->settle();
        return since(board->model.transcript, from);
    }
    vesk::testing::BoardRack::Board *board = nullptr;
    int sink = -1;
    int result = -1;
};

// The commands that stop both links; a configuration cycle sends them twice before it starts any
// link.
const std::vector<std::string> kStop = {"SET LUN=CAT_PCM RUN=OFF", "SET LUN=CAT_ECM RUN=OFF", "SET TIMESTAMP_COUNTER=0"};

TEST_F(Cat, EcmMatchBytesAndTheRedirectedConnector)
{
    // chan is the filter's "chan" value (nullptr for no key); mask and value are the expected ten
    // match bytes.
    struct Case {
        const char *chan;
        const char *bitlength;
        const char *mask, *value;
        int bit_pos;
    } cases[] = {
        {"3", "8", "00 00 FF FF 00 00 00 00 FF 00", "00 00 01 00 00 00 00 00 03 00", 88},
        {nullptr, "16", "00 00 FF FF 00 00 00 00 00 00", "00 00 01 00 00 00 00 00 00 00", 80},
        {"-1", "8", "00 00 FF FF 00 00 00 00 00 00", "00 00 01 00 00 00 00 00 00 00", 88},
    };
    // The cases show that channel "3" sets byte 8 to mask FF, value 03, while no channel and "-1"
    // leave it 00; bitlength 8 gives bit_pos 88 and bitlength 16 gives 80.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chan ? c.chan : "none");
        // Each case configures a single filter, so it is always at(0).
        drop_filters();
        filter("CatE_1", "CATECM", c.chan ? "chan" : nullptr, c.chan, c.bitlength);
        Lines sent = cycle();
        EXPECT_EQ(result, 1);
        e_Filter *f = at(0);
        // The filter named CatE_1 is redirected to the board's own connector, CatP_1, on interface
        // 1.
        EXPECT_STREQ(f->connector, "CatP_1");
        EXPECT_EQ(f->source.connector, id());
        EXPECT_EQ(f->source.interface, 1);
        ASSERT_EQ(f->filter_len, 10);
        EXPECT_EQ(hex(f->mask, 10), c.mask);
        EXPECT_EQ(hex(f->value, 10), c.value);
        EXPECT_EQ(f->bit_pos, c.bit_pos);
        EXPECT_EQ(f->initialized, 1);
        Lines expect = kStop;
        expect.insert(expect.end(), kStop.begin(), kStop.end());
        for (const char *l : {"SET LUN=CAT_ECM RUN_PORT=1", "SET LUN=CAT_ECM RESET=ON", "SET LUN=CAT_ECM RESET=OFF",
                              "SET HEARTBEAT_INTERVAL=1000", "SET LUN=CAT_ECM RUN=ON"})
            expect.push_back(l);
        EXPECT_EQ(sent, expect);
    }
    EXPECT_EQ(e_sv_client(sv, id())->bound_channels, 1);
    // The link's messages reach the filter of their channel only.
    drop_filters();
    filter("CatE_1", "CATECM", "chan", "3");
    cycle();
    EXPECT_TRUE(fw().ecm.running);
    // Two messages on channels 3 and 4; only channel 3 has a filter.
    fw().queue_ecm(3, 0x80, "\x11\x22");
    fw().queue_ecm(4, 0x80, "\x33");
    rack->step(10);
    ASSERT_EQ(g_packets.size(), 1u);
    // The first 8 bytes of the packet are skipped; the rest is the channel, the 0x80 byte and the
    // data.
    EXPECT_EQ(g_packets[0].substr(8), std::string("\x03\x80\x11\x22", 4));
}

TEST_F(Cat, PcmSettingsFromItsFilters)
{
    filter("CatP_1", "CATPCM", "framesize", "64");
    // Two PCM filters, the second with frame size 128 and wordlentype 1; the commands show
    // FRAME_SIZE=128 and WORD_LENGTH=FIXED.
    e_Filter *f = filter("CatP_1", "CATPCM", "framesize", "128");
    f->db = e_rel_set_value(f->db, "wordlentype", "1");
    // An interface that is not this client's: it is not bound (bound_channels counts 2) and stays
    // uninitialized.
    filter("CatP_1", "OTHER");
    Lines sent = cycle("SampleClock=8192");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e_sv_client(sv, id())->sample_clock, 8192.0f);
    EXPECT_EQ(e_sv_client(sv, id())->bound_channels, 2);
    EXPECT_EQ(matching(sent, "CAT_PCM"),
              (Lines{"SET LUN=CAT_PCM RUN=OFF", "SET LUN=CAT_PCM RUN=OFF", "SET LUN=CAT_PCM RUN_PORT=0",
                     "SET LUN=CAT_PCM FRAME_SIZE=128", "SET LUN=CAT_PCM WORD_LENGTH=FIXED",
                     "SET LUN=CAT_PCM INPUT_TYPE=TTL", "SET LUN=CAT_PCM RESET=ON", "SET LUN=CAT_PCM RESET=OFF",
                     "SET LUN=CAT_PCM RUN=ON"}));
    EXPECT_EQ(matching(sent, "CAT_ECM RUN="), (Lines{"SET LUN=CAT_ECM RUN=OFF", "SET LUN=CAT_ECM RUN=OFF"}));
    // A PCM filter matches 4 bytes, the upper two masked with value 0, and its bit_pos is 16.
    EXPECT_EQ(hex(at(0)->mask, at(0)->filter_len), "00 00 FF FF");
    EXPECT_EQ(hex(at(0)->value, at(0)->filter_len), "00 00 00 00");
    EXPECT_EQ(at(0)->bit_pos, 16);
    EXPECT_EQ(at(2)->initialized, 0); // not this client's interface

    // A second configuration with nothing new changes nothing; removing every filter
    // stops both links at the next configuration and starts neither.
    EXPECT_EQ(sv_cat_configure(sv, id(), nullptr), 0);
    drop_filters();
    sent = cycle();
    EXPECT_EQ(result, 1);
    Lines expect = kStop;
    expect.insert(expect.end(), kStop.begin(), kStop.end());
    EXPECT_EQ(sent, expect);
    EXPECT_EQ(e_sv_client(sv, id())->bound_channels, 0);
    EXPECT_EQ(sv_cat_configure(sv, id(), nullptr), 0);
    // With no filters, a scan finds nothing to bind and returns 0.
    EXPECT_EQ(sv_cat_scan_filters(sv, id(), 0), 0);
}

} // namespace
