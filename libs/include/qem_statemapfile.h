// The state map file as the test preparation sends it to the device and the map check
// of the channel's dialog lists it: white-space separated numbers read as floats, three
// to an entry. One reader for both, so both refuse the same files.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace qemtables {

// The longest map file either reads: the entries a device takes fit in far less.
constexpr size_t kStateMapFileLimit = 64u * 1024u * 1024u;

inline void appendF32(std::vector<uint8_t> *out, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// The text's next whitespace-separated field from pos, or false at its end.
inline bool nextField(const std::string &text, size_t *pos, std::string *field) {
    size_t p = *pos;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r' ||
                               text[p] == '\f' || text[p] == '\v'))
        ++p;
    if (p >= text.size()) {
        *pos = p;
        return false;
    }
    const size_t start = p;
    while (p < text.size() && !(text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r' ||
                                text[p] == '\f' || text[p] == '\v'))
        ++p;
    *field = text.substr(start, p - start);
    *pos = p;
    return true;
}

// One number as "%f" reads it: a field that does not begin with a number is bad. What
// follows the number in the field is left for the next read, as the C library does.
inline bool scanFloat(const std::string &text, size_t *pos, float *value, bool *end) {
    std::string field;
    size_t p = *pos;
    *end = !nextField(text, &p, &field);
    if (*end) {
        *pos = p;
        return false;
    }
    const size_t start = p - field.size();
    const char *s = text.c_str() + start;
    char *stop = nullptr;
    const float v = strtof(s, &stop);
    if (stop == s)
        return false;
    *value = v;
    *pos = start + static_cast<size_t>(stop - s);
    return true;
}

constexpr int kStateMapMaxEntries = 32;

enum class StateMapResult { Ok, BadValues, BadMinMax, TooMany, Empty };

// A state map: numbers separated by white space, taken three at a time as one entry
// "Min Max Out" of float values; at least 1 and at most 32 entries, each with Min below
// Max (a NaN bound is not below). The whole text is read: the first entry at fault ends
// the reading (entry receives its number, from 1); otherwise an empty text or one of
// more than 32 entries is refused (entry receives the count). out holds the first 32
// good entries' floats; count, when given, the number of good entries read before the
// end or the fault.
inline StateMapResult convertStateMap(const std::string &text, std::vector<uint8_t> *out, int *entry,
                                      int *count = nullptr) {
    out->clear();
    size_t pos = 0;
    int n = 0;
    StateMapResult result = StateMapResult::Ok;
    for (;;) {
        float v[3] = {};
        bool end = false;
        int got = 0;
        while (got < 3 && scanFloat(text, &pos, &v[got], &end))
            ++got;
        if (got == 0 && end)
            break;
        if (got < 3) {
            *entry = n + 1;
            result = StateMapResult::BadValues;
            break;
        }
        if (!(v[0] < v[1])) {
            *entry = n + 1;
            result = StateMapResult::BadMinMax;
            break;
        }
        ++n;
        if (n <= kStateMapMaxEntries)
            for (float f : v)
                appendF32(out, f);
    }
    if (count != nullptr)
        *count = n;
    if (result != StateMapResult::Ok)
        return result;
    if (n == 0)
        return StateMapResult::Empty;
    if (n > kStateMapMaxEntries) {
        *entry = n;
        return StateMapResult::TooMany;
    }
    return StateMapResult::Ok;
}

} // namespace qemtables
