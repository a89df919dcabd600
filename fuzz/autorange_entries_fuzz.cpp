// fuzz-libs: qemmsmainui
// Bytes as the device's min-max entries of a run (48 bytes each: the channel text, then
// full scale and data minimum and maximum) after the first byte, which picks the
// multiplier: the rows a load keeps name each channel once, with an "@" and no ".", by
// falling larger saturation, and a new full scale is only ever a finite, ordered one.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "../libs/main/ui/src/autorange.h"

namespace {

float f32(const uint8_t *p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}

float larger(const TKIVDataChkParms &e) { return e.Result1 > e.Result2 ? e.Result1 : e.Result2; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int32_t multipliers[] = {10, 100, 200, 1000, -10, -150, -1000, 0};
    const int32_t multiplier = multipliers[data[0] % 8];
    std::vector<TKIVDataChkParms> entries;
    for (size_t at = 1; at + 48 <= size && entries.size() < 4096; at += 48) {
        TKIVDataChkParms e{};
        memcpy(e.Name, data + at, sizeof e.Name);
        e.Name[sizeof e.Name - 1] = '\0';
        e.FSMin = f32(data + at + 32), e.FSMax = f32(data + at + 36);
        e.DataMin = f32(data + at + 40), e.DataMax = f32(data + at + 44);
        entries.push_back(e);
    }
    const std::string refusal = autorange::PrepareEntries(&entries);
    if (!refusal.empty())
        return 0;
    std::set<std::string> ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TKIVDataChkParms &e = entries[i];
        if (strchr(e.Name, '@') == nullptr || strchr(e.Name, '.') != nullptr)
            abort();
        if (!ids.insert(autorange::ChannelId(e)).second)
            abort();
        if (i > 0 && larger(e) > larger(entries[i - 1]))
            abort();
        (void)autorange::OptionsRow(e, multiplier);
        AutoRangeResult r{};
        snprintf(r.Prefix, sizeof r.Prefix, "%s", (data[0] & 8) != 0 ? "XDMS_LOLEV" : "XDMS_HILEV");
        r.CalSlope = 1.0f;
        r.FSMin = 1.0f, r.FSMax = 2.0f;
        if (multiplier == 0)
            continue;
        if (autorange::ComputeAutoRange(e, multiplier, &r)) {
            if (!isfinite(r.FSMin) || !isfinite(r.FSMax) || !(r.FSMin < r.FSMax))
                abort();
            (void)autorange::ReportRow(r);
        } else if (r.FSMin != 1.0f || r.FSMax != 2.0f) {
            abort();
        }
    }
    return 0;
}
