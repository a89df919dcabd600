// The simulated vehicle bus module and CAT data link board.
#include "sim/busmod.h"

#include "sim/expmod.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

namespace {

// Turns each pair of hex digits into one byte: "0A1" gives the single byte 0x0A, and a trailing
// odd digit is dropped.
std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(strtol(h.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

} // namespace

void SimBusModule::queue(uint8_t header, const std::string &bytes, uint32_t delta)
{
    // The message waits for the next clock tick that finds the module running with a data port
    // known.
    queued_.push_back(Message{header, bytes, delta});
}

// Splits the value into 7-bit groups, most significant first, with 0x80 set on every group but the
// last. For example, 300 becomes 0x82 0x2C, and 0 becomes a single 0x00.
std::string SimBusModule::delta_bytes(uint32_t delta)
{
    std::string groups;
    do {
        groups.insert(groups.begin(), static_cast<char>(delta & 0x7F));
        delta >>= 7;
    } while (delta);
    for (size_t i = 0; i + 1 < groups.size(); i++)
        groups[i] = static_cast<char>(groups[i] | 0x80);
    return groups;
}

std::string SimBusModule::data_packet(uint16_t port, uint32_t stamp, const std::vector<Message> &messages)
{
    std::string data;
    for (const Message &m : messages) {
        data.push_back(static_cast<char>(m.header));
        data += m.bytes;
        data += delta_bytes(m.delta);
    }
    return sim_data_packet(port, stamp, data);
}

// Returns "code|text". The refuse match comes first and has no effect. Exact "?" and "!" commands
// act on the slot table. NAME=VALUE lines fill the pending periodic and are kept in settings.
// Unknown text is answered "0|".
std::string SimBusModule::answer(const std::string &text)
{
    transcript.push_back(text);
    if (!refuse.empty() && text == refuse)
        return "5|refused";
    size_t eq = text.find('=');
    std::string name = eq == std::string::npos ? text : text.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (text == "PERIODIC_SLOTS?")
        return "0|" + std::to_string(slots - static_cast<int>(periodics.size()));
    if (text == "DELETE_ALL_PERIODICS!") {
        periodics.clear();
        return "0|";
    }
    if (text == "SAVE_PERIODIC!") {
        // The count includes a periodic with the same handle, so saving over an existing handle is
        // refused once every slot is in use.
        if (static_cast<int>(periodics.size()) >= slots)
            return "2|no free slot";
        // The entry is stored under the handle given by TX_HANDLE, and pending_ then starts over
        // empty.
        periodics[pending_.handle] = pending_;
        pending_ = Periodic{};
        return "0|";
    }
    if (text == "DELETE_PERIODIC!") {
        // Deletes by the pending handle, which TX_HANDLE sets.
        if (!periodics.erase(pending_.handle))
            return "3|no such periodic";
        return "0|";
    }
    if (name == "RUN")
        running = value == "YES";
    else if (name == "TXM")
        pending_.request = unhex(value);
    else if (name == "TXMM")
        pending_.mask = unhex(value);
    else if (name == "TXMV")
        pending_.value = unhex(value);
    else if (name == "TX_HANDLE")
        pending_.handle = value;
    else if (name == "TX_TIMESTAMP_INCREMENT")
        pending_.increment = strtoul(value.c_str(), nullptr, 10);
    else if (name == "TIMESTAMP_COUNTER!")
        stamp = 0;
    if (eq != std::string::npos)
        settings[name] = value;
    return "0|";
}

// Fault lines are "none" or empty to clear everything, "release", "silent", "hold CMD", "slow MS"
// or "late MS CMD", with MS from 0 to 600000. It returns false for anything else.
bool SimBusModule::set_fault(const std::string &line)
{
    std::istringstream in(line);
    std::string word, command;
    long ms = -1;
    in >> word;
    if (word.empty() || word == "none" || word == "release") {
        // Replies held indefinitely are made due at once, so the next due() sends them in their
        // queued order.
        for (auto &h : held_)
            if (h.first == std::chrono::steady_clock::time_point::max())
                h.first = std::chrono::steady_clock::time_point::min();
        if (word == "release")
            return true;
        silent = false;
        slow_ms = late_ms = 0;
        late_command.clear();
        return true;
    }
    if (word == "silent") {
        silent = true;
        return true;
    }
    if (word == "hold" && (in >> command)) {
        // -1 holds the reply until a release or none.
        late_ms = -1;
        late_command = command;
        return true;
    }
    if (!(in >> ms) || ms < 0 || ms > 600000)
        return false;
    if (word == "slow") {
        slow_ms = static_cast<int>(ms);
        return true;
    }
    if (word == "late" && (in >> command)) {
        late_ms = static_cast<int>(ms);
        late_command = command;
        return true;
    }
    return false;
}

std::string SimBusModule::due(std::chrono::steady_clock::time_point now)
{
    std::string out;
    // Stops at the first reply that is not yet due, so replies always leave in the order they were
    // queued.
    while (!held_.empty() && held_.front().first <= now) {
        out += held_.front().second;
        held_.pop_front();
    }
    return out;
}

std::string SimBusModule::packet(SimExpBoard &, const SimPacket &p)
{
    // Control ports are 0x2000 to 0x27FF, and the data port is the control port plus 0x800. The
    // command is applied even while silent; only the reply is withheld.
    if (p.port >= 0x2000 && p.port < 0x2800) {
        control_port = p.port;
        data_port = p.port + 0x800;
        const std::string text = sim_packet_text(p);
        std::string a = answer(text);
        if (silent)
            return {};
        int wait = slow_ms;
        if (!late_command.empty() && text == late_command) {
            wait = late_ms;
            late_command.clear();
        }
        // An immediate reply is sent only when nothing is held ahead of it.
        if (wait == 0 && held_.empty())
            return sim_packet(p.port, a);
        auto at = wait < 0 ? std::chrono::steady_clock::time_point::max()
                           : std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        // A reply never goes ahead of an earlier one: if a reply is due in 100 ms, a new reply
        // with no wait is also held until then.
        if (!held_.empty() && held_.back().first > at)
            at = held_.back().first;
        held_.emplace_back(at, sim_packet(p.port, a));
        return {};
    }
    if (p.port >= 0x2800 && p.port < 0x3000 && p.payload.size() >= 5) {
        data_port = p.port;
        // Byte 4's low six bits give the frame length, and the frame starts at byte 5; substr
        // clips a short payload.
        auto n = static_cast<size_t>(static_cast<uint8_t>(p.payload[4]) & 0x3F);
        transmitted.push_back(p.payload.substr(5, n));
    }
    return {};
}

std::string SimBusModule::clock(SimExpBoard &, uint32_t ticks)
{
    uint32_t at = stamp;
    // Queued messages carry the stamp from before this tick's advance, and stay queued until the
    // module runs with a data port known.
    stamp += ticks;
    if (!running || queued_.empty() || data_port < 0)
        return {};
    std::string out = data_packet(static_cast<uint16_t>(data_port), at, queued_);
    queued_.clear();
    return out;
}

// ---- CAT ----

void SimCatFirmware::queue_ecm(uint8_t chan, uint8_t flags, const std::string &message)
{
    std::string m;
    m.push_back(static_cast<char>(chan));
    m.push_back(static_cast<char>(flags));
    ecm.queued.push_back(m + message);
}

void SimCatFirmware::command(SimExpBoard &, const SimCommand &cmd, std::vector<std::string> &, std::string &err)
{
    // Only SET on CAT_PCM or CAT_ECM changes a link; an unknown unit other than BOARD sets err to
    // "3".
    Link *l = cmd.lun == "CAT_PCM" ? &pcm : cmd.lun == "CAT_ECM" ? &ecm : nullptr;
    if (!l) {
        if (cmd.lun != "BOARD")
            err.assign(1, '3');
        return;
    }
    if (cmd.verb != "SET")
        return;
    for (const auto &[k, v] : cmd.fields) {
        if (k == "RUN")
            l->running = v == "ON";
        else if (k == "RUN_PORT")
            l->port = atoi(v.c_str());
        else if (k == "RESET" && v == "ON")
            l->resets++;
    }
}

std::string SimCatFirmware::clock(SimExpBoard &board, uint32_t)
{
    std::string out;
    // Each queued message goes out as its own packet stamped with board.stamp; a link that is
    // stopped or has no port keeps its queue.
    for (Link *l : {&pcm, &ecm}) {
        if (!l->running || l->port < 0)
            continue;
        for (const std::string &d : l->queued)
            out += sim_data_packet(static_cast<uint16_t>(l->port), board.stamp, d);
        l->queued.clear();
    }
    return out;
}
