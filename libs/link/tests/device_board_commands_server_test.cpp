// The link library's per-board commands against the real device server ("-qem") on the
// rack with one board of every simulated kind: parameter blocks, sample buffers, re-zero
// lists, board set-ups, the register boards' set-ups and the smart modules of the HLS board.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kivboards.h"
#include "kivparms.h"
#include "qemlists.h"
#include "sim/devices.h"
#include "vesk/testing/link_device.h"

namespace {

class BoardCommands : public vesk::testing::LinkDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(open());
    }
    void TearDown() override
    {
        DevListDest(&devices_);
        LinkDeviceTest::TearDown();
    }
    static std::string pattern(size_t n, int seed)
    {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<char>(i * 13 + seed);
        return b;
    }
    // A low level register image the board takes: decimations 1 and 1, every channel's
    // offset DAC at 2048 and gain DAC at 4032.
    static std::vector<uint8_t> low_level_image()
    {
        std::vector<uint8_t> image(KIV_LOLEVCONFIG_SIZE, 0);
        image[2] = 1;
        image[4] = 1;
        for (int ch = 0; ch < 8; ++ch) {
            uint8_t *c = image.data() + 15 + 10 * ch;
            c[4] = 0x00, c[5] = 0x08;
            c[6] = 0xC0, c[7] = 0x0F;
        }
        return image;
    }
    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    _devList *devices_ = nullptr;
};

// 'T': a channel's block as the boot left it, with a new zero value, is stored and read
// back; the next channel keeps its own.
TEST_F(BoardCommands, BridgeBlocksRoundTrip)
{
    std::string block(KIV_BRIDGE_XDCR_SIZE, '\0'), other(KIV_BRIDGE_XDCR_SIZE, '\0');
    ASSERT_EQ(GetBridgeXdcrParms(comm(), "Brg_3.c02", block.data()), 1) << notices();
    ASSERT_EQ(GetBridgeXdcrParms(comm(), "Brg_3.c03", other.data()), 1) << notices();
    const float zero = 0.25f;
    memcpy(block.data() + 416, &zero, 4);
    ASSERT_EQ(SetBridgeXdcrParms(comm(), "Brg_3.c02", block.data()), 1) << notices();
    std::string back(KIV_BRIDGE_XDCR_SIZE, '\0');
    ASSERT_EQ(GetBridgeXdcrParms(comm(), "Brg_3.c02", back.data()), 1) << notices();
    EXPECT_EQ(back, block);
    ASSERT_EQ(GetBridgeXdcrParms(comm(), "Brg_3.c03", back.data()), 1);
    EXPECT_EQ(back, other);
    EXPECT_TRUE(server_.running());
}

// 'A' and 'S'/'s': a bridge channel's amplifier block as the boot left it is taken back
// and reads the same; the bridge group starts and stops.
TEST_F(BoardCommands, AmplifierBlockAndStarts)
{
    std::string block(20, '\0'), back(20, '\0');
    ASSERT_EQ(GetBridgeAmplParms(comm(), "Brg_3.c02", block.data()), 1) << notices();
    ASSERT_EQ(SetBridgeAmplParms(0, comm(), "Brg_3.c02", block.data()), 1) << notices();
    ASSERT_EQ(GetBridgeAmplParms(comm(), "Brg_3.c02", back.data()), 1) << notices();
    EXPECT_EQ(back, block);
    DevListAdd(&devices_, "Brg_3", 0, 0x0007u);
    EXPECT_EQ(StartGrpBridgeADC(comm(), 1, devices_, 0), 1) << notices();
    EXPECT_EQ(StopGrpBridgeADC(comm(), 1, devices_), 1) << notices();
    EXPECT_TRUE(server_.running());
}

