// The simulated expansion board's firmware: command answers, the bridge channel model and
// the paced data packets.
#include "sim/expboard.h"

#include "sim/expmod.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace {

// The constructor sets each of these to "0" on every channel, so the calibrated excitation and
// shunt values equal the nominal ones until a SET changes them.
const char *const k_constants[] = {
    "EXCITATION_5V_OFFSET", "EXCITATION_10V_OFFSET", "GAIN_FACTOR_1X", "GAIN_FACTOR_GAIN1_10X",
    "GAIN_FACTOR_GAIN1_100X", "GAIN_FACTOR_GAIN1_1000X", "GAIN_FACTOR_ATTEN2_1/5", "GAIN_FACTOR_ATTEN2_2/5",
    "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN2_2X", "GAIN_FACTOR_GAIN2_4X", "GAIN_FACTOR_GAIN2_5X",
    "GAIN_FACTOR_GAIN2_8X", "GAIN_FACTOR_GAIN2_10X", "GAIN_FACTOR_GAIN2_16X", "GAIN_FACTOR_GAIN2_32X",
    "GAIN_FACTOR_OFFSET_DAC", "SHUNT_RESISTANCE_50K_OFFSET", "SHUNT_RESISTANCE_100K_OFFSET",
    "SHUNT_RESISTANCE_200K_OFFSET", "SHUNT_RESISTANCE_500K_OFFSET", "ANALOG_OUT_DAC_SLOPE"};

std::string fmt(double v)
{
    char b[64];
    // Nine significant digits: 4.0 / 65535 prints as "6.10360876e-05".
    snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// Both empty text and non-numeric text give 0.
double num(const std::string &s) { return s.empty() ? 0.0 : strtod(s.c_str(), nullptr); }

} // namespace

std::string SimCommand::value(const std::string &name) const
{
    // Returns the first match; a missing field and an empty one both give "", so has() is what
    // tells them apart.
    for (const auto &f : fields)
        if (f.first == name)
            return f.second;
    return {};
}

bool SimCommand::has(const std::string &name) const
{
    for (const auto &f : fields)
        if (f.first == name)
            return true;
    return false;
}

SimExpBoard::SimExpBoard(int n)
    : input_volts(static_cast<size_t>(n), 0.0), bridge_ohms(static_cast<size_t>(n), 350.0),
      channels(static_cast<size_t>(n))
{
    // Defaults give a full scale of -2 to 2 V over 65535 counts, with each channel's input at 0 V
    // and its bridge at 350 ohms.
    for (int c = 0; c < n; c++) {
        for (const char *k : k_constants)
            set("BRG_AIN", k, "0", c);
        set("BRG_AIN", "FILTERED_SCALAR", fmt(4.0 / 65535.0), c);
        set("BRG_AIN", "OFFSET_VOLTAGE", "0", c);
        set("BRG_AIN", "ACTUAL_FS_UPPER_LIMIT", "2", c);
        set("BRG_AIN", "ACTUAL_FS_LOWER_LIMIT", "-2", c);
        set("BRG_AIN", "ANALOG_OUT_GAIN", "1", c);
        set("BRG_AIN", "ANALOG_OUT_OFFSET_VOLTAGE", "0", c);
    }
}

void SimExpBoard::set(const std::string &lun, const std::string &name, const std::string &value, int channel)
{
    // A channel value is kept under "name@channel" and a board-wide value under the bare name:
    // SHUNT on channel 3 becomes "SHUNT@3".
    store[lun][channel < 0 ? name : name + "@" + std::to_string(channel)] = value;
}

std::string SimExpBoard::get(const std::string &lun, const std::string &name, int channel) const
{
    auto u = store.find(lun);
    if (u == store.end())
        return {};
    // A channel's own entry comes first, then the board-wide one, so a SET without CHANNEL acts as
    // the default for every channel that lacks its own value.
    if (channel >= 0) {
        auto v = u->second.find(name + "@" + std::to_string(channel));
        if (v != u->second.end())
            return v->second;
    }
    auto v = u->second.find(name);
    return v == u->second.end() ? std::string() : v->second;
}

