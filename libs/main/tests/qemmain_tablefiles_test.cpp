// The table files converted on the PC and the reference shunt file: layouts, limits and
// the counts a device may report back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tablefiles.h"

using namespace qemmain;

namespace {

TEST(RefShuntFile, LayoutAndSize) {
    struct Case {
        size_t entries;
        size_t size;
    } cases[] = {{0, 4}, {1, 124}, {2, 244}, {3, 364}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        std::vector<RefShuntFileEntry> e;
        for (size_t i = 0; i < c.entries; ++i)
            e.push_back({"CHANNEL_ID_LONGER", "a second text that is long", 0x01020304u + static_cast<uint32_t>(i)});
        const std::vector<uint8_t> f = buildRefShuntFile(e);
        ASSERT_EQ(f.size(), c.size);
        EXPECT_EQ(f[0] | (f[1] << 8), static_cast<int>(c.entries));
        for (size_t i = 0; i < c.entries; ++i) {
            const uint8_t *p = f.data() + 2 + 120 * i;
            // The ID keeps 12 characters and its NUL, the second text 18 and its NUL.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(p)), "CHANNEL_ID_L");
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 13)), "a second text that");
            uint32_t v;
            memcpy(&v, p + 32, 4);
            EXPECT_EQ(v, 0x01020304u + i);
            for (size_t k = 36; k < 120; ++k)
                EXPECT_EQ(p[k], 0) << k;
        }
        uint32_t count = 99;
        EXPECT_TRUE(refShuntTableCount(f.data(), static_cast<uint32_t>(f.size()), &count));
        EXPECT_EQ(count, c.entries);
    }
    // More entries than the 16-bit count holds (and than the device's limit) make no file.
    EXPECT_TRUE(buildRefShuntFile(std::vector<RefShuntFileEntry>(kRefShuntMaxEntries + 1, {"a", "b", 1})).empty());
}

TEST(RefShuntFile, HostileTables) {
    std::vector<uint8_t> t(2 + 120 * 2, 0);
    struct Case {
        const char *name;
        uint16_t count;
        uint32_t size;
        bool ok;
    } cases[] = {
        {"two in two", 2, 242, true},
        {"three claimed in two", 3, 242, false},
        {"one in a cut entry", 1, 121, false},
        {"empty table", 0, 2, true},
        {"too short for the count", 0, 1, false},
        {"size above the limit", 0, kRefShuntMaxTable + 1, false},
        {"count of 65535", 65535, 242, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t[0] = static_cast<uint8_t>(c.count);
        t[1] = static_cast<uint8_t>(c.count >> 8);
        uint32_t count = 77;
        // The size says how far the table goes; only sizes within the buffer are asked.
        const uint32_t size = c.size;
        if (size > t.size()) {
            EXPECT_FALSE(refShuntTableCount(t.data(), size, &count));
            continue;
        }
        EXPECT_EQ(refShuntTableCount(t.data(), size, &count), c.ok);
        if (c.ok)
            EXPECT_EQ(count, c.count);
        else
            EXPECT_EQ(count, 77u);
    }
}

TEST(TableText, SimulationAndStateMap) {
    std::vector<uint8_t> out;
    unsigned long bad = 0;
    EXPECT_EQ(convertSimText("1 2\n3.5e1\t-4", &out, &bad), SimResult::Ok);
    ASSERT_EQ(out.size(), 16u);
    float v[4];
    memcpy(v, out.data(), 16);
    EXPECT_EQ(v[2], 35.0f);
    EXPECT_EQ(v[3], -4.0f);
    EXPECT_EQ(convertSimText("1 2 3x 4", &out, &bad), SimResult::BadField);
    EXPECT_EQ(bad, 4ul); // "3" is read, then "x" is the fourth field
    EXPECT_EQ(convertSimText(" \n ", &out, &bad), SimResult::Empty);

    int entry = 0;
    EXPECT_EQ(convertStateMap("0 1 5\n1 2 6\n", &out, &entry), StateMapResult::Ok);
    EXPECT_EQ(out.size(), 24u);
    EXPECT_EQ(convertStateMap("0 1 5\n2 2 6\n", &out, &entry), StateMapResult::BadMinMax);
    EXPECT_EQ(entry, 2);
    EXPECT_EQ(convertStateMap("0 1 5\nnan 2 6\n", &out, &entry), StateMapResult::BadMinMax);
    EXPECT_EQ(entry, 2);
}

// The map is read to its end: the count goes on past the 32 entries the device takes,
// and a fault anywhere is found, whichever comes first in the file.
TEST(StateMap, CountsPastTheLimitAndFindsAFaultAnywhere) {
    auto entries = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i)
            t += std::to_string(i) + " " + std::to_string(i + 1) + " 7\n";
        return t;
    };
    struct Case {
        const char *what;
        std::string text;
        StateMapResult result;
        int entry, count;
    };
    const Case cases[] = {
        {"32 entries", entries(32), StateMapResult::Ok, 0, 32},
        {"33 entries", entries(33), StateMapResult::TooMany, 33, 33},
        {"40 entries", entries(40), StateMapResult::TooMany, 40, 40},
        {"a fault at entry 35", entries(34) + "5 5 5\n", StateMapResult::BadMinMax, 35, 34},
        {"a word at entry 1", "word 1 5\n", StateMapResult::BadValues, 1, 0},
        {"two numbers at the end", entries(2) + "1 2", StateMapResult::BadValues, 3, 2},
        {"blanks only", " \t\r\n", StateMapResult::Empty, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> out;
        int entry = 0, count = -1;
        EXPECT_EQ(convertStateMap(k.text, &out, &entry, &count), k.result);
        EXPECT_EQ(entry, k.entry);
        EXPECT_EQ(count, k.count);
        EXPECT_EQ(out.size(), 12u * static_cast<size_t>(std::min(k.count, 32)));
    }
}

} // namespace
