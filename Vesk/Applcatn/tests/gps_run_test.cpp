// The GPS start time of a run: fixed by the first locked $GPRMC while the run goes on
// (and logged then), stored by the run stop as the run's keyword, and emptied for the next
// run.
#include "applcatn/sv_diogps.h"
#include "applcatn/test_init.h"
#include "applcatn/test_run.h"
#include "vesk/testing/test_run_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

class GpsRun : public run_test::RunTest {};

std::string keyword(const char *name)
{
    uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 0, nullptr));
    for (; a; a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr)))
        if (strcmp(reinterpret_cast<const char *>(a + WUD_KW_NAME), name) == 0)
            return std::string(reinterpret_cast<const char *>(wud_keyword_value(a)), rec_get_u32(a + WUD_KW_VALUE_LENGTH));
    return "<none>";
}

// A locked receiver's $GPRMC (no server: the messages are only built).
void locked_rmc(const char *time_text)
{
    sv_gps_state st;
    memset(&st, 0, sizeof st);
    sv_gps_set_rate(&st, 10000, 1);
    st.pps[0] = 20000;
    st.pps[1] = 10000;
    st.line_time = 20500;
    std::string body = std::string("GPRMC,") + time_text + ",A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W";
    unsigned sum = 0;
    for (char ch : body)
        sum ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    std::string line = "$" + body + tail;
    ASSERT_EQ(sv_gps_parse_sentence(&st, line.data(), static_cast<int>(line.size())), 1);
    ASSERT_TRUE(st.locked);
}

TEST_F(GpsRun, TheRunStopStoresTheStartTimeOnce)
{
    sv_gps_clear_start_time();
    uint8_t *p = rdsk_runparms();
    rec_put_u16(p + RUNPARMS_RUN_NUMBER, 7);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "1", "0"));
    run_test::append(s, run_test::engine_lines(1, 0));
    arm_shutdown();
    batch(s);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(0);
    pass(800);
    locked_rmc("123519");
    // The first locked sentence fixes it; a later one leaves it.
    locked_rmc("123520");
    EXPECT_STREQ(sv_gps_start_time(), "1994-03-23T12:35:18.0000 UTC");
    EXPECT_NE(new_log().find("GPS start time 1994-03-23T12:35:18.0000 UTC"), std::string::npos) << new_log();
    Test_stop();
    EXPECT_EQ(keyword("DF_GPSStartTimeRun_7"), "1994-03-23T12:35:18.0000 UTC");
    EXPECT_STREQ(sv_gps_start_time(), "");

    // A run without a fix adds no keyword.
    rec_put_u16(p + RUNPARMS_RUN_NUMBER, 8);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(0);
    Test_stop();
    EXPECT_EQ(keyword("DF_GPSStartTimeRun_8"), "<none>");
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace
