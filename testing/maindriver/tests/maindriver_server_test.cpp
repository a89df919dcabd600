// The main job's run through the test library's host functions against the real
// "veskserver -qem" on the default rack, the device's timer running: the job's setup
// initialises, runs and ends; the live values, the fetched and the consolidated data sets
// and the Yub file hold both generators. And the data-set check itself: each way a data set
// can fail the job is caught.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "kivmstack.h"
#include "maindriver.h"
#include "qemhost.h"
#include "qemmsmain.h"
#include "vesk/testing/server.h"

namespace {

using vesk::maindriver::kGenerators;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

// Copies the floats' raw bytes in host byte order into a string of size()*4 bytes, the form a
// channel keeps its samples in.
std::string floats(const std::vector<float> &v)
{
    return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float));
}

// A card data set holding both generators from the given samples on.
WudSet goodSet(uint32_t phaseA = 3, uint32_t phaseB = 1207, size_t n = 120)
{
    WudSet s;
    s.format = "KeltoVeskPCMDataFile-v1.1";
    uint32_t starts[] = {phaseA, phaseB};
    // Each generator's sequence is made from sample 0 up to start+n and its first start values are
    // dropped, so the channel holds n values beginning at that start; with phaseA 3 and n 120,
    // sequence(123) gives indices 3 to 122.
    for (int g = 0; g < 2; ++g) {
        const std::vector<float> all = kGenerators[g].sequence(starts[g] + n);
        const std::vector<float> v(all.begin() + starts[g], all.end());
        // The point count is set to n, so it agrees with the n*4 bytes of samples; the "points but
        // stores" case below relies on that agreement.
        s.channels.push_back({"TH1@" + std::string(kGenerators[g].id) + ".RN_1", 1, 201, 32, static_cast<uint32_t>(n), floats(v)});
    }
    return s;
}

TEST(MainJobDataSet, EachFaultOfADataSetIsCaught)
{
    // The unspoiled set, generator a from sample 3 and b from 1207, yields no error at all.
    EXPECT_TRUE(vesk::maindriver::check_data_set(goodSet()).empty());
    // A RAM data set and a suspect-marked channel still pass.
    WudSet ram = goodSet(0, 0);
    ram.format = "Kelto6130DataFile-v1.1";
    ram.channels[1].name = "#b.RN_1";
    EXPECT_TRUE(vesk::maindriver::check_data_set(ram).empty());

    // Each case spoils one thing in a fresh good set; its error text need only appear somewhere in
    // the joined errors, so other errors may come with it.
    struct Case {
        const char *what;
        void (*spoil)(WudSet &);
        const char *error;
    } cases[] = {
        {"another format", [](WudSet &s) { s.format = "Kelto6130DataFile-v1.0"; }, "not a Wud data set"},
        {"no channel b", [](WudSet &s) { s.channels.pop_back(); }, "no channel of generator b"},
        {"b under another name", [](WudSet &s) { s.channels[1].name = "TH1@bb.RN_1"; }, "no channel of generator b"},
        {"a without samples",
         [](WudSet &s) {
             // Samples and point count are both cleared so they still agree, and only the empty
             // channel is at fault.
             s.channels[0].samples.clear();
             s.channels[0].points = 0;
         },
         "holds no samples"},
        {"a's points disagree", [](WudSet &s) { s.channels[0].points += 1; }, "points but stores"},
        {"one value of b wrong",
         [](WudSet &s) {
             float f = 0.25f;
             // Overwrites b's value at index 60 (byte offset 240) with 0.25; with n 120 that lies
             // inside the channel, and the sample count stays correct.
             memcpy(s.channels[1].samples.data() + 4 * 60, &f, 4);
         },
         "does not hold the values of generator b"},
        {"a and b swapped", [](WudSet &s) { std::swap(s.channels[0].samples, s.channels[1].samples); },
         "does not hold the values of generator a"},
    };
    // A new set for each case keeps one case's spoiling from reaching the next.
    for (const Case &c : cases) {
        WudSet s = goodSet();
        c.spoil(s);
        const auto errors = vesk::maindriver::check_data_set(s);
        std::string all;
        for (const auto &e : errors)
            all += e + "\n";
        EXPECT_NE(all.find(c.error), std::string::npos) << c.what << ":\n" << all;
    }
}

class MainJobRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The empty .keep files make the card's Vesk and yub directories exist before the server
        // starts.
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
        ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
        // ... mounted as the PC card.
        ASSERT_TRUE(root_.write("/proc/mounts", "/dev/hda1 /hd vfat rw 0 0\n"));
        ASSERT_TRUE(rack_.start());
        // The server runs in the foreground with the simulated timer running, so the run advances
        // on its own.
        ASSERT_TRUE(server_.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_TIMER", "running"}}));
        ASSERT_TRUE(server_.wait_log("veskserver running", std::chrono::seconds(120))) << server_.log();
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
        int fd = -1;
        // Polls the link port up to 400 times at 50 ms, about 20 seconds; the probe connection is
        // closed at once and serves only to show the port accepts.
        for (int i = 0; i < 400 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
            usleep(50000);
        ASSERT_GE(fd, 0) << server_.log();
        close(fd);
        // mkdtemp fills in the X's in place, so the buffer itself becomes the work directory's
        // name, removed again in TearDown.
        char tmpl[] = "/tmp/mainjob.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work_ = tmpl;
    }
    void TearDown() override
    {
        // Stops the server only if it still runs, since a test may end with it gone.
        if (server_.running())
            server_.stop();
        std::error_code ec;
        if (!work_.empty())
            std::filesystem::remove_all(work_, ec);
    }
    vesk::maindriver::Options options()
    {
        vesk::maindriver::Options o;
        o.setup = std::string(VESK_SOURCE_DIR) + "/testing/mainjob/generators.qem";
        o.work = work_;
        o.install = work_ + "/install";
        std::string why;
        // Each call builds a fresh installation under the work directory; a failure is recorded
        // without ending the test, so options() still returns.
        EXPECT_TRUE(vesk::maindriver::make_installation(o.install, &why)) << why;
        o.libraries = vesk::maindriver::built_libraries();
        o.root = root_.root();
        o.yubinfo = std::string(VESK_BINARY_DIR) + "/platform/yub/yubinfo";
        // Each step sleeps 40 ms (40,000,000 ns) while the device's timer drives the run.
        o.step = [] {
            struct timespec t = {0, 40000000};
            nanosleep(&t, nullptr);
        };
        return o;
    }
    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string work_;
};

