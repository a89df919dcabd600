// A device tree whose LogBook takes the log but not the flags: a reported error is logged
// with its source and line and the operation gives up, without the emergency shutdown
// that would end the test process. Death tests map the flags too where the shutdown is
// the point.
#pragma once

#include <string>

#include "applcatn/sysflags.h"
#include "store_fixture.h"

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

} // namespace run_test
