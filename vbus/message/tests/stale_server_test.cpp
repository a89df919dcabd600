// Stale marks of the scan stream on the real veskserver, fed by a serial instrument whose
// packets simreplay plays into the "MPBSer" reader node with time stamps of its choosing,
// through the test protocol plug-in (each packet's bytes become one PKT stamped as it was).
#include "vesk/testing/helper_process.h"
#include "vesk/testing/server.h"

#include "sim/replay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class StaleStream : public vesk::testing::ServerTest {
protected:
    void TearDown() override
    {
        ServerTest::TearDown();
        if (master_ >= 0)
            close(master_);
    }
    int master_ = -1;
};

struct Scan {
    float value;
    uint32_t stale;
};

// Port 1 packets of the reader node as one recording line each, all at once.
std::string recording(const std::vector<std::pair<uint32_t, std::string>> &packets)
{
    std::string text;
    for (const auto &[stamp, bytes] : packets) {
        text += "0";
        for (unsigned char b : sim_replay_reader_packet(1, stamp, bytes)) {
            char hex[4];
            snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        text += "\n";
    }
    return text;
}

// A channel's value stamped before the ones it had (its clock went back) lowers its stale
// time below the check the queue had planned: the scans from that time on are stale at
// once, not only from the planned check on.
TEST_F(StaleStream, AStampThatWentBackMakesTheChannelStaleFromItsOwnTime)
{
    const std::string dir = root().path("/usr/local/custom/sertest");
    fs::create_directories(dir);
    fs::copy_file(SERTEST_MODULE, dir + "/sertest.so", fs::copy_options::overwrite_existing);
    // The instrument's port: a pseudo-terminal whose other side nobody reads.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    fs::create_directories(root().path("/dev"));
    fs::create_symlink(ptsname(master_), root().path("/dev/ttyS0"));
    ASSERT_TRUE(root().write("/Vesk/hw.db", "qemname\tdevice\nMPBSer\t/dev/mpbserial0\n"));
    // The PKT: u16 length, u16 port 1, u32 stamp, then the bytes: "J" and the value's byte.
    // The value lasts 0.25 s, 2500 ticks of the 10 kHz clock; scans come every 1000 ticks.
    ASSERT_TRUE(root().write("/ram/stale.txt",
                             "description\tconnector\tinterface\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat"
                             "\texpires\tinvalid\n"
                             "level\tMPBSer\tsertest\t0000FFFF00000000FF\t00000100000000004A\t72\t8\tULSB\tF\t0.25\t-1\n"));
    std::vector<std::pair<uint32_t, std::string>> packets;
    // The queue checks for stale channels when a scan starts past the earliest stale time
    // it knew at its last check: at 9000 it plans the next for after 10500 (the value
    // stamped 8000).
    for (uint32_t k = 0; k <= 9; k++)
        packets.emplace_back(1000 * k, std::string("J") + static_cast<char>(k + 1));
    packets.emplace_back(3000, "Jc");  // 99, stamped 6000 ticks back: stale from 5500 on
    for (uint32_t k = 10; k <= 16; k++)
        packets.emplace_back(1000 * k, "K");  // no channel's: the source goes on
    const std::string rec = root().scratch() + "/back.rec";
    {
        FILE *f = fopen(rec.c_str(), "we");
        ASSERT_NE(f, nullptr);
        const std::string text = recording(packets);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        fclose(f);
    }

    vesk::testing::HelperProcess replay;
    ASSERT_TRUE(replay.start(root().root(), VESK_SIMREPLAY_PATH,
                             {"--speed", "0", "--wait-stdin", "--node", "/dev/mpbserial0", rec}));
    ASSERT_TRUE(start_server({"-db", "/Vesk/hw.db"}));
    int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /vbusqemserver?ChannelFile=stale.txt&Rate=10 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    auto read_for = [&](std::chrono::milliseconds limit, size_t want) {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
    };
    read_for(std::chrono::seconds(5), 17);
    ASSERT_EQ(got.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << got << server().log();
    ASSERT_TRUE(replay.play());
    EXPECT_EQ(replay.line().rfind("played ", 0), 0u);
    // Scans of one float and three 4-byte bit sets, each after its u16 size: 15 of them
    // (0 to 14000) are complete once the source has passed 15000.
    const size_t head = got.find("\r\n\r\n") + 4;
    read_for(std::chrono::seconds(20), head + 15 * 18);
    close(fd);
    std::vector<Scan> scans;
    for (size_t at = head; at + 18 <= got.size(); at += 18) {
        ASSERT_EQ(static_cast<unsigned char>(got[at]) | static_cast<unsigned char>(got[at + 1]) << 8, 16);
        Scan s;
        memcpy(&s.value, got.data() + at + 2, 4);
        memcpy(&s.stale, got.data() + at + 6, 4);
        scans.push_back(s);
    }
    ASSERT_GE(scans.size(), 15u) << server().log();
    for (size_t k = 0; k < 15; k++) {
        SCOPED_TRACE("scan at " + std::to_string(1000 * k));
        // Up to 9000 the values as they came (the scans from 3000 to 5000 take the value
        // stamped 3000 when they were still held as it came); from 10000, the first scan
        // after it, whose start is past that value's stale time, stale with the invalid value.
        const bool stale = k >= 10;
        EXPECT_EQ(scans[k].stale, stale ? 1u : 0u);
        if (k >= 3 && k <= 5 && scans[k].value == 99.0f)
            continue;
        EXPECT_FLOAT_EQ(scans[k].value, stale ? -1.0f : static_cast<float>(k + 1));
    }
}

} // namespace
