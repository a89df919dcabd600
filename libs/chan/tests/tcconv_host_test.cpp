// The thermocouple conversion tables: sizes, the reference points of every table, the
// logs, the interpolation and its edges, and files replaced without following links.
#include "chan_fixture.h"

#include <math.h>
#include <sys/stat.h>

#include <filesystem>

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;

// Decodes each 4-byte group as a little-endian word and copies its bits into a float, so the
// result does not depend on the host's byte order; trailing bytes short of a full group are
// dropped.
std::vector<float> Floats(const std::string &bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * i + static_cast<size_t>(b)])) << (8 * b);
        memcpy(&out[i], &w, sizeof w);
    }
    return out;
}

class TCConv : public ChanTest {
protected:
    // The generator is called with no path and its files are read back from tmp, so each test
    // moves the working directory into tmp first.
    void SetUp() override {
        ChanTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(tmp.c_str()), 0);
    }
    void TearDown() override {
        // Returns to the directory saved in SetUp before the base teardown runs.
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        ChanTest::TearDown();
    }
    std::string oldCwd;
};

struct TableCase {
    const char *name;
    // Entry i of a table sits at input first + i * step, so size entries span first to first +
    // step * (size - 1); for tc_t_v2c that is -5700 + 50 * 532 = 20900.
    size_t size;
    double first, step;
    // (input, reference) pairs of the table's spot points.
    std::vector<std::pair<double, double>> spots;
    // Allowed difference in the table's output units: 0.1 for the v2c tables, 1 for the c2v
    // tables.
    double tolerance;
};

TEST_F(TCConv, TablesHoldTheReferenceFunctions) {
    CHN(MakeTCConvTables)();
    auto lookup = CHN(TCTableLookup);
    // Pairs the listed values with inputs -50, -25, 0 and on in steps of 25, so seven values cover
    // -50 to 100 inside the 201-entry tables that run from -50 to 150 in steps of 1.
    auto c2v = [](std::vector<double> uv) {
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < uv.size(); ++i)
            out.push_back({-50.0 + 25.0 * static_cast<double>(i), uv[i]});
        return out;
    };
    const TableCase cases[] = {
        {"tc_t_v2c", 533, -5700, 50,
         {{-5603, -200}, {-3379, -100}, {0, 0}, {4279, 100}, {9288, 200}, {14862, 300}, {20872, 400}}, 0.1},
        {"tc_j_v2c", 1557, -8200, 50,
         {{-7890, -200}, {-4633, -100}, {0, 0}, {5269, 100}, {10779, 200}, {16327, 300}, {21848, 400},
          {27393, 500}, {33102, 600}, {39132, 700}, {42919, 760}, {45494, 800}, {57953, 1000}},
         0.1},
        {"tc_k_v2c", 1221, -6000, 50,
         {{-5891, -200}, {-3554, -100}, {0, 0}, {4096, 100}, {8138, 200}, {12209, 300}, {16397, 400},
          {20644, 500}, {24905, 600}, {29129, 700}, {33275, 800}, {37326, 900}, {41276, 1000}, {45119, 1100},
          {48838, 1200}, {54886, 1372}},
         0.1},
        {"tc_e_v2c", 1708, -8850, 50,
         {{-8825, -200}, {-5237, -100}, {0, 0}, {6319, 100}, {13421, 200}, {21036, 300}, {28946, 400},
          {37005, 500}, {45093, 600}, {61017, 800}, {76373, 1000}},
         0.1},
        {"tc_t_c2v", 201, -50, 1, c2v({-1819, -940, 0, 992, 2036, 3132, 4279}), 1},
        {"tc_j_c2v", 201, -50, 1, c2v({-2431, -1239, 0, 1277, 2585, 3918, 5269}), 1},
        {"tc_k_c2v", 201, -50, 1, c2v({-1889, -968, 0, 1000, 2023, 3059, 4096}), 1},
        {"tc_e_c2v", 201, -50, 1, c2v({-2787, -1432, 0, 1495, 3048, 4656, 6319}), 1},
    };
    for (const auto &t : cases) {
        // Labels every failure in this pass with the table's name.
        SCOPED_TRACE(t.name);
        const std::string bytes = readFile(tmp + "/" + t.name + ".tbl");
        // A table file holds exactly size 4-byte floats and nothing else.
        ASSERT_EQ(bytes.size(), 4 * t.size);
        const std::vector<float> table = Floats(bytes);
        for (const auto &[input, reference] : t.spots)
            EXPECT_NEAR(lookup(input, table.data(), static_cast<uint32_t>(t.size), t.step, t.first), reference,
                        t.tolerance)
                << input;
        const std::string log = readFile(tmp + "/" + t.name + ".log");
        // The summary must begin two characters past the first newline, right after the title line
        // and one blank line; for tc_j_v2c it reports a max of -8200 + 50 * 1556 = 69600.
        EXPECT_EQ(log.find(FormatString("Table Min = %6.0f : Step = %6.0f : Table Max = %6.0f : Table Size = %lu\n\n",
                                        t.first, t.step, t.first + t.step * static_cast<double>(t.size - 1),
                                        static_cast<unsigned long>(t.size))),
                  log.find('\n') + 2)
            << log;
    }
    // rfind from position 0 only matches at the start, so this checks that the log opens with its
    // title.
    EXPECT_EQ(readFile(tmp + "/tc_k_c2v.log").rfind("Type K spot checks [C to uv]\n\n", 0), 0u);
    const std::string j = readFile(tmp + "/tc_j_v2c.log");
    EXPECT_EQ(j.rfind("Type J spot checks [uv to C]\n\n", 0), 0u);
    // 69600 uV is the last entry: no interval to interpolate in.
    EXPECT_NE(j.find("uv= 69553 : T_ideal= 1200.000 : T_table= "), std::string::npos) << j;
    EXPECT_NE(j.find("uv= -4633 : T_ideal= -100.000 : T_table= "), std::string::npos);
    const std::string k = readFile(tmp + "/tc_k_v2c.log");
    // Checks the exact field widths of one log line, using the zero point whose error is zero.
    EXPECT_NE(k.find("uv=     0 : T_ideal=    0.000 : T_table=    0.000 : Error =     0.000\n"), std::string::npos)
        << k;
}