double SimExpBoard::shunt_volts(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(bridge_ohms.size()) ||
        channel >= static_cast<int>(channels.size()) || !channels[static_cast<size_t>(channel)].shunted)
        return 0;
    // The excitation and the shunt resistance are the board's calibrated ones: the nominal
    // value plus the deviation its constants hold.
    const std::string level = get(data_lun, "EXCITATION_LEVEL", channel);
    double e = 0;
    // An unknown excitation level leaves e at 0, which makes the shunt shift 0.
    if (level == "5V")
        e = 5.0 + num(get(data_lun, "EXCITATION_5V_OFFSET", channel));
    else if (level == "10V")
        e = 10.0 + num(get(data_lun, "EXCITATION_10V_OFFSET", channel));
    static const struct {
        const char *code, *offset;
        double ohms;
    } shunts[] = {{"50K", "SHUNT_RESISTANCE_50K_OFFSET", 50000.0},
                  {"100K", "SHUNT_RESISTANCE_100K_OFFSET", 100000.0},
                  {"200K", "SHUNT_RESISTANCE_200K_OFFSET", 200000.0},
                  {"500K", "SHUNT_RESISTANCE_500K_OFFSET", 500000.0}};
    const std::string code = get(data_lun, "SHUNT", channel);
    double rs = 0;
    for (const auto &s : shunts)
        if (code == s.code)
            rs = s.ohms + num(get(data_lun, s.offset, channel));
    const double r = bridge_ohms[static_cast<size_t>(channel)];
    if (e == 0 || rs <= 0 || r <= 0)
        return 0;
    // With e 10 V, r 350 ohms and rs 100000 ohms, the shift is 3500 / 400700, about 0.00873 V.
    const double shift = e * r / (2.0 * (r + 2.0 * rs));
    // Any direction other than UPSCALE gives a negative shift.
    return get(data_lun, "SHUNT_DIRECTION", channel) == "UPSCALE" ? shift : -shift;
}

int16_t SimExpBoard::count_of(int channel) const
{
    double scalar = num(get(data_lun, "FILTERED_SCALAR", channel));
    double offset = num(get(data_lun, "OFFSET_VOLTAGE", channel));
    double v = channel >= 0 && channel < static_cast<int>(input_volts.size()) ? input_volts[static_cast<size_t>(channel)] : 0;
    v += shunt_volts(channel);
    if (scalar == 0)
        return 0;
    // Rounded, then clamped to 16 bits. With the defaults, 1 V gives 16383.75, which rounds to
    // 16384, and 2 V rounds to 32768, which is clamped to 32767.
    double c = std::round((v - offset) / scalar);
    return static_cast<int16_t>(std::clamp(c, -32768.0, 32767.0));
}

std::string SimExpBoard::raise_exception(const std::string &message)
{
    // The message is kept for a later GET of EXCEPTION_MESSAGE, until a SET of that name clears
    // it.
    exception_message_ = message;
    return sim_packet(0xFFFF, "ERRNO=EXCEPTION");
}

std::string SimExpBoard::oversized_packet()
{
    std::string s("\xFF\xFF\x03\x00", 4);
    s += std::string(64, '\x55');
    return s;
}

