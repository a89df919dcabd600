// One pass of the run loop with 16 simulated channels at 10 kHz: each pass has a frame's
// worth of master clock ticks (800), so every function generator computes, converts and
// publishes one 800-sample frame, and a module with the 16 inputs takes one frame of
// each. Items are samples through the pass.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/shell.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/registry.h"
#include "sim/clock.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// The number of generator channels the script makes and the number of inputs the drain module
// subscribes to, one for each.
constexpr int kChannels = 16;

// Pops and frees each frame in the work list until the pop gives null, so the module only consumes
// and its frames never pile up between passes.
void drain_process(void *, List *work)
{
    while (auto *f = static_cast<DataFrame *>(list_pop(work)))
        frame_free(f);
}
void drain_finish(void *) {}
// Reads inode.0 to inode.15 from the module's profile as node numbers, which the script copies
// from each generator's onode.0. It subscribes the slot to each of those nodes, then fills in the
// state and the process and finish hooks the run loop calls.
void drain_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    for (int i = 0; i < kChannels; ++i)
        frame_subscribe(m, node_get(atol(prof_get(p, std::string("inode.").append(std::to_string(i)).c_str())), 0));
    m->state = m;
    m->process = drain_process;
    m->finish = drain_finish;
}

// Each line ends in CRLF. Channel 3, for example, gets profile c3 as a 10 kHz sine of scale 5 in a
// ±10 range, engine entries Dev3Init and Dev3Profile %c3, and inode.3 on the drain's profile d.
// The tail makes DRAIN module 0 and sets 16 devices and 1 module, then ends with LINX_setup.
std::string script()
{
    std::string s = "SHL_set engine.0 (PROF_create)\r\nSHL_set d (PROF_create)\r\n";
    for (int i = 0; i < kChannels; ++i) {
        const std::string v = std::string("c").append(std::to_string(i));
        const std::string n = std::to_string(i);
        for (const std::string &line :
             {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " onode.0 (LINX_create)",
              "PROF_set %" + v + " odtype.0 784", "PROF_set %" + v + " ID.0 " + v,
              "PROF_set %" + v + " SampleRate 10000", "PROF_set %" + v + " FSMin -10",
              "PROF_set %" + v + " FSMax 10", "PROF_set %" + v + " FGMode Sine", "PROF_set %" + v + " Scale 5",
              "PROF_set %" + v + " Offset 0", "PROF_set %" + v + " PeriodSamples 100",
              "PROF_set %" + v + " Drift 0", "PROF_set %" + v + " Decay 1", "PROF_set %" + v + " DutyCycle 50",
              "PROF_set %" + v + " Cycles -1", "PROF_set %engine.0 Dev" + n + "Init (MODULE_address XDSIMFG)",
              "PROF_set %engine.0 Dev" + n + "Profile %" + v,
              "PROF_set %d inode." + n + " (PROF_get %" + v + " onode.0)"})
            s += line + "\r\n";
    }
    s += "PROF_set %d DataStorage 0\r\nPROF_set %engine.0 Mod0Init DRAIN\r\nPROF_set %engine.0 Mod0Profile %d\r\n";
    s += "PROF_set %engine.0 NumDevices " + std::to_string(kChannels) + "\r\n";
    s += "PROF_set %engine.0 NumModules 1\r\nPROF_set %engine.0 PipeFrameSize_5x 0\r\nLINX_setup %engine.0\r\n";
    return s;
}

// Adds n to the 16-bit tick register, and the cast makes it wrap: 65000 + 800 gives 264.
void tick(unsigned n)
{
    e_reg_write16(SYS_REG_TICKS, static_cast<uint16_t>(e_reg_read16(SYS_REG_TICKS) + n));
}

void BM_RunPass16SimChannels10kHz(benchmark::State &state)
{
    const std::string root = vesk::testing::make_ramdisk_tree("vesk-bench", 1 << 20);
    if (root.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // The ramdisk is mapped, then mounted, then the registers are mapped, and the benchmark is
    // skipped if any step fails.
    if (rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1 || !e_reg_map()) {
        state.SkipWithError("no device");
        return;
    }
    sim_clock_freeze(true);
    // What veskserver's entry point installs: the script's MODULE_address finds the
    // generator there.
    shell_set_registry(&module_shell_registry);
    sys_map_logbook(rdsk_logbook());
    memcpy(rdsk_runparms() + 304, "b", 2); // short setup name
    const std::string text = script();
    rdsk_create("\\batch\\b.bat");
    // Copies the script into the space rdsk_extend returns in the newly created batch file,
    // without a terminating null.
    memcpy(rdsk_extend(static_cast<uint32_t>(text.size())), text.data(), text.size());
    wud_create("\\data\\b.wud", 0); // the data set test initialisation leaves last
    Test_register_setup("DRAIN", drain_setup);
    if (!Test_start(0)) {
        state.SkipWithError("the run did not start");
        return;
    }
    // This first pass runs before timing starts, so each timed pass sees exactly the 800 new ticks
    // of its own iteration.
    tick(800);
    Test_run_pass(); // the master clock is seen
    for (auto _ : state) {
        tick(800);
        Test_run_pass();
    }
    // Each iteration counts 16 channels × 800 samples, that is 12,800 samples.
    state.SetItemsProcessed(state.iterations() * kChannels * 800);
    // Teardown runs in the reverse order of setup, and it clears the DRAIN setup, the registry and
    // the logbook so that nothing points at this run afterwards.
    Test_stop();
    Test_end();
    Test_register_setup("DRAIN", nullptr);
    shell_set_registry(nullptr);
    sys_map_logbook(nullptr);
    e_reg_unmap();
    rdsk_unmap();
    vesk::testing::remove_tree(root);
}

BENCHMARK(BM_RunPass16SimChannels10kHz);

} // namespace
