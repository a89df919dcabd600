// The DIO, universal digital and recorder interface boards' firmware on the simulated
// expansion board.
#include "sim/digboards.h"

#include "sim/busmod.h"

#include "sim/expmod.h"
#include "sim/rack.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Appends v as four bytes, least significant first: 0x01020304 appends 04 03 02 01.
void put32(std::string &s, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Base-10 strtol with no end check: text that starts with no digits gives 0, and anything after
// the digits is ignored, so "12X" gives 12.
long num(const std::string &s) { return strtol(s.c_str(), nullptr, 10); }

// A refusal as the boards answer it. (Assigned by count: gcc 12 at -O3 warns falsely
// about overlap when a short literal is copied into a string passed by reference.)
void refuse(std::string &err) { err.assign(1, '3'); }

// These LUNs get no bank or connector lookup, so commands on them are never refused for a missing
// bank or connector.
bool common_lun(const std::string &lun) { return lun == "BOARD" || lun == "GPS" || lun == "TIMING"; }

// Ticks of a divider: the samples due.
uint32_t due(uint32_t *phase, uint32_t divider, uint32_t ticks)
{
    // A zero divider yields no samples and leaves the phase as it is, so a stream whose divider
    // was never set stays quiet.
    if (divider == 0)
        return 0;
    // The sum is taken in 64 bits so that a large tick count cannot wrap it. For example, phase 3,
    // divider 10 and ticks 25 give p 28, so 2 samples are due and a phase of 8 carries into the
    // next call.
    uint64_t p = static_cast<uint64_t>(*phase) + ticks;
    uint32_t n = static_cast<uint32_t>(p / divider);
    *phase = static_cast<uint32_t>(p % divider);
    return n;
}

} // namespace

// Returns true when this call has dealt with the command: TEST_START on any LUN, or anything on
// MDINTF. Otherwise it returns false and the firmware goes on with its own handling.
bool SimRecorder::command(const SimCommand &cmd, std::string &err)
{
    if (cmd.verb == "TEST_START") {
        test_starts++;
        // A refusal only fills err; the command still counts as consumed, so the caller handles it
        // no further.
        if (refuse_test_start)
            refuse(err);
        return true;
    }
    // A verb other than SET on MDINTF counts as handled but changes nothing; every other LUN
    // returns false.
    if (cmd.lun != "MDINTF" || cmd.verb != "SET")
        return cmd.lun == "MDINTF";
    // Keys it does not know are ignored, and any value other than "ON" turns a flag off.
    for (const auto &[k, v] : cmd.fields) {
        if (k == "DRAVON_INTERFACE_ENABLE")
            enabled = v == "ON";
        else if (k == "DRAVON_CLOCK")
            clock_on = v == "ON";
        else if (k == "DRAVON_RECORD_MODE")
            record_mode = static_cast<int>(num(v));
        else if (k == "DRAVON_SAMPLE_RATE_DIVIDER")
            divider = num(v);
        else if (k == "CLOCKS_BEFORE_ZERO")
            clocks_before_zero = num(v);
    }
    return true;
}

// ---- DIO ----

SimDioFirmware::SimDioFirmware(SimExpBoard &board, int kind, const std::string &app_name, const std::string &gps_model)
    : banks(kind == 4118 ? 1 : 3), bank(static_cast<size_t>(banks))
{
    // The values go into the board's store, where the board's own GET reads them.
    board.set("BOARD", "APP_NAME", app_name);
    if (!gps_model.empty())
        board.set("GPS", "MODEL", gps_model);
    // Adds one LUN per bank, IO_BANK_A onwards; banks is 1 for kind 4118 and 3 otherwise.
    for (int b = 0; b < banks; b++) {
        std::string lun("IO_BANK_");
        lun.push_back(static_cast<char>('A' + b));
        board.set(lun, "OUTPUT_ERROR", "FALSE");
    }
}

int SimDioFirmware::bank_of(const std::string &lun) const
{
    // Only "IO_BANK_" plus a single letter whose index is below banks matches. With one bank,
    // IO_BANK_A maps to 0 and IO_BANK_B gives -1.
    if (lun.size() == 9 && lun.compare(0, 8, "IO_BANK_") == 0) {
        int b = lun[8] - 'A';
        if (b >= 0 && b < banks)
            return b;
    }
    return -1;
}

