// A simulated HLS board and the smart transducer modules on its channels.
//
// The board answers the command channel as the expansion board model does (SET/GET per
// logical unit, CENTER, FILTER_*), with the HLSS_AIN unit filled with the gain constants of
// the 16- or 4-channel board, LOCATE (LOCATED_VOLTAGE = the channel's input) and REZERO, and
// while a channel runs it sends its counts at the channel rate. The bytes on port
// 0x7E00 + channel reach the channel's module while EXTERNAL_MODULE_ENABLE=YES and
// EXTERNAL_MODULE_PORT names that port: the module echoes every byte and answers its
// commands. Tests read the transcripts and choose faults.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/expboard.h"

class SimSmartModule {
public:
    explicit SimSmartModule(const std::string &serial);

    // One byte from the server in; the bytes the module sends back (echo first).
    std::string feed(uint8_t byte);

    std::string serial;
    std::string version = "SM 2.1";
    std::string date_n = "10:42:00";
    std::string date_o = "Mar 14 2019";
    std::vector<std::pair<std::string, std::string>> factory;  // "SN" first
    std::vector<std::pair<std::string, std::string>> user;
    uint8_t status = 0xF7;  // bits 0xF3 (good) and the CRC flags 2 and 4

    // Faults.
    bool silent = false;      // answers nothing, not even echoes
    bool bad_echo = false;    // echoes every byte with its bits inverted
    bool wrong_crc = false;   // the "a" reply's CRCs differ from the data
    bool short_a = false;     // the "a" reply holds 4 bytes
    bool vary_crc = false;    // three "a" replies carry three different user CRCs
    bool monitor = false;     // runs its monitor: no 0x90 to the probe
    int data_status = 0;      // status of the "b" and "c" replies (10: a partial read)

    // What the module was told.
    std::vector<std::pair<int, std::string>> writes;  // opcode, value bytes (codes and multi-byte values)
    std::map<int, int> codes;                          // configuration code -> last value
    int led = 0;
    int a_replies = 0;

    // Packed relation of a list, as the module stores it.
    static std::string pack(const std::vector<std::pair<std::string, std::string>> &list);
    static uint16_t crc16(const std::string &bytes);
    std::string factory_bytes() const;
    std::string user_bytes() const;

private:
    std::string reply(int status_code, const std::string &body) const;
    std::string answer();
    std::string pending_;
    std::string user_raw_;  // user data as written with opcode 104 (packed), or empty
    bool user_written_ = false;
};

class SimHlsBoard {
public:
    explicit SimHlsBoard(int channels = 16);

    std::string feed(const std::string &bytes);
    std::string clock(uint32_t ticks);

    // Plugs a module into a channel (replacing one); null pulls it.
    void plug(int channel, std::unique_ptr<SimSmartModule> module);
    SimSmartModule *module(int channel);

    SimExpBoard board;
    int channel_count;
    std::vector<std::string> transcript;     // every command text, in order
    std::vector<std::string> module_bytes;   // "c<ch>:<hex>" per byte sent to a module port

private:
    std::vector<std::unique_ptr<SimSmartModule>> modules_;
    std::string carry_;
};
