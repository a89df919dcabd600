// The message log's two record walks on arbitrary frame bytes: the Wud count of complete
// messages and the Yub walk that hands each record on. The frame lies in a buffer of
// exactly its size, so a read past it is caught; both walks end, agree on the complete
// messages they accept, and every payload handed on lies inside the frame. The Yub form
// of the accepted messages (base-128 time steps and sizes) decodes back to them.
// fuzz-libs: modules applcatn vbusmsg vesk
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "modules/msglog.h"

namespace {

struct Walk {
    const uint8_t *frame;
    size_t size;
    uint32_t complete = 0;
    uint64_t last = 0;
    bool first = true;
    std::vector<uint8_t> pending, encoded;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> messages;
};

int on_record(void *user, uint64_t t, int more, const uint8_t *p, uint32_t n)
{
    auto *w = static_cast<Walk *>(user);
    if (p < w->frame || p + n > w->frame + w->size)
        abort();
    w->pending.insert(w->pending.end(), p, p + n);
    if (more)
        return 0;
    ++w->complete;
    if (w->first) {
        for (int k = 0; k < 8; ++k)
            w->encoded.push_back(static_cast<uint8_t>(t >> (8 * k)));
        w->last = t;
        w->first = false;
    }
    uint8_t v[MSGLOG_VARINT_MAX];
    size_t k = msglog_put_varint(v, t - w->last);
    w->encoded.insert(w->encoded.end(), v, v + k);
    k = msglog_put_varint(v, w->pending.size());
    w->encoded.insert(w->encoded.end(), v, v + k);
    w->encoded.insert(w->encoded.end(), w->pending.begin(), w->pending.end());
    w->messages.push_back({t, w->pending});
    w->pending.clear();
    w->last = t;
    return 0;
}

// Reads one base-128 number as the Yub decoder does.
uint64_t varint(const std::vector<uint8_t> &b, size_t *at)
{
    uint64_t v = 0;
    for (;;) {
        if (*at >= b.size())
            abort();
        const uint8_t t = b[(*at)++];
        v = v * 128 + (t & 127);
        if (!(t & 128))
            return v;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto *frame = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size)
        memcpy(frame, data, size);
    const uint32_t counted = msglog_count_messages(frame, size);
    Walk w;
    w.frame = frame;
    w.size = size;
    msglog_walk_records(frame, size, on_record, &w);
    if (counted != w.complete)
        abort();
    if (!w.messages.empty()) {
        size_t at = 8;
        uint64_t t = 0;
        for (int k = 0; k < 8; ++k)
            t |= static_cast<uint64_t>(w.encoded[static_cast<size_t>(k)]) << (8 * k);
        for (const auto &m : w.messages) {
            t += varint(w.encoded, &at);
            const uint64_t n = varint(w.encoded, &at);
            if (t != m.first || n != m.second.size() || at + n > w.encoded.size() ||
                (n && memcmp(w.encoded.data() + at, m.second.data(), n) != 0))
                abort();
            at += n;
        }
        if (at != w.encoded.size())
            abort();
    }
    free(frame);
    return 0;
}
