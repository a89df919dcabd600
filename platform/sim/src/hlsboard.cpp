// The simulated HLS board and its smart modules.
#include "sim/hlsboard.h"

#include "sim/expmod.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Calibration keys for boards of any channel count other than 4; the constructor sets each of them
// to 0.001 on every channel.
const char *const k_gain16[] = {"GAIN_FACTOR_1X",          "GAIN_FACTOR_ATTEN1_1/8", "GAIN_FACTOR_ATTEN2_1/5",
                                "GAIN_FACTOR_ATTEN2_2/5",  "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN1_2X",
                                "GAIN_FACTOR_GAIN1_4X",    "GAIN_FACTOR_GAIN2_8X",   "GAIN_FACTOR_OFFSET_DAC",
                                "ANALOG_OUT_DAC_SLOPE",    "EXCITATION_DAC_SLOPE",   "EXCITATION_DAC_OFFSET",
                                "INPUT_OFFSET"};
const char *const k_gain4[] = {"GAIN_FACTOR_1X",         "GAIN_FACTOR_ATTEN1_1/8", "GAIN_FACTOR_ATTEN2_1/5",
                               "GAIN_FACTOR_ATTEN2_2/5", "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN2_2X",
                               "GAIN_FACTOR_GAIN2_4X",   "GAIN_FACTOR_GAIN2_5X",   "GAIN_FACTOR_GAIN2_8X",
                               "GAIN_FACTOR_GAIN2_10X",  "GAIN_FACTOR_GAIN2_16X",  "GAIN_FACTOR_GAIN2_32X",
                               "GAIN_FACTOR_OFFSET_DAC", "EXCITATION_DAC_SLOPE",   "EXCITATION_DAC_OFFSET",
                               "INPUT_OFFSET"};

// Bytes each request takes, by its first byte (0: not known to the module).
int request_length(const std::string &p)
{
    unsigned op = static_cast<uint8_t>(p[0]);
    switch (op) {
    case 'a': case 'm': case 'n': case 'o':
        return 1;
    case 'b': case 'c':
        return 5;
    case 101:
        return 3;
    case 108:
        return 4;
    case 151:
        return 5;
    case 153:
        return 9;
    case 104:
        // Request 104 carries its data length in bytes 1 and 2. Until both have arrived, a huge
        // length keeps feed collecting. Length bytes 0x10, 0x00 make a 21-byte request.
        if (p.size() < 3)
            return 1000000;
        return 5 + (static_cast<uint8_t>(p[1]) | (static_cast<uint8_t>(p[2]) << 8));
    case 106: case 129: case 130: case 131: case 132: case 134: case 135: case 144: case 145:
        return 2;
    // An unknown opcode counts as complete at one byte, and answer replies to it with status 3.
    default:
        return 1;
    }
}

} // namespace

SimSmartModule::SimSmartModule(const std::string &s) : serial(s)
{
    factory = {{"SN", s},         {"model", "BRG350"}, {"excit_5", "5.01"},      {"excit_10", "10.02"},
               {"gain_10_ex_5", "10.5"}, {"gain_10_ex_10", "10.25"}, {"gain_100_ex_5", "101"},
               {"gain_100_ex_10", "100.5"}, {"shunt_50", "0.5"}, {"shunt_100", "1.0"},
               {"ADC_SLOPE_DEV", "12"}, {"ADC_OFFSET", "-7"}};
    user = {{"owner", "lab"}};
}

// CRC-16 with initial value 0xFFFF and the reflected polynomial 0xA001, the Modbus parameters.
uint16_t SimSmartModule::crc16(const std::string &bytes)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Each name and value is a two-byte little-endian length followed by its bytes, and 0xFF 0xFF ends
// the list. {"owner","lab"} packs to 05 00 owner 03 00 lab FF FF.
std::string SimSmartModule::pack(const std::vector<std::pair<std::string, std::string>> &list)
{
    std::string out;
    auto field = [&](const std::string &f) {
        out.push_back(static_cast<char>(f.size() & 0xFF));
        out.push_back(static_cast<char>((f.size() >> 8) & 0xFF));
        out += f;
    };
    for (const auto &[n, v] : list) {
        field(n);
        field(v);
    }
    out += "\xFF\xFF";
    return out;
}