void SimDioFirmware::command(SimExpBoard &, const SimCommand &cmd, std::vector<std::string> &, std::string &err)
{
    // The order matters: recorder commands, then GPS and BOARD settings, then TIMING, then the
    // common LUNs stop, and only after that is a bank looked up.
    if (recorder.command(cmd, err))
        return;
    // HEARTBEAT_INTERVAL on BOARD is kept in the GPS state because clock uses it for the GPS
    // heartbeat. Other BOARD keys were already stored by the board itself.
    if (cmd.verb == "SET" && (cmd.lun == "GPS" || cmd.lun == "BOARD")) {
        for (const auto &[k, v] : cmd.fields) {
            if (cmd.lun == "BOARD" && k == "HEARTBEAT_INTERVAL")
                gps.heartbeat_ms = static_cast<uint32_t>(num(v));
            if (cmd.lun != "GPS")
                continue;
            if (k == "RUN")
                gps.running = v == "ON";
            else if (k == "RX_PORT")
                gps.port = static_cast<int>(num(v));
            else if (k == "BAUD_RATE")
                gps.baud = static_cast<int>(num(v));
            else if (k == "PPS_DIVISOR")
                gps.divisor = static_cast<int>(num(v));
            else if (k == "LATENCY_PERIOD")
                gps.latency = static_cast<int>(num(v));
            else if (k == "TERMINATOR")
                gps.terminator = static_cast<int>(num(v));
        }
    }
    // gps_timing is worked out again from both kept values on every TIMING SET, so MODE and
    // CLOCK_RUN sent in separate commands end the same as one command.
    if (cmd.lun == "TIMING" && cmd.verb == "SET") {
        if (cmd.has("MODE"))
            timing_mode = cmd.value("MODE");
        if (cmd.has("CLOCK_RUN"))
            timing_run = cmd.value("CLOCK_RUN") == "ON";
        gps_timing = timing_run && timing_mode == "GPS";
    }
    if (common_lun(cmd.lun))
        return;
    int b = bank_of(cmd.lun);
    // An unknown LUN is refused whatever the verb.
    if (b < 0) {
        refuse(err);
        return;
    }
    // GET and other verbs on a valid bank are accepted here without effect.
    if (cmd.verb != "SET")
        return;
    Bank &k = bank[static_cast<size_t>(b)];
    // Without a channel this is -1, so every per-channel key below is skipped; a channel that is
    // not a number parses as 0.
    long ch = cmd.channel.empty() ? -1 : num(cmd.channel);
    for (const auto &[key, v] : cmd.fields) {
        if (key == "SHUTDOWN")
            k.shutdown = v == "ON";
        else if (key == "INPUT_SAMPLE_RATE_DIVIDER")
            k.input_divider = static_cast<uint32_t>(num(v));
        else if (key == "PULSE_COUNTER_SAMPLE_RATE_DIVIDER")
            k.counter_divider = static_cast<uint32_t>(num(v));
        else if (key == "INPUT_PORT")
            k.input_port = static_cast<int>(num(v));
        else if (key == "PULSE_COUNTER_PORT")
            k.counter_port = static_cast<int>(num(v));
        else if (key == "INPUT_RUN") {
            // Starting or stopping resets the phase, so the first sample after a start waits a
            // full divider.
            k.input_running = v == "ON";
            k.input_phase = 0;
        } else if (key == "PULSE_COUNTER_RUN") {
            k.counter_running = v == "ON";
            k.counter_phase = 0;
        } else if (ch >= 0 && ch < 6 && key == "PULSE_COUNTER_REGISTER")
            k.counts[ch] = static_cast<uint32_t>(num(v));
        else if (ch >= 0 && ch < 6 && key == "PULSE_COUNTER_MODE")
            k.modes[ch] = v;
        else if (ch >= 0 && ch < 6 && key == "PULSE_COUNTER_SOURCE")
            k.sources[ch] = num(v);
        else if (ch >= 0 && ch < 8 && key == "OUTPUT_SINK") {
            // OUTPUT_SINK is refused for a value other than ON or OFF, and by the branch below for
            // a missing channel or one outside 0 to 7.
            if (v != "ON" && v != "OFF")
                refuse(err);
            else
                k.sinks[ch] = v;
        } else if (key == "OUTPUT_SINK")
            refuse(err);
    }
}

