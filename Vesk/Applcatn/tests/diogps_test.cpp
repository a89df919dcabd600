// GPS on the DIO board: sentences, positions, dates, checksums and the PPS lock. Without a
// server each message is only built, and the latest one is read back.
#include "applcatn/sv_diogps.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Little-endian readers for the built message; u32 joins two u16 reads, low half first.
uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char *p) { return u16(p) | (u16(p + 2) << 16); }

// Wraps a sentence body as NMEA does: $, the body, *, the XOR of every body byte as two upper-case
// hex digits, then CR LF.
std::string with_sum(const std::string &body)
{
    unsigned s = 0;
    for (char ch : body)
        s ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", s);
    return "$" + body + tail;
}

// Each test starts from an all-zero state named GPS with sv_gps_set_rate(1000, 1) applied. kind()
// reads the message's 16-bit kind at offset 8, and stamp() reads its 32-bit stamp at offset 4.
class DioGps : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&st, 0, sizeof st);
        st.name = "GPS";
        sv_gps_set_rate(&st, 1000, 1);
    }
    int parse(const std::string &line) { return sv_gps_parse_sentence(&st, line.data(), static_cast<int>(line.size())); }
    int kind() const { return static_cast<int>(u16(st.message + 8)); }
    uint32_t stamp() const { return u32(st.message + 4); }
    sv_gps_state st;
};

// Positions come back in thousandths of an arc second. 4807.038 N is 2887.038 minutes × 60000 =
// 173222280, and 01131.000 W is 691 minutes × 60000 = −41460000. Lower-case hemispheres are
// accepted. Refused are: a bad or missing hemisphere, 60 minutes, latitude 91 or longitude 181, a
// non-digit, a comma point, and a longitude with four digits before the point.
TEST_F(DioGps, Positions)
{
    struct Case {
        const char *text, *hemi;
        bool lat, ok;
        int32_t value;
    } cases[] = {
        {"4807.038", "N", true, true, 173222280},  {"4807.038", "s", true, true, -173222280},
        {"01131.000", "W", false, true, -41460000}, {"01131.000", "e", false, true, 41460000},
        {"4807.038", "X", true, false, 0},          {"4860.000", "N", true, false, 0},
        {"9100.000", "N", true, false, 0},          {"48a7.038", "N", true, false, 0},
        {"4807,038", "N", true, false, 0},          {"18100.000", "E", false, false, 0},
        {"4807.038", "", true, false, 0},           {"0113.1000", "E", false, false, 0},
    };
    for (const Case &c : cases) {
        int32_t v = 0;
        int ok = c.lat ? sv_gps_latitude(c.text, c.hemi, &v) : sv_gps_longitude(c.text, c.hemi, &v);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << c.text << c.hemi;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text << c.hemi;
        }
    }
}

// With fix quality 0 only the satellite count is sent. The message has kind 5, 5 satellites at
// byte 10 and a zero byte 11, is stamped with the line time 4321, and no time of day is read from
// the sentence.
TEST_F(DioGps, FixQualityZeroSendsOnlySatellites)
{
    st.line_time = 4321;
    st.message_time = 1;
    EXPECT_EQ(parse(with_sum("GPGGA,123519,4807.038,N,01131.000,W,0,05,0.9,545.4,M,46.9,M,,")), 1);
    EXPECT_EQ(kind(), 5);
    EXPECT_EQ(st.message[10], 5);
    EXPECT_EQ(st.message[11], 0);
    EXPECT_EQ(stamp(), 4321u);
    EXPECT_EQ(st.time_text[0], 0); // no time of day taken
}

// Two-digit years 71 and 94 become 1971 and 1994, while 70 and 00 become 2070 and 2000. Byte 12 is
// the month: 1 for the January dates and 3 for 230394. GP and GN talkers give the same result.
TEST_F(DioGps, DatesAndTalkers)
{
    struct Case {
        const char *date;
        int year;
    } cases[] = {{"010171", 1971}, {"010170", 2070}, {"010100", 2000}, {"230394", 1994}};
    for (const Case &c : cases) {
        for (const char *talker : {"GP", "GN"}) {
            std::string body = std::string(talker) + "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4," + c.date + ",003.1,W";
            EXPECT_EQ(parse(with_sum(body)), 1) << body;
            EXPECT_EQ(kind(), 3);
            EXPECT_EQ(static_cast<int>(u16(st.message + 10)), c.year) << body;
            EXPECT_EQ(st.message[12], 1 + (c.year == 1994 ? 2 : 0));
        }
    }
}