std::string SimSmartModule::factory_bytes() const { return pack(factory); }
// After a 104 write, the raw bytes written replace the packed user list.
std::string SimSmartModule::user_bytes() const { return user_written_ ? user_raw_ : pack(user); }

std::string SimSmartModule::reply(int status_code, const std::string &body) const
{
    std::string out;
    size_t n = body.size();
    // The status goes in the high nibble. A body under 15 bytes puts its length in the low nibble;
    // otherwise 0xF is followed by a two-byte length, so a 20-byte body gives 0x0F 0x14 0x00.
    if (n < 15) {
        out.push_back(static_cast<char>((status_code << 4) | static_cast<int>(n)));
    } else {
        out.push_back(static_cast<char>((status_code << 4) | 0xF));
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
    }
    return out + body;
}

std::string SimSmartModule::answer()
{
    const std::string p = pending_;
    unsigned op = static_cast<uint8_t>(p[0]);
    auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    switch (op) {
    case 'a': {
        a_replies++;
        // The reply is a status byte plus little-endian CRCs of version, factory and user data, 7
        // bytes in all. short_a cuts it to 4 bytes, wrong_crc spoils the factory CRC, and vary_crc
        // shifts the user CRC on every 'a'.
        uint16_t fcrc = crc16(factory_bytes()), ucrc = crc16(user_bytes());
        if (wrong_crc)
            fcrc ^= 0x5555;
        if (vary_crc)
            ucrc = static_cast<uint16_t>(ucrc + a_replies);
        std::string body(1, static_cast<char>(status));
        body += le16(crc16(version)) + le16(fcrc) + le16(ucrc);
        if (short_a)
            body.resize(4);
        return reply(0, body);
    }
    case 'm':
        return reply(0, version);
    case 'n':
        return reply(0, date_n);
    case 'o':
        return reply(0, date_o);
    case 'b':
        return reply(data_status, factory_bytes());
    case 'c':
        return reply(data_status, user_bytes());
    case 104:
        writes.emplace_back(op, p.substr(1));
        // The user data starts after the opcode, the two length bytes and two more header bytes.
        // writes keeps everything after the opcode.
        user_raw_ = p.substr(5);
        user_written_ = true;
        return reply(0, "");
    case 101: case 108: case 151: case 153:
        writes.emplace_back(op, p.substr(1));
        return reply(0, "");
    case 106: case 129: case 130: case 131: case 132: case 134: case 135: case 144: case 145:
        writes.emplace_back(op, p.substr(1));
        // Single-argument requests store their byte under the opcode; 106 also sets led.
        codes[static_cast<int>(op)] = static_cast<uint8_t>(p[1]);
        if (op == 106)
            led = static_cast<uint8_t>(p[1]);
        return reply(0, "");
    default:
        return reply(3, "");
    }
}

std::string SimSmartModule::feed(uint8_t byte)
{
    if (silent)
        return {};
    // Every byte is echoed, inverted when bad_echo is set.
    std::string out(1, static_cast<char>(bad_echo ? static_cast<uint8_t>(~byte) : byte));
    // A 0x00 outside a request is a probe. It is echoed, answered with 0x90 unless monitor is set,
    // and never enters pending_.
    if (pending_.empty() && byte == 0x00) {
        if (!monitor)
            out.push_back(static_cast<char>(0x90));
        return out;
    }
    pending_.push_back(static_cast<char>(byte));
    // Once the opcode's full length has arrived, the answer follows the echo and a new request
    // begins.
    if (static_cast<int>(pending_.size()) >= request_length(pending_)) {
        out += answer();
        pending_.clear();
    }
    return out;
}