// 'V': started one sample at a time, with their amplifier blocks set (centred), the
// bridge's channels located by mode 2 read the rack's inputs: 0.5 V on channel 1 and
// 2.5 V on channel 3.
TEST_F(BoardCommands, BridgeLiveValuesAreTheSimulatedInputs)
{
    DevListAdd(&devices_, "Brg_3", 0, 0x0005u);
    ASSERT_EQ(StartGrpBridgeADC(comm(), 1, devices_, 0), 1) << notices();
    // One setting command for both channels: mode 2 locates the channels it named.
    char zero[2][20] = {};
    _ptrList *blocks = nullptr;
    PtrListAdd(&blocks, zero[0]);
    PtrListAdd(&blocks, zero[1]);
    const int set = SetBridgeGrpAmplParms(0, comm(), 1, devices_, blocks);
    PtrListDest(&blocks);
    ASSERT_EQ(set, 1) << notices();
    const struct {
        const char *connector;
        float volts;
    } kInputs[] = {{"Brg_3.c01", 0.5f}, {"Brg_3.c03", 2.5f}};
    for (const auto &in : kInputs) {
        float v = -99;
        ASSERT_EQ(GetBridgeVoltage(comm(), in.connector, 2, &v), 1) << in.connector << notices();
        EXPECT_NEAR(v, in.volts, 0.05f) << in.connector;
    }
    EXPECT_EQ(StopGrpBridgeADC(comm(), 1, devices_), 1) << notices();
}

