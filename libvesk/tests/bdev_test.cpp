/*
 * Checks the device layer against its simulation with GoogleTest. Each test gets a fresh directory
 * under /tmp as VESK_ROOT, so e_path places device paths inside it and simulated nodes are made
 * there. The cases cover the node kind behind each path, the stepped loop timer, reader requests
 * and end of stream, board memory bounds, serial records, the register window, physical mappings
 * and hardware mode. The sim_ helpers inject data, set states and read back what the layer did,
 * while readable drains a descriptor without blocking.
 */
#include "vesk/bdev.h"

#include "vesk/root.h"

#include "sim/devices.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class BdevTest : public ::testing::Test {
protected:
    // mkdtemp gives each test its own root; unsetting VESK_HARDWARE and VESK_SIM_EEPROMS keeps
    // values from the caller's environment out of the simulation.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vesk-bdev-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("VESK_ROOT", root_.c_str(), 1);
        setenv("VESK_SIM_TIMER", "manual", 1);
        unsetenv("VESK_HARDWARE");
        unsetenv("VESK_SIM_EEPROMS");
    }
    void TearDown() override
    {
        // The register window is unmapped first, so a mapping made by one test is gone before the
        // next, where RegistersThroughAccessors expects nothing mapped.
        e_reg_unmap();
        unsetenv("VESK_ROOT");
        unsetenv("VESK_SIM_TIMER");
        unsetenv("VESK_HARDWARE");
        std::filesystem::remove_all(root_);
    }
    static size_t readable(int fd)
    {
        // Polls with a zero timeout so it never blocks, reading 64-byte chunks until nothing is
        // ready or a read returns 0 or an error; the timer test counts ticks as these bytes.
        size_t total = 0;
        char buf[64];
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return total;
            ssize_t n = e_dev_read(fd, buf, sizeof buf);
            if (n <= 0)
                return total;
            total += static_cast<size_t>(n);
        }
    }
    std::string root_;
};

