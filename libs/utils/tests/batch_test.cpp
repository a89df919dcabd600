/*
 * Checks that BatchLines writes each accepted line as "PROF_set %<prefix><id> <key> <value>" and
 * that the block is all or nothing. A single refused line, a failed lookup or an ID that is no
 * word makes write emit nothing and return 0. why() keeps the key of the first refusal.
 */
#include "qembatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs write into an in-memory stream and returns what it wrote, passing write's result back
// through rc.
std::string written(const BatchLines &b, int *rc) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    *rc = b.write(f);
    fclose(f);
    std::string out(buf, size);
    free(buf);
    return out;
}

TEST(BatchLines, WritesEveryLineWhenAllAreAccepted) {
    BatchLines b("ch_", "Ch1");
    // With the padding flag set, the leading blanks are kept, so the line reads "Rate" plus one
    // separator plus "   100".
    b.value("Rate", "   100", true);
    b.quoted("Units", "m s");
    b.raw("Node", "(PROF_get %ch_A onode.2)");
    int rc = 0;
    EXPECT_EQ(written(b, &rc), "PROF_set %ch_Ch1 Rate    100\nPROF_set %ch_Ch1 Units \"m s\"\n"
                               "PROF_set %ch_Ch1 Node (PROF_get %ch_A onode.2)\n");
    EXPECT_EQ(rc, 1);
}

TEST(BatchLines, OneRefusedLineWritesNothingAndKeepsTheFirstReason) {
    struct Case {
        const char *what;
        void (*add)(BatchLines &);
        const char *why;
    } cases[] = {
        {"blank value unpadded", [](BatchLines &b) { b.value("Rate", " 1"); }, "Rate"},
        {"only blanks", [](BatchLines &b) { b.value("Rate", "   ", true); }, "Rate"},
        {"nested command", [](BatchLines &b) { b.value("Rate", "1)(x"); }, "Rate"},
        {"quote in text", [](BatchLines &b) { b.quoted("Units", "a\"b"); }, "Units"},
        {"newline in text", [](BatchLines &b) { b.quoted("Units", "a\nPROF_set"); }, "Units"},
        {"NUL in text", [](BatchLines &b) { b.quoted("Units", std::string("a\0b", 3)); }, "Units"},
        {"bad key", [](BatchLines &b) { b.raw("a b", "1"); }, "a b"},
        {"too long", [](BatchLines &b) { b.raw("K", std::string(300, '1')); }, "K"},
        {"lookup failed", [](BatchLines &b) { b.fail("Params"); }, "Params"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BatchLines b("dm_", "D1");
        // An accepted line comes first, so the test shows that a later refusal drops lines already
        // taken.
        b.value("Good", "1");
        c.add(b);
        // A failure added after the refusal must not replace the first reason.
        b.fail("later");
        EXPECT_FALSE(b.ok());
        EXPECT_EQ(b.why(), c.why);
        // Starts at 1, so a write that returns anything else than 0 shows up.
        int rc = 1;
        EXPECT_EQ(written(b, &rc), "");
        EXPECT_EQ(rc, 0);
    }
}

TEST(BatchLines, AnIdThatIsNoWordRefusesTheBlock) {
    for (const char *id : {"", "a b", "x\"y", "%v"}) {
        BatchLines b("dm_", id);
        b.value("Rate", "1");
        EXPECT_FALSE(b.ok()) << id;
        EXPECT_EQ(b.why(), "ID");
    }
    // A null ID is refused as well, and write then returns 0 even on a real stream.
    BatchLines none("dm_", nullptr);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.write(stdout), 0);
}

} // namespace
