// A simulated low-level board (8 channels on the register window): its characterization and
// engineering change record in board memory, the byte mailbox that answers inside the
// register write (0xAA/0x55 in turn, or 0x99/0x66 or silence when a test asks), the FIFO
// reset with its status, and a channel model that turns the input volts of each channel
// into counts through the programmed range, gain DAC, offset DACs and filter gain, with a
// shunt resistor switched across an arm of a channel's bridge moving its input as it
// moves a real bridge's output. The
// mailbox decodes what it is sent into a transcript: one entry per command, "c<n>", with
// the data bytes that follow it in hex ("c13 02").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class SimLowLevelBoard {
public:
    static constexpr int kChannels = 8, kConstants = 53;
    static constexpr size_t kChrSize = 1788, kEcnSize = 508, kBlockSize = 160;

    explicit SimLowLevelBoard(uint16_t address = 0);
    ~SimLowLevelBoard();
    SimLowLevelBoard(const SimLowLevelBoard &) = delete;
    SimLowLevelBoard &operator=(const SimLowLevelBoard &) = delete;

    // Starts answering writes to its registers; with the window file's host path the
    // mailbox also shows ready (0xAA) at once. detach stops.
    void attach(const std::string &window_host_path = std::string());
    void detach();

    // Characterization: characters 6 and 7 of the identity are the board revision.
    std::string identity = "LLB-0105";
    float w[kChannels][kConstants] = {};
    bool bad_checksum = false;
    std::vector<uint32_t> ecns;    // changes listed in the engineering change record
    std::string characterization() const;
    std::string change_record() const;

    // Mailbox.
    std::vector<std::string> transcript;
    enum class Fault { None, Error, Silent };
    Fault fault = Fault::None;
    long fault_after = 0;          // mailbox bytes answered before the fault begins
    uint8_t error_answer = 0x99;
    uint16_t fifo_status = 0x1010; // shown after a FIFO reset
    long bytes_seen = 0;

    // Channel model.
    double volts[kChannels] = {};
    double shunt_volts[kChannels] = {}; // added while a shunt resistor is switched on
    // The bridge wired to each channel: four arms of this resistance.
    double bridge_ohms[kChannels] = {350, 350, 350, 350, 350, 350, 350, 350};
    // The input's move while the programmed shunt is switched across the channel's bridge.
    double shunt_change(int channel) const;
    int16_t zero_counts = 7;            // counts with the input zeroed and no offset
    double filter_gain = 1.0;
    bool number_scans = false;          // every sample is its scan's number instead
    int16_t count_of(int channel) const;

    // What the registers hold now.
    int range[kChannels] = {}, mode[kChannels] = {}, gain_code[kChannels] = {};
    uint16_t offset_dac[kChannels], gain_dac[kChannels], fine_dac[kChannels] = {};
    int excitation = 0;
    bool shunt_on = false;
    // The shunt relays of the last register block: the resistor (bits 0-7 of the first
    // word) and the channel's path (the second word: bit 16 + n pulls channel n down,
    // bits 8 + n and 24 + n pull it up, bit n takes the board's internal shunt).
    uint32_t shunt_relays[2] = {0, 0};

    // Advances the master clock; one scan per ticks_per_scan ticks, ten scans a block.
    std::vector<std::string> clock(uint32_t ticks, uint32_t ticks_per_scan);

private:
    static void hook(void *arg, unsigned char *window, uint32_t offset, uint16_t value);
    void written(unsigned char *window, uint32_t offset, uint16_t value);
    void take(uint8_t byte);
    void data_byte(uint8_t byte);
    uint32_t base_;
    bool attached_ = false;
    uint8_t ready_ = 0xAA;
    int command_ = -1;
    int high_nibble_ = -1;
    std::vector<uint8_t> data_;
    uint32_t pending_ticks_ = 0;
    int16_t scan_number_ = 0;
    std::string block_;
};
