// The link library against the real device server ("-qem") on the rack with one board of
// every simulated kind: sample buffers ('B') of the smart-module and isolated thermocouple
// boards once their set-ups are sent, the low level board's channel set-ups, the counters'
// live values ('V') and buffers, and the firmware checks of the board queries with the
// fake module library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivparms.h"
#include "qemlists.h"
#include "vesk/testing/link_device.h"

namespace {

class BoardBuffers : public vesk::testing::LinkDeviceTest {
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
    _devList *group(const char *board, int word, uint32_t mask)
    {
        DevListDest(&devices_);
        DevListAdd(&devices_, board, word, mask);
        return devices_;
    }
    // A record with its rate float (and the words after it) set at `at`.
    static void put(std::vector<char> &r, size_t at, const std::vector<uint32_t> &words)
    {
        for (size_t i = 0; i < words.size(); ++i)
            memcpy(r.data() + at + 4 * i, &words[i], 4);
    }
    static uint32_t bits(float f)
    {
        uint32_t w;
        memcpy(&w, &f, 4);
        return w;
    }
    _devList *devices_ = nullptr;
};

// 'B' on the isolated thermocouple board after its records (10 samples a second) and a
// start of all its channels in frame mode: every sample of the channel asked for is the
// temperature of the rack's volts column.
TEST_F(BoardBuffers, ThermocoupleBuffersAreTheRacksTemperatures)
{
    const struct {
        const char *board;
        int type, channels;
        uint32_t started;
        const char *connector;
        float value;
    } kBoards[] = {{"IsoTC_8", 110, 8, 0xFFu, "IsoTC_8.t02", 30.0f}};
    for (const auto &b : kBoards) {
        SCOPED_TRACE(b.board);
        const uint32_t all = b.channels == 32 ? 0xFFFFFFFFu : (1u << b.channels) - 1;
        std::vector<std::vector<char>> records(static_cast<size_t>(b.channels),
                                               std::vector<char>(KIV_GENTC_XDCR_SIZE, '\0'));
        _ptrList *blocks = nullptr;
        for (auto &r : records) {
            put(r, 80, {bits(10.0f), 10000, 1});
            PtrListAdd(&blocks, r.data());
        }
        const int set = SetGenTCGrpXdcrParms(comm(), b.type, 1, group(b.board, 0, all), blocks);
        PtrListDest(&blocks);
        ASSERT_EQ(set, 1) << notices();
        ASSERT_EQ(StartGrpGenTCADC(comm(), b.type, 1, group(b.board, 0, b.started), 1), 1) << notices();
        constexpr uint32_t kSamples = 5;
        std::vector<float> values(kSamples, -99.0f);
        ASSERT_EQ(GetGenTCBuff(comm(), b.type, b.connector, kSamples, values.data(), kSamples / 10.0f), 1)
            << notices() << server_.log();
        for (uint32_t i = 0; i < kSamples; ++i)
            EXPECT_NEAR(values[i], b.value, 1e-3f) << i;
        EXPECT_EQ(StopGrpGenTCADC(comm(), b.type, 1, group(b.board, 0, b.started)), 1) << notices();
    }
    EXPECT_TRUE(server_.running());
}

// 'B' on the smart-module board's first two channels after their records (1000 samples a
// second), a start in frame mode and their amplifier blocks taken back (centred,
// calibrated): raw, one count for every sample, and scaled, the rack's inputs (1.0 V and
// 2.0 V).
TEST_F(BoardBuffers, SmartModuleBoardBuffersAfterItsSetUp)
{
    const struct {
        const char *connector;
        float volts;
    } kChannels[] = {{"HLSS_7.c01", 1.0f}, {"HLSS_7.c02", 2.0f}};
    for (const auto &c : kChannels) {
        std::vector<char> block(KIV_HLSS_XDCR_SIZE, '\0');
        ASSERT_EQ(GetHlssXdcrParms(comm(), c.connector, block.data()), 1) << notices();
        put(block, 84, {bits(1000.0f)});
        ASSERT_EQ(SetHlssXdcrParms(comm(), c.connector, block.data()), 1) << notices();
    }
    ASSERT_EQ(StartGrpHlssADC(comm(), 1, group("HLSS_7", 0, 0x3u), 1), 1) << notices();
    // The amplifier blocks as the boot left them, taken back: the channels are centred and
    // their calibration loaded.
    {
        std::vector<std::string> amplifier(2, std::string(24, '\0'));
        _ptrList *blocks = nullptr;
        for (std::string &a : amplifier)
            PtrListAdd(&blocks, a.data());
        ASSERT_EQ(GetHlssGrpAmplParms(comm(), 1, devices_, blocks), 1) << notices();
        const int centred = SetHlssGrpAmplParms(comm(), 1, devices_, blocks);
        PtrListDest(&blocks);
        ASSERT_EQ(centred, 1) << notices();
    }
    constexpr uint32_t kSamples = 40;
    std::vector<int> counts;
    for (const auto &c : kChannels) {
        SCOPED_TRACE(c.connector);
        std::vector<int16_t> raw(kSamples, -1);
        ASSERT_EQ(GetHlssBuff(comm(), c.connector, 1, kSamples, raw.data(), kSamples / 1000.0f), 1)
            << notices() << server_.log();
        std::vector<float> scaled(kSamples, -99.0f);
        ASSERT_EQ(GetHlssBuff(comm(), c.connector, 0, kSamples, scaled.data(), kSamples / 1000.0f), 1)
            << notices() << server_.log();
        counts.push_back(raw[0]);
        for (uint32_t i = 0; i < kSamples; ++i) {
            EXPECT_EQ(raw[i], raw[0]) << i;
            EXPECT_NEAR(scaled[i], c.volts, 0.01f) << i;
        }
    }
    // The counts follow the inputs (one board scale for both channels, within a count).
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_GT(counts[0], 0);
    EXPECT_NEAR(counts[1], 2 * counts[0], 1);
    EXPECT_EQ(StopGrpHlssADC(comm(), 1, group("HLSS_7", 0, 0x3u)), 1) << notices();
    EXPECT_TRUE(server_.running());
}

// The low level board's set-up as a buffer request needs it: the register image ('X'), a
// filter stage file, and the channels' records with a gain index, the image's excitation,
// a rate and both filter stages; the records are stored as sent. A record as the boot
// leaves it (no gain index, no filter) is refused with the request and the device stays up.
TEST_F(BoardBuffers, LowLevelChannelSetUps)
{
    uint8_t image[KIV_LOLEVCONFIG_SIZE] = {};
    image[2] = 1;
    image[4] = 1;
    image[14] = 2;
    for (int ch = 0; ch < 8; ++ch) {
        uint8_t *c = image + 15 + 10 * ch;
        c[4] = 0x00, c[5] = 0x08;
        c[6] = 0xC0, c[7] = 0x0F;
    }
    ASSERT_EQ(LoLevConfigAll(comm(), "LoLev_4", image), 1) << notices();
    // A filter stage that passes the input: one tap, no delay, gain 1.
    const std::string filter("\x01\x00\x00\x00\x00\x00\x80\x3F\xFF\x7F", 10);
    ASSERT_EQ(MemBufToKIVFile(shared_.get(), filter.data(), static_cast<uint32_t>(filter.size()), "\\sfilter\\lp"), 1)
        << notices();
    // The transfer's sub-link took the control sub-link's place.
    ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << notices();
    for (const char *connector : {"LoLev_4.c01", "LoLev_4.c02"}) {
        std::vector<char> block(KIV_LOLEV_XDCR_SIZE, '\0');
        ASSERT_EQ(GetLoLevXdcrParms(comm(), connector, block.data()), 1) << notices();
        put(block, 80, {1, 2});  // gain index 1, the image's excitation
        put(block, 96, {bits(1000.0f), 1});  // the rate, no decimation in either filter stage
        put(block, 120, {1});
        snprintf(block.data() + 104, 16, "lp");
        snprintf(block.data() + 124, 16, "lp");
        ASSERT_EQ(SetLoLevXdcrParms(comm(), connector, block.data()), 1) << notices() << server_.log();
        std::vector<char> back(KIV_LOLEV_XDCR_SIZE, '\0');
        ASSERT_EQ(GetLoLevXdcrParms(comm(), connector, back.data()), 1) << notices();
        // The configuration puts the excitation's volts (at 92) in, those the setup names
        // the image's selection by (10 V); the rest is as sent.
        float volts = 0;
        memcpy(&volts, back.data() + 92, 4);
        EXPECT_FLOAT_EQ(volts, 10.0f) << connector;
        memcpy(back.data() + 92, block.data() + 92, 4);
        EXPECT_EQ(back, block) << connector;
    }
    // A record without a gain index (as the boot leaves the others) is refused with the
    // request; the device stays up.
    std::vector<char> bare(KIV_LOLEV_XDCR_SIZE, '\0');
    EXPECT_EQ(SetLoLevXdcrParms(comm(), "LoLev_4.c03", bare.data()), 0);
    EXPECT_TRUE(server_.wait_log("gain index refused", std::chrono::seconds(10))) << server_.log();
    EXPECT_TRUE(server_.running());
    EXPECT_EQ(server_.log().find("Power daemon"), std::string::npos) << server_.log();
}

// 'V' and 'B' on the counters of the processor board and of the DIO board (banks A and
// B, whose firmware carries counters), each set up in mode 1 at 100 samples a second: a
// count is 0.2 units, the counts only go up, and on the DIO board a later read has
// counted on.
TEST_F(BoardBuffers, CounterValuesAndBuffers)
{
    std::string banks;
    for (int b = 0; b < 3; b++) {
        // Bank A carries the rack's bus bank board, which runs at 12 V and 2500 mV.
        std::vector<uint32_t> words = {0, b == 0 ? 12u : 5u, b == 0 ? 2500u : 2400u};
        for (int i = 0; i < 6; i++)
            words.push_back(1);
        for (int i = 0; i < 6; i++)
            words.push_back(8u + static_cast<uint32_t>(i));
        for (uint32_t w : words)
            banks.append(reinterpret_cast<const char *>(&w), 4);
    }
    ASSERT_EQ(SetDioHardConfigParms(comm(), "DIO_5", banks.data(), 3), 1) << notices();
    // The rack's processor board counts only while its processor runs (a test run), so
    // its reads are whole counts that need not move.
    const struct {
        int selector;
        const char *connector;
        bool counting;
    } kCounters[] = {{1, "MPB_0.c01", false}, {2, "DIO_5.apc1", true}, {2, "DIO_5.bpc2", true}};
    auto units = [](float v) { return v / 0.2f; };
    for (const auto &k : kCounters) {
        SCOPED_TRACE(k.connector);
        std::vector<char> record(KIV_GENDIGPC_XDCR_SIZE, '\0');
        put(record, 80, {bits(100.0f), 1000, 1});
        put(record, 100, {1});
        ASSERT_EQ(SetGenDigPCXdcrParms(comm(), k.selector, k.connector, record.data()), 1) << notices();
        ASSERT_EQ(StartGenDigitalDDC(comm(), k.selector, k.connector, 0), 1) << notices();
        float first = -1, later = -1;
        ASSERT_EQ(GetGenDigPCValue(comm(), k.selector, k.connector, &first), 1) << notices();
        // The device's clock runs by itself: the counts move on between reads.
        for (int i = 0; i < (k.counting ? 100 : 1) && later <= first; ++i) {
            usleep(20000);
            ASSERT_EQ(GetGenDigPCValue(comm(), k.selector, k.connector, &later), 1) << notices();
        }
        EXPECT_GE(first, 0.0f);
        if (k.counting) {
            EXPECT_GT(later, first);
        } else {
            EXPECT_GE(later, first);
        }
        EXPECT_FLOAT_EQ(units(later), roundf(units(later)));
        ASSERT_EQ(StopGenDigitalDDC(comm(), k.selector, k.connector), 1) << notices();

        ASSERT_EQ(StartGenDigitalDDC(comm(), k.selector, k.connector, 1), 1) << notices();
        constexpr uint32_t kSamples = 10;
        std::vector<float> samples(kSamples, -99.0f);
        ASSERT_EQ(GetGenDigPCBuff(comm(), k.selector, k.connector, kSamples, samples.data(), kSamples / 100.0f), 1)
            << notices() << server_.log();
        for (uint32_t i = 0; i < kSamples; ++i) {
            EXPECT_GE(samples[i], 0.0f) << i;
            EXPECT_FLOAT_EQ(units(samples[i]), roundf(units(samples[i]))) << i;
            if (i > 0) {
                EXPECT_GE(samples[i], samples[i - 1]) << i;
            }
        }
        if (k.counting) {
            EXPECT_GT(samples.back(), samples.front());
        }
        ASSERT_EQ(StopGenDigitalDDC(comm(), k.selector, k.connector), 1) << notices();
    }
    EXPECT_TRUE(server_.running());
}

// The board queries' firmware checks against what the rack's boards report, with the
// fake module library: the processor board's v4.8 is the version wanted and logs
// nothing; the bridge board's v1.0 and the isolated thermocouple board's v1.0 are
// outdated, each a numbered step of the update log and a message; the smart-module
// board's set query reads its record, whose v1.2 is older than the v1.10 wanted.
class BoardQueries : public vesk::testing::LinkDeviceTest {
protected:
    void SetUp() override
    {
        lib_ = dlopen(QEMFAKEHARD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        ASSERT_NO_FATAL_FAILURE(boot());
        ASSERT_NO_FATAL_FAILURE(open());
        for (const char *t : {"MS_MPB", "MS_BRIDGE", "MS_ISOTC", "MS_STDTC", "MS_HLSS"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", t);
            snprintf(e.prefix, sizeof e.prefix, "%s", t);
            mods_.push_back(e);
        }
        shared_->HardMods = mods_.data();
        shared_->NumHardMods = static_cast<int32_t>(mods_.size());
        log_ = tmpfile();
        ASSERT_NE(log_, nullptr);
    }
    void TearDown() override
    {
        if (shared_) {
            shared_->HardMods = nullptr;
            shared_->NumHardMods = 0;
        }
        if (log_ != nullptr)
            fclose(log_);
        LinkDeviceTest::TearDown();
        if (lib_ != nullptr)
            dlclose(lib_);
    }
    std::string logText()
    {
        fflush(log_);
        rewind(log_);
        std::string out;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, log_)) > 0)
            out.append(buffer, n);
        return out;
    }
    _genhard board(const char *id)
    {
        _genhard b{};
        snprintf(b.BoardID, sizeof b.BoardID, "%s", id);
        b.Shared = shared_.get();
        return b;
    }
    void *lib_ = nullptr;
    FILE *log_ = nullptr;
    std::vector<TBaseModuleEntry> mods_;
};

