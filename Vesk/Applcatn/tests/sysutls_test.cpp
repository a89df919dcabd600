/*
 * Tests of the system utilities: the control word and its registers, divider writes, the tick
 * counter, the non-volatile settings file, the system clock, the indicator file, the storage card,
 * restoring test files, change records and slot lookup. Each test runs on the Sys fixture, which
 * maps the register window, clears every control bit, freezes the simulated clock and forgets the
 * log before the test body runs. Teardown stops a power daemon if one was started and unmaps the
 * window. Each parameter struct has a PrintTo, so failure messages name the case.
 */
#include "applcatn/sysdev.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vesk/testing/run_fixture.h"
#include "sim/clock.h"
#include "sim/devices.h"
#include "sim/powerd.h"
#include "vesk/bdev.h"

namespace sysutls_test {

using store_test::read_text;
using store_test::write_text;

const char kSys[] = "Vesk/Applcatn/Sysutls";

class Sys : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // Register reads in reg() and the sim pokes go through this mapping, so a failure here
        // ends the test before any of them.
        ASSERT_NE(e_reg_map(), nullptr);
        // Start from a clear control word whatever the last test left.
        for (int code : {1, 2, 5, 6, 8, 10})
            sys_set_control(code);
        // A frozen clock keeps the tick register still between reads. Only
        // RunningClockAdvancesWithTime thaws it.
        sim_clock_freeze(true);
        // reported() and nothing_reported() then see only what the test itself logs.
        forget_log();
    }

    void TearDown() override
    {
        // powerd_ stays -1 unless the indicator test started a daemon.
        if (powerd_ > 0)
            sim_powerd_stop(powerd_);
        e_reg_unmap();
        LoggedTest::TearDown();
    }

    // The host file behind the simulated register window; sim_window_poke16 writes registers
    // through it.
    std::string window() { return host("/dev/mem"); }
    uint16_t reg(uint32_t off) { return e_reg_read16(off); }

    // Pid of the simulated power daemon, or -1 when none runs.
    pid_t powerd_ = -1;
};

// ---- control word and registers ----

struct ControlCase {
    const char *what;
    // Applied in order, so the last code for a bit wins.
    std::vector<int> codes;
    // Expected both from sys_control_word() and in the control register.
    uint16_t word;
    uint16_t divider; // 0x802E after the codes
    // Expected value of sys_control_bit2, which follows the run bit: 1 after code 4 and 0 after 4
    // then 5.
    int bit2;
};

// Lets gtest print the case name instead of a byte dump of the struct.
void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.what; }

class SysControl : public Sys, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(SysControl, CodesSetTheWordAndTheRegisters)
{
    const ControlCase &c = GetParam();
    // Zero first, so a case that never picks a rate reads 0 here. external_source {3} expects 0,
    // binary_8192 expects 11 and decimal_10000 {0, 1} expects 9.
    sim_window_poke16(window(), SYS_REG_CLOCK_DIVIDER, 0);
    for (int code : c.codes)
        sys_set_control(code);
    EXPECT_EQ(sys_control_word(), c.word);
    EXPECT_EQ(reg(SYS_REG_CONTROL), c.word);
    EXPECT_EQ(reg(SYS_REG_CLOCK_DIVIDER), c.divider);
    EXPECT_EQ(sys_control_bit2, c.bit2);
    EXPECT_TRUE(nothing_reported());
}

