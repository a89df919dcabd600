// What one channel of the Wud data set holds, read through its voted pointers: its
// channel area, the contents of its header area (the ChannelDataHeader), its data areas
// in order and its keywords. Header only: the tests that use it link the application
// library; the helper library does not.
#pragma once

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "applcatn/sysrec.h"
#include "applcatn/wud.h"

namespace vesk::testing {

struct WudChannel {
    uint8_t *area = nullptr;
    uint8_t *header = nullptr;  // ChannelDataHeader
    std::vector<uint8_t *> data;
    std::map<std::string, std::string> keywords;

    explicit WudChannel(const std::string &name)
    {
        area = wud_area_at(wud_find_channel_named(name.c_str()));
        if (!area)
            return;
        header = wud_area_at(WUD_verify_ChanPtrs(area, WUD_CPTR_HEADER, 0, nullptr)) + WUD_AREA_HDR;
        for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(area, WUD_CPTR_FIRST_DATA, 0, nullptr)); a;
             a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr)))
            data.push_back(a);
        for (uint8_t *k = wud_area_at(WUD_verify_ChanPtrs(area, WUD_CPTR_KEYWORDS, 0, nullptr)); k;
             k = wud_area_at(WUD_verify_SAPnext(k, 0, nullptr)))
            keywords[reinterpret_cast<const char *>(k + WUD_KW_NAME)] =
                reinterpret_cast<const char *>(wud_keyword_value(k));
    }
    uint8_t *last_data() { return wud_area_at(WUD_verify_ChanPtrs(area, WUD_CPTR_LAST_DATA, 0, nullptr)); }
    uint32_t points() { return rec_get_u32(header + CDH_AXIS1 + AXIS_POINTS); }
    // Every stored sample, oldest first, read as T from the stored bytes.
    template <class T>
    std::vector<T> samples()
    {
        std::vector<T> out;
        for (uint8_t *a : data) {
            const uint32_t n = rec_get_u32(a + WUD_AREA_HDR + RANGE_COUNT);
            for (uint32_t i = 0; i < n; ++i) {
                T v;
                memcpy(&v, a + 76 + i * sizeof(T), sizeof(T));
                out.push_back(v);
            }
        }
        return out;
    }
};

} // namespace vesk::testing
