/*
 * Tests the system flag words (errors, status and options), the log written through sys_log, and
 * the emergency shutdown. The Flags fixture runs on StoreTest's store, points the power daemon's
 * files into its device tree, and saves the option word at set-up to restore it at teardown; its
 * helpers write and read the four run-request words and the error count. A raised error bit can
 * log its name, change the run request and set STAT_RunRequestChanged, count the error or spend
 * the warm-boot budget. Severe bits save the run's data, send SIGPWR to the process named in the
 * power daemon's pid file and end the process with code 1. Those tests run in EXPECT_EXIT children
 * and read the results back from the shared RAM disk and the daemon's signal log.
 */
#include "applcatn/sysflags.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "applcatn/app.h"
#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysutls.h"
#include "applcatn/wud.h"
#include "sim/powerd.h"
#include "vbus/sv_app.h"
#include "vesk/e_report.h"
#include "vesk/testing/store_fixture.h"

namespace {

using store_test::count_of;
using store_test::log_text;
using store_test::read_text;
using store_test::StoreTest;
using store_test::write_text;

// The store with the power daemon's stand-in running in the device tree.
class Flags : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The pid and vars files sit in the device tree at the paths the code looks up, while the
        // signal log sits outside it, in the test root.
        paths_.pid_file = host("/var/run/powerd.pid");
        paths_.vars_file = host("/var/state/power_vars");
        paths_.signal_log = root_ + "/powerd-signals";
        // Testing with every bit set returns the whole option word.
        saved_options_ = sys_test_flags(SYS_OPTIONS, 0xFFFFFFFFu);
    }

    void TearDown() override
    {
        // Only a daemon that was started, with a pid above 0, is stopped.
        if (powerd_ > 0)
            sim_powerd_stop(powerd_);
        // All bits are cleared before the saved ones are set again, so options a test added do not
        // carry over into the next test.
        sys_clear_flags(SYS_OPTIONS, 0xFFFFFFFFu);
        sys_set_flags(SYS_OPTIONS, saved_options_);
        StoreTest::TearDown();
    }

    void start_powerd()
    {
        powerd_ = sim_powerd_start(paths_);
        ASSERT_GT(powerd_, 0);
    }

    std::vector<int> powerd_signals(size_t count)
    {
        // Waits up to 5000 ms for count signals but ignores the result, so fewer than count may
        // come back; every logged signal is returned in order.
        sim_powerd_wait_signals(paths_.signal_log, count, 5000);
        return sim_powerd_signals(paths_.signal_log);
    }

    // The power-failure signals the daemon got, once it got at least count of them (it
    // also gets the indicator file's signal, which is none of these tests' business).
    // The last signal of a shutdown is the power-failure signal.
    size_t power_failures(size_t count)
    {
        std::vector<int> got;
        // Each pass waits for one more signal than the last, and the loop ends once count SIGPWR
        // have been seen or a wait times out; got then holds every signal received so far.
        for (size_t seen = 1; sim_powerd_wait_signals(paths_.signal_log, seen, 5000); ++seen) {
            got = sim_powerd_signals(paths_.signal_log);
            if (static_cast<size_t>(std::count(got.begin(), got.end(), SIGPWR)) >= count)
                break;
        }
        EXPECT_FALSE(got.empty());
        if (!got.empty()) {
            EXPECT_EQ(got.back(), SIGPWR);
        }
        return static_cast<size_t>(std::count(got.begin(), got.end(), SIGPWR));
    }

    uint8_t *runreq() { return rdsk_runreq(); }
    uint8_t *runparms() { return rdsk_runparms(); }

    void set_runreq(uint32_t init, uint32_t preview, uint32_t run, uint32_t end)
    {
        // Each word is written with rec_put_u32 at its own offset in the run-request record.
        rec_put_u32(runreq() + RUNREQ_INITIALISE, init);
        rec_put_u32(runreq() + RUNREQ_PREVIEW, preview);
        rec_put_u32(runreq() + RUNREQ_RUN, run);
        rec_put_u32(runreq() + RUNREQ_END_RUN, end);
    }

    std::vector<uint32_t> runreq_words()
    {
        return {rec_get_u32(runreq() + RUNREQ_INITIALISE), rec_get_u32(runreq() + RUNREQ_PREVIEW),
                rec_get_u32(runreq() + RUNREQ_RUN), rec_get_u32(runreq() + RUNREQ_END_RUN)};
    }

    // The error count in the run parameters; it grows only for the bits that are counted, not for
    // every raise.
    uint32_t error_count() { return rec_get_u32(runparms() + RUNPARMS_ERROR_COUNT); }

    SimPowerdPaths paths_;
    pid_t powerd_ = -1;
    uint32_t saved_options_ = 0;
};

// ---- errors that do not end the server ----