// Each pair of codes sets and clears one bit: 0/1 bit 0, 3/2 bit 1, 4/5 bit 2, 7/6 bit 3, 9/8 bit
// 4, 11/10 bit 5. all_on sets all six, giving 0x3F.
INSTANTIATE_TEST_SUITE_P(
    Codes, SysControl,
    ::testing::Values(ControlCase{"binary_8192", {0}, 0x01, 11, 0}, ControlCase{"decimal_10000", {0, 1}, 0x00, 9, 0},
                      ControlCase{"external_source", {3}, 0x02, 0, 0}, ControlCase{"internal_again", {3, 2}, 0x00, 0, 0},
                      ControlCase{"run", {4}, 0x04, 0, 1}, ControlCase{"run_then_stop", {4, 5}, 0x00, 0, 0},
                      ControlCase{"drive", {7}, 0x08, 0, 0}, ControlCase{"drive_off", {7, 6}, 0x00, 0, 0},
                      ControlCase{"gate", {9}, 0x10, 0, 0}, ControlCase{"gate_off", {9, 8}, 0x00, 0, 0},
                      ControlCase{"bit5", {11}, 0x20, 0, 0}, ControlCase{"bit5_off", {11, 10}, 0x00, 0, 0},
                      ControlCase{"all_on", {0, 3, 4, 7, 9, 11}, 0x3F, 11, 1}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Sys, BadControlCodeChangesNothing)
{
    // Codes 0 and 4 give a known non-zero state: word 0x05 and divider 11. Any change made by a
    // bad code would show against it.
    sys_set_control(0);
    sys_set_control(4);
    // Just past the last code, negative, and far out of range.
    for (int code : {12, -1, 1000}) {
        forget_log();
        sys_set_control(code);
        // Each bad code is reported as 130 under the kSys name.
        EXPECT_TRUE(reported(kSys, 130)) << code;
        EXPECT_EQ(sys_control_word(), 0x05);
        EXPECT_EQ(reg(SYS_REG_CONTROL), 0x05);
        EXPECT_EQ(reg(SYS_REG_CLOCK_DIVIDER), 11);
    }
}

// The child of a death test that starts afresh makes a device tree of its own and ends
// without the fixture's TearDown: it takes its tree away as it exits.
std::string g_child_tree;
// Removes the child's tree depth first without following links, with at most 16 descriptors open
// at once.
void remove_child_tree() { nftw(g_child_tree.c_str(), store_test::remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

TEST_F(Sys, BadControlCodeEndsInTheShutdown)
{
    // The register window's clock thread runs here. A plain fork can catch it holding the
    // sanitizer allocator's lock (a thread just started allocates), and the child's leak check
    // at exit then waits on that lock for ever: the child runs from a fresh start instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Under the threadsafe style the child runs the test again from the start, so it arms the
    // shutdown too. There the report of code 130 ends the process with exit code 1.
    arm_shutdown();
    EXPECT_EXIT(
        {
            g_child_tree = root_;
            atexit(remove_child_tree);
            sys_set_control(12);
        },
        ::testing::ExitedWithCode(1), "Line 130");
}

TEST_F(Sys, DividerRegistersTakeTheValueMinusOne)
{
    // Each write stores the value minus one: 12 gives 11, 1 gives 0, and 0 wraps to 0xFFFF in 16
    // bits.
    sys_write_hw_register(SYS_REG_MPB_DIVIDER, 12);
    sys_write_hw_register(SYS_REG_HLB_DIVIDER, 1);
    sys_write_hw_register(SYS_REG_COUNTER_DIVIDER, 0);
    EXPECT_EQ(reg(SYS_REG_MPB_DIVIDER), 11);
    EXPECT_EQ(reg(SYS_REG_HLB_DIVIDER), 0);
    EXPECT_EQ(reg(SYS_REG_COUNTER_DIVIDER), 0xFFFF);
}

TEST_F(Sys, BoardAddressHook)
{
    // Board addresses 0 through 7 pass silently; 8 is reported as 170.
    for (long a = 0; a <= 7; ++a)
        sys_board_address_hook(a, 1);
    EXPECT_TRUE(nothing_reported());
    sys_board_address_hook(8, 1);
    EXPECT_TRUE(reported(kSys, 170));
}

// ---- the tick counter ----

struct TickCase {
    const char *what;
    // last is the count passed in, counter is what the tick register holds, and expected is the
    // delta returned.
    uint16_t last, counter, expected;
};

void PrintTo(const TickCase &c, std::ostream *os) { *os << c.what; }

class SysTicks : public Sys, public ::testing::WithParamInterface<TickCase> {};

TEST_P(SysTicks, TicksSinceTheLastCountModulo65536)
{
    const TickCase &c = GetParam();
    ASSERT_EQ(sim_window_poke16(window(), SYS_REG_TICKS, c.counter), 0);
    // A copy, because sys_msr_ticks stores the register value back into it.
    uint16_t last = c.last;
    EXPECT_EQ(sys_msr_ticks(&last), c.expected);
    EXPECT_EQ(last, c.counter);
}

// across_the_wrap gives 4 - 65530 + 65536 = 10. one_short_of_a_lap gives 99 - 100 = 65535 mod
// 65536.
INSTANTIATE_TEST_SUITE_P(Counts, SysTicks,
                         ::testing::Values(TickCase{"across_the_wrap", 65530, 4, 10}, TickCase{"unchanged", 7, 7, 0},
                                           TickCase{"forward", 100, 350, 250}, TickCase{"one_short_of_a_lap", 100, 99, 65535},
                                           TickCase{"wrap_to_zero", 65535, 0, 1}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Sys, SteppedClockCountsOnlyWhileItRuns)
{
    sys_set_control(0); // 8192 Hz
    uint16_t last = 0;
    // The first read brings last up to the counter.
    sys_msr_ticks(&last);
    // sim_clock_step returns the ticks it added, which is none while the run bit is clear.
    EXPECT_EQ(sim_clock_step(100), 0) << "the run bit is clear";
    EXPECT_EQ(sys_msr_ticks(&last), 0);
    sys_set_control(4);
    EXPECT_DOUBLE_EQ(sim_clock_rate(), 8192.0);
    // Placing the counter near the top makes the next 1000 ticks wrap: 65000 + 1000 = 66000, which
    // reads as 464.
    sim_window_poke16(window(), SYS_REG_TICKS, 65000);
    last = 65000;
    EXPECT_EQ(sim_clock_step(1000), 1000);
    EXPECT_EQ(sys_msr_ticks(&last), 1000);
    EXPECT_EQ(last, (65000 + 1000) % 65536);
    // More than a lap between two reads is seen modulo 65536.
    EXPECT_EQ(sim_clock_step(70000), 70000);
    // A step of 70000 reads back as 70000 - 65536 = 4464.
    EXPECT_EQ(sys_msr_ticks(&last), 70000 - 65536);
    // Code 1 changes the rate while running; code 5 stops the clock, so the rate becomes 0.
    sys_set_control(1);
    EXPECT_DOUBLE_EQ(sim_clock_rate(), 10000.0);
    sys_set_control(5);
    EXPECT_EQ(sim_clock_rate(), 0.0);
}

TEST_F(Sys, RunningClockAdvancesWithTime)
{
    sys_set_control(1);
    sys_set_control(4);
    uint16_t last = 0;
    sys_msr_ticks(&last);
    sim_clock_freeze(false);
    uint32_t total = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms until 50 ticks have come or 5 s have passed. Summing the deltas makes wraps
    // harmless.
    while (total < 50 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        total += sys_msr_ticks(&last);
    }
    // Freezes again so no ticks move after the test.
    sim_clock_freeze(true);
    EXPECT_GE(total, 50u);
}

// ---- non-volatile settings ----

std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Little-endian, low half first: le32(20000) is le16(20000) followed by le16(0).
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

// A settings file of the given size with the desktop's bytes 1, 2, 3, ... and valid flags.
std::string nv_file(size_t size)
{
    std::string b;
    for (size_t i = 0; i < size; ++i)
        b += static_cast<char>(i + 1);
    // These flag values pass the read: byte 12 = 1, byte 13 = 0, word 14 = 1, word 16 = 0. The bad
    // cases set 2, 2, 2 and 256 in their place. Indexing needs a size above 17; the cases use 25
    // and 91.
    b[12] = 1;
    b[13] = 0;
    b.replace(14, 2, le16(1));
    b.replace(16, 2, le16(0));
    // Only the 91-byte form holds word 25 and the two 32-bit values at 27 and 31.
    if (size == 91) {
        b.replace(25, 2, le16(1));
        b.replace(27, 4, le32(20000));
        b.replace(31, 4, le32(4096));
    }
    return b;
}

struct NvCase {
    const char *what;
    std::string file;      // "" with missing = true: no file
    bool missing;
    // 0 when the file is kept or fixed in memory, 1 when it is replaced by defaults().
    int result;
    bool bad_nvram;
    // Read back from nv at NVRAM_VALUE1 and NVRAM_VALUE2.
    uint32_t value1, value2;
    std::string on_disk;   // expected file afterwards ("=" unchanged)
};

void PrintTo(const NvCase &c, std::ostream *os) { *os << c.what; }

// The 91 bytes that replace a missing or bad file: zeros, with 992 at 23, 30000 at 27 and 61440 at
// 31.
std::string defaults()
{
    std::string b(91, '\0');
    b.replace(23, 2, le16(992));
    b.replace(27, 4, le32(30000));
    b.replace(31, 4, le32(61440));
    return b;
}

// A 25-byte file keeps its first 25 bytes and is zero-filled to 91, with the two values at their
// defaults.
std::string upgraded_25()
{
    std::string b = nv_file(25);
    b.resize(91, '\0');
    b.replace(25, 2, le16(0));
    b.replace(27, 4, le32(30000));
    b.replace(31, 4, le32(61440));
    return b;
}

std::string with(std::string b, size_t at, const std::string &bytes)
{
    b.replace(at, bytes.size(), bytes);
    return b;
}

class SysNvram : public Sys, public ::testing::WithParamInterface<NvCase> {};

TEST_P(SysNvram, ReadRepairsOrKeeps)
{
    const NvCase &c = GetParam();
    sys_map_logbook(rdsk_logbook()); // ERR_BadNVRAM is recorded and does not end the run
    const std::string path = host("/Vesk/nvfram.fil");
    // Only the directory is made, so the defaults can be written into it.
    if (c.missing) {
        store_test::make_dirs(host("/Vesk"));
    } else {
        write_text(path, c.file);
    }
    NvRamSettings nv;
    // 0xEE shows any byte the read leaves unset.
    memset(&nv, 0xEE, sizeof nv);
    EXPECT_EQ(sys_read_nvram(&nv), c.result);
    EXPECT_EQ(sys_test_flags(SYS_ERROR_FLAGS, ERR_BadNVRAM) != 0, c.bad_nvram);
    EXPECT_EQ(rec_get_u32(nv.bytes + NVRAM_VALUE1), c.value1);
    EXPECT_EQ(rec_get_u32(nv.bytes + NVRAM_VALUE2), c.value2);
    // "=" means the file on disk must be unchanged.
    EXPECT_EQ(read_text(path), c.on_disk == "=" ? c.file : c.on_disk);
    if (c.on_disk != "=") {
        // After a rewrite, memory holds the same 91 bytes as the file.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(nv.bytes), 91), c.on_disk);
    }
}

// 5000 for value 1 reads as 30000 and 61441 for value 2 reads as 61440. In both cases only memory
// changes and the file keeps its bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, SysNvram,
    ::testing::Values(
        NvCase{"good_91_kept", nv_file(91), false, 0, false, 20000, 4096, "="},
        NvCase{"old_25_upgraded", nv_file(25), false, 0, false, 30000, 61440, upgraded_25()},
        NvCase{"value1_out_of_range_fixed_in_memory_only", with(nv_file(91), 27, le32(5000)), false, 0, false, 30000,
               4096, "="},
        NvCase{"value2_out_of_range_fixed_in_memory_only", with(nv_file(91), 31, le32(61441)), false, 0, false, 20000,
               61440, "="},
        NvCase{"missing_gets_defaults", "", true, 1, true, 30000, 61440, defaults()},
        NvCase{"size_60_replaced", std::string(60, '\x01'), false, 1, true, 30000, 61440, defaults()},
        NvCase{"clock_flag_2_is_bad", with(nv_file(91), 12, "\x02"), false, 1, true, 30000, 61440, defaults()},
        NvCase{"flag13_2_is_bad", with(nv_file(25), 13, "\x02"), false, 1, true, 30000, 61440, defaults()},
        NvCase{"word14_2_is_bad", with(nv_file(25), 14, le16(2)), false, 1, true, 30000, 61440, defaults()},
        NvCase{"word16_256_is_bad", with(nv_file(91), 16, le16(256)), false, 1, true, 30000, 61440, defaults()},
        NvCase{"word25_2_is_bad_in_the_long_form", with(nv_file(91), 25, le16(2)), false, 1, true, 30000, 61440,
               defaults()}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Sys, WriteReplacesTheFileAndCopiesTheValues)
{
    store_test::make_dirs(host("/Vesk"));
    NvRamSettings nv;
    memcpy(nv.bytes, nv_file(91).data(), 91);
    // Returns 1, and the file then holds exactly the 91 bytes.
    ASSERT_EQ(sys_write_nvram(&nv), 1);
    EXPECT_EQ(read_text(host("/Vesk/nvfram.fil")), nv_file(91));
    // Index 0 reads value 1. Indexes 1 and 2 both read value 2 (4096).
    EXPECT_EQ(sys_nv_value(0), 20000u);
    EXPECT_EQ(sys_nv_value(1), 4096u);
    EXPECT_EQ(sys_nv_value(2), 4096u);
}

TEST_F(Sys, UnwritableSettingsAreAnInternalError)
{
    NvRamSettings nv = {};
    // No "/Vesk" directory in this tree.
    EXPECT_EQ(sys_write_nvram(&nv), 0);
    // A failed write returns 0 and is reported as 210.
    EXPECT_TRUE(reported(kSys, 210));
}

// ---- system clock ----

TEST_F(Sys, ClockRecordPacksIntoElevenBytes)
{
    const ClockRecord r = {56, 34, 12, 1, 2, 0, 126, 59, 0};
    uint8_t b[CLOCK_RECORD_SIZE];
    sys_clock_pack(&r, b);
    // The first seven fields pass through unchanged. Each pack puts a zero after the year and
    // another after the day of the year, and a zero ends it: 11 bytes in all.
    const uint8_t want[CLOCK_RECORD_SIZE] = {56, 34, 12, 1, 2, 0, 126, 0, 59, 0, 0};
    EXPECT_EQ(memcmp(b, want, sizeof b), 0);
    ClockRecord back;
    sys_clock_unpack(b, &back);
    EXPECT_EQ(back.year, 126);
    EXPECT_EQ(back.yday, 59);
    EXPECT_EQ(back.second, 56);
}

TEST_F(Sys, SetClockUsesTheDayOfTheYearAndRunsHwclock)
{
    const std::string prog = host("/sbin/hwclock");
    store_test::make_dirs(host("/sbin"));
    ASSERT_EQ(sim_hwclock_install(prog), 0);
    // 2026-03-01 12:34:56 UTC is day 59; month and day of the month are not used.
    const ClockRecord r = {56, 34, 12, 31, 11, 0, 126, 59, 0};
    ASSERT_EQ(sys_set_clock(&r), 1);
    ClockRecord now;
    sys_get_clock(&now);
    EXPECT_EQ(now.year, 126);
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.mday, 1);
    EXPECT_EQ(now.hour, 12);
    EXPECT_EQ(now.minute, 34);
    EXPECT_EQ(now.yday, 59);
    // One hwclock run, which copies the system time to the hardware clock in UTC.
    EXPECT_EQ(sim_hwclock_calls(prog), (std::vector<std::string>{"--systohc --utc"}));
}

TEST_F(Sys, ClockRecordOutOfRangeIsRefused)
{
    const std::string prog = host("/sbin/hwclock");
    store_test::make_dirs(host("/sbin"));
    ASSERT_EQ(sim_hwclock_install(prog), 0);
    // The records hold, in turn, hour 24, minute 60, day 366 and year 69. Each is refused, and
    // hwclock never runs.
    const ClockRecord bad[] = {{0, 0, 24, 1, 0, 0, 126, 0, 0}, {0, 60, 0, 1, 0, 0, 126, 0, 0},
                               {0, 0, 0, 1, 0, 0, 126, 366, 0}, {0, 0, 0, 1, 0, 0, 69, 0, 0}};
    for (const ClockRecord &r : bad)
        EXPECT_EQ(sys_set_clock(&r), 0);
    EXPECT_TRUE(sim_hwclock_calls(prog).empty());
}

// ---- indicators ----

TEST_F(Sys, IndicatorFileIsWrittenAndSignalledOnlyOnChange)
{
    // Pid file, power variables, and the log where the daemon records the signals it gets.
    SimPowerdPaths paths{host("/var/run/powerd.pid"), host("/var/state/power_vars"), root_ + "/signals"};
    powerd_ = sim_powerd_start(paths);
    ASSERT_GT(powerd_, 0);
    const std::string leds = host("/var/state/leds");
    sys_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    ASSERT_TRUE(sim_powerd_wait_signals(paths.signal_log, 1, 5000));
    // Every indicator is listed, and any never set reads OFF.
    EXPECT_EQ(read_text(leds), "GREEN_LED_MODE=ON\nYELLOW_LED_MODE=OFF\nRED_LED_MODE=OFF\n");
    EXPECT_EQ(sim_powerd_signals(paths.signal_log), std::vector<int>{SIGUSR1});
    // The same mode again: no file, no signal.
    unlink(leds.c_str());
    sys_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    EXPECT_NE(access(leds.c_str(), F_OK), 0);
    sys_led(SYS_LED_RED, SYS_LED_BLINK, 250, 750);
    ASSERT_TRUE(sim_powerd_wait_signals(paths.signal_log, 2, 5000));
    // A blinking indicator adds its on and off times.
    EXPECT_EQ(read_text(leds), "GREEN_LED_MODE=ON\nYELLOW_LED_MODE=OFF\nRED_LED_MODE=BLINK\n"
                               "RED_LED_ON_TIME=250\nRED_LED_OFF_TIME=750\n");
    EXPECT_EQ(access(host("/var/state/leds.new").c_str(), F_OK), -1);
    // Bad indicators and modes change nothing.
    sys_led(3, SYS_LED_ON, 0, 0);
    sys_led(SYS_LED_YELLOW, 7, 0, 0);
    EXPECT_EQ(sim_powerd_signals(paths.signal_log).size(), 2u);
}

// ---- storage card ----

struct StorageCase {
    const char *what;
    // Written as /proc/mounts; only the line mounted at /hd counts.
    std::string mounts;
    std::string ident; // "" for no file
    int result;
    // Expected product, second and fs_kind strings.
    std::string product, second, kind;
};

void PrintTo(const StorageCase &c, std::ostream *os) { *os << c.what; }

class SysStorage : public Sys, public ::testing::WithParamInterface<StorageCase> {};

const char kIdent[] = "Socket 0:\n  product info: \"ACME\", \"Flash 512MB\", \"\"\n  manfid: 0x0001\n  function: 4 (fixed disk)\n";

TEST_P(SysStorage, InfoFromMountsAndIdentity)
{
    const StorageCase &c = GetParam();
    write_text(host("/proc/mounts"), c.mounts);
    if (!c.ident.empty())
        write_text(host("/var/state/hd_ident"), c.ident);
    StorageInfo info;
    // 'x' fill shows any field left unset or unterminated.
    memset(&info, 'x', sizeof info);
    EXPECT_EQ(sys_get_storage_info(&info), c.result);
    EXPECT_EQ(std::string(info.product), c.product);
    EXPECT_EQ(std::string(info.second), c.second);
    EXPECT_EQ(std::string(info.fs_kind), c.kind);
}

// ext2 reads "LINUX EXT2", vfat "DOS VFAT" and tmpfs "RAMDISK". Other types are cut to 15
// characters. Without a /hd line the result is 0 and all fields read "n/a". Function 2 gives 0 but
// still fills the fields.
INSTANTIATE_TEST_SUITE_P(
    Cards, SysStorage,
    ::testing::Values(
        StorageCase{"ext2_card", "rootfs / rootfs rw 0 0\n/dev/hda1 /hd ext2 rw 0 0\n", kIdent, 1, "ACME Flash 512MB",
                    "None", "LINUX EXT2"},
        StorageCase{"vfat_card", "/dev/hda1 /hd vfat rw 0 0\n", kIdent, 1, "ACME Flash 512MB", "None", "DOS VFAT"},
        StorageCase{"tmpfs", "none /hd tmpfs rw 0 0\n", kIdent, 1, "ACME Flash 512MB", "None", "RAMDISK"},
        StorageCase{"other_type_cut", "/dev/x /hd averyveryverylongfs rw 0 0\n", kIdent, 1, "ACME Flash 512MB",
                    "None", "averyveryverylo"},
        StorageCase{"no_hd_line", "/dev/hda1 /hdx ext2 rw 0 0\n", kIdent, 0, "n/a", "n/a", "n/a"},
        StorageCase{"not_a_disk_function",
                    "/dev/hda1 /hd ext2 rw 0 0\n",
                    "  product info: \"ACME\", \"Modem\"\n  function: 2\n",
                    0,
                    "ACME Modem",
                    "None",
                    "LINUX EXT2"},
        StorageCase{"no_identity", "/dev/hda1 /hd ext2 rw 0 0\n", "", 0, "", "None", "LINUX EXT2"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Sys, CardFilesCountedAndSized)
{
    store_test::make_dirs(host("/hd/Vesk"));
    EXPECT_EQ(sys_count_card_files(1), 0u);
    write_text(host("/hd/Vesk/wud00003.wuc"), std::string(100, 'a'));
    write_text(host("/hd/Vesk/wud00005.wuc"), std::string(7, 'a'));
    write_text(host("/hd/Vesk/.hidden"), "x");
    // Hidden files are not counted.
    EXPECT_EQ(sys_count_card_files(1), 2u);
    EXPECT_EQ(sys_count_card_files(0), 1u);
    uint32_t total = 0, sizes[4] = {9, 9, 9, 9};
    // Sizes are indexed by file number minus the first argument: wud00003 lands at 1 and wud00005
    // at 3. Unmatched entries go from 9 to 0, and the total is 100 + 7 = 107.
    EXPECT_EQ(sys_card_file_sizes(2, 4, &total, sizes), 2u);
    EXPECT_EQ(total, 107u);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 4), (std::vector<uint32_t>{0, 100, 0, 7}));
    sys_clear_card_files();
    EXPECT_EQ(sys_count_card_files(1), 0u);
}

TEST_F(Sys, TestFilesAreRestoredIntoAnEmptyRamDisk)
{
    // The part before '_' names the RAM disk directory; a name with no part goes to the root, and
    // dot files are skipped.
    write_text(host("/hd/testcmd/setup_x.qem"), "[Setup]\n");
    write_text(host("/hd/testcmd/batch_x.bat"), std::string(5000, 'b')); // several pieces
    write_text(host("/hd/testcmd/.skipped"), "no");
    write_text(host("/hd/testcmd/empty"), "");
    ASSERT_EQ(sys_restore_test_files(), 1);
    RdskFileEntry *setup = rdsk_find_file("\\setup\\x.qem", RDSK_QUIET, nullptr);
    RdskFileEntry *batch = rdsk_find_file("\\batch\\x.bat", RDSK_QUIET, nullptr);
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(setup)), rdsk_file_size(setup, RDSK_QUIET, nullptr)),
              "[Setup]\n");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(batch)), rdsk_file_size(batch, RDSK_QUIET, nullptr)),
              std::string(5000, 'b'));
    EXPECT_NE(rdsk_find_file("\\empty", RDSK_QUIET, nullptr), nullptr);
    EXPECT_EQ(rdsk_find_file("\\.skipped", RDSK_QUIET, nullptr), nullptr);
    // Now the RAM disk holds user files: nothing more is restored.
    EXPECT_EQ(sys_restore_test_files(), 0);
}

