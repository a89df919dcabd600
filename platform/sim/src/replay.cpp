// Recordings of timed chunks and their playback.
#include "sim/replay.h"

#include <errno.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <chrono>

namespace {

// Value of one hex digit in either case, or -1 for any other character, so callers can refuse a
// bad pair with one check.
int hex(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reads a leading decimal time in milliseconds, then any mix of quoted text and bare two-digit hex
// bytes, skipping blanks; for example, 120 "ok\r\n" 0a gives at_ms 120 and the bytes o, k, CR, LF,
// 0x0A. On failure it stores the reason in why and returns false.
bool parse_line(const std::string &line, SimChunk *c, std::string *why)
{
    size_t at = 0;
    unsigned long ms = 0;
    bool digits = false;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        ms = ms * 10 + static_cast<unsigned long>(line[at++] - '0');
        digits = true;
        // Checked after each digit, so a time above 4294967295 fails here instead of being cut
        // short by the cast below.
        if (ms > 0xFFFFFFFFul) {
            *why = "time out of range";
            return false;
        }
    }
    if (!digits) {
        *why = "no time";
        return false;
    }
    c->at_ms = static_cast<uint32_t>(ms);
    while (at < line.size()) {
        char ch = line[at];
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            at++;
        } else if (ch == '"') {
            at++;
            for (;;) {
                if (at >= line.size()) {
                    *why = "unterminated text";
                    return false;
                }
                char t = line[at++];
                if (t == '"')
                    break;
                if (t != '\\') {
                    c->bytes.push_back(t);
                    continue;
                }
                if (at >= line.size()) {
                    *why = "unterminated escape";
                    return false;
                }
                char e = line[at++];
                switch (e) {
                case 'r': c->bytes.push_back('\r'); break;
                case 'n': c->bytes.push_back('\n'); break;
                case 't': c->bytes.push_back('\t'); break;
                case '\\': c->bytes.push_back('\\'); break;
                case '"': c->bytes.push_back('"'); break;
                // \x takes exactly the next two hex digits, so "\x4" before the closing quote
                // fails.
                case 'x': {
                    int a = at < line.size() ? hex(line[at]) : -1;
                    int b = at + 1 < line.size() ? hex(line[at + 1]) : -1;
                    if (a < 0 || b < 0) {
                        *why = "bad \\x escape";
                        return false;
                    }
                    c->bytes.push_back(static_cast<char>(a * 16 + b));
                    at += 2;
                    break;
                }
                default: *why = "unknown escape"; return false;
                }
            }
        } else {
            // Outside quotes, each byte is two adjacent hex digits: "0a" is one byte, while "a 0"
            // or a lone digit at the end fails.
            int a = hex(ch);
            int b = at + 1 < line.size() ? hex(line[at + 1]) : -1;
            if (a < 0 || b < 0) {
                *why = "bad hex byte";
                return false;
            }
            c->bytes.push_back(static_cast<char>(a * 16 + b));
            at += 2;
        }
    }
    return true;
}

} // namespace

// Fills out with one chunk per line that is neither blank nor a '#' comment. Times may repeat but
// may not decrease. The error gives the 1-based line number, counting skipped lines, and out keeps
// the chunks read before the bad line.
bool sim_replay_parse(const std::string &text, std::vector<SimChunk> *out, std::string *error)
{
    out->clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    uint32_t last = 0;
    while (std::getline(in, line)) {
        number++;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        SimChunk c;
        std::string why;
        bool ok = parse_line(line.substr(first), &c, &why);
        if (ok && c.at_ms < last) {
            why = "time goes back";
            ok = false;
        }
        if (!ok) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        last = c.at_ms;
        out->push_back(std::move(c));
    }
    return true;
}

bool sim_replay_load(const std::string &host_path, std::vector<SimChunk> *out, std::string *error)
{
    std::ifstream f(host_path, std::ios::binary);
    if (!f) {
        if (error)
            *error = "cannot open " + host_path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    return sim_replay_parse(s.str(), out, error);
}

std::string sim_replay_bytes(const std::vector<SimChunk> &chunks)
{
    std::string all;
    for (const SimChunk &c : chunks)
        all += c.bytes;
    return all;
}

// Layout: a 16-bit little-endian length of 6 plus the payload, the port and the 32-bit stamp, both
// little-endian, then the payload and a zero pad to an even size. Three payload bytes give length
// 9 and a 12-byte packet.
std::string sim_replay_reader_packet(uint16_t port, uint32_t stamp, const std::string &bytes)
{
    size_t length = 6 + bytes.size();
    std::string p;
    p.push_back(static_cast<char>(length & 0xFF));
    p.push_back(static_cast<char>((length >> 8) & 0xFF));
    p.push_back(static_cast<char>(port & 0xFF));
    p.push_back(static_cast<char>(port >> 8));
    for (int k = 0; k < 4; k++)
        p.push_back(static_cast<char>((stamp >> (8 * k)) & 0xFF));
    p += bytes;
    if (bytes.size() & 1)
        p.push_back('\0');
    return p;
}

// Each chunk waits until at_ms / speed after the start, so at speed 2 a chunk at 1000 ms goes out
// at 500 ms; a speed of 0 or less sends everything at once. Returns the bytes written, or -1 on a
// write error.
long sim_replay_play(int fd, const std::vector<SimChunk> &chunks, const SimReplayOptions &o)
{
    const auto start = std::chrono::steady_clock::now();
    long total = 0;
    for (const SimChunk &c : chunks) {
        if (o.speed > 0)
            std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(c.at_ms / o.speed));
        std::string out = c.bytes;
        if (o.packets) {
            // A reader packet's length field is 16 bits: a big chunk goes as several.
            std::string packed;
            // Stamp in clock ticks: 250 ms at a clock_rate of 8192 gives 2048.
            uint32_t stamp = static_cast<uint32_t>(static_cast<double>(c.at_ms) * o.clock_rate / 1000.0);
            // Slices of 60000 keep 6 + 60000 within 16 bits, and the empty-chunk case still sends
            // one packet with no payload.
            for (size_t at = 0; at < c.bytes.size() || (at == 0 && c.bytes.empty()); at += 60000) {
                packed += sim_replay_reader_packet(o.port, stamp, c.bytes.substr(at, 60000));
                if (c.bytes.empty())
                    break;
            }
            out = packed;
        }
        size_t at = 0;
        // Loops over partial writes and retries after EINTR.
        while (at < out.size()) {
            ssize_t w = write(fd, out.data() + at, out.size() - at);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return -1;
            at += static_cast<size_t>(w);
        }
        total += static_cast<long>(out.size());
    }
    return total;
}
