// fuzz-libs: vbusmsg vesk
// Fuzz entry point for what a peer hands to the "realtime" stream and the "packetplay"
// replay: the first byte picks the reader. 0: the rest is a query string read as the
// stream's parameters and channel map (over a fixed display list); the ticks per output
// are at least 1, the reported rate finite and positive, and every mapped channel an
// entry of the list or unmapped. 1: the rest is a replay log, read line by line; the bytes
// of a line never exceed the room given nor half the line's length.
#include "vbus/sv_http_test.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void realtime(const std::string &query)
{
    if (query.empty())
        return;
    e_Relation *r = e_rel_decode_query_string(query.c_str(), 0);
    if (!r)
        return;
    e_sv_RealtimeParms p;
    if (!e_sv_realtime_parms(r, &p)) {
        if (p.ticks < 1 || !isfinite(p.reported) || p.reported <= 0)
            abort();
    }
    static const char *const names[] = {"a", "b", "speed", "", "TH1@a.RN_2"};
    if (const char *spec = e_rel_value(r, "ChannelMap")) {
        int map[64];
        int n = e_sv_realtime_map(spec, names, 5, map, 64);
        if (n > 64)
            abort();
        for (int i = 0; i < n; i++)
            if (map[i] < -1 || map[i] >= 5)
                abort();
    }
    e_rel_free(r);
}

void replay(const std::string &log)
{
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        // The replay reads lines of at most 1023 characters.
        std::string line = log.substr(at, std::min<size_t>(end - at, 1023));
        at = end + 1;
        unsigned char bytes[512];
        const char *text = nullptr;
        int n = e_sv_packetplay_line(line.c_str(), bytes, static_cast<int>(sizeof bytes), &text);
        if (n > static_cast<int>(sizeof bytes) || n > static_cast<int>(strlen(line.c_str())) / 2)
            abort();
        if (n >= 0 && (!text || *text != ':'))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1)
        replay(rest);
    else
        realtime(rest);
    return 0;
}
