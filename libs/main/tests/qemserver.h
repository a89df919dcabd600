// The device server the test library's end-to-end tests talk to: booted with the desktop's
// link and set-up options on a rack already started, and ready once its link service
// takes connections.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

#include "kivmstack.h"
#include "vesk/testing/server.h"

namespace qemserver {

// Starts the server in the device's "-qem" mode and waits until it has booted and its link
// port answers.
inline void start(vesk::testing::ServerProcess &server) {
    ASSERT_TRUE(server.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
    ASSERT_TRUE(server.wait_listening()) << server.log();
    ASSERT_TRUE(server.wait_log("BOOT_v4.8")) << server.log();
    int fd = -1;
    for (int i = 0; i < 200 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
        usleep(50000);
    ASSERT_GE(fd, 0) << server.log();
    close(fd);
}

// The device's data bases of the hardware query: kinds 1, 4 and 5 are fetched, kind 2 is not.
inline void writeDataBases(vesk::testing::DeviceRoot &root) {
    ASSERT_TRUE(root.write("/usr/setup/databases/VBus/CAN/j1939.txt", "J1939 data base\n"));
    ASSERT_TRUE(root.write("/usr/setup/databases/MPBSer/Serial/ascii.txt", "serial data base\n"));
    ASSERT_TRUE(root.write("/usr/setup/databases/GPS/NMEA/gga.txt", "GPS data base\n"));
    ASSERT_TRUE(root.write("/usr/setup/databases/CATP/PCM/cat.txt", "CAT data base\n"));
}

// The queried hardware of a saved setup with two function generators (a, b) added, stored
// by a time history: the setup's text, or empty when the saved text lacks its counts.
inline std::string withGenerators(std::string text) {
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"NumChanItems=0", "NumChanItems=2"},
                                   {"NumDataItems=0", "NumDataItems=1"}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos)
            return {};
        text.replace(at, from.size(), to);
    }
    return text + "\n[ChanItem_1]\nPrefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=a\nConnector=n/a\n"
                  "SampleRate=1000\nFS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\n\n"
                  "[ChanItem_2]\nPrefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=b\nConnector=n/a\n"
                  "SampleRate=1000\nFS_Min_1=-10\nFS_Max_1=10\nFGMode=Square\nPeriodSamples=50\n\n"
                  "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=2\nInputCh_1=a\n"
                  "InputCh_2=b\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\n"
                  "PCMStorage=0\n\n";
}

} // namespace qemserver
