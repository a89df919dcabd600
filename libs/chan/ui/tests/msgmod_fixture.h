// The message channels' dialog tests: a virtual module with its hardware interfaces, one
// data base each, and all of its connectors free.
#pragma once

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dlg_fixture.h"
#include "genvirt.h"
#include "qem_hardmods.h"

namespace dlgtest {

class MsgModTest : public DlgTest {
protected:
    void TearDown() override {
        for (auto &m : mods) PtrListDest(&m.Interfaces);
        for (auto &e : entries) TStrListDest(&e.DBs);
        DlgTest::TearDown();
    }
    // A module of the board kind on "Node1"; each interface is a name and its data base,
    // with the data base's checksum when one is given.
    _genhard *msgModule(const char *board, const char *id,
                        const std::vector<std::pair<std::string, std::string>> &interfaces, bool msgFree = true,
                        std::optional<uint32_t> checksum = std::nullopt) {
        _genhard *h = bridgeBoard(id, {}, "Node1", board);
        _virtmod &m = mods.emplace_back();
        memset(&m, 0, sizeof m);
        for (const auto &[name, db] : interfaces) {
            _hardinterface &e = entries.emplace_back();
            memset(&e, 0, sizeof e);
            snprintf(e.Name, sizeof e.Name, "%s", name.c_str());
            TStrListAdd(&e.DBs, db.c_str());
            e.NumDBs = 1;
            if (checksum)
                e.Checksums = &sums.emplace_back(*checksum);
            PtrListAdd(&m.Interfaces, &e);
            ++m.NumInterfaces;
        }
        h->ModRec = &m;
        TVirtAvail &a = avails.emplace_back();
        a.NumChans = 128;
        frees.emplace_back(128, 1);
        a.Free = frees.back().data();
        a.MsgFree = msgFree ? 1 : 0;
        h->Avail = reinterpret_cast<int32_t *>(&a);
        return h;
    }

    std::deque<_virtmod> mods;
    std::deque<_hardinterface> entries;
    std::deque<uint32_t> sums;
    std::deque<TVirtAvail> avails;
    std::deque<std::vector<int32_t>> frees;
};

} // namespace dlgtest