// There is one empty module slot per channel until plug fills it.
SimHlsBoard::SimHlsBoard(int channels) : board(channels), channel_count(channels), modules_(static_cast<size_t>(channels))
{
    board.data_lun = "HLSS_AIN";
    for (int c = 0; c < channels; c++) {
        if (channels == 4)
            for (const char *k : k_gain4)
                board.set("HLSS_AIN", k, "0.001", c);
        else
            for (const char *k : k_gain16)
                board.set("HLSS_AIN", k, "0.001", c);
        board.set("HLSS_AIN", "EXCITATION_VOLTAGE", "0", c);
        board.set("HLSS_AIN", "FILTERED_SCALAR", "6.1036e-05", c);
        board.set("HLSS_AIN", "OFFSET_VOLTAGE", "0", c);
        board.set("HLSS_AIN", "ACTUAL_FS_UPPER_LIMIT", "2", c);
        board.set("HLSS_AIN", "ACTUAL_FS_LOWER_LIMIT", "-2", c);
        board.set("HLSS_AIN", "ANALOG_OUT_GAIN", "1", c);
        board.set("HLSS_AIN", "ANALOG_OUT_OFFSET_VOLTAGE", "0", c);
        board.set("HLSS_AIN", "ATTENUATOR1", "1/1", c);
        board.set("HLSS_AIN", "ATTENUATOR2", "1/1", c);
        board.set("HLSS_AIN", "GAIN1", "1X", c);
        board.set("HLSS_AIN", "GAIN2", "1X", c);
    }
}

void SimHlsBoard::plug(int channel, std::unique_ptr<SimSmartModule> module)
{
    // A channel out of range is ignored and the module is dropped.
    if (channel >= 0 && channel < channel_count)
        modules_[static_cast<size_t>(channel)] = std::move(module);
}

SimSmartModule *SimHlsBoard::module(int channel)
{
    return channel >= 0 && channel < channel_count ? modules_[static_cast<size_t>(channel)].get() : nullptr;
}

std::string SimHlsBoard::feed(const std::string &bytes)
{
    // carry_ holds a partial packet until the rest of it arrives.
    carry_ += bytes;
    std::string out;
    for (const SimPacket &p : sim_split_packets(carry_)) {
        // Ports 0x7E00 + channel carry single bytes to a smart module: the first payload byte, or
        // 0 if the payload is empty. Each byte is logged as "c<channel>:<hex>" even when it is not
        // delivered.
        if (p.port >= 0x7E00 && p.port < 0x7E00 + channel_count) {
            int c = p.port - 0x7E00;
            uint8_t b = p.payload.empty() ? 0 : static_cast<uint8_t>(p.payload[0]);
            char hex[16];
            snprintf(hex, sizeof hex, "c%d:%02x", c, b);
            module_bytes.push_back(hex);
            // Delivery needs EXTERNAL_MODULE_ENABLE set to YES and EXTERNAL_MODULE_PORT equal to
            // the packet's port. strtol with base 0 accepts the hex form. Each reply byte goes
            // back as its own packet on the same port.
            bool enabled = board.get("HLSS_AIN", "EXTERNAL_MODULE_ENABLE", c) == "YES" &&
                           strtol(board.get("HLSS_AIN", "EXTERNAL_MODULE_PORT", c).c_str(), nullptr, 0) == p.port;
            SimSmartModule *m = module(c);
            if (!enabled || !m)
                continue;
            for (char r : m->feed(b))
                out += sim_packet(p.port, std::string(1, r));
            continue;
        }
        // Other ports below the response range are dropped.
        if (p.port < 0xFF00)
            continue;
        std::string text = sim_packet_text(p);
        transcript.push_back(text);
        int ch = -1;
        size_t at = text.find("CHANNEL=");
        if (at != std::string::npos)
            ch = atoi(text.c_str() + at + 8);
        // LOCATE and REZERO are answered here and never reach the board. LOCATE reports
        // input_volts for the channel, or 0 when the channel is absent or out of range. Both end
        // with ERRNO=OK unless the board is silent.
        if (text.rfind("LOCATE ", 0) == 0 || text.rfind("REZERO ", 0) == 0) {
            std::vector<std::string> lines;
            if (text[0] == 'L') {
                double v = ch >= 0 && ch < static_cast<int>(board.input_volts.size())
                               ? board.input_volts[static_cast<size_t>(ch)]
                               : 0;
                char b[64];
                snprintf(b, sizeof b, "LOCATED_VOLTAGE=%.9g", v);
                lines.push_back(b);
            }
            board.transcript.push_back(text);
            if (!board.silent)
                out += sim_response(p.port - 0xFF00, lines, "OK");
            continue;
        }
        // The packet is framed again because the split took it out of the byte stream the board
        // reads.
        out += board.feed(sim_packet(p.port, p.payload));
    }
    return out;
}

std::string SimHlsBoard::clock(uint32_t ticks) { return board.clock(ticks); }
