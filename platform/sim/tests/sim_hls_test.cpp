// The simulated HLS board and its smart modules: the module bytes behind the enabled port,
// the replies of the module's commands, written user data read back, and the rack file's
// module column.
#include "sim/expmod.h"
#include "sim/hlsboard.h"
#include "sim/rack.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The bytes the board sends back for bytes to module port c.
std::string bytes_to(SimHlsBoard &b, int c, const std::string &bytes)
{
    // Each byte goes out as its own packet on port 0x7E00 + c. Only the first payload byte of each
    // reply packet is kept.
    std::string in, out;
    for (char x : bytes)
        in += sim_packet(static_cast<uint16_t>(0x7E00 + c), std::string(1, x));
    std::string reply = b.feed(in);
    for (const SimPacket &p : sim_split_packets(reply))
        out += p.payload.substr(0, 1);
    return out;
}

void enable(SimHlsBoard &b, int c)
{
    char cmd[128];
    // The module port is set to the same 0x7E00 + c that bytes_to uses, before the enable. The
    // replies to both commands are dropped.
    snprintf(cmd, sizeof cmd, "SET LUN=HLSS_AIN CHANNEL=%d EXTERNAL_MODULE_PORT=0x%04x", c, 0x7E00 + c);
    b.feed(sim_packet(0xFF01, cmd));
    snprintf(cmd, sizeof cmd, "SET LUN=HLSS_AIN CHANNEL=%d EXTERNAL_MODULE_ENABLE=YES", c);
    b.feed(sim_packet(0xFF02, cmd));
}

TEST(SimHls, ModuleAnswersBehindTheEnabledPort)
{
    SimHlsBoard b(16);
    b.plug(3, std::make_unique<SimSmartModule>("SMITC1-1234"));
    EXPECT_EQ(bytes_to(b, 3, std::string(1, '\0')), "");  // port not enabled
    enable(b, 3);
    // A zero byte is answered with 0x00 and then 0x90.
    EXPECT_EQ(bytes_to(b, 3, std::string(1, '\0')), std::string("\x00\x90", 2));
    // The 'a' reply is 9 bytes long: the echo, 0x07, 0xF7, and at bytes 5 and 6 the little-endian
    // CRC-16 of the packed factory data.
    std::string a = bytes_to(b, 3, "a");
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(a[1], 0x07);
    EXPECT_EQ(static_cast<uint8_t>(a[2]), 0xF7);
    std::string f = SimSmartModule::pack(b.module(3)->factory);
    uint16_t crc = SimSmartModule::crc16(f);
    EXPECT_EQ(static_cast<uint8_t>(a[5]) | (static_cast<uint8_t>(a[6]) << 8), crc);
    EXPECT_EQ(bytes_to(b, 3, "m"), std::string("m\x06") + "SM 2.1");
    // A 'b' read with 0xFFFF as its last argument returns the whole packed factory data from byte
    // 8 on, with 0x0F at byte 5.
    std::string bb = bytes_to(b, 3, std::string("b\0\0\xff\xff", 5));
    ASSERT_GT(bb.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(bb[5]), 0x0F);  // extended length
    EXPECT_EQ(bb.substr(8), f);
    EXPECT_EQ(bytes_to(b, 4, "a"), "");  // no module on channel 4
}

TEST(SimHls, WrittenUserDataAreReadBackAndCodesRecorded)
{
    SimHlsBoard b(4);
    b.plug(1, std::make_unique<SimSmartModule>("SMSTRF1UA-1234"));
    enable(b, 1);
    std::string packed = SimSmartModule::pack({{"k", "v"}});
    uint16_t crc = SimSmartModule::crc16(packed);
    // Write frame: command 104, the data length, a zero byte, the CRC low byte and then the high
    // byte, and then the data. The module echoes all of it and adds a zero byte.
    std::string w(1, static_cast<char>(104));
    w += static_cast<char>(packed.size());
    w += '\0';
    w += static_cast<char>(crc & 0xFF);
    w += static_cast<char>(crc >> 8);
    w += packed;
    std::string echo = bytes_to(b, 1, w);
    EXPECT_EQ(echo, w + std::string(1, '\0'));
    // A 'c' read returns the written user data from byte 6 on.
    std::string c = bytes_to(b, 1, std::string("c\0\0\xff\xff", 5));
    EXPECT_EQ(c.substr(6), packed);
    // Byte 0x84 is the code 132, and the 0x01 after it is its value.
    bytes_to(b, 1, std::string("\x84\x01", 2));  // code 132 = 1
    EXPECT_EQ(b.module(1)->codes[132], 1);
    // bad_echo makes the module send the complement of the byte it got. silent makes it send
    // nothing.
    b.module(1)->bad_echo = true;
    EXPECT_EQ(bytes_to(b, 1, "a").substr(0, 1), std::string(1, static_cast<char>(~'a')));
    b.module(1)->silent = true;
    EXPECT_EQ(bytes_to(b, 1, "a"), "");
}

TEST(SimHls, RackFileNamesModulesByChannel)
{
    char dir[] = "/tmp/simhls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/rack";
    std::ofstream(path) << "name\tkind\tdevice\tchannels\tmodules\n"
                           "HLSS_2\t19\t/dev/vesk/hls2\t16\t1:SMSTRF1UA-1234,6:SMITC1-1234\n";
    std::vector<SimRackBoard> boards;
    std::string error;
    ASSERT_TRUE(sim_rack_read(path, &boards, &error)) << error;
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].modules,
              (std::vector<std::pair<int, std::string>>{{1, "SMSTRF1UA-1234"}, {6, "SMITC1-1234"}}));
    std::ofstream(path) << "name\tkind\tdevice\tchannels\tmodules\n"
                           "HLSS_2\t4115\t/dev/vesk/hls2\t4\t4:SMSTRF1UA-1234\n";
    boards.clear();
    // The same module list on a kind-4115 row of 4 channels with a module on channel 4 makes the
    // whole read fail.
    EXPECT_FALSE(sim_rack_read(path, &boards, &error));
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace
