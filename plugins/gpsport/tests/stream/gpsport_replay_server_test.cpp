// The recorded receiver stream played by simreplay into the real veskserver: the device
// file's "MPBSer" row reads the reader node, the serial client loads gpsport from the tree
// when a text stream on port 2345 names it, and the stream shows the good sentences only.
#include "gps_stream_fixture.h"

#include "vesk/testing/helper_process.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class GpsportReplay : public vesk::testing::ServerTest {
protected:
    void TearDown() override
    {
        ServerTest::TearDown();
        if (master >= 0)
            close(master);
    }
    int master = -1;
};

TEST_F(GpsportReplay, RecordedSentencesReachATextStream)
{
    std::string dir = root().path("/usr/local/custom/gpsport");
    fs::create_directories(dir);
    fs::copy_file(GPSPORT_MODULE, dir + "/gpsport.so", fs::copy_options::overwrite_existing);
    // The receiver's port: a pseudo-terminal whose other side nobody reads.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    fs::create_directories(root().path("/dev"));
    fs::create_symlink(ptsname(master), root().path("/dev/ttyS0"));
    ASSERT_TRUE(root().write("/Vesk/hw.db", "qemname\tdevice\nMPBSer\t/dev/mpbserial0\n"));
    ASSERT_TRUE(root().write("/ram/gps.txt", gpsstream::channel_table()));

    vesk::testing::HelperProcess replay;
    ASSERT_TRUE(replay.start(root().root(), VESK_SIMREPLAY_PATH,
                             {"--speed", "0", "--wait-stdin", "--packets", "1", "--node", "/dev/mpbserial0",
                              gpsstream::kRecording}));
    ASSERT_TRUE(start_server({"-db", "/Vesk/hw.db"}));
    int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    std::string req = "GET /vbusdata?ChannelFile=gps.txt&Rate=1 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    // Reads until done() holds, the server closes, or 20 s pass (a bound, not a pace).
    auto read_while = [&](auto done) {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        return done();
    };
    auto read_until = [&](const std::string &text) {
        return read_while([&] { return got.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(read_until("DM_Start=\r\n")) << got << server().log();
    ASSERT_TRUE(replay.play());
    EXPECT_EQ(replay.line().rfind("played ", 0), 0u);
    // The GN sentence's scan, whole, is the last one the recording's time reaches.
    ASSERT_TRUE(read_while([&] {
        size_t at = got.find("\r\n2000\t");
        return at != std::string::npos && got.find("\r\n", at + 2) != std::string::npos;
    })) << got << server().log();
    gpsstream::expect_recording_scans(got);
    close(fd);
}

} // namespace