// Return codes by fault: a wrong checksum gives -5, a non-hex one -4, and a missing one is
// accepted. Month 13 gives -11 and minute 60 gives -6. A void fix (V) or an unknown talker gives
// 0. A line without $ gives -3, 255 bytes give -1, and an altitude of nan gives -9.
TEST_F(DioGps, ChecksumsAndBadSentences)
{
    std::string rmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    EXPECT_EQ(parse(with_sum(rmc)), 1);
    EXPECT_EQ(parse("$" + rmc + "*00\r\n"), -5);
    EXPECT_EQ(parse("$" + rmc + "*G0\r\n"), -4);
    EXPECT_EQ(parse("$" + rmc + "\r\n"), 1); // no checksum: not checked
    EXPECT_EQ(parse(with_sum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,231394,003.1,W")), -11);
    EXPECT_EQ(parse(with_sum("GPRMC,126019,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")), -6);
    EXPECT_EQ(parse(with_sum("GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")), 0);
    EXPECT_EQ(parse(with_sum("XXRMC,1")), 0);
    EXPECT_EQ(parse("x\r\n"), -3);
    EXPECT_EQ(parse("GPRMC\r\n"), -3);
    EXPECT_EQ(parse(std::string(255, '$')), -1);
    EXPECT_EQ(parse(with_sum("GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,nan,M,46.9,M,,")), -9);
    EXPECT_EQ(parse(with_sum("GPGSV,3,1,11")), 1);
}

// A time of day locks to the pulse when the line time lies from the latest edge 10000 up to one
// period (1000) later. Line times 10500 and 11000 lock and take 10000 as both second start and
// stamp; 11001 and 9500 do not lock and are stamped with the line time.
TEST_F(DioGps, PpsLock)
{
    // Edges at 10000 and 9000 (one period of 1000 ticks); fraction 0.
    struct Case {
        uint32_t line_time;
        bool locked;
    } cases[] = {{10500, true}, {11000, true}, {11001, false}, {9500, false}};
    for (const Case &c : cases) {
        // SetUp() zeroes the state again, so a lock from the previous case cannot carry over.
        SetUp();
        st.pps[0] = 10000;
        st.pps[1] = 9000;
        st.pps[2] = 7000;
        st.line_time = c.line_time;
        sv_gps_time_of_day(&st, "123519");
        EXPECT_EQ(st.locked != 0, c.locked) << c.line_time;
        EXPECT_EQ(kind(), 4);
        if (c.locked) {
            EXPECT_EQ(st.second_start, 10000u);
            EXPECT_EQ(stamp(), 10000u);
        } else {
            EXPECT_EQ(stamp(), c.line_time);
        }
    }
    // The same time text again is ignored; a fraction moves the second's start.
    SetUp();
    st.pps[0] = 10000;
    st.pps[1] = 9000;
    st.pps[2] = 8000;
    st.line_time = 10700;
    // A fraction of .5 of the 1000-tick period moves the second's start to 10000 + 500 = 10500,
    // and the four bytes from 14 hold the fraction as 0.5 × 10^9.
    sv_gps_time_of_day(&st, "123519.5");
    EXPECT_TRUE(st.locked);
    EXPECT_EQ(st.second_start, 10500u);
    EXPECT_EQ(u32(st.message + 14), 500000000u);
    // Line 300 after the edge with fraction 0.5: the second began one pulse earlier.
    st.line_time = 10300;
    st.time_text[0] = 0;
    sv_gps_time_of_day(&st, "123520.5");
    EXPECT_TRUE(st.locked);
    EXPECT_EQ(st.locked_pps, 9000u);
}

} // namespace