// Produces the data of one step of ticks: each bank's input words, then its counter scans, then
// the GPS stream. Each packet carries board.stamp, which the board has already advanced by ticks.
std::string SimDioFirmware::clock(SimExpBoard &board, uint32_t ticks)
{
    std::string out;
    for (int b = 0; b < banks; b++) {
        Bank &k = bank[static_cast<size_t>(b)];
        if (k.input_running && k.input_port >= 0) {
            std::string words;
            // Each due sample writes the current input word low byte first, then steps it by
            // input_step.
            for (uint32_t n = due(&k.input_phase, k.input_divider, ticks); n > 0; n--) {
                words.push_back(static_cast<char>(k.input_word & 0xFF));
                words.push_back(static_cast<char>(k.input_word >> 8));
                k.input_word = static_cast<uint16_t>(k.input_word + k.input_step);
                // A packet is sent once it holds samples_per_packet words of two bytes; the
                // remainder goes out below as a shorter packet within the same step.
                if (words.size() >= static_cast<size_t>(samples_per_packet) * 2) {
                    out += sim_data_packet(static_cast<uint16_t>(k.input_port), board.stamp, words);
                    words.clear();
                }
            }
            if (!words.empty())
                out += sim_data_packet(static_cast<uint16_t>(k.input_port), board.stamp, words);
        }
        if (k.counter_running && k.counter_port >= 0) {
            std::string scans;
            // A scan is six 32-bit counts, 24 bytes, which is why the flush limit is
            // samples_per_packet times 24.
            for (uint32_t n = due(&k.counter_phase, k.counter_divider, ticks); n > 0; n--) {
                for (int i = 0; i < 6; i++) {
                    put32(scans, k.counts[i]);
                    // Counts step after they are written, so the first scan carries the value set
                    // by PULSE_COUNTER_REGISTER.
                    k.counts[i] += k.steps[i];
                }
                if (scans.size() >= static_cast<size_t>(samples_per_packet) * 24) {
                    out += sim_data_packet(static_cast<uint16_t>(k.counter_port), board.stamp, scans);
                    scans.clear();
                }
            }
            if (!scans.empty())
                out += sim_data_packet(static_cast<uint16_t>(k.counter_port), board.stamp, scans);
        }
    }
    if (gps.running && gps.port >= 0) {
        const auto port = static_cast<uint16_t>(gps.port);
        // The stamp at the start of this step, because the board advanced board.stamp by ticks
        // before calling here.
        const uint32_t from = board.stamp - ticks;
        // Edges within this step, each with its own time, ahead of the bytes of the step.
        while (gps.pps_period && static_cast<int32_t>(board.stamp - gps.next_pps) >= 0) {
            // Only edges after from are sent, but next_pps steps past every edge up to stamp. With
            // from 1000, stamp 1100, period 50 and next_pps 950, the edges at 950 and 1000 are
            // dropped, 1050 and 1100 are sent, and next_pps ends at 1150.
            if (static_cast<int32_t>(gps.next_pps - from) > 0)
                out += gps_packet(port, gps.next_pps, 2, std::string());
            gps.next_pps += gps.pps_period;
        }
        // Queued bytes go out in chunk-sized kind 1 packets, all stamped with the end of the step.
        for (size_t at = 0; at < gps.pending.size(); at += gps.chunk)
            out += gps_packet(port, board.stamp, 1, gps.pending.substr(at, gps.chunk));
        gps.pending.clear();
        if (gps.heartbeat_ms) {
            // Milliseconds become master clock ticks: 500 ms at a master clock of 100000 is 50000
            // ticks. Even if several heartbeats fall due in one step, only one empty packet is
            // sent.
            const uint32_t every = static_cast<uint32_t>(static_cast<uint64_t>(gps.heartbeat_ms) * board.master_clock / 1000);
            if (due(&gps.heartbeat_phase, every, ticks))
                out += sim_data_packet(port, board.stamp, std::string());
        }
    }
    return out;
}

void SimDioFirmware::stamp_restarted(SimExpBoard &board, uint32_t was)
{
    // Shifts the next edge by as much as the stamp jumped, so it keeps its distance from the new
    // stamp; unsigned arithmetic also covers a jump backwards.
    gps.next_pps += board.stamp - was;
}

