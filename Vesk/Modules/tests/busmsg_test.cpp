/*
 * Checks the bus message device in two ways: the record helpers that pack heads and size long
 * payloads, and a device built in a simulated slot that takes, filters, splits, time-stamps and
 * polls out messages. The BusMsg fixture builds the device from a profile with setup_XDVBUSMSG. It
 * then hands messages to busmsg_take_message with a client time stamp and message count, and reads
 * the gathered buffer back through records, which walks it one head at a time. set_up must run
 * before deliver, gathered or slot_.poll, since they all use dev_ or slot_.state.
 */
#include "modules/busmsg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "sim_fixture.h"

namespace {

// One parsed record: length counts the head as well as the payload, continues is the head's
// continuation flag, and high and low are the two time words.
struct Record {
    uint32_t length;
    int continues;
    uint32_t high, low;
    std::string payload;
};

// Each head's length moves the position on, so the records must tile the buffer exactly. A zero
// length from msgrec_get_head, meaning a head that is cut short or does not fit, stops the walk,
// and the check below then reports the bytes left over. An empty buffer gives an empty vector.
std::vector<Record> records(const uint8_t *b, size_t n)
{
    std::vector<Record> out;
    size_t at = 0;
    while (at < n) {
        Record r{};
        r.length = msgrec_get_head(b + at, n - at, &r.continues, &r.high, &r.low);
        if (r.length == 0)
            break;
        // The payload is whatever follows the MSGREC_HEAD head bytes, so a record of length 16
        // carries 6 payload bytes.
        r.payload.assign(reinterpret_cast<const char *>(b + at + MSGREC_HEAD), r.length - MSGREC_HEAD);
        out.push_back(r);
        at += r.length;
    }
    EXPECT_EQ(at, n) << "records do not fill the bytes";
    return out;
}

class BusMsg : public sim_test::DeviceTest {
protected:
    // odtype.0 264 is the output type a byte device accepts. A profile with 32 instead is refused
    // in the last case below. The probe on node 0 catches the frames that poll publishes.
    void set_up(const char *connector, const char *interface, const char *type)
    {
        make_nodes(1);
        Profile *p = profile({{"Connector", connector}, {"HardInterface", interface}, {"BaudRate", "500000"},
                              {"Channel", "1"}, {"MsgType", type}, {"odtype.0", "264"}, {"onode.0", "0"},
                              {"ID.0", "Bus"}});
        setup_XDVBUSMSG(&slot_, p);
        prof_delete(p);
        ASSERT_NE(slot_.state, nullptr);
        dev_ = static_cast<BusMsgDevice *>(slot_.state);
        probe_.attach(node_get(0, 0));
    }

    // Delivers a message with the next message count (or the given one).
    void deliver(const std::string &bytes, int time, int head_bits = 0, int count = -1)
    {
        src_.time_stamp = time;
        // A count of -1 takes the next counter value, so every delivery is a new message. Passing
        // an earlier count makes one message arrive twice.
        src_.packets_decoded = count >= 0 ? count : ++counter_;
        EXPECT_EQ(busmsg_take_message(dev_, &src_, &own_, head_bits, reinterpret_cast<const uint8_t *>(bytes.data()),
                                      static_cast<int>(bytes.size())),
                  1);
    }

    std::vector<Record> gathered()
    {
        size_t n = 0;
        const uint8_t *b = busmsg_buffer(dev_, &n);
        return records(b, n);
    }

