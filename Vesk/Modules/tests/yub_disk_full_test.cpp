// A full medium while a run writes its Yub file: the writer's disk-full flag must reach
// the error word of the LogBook, which the status request reads, not only the log.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/sysflags.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/datamode_fixture.h"

namespace {

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\nDataType=Float32\n";

ssize_t medium_full(int, const void *, size_t)
{
    errno = ENOSPC;
    return -1;
}

class YubDiskFull : public dm_test::EndToEndTest {};

TEST_F(YubDiskFull, SetsTheDiskFullBitOfTheErrorWord)
{
    ASSERT_NO_FATAL_FAILURE(device_files(nullptr, kSetupText));
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t ID TH1", "PROF_set %t NumInputChs 1",
                         "PROF_set %t inode.0 (PROF_get %a onode.0)", "PROF_set %t SampleRate 1000",
                         "PROF_set %t DataType Float32", "PROF_set %t PCMStorage 0",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                         "PROF_set %engine.0 Mod0Profile %t"});
    run_test::append(s, run_test::engine_lines(1, 1));
    batch(s);
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    // The error word as the boot maps it: the one the status request reads.
    arm_shutdown();
    ASSERT_EQ(sys_test_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull), 0u);

    // From here on the medium takes nothing more.
    e_YubServices full = *e_yub_services();
    full.write = medium_full;
    e_yub_set_services(&full);
    for (int i = 0; i < 250; ++i)
        pass(800);
    Test_stop();
    Test_end();
    EXPECT_NE(new_log().find("Output media full"), std::string::npos) << new_log();
    EXPECT_EQ(sys_test_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull), ERR_PCMDiskFull) << new_log();
}

} // namespace
