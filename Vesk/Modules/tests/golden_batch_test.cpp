// The batch lines the desktop's data mode library writes for each type (the golden file
// its tests keep) run on the device between the lines the test library writes around
// them: the script sets every module up without a refused request, and the run start
// takes the set-up (the data mode's name reaches the data set's channel areas).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/test_run_fixture.h"

namespace {

// The golden file's blocks: type prefix -> its lines.
std::map<std::string, std::vector<std::string>> golden_blocks()
{
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/libs/data/tests/golden/batch_lines.txt");
    std::map<std::string, std::vector<std::string>> out;
    std::string line, prefix;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0)
            prefix = line.substr(2);
        else if (!prefix.empty() && !line.empty())
            out[prefix].push_back(line);
    }
    return out;
}

struct TypeRun {
    const char *prefix;
    std::vector<std::string> inputs; // channel IDs, each a function generator "ch_<ID>"
    const char *trigger;             // a gated standard condition: its trigger channel, else null
};

// The inputs the golden file's data modes were written with.
const TypeRun kRuns[] = {
    {"MS_TIMHIS", {"F1", "TIME"}, nullptr},
    {"MS_PEKVAL", {"F1"}, "L1"},
    {"MS_PVSLICE", {"F1", "F2"}, nullptr},
    {"PVMATR", {"F1"}, nullptr},
    {"RANFLW", {"F1", "F2"}, nullptr},
};

class GoldenBatch : public dm_test::EndToEndTest {
protected:
    // The whole script of one data mode as the test library writes it: the generators, the
    // common lines of the data mode (with a trigger module in front of a gated one), the
    // type's own lines, the module lines and the engine.
    std::vector<std::string> script(const TypeRun &r, const std::vector<std::string> &type_lines, int *modules)
    {
        std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
        std::vector<std::string> channels = r.inputs;
        channels.push_back("L1"); // BRSHIS names it as its burst trigger
        if (r.trigger)
            channels.push_back(r.trigger);
        int devices = 0, m = 0;
        std::map<std::string, bool> made;
        std::vector<std::string> logical;
        for (const std::string &c : channels) {
            if (made[c])
                continue;
            made[c] = true;
            // A logical channel (a trigger's gate) is a gated generator over a generator.
            const std::string v = c[0] == 'L' ? "src_" + c : "ch_" + c;
            run_test::append(s, run_test::fg_lines(devices++, v, "Square", "1", "0"));
            if (c[0] == 'L')
                logical.push_back(c);
        }
        for (const std::string &c : logical) {
            const std::string g = "ch_" + c, ms = std::to_string(m++);
            run_test::append(s, {"SHL_set " + g + " (PROF_create)", "PROF_set %" + g + " inode.0 (PROF_get %src_" + c +
                                 " onode.0)", "PROF_set %" + g + " onode.0 (LINX_create)",
                                 "PROF_set %" + g + " odtype.0 264", "PROF_set %" + g + " ID.0 " + c,
                                 "PROF_set %" + g + " OnSamples 3", "PROF_set %" + g + " OffSamples 2",
                                 "PROF_set %" + g + " DelaySamples 1", "PROF_set %" + g + " SampleRate 1000",
                                 "PROF_set %engine.0 Mod" + ms + "Init (MODULE_address TRIG_GEN)",
                                 "PROF_set %engine.0 Mod" + ms + "Profile %" + g});
        }
        std::string id = r.prefix;
        if (id.rfind("MS_", 0) == 0)
            id = id.substr(3);
        if (id == "TAL_1D")
            id = "TAL1D";
        const std::string p = "dm_" + id, t = "trig." + p;
        const std::string n = std::to_string(r.inputs.size());
        run_test::append(s, {"SHL_set " + p + " (PROF_create)", "PROF_set %" + p + " ID " + id,
                             "PROF_set %" + p + " SampleRate 1000", "PROF_set %" + p + " NumInputChs " + n});
        if (r.trigger) {
            run_test::append(s, {"SHL_set " + t + " (PROF_create)", "PROF_set %" + t + " TrigCond \"Gate\"",
                                 "PROF_set %" + t + " SampleRate 1000",
                                 "PROF_set %" + t + " bnode (PROF_get %ch_" + std::string(r.trigger) + " onode.0)",
                                 "PROF_set %" + t + " NumInputChs " + n});
            for (size_t k = 0; k < r.inputs.size(); ++k) {
                const std::string ks = std::to_string(k);
                run_test::append(s, {"PROF_set %" + t + " inode." + ks + " (PROF_get %ch_" + r.inputs[k] + " onode.0)",
                                     "PROF_set %" + t + " onode." + ks + " (LINX_create)"});
            }
            run_test::append(s, {"PROF_set %" + t + " DataStorage 0",
                                 "PROF_set %engine.0 Mod" + std::to_string(m) + "Init (MODULE_address TRIGGER)",
                                 "PROF_set %engine.0 Mod" + std::to_string(m) + "Profile %" + t});
            ++m;
            for (size_t k = 0; k < r.inputs.size(); ++k)
                s.push_back("PROF_set %" + p + " inode." + std::to_string(k) + " (PROF_get %" + t + " onode." +
                            std::to_string(k) + ")");
        } else {
            for (size_t k = 0; k < r.inputs.size(); ++k)
                s.push_back("PROF_set %" + p + " inode." + std::to_string(k) + " (PROF_get %ch_" + r.inputs[k] +
                            " onode.0)");
        }
        s.push_back("PROF_set %" + p + " DataStorage 1");
        // This device has no PC card: the storage stays on the RAM disk.
        for (std::string l : type_lines) {
            const size_t at = l.find(" PCMStorage 1");
            if (at != std::string::npos)
                l.replace(at, 13, " PCMStorage 0");
            s.push_back(l);
        }
        run_test::append(s, {"PROF_set %engine.0 Mod" + std::to_string(m) + "Init (MODULE_address " + r.prefix + ")",
                             "PROF_set %engine.0 Mod" + std::to_string(m) + "Profile %" + p});
        ++m;
        run_test::append(s, run_test::engine_lines(devices, m));
        *modules = m;
        return s;
    }
};

TEST_F(GoldenBatch, EveryTypeSetsUpFromTheDesktopsLines)
{
    const auto blocks = golden_blocks();
    ASSERT_FALSE(blocks.empty()) << "golden batch file";
    for (const TypeRun &r : kRuns) {
        SCOPED_TRACE(r.prefix);
        ASSERT_EQ(blocks.count(r.prefix), 1u);
        TearDown();
        SetUp();
        arm_shutdown();
        device_files(nullptr, "[Main]\n");
        int modules = 0;
        batch(script(r, blocks.at(r.prefix), &modules));
        ASSERT_EQ(Test_start(0), 1) << new_log();
        for (int i = 0; i < 5; ++i)
            pass(800);
        Test_stop();
        const std::string log = new_log();
        EXPECT_TRUE(nothing_reported()) << log;
        EXPECT_EQ(log.find("ERR_BadRequest"), std::string::npos) << log;
        // The set-up read the data mode's name: it names the data set's channel areas.
        std::string id = r.prefix;
        if (id.rfind("MS_", 0) == 0)
            id = id.substr(3);
        if (id == "TAL_1D")
            id = "TAL1D";
        const uint8_t *image = wud_base();
        ASSERT_NE(image, nullptr);
        const std::string bytes(reinterpret_cast<const char *>(image), wud_image_size());
        EXPECT_NE(bytes.find(id + std::string(1, '\0')), std::string::npos) << id;
    }
}

} // namespace
