// A hardware table built by hand in the shared state: boards with their availability
// arrays and module records, as the hardware module library would leave them.
#pragma once

#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kivmstack.h"
#include "qem_hardmods.h"

namespace linktest {

struct HardTable {
    std::deque<_genhard> boards;
    std::deque<std::string> prefixes;
    std::deque<std::vector<int32_t>> arrays;
    std::deque<std::vector<unsigned char>> records;
    std::deque<TVirtAvail> virt;
    std::vector<_genhard *> table;
    TSharedGlobal *shared;

    explicit HardTable(TSharedGlobal *s) : shared(s) {}
    ~HardTable() {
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
        snprintf(h.NodeName, sizeof h.NodeName, "%s", node);
        snprintf(h.BoardID, sizeof h.BoardID, "%s", board);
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
        if (!table.empty()) table.back()->Next = &h;
        table.push_back(&h);
        install();
        return &h;
    }
    // A virtual module with its availability record.
    _genhard *addVirtual(const char *prefix, const char *node, const char *board, int channels) {
        _genhard *h = add(prefix, node, board, 0, sizeof(_virtmod));
        arrays.emplace_back(static_cast<size_t>(channels), 1);
        virt.push_back({channels, arrays.back().data(), 1});
        h->Avail = reinterpret_cast<int32_t *>(&virt.back());
        return h;
    }
    void install() {
        shared->HardItems = table.data();
        shared->NumHard = static_cast<int32_t>(table.size());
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
    std::deque<TBaseModuleEntry> mods;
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
    std::vector<TBaseModuleEntry> modTable;
    template <typename T> static T *mod(_genhard *h) { return static_cast<T *>(h->ModRec); }
    static TVirtAvail *virtAvail(_genhard *h) { return reinterpret_cast<TVirtAvail *>(h->Avail); }
};

inline std::vector<std::string> texts(_tstrList *l) {
    std::vector<std::string> out;
    for (; l != nullptr; l = l->next)
        out.push_back(l->text);
    return out;
}

} // namespace linktest
