/*
 * Tests the system helpers on a simulated device tree under a fresh VESK_ROOT. These cover mapping
 * the register window and physical memory, reading and writing 16-bit registers through the
 * mapping, millisecond sleeps that outlast signals, and file-system sizes in 512-byte blocks. The
 * fixture builds and removes the tree around each test.
 */
#include "vesk/bdev.h"
#include "vesk/e_sys.h"
#include "vesk/root.h"
#include "sim/devices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Every test gets its own device tree under a fresh VESK_ROOT, on the simulator.
class SysUtil : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk-sysutil-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The device paths are resolved under root_ through VESK_ROOT, so "/dev" must exist before
        // any mapping is tried.
        ASSERT_EQ(mkdir((root_ + "/dev").c_str(), 0755), 0);
        setenv("VESK_ROOT", root_.c_str(), 1);
        unsetenv("VESK_HARDWARE");
    }
    void TearDown() override {
        // Unmapping first means a failed test leaves no mapping behind for the next one; this test
        // shows it is harmless when nothing is mapped.
        e_unmap_hw_registers();
        // rmdir removes only empty directories, so "/dev/mem" is unlinked before its directory.
        unlink((root_ + "/dev/mem").c_str());
        rmdir((root_ + "/dev").c_str());
        rmdir(root_.c_str());
        unsetenv("VESK_ROOT");
        unsetenv("VESK_HARDWARE");
    }
    std::string root_;
};

TEST_F(SysUtil, RegisterWindowReachesTheBoardsThroughTheAccessors) {
    ASSERT_EQ(e_hw_registers, nullptr);
    ASSERT_EQ(e_map_hw_registers(), 0);
    ASSERT_NE(e_hw_registers, nullptr);
    EXPECT_TRUE(e_reg_mapped());

    const std::string mem = e_path("/dev/mem");
    // A register write through the accessor must reach the simulated window at the same offset,
    // and a poke into the window must be read back in the same way.
    ASSERT_EQ(e_reg_write16(0x802E, 0x1234), 0);
    EXPECT_EQ(sim_window_peek16(mem, 0x802E), 0x1234);
    ASSERT_EQ(sim_window_poke16(mem, 0x8028, 0xBEEF), 0);
    EXPECT_EQ(e_reg_read16(0x8028), 0xBEEF);

    EXPECT_EQ(e_unmap_hw_registers(), 0);
    EXPECT_EQ(e_hw_registers, nullptr);
    EXPECT_FALSE(e_reg_mapped());
    EXPECT_EQ(e_reg_read16(0x8028), 0xFFFF);  // nothing mapped: an empty bus
    EXPECT_EQ(e_unmap_hw_registers(), 0);     // unmapping twice is harmless
}

TEST_F(SysUtil, RegisterWindowFailureLeavesPointerNull) {
    // On the real nodes with no "/dev/mem" under the root the mapping must fail cleanly.
    setenv("VESK_HARDWARE", "1", 1);
    EXPECT_EQ(e_map_hw_registers(), -1);
    EXPECT_EQ(e_hw_registers, nullptr);
    EXPECT_FALSE(e_reg_mapped());
}

TEST_F(SysUtil, MapPhysical) {
    const std::string mem = e_path("/dev/mem");
    // The page mapped at 0xEDAC8000 is expected to alias the window, since a write at page offset
    // 0x2E appears at window offset 0x802E.
    void *p = e_map_physical(0xEDAC8000ull, 4096);
    ASSERT_NE(p, MAP_FAILED);
    static_cast<volatile uint16_t *>(p)[0x2E / 2] = 0x4321;
    EXPECT_EQ(sim_window_peek16(mem, 0x802E), 0x4321);
    EXPECT_EQ(e_dev_unmap(p, 4096), 0);

    EXPECT_EQ(e_map_physical(0x1000, 4096), MAP_FAILED);  // the simulator has nothing there
    setenv("VESK_HARDWARE", "1", 1);
    unlink(mem.c_str());
    EXPECT_EQ(e_map_physical(0xEDAC0000ull, 4096), MAP_FAILED);  // no "/dev/mem" to open
}

TEST(MSleep, SleepsAtLeastTheTime) {
    // A negative time must return 0 at once, with no error.
    for (int ms : {-5, 0, 1, 15}) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(e_msleep(ms), 0);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(ms < 0 ? 0 : ms)) << ms;
    }
}

// The counter is atomic because the signal handler updates it.
std::atomic<int> g_signals{0};
void on_signal(int) { g_signals.fetch_add(1); }

TEST(MSleep, SignalDoesNotCutTheSleepShort) {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;  // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    const pthread_t self = pthread_self();
    // A second thread signals the test thread 10 ms into its 80 ms sleep.
    std::thread poke([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(self, SIGUSR1);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e_msleep(80), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    poke.join();
    // The full 80 ms must pass even though the handler ran once partway through.
    EXPECT_GE(took, std::chrono::milliseconds(80));
    EXPECT_EQ(g_signals.load(), 1);
    // The old handler is restored so that later tests keep the old SIGUSR1 handling.
    sigaction(SIGUSR1, &old, nullptr);
}

TEST(FsBlocks, ReportsTheFileSystemIn512ByteBlocks) {
    char tmpl[] = "/tmp/vesk-fsblocks-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const int fd = open(tmpl, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    uint32_t avail = 0, total = 0;
    ASSERT_EQ(e_fs_blocks(fd, &avail, &total), 0);
    struct statfs st;
    ASSERT_EQ(fstatfs(fd, &st), 0);
    // Blocks of f_bsize bytes are converted to 512-byte units; for example a 4096-byte block size
    // gives a factor of 8.
    const uint64_t f = uint64_t(st.f_bsize) / 512;
    // Counts beyond 32 bits are expected to be clamped to UINT32_MAX.
    const auto clamp = [](uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); };
    EXPECT_EQ(total, clamp(uint64_t(st.f_blocks) * f));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
    // Either output pointer may be null.
    EXPECT_EQ(e_fs_blocks(fd, nullptr, nullptr), 0);
    close(fd);
    rmdir(tmpl);

    errno = 0;
    // A bad descriptor gives -1, with errno left as EBADF.
    EXPECT_EQ(e_fs_blocks(-1, &avail, &total), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
