// Rack files, the files made from them, and the simrack program answering a board reader
// opened from another process.
#include "sim/card.h"
#include "sim/devices.h"
#include "sim/expmod.h"
#include "sim/hlboard.h"
#include "sim/llboard.h"
#include "sim/rack.h"
#include "sim/reghook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace sim_rack_test {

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
    EXPECT_EQ(read("/Vesk/hw.db"),
              "qemname\tdevice\tmodule_address\tserver_buffer_hint\tserial\tparent\tinterface\tversion\n"
              "DIO_5\t/dev/vesk/dio5\t\t\tQX-1\t\t\t\n"
              "GPS_6\t/dev/vesk/gps6\tIO_BANK_B CHANNEL=1\t\tQX-2\tDIO_5\tJ1939\t\n");
    // The boot reads the hardware list's row of the board for the same keys.
    const std::string hw = read("/var/state/hw.txt");
    EXPECT_EQ(hw.rfind("name\tkind\taddress\tserial\tversion\tdb_serial\ttcevisible\tparent\tinterface\tmodule_address\n", 0),
              0u) << hw;
    EXPECT_NE(hw.find("GPS_6\t278\t\tQX-2\t\t\t1\tDIO_5\tJ1939\tIO_BANK_B CHANNEL=1\n"), std::string::npos) << hw;
    boards[1].parent = "DIO\n5";
    EXPECT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), -1);
}

// Every DIO vehicle-bus bank module of the shipped racks sits where its parent DIO board
// serves one: a bank the parent's firmware lends to bus modules (none with "DIO", bank A
// with "DIO_2VBC" and on the lite board), bus channel 0 or 1, and one of the interfaces a
// module reports, with a firmware version the device's module client runs (0, or 1.1 up to
// 3). A module placed elsewhere makes every set-up of the rack fail its checks or its run.
TEST(RackFiles, BusBankModulesSitOnBanksTheirParentLends)
{
    const std::map<std::string, int> bus_banks = {{"DIO", 0}, {"DIO_2VBC", 1}};
    int modules = 0;
    for (const auto &entry : std::filesystem::directory_iterator(VESK_RACKS_DIR)) {
        if (entry.path().extension() != ".rack")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<SimRackBoard> boards;
        std::string error;
        ASSERT_TRUE(sim_rack_read(entry.path().string(), &boards, &error)) << error;
        for (const SimRackBoard &b : boards) {
            if (b.kind != "513")
                continue;
            SCOPED_TRACE(b.name);
            ++modules;
            const SimRackBoard *parent = nullptr;
            for (const SimRackBoard &p : boards)
                if (p.name == b.parent)
                    parent = &p;
            ASSERT_NE(parent, nullptr) << b.parent;
            ASSERT_TRUE(parent->kind == "22" || parent->kind == "4118") << parent->kind;
            int lent = 1;
            if (parent->kind == "22") {
                ASSERT_EQ(bus_banks.count(parent->app_name), 1u) << parent->app_name;
                lent = bus_banks.at(parent->app_name);
            }
            char bank = 0;
            int channel = -1;
            ASSERT_EQ(sscanf(b.module_address.c_str(), "IO_BANK_%c CHANNEL=%d", &bank, &channel), 2)
                << b.module_address;
            EXPECT_LT(bank - 'A', lent) << b.module_address;
            EXPECT_GE(bank, 'A');
            EXPECT_TRUE(channel == 0 || channel == 1) << b.module_address;
            EXPECT_TRUE(b.interface == "CAN" || b.interface == "J1708" || b.interface == "VPW") << b.interface;
            double version = -1;
            EXPECT_EQ(sscanf(b.version.c_str(), "v%lf", &version), 1) << b.version;
            EXPECT_TRUE(version == 0 || (version >= 1.1 && version < 3)) << b.version;
        }
    }
    EXPECT_GT(modules, 0);
}