struct NamedError {
    uint32_t bit;
    const char *name;
    size_t logged_after_two; // how often the name is in the log after two raises
};

class FlagsLogging : public Flags, public ::testing::WithParamInterface<NamedError> {};

TEST_P(FlagsLogging, NameIsLoggedAlwaysOrOnlyWhenNew)
{
    // Each bit is raised twice during a running test: 2 means the name is logged on every raise, 1
    // means only when the bit was not already set, and the error word holds the bit once either
    // way.
    const NamedError &c = GetParam();
    set_runreq(1, 0, 1, 0);
    sys_set_flags(SYS_ERROR_FLAGS, c.bit);
    sys_set_flags(SYS_ERROR_FLAGS, c.bit);
    EXPECT_EQ(errors(), c.bit);
    // The name is matched together with its newline, so a longer name that shares the prefix is
    // not counted.
    EXPECT_EQ(count_of(log_text(), std::string(c.name) + "\n"), c.logged_after_two);
}

// For example ERR_Calibration expects 2, logged again on each raise, while ERR_RAMDiskFull expects
// 1, logged only the first time.
INSTANTIATE_TEST_SUITE_P(
    Bits, FlagsLogging,
    ::testing::Values(NamedError{ERR_Calibration, "ERR_Calibration", 2}, NamedError{ERR_RAMDiskFull, "ERR_RAMDiskFull", 1},
                      NamedError{ERR_MathException, "ERR_MathException", 1},
                      NamedError{ERR_ParityStatus, "ERR_ParityStatus", 2}, NamedError{ERR_WarmBoot, "ERR_WarmBoot", 2},
                      NamedError{ERR_RainFlow, "ERR_RainFlow", 1}, NamedError{ERR_BadNVRAM, "ERR_BadNVRAM", 2},
                      NamedError{ERR_PCMDiskFull, "ERR_PCMDiskFull", 1},
                      NamedError{ERR_PCMDataLosses, "ERR_PCMDataLosses", 1},
                      NamedError{ERR_PCMDiskError, "ERR_PCMDiskError", 1},
                      NamedError{ERR_ChrChkSumError, "ERR_ChrChkSumError", 2},
                      NamedError{ERR_BootError, "ERR_BootError", 2},
                      NamedError{ERR_PCMWudCorrupt, "ERR_PCMWudCorrupt", 2},
                      NamedError{ERR_SmartModuleError, "ERR_SmartModuleError", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Flags, PcmAccessLogsNothingAndAsksForTheRunRequestOnce)
{
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    // The first ERR_PCMAccess sets STAT_RunRequestChanged; once that is cleared, raising the
    // already set bit again leaves status at 0, and no ERR_PCM line is logged.
    EXPECT_EQ(status(), STAT_RunRequestChanged);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(errors(), ERR_PCMAccess);
    EXPECT_EQ(log_text().find("ERR_PCM"), std::string::npos);
}

TEST_F(Flags, UnusedBitsAreRecordedButNeverAct)
{
    set_runreq(1, 0, 1, 0);
    for (uint32_t bit : {0x40u, 0x20000000u, 0x80000000u})
        sys_set_flags(SYS_ERROR_FLAGS, bit);
    // 0x40 | 0x20000000 | 0x80000000 = 0xA0000040; none of these bits changes the run request, the
    // error count or the status.
    EXPECT_EQ(errors(), 0xA0000040u);
    EXPECT_EQ(runreq_words(), (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(error_count(), 0u);
    EXPECT_EQ(status(), 0u);
}

// What a raise does to a wanted test: the run request words (initialise, preview, run,
// end of run) before and after, the run-request-changed status bit and the error count.
struct RunCase {
    const char *name;
    uint32_t bit;
    std::vector<uint32_t> before, after;
    bool changed;
    uint32_t counted;
};

class FlagsRunRequest : public Flags, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FlagsRunRequest, ActsOnTheRunRequest)
{
    const RunCase &c = GetParam();
    // The before words are written, then the bit is raised once.
    set_runreq(c.before[0], c.before[1], c.before[2], c.before[3]);
    sys_set_flags(SYS_ERROR_FLAGS, c.bit);
    EXPECT_EQ(runreq_words(), c.after);
    EXPECT_EQ(status() & STAT_RunRequestChanged, c.changed ? STAT_RunRequestChanged : 0u);
    EXPECT_EQ(error_count(), c.counted);
}

// Worked: ERR_BadNVRAM over a run {1,0,1,0} clears initialise and run and sets end of run, giving
// {0,0,0,1}; over a preview {1,1,0,0} it clears all four; with initialise 0 no test is wanted, so
// the words stay as they are but the error is still counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsRunRequest,
    ::testing::Values(
        RunCase{"calibration_only_logs", ERR_Calibration, {1, 1, 1, 0}, {1, 1, 1, 0}, false, 0},
        RunCase{"bad_nvram_stops_and_cancels_a_run", ERR_BadNVRAM, {1, 0, 1, 0}, {0, 0, 0, 1}, true, 1},
        RunCase{"bad_nvram_cancels_a_preview", ERR_BadNVRAM, {1, 1, 0, 0}, {0, 0, 0, 0}, true, 1},
        RunCase{"checksum_error_stops_and_cancels", ERR_ChrChkSumError, {1, 0, 1, 0}, {0, 0, 0, 1}, true, 1},
        RunCase{"wud_corrupt_stops_and_cancels", ERR_PCMWudCorrupt, {1, 0, 1, 0}, {0, 0, 0, 1}, true, 1},
        RunCase{"no_test_wanted_untouched", ERR_BadNVRAM, {0, 1, 1, 0}, {0, 1, 1, 0}, false, 1},
        RunCase{"disk_full_never_touches_the_run", ERR_RAMDiskFull, {1, 0, 1, 0}, {1, 0, 1, 0}, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A warm boot spends the error budget while the run time is inside its window.
struct BudgetCase {
    const char *name;
    uint32_t budget, window, run_time;
    bool run_started;
    std::vector<uint32_t> after;
    uint32_t budget_after;
    bool changed;
};

class FlagsWarmBoot : public Flags, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(FlagsWarmBoot, SpendsTheErrorBudget)
{
    const BudgetCase &c = GetParam();
    set_runreq(1, 0, 1, 0);
    rec_put_u32(runparms() + RUNPARMS_ERROR_BUDGET, c.budget);
    rec_put_u32(runparms() + RUNPARMS_BUDGET_WINDOW, c.window);
    rec_put_u32(runparms() + RUNPARMS_RUN_TIME, c.run_time);
    // STAT_RunStarted decides whether the last budget unit ends a started run or drops a test that
    // has not started.
    if (c.run_started)
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_WarmBoot);
    EXPECT_EQ(runreq_words(), c.after);
    EXPECT_EQ(rec_get_u32(runparms() + RUNPARMS_ERROR_BUDGET), c.budget_after);
    EXPECT_EQ(status() & STAT_RunRequestChanged, c.changed ? STAT_RunRequestChanged : 0u);
    // Warm boots never add to the error count.
    EXPECT_EQ(error_count(), 0u);
}

// Worked: budget 3 with run time 10 inside a 150 window drops to 2 and the run goes on; budget 1
// ends a started run ({1,0,0,1}) and drops a test that has not started ({0,0,0,0}); a run time of
// 150 equal to the window counts as outside, so nothing changes; an empty budget ends the run
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsWarmBoot,
    ::testing::Values(BudgetCase{"budget_left", 3, 150, 10, true, {1, 0, 1, 0}, 2, false},
                      BudgetCase{"last_unit_ends_the_run", 1, 150, 10, true, {1, 0, 0, 1}, 1, true},
                      BudgetCase{"last_unit_drops_the_test", 1, 150, 10, false, {0, 0, 0, 0}, 0, true},
                      BudgetCase{"outside_the_window", 1, 150, 150, true, {1, 0, 1, 0}, 1, false},
                      BudgetCase{"empty_budget_does_not_wrap", 0, 0xFFFFFFFFu, 10, true, {1, 0, 0, 1}, 1, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Flags, NothingChangesBeforeTheLogBookIsMapped)
{
    // The logbook pointer is kept so it can be mapped back after the raises.
    uint8_t *lb = rdsk_logbook();
    // While the logbook is unmapped every raise is ignored, even ERR_TimeOut, which would
    // otherwise end the process.
    sys_map_logbook(nullptr);
    set_runreq(1, 0, 1, 0);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut); // severe, yet the boot goes on
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadNVRAM);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
    // With the logbook unmapped, the error word reads as 0.
    EXPECT_EQ(sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu), 0u);
    // The logbook is mapped back before the checks so they can read the store, which must show no
    // error, no status, an unchanged run request and a zero count.
    sys_map_logbook(lb);
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(runreq_words(), (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(error_count(), 0u);
}

// Every layer reports through e_report; the application's reporter, installed with its
// hooks, turns a report into the location line and the error bit.
TEST_F(Flags, ReportsOfEveryLayerReachTheLogAndTheErrorWord)
{
    // Clearing the reporter first leaves app_install's reporter as the only one in place.
    e_set_error_reporter(nullptr);
    app_install(nullptr);
    struct {
        unsigned long line;
        const char *source;
        uint32_t flag;
    } cases[] = {{1106, "vbus/message/filter", ERR_RAMDiskFull}, {42, WUD_SOURCE, ERR_PCMDiskFull}};
    uint32_t want = 0;
    for (const auto &c : cases) {
        // The search starts at the log's length before the report, so an older line cannot satisfy
        // it.
        const size_t mark = log_text().size();
        e_report(c.line, c.source, c.flag);
        // Bits build up: after both reports the error word is ERR_RAMDiskFull | ERR_PCMDiskFull.
        want |= c.flag;
        EXPECT_EQ(errors(), want);
        EXPECT_NE(log_text().find("ERR_@ File " + std::string(c.source) + " Line " + std::to_string(c.line), mark),
                  std::string::npos);
    }
    e_sv_install_app(nullptr);
}

TEST_F(Flags, OptionsAreKeptWithoutTheLogBook)
{
    sys_map_logbook(nullptr);
    // Options do not depend on the logbook: set both bits, clear OPT_AltCentring, and only
    // OPT_Clock8192 is left.
    sys_set_flags(SYS_OPTIONS, OPT_Clock8192 | OPT_AltCentring);
    sys_clear_flags(SYS_OPTIONS, OPT_AltCentring);
    EXPECT_EQ(sys_test_flags(SYS_OPTIONS, OPT_Clock8192 | OPT_AltCentring), OPT_Clock8192);
}

// ---- the log ----

TEST_F(Flags, LogLinesWithAndWithoutStamp)
{
    // Flag 0 logs just the text on a line of its own.
    sys_log("plain line", 0);
    sys_logf(0, "value %d of %s", 7, "seven");
    // 0x10000 has no low bits set, so no stamp is added; flag 1 adds a stamp that ends in ": "
    // before the text.
    sys_log("stamped", 0x10000); // only the low 16 bits ask for a stamp
    sys_log("stamped too", 1);
    // A mismatch logs both values in hex, as "0x1000 != 0xABCDEF".
    sys_log_mismatch(0x1000, 0xABCDEF);
    const std::string log = log_text();
    // The three unstamped lines are searched as one string, which checks that each stands on its
    // own line and in call order.
    EXPECT_NE(log.find("\nplain line\nvalue 7 of seven\nstamped\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": stamped too\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n0x1000 != 0xABCDEF\n"), std::string::npos) << log;
}

TEST_F(Flags, BadSlotsAreLoggedWithAddressAndName)
{
    // Slots 0 and 31 are saved and restored so the names and addresses set here cannot reach other
    // tests.
    const BoardSlot saved[2] = {Sys_SlotArray[0], Sys_SlotArray[31]};
    strcpy(Sys_SlotArray[0].name, "HiLev_1");
    Sys_SlotArray[0].address = 3;
    strcpy(Sys_SlotArray[31].name, "DIO_2");
    Sys_SlotArray[31].address = -1;
    // Bits 0 and 31 of 0x80000001 select slots 0 and 31; each is logged as ERR_BA_ with its
    // address, a negative address as -1, then its name.
    sys_log_bad_slots(0x80000001u);
    Sys_SlotArray[0] = saved[0];
    Sys_SlotArray[31] = saved[1];
    EXPECT_NE(log_text().find("\nERR_BA_3 : Slot HiLev_1\nERR_BA_-1 : Slot DIO_2\n"), std::string::npos)
        << log_text();
}

TEST_F(Flags, LongFormattedLinesAreLoggedWhole)
{
    // A 3000-character line must be logged in full, not cut at some fixed buffer length.
    const std::string big(3000, 'q');
    sys_logf(0, "<%s>", big.c_str());
    EXPECT_NE(log_text().find("<" + big + ">\n"), std::string::npos);
}

struct PowerCase {
    const char *name;
    const char *vars; // null: no state file
    const char *line;
};

class FlagsPowerStatus : public Flags, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(FlagsPowerStatus, ErrorLocationLogsStackAndPowerStatus)
{
    const PowerCase &c = GetParam();
    // When vars is null no file is written, which gives the "-" case.
    if (c.vars)
        write_text(paths_.vars_file, c.vars);
    // sys_error_at logs a stamped location line, then a stack dump, then the power status, in that
    // order, and sets no error bit.
    sys_error_at(42, "Vesk/Applcatn/Test_ap");
    const std::string log = log_text();
    const size_t loc = log.find(": ERR_@ File Vesk/Applcatn/Test_ap Line 42\n");
    const size_t stack = log.find("Stack:\n0x");
    const size_t power = log.find(std::string("\n") + c.line + "\n");
    ASSERT_NE(loc, std::string::npos) << log;
    ASSERT_NE(stack, std::string::npos) << log;
    ASSERT_NE(power, std::string::npos) << log;
    EXPECT_LT(loc, stack);
    EXPECT_LT(stack, power);
    EXPECT_EQ(errors(), 0u);
}

// The vars file is read in order: a line without an equals sign is skipped, and "EMPTY=" gives an
// empty value, hence the trailing ", ".
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsPowerStatus,
    ::testing::Values(PowerCase{"missing_file", nullptr, "Power status: -"},
                      PowerCase{"values_in_order", "POWER_STATE=ON\nno equals sign\nSOURCE=EXT\nEMPTY=\n",
                                "Power status: ON, EXT, "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Flags, PowerStatusRelationKeepsLinesInOrder)
{
    // With no vars file the relation has a single entry, POWER_STATUS_UNAVAILABLE, whose value is
    // "-".
    e_Relation *none = sys_read_power_status();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 1);
    EXPECT_STREQ(e_rel_value(none, "POWER_STATUS_UNAVAILABLE"), "-");
    e_rel_free(none);

    // A line beyond 255 characters keeps its first 255; the next line is read whole.
    write_text(paths_.vars_file, "LONG=" + std::string(300, 'x') + "\nA=1\nA=2\n=skipped\n");
    e_Relation *r = sys_read_power_status();
    ASSERT_NE(r, nullptr);
    // Three entries: LONG and both A lines; the line with an empty key is skipped.
    ASSERT_EQ(r->count, 3);
    EXPECT_EQ(std::string(e_rel_value(r, "LONG")), std::string(250, 'x'));
    // Both A lines are kept, and a lookup returns the first.
    EXPECT_STREQ(e_rel_value(r, "A"), "1");
    e_rel_free(r);
}

TEST_F(Flags, ErrorLocationIsCutTo67Characters)
{
    const std::string source(100, 's');
    sys_error_at(1234567, source.c_str());
    const std::string want = "ERR_@ File " + std::string(56, 's') + "\n";
    EXPECT_NE(log_text().find(want), std::string::npos);
}

TEST_F(Flags, FormatLogBookClearsLeadingWordsAndEmptiesTheRing)
{
    // The 0xAA fill shows which bytes the format wrote.
    std::vector<uint8_t> lb(LOGBOOK_SIZE, 0xAA);
    sys_format_logbook(lb.data());
    // The first four 32-bit words, 16 bytes, are cleared.
    for (uint32_t w = 0; w < 16; w += 4)
        EXPECT_EQ(rec_get_u32(lb.data() + w), 0u) << w;
    // The ring is empty: its text is one newline followed by 0, the write position 1 is just past
    // that newline, and the guard byte is 0.
    EXPECT_EQ(rec_get_u32(lb.data() + LOGBOOK_OLDEST), 16384u);
    EXPECT_EQ(rec_get_u32(lb.data() + LOGBOOK_WRITE_POS), 1u);
    EXPECT_EQ(lb[LOGBOOK_TEXT], '\n');
    EXPECT_EQ(lb[LOGBOOK_TEXT + 1], 0);
    EXPECT_EQ(lb[LOGBOOK_GUARD], 0);
}

// The data set's log keyword area receives the log text.
class FlagsLogCopy : public Flags {
protected:
    uint8_t *make_area()
    {
        // Creates the data set file and extends it by the log text size plus one terminator byte;
        // the 0x7E fill shows whether anything was copied.
        RdskFileEntry *e = rdsk_create("\\data\\run.wud");
        EXPECT_NE(e, nullptr);
        uint8_t *area = static_cast<uint8_t *>(rdsk_extend(LOGBOOK_TEXT_SIZE + 1));
        memset(area, 0x7E, LOGBOOK_TEXT_SIZE + 1);
        return area;
    }
    // The logbook holds the log area as an offset from the store's base, not as a pointer.
    void point_logbook_at(uint32_t offset) { rec_put_u32(rdsk_logbook() + LOGBOOK_LOG_OFFSET, offset); }
};

TEST_F(FlagsLogCopy, CopiesTheLogWhenATestIsInitialised)
{
    uint8_t *area = make_area();
    point_logbook_at(static_cast<uint32_t>(area - rdsk_base()));
    sys_log("before the copy", 0);
    // Without STAT_TestInitialised the copy writes nothing.
    sys_copy_log_to_dataset();
    EXPECT_EQ(area[0], 0x7E) << "no test initialised, nothing copied";

    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    sys_copy_log_to_dataset();
    // The copy is read up to its terminator and must equal the whole log.
    const std::string copied(reinterpret_cast<char *>(area));
    EXPECT_EQ(copied, log_text());
    EXPECT_NE(copied.find("before the copy\n"), std::string::npos);
}

TEST_F(FlagsLogCopy, OffsetOutsideTheStoreWritesNothing)
{
    uint8_t *area = make_area();
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    // used is the store's used size; offsets near or at its end, one early in the store and one
    // near the top of the 32-bit range must all be rejected.
    const uint32_t used = rdsk_vote_used();
    for (uint32_t bad : {used - LOGBOOK_TEXT_SIZE, used, 100u, 0xFFFFFF00u}) {
        point_logbook_at(bad);
        sys_copy_log_to_dataset();
    }
    // Both ends of the area still hold the fill, and the rejections raised no error bit.
    EXPECT_EQ(area[0], 0x7E);
    EXPECT_EQ(area[LOGBOOK_TEXT_SIZE], 0x7E);
    EXPECT_EQ(errors(), 0u);
}

// ---- the emergency shutdown ----

struct SevereCase {
    uint32_t bit;
    const char *name;
};

class FlagsSevere : public Flags, public ::testing::WithParamInterface<SevereCase> {};

TEST_P(FlagsSevere, EndsInTheShutdownThatSignalsThePowerDaemon)
{
    const SevereCase &c = GetParam();
    // The daemon must be running to receive the power-failure signal.
    start_powerd();
    // The raise runs in EXPECT_EXIT's child, and only its exit code is checked, not its output.
    EXPECT_EXIT(sys_set_flags(SYS_ERROR_FLAGS, c.bit), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(power_failures(1), 1u);
    // The RAM disk is shared with the process that shut down.
    EXPECT_EQ(errors(), c.bit);
    // Status holds only STAT_Shutdown, and the name is logged exactly once.
    EXPECT_EQ(status(), STAT_Shutdown);
    EXPECT_EQ(count_of(log_text(), std::string(c.name) + "\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, FlagsSevere,
    ::testing::Values(SevereCase{ERR_Internal, "ERR_Internal"}, SevereCase{ERR_TimeOut, "ERR_TimeOut"},
                      SevereCase{ERR_InvalidConnector, "ERR_InvalidConnector"}, SevereCase{ERR_Memory, "ERR_Memory"},
                      SevereCase{ERR_BadRequest, "ERR_BadRequest"},
                      SevereCase{ERR_RAMDiskCorrupt, "ERR_RAMDiskCorrupt"},
                      SevereCase{ERR_MissedInterrupt, "ERR_MissedInterrupt"},
                      SevereCase{ERR_ParityError, "ERR_ParityError"},
                      SevereCase{ERR_DeviceOverFlow, "ERR_DeviceOverFlow"},
                      SevereCase{ERR_QueueOverFlow, "ERR_QueueOverFlow"},
                      SevereCase{ERR_RingBufInterface, "ERR_RingBufInterface"},
                      SevereCase{ERR_CardException, "ERR_CardException"},
                      SevereCase{ERR_RingBufInvalid, "ERR_RingBufInvalid"}),
    [](const auto &info) { return std::string(info.param.name); });

// Which severe errors end the run first, and when they are counted.
struct SevereRunCase {
    const char *name;
    uint32_t bit;
    uint32_t options;
    std::vector<uint32_t> after;
};

class FlagsSevereRun : public Flags, public ::testing::WithParamInterface<SevereRunCase> {};

TEST_P(FlagsSevereRun, EndsTheRunBeforeTheShutdownWhenItShould)
{
    const SevereRunCase &c = GetParam();
    start_powerd();
    set_runreq(1, 0, 1, 0);
    // The options are set before the raise so the child sees them.
    sys_set_flags(SYS_OPTIONS, c.options);
    EXPECT_EXIT(sys_set_flags(SYS_ERROR_FLAGS, c.bit), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(runreq_words(), c.after);
    // The error is counted once, whatever happens to the run.
    EXPECT_EQ(error_count(), 1u);
}

// Worked: ERR_TimeOut keeps {1,0,1,0} unless OPT_SevereEndsRun is set, in which case it gives
// {1,0,0,1}; ERR_ParityError and ERR_RAMDiskCorrupt end the run with no option set.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsSevereRun,
    ::testing::Values(SevereRunCase{"severe_keeps_the_run_request", ERR_TimeOut, 0, {1, 0, 1, 0}},
                      SevereRunCase{"severe_ends_the_run_with_option_0x20", ERR_TimeOut, OPT_SevereEndsRun, {1, 0, 0, 1}},
                      SevereRunCase{"parity_error_ends_the_run", ERR_ParityError, 0, {1, 0, 0, 1}},
                      SevereRunCase{"corrupt_ram_disk_ends_the_run", ERR_RAMDiskCorrupt, 0, {1, 0, 0, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Flags, BadFlagKindIsABadRequest)
{
    start_powerd();
    // 3 is not a flag kind that is accepted, so the call is a bad request and ends the process; -1
    // and 7 do the same for sys_test_flags and sys_clear_flags.
    EXPECT_EXIT(sys_set_flags(3, 1), ::testing::ExitedWithCode(1), "");
    const std::string log = log_text();
    EXPECT_NE(log.find(": ERR_@ File Vesk/Applcatn/Sysutls Line "), std::string::npos) << log;
    EXPECT_NE(log.find("\nStack:\n"), std::string::npos);
    // With the daemon running, the power status line carries values instead of "-".
    EXPECT_NE(log.find("\nPower status: ON, EXTERNAL, 24.0"), std::string::npos) << log;
    EXPECT_EQ(errors(), ERR_BadRequest);
    EXPECT_EXIT(sys_test_flags(-1, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(sys_clear_flags(7, 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(Flags, ShutdownSavesTheRunsData)
{
    start_powerd();
    // A test is initialised with PC card storage on and the card copy already removable.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised | STAT_RunStarted);
    RdskFileEntry *cfg = rdsk_create(PCMCIA_CONFIG_NAME);
    ASSERT_NE(cfg, nullptr);
    uint8_t *config = static_cast<uint8_t *>(rdsk_extend(PCMCIA_CONFIG_MIN_SIZE));
    memset(config, 0, PCMCIA_CONFIG_MIN_SIZE);
    // PC card storage is on and the card copy is removable in the config record.
    rec_put_u32(config + PCMCIA_STORAGE_ON, 1);
    rec_put_u32(config + PCMCIA_COPY_REMOVABLE, 1);
    RdskFileEntry *data = rdsk_create("\\data\\run.wud");
    ASSERT_NE(data, nullptr);
    uint8_t *log_area = static_cast<uint8_t *>(rdsk_extend(LOGBOOK_TEXT_SIZE + 1));
    // The offset of the log area is recorded so the shutdown's log copy lands in it.
    rec_put_u32(rdsk_logbook() + LOGBOOK_LOG_OFFSET, static_cast<uint32_t>(log_area - rdsk_base()));

    // The run tables: one int16 stack in memory the test can still see afterwards, one
    // mirrored buffer of component file 3 and one open component file.
    void *shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    int32_t *stack = static_cast<int32_t *>(shared);
    // Only the first 3 entries are converted.
    uint32_t stack_count = 3;
    stack[0] = 0x00000002;          // 2
    stack[1] = 0x7777FFFF;          // -1, upper half ignored
    stack[2] = 0x00008000;          // -32768
    stack[3] = 0x12345678;          // beyond the count: untouched
    // During shutdown each entry's low 16 bits are read as an int16 and replaced by that value
    // times scale plus offset, as a float: 2 gives 11, -1 gives 9.5 and -32768 gives -16374.
    SysI16StackRunStat stacks{};
    stacks.count = 1;
    stacks.stack[0] = stack;
    stacks.stack_count[0] = &stack_count;
    stacks.scale[0] = 0.5f;
    stacks.offset[0] = 10.0f;
    Sys_I16StackRunStat = &stacks;

    // Component file 3 on the card is wud00003.wuc.
    const std::string card = host("/hd/Vesk/wud00003.wuc");
    write_text(card, "old contents of the component file");
    // Its 3 bytes are written over the start of file 3, turning "old" into "NEW".
    static char buffer[] = "NEW";
    SysPCMRunFileStat files{};
    files.buffer_count = 1;
    files.buffer_file[0] = 3;
    files.buffer[0] = buffer;
    files.buffer_length[0] = 3;
    files.file_count = 1;
    files.files[0] = fopen(host("/hd/Vesk/wud00003.wuc").c_str(), "rb");
    Sys_PCMRunFileStat = &files;

    sys_log("logged before the fault", 0);
    EXPECT_EXIT(sys_set_flags(SYS_ERROR_FLAGS, ERR_QueueOverFlow), ::testing::ExitedWithCode(1), "");
    // The tables point at locals of this test, so they are unhooked before anything else runs.
    Sys_I16StackRunStat = nullptr;
    Sys_PCMRunFileStat = nullptr;
    fclose(files.files[0]);

    EXPECT_EQ(power_failures(1), 1u);
    // The shutdown adds STAT_Shutdown to the two bits set above.
    EXPECT_EQ(status(), STAT_TestInitialised | STAT_RunStarted | STAT_Shutdown);
    const float want[] = {11.0f, 9.5f, -16374.0f};
    for (int i = 0; i < 3; ++i) {
        float got;
        // memcpy reads the float's bits without breaking aliasing rules.
        memcpy(&got, &stack[i], sizeof got);
        EXPECT_EQ(got, want[i]) << i;
    }
    EXPECT_EQ(stack[3], 0x12345678);
    EXPECT_EQ(read_text(card), "NEW contents of the component file");
    // The shutdown marks the card's run data as closed.
    EXPECT_EQ(rec_get_u32(config + PCMCIA_RUN_DATA_CLOSED), 1u);
    const std::string copied(reinterpret_cast<char *>(log_area));
    // The copied log ends with the line logged before the fault, followed by the error name.
    EXPECT_NE(copied.find("logged before the fault\nERR_QueueOverFlow\n"), std::string::npos) << copied;
    munmap(shared, 4096);
}

TEST_F(Flags, ShutdownFromTheSignalActionRunsOnTheCaller)
{
    start_powerd();
    // Calling the action directly runs the same shutdown on the calling thread.
    EXPECT_EXIT(sys_emergency_shutdown_action(nullptr, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(power_failures(1), 1u);
    EXPECT_EQ(status(), STAT_Shutdown);
}

TEST_F(Flags, SevereErrorOnAnotherThreadShutsDownWhetherOrNotItHoldsTheServerLock)
{
    start_powerd();
    // One server for the whole program, as in the device (kept reachable on purpose).
    static e_Server *sv = e_sv_create();
    ASSERT_NE(sv, nullptr);
    // The flags code is given the server for the rest of the test and unhooked at the end.
    sys_set_server(sv);
    // Each case is its own EXPECT_EXIT child in which a thread raises ERR_TimeOut with or without
    // the server's legacy lock, and the shutdown must finish with code 1 either way.
    for (const bool holds_lock : {true, false}) {
        SCOPED_TRACE(holds_lock);
        EXPECT_EXIT(
            {
                std::thread board_thread([holds_lock] {
                    if (holds_lock)
                        e_sv_legacy_lock(sv);
                    sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
                });
                board_thread.join();
            },
            ::testing::ExitedWithCode(1), "");
    }
    sys_set_server(nullptr);
    // One SIGPWR per child, so two in all.
    EXPECT_EQ(power_failures(2), 2u);
}

// ---- signalling the power daemon ----

struct PidCase {
    const char *name;
    const char *contents; // null: no pid file; "$powerd": the stand-in's pid; "$other": another process
    int result;
};

class FlagsPidFile : public Flags, public ::testing::WithParamInterface<PidCase> {};

TEST_P(FlagsPidFile, SignalsOnlyThePowerDaemon)
{
    const PidCase &c = GetParam();
    start_powerd();
    // A process that is not the power daemon and would die of the signal.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        _exit(0);
    }
    // The placeholders are replaced by real pids, each followed by a newline.
    std::string text = c.contents ? c.contents : "";
    if (text == "$powerd")
        text = std::to_string(powerd_) + "\n";
    else if (text == "$other")
        text = std::to_string(other) + "\n";
    // Null contents mean any pid file is removed.
    if (c.contents)
        write_text(paths_.pid_file, text);
    else
        unlink(paths_.pid_file.c_str());

    // The result is 1 only when the file names the running daemon, which then has exactly one
    // signal logged.
    EXPECT_EQ(sys_signal_pid_file(SYS_POWERD_PID_FILE, SIGPWR), c.result);
    EXPECT_EQ(powerd_signals(c.result ? 1 : 0).size(), c.result ? 1u : 0u);
    int st = 0;
    // WNOHANG returning 0 means the other process is still alive, so it was not sent the signal.
    EXPECT_EQ(waitpid(other, &st, WNOHANG), 0) << "the other process was signalled";
    // The other process is then killed and reaped.
    kill(other, SIGKILL);
    waitpid(other, &st, 0);
}

// Every case but power_daemon is refused: a live process that is not the daemon, a missing file,
// pid 1, 0, a negative number and text.
INSTANTIATE_TEST_SUITE_P(Cases, FlagsPidFile,
                         ::testing::Values(PidCase{"power_daemon", "$powerd", 1}, PidCase{"other_process", "$other", 0},
                                           PidCase{"no_file", nullptr, 0}, PidCase{"init", "1\n", 0},
                                           PidCase{"zero", "0", 0}, PidCase{"negative", "-5", 0},
                                           PidCase{"garbage", "powerd\n", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Flags, WithoutAPidFileTheShutdownSignalsNoOtherProcess)
{
    // No power daemon: nothing else is run in its place (a killall in the device tree
    // records a call here), the shutdown says so and the server still ends.
    const std::string killall = host("/usr/bin/killall");
    // The script appends its arguments to killall.log next to itself, so that log exists only if
    // the script ran.
    write_text(killall, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    ASSERT_EQ(chmod(killall.c_str(), 0755), 0);
    // No daemon is started here, so there is no pid file.
    EXPECT_EXIT(sys_set_flags(SYS_ERROR_FLAGS, ERR_Memory), ::testing::ExitedWithCode(1), "");
    EXPECT_NE(access((killall + ".log").c_str(), F_OK), 0) << "killall was run";
    // The shutdown logs that it did not signal the daemon.
    EXPECT_NE(log_text().find("Power daemon not signalled"), std::string::npos) << log_text();
}

} // namespace
