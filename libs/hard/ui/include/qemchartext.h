// The characterization view's text and proposed file name, composed from a board's
// characterization block apart from any window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qem_export.h"

// The characterization blocks as the boards keep them: little-endian 32-bit IEEE floats,
// texts NUL-terminated in fixed fields, every block beginning with the board's serial
// number. The view reads them field by field at these offsets, never as they lie in memory.
struct HiLevCharChannel {
    float iu_v, iu_z, iu_v_d, iu_z_d;
};
struct HiLevCharData { // kind 2
    char serial[16];
    char version[8];
    float volt_20;
    float volt_plus10;
    HiLevCharChannel channel[16];
    char nistMeterSerial[16];
    char nistNumber[16];
    char nistDate[16];
    char charDate[16];
    uint32_t checksum;
};
static_assert(sizeof(HiLevCharData) == 356 && offsetof(HiLevCharData, channel) == 32 &&
              offsetof(HiLevCharData, nistMeterSerial) == 288);

struct LoLevCharChannel {
    float volt_20, volt_plus10, volt_10, volt_plus5, volt_5, volt_plus2p5, iu_v;
    float gain1_1, gain1_10, gain1_100, gain1_1000;
    float gf2[12]; // bits 1 to 12
    float os[12];  // bits 1 to 12
    float resist4wire[8], resist6wire[8]; // nominals 10000 to 1200000 Ohm
    float gain_inv_out, gain_inv_in;
};
struct LoLevCharData { // kind 3
    char serial[16];
    char version[8];
    LoLevCharChannel channel[8];
    char nistMeterSerial[16];
    char nistNumber[16];
    char nistDate[16];
    char charDate[16];
    uint32_t checksum;
};
static_assert(sizeof(LoLevCharChannel) == 212 && sizeof(LoLevCharData) == 1788 &&
              offsetof(LoLevCharData, channel) == 24 && offsetof(LoLevCharData, nistMeterSerial) == 1720);

// A smart-module high level channel: the full board's 13 factors (the rest not shown), or
// the lite board's 16.
struct HlssCharFull {
    float unityGain, atten1, atten2_0p200, atten2_0p400, atten2_0p800, gain1_2, gain1_4, gain2_8;
    float offsetDacGain, analogOutDacSlope, excitationDacSlope, excitationDacOffset, inputOffset;
    uint8_t unshown[12];
};
struct HlssCharLite {
    float unityGain, atten1, atten2_0p200, atten2_0p400, atten2_0p800;
    float gain1_2, gain1_4, gain1_5, gain1_8, gain1_10, gain1_16, gain1_32;
    float offsetDacGain, excitationDacSlope, excitationDacOffset, inputOffset;
};
union HlssCharChannel {
    HlssCharFull full;
    HlssCharLite lite; // the first 4 channels only
};
struct HlssCharData { // kind 9
    char serial[16];
    uint8_t unshown[16];
    HlssCharChannel channel[16];
    uint8_t unshownTail[192];
};
static_assert(sizeof(HlssCharChannel) == 64 && sizeof(HlssCharData) == 1248 && offsetof(HlssCharData, channel) == 32);

struct BridgeCharChannel {
    float excitation5, excitation10, unityGain, gain1_10, gain1_100, gain1_1000;
    float atten0p200, atten0p400, atten0p800;
    float gain2_2, gain2_4, gain2_5, gain2_8, gain2_10, gain2_16, gain2_32;
    float offsetDacGain, analogOutDacSlope;
    float shunt50000, shunt100000, shunt200000, shunt500000;
};
struct BridgeCharData { // kind 13; the lite board fills the first 4 channels
    char serial[16];
    uint8_t unshown[40];
    BridgeCharChannel channel[16];
};
static_assert(sizeof(BridgeCharChannel) == 88 && sizeof(BridgeCharData) == 1464 &&
              offsetof(BridgeCharData, channel) == 56);

// The block length of a kind (2 high level, 3 low level, 9 smart-module high level,
// 13 bridge), 0 for any other.
QEM_API size_t HrdCharBlockLength(int kind);
// The view's text (CR LF line ends) of a block of at least the kind's length; the text
// fields it shows get their terminating zeros in the block. Empty for an unknown kind.
QEM_API std::string HrdCharDataText(int kind, int lite, uint8_t *block, int16_t lockState, int analogOutputs);
// The proposed ".chr" name: the kind's prefix and the four characters after the serial
// number's first '-', when exactly four follow and each is a letter or a digit, else
// "????".
QEM_API std::string HrdCharFileName(int kind, const uint8_t *block);
