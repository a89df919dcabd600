// A whole test driven through the test library's C functions against the real device
// server ("-qem") on the default rack, with the loop timer and the master clock stepped
// by the test while the library waits: two generators stored by a time history are
// initialised with card storage, previewed, run, looked at, stopped, fetched back and
// ended; then the single commands, a No at the initialisation's last question that leaves
// the card and the RAM disk their files, and the digital I/O configuration of a lite
// edition refused.
#include "qemrun_fixture.h"

#include "kivfiles.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemrun::TestRun;
using qemrun::told;

namespace {

TEST_F(TestRun, InitialisePreviewRunStopEnd) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    // A host has no one to answer: information and questions are not shown.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));

    // No remote control for this test: in batch mode its question is not asked and the
    // answer is No.
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    TGenKIVRunState s = runState();
    EXPECT_EQ(s.TestInitialized, 1u);
    EXPECT_EQ(s.RunPreview + s.RunStarted, 0u);
    const uint16_t first = runNumber();

    ASSERT_EQ(TAPI_Test_RunPreview(), 1) << told(in);
    EXPECT_EQ(runState().RunPreview, 1u);
    // The run stops the preview first and counts one run more.
    ASSERT_EQ(TAPI_Test_RunStart("e2e run"), 1) << told(in);
    s = runState();
    EXPECT_EQ(s.RunStarted, 1u);
    EXPECT_EQ(s.RunPreview, 0u);
    EXPECT_EQ(runNumber(), first + 1);

    TSpeKIVTestStatus status{};
    TGenKIVRunState request{};
    long dataSize = -1;
    ASSERT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &dataSize), 1);
    EXPECT_EQ(request.RunStarted, 1u);
    // Running: the setup copy is not fetched; the end is refused.
    EXPECT_EQ(TAPI_Test_GetSetupFile(in.path("copy.qem").c_str()), 0);
    EXPECT_EQ(TAPI_Test_End(), 0);

    ASSERT_EQ(TAPI_Test_RunStop(), 1) << told(in);
    s = runState();
    EXPECT_EQ(s.RunStarted + s.RunPreview + s.PostRunTasks, 0u);
    EXPECT_EQ(s.TestInitialized, 1u);
    // The run was stored on the card, whose root file the stop waited for.
    TSpeKIVTestStatus stopped{};
    ASSERT_EQ(TAPI_GetKIV_TestStatus(&stopped, &request, &dataSize), 1);
    EXPECT_NE(stopped.PCMConfig[0], 0) << "the test stores on the PC card";
    EXPECT_TRUE(std::filesystem::exists(root_.path("/hd/Vesk/wud00000.wuc")));

    ASSERT_EQ(TAPI_Test_GetSetupFile(in.path("copy.qem").c_str()), 1) << told(in);
    const std::string copy = readAll(in.path("copy.qem"));
    EXPECT_NE(copy.find("Prefix=MS_TIMHIS"), std::string::npos) << copy;

    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
    EXPECT_EQ(runState().TestInitialized, 0u);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();

    // Again under remote control through the processor board's lines: a preview from
    // here is refused, and the end suspends the remote control first. Batch mode switches
    // it on only by the setting, never by a question.
    SharedGlobal.RemoteControlMode = 1;
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    SharedGlobal.RemoteControlMode = 2;
    TSpeKIVTestStatus remote{};
    ASSERT_EQ(TAPI_GetKIV_TestStatus(&remote, &request, &dataSize), 1);
    EXPECT_EQ(remote.RunParms[4], 1);
    EXPECT_EQ(remote.RunParms[6], 0);
    EXPECT_EQ(TAPI_Test_RunPreview(), 0);
    EXPECT_EQ(runState().RunPreview, 0u);
    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
    EXPECT_EQ(runState().TestInitialized, 0u);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

TEST_F(TestRun, SingleCommands) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();

    float rate = 0;
    ASSERT_EQ(TAPI_GetKIV_Rate(&rate), 1) << server_.log();
    EXPECT_EQ(rate, 100000.0f);
    ASSERT_EQ(TAPI_SetKIV_ResetOpts(1, 0), 1);
    int32_t a = -1, b = -1;
    ASSERT_EQ(TAPI_GetKIV_ResetOpts(&a, &b), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    ASSERT_EQ(TAPI_SetKIV_AOMInvertOption(1), 1);
    int32_t invert = 0;
    ASSERT_EQ(TAPI_GetKIV_AOMInvertOption(&invert), 1);
    EXPECT_EQ(invert, 1);
    ASSERT_EQ(TAPI_SetKIV_DigitalOutMask(0x0300), 1) << server_.log();
    uint16_t mask = 0;
    ASSERT_EQ(TAPI_GetKIV_DigitalOutMask(&mask), 1);
    EXPECT_EQ(mask, 0x0300);
    // The clock: in batch mode the question takes Yes.
    EXPECT_EQ(TAPI_SetKIV_Clock(), 1) << server_.log();
    // The device's log.
    EXPECT_EQ(TAPI_GetKIV_LogFile(in.path("device.qem").c_str()), 1) << server_.log();
    EXPECT_TRUE(std::filesystem::exists(in.path("device.qem")));
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

// What a user is told of the boards' firmware (the message of each board, the question
// that offers the instructions), and the steps of the instructions file.
struct FirmwareTold {
    std::vector<std::string> boxes;
    std::vector<std::string> steps;
};

FirmwareTold firmwareTold(Instance &in) {
    FirmwareTold t;
    for (const auto &n : in.host().notices())
        if (n.text.find("firmware") != std::string::npos)
            t.boxes.push_back(n.text);
    const std::string file = readAll(in.path("Vesk_FirmwareUpdateInfo.txt"));
    for (size_t at = file.find("Step #"); at != std::string::npos; at = file.find("Step #", at + 1))
        t.steps.push_back(file.substr(at, file.find('\n', at) - at));
    return t;
}

// The stock rack carries the firmware this desktop requires: a user who queries its
// hardware and initialises a test is told nothing of firmware (no batch mode: every box
// the library shows is recorded).
TEST_F(TestRun, TheStockRackAsksForNoFirmwareUpdate) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));
    FirmwareTold t = firmwareTold(in);
    EXPECT_EQ(t.boxes, std::vector<std::string>{});
    EXPECT_EQ(t.steps, std::vector<std::string>{});
    in.host().clearRecords();
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    EXPECT_EQ(runState().TestInitialized, 1u);
    EXPECT_EQ(firmwareTold(in).boxes, std::vector<std::string>{});
    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
}

// The update path on the rack that keeps the old firmware: each board is told with the
// version it needs, the instructions file carries a step for each, and the user is asked
// whether to read it. The DIO board's v2.1 is newer than the required v1.5, but a version
// of another major number does not satisfy the requirement.
TEST_F(TestRun, OldFirmwareIsToldWithItsUpdates) {
    ASSERT_NO_FATAL_FAILURE(boot(
        std::filesystem::path(vesk::testing::RackProcess::default_rack()).replace_filename("oldfirmware.rack")));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
    ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << told(in);
    const FirmwareTold t = firmwareTold(in);
    ASSERT_EQ(t.boxes.size(), 3u) << told(in);
    EXPECT_NE(t.boxes[0].find("(v1.0) loaded on card (QXBRG.02-1)"), std::string::npos) << t.boxes[0];
    EXPECT_NE(t.boxes[0].find("required version (v1.1)"), std::string::npos) << t.boxes[0];
    EXPECT_NE(t.boxes[1].find("(v2.1) loaded on card (QXDIO.01-4)"), std::string::npos) << t.boxes[1];
    EXPECT_NE(t.boxes[1].find("required version (v1.5)"), std::string::npos) << t.boxes[1];
    EXPECT_NE(t.boxes[2].find("There are 2 board firmware updates required"), std::string::npos) << t.boxes[2];
    EXPECT_EQ(t.steps, (std::vector<std::string>{
                           "Step #1. Board ID <Brg_3> [SN=QXBRG.02-1] : Update firmware from <v1.0> to <v1.1> using "
                           "file <Vesk/BRG_V1_1.efd>.",
                           "Step #2. Board ID <DIO_5> [SN=QXDIO.01-4] : Update firmware from <v2.1> to <v1.5> using "
                           "file <Vesk/DIO_V1_5.efd>."}));
}

