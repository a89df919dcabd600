// fuzz-libs: qemmsutl
// The table files a test initialisation converts and the table the device reports back:
// the first byte chooses the simulation converter, the state map converter or the
// reference shunt table check (with the rest as the table and its claimed size). Each
// result must hold what the converters promise: whole floats, at most 32 state map
// entries with Min below Max, and a shunt count that fits its table. The desktop's map
// check gives the converter's verdict and lists at most 32 lines, one per entry kept.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../libs/main/src/tablefiles.h"
#include "../libs/soft/ui/src/mapcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<uint8_t> out;
        unsigned long bad = 0;
        const qemmain::SimResult r = qemmain::convertSimText(text, &out, &bad);
        if (out.size() % 4 != 0)
            abort();
        if (r == qemmain::SimResult::BadField && bad == 0)
            abort();
        if (r == qemmain::SimResult::Ok && out.empty())
            abort();
        break;
    }
    case 1: {
        std::vector<uint8_t> out;
        int entry = 0;
        const qemmain::StateMapResult r = qemmain::convertStateMap(text, &out, &entry);
        if (out.size() % 12 != 0 || out.size() > 12u * qemmain::kStateMapMaxEntries)
            abort();
        if (r == qemmain::StateMapResult::Ok) {
            for (size_t i = 0; i < out.size(); i += 12) {
                float mn, mx;
                memcpy(&mn, out.data() + i, 4);
                memcpy(&mx, out.data() + i + 4, 4);
                if (!(mn < mx))
                    abort();
            }
        } else if (r != qemmain::StateMapResult::Empty && entry < 1) {
            abort();
        }
        const sftui::MapCheck check = sftui::checkMapText(text);
        if ((check.result == qemtables::StateMapResult::Ok) != (r == qemmain::StateMapResult::Ok))
            abort();
        size_t lines = 0;
        for (size_t at = check.listing.find("\r\n"); at != std::string::npos; at = check.listing.find("\r\n", at + 2))
            ++lines;
        if (lines > static_cast<size_t>(qemmain::kStateMapMaxEntries) || lines != out.size() / 12 ||
            (!check.listing.empty() && check.listing.compare(check.listing.size() - 2, 2, "\r\n") != 0))
            abort();
        break;
    }
    default: {
        // The claimed size comes first; the table is what follows, as far as it goes.
        uint32_t claimed = 0;
        memcpy(&claimed, text.data(), text.size() < 4 ? text.size() : 4);
        const std::string table = text.size() > 4 ? text.substr(4) : std::string();
        const uint32_t size = claimed < table.size() ? claimed : static_cast<uint32_t>(table.size());
        uint32_t count = 0;
        if (qemmain::refShuntTableCount(reinterpret_cast<const uint8_t *>(table.data()), size, &count)) {
            if (2u + static_cast<uint64_t>(count) * qemmain::kRefShuntEntrySize > size)
                abort();
            // Every entry it admits can be read.
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < count; ++i)
                sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(table[2 + i * qemmain::kRefShuntEntrySize + 119]));
            (void)sum;
        }
        // A built file always reads back as its own count.
        std::vector<qemmain::RefShuntFileEntry> entries;
        for (size_t i = 0; i + 1 < table.size() && entries.size() < 64; i += 2)
            entries.push_back({table.substr(i, 14), table.substr(i, 20), static_cast<uint32_t>(i)});
        const std::vector<uint8_t> file = qemmain::buildRefShuntFile(entries);
        uint32_t back = 0;
        if (file.size() % 4 != 0 || !qemmain::refShuntTableCount(file.data(), static_cast<uint32_t>(file.size()), &back) ||
            back != entries.size())
            abort();
        break;
    }
    }
    return 0;
}
