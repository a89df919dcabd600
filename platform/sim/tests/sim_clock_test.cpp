#include "sim/clock.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "sim/devices.h"
#include "sim/reghook.h"

namespace {

class SimClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vesk-clock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/mem";
        ASSERT_EQ(sim_clock_attach(path_), 0);
        sim_clock_freeze(true);
    }

    void TearDown() override
    {
        sim_clock_detach();
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    void control(uint16_t word, uint16_t divider)
    {
        sim_window_poke16(path_, 0x802E, divider);
        sim_window_poke16(path_, 0x8028, word);
    }
    uint16_t ticks() { return sim_window_peek16(path_, 0x803C); }

    std::string dir_, path_;
};

struct RateCase {
    const char *what;
    uint16_t control, divider;
    double rate;
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.what; }

class SimClockRate : public SimClock, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SimClockRate, RegistersSelectTheRate)
{
    const RateCase &c = GetParam();
    control(c.control, c.divider);
    EXPECT_DOUBLE_EQ(sim_clock_rate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Registers, SimClockRate,
                         ::testing::Values(RateCase{"binary_8192", 0x05, 11, 8192.0},
                                           RateCase{"decimal_10000", 0x04, 9, 10000.0},
                                           RateCase{"stopped", 0x01, 11, 0.0},
                                           RateCase{"other_bits_do_not_matter", 0x3E, 9, 10000.0}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(SimClock, StepsWrapAt65536AndNeedTheRunBit)
{
    control(0x01, 11);
    EXPECT_EQ(sim_clock_step(5), 0);
    EXPECT_EQ(ticks(), 0);
    control(0x05, 11);
    sim_window_poke16(path_, 0x803C, 65534);
    EXPECT_EQ(sim_clock_step(3), 3);
    EXPECT_EQ(ticks(), 1);
    EXPECT_EQ(sim_clock_step(65536), 65536);
    EXPECT_EQ(ticks(), 1);
}

TEST_F(SimClock, ChildProcessGetsAClockOfItsOwn)
{
    control(0x05, 11);
    const pid_t pid = fork();
    if (pid == 0) {
        // The parent's thread is not here; attaching again must neither hang nor fail. The
        // clock attaches frozen, as the parent's is: a busy machine must not add ticks of
        // its own before the step.
        setenv("VESK_SIM_CLOCK", "manual", 1);
        const int ok = sim_clock_attach(path_) == 0 && sim_clock_step(10) == 10;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ticks(), 10);
}

// Bringing the counter up to now on a read never moves a clock that stands: one frozen by
// the test, or one whose run bit is clear (the device must still find a stopped clock).
TEST_F(SimClock, AReadMovesNoClockThatStands)
{
    control(0x05, 11);
    sim_window_poke16(path_, 0x803C, 7);
    for (int i = 0; i < 3; ++i)
        sim_register_read(0x803C);
    EXPECT_EQ(ticks(), 7);
    control(0x01, 11);
    sim_clock_freeze(false);
    for (int i = 0; i < 3; ++i)
        sim_register_read(0x803C);
    EXPECT_EQ(ticks(), 7);
}

TEST_F(SimClock, WithoutAWindowNothingIsStepped)
{
    sim_clock_detach();
    EXPECT_EQ(sim_clock_step(1), -1);
    EXPECT_EQ(sim_clock_rate(), 0.0);
}

} // namespace
