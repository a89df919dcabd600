// fuzz-libs: qemmsmainui
// Bytes as the run-time display's device files: a mode byte, a selection file of up to
// 72 bytes and a channel table, each in a buffer of its own size. The selection code
// reads only inside them, terminates every text, and whatever it picks, stored or by
// default or in the dialog's check, indexes the table and stays in the mode's limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "../libs/main/ui/src/rtselect.h"

namespace {

void checkPicked(const RTDispSelection &s, size_t tableSize) {
    const rtdisp::ModeInfo *m = rtdisp::FindMode(s.mode);
    if (s.count < 0 || s.count > rtdisp::kMaxChannels || (m != nullptr && s.count > m->limit))
        abort();
    for (int i = 0; i < s.count; ++i)
        if (s.index[i] < 0 || static_cast<size_t>(s.index[i]) >= tableSize)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int32_t modes[] = {0, rtdisp::kBarChart, rtdisp::kStripChart, rtdisp::kDigital, rtdisp::kScope,
                             rtdisp::kSpectrum, 7};
    const int32_t mode = modes[data[0] % 7];
    const size_t selSize = data[1] % 80 < size - 2 ? data[1] % 80 : size - 2;
    std::vector<uint8_t> selFile(data + 2, data + 2 + selSize);
    std::vector<uint8_t> tableFile(data + 2 + selSize, data + size);

    const std::vector<RTDispChanRec> table = rtdisp::ReadChanTable(tableFile.data(), tableFile.size());
    if (table.size() != tableFile.size() / rtdisp::kChanRecSize)
        abort();
    for (const RTDispChanRec &r : table)
        if (strnlen(r.name, sizeof r.name) >= sizeof r.name || strnlen(r.units, sizeof r.units) >= sizeof r.units)
            abort();

    RTDispSelection stored{};
    const bool read = rtdisp::ReadSelection(selFile.data(), selFile.size(), &stored);
    if (read != (selFile.size() >= rtdisp::kSelectionSize))
        abort();
    if (rtdisp::SelectionUsable(stored, table))
        checkPicked(stored, table.size());
    const RTDispSelection def = rtdisp::DefaultSelection(mode, table);
    checkPicked(def, table.size());

    // The dialog's positions are lines of the list, one per record.
    std::vector<int> positions;
    for (size_t i = 0; i < selFile.size() && positions.size() < 20; ++i)
        if (!table.empty())
            positions.push_back(static_cast<int>(selFile[i] % table.size()));
    RTDispSelection chosen{};
    if (rtdisp::ValidateSelection(rtdisp::FindMode(mode) != nullptr ? mode : rtdisp::kDigital, positions, table,
                                  &chosen)
            .empty())
        checkPicked(chosen, table.size());
    return 0;
}