std::string SimDioFirmware::gps_packet(uint16_t port, uint32_t stamp, int kind, const std::string &data)
{
    std::string d;
    // The payload starts with the kind as two bytes, low byte first.
    d.push_back(static_cast<char>(kind & 0xFF));
    d.push_back(static_cast<char>(kind >> 8));
    // A PPS edge carries a byte after its kind, so that its packet is long enough for
    // the kind to be read.
    d += kind == 2 && data.empty() ? std::string(1, '\0') : data;
    return sim_data_packet(port, stamp, d);
}

// ---- universal digital ----

SimUdbFirmware::SimUdbFirmware(SimExpBoard &board, int kind, const std::string &db_serial, const std::string &app_name,
                               const std::string &gps_model)
    : connectors(kind == 4120 ? 4 : db_serial.compare(0, 5, "DBUDB") == 0 ? 16 : 8),
      ioc(static_cast<size_t>(connectors))
{
    board.set("BOARD", "APP_NAME", app_name);
    if (!gps_model.empty())
        board.set("GPS", "MODEL", gps_model);
    // The LUNs are IOC1 to IOCn, numbered from 1, while ioc is indexed from 0.
    for (int c = 0; c < connectors; c++) {
        std::string lun("IOC");
        lun.append(std::to_string(c + 1));
        board.set(lun, "OUTPUT_ERROR", "FALSE");
    }
}

int SimUdbFirmware::connector_of(const std::string &lun) const
{
    // Accepts "IOC" plus one or two digits in the range 1 to connectors and returns a zero-based
    // index. "IOC01" gives 0, while "IOC0" and "IOC17" give -1.
    if (lun.size() < 4 || lun.size() > 5 || lun.compare(0, 3, "IOC") != 0)
        return -1;
    for (size_t i = 3; i < lun.size(); i++)
        if (lun[i] < '0' || lun[i] > '9')
            return -1;
    long c = num(lun.substr(3));
    return c >= 1 && c <= connectors ? static_cast<int>(c - 1) : -1;
}

void SimUdbFirmware::command(SimExpBoard &, const SimCommand &cmd, std::vector<std::string> &, std::string &err)
{
    // Unlike the DIO firmware, there is no GPS or TIMING handling here: after the recorder, the
    // common LUNs are simply accepted.
    if (recorder.command(cmd, err))
        return;
    if (common_lun(cmd.lun))
        return;
    int c = connector_of(cmd.lun);
    if (c < 0) {
        refuse(err);
        return;
    }
    if (cmd.verb != "SET")
        return;
    Connector &k = ioc[static_cast<size_t>(c)];
    long chan = cmd.channel.empty() ? -1 : num(cmd.channel);
    // The prefix picks the slot: INPUT_ channels 0 and 1 use slots 0 and 1, PULSE_COUNTER_
    // channels 0 and 1 use slots 2 and 3, and QUADRATURE_COUNTER_ channel 0 uses slot 4.
    static const char *const kinds[3] = {"INPUT_", "PULSE_COUNTER_", "QUADRATURE_COUNTER_"};
    for (const auto &[key, v] : cmd.fields) {
        if (key == "SHUTDOWN") {
            k.shutdown = v == "ON";
            continue;
        }
        if (key == "EXCITATION") {
            k.excitation = v;
            continue;
        }
        if (key == "OUTPUT_SINK") {
            if (v != "ON" && v != "OFF")
                refuse(err);
            else
                k.sink = v;
            continue;
        }
        // This is checked before the prefix loop and sets slot 4 whatever the channel, so it never
        // reaches the prefix loop.
        if (key == "QUADRATURE_COUNTER_REGISTER") {
            k.ch[4].count = static_cast<uint32_t>(num(v));
            continue;
        }
        for (int kind = 0; kind < 3; kind++) {
            size_t n = strlen(kinds[kind]);
            if (key.compare(0, n, kinds[kind]) != 0)
                continue;
            // The threshold settings of the input lines share the INPUT_ prefix.
            std::string rest = key.substr(n);
            int limit = kind == 2 ? 1 : 2;
            // A missing or out-of-range channel is refused only for the four settings this loop
            // handles; other suffixes pass without effect.
            if (chan < 0 || chan >= limit) {
                if (rest == "RUN" || rest == "PORT" || rest == "MODE" || rest == "SAMPLE_RATE_DIVIDER")
                    refuse(err);
                break;
            }
            Channel &ch = k.ch[kind == 0 ? chan : kind == 1 ? 2 + chan : 4];
            // RUN clears the phase and any half-packed input word, so packing restarts at bit 15.
            if (rest == "RUN") {
                ch.running = v == "ON";
                ch.phase = 0;
                ch.bit_count = 0;
                ch.bits = 0;
            } else if (rest == "PORT")
                ch.port = static_cast<int>(num(v));
            else if (rest == "MODE")
                ch.mode = v;
            else if (rest == "SAMPLE_RATE_DIVIDER")
                ch.divider = static_cast<uint32_t>(num(v));
            // Stops after the first matching prefix; a key with none of the prefixes is ignored.
            break;
        }
    }
}

