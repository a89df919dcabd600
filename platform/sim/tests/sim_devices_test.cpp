#include "sim/devices.h"

#include "sim/clock.h"
#include "sim/reghook.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vesk-sim-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VESK_SIM_TIMER", "manual", 1);
        unsetenv("VESK_SIM_EEPROMS");
    }
    void TearDown() override
    {
        unsetenv("VESK_SIM_TIMER");
        unsetenv("VESK_SIM_EEPROMS");
        std::filesystem::remove_all(root_);
    }
    std::string at(const char *device) const { return root_ + device; }

    // Reads what is there now, without waiting for more.
    static std::string drain(int fd)
    {
        std::string out;
        char buf[256];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return out;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // The simulator's end of a process's register link: the first connection to the
    // listener within 10 s, or -1.
    static int accept_store_link(int listener)
    {
        struct pollfd p = {listener, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    }

    std::string root_;
};

// ---- Loop timer ----

TEST_F(SimTest, TimerTicksOnlyWhenStepped)
{
    const std::string t = at("/dev/vesk/timer");
    int fd = sim_timer_open(t, O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(lstat(t.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The server's rate write must not come back as ticks.
    int rate = 25;
    ssize_t w = 0;
    ASSERT_TRUE(sim_write(fd, &rate, sizeof rate, &w));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(sim_timer_rate(t), 25);
    EXPECT_EQ(sim_timer_pending(t), 0);

    for (unsigned steps : {1u, 3u, 700u}) {
        ASSERT_EQ(sim_timer_step(t, steps), 0);
        EXPECT_EQ(sim_timer_pending(t), static_cast<long>(steps));
        EXPECT_EQ(drain(fd).size(), steps);
    }
    int r = -1;
    ASSERT_TRUE(sim_close(fd, &r));
    EXPECT_EQ(r, 0);
    // Nobody has the timer open any more: a step cannot be delivered.
    EXPECT_EQ(sim_timer_step(t, 1), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(SimTest, TimerIsSteppedFromAnotherProcess)
{
    const std::string t = at("/dev/timer");
    int fd = sim_timer_open(t, O_RDWR);
    ASSERT_GE(fd, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(sim_timer_step(t, 5) == 0 ? 0 : 1);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(drain(fd).size(), 5u);
    int r;
    sim_close(fd, &r);
}

TEST_F(SimTest, TimerRefusesBadRatesAndOtherNodes)
{
    const std::string t = at("/dev/vesk/timer");
    int fd = sim_timer_open(t, O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        int rate;
        size_t size;
    } cases[] = {{0, 4}, {-25, 4}, {1001, 4}, {25, 2}, {25, 8}};
    for (const Case &c : cases) {
        long long buf = c.rate;
        ssize_t w = 0;
        ASSERT_TRUE(sim_write(fd, &buf, c.size, &w));
        EXPECT_EQ(w, -1) << c.rate << "/" << c.size;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(sim_timer_pending(t), 0);
    int r;
    sim_close(fd, &r);

    // A plain file where the timer should be is not taken for it.
    const std::string f = at("/dev/timer");
    close(open(f.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ(sim_timer_open(f, O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(SimTest, TimerTicksByItselfInAutomaticMode)
{
    unsetenv("VESK_SIM_TIMER");
    const std::string t = at("/dev/vesk/timer");
    int fd = sim_timer_open(t, O_RDWR);
    ASSERT_GE(fd, 0);
    int rate = 1000;  // so the first tick comes soon
    ssize_t w;
    sim_write(fd, &rate, sizeof rate, &w);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char b;
    EXPECT_EQ(read(fd, &b, 1), 1);
    int r = -1;
    ASSERT_TRUE(sim_close(fd, &r));  // joins the tick thread
    EXPECT_EQ(r, 0);
}

// ---- Board readers ----

TEST_F(SimTest, ReaderCarriesPacketsBothWays)
{
    const std::string d = at("/dev/vesk/hlb0");
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sim_reader_inject(d, "scan1scan2", 10), 0);
    EXPECT_EQ(drain(fd), "scan1scan2");

    ssize_t w = 0;
    ASSERT_TRUE(sim_write(fd, "cmd", 3, &w));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(drain(sim_reader_board_fd(d)), "cmd");
    int r;
    sim_close(fd, &r);
}

TEST_F(SimTest, ReaderControlRequests)
{
    const std::string d = at("/dev/vesk/llb1");
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        unsigned long request;
        int error_code;  // injected before the request
        int result;
        int value;       // int after the request
        bool running;
    } cases[] = {
        {2, 0, 0, 0, true},
        {255, 0, 0, 0, true},
        {255, 3, 0, 3, true},
        {1, 3, 0, 0, false},
        {255, 5, 0, 5, false},
        {7, 0, -1, 0, false},
    };
    for (const Case &c : cases) {
        sim_reader_set_error(d, c.error_code);
        int v = 0;
        int r = 99;
        ASSERT_TRUE(sim_ioctl(fd, c.request, &v, &r));
        EXPECT_EQ(r, c.result) << c.request;
        EXPECT_EQ(v, c.value) << c.request;
        EXPECT_EQ(sim_reader_state(d).running, c.running) << c.request;
    }
    SimReaderState s = sim_reader_state(d);
    EXPECT_EQ(s.stops, 1);
    EXPECT_EQ(s.starts, 1);

    sim_reader_fail_requests(d, true);
    int v = 0, r = 0;
    ASSERT_TRUE(sim_ioctl(fd, 255, &v, &r));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(sim_ioctl(fd, 1, nullptr, &r));
    EXPECT_EQ(r, -1);
    sim_close(fd, &r);
}

TEST_F(SimTest, ReaderEndOfFileThenReopen)
{
    const std::string d = at("/dev/vesk/brg2");
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    sim_reader_set_error(d, 2);
    ASSERT_EQ(sim_reader_inject(d, "last", 4), 0);
    ASSERT_EQ(sim_reader_eof(d), 0);
    char buf[16];
    EXPECT_EQ(read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    int r;
    ASSERT_TRUE(sim_close(fd, &r));

    int fd2 = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(sim_reader_state(d).opens, 2);
    ASSERT_EQ(sim_reader_inject(d, "again", 5), 0);
    EXPECT_EQ(drain(fd2), "again");
    int v = 0;
    ASSERT_TRUE(sim_ioctl(fd2, 255, &v, &r));
    EXPECT_EQ(v, 2);  // the device's error code outlives the descriptor
    sim_close(fd2, &r);
}

// A black-box test sees the requests of the server's process and sets its error code.
TEST_F(SimTest, ReaderStateIsSharedBetweenProcesses)
{
    const std::string d = at("/dev/vesk/hlb3");
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    int v = 0, r = -1;
    ASSERT_TRUE(sim_ioctl(fd, 2, &v, &r));
    ASSERT_EQ(r, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SimReaderState s = sim_reader_state(d);
        bool seen = s.opens == 1 && s.starts == 1 && s.running;
        _exit(seen && sim_reader_set_error(d, 4) == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    ASSERT_TRUE(sim_ioctl(fd, 255, &v, &r));
    EXPECT_EQ(v, 4);
    sim_close(fd, &r);
}

TEST_F(SimTest, DescriptorClosedBehindOurBackIsNotANode)
{
    const std::string d = at("/dev/vesk/hlb0");
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);
    int other = open("/dev/null", O_WRONLY);
    ASSERT_EQ(other, fd);  // the lowest free number comes back
    ssize_t w;
    int r;
    EXPECT_FALSE(sim_write(other, "x", 1, &w));
    EXPECT_FALSE(sim_ioctl(other, 255, &r, &r));
    EXPECT_FALSE(sim_close(other, &r));
    close(other);
}

TEST_F(SimTest, ReaderPlayedByAnotherProcess)
{
    const std::string d = at("/dev/vesk/dio0");
    int lfd = sim_reader_listen(d);
    ASSERT_GE(lfd, 0);
    int fd = sim_reader_open(d, O_RDWR);
    ASSERT_GE(fd, 0);
    int board = accept(lfd, nullptr, nullptr);
    ASSERT_GE(board, 0);
    ASSERT_EQ(write(board, "pkt", 3), 3);
    EXPECT_EQ(drain(fd), "pkt");
    close(board);
    // The board went away: the server's write fails instead of killing it.
    ssize_t w = 0;
    ASSERT_TRUE(sim_write(fd, "cmd", 3, &w));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(errno, EPIPE);
    int r;
    sim_close(fd, &r);
    close(lfd);
}

// ---- Board memories ----

TEST_F(SimTest, BoardMemoryStartsBlankAndEndsAt8192)
{
    const std::string e = at("/dev/vesk/eeprom/1");
    int fd = sim_eeprom_open(e, 1, O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    unsigned char buf[16];
    ASSERT_EQ(pread(fd, buf, sizeof buf, 8000), 16);
    for (unsigned char c : buf)
        EXPECT_EQ(c, 0xFF);

    struct Case {
        off_t at;
        size_t count;
        ssize_t result;
    } cases[] = {{0, 16, 16}, {8190, 16, 2}, {8192, 1, -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(lseek(fd, c.at, SEEK_SET), c.at);
        ssize_t w = 0;
        ASSERT_TRUE(sim_write(fd, "0123456789abcdef", c.count, &w));
        EXPECT_EQ(w, c.result) << c.at;
    }
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 8192);
    ASSERT_EQ(pread(fd, buf, 2, 8190), 2);
    EXPECT_EQ(buf[0], '0');
    int r;
    sim_close(fd, &r);

    // Contents outlive the open.
    fd = sim_eeprom_open(e, 1, O_RDONLY);
    ASSERT_EQ(pread(fd, buf, 4, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "0123");
    sim_close(fd, &r);
}

TEST_F(SimTest, BoardMemoryParameters)
{
    const std::string e = at("/dev/vesk/eeprom/0");
    int fd = sim_eeprom_open(e, 0, O_RDWR);
    ASSERT_GE(fd, 0);
    uint16_t p[2] = {7, 7};
    int r = -1;
    ASSERT_TRUE(sim_ioctl(fd, 1, p, &r));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    uint16_t set[2] = {0, 8};
    ASSERT_TRUE(sim_ioctl(fd, 2, set, &r));
    EXPECT_EQ(r, 0);
    sim_close(fd, &r);

    fd = sim_eeprom_open(e, 0, O_RDWR);
    ASSERT_TRUE(sim_ioctl(fd, 1, p, &r));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 8);
    ASSERT_TRUE(sim_ioctl(fd, 3, p, &r));
    EXPECT_EQ(r, -1);
    sim_close(fd, &r);
}

TEST_F(SimTest, OnlyPresentBoardMemoriesOpen)
{
    setenv("VESK_SIM_EEPROMS", "02", 1);
    struct Case {
        long device;
        bool opens;
    } cases[] = {{0, true}, {1, false}, {2, true}, {7, false}, {8, false}, {-1, false}};
    for (const Case &c : cases) {
        std::string e = at("/dev/vesk/eeprom/") + std::to_string(c.device);
        int fd = sim_eeprom_open(e, c.device, O_RDONLY);
        EXPECT_EQ(fd >= 0, c.opens) << c.device;
        struct stat st;
        EXPECT_EQ(lstat(e.c_str(), &st) == 0, c.opens) << c.device;
        int r;
        if (fd >= 0)
            sim_close(fd, &r);
    }
}

// ---- Serial signal device and register window ----

TEST_F(SimTest, SerialDeviceRecordsEachSignal)
{
    const std::string s = at("/dev/vesk/mpbserial/1");
    for (uint32_t v : {5u, 9u}) {
        int fd = sim_serial_open(s, O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, &v, sizeof v), 4);
        close(fd);
    }
    EXPECT_EQ(sim_serial_records(s), (std::vector<uint32_t>{5, 9}));
}

TEST_F(SimTest, RegisterWindowIsSharedWithItsFile)
{
    const std::string m = at("/dev/mem");
    void *p = sim_window_map(m, 0, 65536);
    ASSERT_NE(p, MAP_FAILED);
    auto *regs = static_cast<volatile uint16_t *>(p);
    regs[0x8028 / 2] = 0x1234;
    EXPECT_EQ(sim_window_peek16(m, 0x8028), 0x1234);
    ASSERT_EQ(sim_window_poke16(m, 0x802E, 11), 0);
    EXPECT_EQ(regs[0x802E / 2], 11);
    EXPECT_EQ(sim_window_peek16(m, 0x8029), 0xFFFF);
    EXPECT_EQ(sim_window_poke16(m, 65536, 1), -1);
    munmap(p, 65536);

    // A second mapping of a page of the window sees the same registers.
    void *q = sim_window_map(m, 0x8000, 4096);
    ASSERT_NE(q, MAP_FAILED);
    EXPECT_EQ(static_cast<volatile uint16_t *>(q)[0x28 / 2], 0x1234);
    munmap(q, 4096);

    struct Case {
        uint64_t offset;
        size_t length;
    } bad[] = {{0, 0}, {65536, 4096}, {61440, 8192}, {~0ULL, 4096}};
    for (const Case &c : bad) {
        EXPECT_EQ(sim_window_map(m, c.offset, c.length), MAP_FAILED) << c.offset;
        EXPECT_EQ(errno, EINVAL);
    }
}

// Each boot maps the window and reads bit 0 of the status register: whether the RAM disk
// beside it kept an earlier boot's store through the restart or power failure. The other
// bits of the register stay as they were.
TEST_F(SimTest, StatusBitSaysWhetherTheRamDiskKeptItsStore)
{
    const std::string m = at("/dev/mem");
    const std::string disk = at("/dev/ramdisk");
    struct Case {
        const char *what;
        long disk_bytes;  // -1: no RAM disk
        long written_at;  // offset of one nonzero byte, -1: all zeros
        bool flat;
        uint16_t before, after;
    } cases[] = {
        {"no RAM disk", -1, -1, false, 0x0001, 0x0000},
        {"new RAM disk of zeros", 1 << 20, -1, false, 0x0001, 0x0000},
        {"store at the start", 1 << 20, 12, false, 0x0000, 0x0001},
        {"one byte written at the end", 1 << 20, (1 << 20) - 1, false, 0x0000, 0x0001},
        {"other bits stay", 1 << 20, 12, false, 0xA5A4, 0xA5A5},
        {"flat battery", 1 << 20, 12, true, 0xA5A5, 0xA5A4},
        {"flat battery, new RAM disk", 1 << 20, -1, true, 0x0001, 0x0000},
    };
    void *w = sim_window_map(m, 0, 4096); // makes the window file
    ASSERT_NE(w, MAP_FAILED);
    munmap(w, 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(disk.c_str());
        if (c.disk_bytes >= 0) {
            std::string bytes(static_cast<size_t>(c.disk_bytes), '\0');
            if (c.written_at >= 0)
                bytes[static_cast<size_t>(c.written_at)] = 'R';
            FILE *f = fopen(disk.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            fclose(f);
        }
        if (c.flat)
            setenv("VESK_SIM_FLAT_BATTERY", "1", 1);
        else
            unsetenv("VESK_SIM_FLAT_BATTERY");
        ASSERT_EQ(sim_window_poke16(m, 0x803A, c.before), 0);
        // The page that holds the register, as the server maps its window.
        void *p = sim_window_map(m, 0x8000, 4096);
        ASSERT_NE(p, MAP_FAILED);
        EXPECT_EQ(static_cast<volatile uint16_t *>(p)[0x3A / 2], c.after);
        munmap(p, 4096);
        EXPECT_EQ(sim_window_peek16(m, 0x803A), c.after);
        // A mapping without the register leaves it alone.
        ASSERT_EQ(sim_window_poke16(m, 0x803A, c.before), 0);
        void *q = sim_window_map(m, 0, 4096);
        ASSERT_NE(q, MAP_FAILED);
        munmap(q, 4096);
        EXPECT_EQ(sim_window_peek16(m, 0x803A), c.before);
    }
    unsetenv("VESK_SIM_FLAT_BATTERY");
}

}  // namespace

namespace {

// ---- Following the register window from another process ----

// The counter register wraps at 65536; the total beside it keeps every tick, whether a test
// pokes the counter or the master clock steps it, so a reader that looks late loses none.
TEST_F(SimTest, TickTotalCountsEveryMoveOfTheCounterAcrossWraps)
{
    const std::string m = at("/dev/mem");
    void *w = sim_window_map(m, 0, 65536); // the clock stands: its run bit is clear
    ASSERT_NE(w, MAP_FAILED);
    sim_clock_freeze(true);
    uint64_t *total = sim_window_ticks_map(m);
    ASSERT_NE(total, nullptr);
    const uint64_t start = *total;
    struct Poke {
        uint16_t to;
        uint64_t total; // ticks since start after the poke
    };
    const Poke pokes[] = {
        {60000, 60000},          // forward
        {1000, 60000 + 6536},    // past the wrap
        {1000, 60000 + 6536},    // unchanged
        {0, 60000 + 6536 + 64536}, // nearly a whole turn
    };
    for (const Poke &p : pokes) {
        ASSERT_EQ(sim_window_poke16(m, 0x803C, p.to), 0);
        EXPECT_EQ(*total - start, p.total) << p.to;
    }
    // Other registers leave it alone.
    ASSERT_EQ(sim_window_poke16(m, 0x8032, 7), 0);
    EXPECT_EQ(*total - start, 60000u + 6536 + 64536);

    // A clock step of more than a turn counts in full.
    ASSERT_EQ(sim_window_poke16(m, 0x802E, 11), 0);
    ASSERT_EQ(sim_window_poke16(m, 0x8028, 0x05), 0); // run, binary
    const uint64_t before = *total;
    ASSERT_EQ(sim_clock_step(200000), 200000);
    EXPECT_EQ(*total - before, 200000u);
    EXPECT_EQ(sim_window_peek16(m, 0x803C), static_cast<uint16_t>(200000));
    sim_clock_detach();
    munmap(w, 65536);
    munmap(total, sizeof *total);
}

void record_store(void *arg, unsigned char *window, uint32_t offset, uint16_t value)
{
    static_cast<std::vector<std::pair<uint32_t, uint16_t>> *>(arg)->emplace_back(offset, value);
    memcpy(window + offset, "\xAA\x00", 2);
}

// A process without hooks hands each store to the simulator listening under its root and
// waits for its answer; with a hook of its own the store stays here.
TEST_F(SimTest, RegisterStoresReachTheSimulatorOfTheRoot)
{
    setenv("VESK_ROOT", root_.c_str(), 1);
    unsigned char window[65536] = {};
    sim_register_written(window, 0x9000, 1); // nobody listens: nothing happens

    const int listener = sim_register_listen(at("/dev/vesk/registers"));
    ASSERT_GE(listener, 0);
    std::vector<std::pair<uint32_t, uint16_t>> seen;
    std::thread board([&] {
        const int c = accept_store_link(listener);
        ASSERT_GE(c, 0);
        for (int i = 0; i < 2; i++) {
            SimRegisterStore st;
            ASSERT_EQ(recv(c, &st, sizeof st, 0), static_cast<ssize_t>(sizeof st));
            seen.emplace_back(st.offset, st.value);
            ASSERT_EQ(send(c, "", 1, 0), 1);
        }
        close(c);
    });
    // A root whose listener was not there is tried again once the root changes.
    setenv("VESK_ROOT", (root_ + "/").c_str(), 1);
    sim_register_written(window, 0x9002, 0x55);
    sim_register_written(window, 0xC000, 0x21);
    board.join();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint16_t>>{{0x9002, 0x55}, {0xC000, 0x21}}));

    std::vector<std::pair<uint32_t, uint16_t>> local;
    sim_register_hook_add(record_store, &local);
    sim_register_written(window, 0x8000, 3);
    sim_register_hook_remove(record_store, &local);
    EXPECT_EQ(local, (std::vector<std::pair<uint32_t, uint16_t>>{{0x8000, 3}}));
    EXPECT_EQ(window[0x8000], 0xAA);
    close(listener);
    unsetenv("VESK_ROOT");
}

// A signal that comes while a store waits for the simulator's answer (a handler of the
// process's, or the host stopping and continuing it) neither loses that store nor cuts
// the link: the stores after it still reach the simulator.
TEST_F(SimTest, RegisterStoresGoOnAfterASignalDuringTheWait)
{
    setenv("VESK_ROOT", root_.c_str(), 1);
    struct sigaction quiet = {}, before = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0); // no SA_RESTART, as most handlers
    const int listener = sim_register_listen(at("/dev/vesk/registers"));
    ASSERT_GE(listener, 0);
    const pthread_t waiter = pthread_self();
    std::vector<std::pair<uint32_t, uint16_t>> seen;
    std::thread board([&] {
        const int c = accept_store_link(listener);
        ASSERT_GE(c, 0);
        for (int i = 0; i < 3; i++) {
            struct pollfd q = {c, POLLIN, 0};
            SimRegisterStore st;
            if (poll(&q, 1, 5000) != 1 || recv(c, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st))
                break;
            seen.emplace_back(st.offset, st.value);
            if (i == 0) {
                // The answer comes late, after a signal reached the waiting thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pthread_kill(waiter, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (send(c, "", 1, MSG_NOSIGNAL) != 1)
                break;
        }
        close(c);
    });
    unsigned char window[65536] = {};
    sim_register_written(window, 0x9000, 1);
    sim_register_written(window, 0x9002, 2);
    sim_register_written(window, 0xC000, 3);
    board.join();
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint16_t>>{{0x9000, 1}, {0x9002, 2}, {0xC000, 3}}));
    sigaction(SIGUSR1, &before, nullptr);
    close(listener);
    unsetenv("VESK_ROOT");
}

} // namespace
