// fuzz-libs: vesk
// Fuzz entry point for gpsport's sentence scanner, built in with its own source. The first
// byte seeds how the rest is cut into reads; each byte's stamp is its place in the stream
// (rising), and no heartbeat is ever due. Checked: every call consumes 0..n bytes and
// hands back at most six packets, each of its kind's length; the packets are the same
// whether the stream came in one read or in pieces; a line whose "*hh" does not match
// gives nothing.
#include "../plugins/gpsport/src/gpsport.cpp"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "gpsport_nmea_fuzz: %s\n", what);
        abort();
    }
}

int packet_size(int kind)
{
    static const int sizes[] = {0, 18, 14, 14, 18, 12, 14};
    return kind >= 1 && kind <= 6 ? sizes[kind] : -1;
}

// Feeds the stream in pieces (sizes from seed; 0: one piece) the way the host does: the
// bytes not yet consumed stay pending, and the reader is called again while some remain
// and the last call consumed some. Returns every packet in order.
std::vector<std::string> run(const uint8_t *data, size_t size, unsigned seed)
{
    void *h = nullptr;
    check(e_ser_init(&h, -1, -1, 1e8) == 1 && h, "init");
    std::vector<std::string> packets;
    std::vector<unsigned char> pending;
    std::vector<uint32_t> stamps;
    size_t at = 0;
    unsigned state = seed;
    while (at < size) {
        size_t piece = size - at;
        if (seed) {
            state = state * 1103515245u + 12345u;
            piece = 1 + (state >> 16) % 40;
            if (piece > size - at)
                piece = size - at;
        }
        for (size_t i = 0; i < piece; i++) {
            pending.push_back(data[at + i]);
            stamps.push_back(static_cast<uint32_t>(at + i + 1));
        }
        at += piece;
        for (;;) {
            int n = static_cast<int>(pending.size());
            e_Relation *out = nullptr;
            int consumed = -1;
            e_ser_reader(h, static_cast<uint32_t>(at), pending.data(), stamps.data(), n, &out, &consumed);
            check(consumed >= 0 && consumed <= n, "consumed outside 0..n");
            if (out) {
                check(out->count <= kEntries, "more than six entries");
                for (int i = 0; i < out->count; i++) {
                    int len = out->params[i].value_len;
                    if (len == 0)
                        continue;
                    const auto *p = reinterpret_cast<const unsigned char *>(e_rel_idx_value(out, i));
                    check(len >= 10, "no heartbeat is due");
                    int kind = p[8] | (p[9] << 8);
                    check(len == packet_size(kind), "packet length not its kind's");
                    check((p[0] | (p[1] << 8)) == len - 2, "length field");
                    packets.emplace_back(reinterpret_cast<const char *>(p), static_cast<size_t>(len));
                }
            }
            pending.erase(pending.begin(), pending.begin() + consumed);
            stamps.erase(stamps.begin(), stamps.begin() + consumed);
            if (consumed == 0 || pending.empty())
                break;
        }
    }
    e_ser_fini(h);
    return packets;
}

int hexdigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// A "$...*hh" line (trailing white space aside) whose two hex digits do not match.
bool bad_checksum(const std::string &line)
{
    // strchr finds the terminator too: a NUL is never trailing white space.
    size_t end = line.size();
    while (end > 0 && line[end - 1] != 0 && strchr("\r\n \t\v\f", line[end - 1]))
        end--;
    if (end < 4 || line[0] != '$' || line[end - 3] != '*')
        return false;
    int hi = hexdigit(line[end - 2]), lo = hexdigit(line[end - 1]);
    if (hi < 0 || lo < 0)
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < end - 3; i++)
        sum ^= static_cast<unsigned char>(line[i]);
    return sum != static_cast<unsigned>(hi * 16 + lo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned seed = data[0] | 1u;
    data++;
    size--;
    std::vector<std::string> whole = run(data, size, 0);
    check(run(data, size, seed) == whole, "output depends on how the stream was cut");
    // Each line on its own: one with a broken checksum gives nothing.
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] != '\n')
            continue;
        std::string line(reinterpret_cast<const char *>(data + start), i + 1 - start);
        start = i + 1;
        if (bad_checksum(line) && line.find('$', 1) == std::string::npos)
            check(run(reinterpret_cast<const uint8_t *>(line.data()), line.size(), 0).empty(),
                  "a packet from a bad checksum");
    }
    return 0;
}