std::string SimExpBoard::answer(int port, const std::string &text)
{
    // Whitespace-separated tokens: the verb, then KEY=VALUE pairs. A token without '=' gets an
    // empty value, LUN defaults to BOARD, and LUN and CHANNEL are kept out of fields.
    std::istringstream in(text);
    std::string verb, tok, lun = "BOARD", chan;
    in >> verb;
    std::vector<std::pair<std::string, std::string>> fields;
    while (in >> tok) {
        size_t eq = tok.find('=');
        std::string k = eq == std::string::npos ? tok : tok.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : tok.substr(eq + 1);
        if (k == "LUN")
            lun = v;
        else if (k == "CHANNEL")
            chan = v;
        else
            fields.emplace_back(k, v);
    }
    std::vector<int> chans;
    // ALL expands to every channel; any other text goes through atoi, so a non-numeric channel
    // becomes 0.
    if (chan == "ALL")
        for (int c = 0; c < static_cast<int>(channels.size()); c++)
            chans.push_back(c);
    else if (!chan.empty())
        chans.push_back(atoi(chan.c_str()));
    // ch is set only for exactly one channel, so ALL on a board with more than one channel reads
    // board-wide values. ch_ok checks only the upper bound; each use tests ch >= 0 itself.
    int ch = chans.size() == 1 ? chans[0] : -1;
    bool ch_ok = ch < static_cast<int>(channels.size());

    std::vector<std::string> lines;
    std::string err = "OK";
    auto value_of = [&](const std::string &k) {
        for (auto &f : fields)
            if (f.first == k)
                return f.second;
        return std::string();
    };
    if (verb == "SET") {
        for (auto &[k, v] : fields) {
            if (k == "MASTER_SAMPLE_CLOCK")
                master_clock = static_cast<uint32_t>(atol(v.c_str()));
            if (k == "EXCEPTION_MESSAGE")
                exception_message_.clear();
            // The firmware gets the old stamp so it can shift events it has already scheduled.
            if (k == "TIMESTAMP_COUNTER") {
                stamp_resets++;
                const uint32_t was = stamp;
                stamp = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
                if (firmware)
                    firmware->stamp_restarted(*this, was);
            }
            // Every field is stored as given, board-wide without a channel or per listed channel,
            // skipping channels out of range; the side effects below come on top of that.
            if (chans.empty())
                set(lun, k, v);
            for (int c : chans) {
                if (c < 0 || c >= static_cast<int>(channels.size()))
                    continue;
                set(lun, k, v, c);
                Channel &cc = channels[static_cast<size_t>(c)];
                // RUN=ON resets pacing only for a stopped channel, so repeating it does not
                // disturb a channel that is already running.
                if (k == "RUN" && v == "ON" && !cc.running) {
                    cc.running = true;
                    cc.phase = 0;
                    cc.sent = 0;
                } else if (k == "RUN" && v == "OFF") {
                    cc.running = false;
                } else if (k == "SHUNT") {
                    // Any value other than empty or OFF marks the channel shunted; shunt_volts
                    // still needs a known shunt code.
                    cc.shunted = !v.empty() && v != "OFF";
                } else if (k == "RUN_PORT") {
                    cc.port = atoi(v.c_str());
                }
            }
        }
    } else if (verb == "GET") {
        for (auto &[k, v] : fields) {
            if (k != "NAME")
                continue;
            // EXCEPTION_MESSAGE comes from the member, not the store; every other NAME is read
            // with the single channel when there is one.
            if (v == "EXCEPTION_MESSAGE")
                lines.push_back("EXCEPTION_MESSAGE=" + exception_message_);
            else
                lines.push_back(v + "=" + get(lun, v, ch));
        }
    } else if (verb == "CENTER") {
        // With limits 5 and -5, the offset becomes 0 and the scalar 10/65535.
        double u = num(value_of("REQUESTED_FS_UPPER_LIMIT")), l = num(value_of("REQUESTED_FS_LOWER_LIMIT"));
        // Refused without exactly one valid channel, or when the upper limit is not above the
        // lower one.
        if (ch < 0 || !ch_ok || u <= l) {
            err = "3";
        } else {
            set(lun, "ACTUAL_FS_UPPER_LIMIT", fmt(u), ch);
            set(lun, "ACTUAL_FS_LOWER_LIMIT", fmt(l), ch);
            set(lun, "OFFSET_VOLTAGE", fmt((u + l) / 2), ch);
            set(lun, "FILTERED_SCALAR", fmt((u - l) / 65535.0), ch);
        }
    } else if (verb == "FILTER_CLEAR") {
        for (int c : chans)
            if (c >= 0 && c < static_cast<int>(channels.size()))
                channels[static_cast<size_t>(c)].decimation = 1;
    } else if (verb == "FILTER_SET") {
        // FILTER_SET multiplies, so two sets of 4 give a decimation of 16; the factor is made
        // positive and at least 1.
        int d = std::max(1, std::abs(atoi(value_of("DECIMATION_FACTOR").c_str())));
        if (ch >= 0 && ch_ok)
            channels[static_cast<size_t>(ch)].decimation *= d;
    } else if (verb == "FILTER_SET_PARAM") {
        set(lun, "FILTER_GAIN", value_of("FILTER_GAIN"), 1000 + atoi(value_of("COEFFICIENT_SET").c_str()));
    } else if (verb == "FILTER_GET_PARAM") {
        // Filter gains are stored under channel 1000 plus the coefficient set, which keeps them
        // apart from real channels; a missing gain reads "0".
        std::string g = get(lun, "FILTER_GAIN", 1000 + atoi(value_of("COEFFICIENT_SET").c_str()));
        lines.push_back("FILTER_GAIN=" + (g.empty() ? std::string("0") : g));
    }
    if (firmware) {
        SimCommand cmd{verb, lun, chan, fields};
        // The firmware sees every command after the board has handled it, and can add answer lines
        // or overwrite err.
        firmware->command(*this, cmd, lines, err);
    }
    if (!refuse_verb.empty() && verb == refuse_verb)
        err = "3";
    // next_errno works once and comes last, so it wins over refuse_verb and over any firmware
    // refusal.
    if (!next_errno.empty()) {
        err = next_errno;
        next_errno.clear();
    }
    return sim_response(port - 0xFF00, lines, err);
}

