// The device server the test library's end-to-end tests talk to: booted with the desktop's
// link and set-up options on a rack already started, and ready once its link service
// takes connections.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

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

} // namespace qemserver
