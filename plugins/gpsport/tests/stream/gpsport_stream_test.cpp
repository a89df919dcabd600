// gpsport end to end in one process: a serial client whose filters name "gpsport" loads it
// from the device tree, a recorded NMEA stream (noise, lines split across reads, broken
// checksums, GN sentences) comes in through the simulated reader device, and a "vbusdata"
// text stream shows the values of the good sentences only.
#include "filter_test_util.h"
#include "gps_stream_fixture.h"

#include "sim/devices.h"
#include "sim/replay.h"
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
        ASSERT_TRUE(root.write("/ram/gps.txt", gpsstream::channel_table()));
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
        std::string p = sim_replay_reader_packet(1, stamp, data);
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

    std::vector<SimChunk> chunks;
    std::string error;
    ASSERT_TRUE(sim_replay_load(gpsstream::kRecording, &chunks, &error)) << error;
    for (const SimChunk &c : chunks)
        feed(c.at_ms * 10, c.bytes); // master clock 10000 ticks a second
    out += read_peer(peer);
    gpsstream::expect_recording_scans(out);
}

} // namespace
