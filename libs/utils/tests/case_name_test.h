// Test support: names parameterised cases after the `what` text of their parameter,
// with every character a test name may not hold turned into '_'.
#pragma once

#include <ctype.h>

#include <gtest/gtest.h>

#include <string>

struct NameByWhat {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    }
};
