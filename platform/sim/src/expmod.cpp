// Packet framing of the expansion-board link on the board's side.
#include "sim/expmod.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Stores the low 16 bits least significant byte first, so 0x1234 becomes the bytes 0x34, 0x12.
void put16(std::string &s, unsigned v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

unsigned get16(const std::string &s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

} // namespace

std::string sim_packet(uint16_t port, const std::string &payload)
{
    std::string s;
    // The length field counts the port and the payload but not itself: a 5-byte payload gives
    // length 7.
    size_t length = payload.size() + 2;
    put16(s, static_cast<unsigned>(length));
    put16(s, port);
    s += payload;
    // An odd length gets one zero pad byte, so the 5-byte payload makes 2 + 2 + 5 + 1 = 10 bytes
    // and every packet has an even size.
    if (length & 1)
        s.push_back('\0');
    return s;
}

std::string sim_response(int n, const std::vector<std::string> &lines, const std::string &errno_text)
{
    std::string s;
    uint16_t port = static_cast<uint16_t>(0xFF00 + n);
    for (const std::string &l : lines)
        s += sim_packet(port, l);
    if (!errno_text.empty())
        s += sim_packet(port, "ERRNO=" + errno_text);
    return s;
}

std::string sim_data_packet(uint16_t port, uint32_t stamp, const std::string &data)
{
    std::string payload;
    // The stamp goes ahead of the data as two 16-bit halves, low half first.
    put16(payload, stamp & 0xFFFF);
    put16(payload, stamp >> 16);
    payload += data;
    return sim_packet(port, payload);
}

std::vector<SimPacket> sim_split_packets(std::string &stream)
{
    std::vector<SimPacket> out;
    size_t at = 0;
    while (stream.size() - at >= 2) {
        unsigned length = get16(stream, at);
        size_t total = 2 + length + (length & 1);
        // A packet whose bytes have not all arrived stays in the stream for the next call.
        if (stream.size() - at < total)
            break;
        SimPacket p;
        // A length below 2 has no room for a port, so the packet keeps its default port and an
        // empty payload.
        if (length >= 2) {
            p.port = static_cast<uint16_t>(get16(stream, at + 2));
            p.payload = stream.substr(at + 4, length - 2);
        }
        out.push_back(std::move(p));
        at += total;
    }
    stream.erase(0, at);
    return out;
}

std::string sim_packet_text(const SimPacket &p)
{
    std::string t = p.payload;
    // Strips the pad byte along with any other trailing NULs.
    while (!t.empty() && t.back() == '\0')
        t.pop_back();
    return t;
}

std::vector<SimPacket> sim_read_packets(int fd, std::string &carry)
{
    for (;;) {
        // A zero timeout drains only what is readable now and never blocks.
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
            break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        carry.append(buf, static_cast<size_t>(n));
    }
    return sim_split_packets(carry);
}
