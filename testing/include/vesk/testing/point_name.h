// Names of the tests that stop the device at a named crash point.
#pragma once

#include <string>

namespace vesk::testing {

// A crash point ("wud.area.grown@2") as a part of a test's name ("wud_area_grown_2").
inline std::string point_test_name(std::string point)
{
    for (char &ch : point)
        if (ch == '.' || ch == '@')
            ch = '_';
    return point;
}

} // namespace vesk::testing