// With no directory, and again with a symlinked entry, the restore returns 0. No non-empty file
// comes from the link.
TEST_F(Sys, RestoreStopsAtALinkOrAMissingDirectory)
{
    EXPECT_EQ(sys_restore_test_files(), 0);
    write_text(host("/outside"), "secret");
    store_test::make_dirs(host("/hd/testcmd"));
    ASSERT_EQ(symlink(host("/outside").c_str(), host("/hd/testcmd/setup_y").c_str()), 0);
    EXPECT_EQ(sys_restore_test_files(), 0);
    RdskFileEntry *y = rdsk_find_file("\\setup\\y", RDSK_QUIET, nullptr);
    EXPECT_TRUE(y == nullptr || rdsk_file_size(y, RDSK_QUIET, nullptr) == 0);
}

TEST_F(Sys, SlotDeviceRequestsNeedASlot)
{
    // Slot 32 is reported as 500; stopping handle -1 is reported as 510.
    EXPECT_EQ(sys_slot_device_start(32), -1);
    EXPECT_TRUE(reported(kSys, 500));
    EXPECT_EQ(sys_slot_device_stop(-1), -1);
    EXPECT_TRUE(reported(kSys, 510));
}

// ---- change records and slots ----

struct EcnCase {
    const char *what;
    std::string record;
    // Length passed to sys_ecn_logged.
    size_t length; // 0: the record's size
    // Change number searched for.
    uint32_t ecn;
    int expected;
};

