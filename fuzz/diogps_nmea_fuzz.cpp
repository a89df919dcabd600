// Fuzz entry point for the DIO board's sentence parser. The first byte seeds how the rest
// is cut into the pieces the board sends; lines are gathered as the decoder gathers them
// and parsed one by one, each stamped with the place of its first byte. Checked: results
// within the parser's codes, every message of its kind's length, a broken "*hh" always a
// bad sentence that sends nothing, and the same outcome however the stream was cut.
#include "applcatn/sv_diogps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "diogps_nmea_fuzz: %s\n", what);
        abort();
    }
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

bool bad_checksum(const std::string &line)
{
    // strchr finds the terminator too: a NUL is never trailing white space.
    size_t end = line.size();
    while (end > 0 && line[end - 1] != 0 && strchr("\r\n \t", line[end - 1]))
        end--;
    if (line.size() > 254 || end < 4 || line[0] != '$' || line[end - 3] != '*' || memchr(line.data(), 0, end))
        return false;
    int hi = hexdigit(line[end - 2]), lo = hexdigit(line[end - 1]);
    if (hi < 0 || lo < 0)
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < end - 3; i++)
        sum ^= static_cast<unsigned char>(line[i]);
    return sum != static_cast<unsigned>(hi * 16 + lo);
}

std::vector<std::string> run(const uint8_t *data, size_t size, unsigned seed)
{
    static const int lengths[] = {0, 8, 4, 4, 8, 2, 4};
    sv_gps_state st;
    memset(&st, 0, sizeof st);
    sv_gps_set_rate(&st, 10000, 1);
    std::vector<std::string> out;
    std::string pending;
    size_t at = 0, first = 0;
    unsigned state = seed;
    while (at < size) {
        size_t piece = size - at;
        if (seed) {
            state = state * 1103515245u + 12345u;
            piece = 1 + (state >> 16) % 40;
            if (piece > size - at)
                piece = size - at;
        }
        pending.append(reinterpret_cast<const char *>(data + at), piece);
        at += piece;
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            st.line_time = static_cast<uint32_t>(first);
            first += line.size();
            st.message_length = -1;
            int r = sv_gps_parse_sentence(&st, line.data(), static_cast<int>(line.size()));
            check(r >= -11 && r <= 1, "result outside the parser's codes");
            if (bad_checksum(line))
                check(r == -5 && st.message_length == -1, "a broken checksum was used");
            if (st.message_length != -1) {
                int kind = st.message[8] | (st.message[9] << 8);
                check(kind >= 0 && kind <= 6, "message kind");
                check(st.message_length == 10 + lengths[kind], "message length not its kind's");
                check((st.message[0] | (st.message[1] << 8)) == lengths[kind] + 8, "length field");
            }
            out.push_back(std::to_string(r) + ":" +
                          (st.message_length > 0 ? std::string(reinterpret_cast<char *>(st.message),
                                                               static_cast<size_t>(st.message_length))
                                                 : std::string()));
        }
        // The board's ring holds 16 KB; a line that long is noise and goes.
        if (pending.size() > 16384) {
            first += pending.size();
            pending.clear();
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned seed = data[0] | 1u;
    std::vector<std::string> whole = run(data + 1, size - 1, 0);
    check(run(data + 1, size - 1, seed) == whole, "outcome depends on how the stream was cut");
    return 0;
}
