// A simulated expansion board: the firmware side of the command channel. It takes the
// server's command packets and answers them as a board does: verbs with LUN=, CHANNEL=
// and NAME= fields against a store per logical unit, "NAME=value" lines then "ERRNO=OK".
// A bridge channel model (input volts per channel) answers CENTER, REZERO and the filter
// commands with consistent ACTUAL_FS_*, OFFSET_VOLTAGE, FILTERED_SCALAR and counts, and
// while RUN=ON the board sends each running channel's samples, paced by the master clock
// ticks the caller hands it (tests step them). Faults are chosen by the test; the list of
// commands received (the transcript) is what tests look at.
#pragma once

#include "sim/expmod.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class SimExpBoard;

// One command as the board parsed it: the verb, the logical unit ("BOARD" when none was
// named), the CHANNEL= text and the other NAME=value fields in order.
struct SimCommand {
    std::string verb, lun, channel;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string value(const std::string &name) const;
    bool has(const std::string &name) const;
};

// The firmware of a board kind beyond the common store: it sees every command after the
// store took it (and may replace the answer lines and the ERRNO), and sends the board's
// data as the master clock moves.
class SimFirmware {
public:
    virtual ~SimFirmware() = default;
    virtual void command(SimExpBoard &board, const SimCommand &cmd, std::vector<std::string> &lines,
                         std::string &err) = 0;
    virtual std::string clock(SimExpBoard &board, uint32_t ticks) = 0;
    // The board's time stamp counter was set from `was` to board.stamp: times the firmware
    // keeps on that counter move with it.
    virtual void stamp_restarted(SimExpBoard &, uint32_t /*was*/) {}
};

// A device behind the board that speaks on ports of its own (a bus module): it sees every
// packet from the server that is not on a control port, and sends as the clock moves.
class SimPortDevice {
public:
    virtual ~SimPortDevice() = default;
    virtual std::string packet(SimExpBoard &board, const SimPacket &p) = 0;
    virtual std::string clock(SimExpBoard &board, uint32_t ticks) = 0;
};

class SimExpBoard {
public:
    explicit SimExpBoard(int channels = 16);

    // Bytes from the server in, bytes to the server out (responses, data, faults).
    std::string feed(const std::string &bytes);
    // Advances the master clock by ticks and gives the data packets that fall due.
    std::string clock(uint32_t ticks);

    // Every command text received, in order.
    std::vector<std::string> transcript;

    // The store: unit -> name -> value; channel values under "<name>@<channel>".
    std::map<std::string, std::map<std::string, std::string>> store;
    void set(const std::string &lun, const std::string &name, const std::string &value, int channel = -1);
    std::string get(const std::string &lun, const std::string &name, int channel = -1) const;

    // Channel model of the bridge inputs (volts at the input).
    std::vector<double> input_volts;
    // Resistance of each channel's bridge arms (ohms). A shunt switched in ("SHUNT=50K"
    // and up) lies across one arm of the excited bridge and moves the input by
    // E * R / (2 * (R + 2 * Rs)), up for "UPSCALE", down for "DOWNSCALE"; switched out the
    // input is the model's again.
    std::vector<double> bridge_ohms;
    // Volts the switched-in shunt adds to a channel's input now (0 without shunt or
    // excitation).
    double shunt_volts(int channel) const;
    // The logical unit whose scale the data counts follow.
    std::string data_lun = "BRG_AIN";

    // Faults.
    bool silent = false;                  // answer nothing
    std::string next_errno;               // the next answer ends with ERRNO=<this> (once)
    std::string refuse_verb;              // answers of commands with this verb end ERRNO=3
    int fragment_bytes = 0;               // >0: answers are handed out in pieces of this size
    std::vector<std::string> pending_pieces;
    // Sends an exception packet on port 0xFFFF; EXCEPTION_MESSAGE answers with this text.
    std::string raise_exception(const std::string &message);
    // An oversized data packet (length field beyond what any input buffer holds).
    static std::string oversized_packet();

    // Data state.
    uint32_t master_clock = 10000;        // from SET MASTER_SAMPLE_CLOCK=
    struct Channel {
        bool running = false;
        int port = 0;
        int decimation = 1;               // product of the FILTER_SET decimations
        double phase = 0;                 // ticks toward the next sample
        uint32_t sent = 0;                // samples sent since RUN=ON
        bool shunted = false;             // a shunt is switched in (SET SHUNT=, not OFF)
    };
    std::vector<Channel> channels;
    // The board's time stamp counter, which "SET TIMESTAMP_COUNTER=" sets (for any unit:
    // the board has one counter).
    uint32_t stamp = 0;
    // "SET TIMESTAMP_COUNTER=" commands taken so far: a bank that keeps its own time stamp
    // counter restarts it from 0 when this moves.
    uint32_t stamp_resets = 0;
    int samples_per_packet = 8;

    // The processor board: while its reader is started it sends a counter scan (port 0,
    // 34 bytes) every counter_divider ticks and an input word (port 1) every input_divider
    // ticks; the dividers are those the registers hold.
    bool processor = false;
    bool processor_running = false;
    uint32_t counter_divider = 0, input_divider = 0;
    uint32_t counts[8] = {};       // counts of the next scan; each scan adds counter_step
    uint32_t counter_step = 1;
    uint16_t input_word = 0;
    double counter_phase = 0, input_phase = 0;
    // The firmware of the board's kind (none: the bridge model alone).
    std::unique_ptr<SimFirmware> firmware;
    // Devices behind the board on ports of their own (not owned).
    std::vector<SimPortDevice *> port_devices;

    // Count of a channel's present input, by its centred scale.
    int16_t count_of(int channel) const;

private:
    std::string answer(int port, const std::string &text);
    std::string exception_message_;
    std::string carry_;
};