std::string SimUdbFirmware::clock(SimExpBoard &board, uint32_t ticks)
{
    std::string out;
    for (Connector &k : ioc) {
        for (int i = 0; i < 5; i++) {
            Channel &ch = k.ch[i];
            if (!ch.running || ch.port < 0)
                continue;
            std::string data;
            for (uint32_t n = due(&ch.phase, ch.divider, ticks); n > 0; n--) {
                // Input slots send a level that toggles with each sample. Starting low, a full
                // word reads 0x5555.
                if (i < 2) {
                    // Sixteen samples of a line go out as one word, the first in bit 15.
                    ch.bits = static_cast<uint16_t>(ch.bits | (ch.level ? 1u << (15 - ch.bit_count) : 0u));
                    ch.level = !ch.level;
                    // A word is sent only once 16 bits are gathered; a partial word carries over
                    // into the next step.
                    if (++ch.bit_count == 16) {
                        std::string w;
                        w.push_back(static_cast<char>(ch.bits & 0xFF));
                        w.push_back(static_cast<char>(ch.bits >> 8));
                        out += sim_data_packet(static_cast<uint16_t>(ch.port), board.stamp, w);
                        ch.bits = 0;
                        ch.bit_count = 0;
                    }
                    continue;
                }
                // A period is a count of clock ticks between pulses and is never 0, so
                // a period counter's register starts one step on; event counters start at 0.
                const bool period = i < 4 && ch.mode == "PERIOD";
                // For a period counter, the second 32-bit value of each sample is the raw bytes of
                // value, copied bytewise.
                put32(data, period ? ch.count + ch.step : ch.count);
                if (period) {
                    uint32_t f;
                    memcpy(&f, &ch.value, 4);
                    put32(data, f);
                }
                ch.count += ch.step;
            }
            // A counter slot's samples for the whole step go out as one packet, with no size
            // limit.
            if (!data.empty())
                out += sim_data_packet(static_cast<uint16_t>(ch.port), board.stamp, data);
        }
    }
    return out;
}

// ---- recorder interface ----

void SimMdiFirmware::command(SimExpBoard &, const SimCommand &cmd, std::vector<std::string> &, std::string &err)
{
    if (recorder.command(cmd, err))
        return;
    // CLOCKS_BEFORE_ZERO on BOARD is stored in the recorder, other BOARD commands are accepted
    // without effect, and any other LUN is refused.
    if (cmd.lun == "BOARD" && cmd.verb == "SET" && cmd.has("CLOCKS_BEFORE_ZERO")) {
        recorder.clocks_before_zero = num(cmd.value("CLOCKS_BEFORE_ZERO"));
        return;
    }
    if (cmd.lun != "BOARD")
        refuse(err);
}

std::unique_ptr<SimFirmware> sim_make_firmware(SimExpBoard &board, const SimRackBoard &spec)
{
    // The kind is given as text; when it cannot be parsed it becomes 0, falls into default, and
    // the board then runs with no firmware.
    int kind = static_cast<int>(num(spec.kind));
    switch (kind) {
    case 22:
    case 4118:
        return std::make_unique<SimDioFirmware>(board, kind, spec.app_name.empty() ? "DIO" : spec.app_name,
                                                spec.gps_model);
    case 24:
    case 4120:
        return std::make_unique<SimUdbFirmware>(board, kind, spec.db_serial, spec.app_name, spec.gps_model);
    case 20:
        return std::make_unique<SimMdiFirmware>();
    case 18:
    case 4114:
        return std::make_unique<SimCatFirmware>();
    default:
        return nullptr;
    }
}
