// Rack files, the files made from them, and the simrack program answering a board reader
// opened from another process.
#include "sim/devices.h"
#include "sim/expmod.h"
#include "sim/rack.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

class Rack : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/simrack-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        mkdir((root + "/dev").c_str(), 0755);
        mkdir((root + "/dev/vesk").c_str(), 0755);
    }
    void TearDown() override { nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string p = root + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    std::string read(const std::string &p)
    {
        std::ifstream in(root + p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root;
};

const char k_rack[] = "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\tchannels\tvolts\teeprom\ttcevisible\n"
                      "Brg_3\t23\t3\tQXBRG.02-1\tv1.0\tDBAOB-7\t/dev/vesk/brg3\t16\t0.5,1.5\t\t\n"
                      "MPB_0\t255\t0\tSN-9\tv4.8\t\t/dev/vesk/mpb\t\t\t2\t\n"
                      "Brg_4\t23\t4\tQXBRG.02-2\tv1.0\t\t/dev/vesk/brg4\t\t\t\t0\n";

TEST_F(Rack, FileMakesTheHardwareListAndTheDeviceFile)
{
    std::vector<SimRackBoard> boards;
    std::string error;
    ASSERT_TRUE(sim_rack_read(write("rack.tab", k_rack), &boards, &error)) << error;
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].volts, (std::vector<double>{0.5, 1.5}));
    EXPECT_TRUE(boards[0].visible);
    EXPECT_FALSE(boards[2].visible);
    ASSERT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), 0) << error;
    EXPECT_EQ(read("/Vesk/hw.db"), "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial\n"
                                   "Brg_3\t/dev/vesk/brg3\t\t\tQXBRG.02-1\nMPB_0\t/dev/vesk/mpb\t\t\tSN-9\n"
                                   "Brg_4\t/dev/vesk/brg4\t\t\tQXBRG.02-2\n");
    // The board the rack marks invisible is listed with tcevisible 0, which the boot skips.
    const std::string hw = read("/var/state/hw.txt");
    EXPECT_EQ(hw.rfind("name\tkind\taddress\tserial\tversion\tdb_serial\ttcevisible\n", 0), 0u) << hw;
    EXPECT_NE(hw.find("Brg_3\t23\t3\tQXBRG.02-1\tv1.0\tDBAOB-7\t1\n"), std::string::npos) << hw;
    EXPECT_NE(hw.find("Brg_4\t23\t4\tQXBRG.02-2\tv1.0\t\t0\n"), std::string::npos) << hw;
    EXPECT_EQ(read("/dev/vesk/eeprom/2"), std::string(8192, '\xFF'));
}

// A GPS board hung on a DIO board names its parent in the device file, which the GPS
// client needs to find the DIO board it talks through.
TEST_F(Rack, BoardsOnAParentBoardNameIt)
{
    std::vector<SimRackBoard> boards;
    std::string error;
    ASSERT_TRUE(sim_rack_read(write("rack.tab", "name\tkind\tdevice\tserial\tparent\tmodule_address\tinterface\n"
                                                "DIO_5\t22\t/dev/vesk/dio5\tQX-1\t\t\t\n"
                                                "GPS_6\t278\t/dev/vesk/gps6\tQX-2\tDIO_5\tIO_BANK_B CHANNEL=1\tJ1939\n"),
                              &boards, &error))
        << error;
    ASSERT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), 0) << error;
    EXPECT_EQ(read("/Vesk/hw.db"), "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial\tparent\tinterface\n"
                                   "DIO_5\t/dev/vesk/dio5\t\t\tQX-1\t\t\n"
                                   "GPS_6\t/dev/vesk/gps6\tIO_BANK_B CHANNEL=1\t\tQX-2\tDIO_5\tJ1939\n");
    // The boot reads the hardware list's row of the board for the same keys.
    const std::string hw = read("/var/state/hw.txt");
    EXPECT_EQ(hw.rfind("name\tkind\taddress\tserial\tversion\tdb_serial\ttcevisible\tparent\tinterface\tmodule_address\n", 0),
              0u) << hw;
    EXPECT_NE(hw.find("GPS_6\t278\t\tQX-2\t\t\t1\tDIO_5\tJ1939\tIO_BANK_B CHANNEL=1\n"), std::string::npos) << hw;
    boards[1].parent = "DIO\n5";
    EXPECT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), -1);
}

TEST_F(Rack, BadRowsAreRefused)
{
    struct Case {
        const char *row;
    } cases[] = {{"\t23\t0\t\t\t\t/dev/x\n"}, {"Brg_1\t23\t0\t\t\t\tdev/x\n"}, {"Brg_1\t23\t0\t\t\t\t/dev/../x\n"}};
    for (const Case &c : cases) {
        std::vector<SimRackBoard> boards;
        std::string error;
        EXPECT_FALSE(sim_rack_read(write("bad.tab", std::string("name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\n") + c.row),
                                   &boards, &error))
            << c.row;
    }
    std::vector<SimRackBoard> boards(1);
    boards[0].name = "A\tB";
    std::string error;
    EXPECT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), -1);
}

TEST_F(Rack, ProgramAnswersCommandsOnTheReaderDevice)
{
    std::string rack = write("rack.tab", k_rack);
    setenv("VESK_ROOT", root.c_str(), 1);
    pid_t pid = 0;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char *argv[] = {const_cast<char *>(VESK_SIMRACK_PATH), rack.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, VESK_SIMRACK_PATH, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char ready[64] = {};
    struct pollfd p = {out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    ASSERT_GT(::read(out[0], ready, sizeof ready - 1), 0);
    EXPECT_NE(std::string(ready).find("3 boards ready"), std::string::npos);
    int fd = sim_reader_open(root + "/dev/vesk/brg3", O_RDWR);
    ASSERT_GE(fd, 0);
    std::string cmd = sim_packet(0xFF00, "GET LUN=BRG_AIN CHANNEL=0 NAME=GAIN_FACTOR_1X");
    ASSERT_EQ(::write(fd, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    std::string carry;
    std::vector<SimPacket> got;
    for (int i = 0; i < 200 && got.size() < 2; i++) {
        struct pollfd q = {fd, POLLIN, 0};
        poll(&q, 1, 100);
        for (SimPacket &pk : sim_read_packets(fd, carry))
            got.push_back(pk);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(sim_packet_text(got[0]), "GAIN_FACTOR_1X=0");
    EXPECT_EQ(sim_packet_text(got[1]), "ERRNO=OK");
    int r = -1;
    sim_close(fd, &r);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
    unsetenv("VESK_ROOT");
}

} // namespace
