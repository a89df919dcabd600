// The program prepares a test as a user's script has it do, headless, against the real
// device server on the simulated default rack: link preferences, a setup of two
// generators stored by a time history, the test initialised, the prepared setup saved.
// The log beside the batch says "OK", the program exits 0, and the device holds the
// initialised test.
#include <fcntl.h>

#include "qemms_process.h"
#include "qemrun_fixture.h"
#include "vesk/testing/qem_item_fixture.h"
#include "vesk/testing/server.h"

namespace {

using qemfixture::Instance;
using qemrun::TestRun;

class ProgramBatch : public TestRun {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qemmsjob.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
    }
    void TearDown() override {
        TestRun::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }
    // The setup of the job: the rack's hardware as the device reports it, the generators
    // and the time history on the PC card.
    void writeSetup(const std::string &path) {
        Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
        ASSERT_TRUE(in.loaded()) << in.error();
        IopSetTestPort(KIV_LINK_PORT);
        ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));
        std::filesystem::copy_file(in.path("run.qem"), path);
    }
    std::string scratch_;
};

TEST_F(ProgramBatch, PreparesTheTestAndSaysOK) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    const std::string setup = scratch_ + "/generators.qem";
    ASSERT_NO_FATAL_FAILURE(writeSetup(setup));
    const std::string job = scratch_ + "/job.bat";
    qemfixture::writeAll(job, "Set_ExitQEM=OnOK\nCommPrefs=127.0.0.1 5 61440\nOpenSetup=" + setup +
                                  "\nInitTest=*\nSaveSetup=" + scratch_ + "/prepared.qem\n");
    const qemmstest::Result r = qemmstest::runQemms(scratch_, {"-w " + scratch_, "-b " + job});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(qemmstest::readFile(scratch_ + "/job.log"), "OK") << r.output;
    EXPECT_NE(r.output.find("batch: InitTest=*: done"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[warning]"), std::string::npos) << r.output;
    // The prepared setup is the job's, saved where the batch said.
    const std::string prepared = qemmstest::readFile(scratch_ + "/prepared.qem");
    EXPECT_NE(prepared.find("FGMode=Sine"), std::string::npos);
    EXPECT_NE(prepared.find("PCMStorage=1"), std::string::npos);
    // What the program printed and the files it wrote for a person carry no message keys,
    // and none of them has a Windows path for its name.
    EXPECT_EQ(r.output.find("<[["), std::string::npos) << r.output;
    EXPECT_EQ(qemmstest::readFile(scratch_ + "/LoadQEM.log").find("<[["), std::string::npos);
    EXPECT_EQ(qemtest::namesWithBackslash(scratch_), std::vector<std::string>{});
    // The device logged the initialised test of the setup the batch opened.
    EXPECT_NE(server_.log().find("TEST_Initialized"), std::string::npos) << server_.log();
}

// The device's hardware is no longer the setup's (its PC card is not mounted): the batch
// fails at InitTest, and what batch mode kept from the screen is printed, so that the
// script's caller learns why. The log keeps its form.
TEST_F(ProgramBatch, AnInitTestOnOtherHardwareSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    const std::string setup = scratch_ + "/generators.qem";
    ASSERT_NO_FATAL_FAILURE(writeSetup(setup));
    ASSERT_TRUE(root_.write("/proc/mounts", ""));
    const std::string job = scratch_ + "/job.bat";
    qemfixture::writeAll(job, "Set_ExitQEM=OnOK\nCommPrefs=127.0.0.1 5 61440\nOpenSetup=" + setup + "\nInitTest=*\n");
    const qemmstest::Result r = qemmstest::runQemms(scratch_, {"-w " + scratch_, "-b " + job});
    EXPECT_EQ(qemmstest::readFile(scratch_ + "/job.log"), "Fail\nInitTest\n") << r.output;
    const size_t why = r.output.find("batch: The current KIV hardware configuration differs from that defined in the "
                                     "setup.\n");
    const size_t failed = r.output.find("batch: InitTest=*: failed");
    ASSERT_NE(why, std::string::npos) << r.output;
    EXPECT_LT(why, failed) << r.output;
    EXPECT_EQ(r.output.find("<[["), std::string::npos) << r.output;
}

// A CommPrefs to an address where no device answers fails, and the program says which
// address could not be opened and the link's reason; the log keeps its form.
TEST(ProgramBatchLink, ACommPrefsThatReachesNoDeviceSaysWhy) {
    const bool ownNetwork = vesk::testing::enter_private_network() == 0;
    struct Case {
        const char *what, *address, *reason;
        bool needsOwnNetwork; // the connection must not leave the machine
    };
    const Case cases[] = {
        {"nothing listens on the link's port of loopback", "127.0.0.1", "Connection refused", false},
        // A name no host can have: the resolver refuses it without asking a name server.
        {"a name that is no host's", "no!device", "Unknown host", false},
        {"no route leads to the address", "192.0.2.1", "Network is unreachable", true},
    };
    for (const Case &c : cases) {
        if (c.needsOwnNetwork && !ownNetwork)
            continue;
        char tmpl[] = "/tmp/qemmsjob.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string scratch = tmpl;
        const std::string job = scratch + "/job.bat";
        const std::string value = std::string(c.address) + " 5 61440";
        qemfixture::writeAll(job, "Set_ExitQEM=OnOK\nCommPrefs=" + value + "\n");
        const qemmstest::Result r = qemmstest::runQemms(scratch, {"-w " + scratch, "-b " + job});
        EXPECT_NE(r.output.find("batch: CommPrefs=" + value + ": failed: SetKIVCommPrefs could not open " +
                                c.address + ": " + c.reason + "\n"),
                  std::string::npos)
            << c.what << "\n"
            << r.output;
        EXPECT_EQ(qemmstest::readFile(scratch + "/job.log"), "Fail\nCommPrefs\n") << c.what;
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
}

} // namespace