TEST_F(TCConv, LastEntryOfJIsOutside) {
    CHN(MakeTCConvTables)();
    const std::vector<float> table = Floats(readFile(tmp + "/tc_j_v2c.tbl"));
    // An input equal to the last entry's position yields 1000000, the same out-of-range result
    // LookupEdges expects, while one unit below it is still interpolated.
    EXPECT_EQ(CHN(TCTableLookup)(69600, table.data(), 1557, 50, -8200), 1000000.0);
    // 46 uV above 1200 C at about 60 uV per degree.
    EXPECT_NEAR(CHN(TCTableLookup)(69599, table.data(), 1557, 50, -8200), 1200.77, 0.1);
}

TEST_F(TCConv, LookupEdges) {
    // With first 100 and step 50 the entries sit at 100, 150, 200 and 250: 125 lies halfway from 0
    // to 10, giving 5, and 249 lies 0.98 of the way from 20 to 40, giving 39.6.
    const float t[] = {0, 10, 20, 40};
    const double nan = std::nan("");
    // Every other case expects 1000000: the last entry itself, inputs below first (76 gives
    // position -0.48, which truncation toward zero would turn into entry 0), tables of fewer than
    // two entries, a zero or NaN step, a NaN input, and positions that overflow to infinity such
    // as 1e300 / 1e-300.
    const struct {
        double value;
        uint32_t size;
        double step, first, want;
    } cases[] = {
        {100, 4, 50, 100, 0},          {125, 4, 50, 100, 5},         {249, 4, 50, 100, 39.6},
        {250, 4, 50, 100, 1000000},    {99, 4, 50, 100, 1000000},    {76, 4, 50, 100, 1000000},
        {100, 1, 50, 100, 1000000},    {100, 0, 50, 100, 1000000},   {100, 4, 0, 100, 1000000},
        {nan, 4, 50, 100, 1000000},    {100, 4, nan, 100, 1000000},  {1e300, 4, 1e-300, 0, 1000000},
        {-1e300, 4, -1e-300, 0, 1000000},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(CHN(TCTableLookup)(c.value, t, c.size, c.step, c.first), c.want, 1e-9) << c.value;
    // A null table also gives the out-of-range result.
    EXPECT_EQ(CHN(TCTableLookup)(1, nullptr, 4, 1, 0), 1000000.0);
}

TEST_F(TCConv, PlantedLinksAreReplacedNotFollowed) {
    const std::string victim = tmp + "/victim";
    { std::ofstream(victim) << "keep"; }
    // The table path is a symlink to a file the generator does not own, and the log already holds
    // old text; both must end up replaced.
    ASSERT_EQ(symlink(victim.c_str(), (tmp + "/tc_t_v2c.tbl").c_str()), 0);
    { std::ofstream(tmp + "/tc_e_c2v.log") << "old"; }
    CHN(MakeTCConvTables)();
    EXPECT_EQ(readFile(victim), "keep");
    struct stat st {};
    // lstat reports on the path itself, not its target, so a regular file of 533 * 4 bytes there
    // shows the link was replaced by the new table.
    ASSERT_EQ(lstat((tmp + "/tc_t_v2c.tbl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 533 * 4);
    EXPECT_EQ(readFile(tmp + "/tc_e_c2v.log").rfind("Type E", 0), 0u);
    // Nothing but the sixteen files and the victim is left behind.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(tmp)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 17);
}

} // namespace