// A board's engineering change list goes into the hardware list, where the device reads it
// for boards without one of their own; the column is there only when a board has a list.
TEST_F(Rack, EngineeringChangeListsGoIntoTheHardwareList)
{
    std::vector<SimRackBoard> boards;
    std::string error;
    ASSERT_TRUE(sim_rack_read(write("rack.tab", "name\tkind\tdevice\tserial\tecns\n"
                                                "Power\t4349\t/dev/vesk/pwr\tVLPWR.01-7\t1239;20030115,1298;20040302\n"
                                                "MPB_0\t4351\t/dev/vesk/mpb\tSN-1\t\n"),
                              &boards, &error))
        << error;
    ASSERT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), 0) << error;
    const std::string hw = read("/var/state/hw.txt");
    EXPECT_EQ(hw, "name\tkind\taddress\tserial\tversion\tdb_serial\ttcevisible\tecns\n"
                  "Power\t4349\t\tVLPWR.01-7\t\t\t1\t1239;20030115,1298;20040302\n"
                  "MPB_0\t4351\t\tSN-1\t\t\t1\t\n");
    boards[1].ecns.clear();
    boards[0].ecns.clear();
    ASSERT_EQ(sim_rack_write_files(root, "/Vesk/hw.db", boards, &error), 0) << error;
    EXPECT_EQ(read("/var/state/hw.txt").find("ecns"), std::string::npos);
    boards[0].ecns = "1239;2003\t0115";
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