void PrintTo(const EcnCase &c, std::ostream *os) { *os << c.what; }

std::string ecn_record(std::vector<uint32_t> numbers, uint32_t count)
{
    // The tag is padded to 24 bytes and followed by a 32-bit count. Each entry is then 8 bytes:
    // the number and a zero word.
    std::string r = "Kelto_ECNRecord";
    r.resize(24, '\0');
    r += le32(count);
    for (uint32_t n : numbers)
        r += le32(n) + le32(0);
    return r;
}

class SysEcn : public Sys, public ::testing::WithParamInterface<EcnCase> {};

TEST_P(SysEcn, ChangeIsLogged)
{
    const EcnCase &c = GetParam();
    const size_t len = c.length ? c.length : c.record.size();
    EXPECT_EQ(sys_ecn_logged(reinterpret_cast<const uint8_t *>(c.record.data()), len, c.ecn), c.expected);
}

// beyond_the_count puts 1239 past a count of 1. count_beyond_the_record must not read past the
// data. too_short's 20 bytes do not reach the count.
INSTANTIATE_TEST_SUITE_P(
    Records, SysEcn,
    ::testing::Values(EcnCase{"listed", ecn_record({1100, 1239}, 2), 0, 1239, 1},
                      EcnCase{"not_listed", ecn_record({1100, 1239}, 2), 0, 1240, 0},
                      EcnCase{"beyond_the_count", ecn_record({1100, 1239}, 1), 0, 1239, 0},
                      EcnCase{"count_beyond_the_record", ecn_record({1100}, 0xFFFFFFFF), 0, 1239, 0},
                      EcnCase{"wrong_tag", "Kelto_ECNRecorX" + ecn_record({1239}, 1).substr(15), 0, 1239, 0},
                      EcnCase{"too_short", ecn_record({1239}, 1), 20, 1239, 0}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Sys, SlotsByNameAndTheirSettings)
{
    memset(Sys_SlotArray, 0, sizeof Sys_SlotArray);
    strcpy(Sys_SlotArray[3].name, "BA03");
    strcpy(Sys_SlotArray[5].name, "BA05");
    strcpy(Sys_SlotArray[9].name, "BA05");
    int index = -1;
    // Lookup is exact and case-sensitive, and the first match wins: the duplicate at 9 still gives
    // index 5.
    EXPECT_EQ(sys_find_slot("BA05", &index), 1);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(sys_find_slot("BA0", &index), 0);
    EXPECT_EQ(sys_find_slot("ba05", &index), 0);
    EXPECT_EQ(sys_find_slot("", &index), 0);
    ASSERT_NE(add_file("\\system\\.BA03", "settings"), nullptr);
    // Slot 3 has a settings file, so its data comes back. An unnamed slot, a named slot without a
    // file, and slot 32 give null, and the 480 report comes from among these calls.
    const uint8_t *s = sys_slot_settings(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(memcmp(s, "settings", 8), 0);
    EXPECT_EQ(sys_slot_settings(5), nullptr);
    EXPECT_EQ(sys_slot_settings(0), nullptr);
    EXPECT_EQ(sys_slot_settings(32), nullptr);
    EXPECT_TRUE(reported(kSys, 480));
    // The first argument is the prefix: "BA" matches "BA05", and a longer string does not.
    EXPECT_EQ(sys_name_has_prefix("BA", "BA05"), 1);
    EXPECT_EQ(sys_name_has_prefix("BA05X", "BA05"), 0);
    // Clears the names so later tests find no slots.
    memset(Sys_SlotArray, 0, sizeof Sys_SlotArray);
}

}  // namespace sysutls_test
