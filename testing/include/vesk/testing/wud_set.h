// What a Wud data-set file says of itself, read field by field (copy 0 of every pointer)
// and independently of the desktop's reader: its format text and, per channel area, the
// name, run, storage type, sample type, points and stored sample bytes (inline records, remote
// single channels, or a frame-multiplexed channel de-interleaved here; a burst, stored as
// a ring, in time order), and the areas as they lie in the RAM image. Header only: the
// reader tests and the main job's driver both check data sets with it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vesk::testing {

struct WudSetChannel {
    std::string name;
    int run = 0; // the run the area belongs to
    int type = 0, sampleType = 0;
    uint32_t points = 0;
    std::string samples; // the stored bytes
};

struct WudSet {
    std::string format;
    std::vector<WudSetChannel> channels;
};

inline uint32_t wud_at32(const std::string &b, uint64_t at)
{
    if (at + 4 > b.size())
        return 0;
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
           (static_cast<uint8_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

inline uint16_t wud_at16(const std::string &b, uint64_t at)
{
    return at + 2 <= b.size()
               ? static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8))
               : 0;
}

// Bytes of one sample of a sample type code (float32, unsigned and signed 8/16/32 bits);
// 4 for any other code.
inline uint32_t wud_sample_bytes(int sampleType)
{
    switch (sampleType) {
    case 264:
    case 776:
        return 1;
    case 272:
    case 784:
        return 2;
    default:
        return 4;
    }
}

// The n samples of s bytes of a burst record, oldest first: a burst is a ring of B samples
// (the record's size less its head, 92 bytes, 116 on the card) at data, its first sample at
// the ring index the record's pre-trigger block holds (at 80), the others after it
// cyclically. A ring index outside the ring reads the ring as it lies.
inline std::string wud_burst_samples(const std::string &b, uint64_t data, uint32_t recordSize, uint32_t head,
                                     uint32_t first, uint32_t n, uint32_t s)
{
    const uint32_t ring = recordSize > head ? (recordSize - head) / s : 0;
    if (ring == 0 || first >= ring)
        first = 0;
    std::string out;
    for (uint32_t k = 0; k < n && (ring == 0 || k < ring); ++k) {
        const uint64_t at = data + static_cast<uint64_t>(ring ? (first + k) % ring : k) * s;
        if (at + s > b.size())
            break;
        out += b.substr(at, s);
    }
    return out;
}

