/*
 * Builds the simulated high-level board's memory image and the scans it sends. memory() packs the
 * identity, each channel's gains and offsets and a byte-sum checksum. clock() turns ticks into
 * rows, one for each divider's worth of ticks, and pairs the rows into scans. Leftover ticks and a
 * half-finished scan carry over between calls.
 */
#include "sim/hlboard.h"

#include <string.h>

std::string SimHighLevelBoard::memory() const
{
    std::string m(kMemorySize, '\0');
    memcpy(m.data(), identity.data(), identity.size() < 31 ? identity.size() : 31);
    for (int ch = 0; ch < kChannels; ch++) {
        float v[4] = {cal[ch].gain[0], cal[ch].offset[0], cal[ch].gain[1], cal[ch].offset[1]};
        memcpy(m.data() + 32 + 16 * ch, v, sizeof v);
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < 352; i++)
        sum += static_cast<unsigned char>(m[i]);
    if (bad_checksum)
        sum ^= 1;
    memcpy(m.data() + 352, &sum, 4);
    return m;
}

void SimHighLevelBoard::row(int16_t out[kChannels])
{
    for (int ch = 0; ch < kChannels; ch++)
        out[ch] = number_rows ? row_counter_ : counts[ch];
    row_counter_++;
}

std::vector<std::string> SimHighLevelBoard::clock(uint32_t ticks, uint32_t divider)
{
    std::vector<std::string> scans;
    if (divider == 0)
        return scans;
    pending_ticks_ += ticks;
    while (pending_ticks_ >= divider) {
        pending_ticks_ -= divider;
        // The first row of a pair waits in first_row_. With divider 10 and 30 ticks, one scan
        // comes out and a third row stays pending.
        if (!half_) {
            row(first_row_);
            half_ = true;
            continue;
        }
        int16_t second[kChannels];
        row(second);
        half_ = false;
        std::string s(kScanSize, '\0');
        memcpy(s.data(), first_row_, sizeof first_row_);
        memcpy(s.data() + sizeof first_row_, second, sizeof second);
        scans.push_back(std::move(s));
    }
    return scans;
}