TEST_F(BoardQueries, FirmwareChecksOfTheRacksBoards)
{
    int step = 0;
    const struct {
        const char *id, *version, *serial;
        size_t notices;  // after this board
        int step;
    } kBoards[] = {{"MPB_0", "v4.8", "SN-2001", 0, 0},
                   {"Brg_3", "v1.0", "QXBRG.02-1", 1, 1},
                   {"IsoTC_8", "v1.0", "QXITC.01-1", 2, 2}};
    for (const auto &k : kBoards) {
        SCOPED_TRACE(k.id);
        _genhard b = board(k.id);
        ASSERT_EQ(QueryHardBoard(comm(), &b, 1, log_, &step), 1) << notices();
        EXPECT_EQ(b.ModuleLoaded, 1);
        EXPECT_STREQ(b.CodeVersion, k.version);
        EXPECT_STREQ(b.SerialNum, k.serial);
        EXPECT_EQ(host_.notices().size(), k.notices) << notices();
        EXPECT_EQ(step, k.step);
    }
    EXPECT_EQ(logText(),
              "<[[TEXT_STD_FIRMUPDATELOG]]>Step #1. Board ID <Brg_3> [SN=QXBRG.02-1] : Update firmware from <v1.0> to "
              "<v1.1> using file <Vesk/BRG_V1_1.efd>.\n\n"
              "Step #2. Board ID <IsoTC_8> [SN=QXITC.01-1] : To update the firmware from <v1.0> to <v1.3>, perform the "
              "following 2 ordered steps.\na) Update the firmware to <v1.1> using the file "
              "<Vesk/ITB_V1_1.upgrade_from_V1_0.efd>.\nb) Update the firmware to <v1.3> using the file "
              "<Vesk/ITB_V1_3.efd>.\n\n");
    EXPECT_TRUE(server_.running());
}

