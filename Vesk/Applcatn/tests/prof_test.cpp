/*
 * Tests a name/value profile store in which prof_set appends entries, prof_get finds them by name,
 * prof_copy and prof_copy_keys copy entries from one profile to another, and prof_delete frees a
 * profile. Most tests are table-driven: they build profiles from the cases, then walk the entry
 * chain from first along link to check order and in-block layout. The LoggedTest fixture's log
 * checks (nothing_reported, reported, new_log) confirm that valid calls log nothing and that each
 * misuse is reported with its file tag and source line. The last test arms the shutdown so that a
 * bad request ends the process with exit code 1.
 */
#include "applcatn/prof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/testing/run_fixture.h"

namespace {

using Prof = run_test::LoggedTest;
// File tag that the library writes into its error reports; reported() matches against it.
const char kProf[] = "Vesk/Applcatn/Prof";

// One name/value pair, applied in table order.
struct Setting {
    const char *name;
    const char *value;
};

// Settings applied in order, followed by one lookup of name; what also becomes the gtest case
// name.
struct LookupCase {
    const char *what;
    std::vector<Setting> settings;
    const char *name;
    const char *expected; // null: absent
};

// Makes gtest print only the case name rather than the raw bytes of the struct.
void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.what; }

class ProfLookup : public Prof, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ProfLookup, FindsTheFirstEntryOfAName)
{
    const LookupCase &c = GetParam();
    Profile *p = prof_new();
    ASSERT_NE(p, nullptr);
    for (const Setting &s : c.settings) {
        // Each returned pointer must hold the same text as the setting's value but live at a
        // different address.
        char *stored = prof_set(p, s.name, s.value);
        ASSERT_NE(stored, nullptr);
        EXPECT_STREQ(stored, s.value);
        EXPECT_NE(stored, s.value) << "the profile keeps its own copy";
    }
    // In first_value_wins, FSMax is set to "10" and then "20", and the lookup returns "10", so a
    // later duplicate never shadows an earlier one.
    const char *v = prof_get(p, c.name);
    if (c.expected)
        EXPECT_STREQ(v, c.expected);
    else
        EXPECT_EQ(v, nullptr);
    prof_delete(p);
    // None of the calls above, including a lookup that misses, may log an error.
    EXPECT_TRUE(nothing_reported());
}

// The lambda turns each case's what into the test name, so those strings must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfLookup,
    ::testing::Values(LookupCase{"first_value_wins", {{"FSMax", "10"}, {"FSMax", "20"}}, "FSMax", "10"},
                      LookupCase{"empty_profile", {}, "FSMax", nullptr},
                      LookupCase{"names_are_case_sensitive", {{"fsmax", "1"}}, "FSMax", nullptr},
                      LookupCase{"no_prefix_match", {{"ID.0", "Speed"}}, "ID", nullptr},
                      LookupCase{"empty_value_is_a_value", {{"Units", ""}, {"Units", "m"}}, "Units", ""},
                      LookupCase{"later_names_found", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, "c", "3"}),
    [](const auto &info) { return std::string(info.param.what); });

// Sets x, y, x and then walks the chain; seeing x=1, y=2, x=3 shows that prof_set appends a
// duplicate instead of replacing the earlier entry.
TEST_F(Prof, EntriesKeepTheirOrderAndOneAllocationEach)
{
    Profile *p = prof_new();
    prof_set(p, "x", "1");
    prof_set(p, "y", "2");
    prof_set(p, "x", "3");
    std::vector<std::string> seen;
    for (auto *e = static_cast<ProfileEntry *>(p->first); e; e = e->link) {
        // Each entry's self points back at the entry itself.
        EXPECT_EQ(e->self, e);
        // Name and value follow the fixed fields in the same block.
        EXPECT_EQ(e->name, reinterpret_cast<char *>(e + 1));
        // The value starts right after the NUL that ends the name: for "x", name sits at e+1 and
        // value at name+2.
        EXPECT_EQ(e->value, e->name + strlen(e->name) + 1);
        seen.push_back(std::string(e->name) + "=" + e->value);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "y=2", "x=3"}));
    prof_delete(p);
}

struct CopyCase {
    const char *what;
    std::vector<Setting> source;
    uint32_t mask;
    std::vector<Setting> expected; // the destination's entries in order
    const char *result;            // null: none
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.what; }

class ProfCopyKeys : public Prof, public ::testing::WithParamInterface<CopyCase> {};

// The returned pointer is compared with result; in these cases it is the value copied for ID, or
// null when nothing was copied for it.
TEST_P(ProfCopyKeys, CopiesTheChosenKeysLowestBitFirst)
{
    const CopyCase &c = GetParam();
    Profile *src = prof_new();
    Profile *dst = prof_new();
    for (const Setting &s : c.source)
        prof_set(src, s.name, s.value);
    const char *r = prof_copy_keys(dst, src, c.mask);
    if (c.result)
        EXPECT_STREQ(r, c.result);
    else
        EXPECT_EQ(r, nullptr);
    std::vector<std::string> got, want;
    for (auto *e = static_cast<ProfileEntry *>(dst->first); e; e = e->link)
        got.push_back(std::string(e->name) + "=" + e->value);
    for (const Setting &s : c.expected)
        want.push_back(std::string(s.name) + "=" + s.value);
    EXPECT_EQ(got, want);
    prof_delete(src);
    prof_delete(dst);
}

