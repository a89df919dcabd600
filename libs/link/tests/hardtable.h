// The link tests' hardware table is the shared one; the texts of a string list beside it.
#pragma once

#include <string>
#include <vector>

#include "kivmstack.h"
#include "vesk/testing/hard_table.h"

namespace linktest {

using vesk::testing::HardTable;

inline std::vector<std::string> texts(_tstrList *l) {
    std::vector<std::string> out;
    for (; l != nullptr; l = l->next)
        out.push_back(l->text);
    return out;
}

} // namespace linktest