std::string SimExpBoard::feed(const std::string &bytes)
{
    // Received bytes are appended to carry_ before the packets are split off.
    carry_ += bytes;
    std::string out;
    for (const SimPacket &p : sim_split_packets(carry_)) {
        // Ports below 0xFF00 go to every port device; the rest carry command text.
        if (p.port < 0xFF00) {
            for (SimPortDevice *d : port_devices)
                out += d->packet(*this, p);
            continue;
        }
        std::string text = sim_packet_text(p);
        transcript.push_back(text);
        // A silent board still records the command in the transcript but sends no answer.
        if (silent)
            continue;
        std::string a = answer(p.port, text);
        // The answer is split into pieces queued in pending_pieces instead of being returned: 100
        // bytes with fragment_bytes 32 become pieces of 32, 32, 32 and 4.
        if (fragment_bytes > 0) {
            for (size_t at = 0; at < a.size(); at += static_cast<size_t>(fragment_bytes))
                pending_pieces.push_back(a.substr(at, static_cast<size_t>(fragment_bytes)));
        } else {
            out += a;
        }
    }
    return out;
}

std::string SimExpBoard::clock(uint32_t ticks)
{
    std::string out;
    // The stamp moves first, so every packet of this step carries the stamp at its end.
    stamp += ticks;
    if (processor && processor_running) {
        std::string scans, words;
        if (counter_divider) {
            counter_phase += ticks;
            while (counter_phase >= counter_divider) {
                counter_phase -= counter_divider;
                // Each record is 34 bytes: 0xFF, a zero byte, then eight 32-bit counts, low byte
                // first. The counts step before they are written, so the first record already
                // shows counter_step.
                std::string rec(34, '\0');
                rec[0] = static_cast<char>(0xFF);
                for (int j = 0; j < 8; j++) {
                    counts[j] += counter_step;
                    for (int k = 0; k < 4; k++)
                        rec[static_cast<size_t>(2 + 4 * j + k)] = static_cast<char>((counts[j] >> (8 * k)) & 0xFF);
                }
                scans += rec;
                // Sixteen records, 544 bytes, go out per packet.
                if (scans.size() >= 34 * 16) {
                    out += sim_data_packet(0, stamp, scans);
                    scans.clear();
                }
            }
        }
        if (input_divider) {
            input_phase += ticks;
            while (input_phase >= input_divider) {
                input_phase -= input_divider;
                // input_word does not change here, so every word in the stream repeats it.
                words.push_back(static_cast<char>(input_word & 0xFF));
                words.push_back(static_cast<char>(input_word >> 8));
                if (words.size() >= 64) {
                    out += sim_data_packet(1, stamp, words);
                    words.clear();
                }
            }
        }
        if (!scans.empty())
            out += sim_data_packet(0, stamp, scans);
        if (!words.empty())
            out += sim_data_packet(1, stamp, words);
    }
    // Data goes out in a fixed order: the processor streams, then the firmware, then the port
    // devices, then the bridge channels.
    if (firmware)
        out += firmware->clock(*this, ticks);
    for (SimPortDevice *d : port_devices)
        out += d->clock(*this, ticks);
    for (size_t c = 0; c < channels.size(); c++) {
        Channel &ch = channels[c];
        if (!ch.running)
            continue;
        ch.phase += ticks;
        // Nothing moves the input, the scale or the shunt while the clock runs, so every
        // sample of this stretch has one count: it is worked out once, not per sample. A
        // count per sample cost a walk of the store each, and with all sixteen channels at
        // the full master clock the board fell behind the clock for good, its answers to
        // commands queued behind ever more data.
        std::string data;
        // The count is looked up only when at least one sample is due; with decimation 1, each
        // tick gives one sample.
        const int16_t v = ch.phase >= ch.decimation ? count_of(static_cast<int>(c)) : 0;
        while (ch.phase >= ch.decimation) {
            ch.phase -= ch.decimation;
            data.push_back(static_cast<char>(v & 0xFF));
            data.push_back(static_cast<char>((v >> 8) & 0xFF));
            ch.sent++;
            // A packet is sent each time it reaches samples_per_packet samples; the rest goes out
            // after the loop.
            if (data.size() >= static_cast<size_t>(samples_per_packet) * 2) {
                out += sim_data_packet(static_cast<uint16_t>(ch.port), stamp, data);
                data.clear();
            }
        }
        if (!data.empty())
            out += sim_data_packet(static_cast<uint16_t>(ch.port), stamp, data);
    }
    return out;
}