// In usual_7220 the destination order (Description, FSMax, FSMin, Type, Units, ID) differs from
// the source order, so the mask's bit order sets the order of entries and BaudRate is left out; in
// analog_output_10 the source's plain "ID" entry is not copied.
INSTANTIATE_TEST_SUITE_P(
    Masks, ProfCopyKeys,
    ::testing::Values(
        CopyCase{"id_from_id0", {{"ID.0", "Speed"}}, 4096, {{"ID", "Speed"}}, "Speed"},
        CopyCase{"usual_7220",
                 {{"Units", "km/h"}, {"ID.0", "Speed"}, {"FSMin", "0"}, {"FSMax", "250"}, {"Type", "A"},
                  {"Description", "car"}, {"BaudRate", "9600"}},
                 7220,
                 {{"Description", "car"}, {"FSMax", "250"}, {"FSMin", "0"}, {"Type", "A"}, {"Units", "km/h"},
                  {"ID", "Speed"}},
                 "Speed"},
        CopyCase{"missing_keys_skipped", {{"Units", "V"}}, 3252, {{"Units", "V"}}, nullptr},
        CopyCase{"bus_8055",
                 {{"BaudRate", "500000"}, {"Connector", "J1"}, {"HardInterface", "CAN"}, {"MsgClass", "2"},
                  {"ID.0", "Rpm"}},
                 8055,
                 {{"BaudRate", "500000"}, {"Connector", "J1"}, {"HardInterface", "CAN"}, {"MsgClass", "2"},
                  {"ID", "Rpm"}},
                 "Rpm"},
        CopyCase{"analog_output_10", {{"Connector", "A"}, {"DeviceID", "3"}, {"ID", "x"}}, 10,
                 {{"Connector", "A"}, {"DeviceID", "3"}}, nullptr}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Prof, CopyOfAMissingKeyAddsNothing)
{
    Profile *src = prof_new();
    Profile *dst = prof_new();
    // Copying a key the source lacks returns null and leaves dst with no entries.
    EXPECT_EQ(prof_copy(dst, src, "FSMax"), nullptr);
    EXPECT_EQ(dst->first, nullptr);
    prof_set(src, "FSMax", "5");
    EXPECT_STREQ(prof_copy(dst, src, "FSMax"), "5");
    EXPECT_STREQ(prof_get(dst, "FSMax"), "5");
    prof_delete(src);
    prof_delete(dst);
}

// op selects which misuse to run; line is the source line that the library's report must name.
struct Misuse {
    const char *what;
    int op; // 0 set null profile, 1 set null name, 2 set null value, 3 get null, 4 delete null,
            // 5 set broken self, 6 get broken self, 7 id from a source without ID.0
    unsigned long line;
};

void PrintTo(const Misuse &c, std::ostream *os) { *os << c.what; }

class ProfMisuse : public Prof, public ::testing::WithParamInterface<Misuse> {};

// Each case runs one misuse on a fresh, empty profile and then expects a report carrying kProf and
// the case's line.
TEST_P(ProfMisuse, IsReportedWithItsLine)
{
    const Misuse &c = GetParam();
    Profile *p = prof_new();
    // broken is a by-value copy of the profile whose self is then pointed at p, so self no longer
    // equals the copy's own address.
    Profile broken = *p;
    broken.self = p; // a copy whose self pointer is not its own address
    switch (c.op) {
    case 0: EXPECT_EQ(prof_set(nullptr, "a", "b"), nullptr); break;
    case 1: EXPECT_EQ(prof_set(p, nullptr, "b"), nullptr); break;
    case 2: EXPECT_EQ(prof_set(p, "a", nullptr), nullptr); break;
    case 3: EXPECT_EQ(prof_get(nullptr, "a"), nullptr); break;
    case 4: prof_delete(nullptr); break;
    case 5: EXPECT_EQ(prof_set(&broken, "a", "b"), nullptr); break;
    case 6: EXPECT_EQ(prof_get(&broken, "a"), nullptr); break;
    case 7: {
        Profile *dst = prof_new();
        // p has no ID.0 entry, so copying with the mask used in id_from_id0 returns null, adds
        // nothing to dst and is reported.
        EXPECT_EQ(prof_copy_keys(dst, p, 4096), nullptr);
        EXPECT_EQ(dst->first, nullptr);
        prof_delete(dst);
        break;
    }
    }
    EXPECT_TRUE(reported(kProf, c.line)) << new_log();
    if (c.op == 5 || c.op == 6) {
        char text[64];
        // For the broken-self cases the log must show the copy's address and p in hex, in the form
        // "0x<copy> != 0x<p>".
        snprintf(text, sizeof text, "0x%lX != 0x%lX", reinterpret_cast<unsigned long>(&broken),
                 reinterpret_cast<unsigned long>(p));
        EXPECT_NE(new_log().find(text), std::string::npos);
    }
    // Every misuse, including case 7, which uses p as a source, must leave p without entries.
    EXPECT_EQ(p->first, nullptr) << "nothing was added";
    prof_delete(p);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfMisuse,
                         ::testing::Values(Misuse{"set_null_profile", 0, 33}, Misuse{"set_null_name", 1, 33},
                                           Misuse{"set_null_value", 2, 33}, Misuse{"get_null", 3, 91},
                                           Misuse{"delete_null", 4, 115}, Misuse{"set_broken_self", 5, 35},
                                           Misuse{"get_broken_self", 6, 93},
                                           Misuse{"id_without_id0", 7, 33}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Prof, BadRequestEndsInTheShutdownOnceTheFlagsAreMapped)
{
    // Once arm_shutdown has mapped the flags, a reported error ends the process; EXPECT_EXIT runs
    // the call in a child and matches exit code 1 and the report text.
    arm_shutdown();
    EXPECT_EXIT(prof_set(nullptr, "a", "b"), ::testing::ExitedWithCode(1), "ERR_@ File Vesk/Applcatn/Prof Line 33");
}

} // namespace