// 'V' on five and on eight bridge channels started together, as a group meter starts them:
// with their scaling taken (no centring) the located inputs are the rack's (0.5, 1.5 and
// 2.5 V on the first three, none on the others); centred to a full scale of -1 to 1 V their
// values are read again. Every value is a number: the library tells of no illegal value.
TEST_F(BoardCommands, BridgeGroupsOfFiveAndEightReadLegalValues)
{
    for (int n : {5, 8}) {
        SCOPED_TRACE(n);
        host_.clearRecords();
        _devList *devices = nullptr;
        DevListAdd(&devices, "Brg_3", 0, (1u << n) - 1);
        std::vector<std::array<float, 5>> amplifier(static_cast<size_t>(n), {-1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
        _ptrList *blocks = nullptr;
        for (auto &b : amplifier)
            PtrListAdd(&blocks, b.data());
        ASSERT_EQ(StartGrpBridgeADC(comm(), 1, devices, 0), 1) << notices();
        std::vector<float> values(static_cast<size_t>(n), -99.0f);
        EXPECT_EQ(SetBridgeGrpAmplParms(0, comm(), 1, devices, blocks), 1) << notices();
        EXPECT_EQ(GetBridgeGrpVoltages(comm(), n, nullptr, 1, devices, 2, values.data()), 1) << notices();
        for (int ch = 0; ch < n; ++ch)
            EXPECT_NEAR(values[static_cast<size_t>(ch)], ch < 3 ? 0.5f + ch : 0.0f, 0.05f) << ch;
        EXPECT_EQ(SetBridgeGrpAmplParms(1, comm(), 1, devices, blocks), 1) << notices();
        std::fill(values.begin(), values.end(), -99.0f);
        EXPECT_EQ(GetBridgeGrpVoltages(comm(), n, nullptr, 1, devices, 1, values.data()), 1) << notices();
        for (int ch = 0; ch < n; ++ch)
            EXPECT_TRUE(std::isfinite(values[static_cast<size_t>(ch)])) << ch;
        EXPECT_EQ(notices(), "");
        EXPECT_EQ(StopGrpBridgeADC(comm(), 1, devices), 1) << notices();
        PtrListDest(&blocks);
        DevListDest(&devices);
    }
    EXPECT_TRUE(server_.running());
}

// 'a' 13 request 2, 'C' and 'c' on the bridge: the channel report, a shunt calibration of
// two channels whose entries come back, and a shunt installed from a selector word.
TEST_F(BoardCommands, BridgeReportAndShunts)
{
    std::vector<char> report(2048, '\0');
    ASSERT_EQ(ReadBridgeChanInfo(comm(), "Brg_3.c01", static_cast<uint32_t>(report.size()), report.data()), 1)
        << notices();
    EXPECT_NE(report[0], '\0');
    DevListAdd(&devices_, "Brg_3", 0, 0x0003u);
    _shuntparms r[2] = {};
    for (_shuntparms &p : r) {
        p.Shunt = 1;
        p.SettingValue = 1.0f;
    }
    ASSERT_EQ(BridgeGrpCalShunt(comm(), 2, 1, devices_, r), 1) << notices();
    for (const _shuntparms &p : r)
        EXPECT_TRUE(std::isfinite(p.Shunted) && std::isfinite(p.Unshunted) && std::isfinite(p.Reference));
    _devList *one = nullptr;
    DevListAdd(&one, "Brg_3", 0, 0x0004u);
    const uint32_t setting = 0xFFFFFFFEu;  // resistor 2, the negative direction
    EXPECT_EQ(GenXdcrShuntsInstall(comm(), 13, 1, 1, one, &setting), 1) << notices();
    DevListDest(&one);
    EXPECT_TRUE(server_.running());
}

// 'B' on the bridge once its set-up is sent: the transducer records of channels 1 and 2
// with a rate of 1000/s, the channels started in frame mode and centred; each channel's
// samples raw (the board's counts of the rack's constant input) and scaled (its volts:
// 0.5 V and 1.5 V).
TEST_F(BoardCommands, BridgeSampleBuffersAfterItsSetUp)
{
    const struct {
        const char *connector;
        float volts;
    } kChannels[] = {{"Brg_3.c01", 0.5f}, {"Brg_3.c02", 1.5f}};
    const float rate = 1000.0f;
    for (const auto &c : kChannels) {
        std::string block(KIV_BRIDGE_XDCR_SIZE, '\0');
        ASSERT_EQ(GetBridgeXdcrParms(comm(), c.connector, block.data()), 1) << notices();
        memcpy(block.data() + 80, &rate, 4);
        ASSERT_EQ(SetBridgeXdcrParms(comm(), c.connector, block.data()), 1) << notices();
    }
    DevListAdd(&devices_, "Brg_3", 0, 0x0003u);
    ASSERT_EQ(StartGrpBridgeADC(comm(), 1, devices_, 1), 1) << notices();
    char amplifier[2][20] = {};
    _ptrList *blocks = nullptr;
    PtrListAdd(&blocks, amplifier[0]);
    PtrListAdd(&blocks, amplifier[1]);
    const int centred = SetBridgeGrpAmplParms(1, comm(), 1, devices_, blocks);
    PtrListDest(&blocks);
    ASSERT_EQ(centred, 1) << notices();

    constexpr uint32_t kSamples = 50;
    int16_t counts[2] = {};
    for (size_t n = 0; n < std::size(kChannels); ++n) {
        const auto &c = kChannels[n];
        SCOPED_TRACE(c.connector);
        std::vector<int16_t> raw(kSamples, -1);
        ASSERT_EQ(GetBridgeBuff(comm(), c.connector, 1, kSamples, raw.data(), kSamples / rate), 1) << notices();
        std::vector<float> scaled(kSamples, -99.0f);
        ASSERT_EQ(GetBridgeBuff(comm(), c.connector, 0, kSamples, scaled.data(), kSamples / rate), 1) << notices();
        counts[n] = raw[0];
        EXPECT_GT(raw[0], 0);
        for (uint32_t i = 0; i < kSamples; ++i) {
            EXPECT_EQ(raw[i], raw[0]) << i;
            EXPECT_NEAR(scaled[i], c.volts, 0.001f) << i;
        }
    }
    // The counts follow the inputs (one board scale for both channels).
    EXPECT_EQ(counts[1], 3 * counts[0]);
    EXPECT_EQ(StopGrpBridgeADC(comm(), 1, devices_), 1) << notices();
    EXPECT_TRUE(server_.running());
}

// 'X' on the register boards: the high level board's divider and range registers (the
// divider register holds one less), the low level board's register image programmed
// through its mailbox, command by command.
TEST_F(BoardCommands, RegisterBoardSetUps)
{
    const std::string window = root_.path("/dev/mem");
    const uint8_t clock[KIV_HILEVCONFIG_SIZE] = {40, 0, 0x03, 0};
    ASSERT_EQ(HiLevConfigAll(comm(), "HiLev_1", clock), 1) << notices();
    EXPECT_EQ(sim_window_peek16(window, 0x8032), 39);
    EXPECT_EQ(sim_window_peek16(window, 0x9004), 0x0003);  // board number 1's block
    // The divider paces the board's scans and gives its channels their rate (without it
    // the device refuses the buffer): two of them started in frame mode deliver a group
    // buffer of raw counts, all 0 as the rack's board has no inputs.
    DevListAdd(&devices_, "HiLev_1", 0, 0x0003u);
    ASSERT_EQ(StartGrpHiLevADC(comm(), 1, devices_, 1), 1) << notices();
    std::vector<int16_t> counts(2 * 10, -1);
    ASSERT_EQ(GetHiLevGrpBuffers(comm(), 2, 1, devices_, 1, 10, counts.data(), 0.01f), 1) << notices();
    EXPECT_EQ(counts, std::vector<int16_t>(counts.size(), 0));
    EXPECT_EQ(StopGrpHiLevADC(comm(), 1, devices_), 1) << notices();

    const std::string transcript = "/dev/vesk/llb4.transcript";
    const size_t before = lines(root_.read(transcript)).size();
    std::vector<uint8_t> image = low_level_image();
    image[14] = 2;  // excitation
    ASSERT_EQ(LoLevConfigAll(comm(), "LoLev_4", image.data()), 1) << notices();
    // The whole image in the board's order: the switch block (9), the channel registers
    // (11), each channel's offset, gain and fine DACs, then excitation (13) and its
    // switches (12). (simrack logs each command as it begins, before its data bytes.)
    std::vector<std::string> expected = {"c9", "c11"};
    for (int ch = 0; ch < 8; ++ch)
        expected.insert(expected.end(), {"c8", "c7", "c8"});
    expected.insert(expected.end(), {"c13", "c12"});
    const std::vector<std::string> heard = lines(root_.read(transcript));
    ASSERT_GE(heard.size(), before);
    EXPECT_EQ(std::vector<std::string>(heard.begin() + static_cast<long>(before), heard.end()), expected);
    EXPECT_TRUE(server_.running());
}

// 'X' with a set-up the board cannot take: a divider of 0 and low level images with a
// decimation of 0 or a gain DAC off its grid are refused before the board runs, and the
// desktop hears the refusal instead of a success.
TEST_F(BoardCommands, RegisterBoardSetUpsTheBoardCannotTakeAreRefused)
{
    const std::vector<uint8_t> good = low_level_image();
    struct Case {
        const char *name;
        bool high;
        int at;       // image byte changed, -1 for none
        uint8_t value;
    } cases[] = {
        {"divider 0", true, -1, 0},
        {"decimation 0", false, 2, 0},
        {"gain DAC off its grid", false, 15 + 6, 0xC1},
    };
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal ends the exchange: each case has a control sub-link of its own.
        if (!first) {
            ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << server_.log();
        }
        first = false;
        int result;
        if (c.high) {
            const uint8_t clock[KIV_HILEVCONFIG_SIZE] = {0, 0, 0x03, 0};
            result = HiLevConfigAll(comm(), "HiLev_1", clock);
        } else {
            std::vector<uint8_t> image = good;
            image[c.at] = c.value;
            result = LoLevConfigAll(comm(), "LoLev_4", image.data());
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(server_.log().find("'X'"), std::string::npos) << server_.log();
        ControlLinkClose(shared_.get());
        EXPECT_TRUE(server_.running());
    }
}

// 'X' 3 with a valid image whose programming times out (the board's mailbox stops
// answering part way through): never answered as a success. The time-out is a severe
// fault of the device: it is logged, the device shuts down, and the desktop's call fails.
TEST_F(BoardCommands, ARegisterImageWhoseProgrammingTimesOutIsNoSuccess)
{
    const std::vector<uint8_t> image = low_level_image();
    // simrack takes the file's word at its next look and says so in "<file>.taken".
    const std::string mailbox = "/dev/vesk/llb4.mailbox";
    ASSERT_TRUE(root_.write(mailbox, "silent"));
    for (int i = 0; i < 500 && root_.read(mailbox + ".taken") != "silent"; ++i)
        usleep(10000);
    ASSERT_EQ(root_.read(mailbox + ".taken"), "silent");
    EXPECT_EQ(LoLevConfigAll(comm(), "LoLev_4", image.data()), 0);
    EXPECT_TRUE(server_.wait_log("ERR_TimeOut")) << server_.log();
    EXPECT_NE(server_.wait_exit(), -1) << server_.log();
}

// 'A' on the universal digital board with a group of every item kind: the blocks go
// word 1 (.di), word 2 (.pc), word 3 (.qd), bit by bit, as the device takes them, so each
// item's own block comes back through the per-connector form and the group reads them
// in the same order.
TEST_F(BoardCommands, UniversalDigitalMixedGroupKeepsEachItemsBlock)
{
    const char *kItems[] = {"UDB_6.qd01", "UDB_6.pc01A", "UDB_6.di01B", "UDB_6.di01A"};
    DevListAdd(&devices_, "UDB_6", 1, 0x3u);  // di01A, di01B
    devices_->mask[2] = 0x1u;                  // pc01A
    devices_->mask[3] = 0x1u;                  // qd01
    _devList *group = devices_;
    // The group's order: di01A, di01B, pc01A, qd01.
    const char *kOrder[] = {"UDB_6.di01A", "UDB_6.di01B", "UDB_6.pc01A", "UDB_6.qd01"};
    std::vector<std::string> blocks;
    _ptrList *list = nullptr;
    for (int i = 0; i < 4; ++i) {
        const float f[5] = {-10.0f * static_cast<float>(i + 1), 10.0f * static_cast<float>(i + 1),
                            static_cast<float>(i + 2), 0.25f * static_cast<float>(i), 0.25f * static_cast<float>(i)};
        blocks.emplace_back(reinterpret_cast<const char *>(f), sizeof f);
    }
    for (std::string &b : blocks)
        PtrListAdd(&list, b.data());
    const int set = SetUnivDigGrpAmplParms(comm(), 1, group, list);
    PtrListDest(&list);
    ASSERT_EQ(set, 1) << notices();
    for (const char *item : kItems) {
        SCOPED_TRACE(item);
        size_t n = 0;
        while (strcmp(kOrder[n], item) != 0)
            ++n;
        std::string back(20, '\0');
        ASSERT_EQ(GetUnivDigAmplParms(comm(), item, back.data()), 1) << notices();
        EXPECT_EQ(back, blocks[n]);
    }
    std::vector<std::string> read(4, std::string(20, '\0'));
    for (std::string &b : read)
        PtrListAdd(&list, b.data());
    const int got = GetUnivDigGrpAmplParms(comm(), 1, group, list);
    PtrListDest(&list);
    ASSERT_EQ(got, 1) << notices();
    EXPECT_EQ(read, blocks);
    EXPECT_TRUE(server_.running());
}

TEST_F(BoardCommands, RezeroListsAndBoardSetUps)
{
    DevListAdd(&devices_, "Brg_3", 0, 0x0003u);
    EXPECT_EQ(RezeroBridgeXdcrList(comm(), 1, devices_), 1) << notices();
    // 'b': the DIO board's three bank records, the universal digital board's power.
    std::string config;
    for (int bank = 0; bank < 3; ++bank)
        config += std::string(KIV_DIOCONFIG_SIZE, '\0');
    EXPECT_EQ(SetDioHardConfigParms(comm(), "DIO_5", config.data(), 3), 1) << notices();
    EXPECT_EQ(SetUdbPowerModes(comm(), "UDB_6.di01A", 0x1, 0x1), 1) << notices();
    EXPECT_TRUE(server_.running());
}

// 'k', 'w' and 'l' on the HLS board: a module's characterization block only for its own data
// kind (it begins with the module's serial number), none on an empty channel; the
// indicator lights of both modules set and read.
TEST_F(BoardCommands, SmartModulesOfTheHlsBoard)
{
    // The rack's modules: a strain module on channel 3, a thermocouple module on 6.
    const struct {
        const char *connector;
        uint32_t kind, bytes;
        const char *serial;  // null: no such data
    } kReads[] = {{"HLSS_7.c04", 1, 72, "SMSTRF1UA-1234"}, {"HLSS_7.c04", 5, 52, nullptr},
                  {"HLSS_7.c07", 5, 52, "SMITC1-1234"},    {"HLSS_7.c07", 1, 72, nullptr},
                  {"HLSS_7.c01", 1, 72, nullptr}};
    for (const auto &r : kReads) {
        SCOPED_TRACE(std::string(r.connector) + " kind " + std::to_string(r.kind));
        char block[72] = {};
        int32_t status = -1;
        ASSERT_EQ(HlssSmartCharDataRead(comm(), r.connector, r.kind, r.bytes, block, &status), 1) << notices();
        EXPECT_EQ(status, r.serial ? 1 : 0);
        if (r.serial) {
            EXPECT_EQ(std::string(block, strlen(r.serial)), r.serial);
        }
    }
    // 'w': the strain module takes a user text.
    int32_t written = -1;
    ASSERT_EQ(HlssSmartUserDataWrite(comm(), "HLSS_7.c04", "Left front axle", &written), 1) << notices();
    EXPECT_EQ(written, 1);
    DevListAdd(&devices_, "HLSS_7", 0, 0x0048u);
    uint32_t leds[2] = {0, 1};
    int32_t status = -1;
    ASSERT_EQ(HlssSmartLEDControl(comm(), 0, 2, 1, devices_, leds, &status), 1) << notices();
    EXPECT_EQ(status, 1);
    status = -1;
    ASSERT_EQ(HlssSmartLEDControl(comm(), 1, 2, 1, devices_, leds, &status), 1) << notices();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(server_.running());
}

} // namespace
