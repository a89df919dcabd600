// Board EEPROMs on the simulator's board memories.
#include "applcatn/eeprom.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Each test gets a fresh device root through VESK_ROOT, so every EEPROM call lands in files under
// it. TearDown also removes VESK_SIM_EEPROMS so a later test doesn't inherit the probe list.
class Eeprom : public ::testing::Test {
protected:
    void SetUp() override { setenv("VESK_ROOT", root.root().c_str(), 1); }
    void TearDown() override
    {
        unsetenv("VESK_ROOT");
        unsetenv("VESK_SIM_EEPROMS");
    }
    // Reads the whole backing file of one board memory as raw bytes; a missing file gives an empty
    // string.
    std::string memory(int device)
    {
        std::ifstream in(root.path("/dev/vesk/eeprom/" + std::to_string(device)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    vesk::testing::DeviceRoot root;
};

TEST_F(Eeprom, AddressesChooseDeviceAndOffset)
{
    struct Case {
        unsigned long address;
        int device;
        size_t offset;
    } cases[] = {{0x2005, 1, 5}, {0x1FFF, 0, 0x1FFF}, {0x12005, 1, 5}, {0xE000, 7, 0}};
    for (const Case &c : cases) {
        ASSERT_TRUE(eeprom_write(c.address, 1, "Q")) << std::hex << c.address;
        std::string m = memory(c.device);
        // Guards m[c.offset] against a file shorter than the expected offset.
        ASSERT_GT(m.size(), c.offset);
        EXPECT_EQ(m[c.offset], 'Q') << std::hex << c.address;
        char back = 0;
        EXPECT_TRUE(eeprom_read(c.address, 1, &back));
        EXPECT_EQ(back, 'Q');
    }
}

TEST_F(Eeprom, EraseWritesFFAndShortAccessFails)
{
    ASSERT_TRUE(eeprom_write(0x10, 16, "0123456789abcdef"));
    ASSERT_TRUE(eeprom_erase(0x10, 16));
    EXPECT_EQ(memory(0).substr(0x10, 16), std::string(16, '\xFF'));
    char buf[8];
    EXPECT_FALSE(eeprom_read(0x1FFC, 8, buf)); // only 4 bytes before the end
    // 9000 is more than the 0x2000 (8192) bytes of device 0, so this erase can't fit even from
    // offset 0.
    EXPECT_FALSE(eeprom_erase(0, 9000));
}

TEST_F(Eeprom, ProbeAndParameters)
{
    // With VESK_SIM_EEPROMS set to "0", the test expects only device 0 to answer a probe, and
    // device 1 at 0x2000 to be absent.
    setenv("VESK_SIM_EEPROMS", "0", 1);
    EXPECT_TRUE(eeprom_probe(0x0000));
    EXPECT_FALSE(eeprom_probe(0x2000));
    EXPECT_TRUE(eeprom_set_params(0));
    // Both start at 1, so reading back 0 and 8 proves get_params wrote them.
    uint16_t a = 1, b = 1;
    EXPECT_TRUE(eeprom_get_params(0, &a, &b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 8);
    EXPECT_FALSE(eeprom_get_params(0x2000, &a, &b));
}

} // namespace
