// The run-time display's channel table, selection record, modes and the checks of its
// channel selection.
#include "rtselect.h"

#include <string.h>

#include "format.h"
#include "testcmd.h"

namespace rtdisp {

namespace {

using qemmain::getLE16;
using qemmain::getLE32;
using qemmain::getLEF32;
using qemmain::putLE16;
using qemmain::putLE32;
using qemmain::putLEF32;

// The radio buttons of the five modes in dialog 911, stored as each kModes row's button.
enum : int { IDC_DIGITAL = 6402, IDC_BAR = 6403, IDC_STRIP = 6404, IDC_SCOPE = 6405, IDC_SPECTRUM = 6406 };

// One row per mode, found by FindMode's linear search; limit caps the channels and needsLimits
// refuses channels without full-scale limits.
constexpr ModeInfo kModes[] = {
    {kBarChart, 16, true, "Bar Chart", IDC_BAR},
    {kStripChart, 4, true, "Strip Chart", IDC_STRIP},
    {kDigital, 16, false, "Digital", IDC_DIGITAL},
    {kScope, 1, true, "Scope", IDC_SCOPE},
    {kSpectrum, 1, false, "Spectrum", IDC_SPECTRUM},
};

// A text field of the record, cut at its room and terminated.
void readText(char *out, size_t room, const uint8_t *p) {
    // Reading at most room - 1 bytes and zeroing the rest keeps the copy terminated even when the
    // field has no zero: with room 13 and 20 nonzero bytes, 12 are copied and one zero follows.
    const size_t n = strnlen(reinterpret_cast<const char *>(p), room - 1);
    memcpy(out, p, n);
    memset(out + n, 0, room - n);
}

// A mode that does not draw against the full scale accepts any channel.
bool drawable(const ModeInfo &m, const RTDispChanRec &rec) { return !m.needsLimits || HasLimits(rec); }

} // namespace

const ModeInfo *FindMode(int32_t mode) {
    for (const ModeInfo &m : kModes)
        if (m.mode == mode)
            return &m;
    return nullptr;
}

std::vector<RTDispChanRec> ReadChanTable(const uint8_t *data, size_t size) {
    std::vector<RTDispChanRec> out;
    if (data == nullptr)
        return out;
    // Record layout: name at 0, units at 13, full-scale minimum, maximum and rate as floats at 32,
    // 36 and 40, type at 44, unit range at 48; a size of 110 gives two records and drops 6 bytes.
    out.reserve(size / kChanRecSize);
    for (size_t at = 0; at + kChanRecSize <= size; at += kChanRecSize) {
        const uint8_t *p = data + at;
        RTDispChanRec r{};
        readText(r.name, sizeof r.name, p);
        readText(r.units, sizeof r.units, p + 13);
        r.fsMin = getLEF32(p + 32);
        r.fsMax = getLEF32(p + 36);
        r.rate = getLEF32(p + 40);
        r.type = static_cast<int32_t>(getLE32(p + 44));
        r.unitRange = static_cast<int16_t>(getLE16(p + 48));
        out.push_back(r);
    }
    return out;
}

void WriteChanRec(const RTDispChanRec &rec, uint8_t out[kChanRecSize]) {
    // Zeroing first leaves the padding and terminators as zeros, and each text is copied to at
    // most its field size minus one, so a stored field keeps a trailing zero.
    memset(out, 0, kChanRecSize);
    memcpy(out, rec.name, strnlen(rec.name, sizeof rec.name - 1));
    memcpy(out + 13, rec.units, strnlen(rec.units, sizeof rec.units - 1));
    putLEF32(out + 32, rec.fsMin);
    putLEF32(out + 36, rec.fsMax);
    putLEF32(out + 40, rec.rate);
    putLE32(out + 44, static_cast<uint32_t>(rec.type));
    putLE16(out + 48, static_cast<uint16_t>(rec.unitRange));
}

// Layout: count at 0, sixteen indices from 4 to 67, mode at 68, 72 bytes in all.
bool ReadSelection(const uint8_t *data, size_t size, RTDispSelection *out) {
    *out = RTDispSelection{};
    if (data == nullptr || size < kSelectionSize)
        return false;
    out->count = static_cast<int32_t>(getLE32(data));
    for (int i = 0; i < kMaxChannels; ++i)
        out->index[i] = static_cast<int32_t>(getLE32(data + 4 + 4 * i));
    out->mode = static_cast<int32_t>(getLE32(data + 68));
    return true;
}

// Writes kSelectionSize bytes with no size check; out must have room for them.
void WriteSelection(const RTDispSelection &sel, uint8_t out[kSelectionSize]) {
    putLE32(out, static_cast<uint32_t>(sel.count));
    for (int i = 0; i < kMaxChannels; ++i)
        putLE32(out + 4 + 4 * i, static_cast<uint32_t>(sel.index[i]));
    putLE32(out + 68, static_cast<uint32_t>(sel.mode));
}

bool HasLimits(const RTDispChanRec &rec) { return rec.fsMin != rec.fsMax || rec.unitRange != 0; }

bool SelectionUsable(const RTDispSelection &sel, const std::vector<RTDispChanRec> &table) {
    const ModeInfo *m = FindMode(sel.mode);
    if (m == nullptr || sel.count < 1 || sel.count > m->limit)
        return false;
    for (int i = 0; i < sel.count; ++i) {
        const int32_t k = sel.index[i];
        if (k < 0 || static_cast<size_t>(k) >= table.size() || !drawable(*m, table[static_cast<size_t>(k)]))
            return false;
    }
    return true;
}

// Channels are taken in table order up to the mode's limit: for the scope, whose limit is 1, only
// the first channel with limits.
RTDispSelection DefaultSelection(int32_t mode, const std::vector<RTDispChanRec> &table) {
    RTDispSelection sel{};
    sel.mode = mode;
    const ModeInfo *m = FindMode(mode);
    if (m == nullptr)
        return sel;
    for (size_t k = 0; k < table.size() && sel.count < m->limit; ++k)
        if (drawable(*m, table[k]))
            sel.index[sel.count++] = static_cast<int32_t>(k);
    return sel;
}

std::string ValidateSelection(int32_t mode, const std::vector<int> &chosen, const std::vector<RTDispChanRec> &table,
                              RTDispSelection *sel) {
    sel->mode = mode;
    // The count is capped at 1000 before it becomes an int32, then checked against the mode's
    // limit.
    sel->count = static_cast<int32_t>(chosen.size() > 1000 ? 1000 : chosen.size());
    if (chosen.empty())
        return "There are no channels selected!";
    const ModeInfo *m = FindMode(mode);
    if (m == nullptr)
        return "There are no channels selected!";
    // The refusal comes before the indices are copied, so index keeps its earlier contents while
    // mode and count are already overwritten.
    if (sel->count > m->limit)
        return FormatString("The <%s> run time display is limited to %d channels.", m->name, m->limit);
    // All positions are copied before any is checked, so a later refusal leaves them in the
    // selection.
    for (int i = 0; i < sel->count; ++i)
        sel->index[i] = chosen[static_cast<size_t>(i)];
    for (int i = 0; i < sel->count; ++i) {
        const int k = sel->index[i];
        // A position outside the table gets the same message as an empty choice.
        if (k < 0 || static_cast<size_t>(k) >= table.size())
            return "There are no channels selected!";
        if (!drawable(*m, table[static_cast<size_t>(k)]))
            return FormatString("Arithmetic channel <%s> cannot be displayed graphically because the full scale "
                                "limits are not defined.",
                                table[static_cast<size_t>(k)].name);
    }
    return "";
}

} // namespace rtdisp
