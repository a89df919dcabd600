// The hardware list of the channel dialogs' tests and benchmarks: boards made by hand in
// the shared state, each with its availability array, as the hardware library leaves them
// for the channel pages to check a connector against.
#pragma once

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "qem_global.h"
#include "qem_items.h"

namespace chnuitest {

struct BoardTable {
    std::deque<std::vector<int32_t>> avail;
    std::deque<std::string> prefixes;
    std::deque<_genhard> boards;
    std::vector<_genhard *> table;

    // A board with free connectors (1-based numbers), put into the shared state's list.
    _genhard *add(TSharedGlobal *g, const char *id, const std::vector<int> &free, const char *node = "Node1",
                  const char *prefix = "MS_BRIDGE") {
        // Room for the largest board: a DIO board's three banks of 26 entries.
        avail.emplace_back(128, 0);
        for (int n : free) avail.back()[static_cast<size_t>(n - 1)] = 1;
        prefixes.emplace_back(prefix);
        _genhard &h = boards.emplace_back();
        memset(&h, 0, sizeof h);
        h.Prefix = prefixes.back().data();
        snprintf(h.BoardID, sizeof h.BoardID, "%s", id);
        snprintf(h.NodeName, sizeof h.NodeName, "%s", node);
        h.Shared = g;
        h.ModuleLoaded = 1;
        h.Avail = avail.back().data();
        table.clear();
        for (auto &b : boards) table.push_back(&b);
        g->HardItems = table.data();
        g->NumHard = static_cast<uint32_t>(table.size());
        g->HardList = table.front();
        return &h;
    }
};

} // namespace chnuitest
