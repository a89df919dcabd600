// The run-time display's channel table and selection: the two device files read and
// written field by field, the display modes, the default selection and the checks of
// dialog 911. Plain functions, so that what decides which window opens with which
// channels is tested without a window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qem_export.h"

// One displayable channel of the running test, as the device's channel table holds it.
struct RTDispChanRec {
    char name[13];
    char units[19];
    float fsMin;
    float fsMax;
    float rate;     // samples per second
    int32_t type;   // sample type code
    int16_t unitRange; // equal limits: nonzero shows 0 to 1, zero means no limits
};

// The last selection of the test: the channels (indices into the table) and the mode.
struct RTDispSelection {
    int32_t count;
    int32_t index[16];
    int32_t mode; // 0: no selection yet
};

namespace rtdisp {

constexpr size_t kChanRecSize = 52;
constexpr size_t kSelectionSize = 72;
constexpr int kMaxChannels = 16;

enum Mode : int32_t { kBarChart = 1, kStripChart = 2, kDigital = 3, kScope = 101, kSpectrum = 102 };

struct ModeInfo {
    int32_t mode;
    int limit;        // channels the window shows at most
    bool needsLimits; // draws against the full scale, so a channel without limits is refused
    const char *name; // in messages
    int button;       // its radio button in dialog 911
};
// The mode's row, or null for a number that is none of the five.
QEM_API const ModeInfo *FindMode(int32_t mode);

// Every whole record of the table (a size that is no multiple of a record drops the
// piece at the end); names and units are cut at their fields and always terminated.
QEM_API std::vector<RTDispChanRec> ReadChanTable(const uint8_t *data, size_t size);
QEM_API void WriteChanRec(const RTDispChanRec &rec, uint8_t out[kChanRecSize]);

// The record as stored; false (and an all-zero selection) when the file is too short.
QEM_API bool ReadSelection(const uint8_t *data, size_t size, RTDispSelection *out);
QEM_API void WriteSelection(const RTDispSelection &sel, uint8_t out[kSelectionSize]);

// A channel with equal full-scale limits and no unit range has no limits to draw
// against (a computed channel).
QEM_API bool HasLimits(const RTDispChanRec &rec);

// The stored selection when its window can show it: a mode of the five, 1 to the mode's
// limit of channels, every index inside the table, and channels with limits where the
// mode draws against them. Anything else counts as no stored selection.
QEM_API bool SelectionUsable(const RTDispSelection &sel, const std::vector<RTDispChanRec> &table);

// The selection of a first use in the mode: the channels in table order the mode can
// show, up to its limit. A mode outside the five, or no channel it can show, gives a
// count of 0 (no window opens; the channel selection follows).
QEM_API RTDispSelection DefaultSelection(int32_t mode, const std::vector<RTDispChanRec> &table);

// Dialog 911's check of the chosen mode and list positions (in list order): "" and the
// selection stored, or the message that refuses it (the selection then holds what was
// stored before the refusal, as far as the checks went).
QEM_API std::string ValidateSelection(int32_t mode, const std::vector<int> &chosen,
                                      const std::vector<RTDispChanRec> &table, RTDispSelection *sel);

} // namespace rtdisp