// Each kind of device path lands on its own kind of simulated node under the root.
TEST_F(BdevTest, DevicePathsBecomeTheirNodes)
{
    // Type 0 means the path opens an in-process reader with no host node, checked through its open
    // count instead of lstat.
    struct Case {
        const char *device;
        int flags;
        mode_t type;  // 0: nothing on disk (a board reader)
    } cases[] = {
        {"/dev/timer", O_RDWR, S_IFIFO},
        {"/dev/vesk/timer", O_RDWR, S_IFIFO},
        {"/dev/vesk/eeprom/3", O_RDONLY, S_IFREG},
        {"/dev/vesk/mpbserial/1", O_WRONLY, S_IFREG},
        {"/dev/vesk/hlb0", O_RDWR, 0},
        {"/dev/vesk/eeprom/x", O_RDWR, 0},  // not a board memory number: a reader
    };
    for (const Case &c : cases) {
        int fd = e_dev_open(c.device, c.flags);
        ASSERT_GE(fd, 0) << c.device;
        struct stat st;
        std::string host = e_path(c.device);
        if (c.type == 0) {
            EXPECT_NE(lstat(host.c_str(), &st), 0) << c.device;
            EXPECT_EQ(sim_reader_state(host).opens, 1) << c.device;
        } else {
            ASSERT_EQ(lstat(host.c_str(), &st), 0) << c.device;
            EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.device;
        }
        EXPECT_EQ(e_dev_close(fd), 0);
    }
    // A node a test placed at the path is used as it is (here a FIFO for a serial port).
    const std::string tty = e_path("/dev/ttyS0");
    // A FIFO opened read-write gets back what it writes, so the two bytes of "at" are readable on
    // the same descriptor, and no simulated reader is opened for it.
    ASSERT_EQ(mkfifo(tty.c_str(), 0600), 0);
    int tty_fd = e_dev_open("/dev/ttyS0", O_RDWR);
    ASSERT_GE(tty_fd, 0);
    EXPECT_EQ(e_dev_write(tty_fd, "at", 2), 2);
    EXPECT_EQ(readable(tty_fd), 2u);
    EXPECT_EQ(sim_reader_state(tty).opens, 0);
    EXPECT_EQ(e_dev_close(tty_fd), 0);

    // The sink is the machine's own, not a simulated board.
    int null_fd = e_dev_open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(null_fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(sim_reader_state(e_path("/dev/null")).opens, 0);
    EXPECT_EQ(e_dev_close(null_fd), 0);

    // The register window is mapped, never opened; paths must be device paths.
    EXPECT_EQ(e_dev_open("/dev/mem", O_RDWR), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(e_dev_open("dev/vesk/hlb0", O_RDWR), -1);
    EXPECT_EQ(e_dev_open(nullptr, O_RDWR), -1);
}

TEST_F(BdevTest, LoopTimerTicksByStep)
{
    int fd = e_dev_open("/dev/vesk/timer", O_RDWR);
    ASSERT_GE(fd, 0);
    int rate = 25;
    // The rate goes in as a 4-byte int; each step of n ticks then yields exactly n bytes, and
    // since readable drains the descriptor, the counts 1, 4 and 25 do not add up.
    EXPECT_EQ(e_dev_write(fd, &rate, sizeof rate), 4);
    EXPECT_EQ(readable(fd), 0u);  // the rate is not a tick
    const std::string host = e_path("/dev/vesk/timer");
    EXPECT_EQ(sim_timer_rate(host), 25);
    for (unsigned n : {1u, 4u, 25u}) {
        ASSERT_EQ(sim_timer_step(host, n), 0);
        EXPECT_EQ(readable(fd), n);
    }
    EXPECT_EQ(e_dev_close(fd), 0);
}

TEST_F(BdevTest, ReaderControlRequestsAndErrorCodes)
{
    int fd = e_dev_open("/dev/vesk/llb0", O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string host = e_path("/dev/vesk/llb0");
    // Each code is set in the simulation and must come back unchanged through E_DEV_GET_ERROR.
    for (int code : {E_DEVERR_NO_ERROR, E_DEVERR_CRITICAL_BADNESS, E_DEVERR_MISSED_INTERRUPT,
                     E_DEVERR_BUFFER_OVERFLOW, E_DEVERR_WRITE_TIMEOUT,
                     E_DEVERR_HARDWARE_BUFFER_OVERFLOW}) {
        sim_reader_set_error(host, code);
        int v = -1;
        EXPECT_EQ(e_dev_ioctl(fd, E_DEV_GET_ERROR, &v), 0);
        EXPECT_EQ(v, code);
    }
    int arg = 0;
    EXPECT_EQ(e_dev_ioctl(fd, E_DEV_START, &arg), 0);
    EXPECT_TRUE(sim_reader_state(host).running);
    EXPECT_EQ(e_dev_ioctl(fd, E_DEV_STOP, &arg), 0);
    EXPECT_FALSE(sim_reader_state(host).running);

    // Once requests fail, both calls return -1 and the failed start is not counted, so starts
    // stays at 1.
    sim_reader_fail_requests(host, true);
    EXPECT_EQ(e_dev_ioctl(fd, E_DEV_GET_ERROR, &arg), -1);
    EXPECT_EQ(e_dev_ioctl(fd, E_DEV_START, &arg), -1);
    EXPECT_EQ(sim_reader_state(host).starts, 1);
    EXPECT_EQ(e_dev_close(fd), 0);
}

TEST_F(BdevTest, ReaderEndOfFileThenReopen)
{
    const std::string host = e_path("/dev/vesk/brg0");
    // The open count carries over and reaches 2; each round injects three bytes and an end of
    // stream, so the first read returns 3 and the second 0.
    for (int round = 1; round <= 2; round++) {
        int fd = e_dev_open("/dev/vesk/brg0", O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sim_reader_state(host).opens, round);
        ASSERT_EQ(sim_reader_inject(host, "\x01\x02\x03", 3), 0);
        ASSERT_EQ(sim_reader_eof(host), 0);
        char buf[8];
        EXPECT_EQ(e_dev_read(fd, buf, sizeof buf), 3);
        EXPECT_EQ(e_dev_read(fd, buf, sizeof buf), 0);
        // Commands still reach the board after it ended its stream.
        EXPECT_EQ(e_dev_write(fd, "ab", 2), 2);
        EXPECT_EQ(e_dev_close(fd), 0);
    }
}

TEST_F(BdevTest, BoardMemorySeekReadWriteRuns)
{
    int fd = e_dev_open("/dev/vesk/eeprom/1", O_RDWR);
    ASSERT_GE(fd, 0);
    // The part holds 0x2000 (8192) bytes: a 2-byte write at 0x1FFF stores only 'a', and a write at
    // 8192 fails with -1.
    struct Case {
        off_t offset;
        const char *bytes;
        ssize_t written;
    } cases[] = {
        {0, "ident", 5},
        {5, "X", 1},
        {0x1FFF, "ab", 1},  // the last byte, then the end of the part
        {8192, "a", -1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(e_dev_seek(fd, c.offset, SEEK_SET), c.offset);
        EXPECT_EQ(e_dev_write(fd, c.bytes, strlen(c.bytes)), c.written) << c.offset;
    }
    char buf[8] = {};
    ASSERT_EQ(e_dev_seek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(e_dev_read(fd, buf, 7), 7);
    // Bytes never written read as 0xFF, so offset 6, after "identX", gives 0xFF.
    EXPECT_EQ(std::string(buf, 7), std::string("identX\xFF", 7));
    ASSERT_EQ(e_dev_seek(fd, 0x1FFE, SEEK_SET), 0x1FFE);
    EXPECT_EQ(e_dev_read(fd, buf, 8), 2);  // a run past the end is short
    EXPECT_EQ(buf[0], '\xFF');
    EXPECT_EQ(buf[1], 'a');

    uint16_t params[2] = {0, 8};
    EXPECT_EQ(e_dev_ioctl(fd, E_EEPROM_SET_PARAMS, params), 0);
    // got starts at {1, 1}, so a call that left it untouched would fail the checks below.
    uint16_t got[2] = {1, 1};
    EXPECT_EQ(e_dev_ioctl(fd, E_EEPROM_GET_PARAMS, got), 0);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 8);
    EXPECT_EQ(e_dev_close(fd), 0);
}

TEST_F(BdevTest, SerialSignalIsRecorded)
{
    // Two separate open, write and close cycles each leave one 4-byte record, so records outlive
    // the descriptor that wrote them.
    for (int i = 0; i < 2; i++) {
        int fd = e_dev_open("/dev/vesk/mpbserial/1", O_WRONLY);
        ASSERT_GE(fd, 0);
        uint32_t v = static_cast<uint32_t>(fd);
        EXPECT_EQ(e_dev_write(fd, &v, sizeof v), 4);
        EXPECT_EQ(e_dev_close(fd), 0);
    }
    EXPECT_EQ(sim_serial_records(e_path("/dev/vesk/mpbserial/1")).size(), 2u);
}

TEST_F(BdevTest, RegistersThroughAccessors)
{
    // Nothing mapped: reads float high, writes are refused.
    EXPECT_FALSE(e_reg_mapped());
    EXPECT_EQ(e_reg_read16(0x8028), 0xFFFF);
    EXPECT_EQ(e_reg_write16(0x8028, 1), -1);

    void *w = e_reg_map();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(e_reg_map(), w);  // mapped once
    const std::string mem = e_path("/dev/mem");
    // Writes must be 16-bit aligned and below 0x10000: 0xFFFE is the last good offset, while the
    // odd 0x8029, 0x10000 and 0xFFFFFFFF are refused and then read as 0xFFFF.
    struct Case {
        uint32_t offset;
        uint16_t value;
        bool ok;
    } cases[] = {
        {0x8028, 0x0005, true}, {0x802E, 11, true}, {0xFFFE, 0xBEEF, true},
        {0x8029, 1, false}, {0x10000, 1, false}, {0xFFFFFFFF, 1, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(e_reg_write16(c.offset, c.value), c.ok ? 0 : -1) << c.offset;
        if (c.ok) {
            EXPECT_EQ(e_reg_read16(c.offset), c.value);
            EXPECT_EQ(sim_window_peek16(mem, c.offset), c.value);  // seen by other processes
        } else {
            EXPECT_EQ(e_reg_read16(c.offset), 0xFFFF);
        }
    }
    // A board answering through the window.
    ASSERT_EQ(sim_window_poke16(mem, 0x9004, 0x00A5), 0);
    EXPECT_EQ(e_reg_read16(0x9004), 0x00A5);

    EXPECT_EQ(e_reg_unmap(), 0);
    EXPECT_FALSE(e_reg_mapped());
    EXPECT_EQ(e_reg_read16(0x8028), 0xFFFF);
}

TEST_F(BdevTest, PhysicalMappingsOutsideTheWindowFail)
{
    // Only ranges inside the register window map: the whole window and a page at +0x8000 succeed,
    // while a page just before it, a page at its end and address 0 give MAP_FAILED; each success
    // is unmapped again.
    struct Case {
        uint64_t phys;
        size_t length;
        bool ok;
    } cases[] = {
        {E_HW_REG_PHYS, E_HW_REG_SIZE, true},
        {E_HW_REG_PHYS + 0x8000, 0x1000, true},
        {E_HW_REG_PHYS - 0x1000, 0x1000, false},
        {E_HW_REG_PHYS + E_HW_REG_SIZE, 0x1000, false},
        {0, 0x1000, false},
    };
    for (const Case &c : cases) {
        void *p = e_dev_map_physical(c.phys, c.length);
        EXPECT_EQ(p != MAP_FAILED, c.ok) << std::hex << c.phys;
        if (p != MAP_FAILED) {
            EXPECT_EQ(e_dev_unmap(p, c.length), 0);
        }
    }
}

// With real hardware selected the layer makes the plain calls on the real paths: no
// node is simulated, so missing devices stay missing.
TEST_F(BdevTest, HardwareModeUsesTheRealNodes)
{
    // e_dev_hardware follows VESK_HARDWARE at each call, its answer going from 1 to 0 below. Paths
    // still resolve under VESK_ROOT but nothing is created there, so the empty root gives ENOENT.
    setenv("VESK_HARDWARE", "1", 1);
    EXPECT_EQ(e_dev_hardware(), 1);
    for (const char *dev : {"/dev/vesk/timer", "/dev/vesk/eeprom/0", "/dev/vesk/hlb0"}) {
        EXPECT_EQ(e_dev_open(dev, O_RDWR), -1) << dev;
        EXPECT_EQ(errno, ENOENT) << dev;
    }
    EXPECT_EQ(e_dev_map_physical(E_HW_REG_PHYS, E_HW_REG_SIZE), MAP_FAILED);
    EXPECT_EQ(e_reg_map(), nullptr);

    // A plain file stands for a real node: control requests reach the kernel.
    std::filesystem::create_directories(root_ + "/dev/vesk");
    // A regular file does not answer device requests, so the kernel's ENOTTY reaches the caller
    // unchanged.
    close(open((root_ + "/dev/vesk/hlb0").c_str(), O_CREAT | O_WRONLY, 0644));
    int fd = e_dev_open("/dev/vesk/hlb0", O_RDWR);
    ASSERT_GE(fd, 0);
    int v = 0;
    EXPECT_EQ(e_dev_ioctl(fd, E_DEV_GET_ERROR, &v), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(e_dev_close(fd), 0);

    setenv("VESK_HARDWARE", "0", 1);
    EXPECT_EQ(e_dev_hardware(), 0);
}

}  // namespace