// A test stored on the PC card, whose card and RAM disk still hold the last test's
// files, with a channel nobody uses: Yes to the card's purge and No to the unused channel
// leave the card and the RAM disk with their files; Yes to both purges and deletes them.
TEST_F(TestRun, ANoAtTheLastQuestionKeepsTheCardAndItsFiles) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));
    std::string text = readAll(in.path("run.qem"));
    const std::string count = "NumChanItems=2";
    ASSERT_NE(text.find(count), std::string::npos);
    text.replace(text.find(count), count.size(), "NumChanItems=3");
    text += "[ChanItem_3]\nPrefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=u\nConnector=n/a\nSampleRate=1000\n"
            "FS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=1\nOffset=0\nPeriodSamples=100\n\n";
    qemfixture::writeAll(in.path("unused.qem"), text);
    ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("unused.qem").c_str()), 1) << in.log();
    SharedGlobal.VerifyCtrlStep = 0;
    SharedGlobal.VerifyInitPCMPurge = 1;
    SharedGlobal.UnusedChanWarnMode = 1;
    SharedGlobal.RemoteControlMode = 0;
    auto ramDiskFile = [](const char *path) {
        void *data = nullptr;
        uint32_t size = 0;
        std::string out;
        if (NetNodePrefOpen(&SharedGlobal, 1) == 0) {
            if (MemBufFromKIVFile(&SharedGlobal, &data, &size, path))
                out.assign(static_cast<const char *>(data), size);
            NetNodeClose(&SharedGlobal);
        }
        free(data);
        return out;
    };
    struct Case {
        const char *name;
        int unusedAnswer;
        int result;
    } cases[] = {
        {"No to the unused channel", QEM_ANSWER_NO, 0},
        {"Yes to both", QEM_ANSWER_YES, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = "the last test's data";
        // The last test's data set on the card: its root file and a component.
        const std::string card(100, 'a');
        ASSERT_TRUE(root_.write("/hd/Vesk/wud00000.wuc", card));
        ASSERT_TRUE(root_.write("/hd/Vesk/wud00001.wuc", card));
        ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
        ASSERT_EQ(MemBufToKIVFile(&SharedGlobal, old.data(), static_cast<uint32_t>(old.size()), "\\data\\old.dat"), 1);
        NetNodeClose(&SharedGlobal);
        in.host().clearRecords();
        in.host().scriptAnswers({QEM_ANSWER_YES, c.unusedAnswer});
        EXPECT_EQ(TAPI_Test_Initialize(), c.result) << told(in);
        std::vector<std::string> asked;
        for (const auto &n : in.host().notices())
            asked.push_back(n.text);
        ASSERT_EQ(asked.size(), 2u) << told(in);
        // The hardware library's text, by its key here.
        EXPECT_NE(asked[0].find("TEXT_PCMCIA_PURGE"), std::string::npos) << asked[0];
        EXPECT_NE(asked[1].find("There are 1 channels defined that are not used"), std::string::npos) << asked[1];
        for (const char *file : {"/hd/Vesk/wud00000.wuc", "/hd/Vesk/wud00001.wuc"})
            EXPECT_EQ(readAll(root_.path(file)) == card, c.result == 0) << file;
        EXPECT_EQ(ramDiskFile("\\data\\old.dat"), c.result ? std::string() : old);
        EXPECT_EQ(runState().TestInitialized, static_cast<uint32_t>(c.result));
    }
    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

TEST_F(TestRun, DigitalIORefusedOnALiteEdition) {
    // The default rack with a processor board of the lite edition.
    std::string rack = readAll(vesk::testing::RackProcess::default_rack());
    const size_t at = rack.find("SN-1001");
    ASSERT_NE(at, std::string::npos);
    rack.replace(at, 7, "VL-1001");
    const std::string lite = root_.path("/lite.rack");
    qemfixture::writeAll(lite, rack);
    ASSERT_NO_FATAL_FAILURE(boot(lite));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
    in.host().clearRecords();
    uint16_t mask = 0;
    EXPECT_EQ(TAPI_GetKIV_DigitalOutMask(&mask), 0);
    EXPECT_EQ(TAPI_SetKIV_DigitalOutMask(1), 0);
    int refusals = 0;
    for (const auto &n : in.host().notices())
        refusals += n.text.find("not applicable for the Vesk-Lite") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refusals, 2);
}

} // namespace
