/*
 * Simulates a low-level analog board driven by 16-bit writes to a shared register window. attach
 * registers a hook so each write at the board's base reaches written(). There the bytes are
 * decoded, as nibble pairs, into commands and data that set the DACs, relays, ranges and
 * excitation. count_of turns those settings, the characterization weights in w and the input volts
 * into counts, and clock packs the scans into fixed-size blocks.
 */
#include "sim/llboard.h"

#include "sim/devices.h"
#include "sim/reghook.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace {

// Each board's registers start at 0x8000 + 0x1000 × (address & 7), so address 2 gives 0xA000; the
// FIFO registers sit at fixed offsets from that base.
constexpr uint32_t kBlock = 0x8000, kStride = 0x1000, kFifoReset = 0x106, kFifoStatus = 0x108;

void put16(unsigned char *window, uint32_t offset, uint16_t v) { memcpy(window + offset, &v, 2); }

} // namespace

SimLowLevelBoard::SimLowLevelBoard(uint16_t address) : base_(kBlock + kStride * (address & 7u))
{
    for (int ch = 0; ch < kChannels; ch++) {
        float *c = w[ch];
        // The excitations as the board's characterization names them: selection 3 is
        // the 20 V supply, 2 the 10 V and 1 the 5 V one.
        c[0] = 20.0f;
        c[2] = 10.0f;
        c[4] = 5.0f;
        c[6] = 3276.7f;    // counts per volt
        c[7] = 1.0f;
        c[8] = 10.0f;
        c[9] = 100.0f;
        // Gain DAC bits 6 to 11 weigh 1/63 up to 32/63. The default code 4032 sets all six bits,
        // for a sum of 1.
        for (int b = 6; b < 12; b++)
            c[11 + b] = static_cast<float>(1 << (b - 6)) / 63.0f;
        // Offset DAC bit b weighs 10 × 2^b / 4096 volts. Code 2048 sets only bit 11 and gives 5 −
        // 5 = 0 volts.
        for (int b = 0; b < 12; b++)
            c[23 + b] = static_cast<float>(10.0 * (1 << b) / 4096.0);
        for (int r = 0; r < 8; r++) {
            // Shunt resistor values: shunt_change reads c[43 + k] on path 0 and c[35 + k] on other
            // paths.
            c[35 + r] = 50000.0f * static_cast<float>(r + 1);
            c[43 + r] = 100000.0f * static_cast<float>(r + 1);
        }
        c[51] = 1.0f;
        c[52] = -1.0f;
        offset_dac[ch] = 2048;
        gain_dac[ch] = 4032;
        gain_code[ch] = 2;
    }
}

SimLowLevelBoard::~SimLowLevelBoard() { detach(); }

void SimLowLevelBoard::attach(const std::string &window_host_path)
{
    // The hook is added only once. A repeated attach still resets ready_ and writes it to the base
    // register.
    if (!attached_)
        sim_register_hook_add(hook, this);
    attached_ = true;
    ready_ = 0xAA;
    if (!window_host_path.empty())
        sim_window_poke16(window_host_path, base_, ready_);
}

void SimLowLevelBoard::detach()
{
    if (attached_)
        sim_register_hook_remove(hook, this);
    attached_ = false;
}

std::string SimLowLevelBoard::characterization() const
{
    std::string m(kChrSize, '\0');
    // Identity takes at most 23 bytes, and each channel's weights start at 24 + 212 × channel. The
    // byte sum of the first 1784 bytes is stored at 1784.
    memcpy(m.data(), identity.data(), identity.size() < 23 ? identity.size() : 23);
    for (int ch = 0; ch < kChannels; ch++)
        memcpy(m.data() + 24 + 212 * ch, w[ch], sizeof w[ch]);
    uint32_t sum = 0;
    for (size_t i = 0; i < 1784; i++)
        sum += static_cast<unsigned char>(m[i]);
    if (bad_checksum)
        sum += 1;
    memcpy(m.data() + 1784, &sum, 4);
    return m;
}

std::string SimLowLevelBoard::change_record() const
{
    std::string m(kEcnSize, '\0');
    memcpy(m.data(), "Kelto_ECNRecord", 15);
    uint32_t n = static_cast<uint32_t>(ecns.size());
    memcpy(m.data() + 24, &n, 4);
    // The count stored is the full number of records, even when not all of them fit.
    for (size_t i = 0; i < ecns.size() && 28 + 8 * i + 4 <= kEcnSize; i++)
        memcpy(m.data() + 28 + 8 * i, &ecns[i], 4);
    return m;
}

