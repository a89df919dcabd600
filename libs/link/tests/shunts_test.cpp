// Shunt calibrations, shunt installs, smart modules, rezero lists and board configuration
// against the fake device.
#include "link_fixture.h"

#include "hardtable.h"
#include "kivparms.h"
#include "qem_hardmods.h"

namespace linktest {
namespace shunts_test {

// A board record as the requests carry it: the name as a cstr, the given first word (the channel
// mask in these tests), then seven zero words.
std::string entry(const std::string &board, uint32_t word0) {
    std::string out = cstr(board) + u32(word0);
    for (int w = 1; w < 8; ++w)
        out += u32(0);
    return out;
}

// Owns the list DevListAdd builds. TearDown frees it before the base teardown, and tests empty and
// refill it mid-test with the same calls.
class Shunts : public LinkTest {
protected:
    void TearDown() override {
        DevListDest(&devices);
        LinkTest::TearDown();
    }
    _devList *devices = nullptr;
};

TEST_F(Shunts, BridgeCalibrationInMaskOrder) {
    std::string settings;
    int i = 0;
    // Channel settings follow the masks' bit order. BRG1's 9 selects bits 0 and 3, and BRG2's 1 <<
    // 15 selects bit 15. Each entry carries the bit, the shunt, the setting and the value.
    for (int bit : {0, 3, 15}) {
        settings += u8(static_cast<uint8_t>(bit)) + u8(static_cast<uint8_t>(i + 1)) + u8(7) +
                    FakeDevice::f32(static_cast<float>(i) + 0.5f);
        ++i;
    }
    std::string reply;
    // Per channel the reply holds three floats, a 16-bit word and a 32-bit word; for k = 2 these
    // are 12, 22, 32, 42 and 52.
    for (int k = 0; k < 3; ++k)
        reply += FakeDevice::f32(10.0f + k) + FakeDevice::f32(20.0f + k) + FakeDevice::f32(30.0f + k) + u16(40 + k) +
                 u32(50u + k);
    // After its leading bytes the request carries board count 2 and channel count 3, both board
    // records, a 0, and then the settings.
    control(cp()
                .expect("C" + u8(1) + u8(13) + u8(2) + u16(3) + entry("BRG1", 9) + entry("BRG2", 1u << 15) + u8(0) +
                        settings)
                .send(reply)
                .expect("C" + u8(1) + u8(13) + u8(1) + u16(1) + entry("BRG1", 1) + u8(0) + u8(0) + u8(0) + u8(0) +
                        FakeDevice::f32(0))
                .stall());
    DevListAdd(&devices, "BRG1", 0, 9);
    DevListAdd(&devices, "BRG2", 0, 1u << 15);
    _shuntparms r[3] = {};
    // The caller fills only shunt, setting and value; the bit number sent comes from the masks.
    for (int k = 0; k < 3; ++k) {
        r[k].Shunt = static_cast<int8_t>(k + 1);
        r[k].Setting = 7;
        r[k].SettingValue = static_cast<float>(k) + 0.5f;
    }
    EXPECT_EQ(BridgeGrpCalShunt(comm(), 3, 2, devices, r), 1);
    EXPECT_EQ(r[2].Reference, 12.0f);
    EXPECT_EQ(r[2].Unshunted, 22.0f);
    EXPECT_EQ(r[2].Shunted, 32.0f);
    EXPECT_EQ(r[2].ResultWord, 42);
    EXPECT_EQ(r[2].ResultValue, 52u);
    // The wait: 15 s and 5 s per device.
    DevListDest(&devices);
    DevListAdd(&devices, "BRG1", 0, 1);
    _shuntparms one{};
    const uint32_t start = clock.now();
    // With one device the unanswered request returns 0 after 20000, and the close reports status
    // 4.
    EXPECT_EQ(BridgeGrpCalShunt(comm(), 1, 1, devices, &one), 0);
    EXPECT_EQ(clock.now() - start, 20000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

TEST_F(Shunts, RefusedCountsSendNothing) {
    control(cp());
    _shuntparms r[4] = {};
    DevListAdd(&devices, "LLB1", 0, 3);
    // Each refused count below raises the same host notice and sends nothing.
    EXPECT_EQ(LoLevGrpCalShunt(comm(), 2, 1, devices, r, 1), 0); // two channels on one board
    DevListDest(&devices);
    for (const char *b : {"H1", "H2", "H3", "H4"})
        DevListAdd(&devices, b, 0, 1);
    // Four boards with one bit each select four channels, so counts of 3 and 5 are both refused.
    EXPECT_EQ(HlssGrpCalShunt(comm(), 3, 4, devices, r), 0);
    // The count must be what the masks select.
    EXPECT_EQ(HlssGrpCalShunt(comm(), 5, 4, devices, r), 0);
    const uint32_t settings[5] = {};
    // The install refuses 5 and 0 channels for the same four boards.
    EXPECT_EQ(GenXdcrShuntsInstall(comm(), 13, 5, 4, devices, settings), 0);
    EXPECT_EQ(GenXdcrShuntsInstall(comm(), 13, 0, 4, devices, settings), 0);
    // Five refusals give five notices, all with the same text.
    ASSERT_EQ(host.notices().size(), 5u);
    for (const auto &n : host.notices())
        EXPECT_EQ(n.text, "<[[TEXT_QEM_IE_XDCR]]>QEM Internal Error : Illegal card count!");
    // The user text over the device's limit.
    int32_t status = 0;
    // 2042 characters of user text are refused with no further notice after the count checked
    // above, and nothing reaches the device.
    EXPECT_EQ(HlssSmartUserDataWrite(comm(), "HSS1.c01", std::string(2042, 't').c_str(), &status), 0);
    EXPECT_EQ(ControlLinkClose(shared.get()), 0u);
    EXPECT_EQ(request(0), "");
}

TEST_F(Shunts, InstallSmartModulesAndRezero) {
    // HSS1's mask 6 selects two channels, so the install carries one board, two channels and both
    // setting words.
    control(cp()
                .expect("c" + u8(9) + u8(1) + u16(2) + entry("HSS1", 6) + u8(0) + u32(0x81) + u32(2))
                .send(u8(0))
                .expect("w" + u8(9) + cstr("HSS1") + u8(2) + cstr("hello"))
                .send(u8(7))
                .expect("l" + u8(9) + u8(2) + u8(1) + u8(1) + entry("HSS1", 6) + u8(0))
                .send(u32(11) + u32(12) + u8(1))
                .expect("l" + u8(9) + u8(2) + u8(1) + u8(0) + entry("HSS1", 6) + u8(0) + u32(3) + u32(4))
                .send(u8(0))
                .expect("k" + u8(9) + cstr("HSS1") + u8(0) + u32(5))
                .send(u8(0))
                .expect("k" + u8(9) + cstr("HSS1") + u8(0) + u32(1))
                .send(u8(1) + std::string(72, 'k'))
                .expect("0" + u8(2) + u8(1) + entry("HLB1", 1) + u8(0))
                .stall());
    DevListAdd(&devices, "HSS1", 0, 6);
    const uint32_t settings[2] = {0x81, 2};
    EXPECT_EQ(GenXdcrShuntsInstall(comm(), 9, 2, 1, devices, settings), 1);
    int32_t status = -1;
    // The suffix c03 is sent as index 2 (c01 below as 0), and the reply byte becomes status.
    EXPECT_EQ(HlssSmartUserDataWrite(comm(), "HSS1.c03", "hello", &status), 1);
    EXPECT_EQ(status, 7);
    uint32_t leds[2] = {};
    // With 1 first, the device's two words fill leds and its last byte is the status. With 0,
    // below, the caller's leds 3 and 4 are sent instead.
    EXPECT_EQ(HlssSmartLEDControl(comm(), 1, 2, 1, devices, leds, &status), 1);
    EXPECT_EQ(leds[1], 12u);
    EXPECT_EQ(status, 1);
    leds[0] = 3;
    leds[1] = 4;
    EXPECT_EQ(HlssSmartLEDControl(comm(), 0, 2, 1, devices, leds, &status), 1);
    EXPECT_EQ(status, 0);
    char buffer[72];
    memset(buffer, 'z', sizeof buffer);
    // A 0 reply leaves the buffer as it was. A 1 is followed by the 72 bytes that fill it.
    EXPECT_EQ(HlssSmartCharDataRead(comm(), "HSS1.c01", 5, 52, buffer, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(HlssSmartCharDataRead(comm(), "HSS1.c01", 1, 72, buffer, &status), 1);
    EXPECT_EQ(buffer[71], 'k');
    // Nothing to rezero: nothing sent.
    EXPECT_EQ(RezeroBridgeXdcrList(comm(), 0, nullptr), 1);
    DevListDest(&devices);
    DevListAdd(&devices, "HLB1", 0, 1);
    const uint32_t start = clock.now();
    // The rezero request is never answered, so it returns 0 after 30000.
    EXPECT_EQ(RezeroHiLevXdcrList(comm(), 1, devices), 0);
    EXPECT_EQ(clock.now() - start, 30000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

// Adds nothing to LinkTest; the hardware list comes from HardTable on the shared object.
class BoardConfig : public LinkTest {};

TEST_F(BoardConfig, DioRecordsFromTheHardwareList) {
    // hw registers boards on the shared object, where PrepDioHardConfigParms finds them by address
    // and name.
    HardTable hw(shared.get());
    _genhard *full = hw.add("MS_DIO", "127.0.0.1", "DIO1", 0, sizeof(_diomod));
    _genhard *lite = hw.add("MS_DIO", "127.0.0.1", "DIO2", 0, sizeof(_diomod));
    auto *f = HardTable::mod<_diomod>(full);
    f->Bank[0].InputMask = 0xF0F;
    f->Bank[0].OutputPower = 12;
    f->Bank[0].InputThreshold = 2500;
    for (int c = 0; c < 6; ++c) {
        f->Bank[0].PCModes[c] = static_cast<uint16_t>(c);
        f->Bank[0].PCSources[c] = static_cast<uint16_t>(2 * c + 1);
    }
    f->Bank[1].InputMask = 0xFFF;
    HardTable::mod<_diomod>(lite)->Lite = 1;
    uint8_t config[3 * KIV_DIOCONFIG_SIZE];
    int32_t banks = 0;
    PrepDioHardConfigParms(shared.get(), "127.0.0.1", "DIO1", config, &banks);
    ASSERT_EQ(banks, 3);
    std::string first;
    // Traced, one bank record is 15 words. InputMask 0xF0F becomes 0xF0, then come the power and
    // the threshold, the six modes as set, and the six sources each one lower (1, 3 … 11 become 0,
    // 2 … 10).
    for (uint32_t w : {0xF0u, 12u, 2500u, 0u, 1u, 2u, 3u, 4u, 5u, 0u, 2u, 4u, 6u, 8u, 10u})
        first += u32(w);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(config), KIV_DIOCONFIG_SIZE), first);
    EXPECT_EQ(config[KIV_DIOCONFIG_SIZE], 0); // 0xFFF: every connector an input
    const std::string all(reinterpret_cast<char *>(config), sizeof config);
    // all already holds DIO1's three records. The Lite board yields one bank, and an unknown name
    // yields none.
    PrepDioHardConfigParms(shared.get(), "127.0.0.1", "DIO2", config, &banks);
    EXPECT_EQ(banks, 1);
    PrepDioHardConfigParms(shared.get(), "127.0.0.1", "NONE", config, &banks);
    EXPECT_EQ(banks, 0);

    // DIO1 sends all three records, while DIO2 sends only the first.
    control(cp()
                .expect("b" + u8(11) + cstr("DIO1") + all)
                .send(u8(0))
                .expect("b" + u8(11) + cstr("DIO2") + all.substr(0, KIV_DIOCONFIG_SIZE))
                .send(u8(0))
                .expect("b" + u8(15) + cstr("UDB1") + u16(5) + u16(1))
                .send(u8(0))
                .expect("X" + u8(3) + cstr("LLB1") + std::string(95, 'r'))
                .send(u8(0))
                .expect("X" + u8(2) + cstr("HLB1") + "abcd")
                .stall());
    EXPECT_EQ(SetDioHardConfigParms(comm(), "DIO1", all.data(), 3), 1);
    EXPECT_EQ(SetDioHardConfigParms(comm(), "DIO2", all.data(), 1), 1);
    // A bank count of 0 is refused before anything is sent.
    EXPECT_EQ(SetDioHardConfigParms(comm(), "DIO2", all.data(), 0), 0); // refused unsent
    // Only the board part of UDB1.di01A is sent, followed by the two mode words.
    EXPECT_EQ(SetUdbPowerModes(comm(), "UDB1.di01A", 5, 1), 1);
    const std::string regs(95, 'r');
    EXPECT_EQ(LoLevConfigAll(comm(), "LLB1", regs.data()), 1);
    const uint32_t start = clock.now();
    // The HiLev request is never answered: the call returns 0 after 10000, and the close reports
    // status 4.
    EXPECT_EQ(HiLevConfigAll(comm(), "HLB1", "abcd"), 0);
    EXPECT_EQ(clock.now() - start, 10000u);
    EXPECT_EQ(ControlLinkClose(shared.get()), 4u);
}

}  // namespace shunts_test
} // namespace linktest