// The "card_size" line states the simulated card's size and is no board; a size the
// card cannot have is refused with its row.
TEST_F(Rack, TheCardSizeLine)
{
    const std::string head = "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\n";
    const std::string board = "Brg_3\t23\t3\tQXBRG.02-1\tv1.1\t\t/dev/vesk/brg3\n";
    struct Case {
        const char *line;
        bool read;
        uint64_t bytes;
    } cases[] = {
        {"", true, kSimCardDefaultBytes},
        {"card_size\t6G\n", true, 6ull << 30},
        {"card_size\t512M\n", true, 512ull << 20},
        {"card_size\t4096\n", true, 4096},
        {"card_size\t64K\n", true, 64ull << 10},
        {"card_size\t0\n", false, 0},
        {"card_size\t6T\n", false, 0},
        {"card_size\t-1\n", false, 0},
        {"card_size\n", false, 0},
        {"card_size\t99999999999999999999\n", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<SimRackBoard> boards;
        std::string error;
        uint64_t bytes = kSimCardDefaultBytes;
        EXPECT_EQ(sim_rack_read(write("card.tab", head + c.line + board), &boards, &error, &bytes), c.read) << error;
        if (!c.read)
            continue;
        EXPECT_EQ(bytes, c.bytes);
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(boards[0].name, "Brg_3");
    }
}

// The card's figures: its own size, and what its regular files take in 512-byte blocks,
// for a descriptor on the card; a descriptor elsewhere is not the card's.
TEST_F(Rack, TheSimulatedCardCountsItsFiles)
{
    const std::string card = root + "/hd", size_file = root + "/card.size";
    mkdir(card.c_str(), 0755);
    mkdir((card + "/Vesk").c_str(), 0755);
    uint64_t total = 0, used = 1;
    sim_card_space(card, size_file, &total, &used);
    EXPECT_EQ(total, kSimCardDefaultBytes);
    EXPECT_EQ(used, 0u);
    write("hd/Vesk/wud00000.wuc", std::string(1000, 'a'));
    write("hd/x", std::string(512, 'b'));
    ASSERT_EQ(symlink((root + "/hd/x").c_str(), (card + "/link").c_str()), 0);
    ASSERT_TRUE(sim_card_set_size(size_file, 3ull << 30));
    sim_card_space(card, size_file, &total, &used);
    EXPECT_EQ(total, 3ull << 30);
    EXPECT_EQ(used, 1024u + 512u);
    const int on = open((card + "/Vesk").c_str(), O_RDONLY | O_DIRECTORY);
    const int off = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(sim_card_holds(card, on));
    EXPECT_FALSE(sim_card_holds(card, off));
    EXPECT_FALSE(sim_card_holds(root + "/none", on));
    close(on);
    close(off);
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

// The settle socket: its reply comes only once every command the reader sent before the
// question is answered, also when they are more than one read of the boards' socket takes
// (a test steps the next loop tick after the reply and expects the answers there).
TEST_F(Rack, SettleRepliesOnceEverythingSentBeforeIsAnswered)
{
    std::string rack = write("rack.tab", k_rack);
    int out[2], sync[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sync), 0);
    const std::string root_env = "VESK_ROOT=" + root, sync_env = "VESK_SIMRACK_SYNC_FD=3";
    char *envp[] = {const_cast<char *>(root_env.c_str()), const_cast<char *>(sync_env.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, sync[1], 3);
    char *argv[] = {const_cast<char *>(VESK_SIMRACK_PATH), rack.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VESK_SIMRACK_PATH, &fa, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(sync[1]);
    char ready[64] = {};
    struct pollfd p = {out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    ASSERT_GT(::read(out[0], ready, sizeof ready - 1), 0);
    int fd = sim_reader_open(root + "/dev/vesk/brg3", O_RDWR);
    ASSERT_GE(fd, 0);
    // Far more than the 4096 bytes simrack takes from a board's socket at a time.
    constexpr int kCommands = 300;
    std::string burst;
    for (int i = 0; i < kCommands; i++)
        burst += sim_packet(0xFF00, "GET LUN=BRG_AIN CHANNEL=" + std::to_string(i % 16) + " NAME=GAIN_FACTOR_1X");
    ASSERT_GT(burst.size(), 3 * 4096u);
    ASSERT_EQ(::write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(send(sync[0], "s", 1, MSG_NOSIGNAL), 1);
        struct pollfd q = {sync[0], POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 20000), 1);
        char reply = 0;
        ASSERT_EQ(recv(sync[0], &reply, 1, 0), 1);
        // Every answer is already waiting: nothing here waits for more to come.
        std::string carry;
        std::vector<SimPacket> got = sim_read_packets(fd, carry);
        EXPECT_EQ(got.size(), round == 0 ? 2u * kCommands : 0u);
        EXPECT_TRUE(carry.empty());
        if (round == 0 && got.size() == 2u * kCommands) {
            EXPECT_EQ(sim_packet_text(got[0]), "GAIN_FACTOR_1X=0");
            EXPECT_EQ(sim_packet_text(got.back()), "ERRNO=OK");
        }
    }
    int r = -1;
    sim_close(fd, &r);
    close(sync[0]);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
}

// The register boards for a server in another process: their board memories are written
// where the server reads them, the low level board's mailbox answers a store from this
// process before the store returns, and the high level board's scans follow every tick
// the counter moved, even when it wraps many times between two looks of the simulator.
TEST_F(Rack, ProgramPlaysTheRegisterBoards)
{
    std::string rack = write("rack.tab", "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\n"
                                         "HiLev_1\t2\t1\tQXHLB.01-1\tv1.0\t\t/dev/vesk/hlb1\n"
                                         "LoLev_4\t1\t4\tLLB-0105\tv1.0\t\t/dev/vesk/llb4\n");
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

    SimHighLevelBoard high;
    high.identity = "QXHLB.01-1";
    EXPECT_EQ(read("/dev/vesk/eeprom/1").substr(0, SimHighLevelBoard::kMemorySize), high.memory());
    SimLowLevelBoard low;
    const std::string memory = read("/dev/vesk/eeprom/4");
    ASSERT_EQ(memory.size(), 8192u);
    EXPECT_EQ(memory.substr(0, SimLowLevelBoard::kChrSize), low.characterization());
    EXPECT_EQ(memory.substr(0x1E00, SimLowLevelBoard::kEcnSize), low.change_record());

    const std::string window = root + "/dev/mem";
    int fd = sim_reader_open(root + "/dev/vesk/hlb1", O_RDWR);
    ASSERT_GE(fd, 0);
    int r = -1, arg = 0;
    ASSERT_TRUE(sim_ioctl(fd, 2, &arg, &r)); // started
    ASSERT_EQ(r, 0);
    // Mailbox: ready shows 0xAA; each byte stored turns it, before the store returns.
    EXPECT_EQ(sim_window_peek16(window, 0xC000), 0xAA);
    unsigned char unused[2];
    sim_register_written(unused, 0xC000, 0x21);
    EXPECT_EQ(sim_window_peek16(window, 0xC000), 0x55);
    sim_register_written(unused, 0xC000, 0x02);
    EXPECT_EQ(sim_window_peek16(window, 0xC000), 0xAA);

    // 200 steps of 400 ticks at once: 80000 ticks, more than a turn of the counter; one
    // row each 100 ticks, two rows a scan.
    ASSERT_EQ(sim_window_poke16(window, 0x8032, 100), 0);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(sim_window_poke16(window, 0x803C, static_cast<uint16_t>(sim_window_peek16(window, 0x803C) + 400)), 0);
    const size_t want = 400 * SimHighLevelBoard::kScanSize;
    std::string got;
    for (int i = 0; i < 100 && got.size() <= want; i++) {
        struct pollfd q = {fd, POLLIN, 0};
        if (poll(&q, 1, got.size() < want ? 100 : 50) <= 0) {
            if (got.size() == want)
                break;
            continue;
        }
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got.size(), want);
    sim_close(fd, &r);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
    unsetenv("VESK_ROOT");
}

// A test in another process sets the high level board's inputs through a file: the rack
// says when it took them, and the scans from then on carry them as counts.
TEST_F(Rack, ProgramTakesInputsFromAFileWhileItRuns)
{
    std::string rack = write("rack.tab", "name\tkind\taddress\tserial\tversion\tdb_serial\tdevice\n"
                                         "HiLev_1\t2\t1\tQXHLB.01-1\tv1.0\t\t/dev/vesk/hlb1\n");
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

    const std::string window = root + "/dev/mem";
    int fd = sim_reader_open(root + "/dev/vesk/hlb1", O_RDWR);
    ASSERT_GE(fd, 0);
    int r = -1, arg = 0;
    ASSERT_TRUE(sim_ioctl(fd, 2, &arg, &r)); // started
    ASSERT_EQ(sim_window_poke16(window, 0x8032, 100), 0);
    // Puts the values in place whole and waits until the rack has taken them.
    auto inputs = [&](const std::string &text) {
        const std::string path = root + "/dev/vesk/hlb1.inputs";
        std::ofstream(path + ".new") << text;
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        for (int i = 0; i < 2000 && read("/dev/vesk/hlb1.inputs.taken") != text; i++)
            usleep(5000);
        ASSERT_EQ(read("/dev/vesk/hlb1.inputs.taken"), text);
    };
    // One scan (two rows of 100 ticks): its first row's counts.
    auto scan = [&]() {
        const uint16_t at = static_cast<uint16_t>(sim_window_peek16(window, 0x803C) + 200);
        EXPECT_EQ(sim_window_poke16(window, 0x803C, at), 0);
        std::string got;
        for (int i = 0; i < 100 && got.size() < SimHighLevelBoard::kScanSize; i++) {
            struct pollfd q = {fd, POLLIN, 0};
            if (poll(&q, 1, 100) <= 0)
                continue;
            char buf[SimHighLevelBoard::kScanSize];
            ssize_t n = ::read(fd, buf, SimHighLevelBoard::kScanSize - got.size());
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        std::vector<int16_t> counts(SimHighLevelBoard::kChannels, 0);
        if (got.size() == SimHighLevelBoard::kScanSize)
            memcpy(counts.data(), got.data(), counts.size() * sizeof(int16_t));
        return counts;
    };
    ASSERT_NO_FATAL_FAILURE(inputs("1,-2, 3\n"));
    std::vector<int16_t> want(SimHighLevelBoard::kChannels, 0);
    want[0] = 1;
    want[1] = -2;
    want[2] = 3;
    EXPECT_EQ(scan(), want);
    // A second file of the same size: taken too, the channels it leaves out keep theirs.
    ASSERT_NO_FATAL_FAILURE(inputs("7,0\n    "));
    want[0] = 7;
    want[1] = 0;
    EXPECT_EQ(scan(), want);
    // Rewritten in place at once, same inode and size, most likely within the tick of the
    // file system's clock in which the rack read it before: taken all the same.
    {
        const std::string text = "5,6\n    ";
        std::ofstream(root + "/dev/vesk/hlb1.inputs") << text;
        for (int i = 0; i < 2000 && read("/dev/vesk/hlb1.inputs.taken") != text; i++)
            usleep(5000);
        ASSERT_EQ(read("/dev/vesk/hlb1.inputs.taken"), text);
    }
    want[0] = 5;
    want[1] = 6;
    EXPECT_EQ(scan(), want);
    sim_close(fd, &r);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
    unsetenv("VESK_ROOT");
}

}  // namespace sim_rack_test