    // Points into slot_.state after set_up; it is only a cast, not a separate allocation.
    BusMsgDevice *dev_ = nullptr;
    e_Client src_{};
    e_Client own_{};
    int counter_ = 0;
};

// The head is 10 bytes, and the largest payload is 32757, which makes a record of 32767. So 40000
// bytes need two records: 40000 + 2×10 = 40020. 25 bytes with a limit of 10 need three: 25 + 30 =
// 55. A zero payload gives no record and no bytes.
TEST(MessageRecord, LongPayloadsSplitAtTheLargestRecord)
{
    struct {
        size_t payload, max, bytes;
    } cases[] = {{40000, MSGREC_MAX_PAYLOAD, 40020}, {32757, MSGREC_MAX_PAYLOAD, 32767}, {25, 10, 55}, {0, 10, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(msgrec_bytes_for(c.payload, c.max), c.bytes) << c.payload;
}

TEST(MessageRecord, HeadsAreCheckedAgainstTheBytesThere)
{
    uint8_t b[16] = {};
    // Payload 6 makes the length 16. Byte 1 carries the continuation flag in its top bit. The high
    // word is stored low byte first from byte 2, so b[2] is 0x04. The low word ends at byte 9 with
    // its top byte 0xA0.
    msgrec_put_head(b, 6, 1, 0x01020304u, 0xA0B0C0D0u);
    EXPECT_EQ(b[0], 16);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(b[2], 0x04);
    EXPECT_EQ(b[9], 0xA0);
    int more = 0;
    uint32_t hi = 0, lo = 0;
    EXPECT_EQ(msgrec_get_head(b, 16, &more, &hi, &lo), 16u);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(hi, 0x01020304u);
    EXPECT_EQ(lo, 0xA0B0C0D0u);
    EXPECT_EQ(msgrec_get_head(b, 15, nullptr, nullptr, nullptr), 0u) << "record longer than the bytes";
    EXPECT_EQ(msgrec_get_head(b, 9, nullptr, nullptr, nullptr), 0u) << "no whole head";
    // A length of 9 is below the 10-byte head, so it is rejected even though 16 bytes are present.
    b[0] = 9;
    b[1] = 0;
    EXPECT_EQ(msgrec_get_head(b, 16, nullptr, nullptr, nullptr), 0u) << "shorter than a head";
}

TEST_F(BusMsg, AFortyThousandByteMessageBecomesTwoRecords)
{
    set_up("VBus_1", "VBUS", "RAW");
    std::string big(40000, '\0');
    // The i*7 pattern makes any lost, repeated or shifted byte show up in the joined payloads.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    deliver(big, 10000 + 5); // the clocks before zero are 10000 ticks
    const std::vector<Record> r = gathered();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].length, 32767u);
    EXPECT_EQ(r[0].continues, 1);
    // The second record carries the 40000 - 32757 = 7243 bytes left over, plus its head.
    EXPECT_EQ(r[1].length, 7243u + 10);
    EXPECT_EQ(r[1].continues, 0);
    EXPECT_EQ(r[0].payload + r[1].payload, big);
    // Both parts keep the message's own time: the stamp 10005 minus the 10000 ticks before zero is
    // 5.
    EXPECT_EQ(r[0].low, 5u); // counted from time zero
    EXPECT_EQ(r[1].low, 5u);
}

struct CatCase {
    const char *what;
    const char *connector;
    bool top_bit;
    bool carriage_return;
    std::string stored;
    int continues;
};

class BusMsgCat : public BusMsg, public ::testing::WithParamInterface<CatCase> {};

// The message is 9 digits, then one byte that either has the top bit set or is a plain 'x', then
// "AB", then an optional CR. Under the ECM rules a trailing CR is dropped from what is stored. The
// record ends the message (continues 0) only when the top-bit byte and the CR are both present.
// The VBus connector stores every byte, CR included, and never marks a continuation.
TEST_P(BusMsgCat, AsciiEcmMessagesAndTheirContinuation)
{
    const CatCase &c = GetParam();
    set_up(c.connector, "CATECM", "ASCII");
    std::string m = "012345678";
    m += c.top_bit ? '\x80' : 'x';
    m += "AB";
    if (c.carriage_return)
        m += '\r';
    deliver(m, 20000);
    const std::vector<Record> r = gathered();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload, c.stored);
    EXPECT_EQ(r[0].continues, c.continues);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusMsgCat,
    ::testing::Values(
        // The engine connector is read through its PCM name, so the ECM rules apply.
        CatCase{"engine_name_ends_with_cr", "CatE_1", true, true, std::string("012345678\x80" "AB"), 0},
        CatCase{"engine_name_without_cr", "CatE_1", true, false, std::string("012345678\x80" "AB"), 1},
        CatCase{"pcm_name_ends_with_cr", "CatP_1", true, true, std::string("012345678\x80" "AB"), 0},
        CatCase{"top_bit_clear_continues", "CatP_1", false, true, "012345678xAB", 1},
        CatCase{"other_connector_keeps_everything", "VBus_1", true, true, std::string("012345678\x80" "AB\r"), 0}),
    [](const auto &info) { return std::string(info.param.what); });

// The stamp 9999 falls before time zero and is dropped. The second "first" reuses the same count
// and is not stored again. "HDsecond" with 16 head bits loses its 2 head bytes. Its time 50 is
// earlier than the 100 before it, so the high word moves to 1. "H" with 8 head bits leaves no
// payload and no record.
TEST_F(BusMsg, MessagesAreTakenOnceAfterTimeZeroAndPolledAsOneFrame)
{
    set_up("VBus_1", "VBUS", "RAW");
    EXPECT_EQ(slot_.poll(slot_.state), 0) << "nothing gathered";
    // Time zero is 10000 ticks (the clocks before zero) after the client's tick base.
    deliver("early", 9999);                     // before time zero: dropped
    deliver("first", 10000 + 100);              // time 100
    deliver("first", 10000 + 100, 0, counter_); // the same message through a second filter
    deliver("HDsecond", 10000 + 50, 16);        // earlier: the high word goes up; 2 head bytes skipped
    deliver("H", 10000 + 60, 8);                // nothing after the head
    const std::vector<Record> r = gathered();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].payload, "first");
    EXPECT_EQ(r[0].low, 100u);
    EXPECT_EQ(r[0].high, 0u);
    EXPECT_EQ(r[1].payload, "second");
    EXPECT_EQ(r[1].low, 50u);
    EXPECT_EQ(r[1].high, 1u);

    // poll returns 1 when it publishes a frame and 0 when nothing is gathered. The whole buffer
    // goes out as one frame of records, with sequence 0 for the first.
    EXPECT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sequence, 0u);
    EXPECT_EQ(records(static_cast<const uint8_t *>(f->samples), f->count).size(), 2u);
    frame_free(f);
    EXPECT_EQ(slot_.poll(slot_.state), 0) << "the buffer went with the frame";
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(BusMsg, ASetupThatIsNotBytesIsRefused)
{
    make_nodes(1);
    Profile *p = profile({{"Connector", "VBus_1"}, {"odtype.0", "32"}, {"onode.0", "0"}, {"ID.0", "Bus"}});
    setup_XDVBUSMSG(&slot_, p);
    prof_delete(p);
    EXPECT_EQ(slot_.state, nullptr);
    // 135 is the code reported for a setup whose output type is 32 rather than a byte type.
    EXPECT_TRUE(reported(BUSMSG_SOURCE, 135)) << new_log();
}

} // namespace
