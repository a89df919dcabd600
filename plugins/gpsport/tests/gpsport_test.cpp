// The gpsport module as the host loads it: by name through the loader, fed bytes with
// their stamps, its packets read from the relation it hands back.
#include "vesk/e_rel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using init_fn = int (*)(void **, int, int, double);
using reader_fn = int (*)(void *, uint32_t, const unsigned char *, const uint32_t *, int, e_Relation **, int *);
using fini_fn = int (*)(void *);
using config_fn = const char *(*)(void);

// One decoded packet: the stamp from bytes 4 to 7, the kind from bytes 8 and 9 when the value is
// longer than 8 bytes, and the payload from byte 10 on.
struct Packet {
    uint32_t ts;
    int kind; // 0: heartbeat
    std::vector<unsigned char> payload;
};

// Little-endian reads, the inverse of the module's put16 and put32.
uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char *p) { return u16(p) | (u16(p + 2) << 16); }

class Gpsport : public ::testing::Test {
protected:
    // Each test loads its own copy of the module and starts one instance; a clock rate of 1000
    // makes the module's timeout 3 × 1000.
    void SetUp() override
    {
        lib = dlopen(GPSPORT_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        init = (init_fn)dlsym(lib, "e_ser_init");
        reader = (reader_fn)dlsym(lib, "e_ser_reader");
        fini = (fini_fn)dlsym(lib, "e_ser_fini");
        config = (config_fn)dlsym(lib, "e_ser_default_config");
        ASSERT_TRUE(init && reader && fini && config);
        ASSERT_EQ(init(&state, -1, -1, 1000.0), 1); // heartbeat after 3000 ticks
    }
    void TearDown() override
    {
        // Tests restart the instance with fini and init, so state can be null here after a failed
        // restart; fini accepts a null handle.
        if (fini)
            fini(state);
        if (lib)
            dlclose(lib);
    }
    // One call with the bytes, every byte stamped ts; returns the consumed count.
    int call(const std::string &bytes, uint32_t now, uint32_t ts, std::vector<Packet> *out)
    {
        // With every byte stamped alike, the message stamp is ts wherever a sentence starts in
        // bytes.
        std::vector<uint32_t> stamps(bytes.size(), ts);
        e_Relation *rel = nullptr;
        // Preset to -1 so the check fails if the reader never writes the count.
        int consumed = -1;
        EXPECT_EQ(reader(state, now, (const unsigned char *)bytes.data(), stamps.data(), (int)bytes.size(), &rel,
                         &consumed),
                  0);
        out->clear();
        if (rel) {
            EXPECT_LE(rel->count, 6);
            for (int i = 0; i < rel->count; i++) {
                const e_Parameter &p = rel->params[i];
                // The reader clears every entry's length on each call, so only entries filled by
                // this call carry a packet.
                if (!p.value_len)
                    continue;
                EXPECT_STREQ(e_rel_idx_name(rel, i), "PKT");
                const unsigned char *v = (const unsigned char *)e_rel_idx_value(rel, i);
                // Every packet starts with its length minus the two length bytes, then the
                // constant 1.
                EXPECT_EQ((int)u16(v), p.value_len - 2);
                EXPECT_EQ(u16(v + 2), 1u);
                // A heartbeat is 8 bytes and has no kind field, so it reads as kind 0.
                Packet k{u32(v + 4), p.value_len > 8 ? (int)u16(v + 8) : 0, {}};
                if (p.value_len > 10)
                    k.payload.assign(v + 10, v + p.value_len);
                out->push_back(k);
            }
        }
        return consumed;
    }
    // The checksum is the XOR of every byte between '$' and '*', written as two uppercase hex
    // digits, followed by CR LF.
    static std::string with_sum(const std::string &body)
    {
        unsigned s = 0;
        for (char ch : body)
            s ^= (unsigned char)ch;
        char tail[8];
        snprintf(tail, sizeof tail, "*%02X\r\n", s);
        return "$" + body + tail;
    }
    void *lib = nullptr;
    void *state = nullptr;
    init_fn init = nullptr;
    reader_fn reader = nullptr;
    fini_fn fini = nullptr;
    config_fn config = nullptr;
};

const char kRmc[] = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

TEST_F(Gpsport, DefaultsAndEmptyCall)
{
    EXPECT_STREQ(config(), "heartbeat=1&baud=4800");
    std::vector<Packet> p;
    // With no bytes the heartbeat is due whatever was last sent, and it is stamped with now.
    EXPECT_EQ(call("", 77, 0, &p), 0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, 0);
    EXPECT_EQ(p[0].ts, 77u);
    // A null handle (failed start) is ignored.
    e_Relation *rel = nullptr;
    int consumed = 5;
    // The reader zeroes consumed before rejecting the null handle and leaves the relation pointer
    // as it was.
    EXPECT_EQ(reader(nullptr, 1, nullptr, nullptr, 0, &rel, &consumed), 0);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(rel, nullptr);
}

TEST_F(Gpsport, RecommendedMinimumGivesFourPackets)
{
    std::string gn = kRmc;
    gn[1] = 'N';
    // The same RMC with a checksum, without one, and from the GN talker; each gets a fresh
    // instance so its time text is new and a time packet is made.
    for (std::string line : {with_sum(kRmc), std::string("$").append(kRmc).append("\r\n"), with_sum(gn)}) {
        fini(state);
        ASSERT_EQ(init(&state, -1, -1, 1000.0), 1);
        std::vector<Packet> p;
        EXPECT_EQ(call(line, 10, 5, &p), (int)line.size()) << line;
        ASSERT_EQ(p.size(), 4u) << line;
        EXPECT_EQ(p[0].kind, 4);
        EXPECT_EQ(p[0].payload, (std::vector<unsigned char>{12, 35, 19, 0, 0, 0, 0, 0}));
        EXPECT_EQ(p[1].kind, 1);
        // 48°7.038' is 48.1173° at 3600000 units per degree: 172800000 + 422280; 11°31' gives
        // 41460000.
        EXPECT_EQ((int32_t)u32(p[1].payload.data()), 173222280);
        EXPECT_EQ((int32_t)u32(p[1].payload.data() + 4), 41460000);
        EXPECT_EQ(p[2].kind, 2);
        // 22.4 knots × 51.444 + 0.5 gives 1152 cm/s; 84.4° × 10 + 0.5 gives 844.
        EXPECT_EQ(u16(p[2].payload.data()), 1152u);
        EXPECT_EQ(u16(p[2].payload.data() + 2), 844u);
        EXPECT_EQ(p[3].kind, 3);
        // A two-digit year above 70 goes to the 1900s, so 94 gives 1994; month, then day.
        EXPECT_EQ(p[3].payload, (std::vector<unsigned char>{1994 & 0xFF, 1994 >> 8, 3, 23}));
        // The time packet sets the stamp used by the other packets, so all four carry the first
        // byte's stamp.
        for (const Packet &k : p)
            EXPECT_EQ(k.ts, 5u);
    }
}

TEST_F(Gpsport, DroppedLinesAndHeartbeat)
{
    std::vector<Packet> p;
    std::string bad[] = {
        with_sum("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
        // (Appended rather than concatenated: gcc 12 at -O3 misreads "$" + string.)
        std::string("$").append(kRmc).append("*00\r\n"), // wrong checksum
        std::string("$").append(kRmc).append("*G1\r\n"), // not hex
        "$XXRMC,1\r\n",                       // unknown talker
        "junk\r\n",
    };
    for (const std::string &line : bad) {
        // Heartbeat not due: nothing, line consumed.
        EXPECT_EQ(call(line, 100, 100, &p), (int)line.size()) << line;
        EXPECT_TRUE(p.empty()) << line;
    }
    // Due: a heartbeat in the same call, stamped now.
    EXPECT_EQ(call(bad[0], 5000, 100, &p), (int)bad[0].size());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, 0);
    EXPECT_EQ(p[0].ts, 5000u);
    // A due heartbeat does not swallow a sentence still arriving.
    EXPECT_EQ(call("ab$GPRMC,12", 9000, 100, &p), 2);
    ASSERT_EQ(p.size(), 1u);
    // An unfinished line within 254 bytes waits, and 1 tick after the heartbeat none is due.
    EXPECT_EQ(call("$GPRMC,12", 9001, 100, &p), 0);
    EXPECT_TRUE(p.empty());
    // 300 bytes without a line feed go whole, and the rest of that line after them (a
    // '$' in it included), as they would had the line come in one read.
    EXPECT_EQ(call(std::string(300, '$'), 9002, 100, &p), 300);
    // Skipping ends at the first line feed, so bytes up to and including CR LF go (12) even though
    // a '$' starts them; the next call starts clean.
    EXPECT_EQ(call("ab$GPGSV,1\r\n$GP", 9003, 100, &p), 12);
    EXPECT_EQ(call("$GP", 9003, 100, &p), 0);
    // No '$' at all: everything goes.
    EXPECT_EQ(call("abcdef", 9003, 100, &p), 6);
    // Satellites in view: consumed, no packets, no heartbeat check.
    std::string gsv = with_sum("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
    // A GSV sentence has a six-character address that no branch reads, so it counts as processed
    // and the heartbeat timeout is never checked.
    EXPECT_EQ(call(gsv, 90000, 100, &p), (int)gsv.size());
    EXPECT_TRUE(p.empty());
}

TEST_F(Gpsport, TimeStampsAndFixQuality)
{
    std::vector<Packet> p;
    // Quality 1 gives time, position and altitude, then the satellite count; W makes the longitude
    // negative.
    std::string gga = with_sum("GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,");
    EXPECT_EQ(call(gga, 10, 7, &p), (int)gga.size());
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].kind, 4);
    EXPECT_EQ(p[1].kind, 1);
    EXPECT_EQ((int32_t)u32(p[1].payload.data() + 4), -41460000);
    EXPECT_EQ(p[2].kind, 6);
    // 545.4 m × 1000 + 0.5 gives 545400 mm.
    EXPECT_EQ((int32_t)u32(p[2].payload.data()), 545400);
    EXPECT_EQ(p[3].kind, 5);
    EXPECT_EQ(p[3].payload[0], 8);
    // Same time text: no time packet, the stamp of the first sentence of that time.
    EXPECT_EQ(call(with_sum(kRmc), 20, 9, &p), (int)with_sum(kRmc).size());
    ASSERT_EQ(p.size(), 3u);
    for (const Packet &k : p)
        EXPECT_EQ(k.ts, 7u);
    // Fix quality 0: satellites only, stamped with its own first byte.
    std::string nofix = with_sum("GNGGA,123520,4807.038,N,01131.000,W,0,03,0.9,545.4,M,46.9,M,,");
    // Quality 0 skips the time packet but sets the stamp to this message's, 11, for the satellite
    // packet.
    EXPECT_EQ(call(nofix, 30, 11, &p), (int)nofix.size());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, 5);
    EXPECT_EQ(p[0].ts, 11u);
}

