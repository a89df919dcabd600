// A device tree whose LogBook takes the log but not the flags: a reported error is logged
// with its source and line and the operation gives up, without the emergency shutdown
// that would end the test process. Death tests map the flags too where the shutdown is
// the point.
#pragma once

#include <string.h>

#include <string>

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "vesk/testing/store_fixture.h"

namespace run_test {

class LoggedTest : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        sys_map_logbook(nullptr);
        e_sv_logbook_attach(rdsk_logbook());
        mark_ = store_test::log_text().size();
    }

    void TearDown() override
    {
        sys_clear_flags(SYS_OPTIONS, OPT_Clock8192);
        StoreTest::TearDown();
    }

    // The log written since the test began (or since the last call to forget_log).
    std::string new_log() { return store_test::log_text().substr(mark_); }
    void forget_log() { mark_ = store_test::log_text().size(); }
    bool reported(const char *source, unsigned long line)
    {
        return new_log().find("ERR_@ File " + std::string(source) + " Line " + std::to_string(line)) !=
               std::string::npos;
    }
    bool nothing_reported() { return new_log().find("ERR_@") == std::string::npos; }

    // Maps the flags as the boot does: a severe error then ends the process.
    void arm_shutdown() { sys_map_logbook(rdsk_logbook()); }

    size_t mark_ = 0;
};

// A test of what is done with the board slots: they start and end empty.
class SlotsTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        clear_slots();
    }
    void TearDown() override
    {
        clear_slots();
        LoggedTest::TearDown();
    }
    static void clear_slots()
    {
        for (BoardSlot &s : Sys_SlotArray)
            s = BoardSlot{};
    }
    void set_long_name(const std::string &name)
    {
        uint8_t *p = rdsk_runparms() + RUNPARMS_LONG_NAME;
        memset(p, 0, RUNPARMS_LONG_NAME_LEN);
        memcpy(p, name.data(), name.size());
    }
};

} // namespace run_test
