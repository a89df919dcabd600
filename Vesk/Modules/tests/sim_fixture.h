// A private device for one test of a run-time module: VESK_ROOT in a fresh temporary
// directory with a mounted RAM disk whose LogBook takes the log (but not the flags, so a
// reported error is logged with its place and the operation gives up instead of ending
// the process), the simulated register window with its master clock counter, and a node
// table.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "sim/clock.h"
#include "vesk/bdev.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/ramdisk_tree.h"

namespace sim_test {

// The frame-collecting subscriber of the module harness.
using Probe = vesk::testing::FrameProbe;

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-sim", 1 << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sys_map_logbook(nullptr);
        e_sv_logbook_attach(rdsk_logbook());
        ASSERT_NE(e_reg_map(), nullptr);
        // The tests step the master clock themselves; it must not also run with real time.
        sim_clock_freeze(true);
        mark_ = log_text().size();
        node_reset_count();
    }

    void TearDown() override
    {
        node_table_free();
        node_reset_count();
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        e_reg_unmap();
        e_sv_logbook_attach(nullptr);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

    // Hands out n node numbers and makes the table.
    void make_nodes(int n)
    {
        for (int i = 0; i < n; ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
    }

    // The master clock runs on by ticks (the counter wraps at 65536).
    void tick(unsigned ticks)
    {
        while (ticks > 0) {
            const unsigned step = ticks > 30000 ? 30000 : ticks;
            e_reg_write16(SYS_REG_TICKS, static_cast<uint16_t>(e_reg_read16(SYS_REG_TICKS) + step));
            ticks -= step;
        }
    }

    static std::string log_text() { return vesk::testing::log_text(); }
    std::string new_log() { return log_text().substr(mark_); }
    bool reported(const char *source, unsigned long line)
    {
        return new_log().find("ERR_@ File " + std::string(source) + " Line " + std::to_string(line)) !=
               std::string::npos;
    }
    bool nothing_reported() { return new_log().find("ERR_@") == std::string::npos; }

    // A RAM-disk file holding the bytes.
    void add_file(const char *name, const void *bytes, size_t n)
    {
        ASSERT_NE(rdsk_create(name), nullptr);
        if (n) {
            void *p = rdsk_extend(static_cast<uint32_t>(n));
            ASSERT_NE(p, nullptr);
            memcpy(p, bytes, n);
        }
    }

    // A profile from name/value pairs; the caller deletes it.
    static Profile *profile(std::initializer_list<std::pair<const char *, const char *>> keys)
    {
        Profile *p = prof_new();
        for (const auto &k : keys)
            prof_set(p, k.first, k.second);
        return p;
    }

    std::string root_;
    size_t mark_ = 0;
};

// One device on its slot with a probe on its output: whatever the test left, the probe is
// dropped and the device freed at the end.
class DeviceTest : public SimTest {
protected:
    void TearDown() override
    {
        drop_device();
        SimTest::TearDown();
    }
    // For a test that must see the device gone before its own teardown; a second call
    // does nothing.
    void drop_device()
    {
        probe_.drop();
        if (slot_.free && slot_.state)
            slot_.free(slot_.state);
        slot_.state = nullptr;
    }

    DeviceSlot slot_{};
    Probe probe_;
};

} // namespace sim_test