TEST_F(Gpsport, FieldEdgeCases)
{
    struct Case {
        const char *body;
        int kind;          // the packet looked for
        bool made;
        // Examples: 225444.5 has one fraction digit, 5 × 10^8 ns = 0x1DCD6500; nine digits exceed
        // the eight allowed; year 70 maps to 2070 and 71 to 1971; 9999 knots exceeds 16 bits; 67
        // minutes and 91 degrees are out of range.
        std::vector<unsigned char> payload;
    } cases[] = {
        {"GPGLL,4916.45,N,12311.12,W,225444.5,A", 4, true, {22, 54, 44, 0, 0x00, 0x65, 0xCD, 0x1D}},
        {"GPGLL,4916.45,N,12311.12,W,225445.123456789,A", 4, false, {}},
        {"GPGLL,4916.45,N,12311.12,W,225446.,A", 4, true, {22, 54, 46, 0, 0, 0, 0, 0}},
        {"GPGLL,4916.45,N,12311.12,W,256446,A", 4, false, {}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230370,003.1,W", 3, true, {2070 & 0xFF, 2070 >> 8, 3, 23}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230371,003.1,W", 3, true, {1971 & 0xFF, 1971 >> 8, 3, 23}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230300,003.1,W", 3, true, {2000 & 0xFF, 2000 >> 8, 3, 23}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,231394,003.1,W", 3, false, {}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,nan,084.4,230394,003.1,W", 2, false, {}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,1e3,084.4,230394,003.1,W", 2, false, {}},
        {"GPRMC,123519,A,4807.038,N,01131.000,E,9999.0,084.4,230394,003.1,W", 2, false, {}},
        {"GPRMC,123519,A,4867.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1, false, {}},
        {"GPRMC,123519,A,9107.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1, false, {}},
        {"GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4,230394,003.1,W", 1, false, {}},
        {"GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,inf,M,46.9,M,,", 6, false, {}},
        {"GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,-12.5,M,46.9,M,,", 6, true, {0x2D, 0xCF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        fini(state);
        ASSERT_EQ(init(&state, -1, -1, 1000.0), 1);
        std::vector<Packet> p;
        std::string line = with_sum(c.body);
        // A field that fails to convert only drops its own packet; the sentence is still processed
        // and consumed whole.
        EXPECT_EQ(call(line, 10, 1, &p), (int)line.size()) << c.body;
        const Packet *found = nullptr;
        for (const Packet &k : p)
            if (k.kind == c.kind)
                found = &k;
        EXPECT_EQ(found != nullptr, c.made) << c.body;
        if (found && c.made) {
            EXPECT_EQ(found->payload, c.payload) << c.body;
        }
    }
}

} // namespace