TEST_F(BoardQueries, SmartModuleBoardSet)
{
    int step = 0;
    _genhard b = board("HLSS_7");
    _ptrList *boards = nullptr;
    PtrListAdd(&boards, &b);
    _devList *devices = nullptr;
    DevListAdd(&devices, "HLSS_7", 0, 0xFFFFu);
    const int ok = QuerySmartHardBoardSet(comm(), 1, 9, 1, devices, boards, 1, log_, &step);
    PtrListDest(&boards);
    DevListDest(&devices);
    ASSERT_EQ(ok, 1) << notices();
    EXPECT_EQ(b.ModuleLoaded, 1);
    EXPECT_STREQ(b.CodeVersion, "v1.2");
    EXPECT_STREQ(b.SerialNum, "QXHLS.01-5");
    // v1.2 is older than v1.10 (as numbers, not as text).
    EXPECT_EQ(notices(),
              "<[[TEXT_BADFIRMCODEVERS]]>The firmware version (v1.2) loaded on card (QXHLS.01-5) is inconsistent with "
              "this QEM version.\n\nPlease proceed to update the firmware to the required version (v1.10).\n");
    EXPECT_EQ(step, 1);
    EXPECT_EQ(logText(), "<[[TEXT_STD_FIRMUPDATELOG]]>Step #1. Board ID <HLSS_7> [SN=QXHLS.01-5] : Update firmware "
                         "from <v1.2> to <v1.10> using file <Vesk/HLS_V1_10.efd>.\n\n");
    EXPECT_TRUE(server_.running());
}

} // namespace
