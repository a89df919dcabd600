// The hardware list of the tests and benchmarks that have no hardware library behind
// them: boards made by hand in the shared state, each with its availability array and
// module record, linked and listed as the hardware module library leaves them for the
// channel pages and the link to check a connector against.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "qem_calldll.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qem_items.h"
#include "vesk/testing/fields.h"

namespace vesk::testing {

struct HardTable {
    // Room for the largest board: a DIO board's three banks of 26 entries.
    static constexpr size_t kRoom = 128;

    // The boards in the order they were added; the list is rebuilt from them on each add,
    // so a test may clear them and start over.
    std::deque<_genhard> boards;
    std::deque<std::string> prefixes;
    std::deque<std::vector<int32_t>> arrays;
    std::deque<std::vector<unsigned char>> records;
    std::deque<TVirtAvail> virt;
    std::vector<_genhard *> table;
    // One hardware module type in the registry per registerType.
    std::deque<TBaseModuleEntry> mods;
    std::vector<TBaseModuleEntry> modTable;
    TSharedGlobal *shared;

    // A fixture whose shared state is made later sets `shared` before the first add.
    explicit HardTable(TSharedGlobal *s = nullptr) : shared(s) {}
    HardTable(const HardTable &) = delete;
    HardTable &operator=(const HardTable &) = delete;
    // The shared state may outlive the table: it keeps no pointer into it.
    ~HardTable() {
        if (shared == nullptr) return;
        if (shared->HardItems == table.data()) {
            shared->HardItems = nullptr;
            shared->NumHard = 0;
            shared->HardList = nullptr;
        }
        connTables(0, nullptr, nullptr, 0, nullptr, nullptr);
        if (shared->HardMods == modTable.data()) {
            shared->HardMods = nullptr;
            shared->NumHardMods = 0;
        }
    }

    // A board with `entries` free connectors (none: no array) and a zeroed module record
    // of `record` bytes (0: none).
    _genhard *add(const char *prefix, const char *node, const char *board, int entries, size_t record = 0) {
        prefixes.emplace_back(prefix);
        _genhard &h = boards.emplace_back();
        memset(&h, 0, sizeof h);
        h.Prefix = prefixes.back().data();
        vesk::testing::CopyField(h.NodeName, node);
        vesk::testing::CopyField(h.BoardID, board);
        h.Shared = shared;
        h.ModuleLoaded = 1;
        if (entries > 0) {
            arrays.emplace_back(static_cast<size_t>(entries), 1);
            h.Avail = arrays.back().data();
        }
        if (record > 0) {
            records.emplace_back(record, 0);
            h.ModRec = records.back().data();
        }
        install();
        return &h;
    }
    // A board with room for the largest board's connectors, of which only `free` (1-based
    // numbers) are free.
    _genhard *addFree(const char *prefix, const char *node, const char *board, const std::vector<int> &free,
                      size_t record = 0) {
        _genhard *h = add(prefix, node, board, static_cast<int>(kRoom), record);
        std::vector<int32_t> &avail = arrays.back();
        std::fill(avail.begin(), avail.end(), 0);
        for (int n : free) avail.at(static_cast<size_t>(n - 1)) = 1;
        return h;
    }
    // A virtual module with its availability record.
    _genhard *addVirtual(const char *prefix, const char *node, const char *board, int channels) {
        _genhard *h = add(prefix, node, board, 0, sizeof(_virtmod));
        arrays.emplace_back(static_cast<size_t>(channels), 1);
        virt.push_back({channels, arrays.back().data(), 1});
        h->Avail = reinterpret_cast<int32_t *>(&virt.back());
        return h;
    }
    // Lists and links the boards in the shared state.
    void install() {
        table.clear();
        for (auto &b : boards) {
            b.Next = nullptr;
            if (!table.empty()) table.back()->Next = &b;
            table.push_back(&b);
        }
        shared->HardItems = table.data();
        shared->NumHard = static_cast<decltype(shared->NumHard)>(table.size());
        shared->HardList = table.empty() ? nullptr : table.front();
    }
    // The channel and data mode connection tables the list upkeep would build.
    void connTables(int32_t chans, char **chanNodes, char **chanConns, int32_t datas, char **dataNodes,
                    char **dataConns) {
        shared->NumChan = chans;
        shared->ChanNodeAddrs = chanNodes;
        shared->ChanConnIDs = chanConns;
        shared->NumData = datas;
        shared->DataNodeAddrs = dataNodes;
        shared->DataConnIDs = dataConns;
    }
    // One hardware module type in the registry (type index 0 and up).
    int32_t registerType(const char *prefix) {
        TBaseModuleEntry &e = mods.emplace_back();
        memset(&e, 0, sizeof e);
        snprintf(e.name, sizeof e.name, "%s", prefix);
        snprintf(e.prefix, sizeof e.prefix, "%s", prefix);
        modTable.assign(mods.begin(), mods.end());
        shared->HardMods = modTable.data();
        shared->NumHardMods = static_cast<int32_t>(modTable.size());
        return shared->NumHardMods - 1;
    }
    template <typename T> static T *mod(_genhard *h) { return static_cast<T *>(h->ModRec); }
    static TVirtAvail *virtAvail(_genhard *h) { return reinterpret_cast<TVirtAvail *>(h->Avail); }
};

} // namespace vesk::testing
