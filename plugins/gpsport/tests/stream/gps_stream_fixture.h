// What both gpsport stream tests share: the recorded receiver stream, the channel table
// of a text stream that reads gpsport's date, satellite and speed packets, and what the
// stream must show of the recording.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <tuple>

namespace gpsstream {

inline const std::string kRecording = std::string(VESK_SOURCE_DIR) + "/plugins/gpsport/tests/stream/nmea_mix.rec";

// Year (kind 3), satellites in use (kind 5) and speed in cm/s (kind 2) of gpsport's
// packets on the serial client ("MPBSer").
inline std::string channel_table()
{
    std::string table = "description\tconnector\tinterface\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat\n";
    for (auto [name, kind, bits, format] :
         {std::tuple{"year", 3, 16, "ULSB"}, std::tuple{"sats", 5, 8, "ULSB"}, std::tuple{"speed", 2, 16, "SLSB"}}) {
        char row[200];
        snprintf(row, sizeof row, "%s\tMPBSer\tgpsport\t0000FFFF00000000FFFF\t0000010000000000%02X00\t80\t%d\t%s\tF\n",
                 name, kind, bits, format);
        table += row;
    }
    return table;
}

// The scans of the text stream: the good RMC (1994, 22.4 knots = 1152 cm/s) with the GGA's
// 8 satellites, the GN sentence's year 2000 and speed 0; nothing of the broken line (year
// 2070, 50 knots = 2572 cm/s).
inline void expect_recording_scans(const std::string &reply)
{
    ASSERT_EQ(reply.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << reply;
    EXPECT_NE(reply.find("DM_ChanName=year\r\n"), std::string::npos) << reply;
    size_t start = reply.find("DM_Start=\r\n");
    ASSERT_NE(start, std::string::npos) << reply;
    std::string scans = reply.substr(start + 11);
    EXPECT_NE(scans.find("1994\t8\t1152\r\n"), std::string::npos) << scans;
    EXPECT_NE(scans.find("\r\n2000\t"), std::string::npos) << scans;
    EXPECT_NE(scans.find("\t0\r\n"), std::string::npos) << scans;
    EXPECT_EQ(scans.find("2070"), std::string::npos) << scans;
    EXPECT_EQ(scans.find("2572"), std::string::npos) << scans;
}

} // namespace gpsstream