// A torn file can claim any count and any chain: no count is trusted beyond the bytes the
// file holds. A channel keeps the points its header claims, but its samples are read only as
// far as the file holds them (never padded): inline samples within their record's own area,
// others within the file, no area is read twice, and the whole set never takes more sample
// bytes than the file has, so that a checker sees "says N points but stores M" where the
// reader would otherwise grow a buffer to the claim.
inline WudSet read_wud_set(const std::string &b)
{
    WudSet set;
    if (b.size() >= 88)
        set.format.assign(b.c_str() + 56, strnlen(b.c_str() + 56, 31));
    const uint64_t size = b.size();
    // The sample bytes the set may still take: a sound set stores every sample in bytes of
    // its own.
    uint64_t left = size;
    // Appends at most n bytes from at, within the file and the set's budget.
    auto take = [&](std::string &dst, uint64_t at, uint64_t n) {
        if (at >= size)
            return;
        n = std::min({n, size - at, left});
        dst.append(b, static_cast<size_t>(at), static_cast<size_t>(n));
        left -= n;
    };
    // Every area lies once in a chain, and is longer than its 56-byte head: a chain that
    // comes back, or is longer than this, ends there.
    std::set<uint64_t> seen;
    size_t budget = b.size() / 56 + 1;
    for (uint64_t ca = wud_at32(b, 88); ca != 0 && ca < size && budget > 0 && seen.insert(ca).second;
         ca = wud_at32(b, ca + 8), --budget) {
        WudSetChannel c;
        if (ca + 56 < size)
            c.name.assign(b.c_str() + ca + 56, strnlen(b.c_str() + ca + 56, std::min<uint64_t>(32, size - ca - 56)));
        c.type = static_cast<int16_t>(wud_at16(b, ca + 54));
        c.run = wud_at16(b, ca + 88);
        const uint64_t desc = wud_at32(b, ca + 104);
        c.sampleType = wud_at16(b, desc + 58);
        c.points = wud_at32(b, desc + 104);
        const uint32_t s = wud_sample_bytes(c.sampleType);
        const uint32_t recordSize = wud_at32(b, desc + 100);
        size_t records = b.size() / 56 + 1;
        for (uint64_t r = wud_at32(b, ca + 108); r != 0 && r < size && records > 0 && seen.insert(r).second;
             r = wud_at32(b, r + 8), --records) {
            // The record's samples in bytes, at most what the set may still take.
            const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(wud_at32(b, r + 60)) * s, left);
            if (c.type == 2 || c.type == 102) {
                // At most want / s samples, each read within the file.
                const uint32_t n = static_cast<uint32_t>(want / s);
                const std::string ring =
                    c.type == 2 ? wud_burst_samples(b, r + 92, recordSize, 92, wud_at32(b, r + 80), n, s)
                                : wud_burst_samples(b, wud_at32(b, r + 92), recordSize, 116, wud_at32(b, r + 80), n, s);
                c.samples += ring;
                left -= ring.size();
            } else if (c.type < 100) {
                const uint64_t area = wud_at32(b, r + 4);
                take(c.samples, r + 76, std::min(want, area > 76 ? area - 76 : 0));
            } else if (c.type == 201 || c.type == 203) {
                const uint64_t start = wud_at32(b, r + 76), frame = wud_at32(b, r + 100), slot = wud_at32(b, r + 112),
                               whole = wud_at32(b, r + 124);
                std::string mine;
                for (uint64_t at = start + slot; frame > 0 && whole > 0 && at < size && mine.size() < want; at += whole)
                    take(mine, at, std::min<uint64_t>(frame, want - mine.size()));
                c.samples += mine;
            } else {
                take(c.samples, wud_at32(b, r + 76), want);
            }
        }
        set.channels.push_back(c);
    }
    return set;
}

// One area of a data set's RAM image: where it lies, its length and its kind.
struct WudArea {
    uint32_t at = 0, length = 0;
    int kind = 0;
};

// The areas of a data set's RAM image as they lie back to back from its start (copy 0 of
// each head), up to the first place where no area of a sound length starts. Areas are
// only ever added at the end, so they also come in the order they were made.
inline std::vector<WudArea> wud_areas(const std::string &b)
{
    std::vector<WudArea> areas;
    for (uint64_t at = 0; at + 56 <= b.size();) {
        const uint32_t length = wud_at32(b, at + 4);
        if (length < 56 || at + length > b.size())
            break;
        areas.push_back({static_cast<uint32_t>(at), length, static_cast<int16_t>(wud_at16(b, at + 52))});
        at += length;
    }
    return areas;
}

// The channel's stored samples as numbers.
inline std::vector<double> wud_values(const WudSetChannel &c)
{
    std::vector<double> out;
    const uint32_t s = wud_sample_bytes(c.sampleType);
    for (size_t at = 0; at + s <= c.samples.size(); at += s) {
        const uint32_t u = s == 1   ? static_cast<uint8_t>(c.samples[at])
                           : s == 2 ? wud_at16(c.samples, at)
                                    : wud_at32(c.samples, at);
        switch (c.sampleType) {
        case 32: {
            float f;
            memcpy(&f, &u, sizeof f);
            out.push_back(f);
            break;
        }
        case 776:
            out.push_back(static_cast<int8_t>(u));
            break;
        case 784:
            out.push_back(static_cast<int16_t>(u));
            break;
        case 800:
            out.push_back(static_cast<int32_t>(u));
            break;
        default:
            out.push_back(u);
        }
    }
    return out;
}

} // namespace vesk::testing
