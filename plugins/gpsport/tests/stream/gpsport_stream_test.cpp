// gpsport end to end in one process: a serial client whose filters name "gpsport" loads it
// from the device tree, a recorded NMEA stream (noise, lines split across reads, broken
// checksums, GN sentences) comes in through the simulated reader device, and a "vbusdata"
// text stream shows the values of the good sentences only.
#include "filter_test_util.h"

#include "sim/devices.h"
#include "vbus/sv_http.h"
#include "vbus/sv_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

namespace fs = std::filesystem;

std::string with_sum(const std::string &body)
{
    unsigned s = 0;
    for (char ch : body)
        s ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", s);
    return "$" + body + tail;
}

class GpsportStream : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        sv->sample_clock = 10000;
        std::string dir = root.path("/usr/local/custom/gpsport");
        fs::create_directories(dir);
        fs::copy_file(GPSPORT_MODULE, dir + "/gpsport.so", fs::copy_options::overwrite_existing);
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        fs::create_directories(root.path("/dev"));
        fs::create_symlink(ptsname(master), root.path("/dev/ttyS0"));
        e_Client *c = e_sv_new_client(sv, -1);
        c->name = strdup("MPBSer");
        c->connector = strdup("MPBSer");
        c->settings = e_rel_decode_query_string("device=/dev/mpbserial0", 0);
        id = c->client_id;
        ASSERT_EQ(sv_serial_setup(sv, id), 1);
        // Date (kind 3) year, satellites (kind 5) and speed (kind 2) of gpsport's packets.
        const char *head = "description\tconnector\tinterface\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat\n";
        const char *mask = "0000FFFF00000000FFFF";
        std::string table = head;
        for (auto [name, kind, bits, format] : {std::tuple{"year", 3, 16, "ULSB"}, std::tuple{"sats", 5, 8, "ULSB"},
                                                std::tuple{"speed", 2, 16, "SLSB"}}) {
            char row[200];
            snprintf(row, sizeof row, "%s\tMPBSer\tgpsport\t%s\t0000010000000000%02X00\t80\t%d\t%s\tF\n", name, mask, kind,
                     bits, format);
            table += row;
        }
        ASSERT_TRUE(root.write("/ram/gps.txt", table));
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        if (master >= 0)
            close(master);
    }
    // One reader packet of the port's bytes, all stamped at stamp.
    void feed(uint32_t stamp, const std::string &data)
    {
        std::vector<unsigned char> p(8 + data.size() + (data.size() & 1));
        size_t length = 6 + data.size();
        p[0] = static_cast<unsigned char>(length & 0xFF);
        p[1] = static_cast<unsigned char>(length >> 8);
        p[2] = 1;
        memcpy(&p[4], &stamp, 4);
        memcpy(p.data() + 8, data.data(), data.size());
        ASSERT_EQ(sim_reader_inject(root.path("/dev/mpbserial0"), p.data(), p.size()), 0);
        e_sv_read_client(sv, id);
        pump();
    }
    void pump(int passes = 50)
    {
        for (int i = 0; i < passes; i++) {
            std::vector<pollfd> p;
            for (int fd = 0; fd < sv->fd_limit && fd < FD_SETSIZE; fd++) {
                short ev = 0;
                if (FD_ISSET(fd, &sv->read_set))
                    ev |= POLLIN;
                if (FD_ISSET(fd, &sv->write_set))
                    ev |= POLLOUT;
                if (ev)
                    p.push_back({fd, ev, 0});
            }
            if (poll(p.data(), p.size(), 20) <= 0)
                return;
            e_sv_main_loop(sv);
        }
    }
    int connect(const std::string &path)
    {
        int peer = -1;
        int cid = pair_client(nullptr, &peer);
        e_sv_http_accept(sv, cid);
        std::string req = "GET /" + path + " HTTP/1.0\r\n\r\n";
        EXPECT_EQ(write(peer, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        pump();
        return peer;
    }
    int master = -1;
    int id = -1;
};

TEST_F(GpsportStream, ReplayedSentencesReachTheStream)
{
    int peer = connect("vbusdata?ChannelFile=gps.txt&Rate=1");
    std::string out = read_peer(peer);
    ASSERT_NE(sv_serial_plugin(sv, id), nullptr);
    ASSERT_NE(sv_serial_plugin(sv, id)->lib, nullptr) << "gpsport not loaded from the tree: " << out;

    const std::string rmc = with_sum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    const std::string gga = with_sum("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::string broken = with_sum("GPRMC,123521,A,4807.038,N,01131.000,E,050.0,084.4,010170,003.1,W");
    broken[broken.size() - 3] = broken[broken.size() - 3] == '0' ? '1' : '0';
    const std::string gn = with_sum("GNRMC,123522,A,4807.038,N,01131.000,E,000.0,084.4,010100,003.1,W");
    const std::string gsv = with_sum("GPGSV,3,1,11,03,03,111,00,04,15,270,00");
    // Noise, a sentence cut short by its line end, then the RMC in two reads.
    feed(1000, "\x01garbage\r\n$GPG\r\n" + rmc.substr(0, 17));
    feed(1500, rmc.substr(17) + gga.substr(0, 30));
    feed(5000, gga.substr(30) + gsv);
    feed(15000, broken + "$GPGGA,1*ZZ\r\n");
    feed(25000, gn);
    for (uint32_t t = 30000; t <= 80000; t += 10000)
        feed(t, "noise without end ");
    out += read_peer(peer);

    ASSERT_EQ(out.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << out;
    EXPECT_NE(out.find("DM_ChanName=year\r\n"), std::string::npos) << out;
    size_t start = out.find("DM_Start=\r\n");
    ASSERT_NE(start, std::string::npos) << out;
    std::string scans = out.substr(start + 11);
    // Speed 22.4 knots = 1152 cm/s; the GN sentence's speed 0 and year 2000; nothing of
    // the broken line (year 2070, 50 knots).
    EXPECT_NE(scans.find("1994\t8\t1152\r\n"), std::string::npos) << scans;
    EXPECT_NE(scans.find("\r\n2000\t"), std::string::npos) << scans;
    EXPECT_NE(scans.find("\t0\r\n"), std::string::npos) << scans;
    EXPECT_EQ(scans.find("2070"), std::string::npos) << scans;
    EXPECT_EQ(scans.find("2572"), std::string::npos) << scans;
}

} // namespace