void SimLowLevelBoard::hook(void *arg, unsigned char *window, uint32_t offset, uint16_t value)
{
    static_cast<SimLowLevelBoard *>(arg)->written(window, offset, value);
}

void SimLowLevelBoard::written(unsigned char *window, uint32_t offset, uint16_t value)
{
    // Writing 1 to the FIFO reset register loads fifo_status into the status register.
    if (offset == base_ + kFifoReset) {
        if (value == 1)
            put16(window, base_ + kFifoStatus, fifo_status);
        return;
    }
    if (offset != base_)
        return;
    // The fault is checked against the byte count before this byte: with fault_after 3, the fourth
    // byte and later ones are taken but get no toggle.
    const bool faulty = fault != Fault::None && bytes_seen >= fault_after;
    bytes_seen++;
    take(static_cast<uint8_t>(value));
    if (faulty) {
        if (fault == Fault::Error)
            put16(window, base_, error_answer);
        return;
    }
    // The ready value alternates between 0xAA and 0x55 to acknowledge each byte.
    ready_ = ready_ == 0xAA ? 0x55 : 0xAA;
    put16(window, base_, ready_);
}

void SimLowLevelBoard::take(uint8_t byte)
{
    // With no half byte pending, a byte 001xxxxx starts a command. Data comes as two bytes, high
    // nibble first, so 0x04 then 0x0B gives 0x4B.
    if (high_nibble_ < 0 && (byte & 0xE0) == 0x20) {
        // A command: what the previous one received is complete.
        command_ = byte & 0x1F;
        data_.clear();
        // Built with append: gcc 12 warns falsely on the concatenation at -O3.
        std::string entry = "c";
        entry.append(std::to_string(command_));
        transcript.push_back(std::move(entry));
        if (command_ == 9) {
            shunt_on = false;
            shunt_relays[0] = shunt_relays[1] = 0;
        }
        return;
    }
    if (high_nibble_ < 0) {
        high_nibble_ = byte & 0x0F;
        return;
    }
    data_byte(static_cast<uint8_t>((high_nibble_ << 4) | (byte & 0x0F)));
    high_nibble_ = -1;
}

void SimLowLevelBoard::data_byte(uint8_t byte)
{
    data_.push_back(byte);
    if (!transcript.empty()) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02x", byte);
        transcript.back() += hex;
    }
    const size_t n = data_.size();
    // The 25-byte block holds the relay words at bytes 0 to 7, the shunt flag at byte 0 and a word
    // for each channel from byte 9 on.
    if (command_ == 9 && n == 25) {
        // Sent from byte 24 down to byte 0.
        uint8_t block[25];
        for (size_t i = 0; i < 25; i++)
            block[24 - i] = data_[i];
        shunt_on = block[0] != 0;
        // Scans under the old settings are not sent in a block with the new ones.
        block_.clear();
        for (int word = 0; word < 2; word++)
            shunt_relays[word] = static_cast<uint32_t>(block[4 * word]) | static_cast<uint32_t>(block[4 * word + 1]) << 8 |
                                 static_cast<uint32_t>(block[4 * word + 2]) << 16 |
                                 static_cast<uint32_t>(block[4 * word + 3]) << 24;
        for (int ch = 0; ch < kChannels; ch++) {
            // Bit 9 selects range 1 and bit 8 range 2. When bits 10 and 11 are both set, bits 5
            // and 1 choose the mode; otherwise the gain code comes from the 0x1050 and 0x0488
            // patterns.
            const uint16_t word = static_cast<uint16_t>(block[9 + 2 * ch] | (block[10 + 2 * ch] << 8));
            range[ch] = word & 0x200 ? 1 : word & 0x100 ? 2 : 0;
            if ((word & 0x0C00) == 0x0C00) {
                mode[ch] = word & 0x20 ? 3 : word & 0x02 ? 2 : 1;
            } else {
                mode[ch] = 0;
                gain_code[ch] = (word & 0x1050) == 0x1050 ? 0 : (word & 0x0488) == 0x0488 ? 1 : 2;
            }
        }
    } else if ((command_ == 8 || command_ == 7) && n == 2) {
        // The word is big-endian: the channel is in bits 0 to 2, bit 3 selects the fine DAC for
        // command 8, and the value is in bits 4 to 15. Bytes 0x80, 0x02 set channel 2's offset DAC
        // to 2048.
        const uint16_t word = static_cast<uint16_t>((data_[0] << 8) | data_[1]);
        const int ch = word & 7;
        const uint16_t v = static_cast<uint16_t>(word >> 4);
        if (command_ == 7)
            gain_dac[ch] = v;
        else if (word & 8)
            fine_dac[ch] = v;
        else
            offset_dac[ch] = v;
        data_.clear();
    } else if (command_ == 13 && n == 1) {
        excitation = data_[0];
    }
}

