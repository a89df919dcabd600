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

#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "modules/bitout.h"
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
    {"BRSHIS", {"F1", "I16"}, nullptr},
    {"TIMLEV", {"F1", "F2"}, nullptr},
    {"TAL_1D", {"I16"}, nullptr},
    {"MSGLOG", {"MSG"}, nullptr},
    {"EVSLICE", {"F1", "I8"}, nullptr},
    {"MS_DIGBWO", {"L25", "L25"}, nullptr},
    {"MS_DIOBWO", {"L25"}, nullptr},
    {"MS_UDBBWO", {"L25"}, nullptr},
};

const char *const kOutBoards[3] = {"MPB1", "DIO1", "UDB1"};
int g_board_calls = 0;
const BitOutBoardCalls kCounted = {
    [](uint32_t, uint32_t, uint16_t) { ++g_board_calls; },
    [](uint32_t, uint16_t) { ++g_board_calls; },
    [](uint32_t, uint32_t, uint32_t, uint16_t, uint16_t) { ++g_board_calls; },
    [](uint32_t, uint32_t, uint16_t, uint16_t) { ++g_board_calls; },
    [](uint32_t, uint8_t, uint16_t, uint16_t, uint16_t) { ++g_board_calls; },
    [](uint32_t, uint8_t, uint16_t, uint16_t) { ++g_board_calls; },
};

class GoldenBatch : public dm_test::EndToEndTest {
protected:
    // The run tables the start-up makes for the data modes' card files and buffers.
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // The boards the bit-wise outputs' connectors name; their output calls are counted.
        for (int i = 0; i < 3; ++i)
            snprintf(Sys_SlotArray[5 + i].name, SYS_SLOT_NAME_LEN, "%s", kOutBoards[i]);
        before_ = bitout_set_board_calls(&kCounted);
        g_board_calls = 0;
        memset(&files_, 0, sizeof files_);
        memset(&stacks_, 0, sizeof stacks_);
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
    }
    void TearDown() override
    {
        EndToEndTest::TearDown();
        for (int i = 0; i < 3; ++i)
            Sys_SlotArray[5 + i] = BoardSlot{};
        bitout_set_board_calls(before_);
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
    }
    // The batch script alone: test initialisation makes the data set on the card.
    void card_batch(const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\r\n";
        ASSERT_NE(add_file("\\batch\\t.bat", text), nullptr);
    }
    SysPCMRunFileStat files_;
    SysI16StackRunStat stacks_;
    const BitOutBoardCalls *before_ = nullptr;
    // What test initialisation reads, with PC card storage on (several types store there).
    void card_device_files()
    {
        uint8_t *p = rdsk_runparms();
        memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
        store_test::make_dirs(host("/hd/Vesk"));
        store_test::write_text(host("/proc/mounts"), "/dev/hda1 /hd vfat rw 0 0\n");
        store_test::write_text(host("/var/state/hd_ident"), "  product info: \"ACME\", \"Flash 1G\"\n  function: 4\n");
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_NE(add_file("\\setup\\t.qem", "[Main]\n"), nullptr);
        ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
    }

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
            if (c == "MSG") {
                // A message channel from the simulated message device.
                const std::string d = std::to_string(devices++);
                run_test::append(s, {"SHL_set ch_MSG (PROF_create)", "PROF_set %ch_MSG onode.0 (LINX_create)",
                                     "PROF_set %ch_MSG odtype.0 264", "PROF_set %ch_MSG ID.0 MSG",
                                     "PROF_set %ch_MSG MsgType ASCII", "PROF_set %ch_MSG FrameSize 10",
                                     "PROF_set %ch_MSG MsgSize 25", "PROF_set %ch_MSG MsgInterval 0.1",
                                     "PROF_set %engine.0 Dev" + d + "Init (MODULE_address XDSIMMSG)",
                                     "PROF_set %engine.0 Dev" + d + "Profile %ch_MSG"});
                continue;
            }
            // A logical channel (a trigger's gate) is a gated generator over a generator;
            // the integer channels are generators of that sample type.
            const std::string v = c[0] == 'L' ? "src_" + c : "ch_" + c;
            std::vector<std::string> fg = run_test::fg_lines(devices++, v, "Square", "1", "0");
            const char *type = c == "I16" ? " odtype.0 784" : c == "I8" ? " odtype.0 776" : nullptr;
            for (std::string &l : fg)
                if (type && l.find(" odtype.0 32") != std::string::npos)
                    l.replace(l.find(" odtype.0 32"), 12, type);
            run_test::append(s, fg);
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
        // The IDs the golden file's data modes were given.
        std::string id = r.prefix;
        if (id.rfind("MS", 0) == 0)
            id = id.substr(3);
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
        // The bit-wise outputs store nothing.
        const bool outputs = std::string(r.prefix).find("BWO") != std::string::npos;
        s.push_back("PROF_set %" + p + " DataStorage " + (outputs ? "0" : "1"));
        run_test::append(s, type_lines);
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
        ASSERT_NO_FATAL_FAILURE(card_device_files());
        int modules = 0;
        card_batch(script(r, blocks.at(r.prefix), &modules));
        ASSERT_EQ(Test_initialize(0), 1) << new_log();
        ASSERT_EQ(Test_start(0), 1) << new_log();
        for (int i = 0; i < 5; ++i)
            pass(800);
        Test_stop();
        const std::string log = new_log();
        EXPECT_TRUE(nothing_reported()) << log;
        EXPECT_EQ(log.find("ERR_BadRequest"), std::string::npos) << log;
        // The set-up read the data mode's ID: the data set's channel areas carry it.
        // The IDs the golden file's data modes were given.
        std::string id = r.prefix;
        if (id.rfind("MS", 0) == 0)
            id = id.substr(3);
        if (std::string(r.prefix).find("BWO") != std::string::npos) {
            // An output data mode stores nothing: its set-up reached the board's outputs.
            EXPECT_GT(g_board_calls, 0);
            continue;
        }
        const uint8_t *image = wud_base();
        ASSERT_NE(image, nullptr);
        const std::string bytes(reinterpret_cast<const char *>(image), wud_image_size());
        EXPECT_NE(bytes.find(id), std::string::npos) << id;
    }
}

} // namespace