TEST_F(MainJobRun, TheGeneratorsRunThroughTheHostFunctions)
{
    vesk::maindriver::Options o = options();
    std::ostringstream out;
    o.out = &out;
    const vesk::maindriver::Result r = vesk::maindriver::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();
    EXPECT_EQ(r.fetched_set.format, "KeltoVeskPCMDataFile-v1.1");
    EXPECT_EQ(r.fetched_set.channels.size(), 2u) << out.str();
    EXPECT_FALSE(r.consolidated.empty());
    // The Yub file must report no damaged bytes after the job.
    EXPECT_NE(r.yubinfo_output.find("damage: 0 bytes"), std::string::npos) << r.yubinfo_output;
    // Any "ERR_" anywhere in the server log fails the run, not only errors of the main job.
    EXPECT_EQ(server_.log().find("ERR_"), std::string::npos) << server_.log();
    EXPECT_NE(server_.log().find("TEST_End"), std::string::npos) << server_.log();
}

// The device's PC card is not mounted, so its hardware is not the setup's: the
// initialisation, unattended, fails, and the reason the library kept from the screen is
// printed and named in the failure.
TEST_F(MainJobRun, AnInitialisationOnOtherHardwareSaysWhy)
{
    // Overwrites the mount table written in SetUp before the job starts, so the device sees no PC
    // card.
    ASSERT_TRUE(root_.write("/proc/mounts", ""));
    vesk::maindriver::Options o = options();
    std::ostringstream out;
    o.out = &out;
    const vesk::maindriver::Result r = vesk::maindriver::run(o);
    ASSERT_FALSE(r.ok) << out.str();
    const std::string why = "The current KIV hardware configuration differs from that defined in the setup.";
    EXPECT_NE(out.str().find("main job: not shown (information) <[[TEXT_CAP_QEM]]>QEM Message: "
                             "<[[TEXT_HARDNOVERIFY]]>" +
                             why),
              std::string::npos)
        << out.str();
    std::string errors;
    for (const std::string &e : r.errors)
        errors += e + "\n";
    // The code 0 returned by the initialisation and the text the library kept from the screen must
    // both reach the result's errors.
    EXPECT_NE(errors.find("TAPI_Test_Initialize failed with code 0; the library said:"), std::string::npos) << errors;
    EXPECT_NE(errors.find(why), std::string::npos) << errors;
}

// The desktop program initialised the test and ended: a later run continues that test on the
// device without initialising it again.
TEST_F(MainJobRun, ContinuesTheTestAnotherProgramInitialised)
{
    vesk::maindriver::Options o = options();
    {
        qemhost::Host host;
        std::string error;
        ASSERT_TRUE(host.load(o.libraries, &error)) << error;
        host.loadAllMessages();
        host.installRecordingHooks();
        host.lockNetwork(o.address.c_str());
        ASSERT_EQ(chdir(work_.c_str()), 0);
        TAPI_Set_InstallDir(o.install.c_str());
        ASSERT_NE(TAPI_Instance_Create(), nullptr);
        EXPECT_EQ(TAPI_Setup_CommPrefs(o.address.c_str(), 5.0f, 61440), 1);
        EXPECT_EQ(TAPI_Setup_LoadFromPCFile(o.setup.c_str()), 1);
        // The batch path is set before the initialisation.
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "job.bat");
        EXPECT_EQ(TAPI_Test_Initialize(), 1);
        TAPI_Instance_Destroy();
        host.unload();
        // Returns to the build directory, as the block changed into the work directory.
        EXPECT_EQ(chdir(VESK_BINARY_DIR), 0);
    }
    // HasFailure also counts the non-fatal expectations inside the block, so the continued run is
    // skipped if the first initialisation went wrong.
    ASSERT_FALSE(HasFailure()) << server_.log();
    // The first "TEST_Initialized" is found now; the search from just after it at the end shows
    // that the continued run did not initialise the test again.
    const size_t inits = server_.log().find("TEST_Initialized");
    std::ostringstream out;
    o.out = &out;
    o.continue_test = true;
    const vesk::maindriver::Result r = vesk::maindriver::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();
    EXPECT_NE(out.str().find("continuing it"), std::string::npos) << out.str();
    // The continuing run must never call the initialisation host function.
    EXPECT_EQ(out.str().find("TAPI_Test_Initialize"), std::string::npos) << out.str();
    ASSERT_NE(inits, std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("TEST_Initialized", inits + 1), std::string::npos) << server_.log();
    EXPECT_EQ(r.fetched_set.channels.size(), 2u) << out.str();
}

} // namespace
