// A device ready for a test run: the RAM disk of the run fixture with a short setup
// name in RunParms, the simulated register window with its master clock counter, a
// stepped wall clock for the run loop's no-clock timer, and helpers that write a batch
// script and step the clock.
#pragma once

#include <sys/time.h>

#include <string>
#include <vector>

#include "applcatn/node.h"
#include "applcatn/shell.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/registry.h"
#include "vesk/testing/run_fixture.h"
#include "vbus/e_server.h"
#include "sim/clock.h"
#include "vesk/bdev.h"

namespace run_test {

inline long long &fake_micros()
{
    static long long now = 1000000000LL;
    return now;
}

inline void fake_clock(struct timeval *tv)
{
    tv->tv_sec = static_cast<time_t>(fake_micros() / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(fake_micros() % 1000000);
}

class RunTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        ASSERT_NE(e_reg_map(), nullptr);
        // The tests step the master clock themselves; it must not also run with real time.
        sim_clock_freeze(true);
        e_sv_set_clock(fake_clock);
        uint8_t *p = rdsk_runparms();
        ASSERT_NE(p, nullptr);
        memcpy(p + RUNPARMS_SHORT_NAME, "t", 2);
        rec_put_u32(p + RUNPARMS_SYNC_MODE, SYNC_INTERNAL);
        Test_slot_masks = TestSlotMasks{};
        shell_set_registry(&module_shell_registry);
    }

    void TearDown() override
    {
        if (Test_device_slots() || Test_module_slots() || node_table())
            Test_stop();
        shell_release_profiles();
        shell_set_registry(nullptr);
        e_sv_set_clock(nullptr);
        e_reg_unmap();
        LoggedTest::TearDown();
    }

    // Stores the lines as the batch script "\batch\t.bat", then makes the data set (the
    // last file of the RAM disk, as test initialisation leaves it). Without the setup's
    // records it is the set of an initialisation cut short, which the next
    // Test_initialize makes again from the files the RAM disk holds.
    void batch(const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\r\n";
        ASSERT_NE(add_file("\\batch\\t.bat", text), nullptr);
        ASSERT_NE(wud_create("\\data\\t.wud", 0), nullptr);
    }

    // The master clock runs on by ticks, and the wall clock by 40 ms (one timer tick).
    void tick(unsigned ticks)
    {
        while (ticks > 0) {
            const unsigned step = ticks > 30000 ? 30000 : ticks;
            e_reg_write16(SYS_REG_TICKS, static_cast<uint16_t>(e_reg_read16(SYS_REG_TICKS) + step));
            ticks -= step;
        }
    }
    void pass(unsigned ticks)
    {
        tick(ticks);
        fake_micros() += 40000;
        Test_run_pass();
    }
};

// Script lines of a function generator device N on variable v (1000 Hz: 80-sample
// frames, 800 ticks each).
inline std::vector<std::string> fg_lines(int n, const std::string &v, const char *mode, const char *scale,
                                         const char *offset, const char *period = "8")
{
    return {"SHL_set " + v + " (PROF_create)",
            "PROF_set %" + v + " onode.0 (LINX_create)",
            "PROF_set %" + v + " odtype.0 32",
            "PROF_set %" + v + " ID.0 " + v,
            "PROF_set %" + v + " SampleRate 1000",
            "PROF_set %" + v + " FSMin -10",
            "PROF_set %" + v + " FSMax 10",
            "PROF_set %" + v + " FGMode " + mode,
            "PROF_set %" + v + " Scale " + scale,
            "PROF_set %" + v + " Offset " + offset,
            "PROF_set %" + v + " PeriodSamples " + period,
            "PROF_set %" + v + " Drift 0",
            "PROF_set %" + v + " Decay 1",
            "PROF_set %" + v + " DutyCycle 50",
            "PROF_set %" + v + " Cycles 1000",
            "PROF_set %engine.0 Dev" + std::to_string(n) + "Init (MODULE_address XDSIMFG)",
            "PROF_set %engine.0 Dev" + std::to_string(n) + "Profile %" + v};
}

inline std::vector<std::string> engine_lines(int devices, int modules)
{
    return {"PROF_set %engine.0 NumDevices " + std::to_string(devices),
            "PROF_set %engine.0 NumModules " + std::to_string(modules), "PROF_set %engine.0 PipeFrameSize_5x 0",
            "LINX_setup %engine.0"};
}

inline void append(std::vector<std::string> &to, const std::vector<std::string> &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace run_test