double SimLowLevelBoard::shunt_change(int ch) const
{
    // The resistor is the lowest set bit of relay word 0's low byte. The path is the last byte of
    // word 1 with the channel's bit set.
    const uint32_t resistor = shunt_relays[0] & 0xFFu;
    int path = -1;
    for (int byte = 0; byte < 4; byte++)
        if (shunt_relays[1] & (1u << (8 * byte + ch)))
            path = byte;
    if (resistor == 0 || path < 0)
        return 0.0;
    int k = 0;
    while (!(resistor & (1u << k)))
        k++;
    // The resistor's value is what the board's characterization says of it.
    const double S = w[ch][(path == 0 ? 43 : 35) + k];
    // Selections 1, 2 and 3 read the 5 V, 10 V and 20 V weights; 4 is a fixed 22 V, and anything
    // else gives 0.
    const double E = excitation == 1   ? w[ch][4]
                     : excitation == 2 ? w[ch][2]
                     : excitation == 3 ? w[ch][0]
                     : excitation == 4 ? 22.0
                                       : 0.0;
    // The arm of R becomes R S / (R + S); the bridge's output moves by E R / (2R + 4S).
    const double R = bridge_ohms[ch];
    const double change = R > 0 && S > 0 ? E * R / (2 * R + 4 * S) : 0.0;
    // Paths 1 and 3 raise the output, and paths 0 and 2 lower it.
    return path == 1 || path == 3 ? change : -change;
}

int16_t SimLowLevelBoard::count_of(int ch) const
{
    const float *c = w[ch];
    double sum = 0;
    for (int b = 6; b < 12; b++)
        if (gain_dac[ch] & (1u << b))
            sum += c[11 + b];
    // With no gain bits set, the gain factor is 0 and the count is just zero_counts.
    const double gdg = sum > 0 ? 1.0 / sum : 0.0;
    auto ov = [&](uint32_t code) {
        double v = 0;
        for (int b = 0; b < 12; b++)
            if (code & (1u << b))
                v += c[23 + b];
        return v - 5.0;
    };
    const double fv = fine_dac[ch] * (-0.178 / 4095.0);
    // Any nonzero mode reads 0 V at the input.
    const double in = mode[ch] ? 0.0 : volts[ch] + (shunt_on ? shunt_volts[ch] + shunt_change(ch) : 0.0);
    const double G = c[7 + range[ch]];
    // With the defaults, range 0, 1 V in, filter_gain 1 and zero_counts 0: 1 × 1 × 3276.7 gives
    // 3276.7, which rounds to 3277.
    const double counts = (in * G - (ov(offset_dac[ch]) + fv - ov(2048))) * gdg * c[6] * filter_gain + zero_counts;
    const double r = floor(counts + 0.5);
    // Counts are rounded half up and clamped to the int16 range.
    return static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

std::vector<std::string> SimLowLevelBoard::clock(uint32_t ticks, uint32_t ticks_per_scan)
{
    std::vector<std::string> blocks;
    if (ticks_per_scan == 0)
        return blocks;
    pending_ticks_ += ticks;
    while (pending_ticks_ >= ticks_per_scan) {
        pending_ticks_ -= ticks_per_scan;
        int16_t scan[kChannels];
        for (int ch = 0; ch < kChannels; ch++)
            scan[ch] = number_scans ? scan_number_ : count_of(ch);
        scan_number_++;
        block_.append(reinterpret_cast<const char *>(scan), sizeof scan);
        // Only full blocks are returned. A partial block waits in block_, and a command-9 settings
        // change discards it.
        if (block_.size() == kBlockSize) {
            blocks.push_back(block_);
            block_.clear();
        }
    }
    return blocks;
}
