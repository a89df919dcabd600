// The upload end to end on the real device server ("-qem") on the default rack: the link
// job runs a test whose time history stores two generators on the PC card; once
// the run has stopped the test library uploads the data set, which must equal, byte for
// byte, the consolidation of the card's component files copied from the device tree, and
// stay equal through the translation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string.h>

#include <filesystem>
#include <sstream>

#include "kivfiles.h"
#include "kivmstack.h"
#include "linkjob.h"
#include "qemfixture.h"
#include "qemwud.h"
#include "vesk/testing/ramdisk_image.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace fs = std::filesystem;

namespace {

// The channel setup handed to the link job: two channels a and b, each with ChanDataType 32, 1000
// samples per second and a -10 to 10 V range, and a time history TH1 of prefix MS_TIMHIS that
// takes both as Int16.
const char kSetup[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
                      "[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
                      "[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\nInputCh_2=b\nDataType=Int16\n";

// The test's batch: two generators into one Int16 time history, on the PC card or in the
// RAM disk only.
std::string batch(bool card) {
    // The engine profile is created first because every later Dev and Mod line sets a field on
    // %engine.0.
    std::vector<std::string> l = {"SHL_set engine.0 (PROF_create)"};
    // Generator a is a sine with scale 2, offset 1 and a period of 8 samples; b is a square with
    // scale 3, offset 0.5 and a period of 4.
    const struct {
        const char *id, *mode, *scale, *offset, *period;
    } gens[] = {{"a", "Sine", "2", "1", "8"}, {"b", "Square", "3", "0.5", "4"}};
    // n numbers the devices in the order of gens, so a becomes Dev0 and b Dev1; NumDevices 2 below
    // must match this count.
    int n = 0;
    for (const auto &g : gens) {
        const std::string v = g.id;
        for (const std::string &x :
             {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " onode.0 (LINX_create)",
              "PROF_set %" + v + " odtype.0 32", "PROF_set %" + v + " ID.0 " + v, "PROF_set %" + v + " SampleRate 1000",
              "PROF_set %" + v + " FSMin -10", "PROF_set %" + v + " FSMax 10", "PROF_set %" + v + " FGMode " + g.mode,
              "PROF_set %" + v + " Scale " + g.scale, "PROF_set %" + v + " Offset " + g.offset,
              "PROF_set %" + v + " PeriodSamples " + g.period, "PROF_set %" + v + " Drift 0",
              "PROF_set %" + v + " Decay 1", "PROF_set %" + v + " DutyCycle 50", "PROF_set %" + v + " Cycles 1000000",
              "PROF_set %engine.0 Dev" + std::to_string(n) + "Init (MODULE_address XDSIMFG)",
              "PROF_set %engine.0 Dev" + std::to_string(n) + "Profile %" + v})
            l.push_back(x);
        ++n;
    }
    // The time history reads the generators' onode.0 through PROF_get, so it comes after both
    // generator blocks; card only switches PCMStorage between 1 and 0.
    for (const char *x : {"SHL_set th (PROF_create)", "PROF_set %th ID TH1", "PROF_set %th NumInputChs 2",
                          "PROF_set %th inode.0 (PROF_get %a onode.0)", "PROF_set %th inode.1 (PROF_get %b onode.0)",
                          "PROF_set %th SampleRate 1000", "PROF_set %th DataType Int16", "PROF_set %th HaveTimeChan 0",
                          card ? "PROF_set %th PCMStorage 1" : "PROF_set %th PCMStorage 0", "PROF_set %th TriggerMode 0", "PROF_set %th TrackMinMax 0",
                          "PROF_set %th LabelDesc 0", "PROF_set %th Dim1Label Time", "PROF_set %th Dim1Units secs",
                          "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                          "PROF_set %engine.0 Mod0Profile %th", "PROF_set %engine.0 NumDevices 2",
                          "PROF_set %engine.0 NumModules 1", "PROF_set %engine.0 PipeFrameSize_5x 0",
                          "LINX_setup %engine.0"})
        l.push_back(x);
    // Each batch line ends in CRLF.
    std::string s;
    for (const std::string &x : l)
        s += x + "\r\n";
    return s;
}

// SetUp writes the boot files and the hd_ident state into the device root, then starts the rack
// and the server with -qem and the simulated timer.
class UploadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
        ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
        ASSERT_TRUE(rack_.start());
        ASSERT_TRUE(server_.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_TIMER", "running"}}));
        ASSERT_TRUE(server_.wait_log("veskserver running", std::chrono::seconds(120))) << server_.log();
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
        // Polls the link port up to 400 times, 50 ms apart (about 20 s), until it accepts; the
        // connection is closed at once and serves only as a readiness probe.
        int fd = -1;
        for (int i = 0; i < 400 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
            usleep(50000);
        ASSERT_GE(fd, 0) << server_.log();
        close(fd);
    }
    void TearDown() override {
        // Resets the test port so a later test does not reach this server's link port.
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
    }
    // root_ is declared before rack_ and server_ because their initializers take it, and members
    // are initialized in declaration order.
    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
};

TEST_F(UploadEndToEnd, UploadEqualsTheConsolidatedCardFiles) {
    Instance in;
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    // A host has no one to answer: information and questions are not shown.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1);

    std::ostringstream out;
    vesk::linkjob::Options o;
    // Each poll sleeps 20 ms, so 2000 polls allow about 40 s of stepping.
    o.step = [] { usleep(20000); };
    o.max_polls = 2000;
    o.out = &out;
    o.setup = kSetup;
    o.batch = batch(true);
    // -1 shows a failing check that the hook never ran the upload.
    int32_t uploaded = -1;
    std::vector<uint32_t> cardFiles;
    // Runs once the run has stopped; an empty return means success, while a message reports a
    // failure to the link job.
    o.after_stop = [&]() -> std::vector<std::string> {
        // The card's component files as a copy from the card would give them.
        fs::create_directories(in.path("cards"));
        // Starts at index 0 so the root wud00000.wuc is copied too; the first empty read ends the
        // loop, so a gap in the numbering or an empty file stops the copy there.
        for (uint32_t i = 0;; ++i) {
            char name[32];
            snprintf(name, sizeof name, "wud%05u.wuc", i);
            const std::string bytes = root_.read(std::string("/hd/Vesk/") + name);
            if (bytes.empty())
                break;
            qemfixture::writeAll(in.path("cards/") + name, bytes);
            cardFiles.push_back(static_cast<uint32_t>(bytes.size()));
        }
        if (!PQemMain->OpenNetwork())
            return {"the test library's node does not open"};
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("up.wud").c_str());
        // Uploads the whole data set to up.wud; 1 means success.
        uploaded = PQemMain->DoUpload_Main(nullptr, nullptr, 0, 1, path);
        PQemMain->CloseNetwork();
        return {};
    };
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();
    // At least the root and one component file, since the time history stores on the card.
    ASSERT_GE(cardFiles.size(), 2u) << out.str();
    std::string notices;
    // The host's notices are collected only to explain a failed expectation.
    for (const auto &n : in.host().notices())
        notices += n.text + "\n";
    EXPECT_EQ(uploaded, 1) << notices << "\nserver:\n" << server_.log();

    // DoWUCConsolidate writes the path of the file it builds into joined.
    char joined[1024] = "";
    EXPECT_EQ(PQemMain->DoWUCConsolidate(nullptr, in.path("cards").c_str(), joined), 1) << notices;
    const std::string upload = readAll(in.path("up.wud"));
    ASSERT_FALSE(upload.empty());
    EXPECT_EQ(upload, readAll(joined));
    // Both translate to the same bytes.
    PQemMain->WUDXlatMuxFrames(in.path("up.wud").c_str(), 1);
    PQemMain->WUDXlatMuxFrames(joined, 1);
    EXPECT_EQ(readAll(in.path("up.wud")), readAll(joined));
    // The translated bytes must differ from the raw upload, so the equality above is not just two
    // untouched copies.
    EXPECT_NE(readAll(joined), upload);
}

// Without card storage the upload is the device's RAM-disk data-set file, copied whole.
TEST_F(UploadEndToEnd, RamOnlyUploadIsTheDevicesDataSetFile) {
    Instance in;
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1);

    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [] { usleep(20000); };
    o.max_polls = 2000;
    o.out = &out;
    o.setup = kSetup;
    o.batch = batch(false);
    // With the card off, the time history also runs with PCMStorage 0.
    o.card = false;
    int32_t uploaded = -1;
    std::string name;
    o.after_stop = [&]() -> std::vector<std::string> {
        if (!PQemMain->OpenNetwork())
            return {"the test library's node does not open"};
        char path[1024];
        snprintf(path, sizeof path, "%s", in.path("up.wud").c_str());
        uploaded = PQemMain->DoUpload_Main(nullptr, nullptr, 0, 1, path);
        char first[256] = "";
        ChkKIVFileExists(&SharedGlobal, 1, first);
        name = first;
        PQemMain->CloseNetwork();
        return {};
    };
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server_.log();
    std::string notices;
    for (const auto &n : in.host().notices())
        notices += n.text + "\n";
    EXPECT_EQ(uploaded, 1) << notices << "\nserver:\n" << server_.log();
    // No component file 1 may appear on the card.
    EXPECT_TRUE(root_.read("/hd/Vesk/wud00001.wuc").empty());
    // The file came as the RAM-disk file's copy, not as a card stream.
    bool copied = false;
    // The hook text shows the copy path was taken.
    for (const auto &c : in.host().hookCalls())
        copied = copied || c.text.find("Upload KIV Test Data to Host PC") != std::string::npos;
    EXPECT_TRUE(copied);

    ASSERT_FALSE(name.empty());
    const std::string device = vesk::testing::ramdisk_file(root_.read("/dev/ramdisk"), "\\data\\" + name);
    // Offset 56 holds the 22-character identifier, so the file must be larger than the 184-byte
    // header.
    ASSERT_GT(device.size(), 184u) << name;
    EXPECT_EQ(device.substr(56, 22), "Kelto6130DataFile-v1.1");
    const std::string upload = readAll(in.path("up.wud"));
    // The sizes are compared first for a readable failure; the byte comparison goes through
    // EXPECT_TRUE so that gtest does not print both whole files.
    EXPECT_EQ(upload.size(), device.size());
    EXPECT_TRUE(upload == device);
    // A RAM data set is no card set: neither consolidated nor translated.
    PQemMain->WUDXlatMuxFrames(in.path("up.wud").c_str(), 1);
    EXPECT_TRUE(readAll(in.path("up.wud")) == device);
}

}  // namespace
