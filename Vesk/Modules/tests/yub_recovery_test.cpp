// The Yub file of a time history test after the writer was cut short: files cut at the
// block boundaries where a restart used to go wrong, the order of the end-of-run blocks,
// and a writer killed at many points of a run and restarted. After each, every file reads
// back with every block intact, no metadata counts samples the file does not hold, and
// the next run stores its samples.
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vesk/e_yubdm.h"
#include "vesk/testing/datamode_fixture.h"
#include "yub/yub.h"

namespace yub_recovery_test {

namespace fs = std::filesystem;

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\nDataType=Float32\n";
constexpr int kPasses = 25;             // 25 frames of 80 samples
constexpr uint64_t kRunSamples = 2000;

float generator(uint64_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 2.0f * sinf(6.28318530718f * phi) + 1.0f;
}

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// What a file holds, as a reader sees it: each run channel's group and the sample count
// its metadata claims, and the samples each data group really holds.
struct Census {
    bool readable = false;
    uint64_t damaged = 0;
    struct Channel {
        std::string name; // the run's channel name ("TH1@a.RN_n")
        long group = -1;
        long claimed = -1; // "core:output_samples", -1 when the metadata has none
    };
    std::vector<Channel> channels; // in file order
    std::map<long, std::vector<float>> samples;
    std::vector<std::string> faults;         // blocks whose count prefix breaks the sequence
    std::vector<yub_BlockInfo> blocks;
};

Census census(const fs::path &path)
{
    Census c;
    yub_Context *ctx = yub_context_new();
    yub_File *file = yub_file_open(ctx, path.c_str());
    if (!file) {
        yub_context_done(ctx);
        return c;
    }
    c.readable = true;
    c.damaged = yub_file_damaged_bytes(file);
    std::map<long, size_t> by_id;
    for (const yub_XmlElement *e = yub_xml_walk_next(file, nullptr); e; e = yub_xml_walk_next(file, e)) {
        const char *name = yub_xml_get_attribute(e, "name");
        const char *group = yub_xml_get_attribute(e, "group");
        const char *id = yub_xml_get_attribute(e, "id");
        if (strcmp(yub_xml_get_name(e), "ch") == 0 && name && group && id) {
            by_id[atol(id)] = c.channels.size();
            c.channels.push_back({name, atol(group), -1});
        }
    }
    yub_Iterator *it = yub_get_tags(file);
    while (void *p = yub_iterator_next(it)) {
        const yub_XmlElement *x = yub_tag_xml(static_cast<yub_Tag *>(p));
        const char *ch = yub_xml_get_attribute(x, "ch");
        if (ch && strcmp(yub_tag_get_id(static_cast<yub_Tag *>(p)), "core:output_samples") == 0 &&
            by_id.count(atol(ch)))
            c.channels[by_id[atol(ch)]].claimed = atol(yub_xml_get_text(x));
    }
    yub_release(it);
    std::map<long, bool> data_group;
    for (const Census::Channel &ch : c.channels)
        data_group[ch.group] = true;
    for (size_t i = 0; i < yub_file_block_count(file); ++i) {
        const yub_BlockInfo *b = yub_file_block(file, i);
        c.blocks.push_back(*b);
        if (!data_group.count(long(b->group)))
            continue;
        size_t len = 0;
        const uint8_t *payload = yub_file_block_payload(file, i, &len);
        std::vector<float> &s = c.samples[long(b->group)];
        if (len < 8 || (len - 8) % 4 != 0 || le64(payload) != s.size()) {
            c.faults.push_back("block at " + std::to_string(b->offset));
            continue;
        }
        for (size_t at = 8; at < len; at += 4) {
            float v;
            memcpy(&v, payload + at, 4);
            s.push_back(v);
        }
    }
    yub_release(file);
    yub_context_done(ctx);
    return c;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks one file: readable, every block intact, counts only of samples it holds.
void expect_sound(const fs::path &path)
{
    SCOPED_TRACE(path.string());
    // A writer killed between making its file and its first write leaves it empty: no
    // block, no metadata, nothing claimed (the restart moves it aside).
    if (fs::file_size(path) == 0)
        return;
    const Census c = census(path);
    ASSERT_TRUE(c.readable);
    EXPECT_EQ(c.damaged, 0u);
    EXPECT_TRUE(c.faults.empty()) << c.faults.front();
    for (const Census::Channel &ch : c.channels) {
        const auto held = c.samples.count(ch.group) ? c.samples.at(ch.group).size() : 0;
        if (ch.claimed >= 0) {
            EXPECT_LE(uint64_t(ch.claimed), held) << ch.name;
        }
    }
}

// The state the write seam of a writer that is to be killed keeps.
struct KillPlan {
    ssize_t (*real)(int, const void *, size_t) = nullptr;
    long writes_left = -1;   // stop before this write (counted from 0), -1 for none
    uint64_t bytes_left = 0; // or before the write that goes beyond this many bytes
    bool by_bytes = false;
};
KillPlan g_plan;

ssize_t killing_write(int fd, const void *buf, size_t n)
{
    const bool due = g_plan.by_bytes ? n > g_plan.bytes_left : g_plan.writes_left == 0;
    if (due)
        raise(SIGSTOP); // the parent kills the writer here, between two whole writes
    g_plan.writes_left--;
    g_plan.bytes_left -= g_plan.by_bytes ? n : 0;
    return g_plan.real(fd, buf, n);
}

class YubRecovery : public dm_test::EndToEndTest {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(device_files("Time history rig", kSetupText));
        std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
        run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
        run_test::append(s, dm_test::timhis_lines(0, "t", "TH1", "(PROF_get %a onode.0)"));
        run_test::append(s, run_test::engine_lines(1, 1));
        batch(s);
    }

    fs::path base() { return yub_base(); }
    // The data file that the setup writes to now (not quarantined).
    fs::path live_file()
    {
        for (const fs::path &p : yub_files())
            if (p.parent_path().filename().string().rfind("quarantine_", 0) != 0)
                return p;
        return {};
    }
    size_t quarantined()
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(base(), ec))
            n += e.path().filename().string().rfind("quarantine_", 0) == 0;
        return n;
    }

    // A whole test as the device runs it: initialisation (which opens or resumes the Yub
    // file), one run, its stop and the test end. False with the reason in *why.
    bool whole_test(uint16_t *run, std::string *why)
    {
        if (Test_initialize(0) != 1 || !sv_->yub) {
            *why = "initialisation failed";
            return false;
        }
        // The request handling raises the run number before each run.
        *run = static_cast<uint16_t>(Test_run_number() + 1);
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, *run);
        if (Test_start(0) != 1) {
            *why = "start failed";
            return false;
        }
        for (int i = 0; i < kPasses; ++i)
            pass(800);
        Test_stop();
        Test_end();
        return true;
    }

    // The run's samples in the file: all of them, with the generator's values, counted.
    void expect_run_stored(const fs::path &path, uint16_t run)
    {
        const Census c = census(path);
        const std::string name = "TH1@a.RN_" + std::to_string(run);
        const Census::Channel *found = nullptr;
        for (const Census::Channel &ch : c.channels)
            if (ch.name == name)
                found = &ch; // the latest run of that number
        ASSERT_NE(found, nullptr) << name;
        const Census::Channel &ch = *found;
        ASSERT_TRUE(c.samples.count(ch.group)) << name;
        const std::vector<float> &s = c.samples.at(ch.group);
        ASSERT_EQ(s.size(), kRunSamples) << name;
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_EQ(s[i], generator(i)) << name << " sample " << i;
        EXPECT_EQ(ch.claimed, long(kRunSamples)) << name;
    }
};

// The file of one run, cut at the start of a block: before the stored setup block (the
// metadata that names it is in), and before the data mode metadata that follows the
// setup. Neither file can take a run; each is quarantined and the next run goes to a new
// file.
TEST_F(YubRecovery, FileCutAroundTheStoredSetupIsQuarantinedAndTheNextRunStored)
{
    for (const int after_setup : {0, 1}) {
        SCOPED_TRACE(after_setup ? "cut after the setup block" : "cut before the setup block");
        fs::remove_all(base());
        uint16_t run = 0;
        std::string why;
        ASSERT_TRUE(whole_test(&run, &why)) << why << new_log();
        const fs::path file = live_file();
        ASSERT_FALSE(file.empty());
        const Census whole = census(file);
        // The setup group is the one block before the data mode metadata: the first block
        // of a group other than the metadata (0), index (1) and log (2).
        size_t k = 0;
        while (k < whole.blocks.size() && whole.blocks[k].group <= 2)
            ++k;
        ASSERT_LT(k + 1, whole.blocks.size());
        ASSERT_EQ(whole.blocks[k + 1].group, 0u) << "the data mode metadata follows the setup";
        fs::resize_file(file, whole.blocks[k + after_setup].offset);

        forget_log();
        ASSERT_TRUE(whole_test(&run, &why)) << why << new_log();
        EXPECT_EQ(quarantined(), 1u) << new_log();
        EXPECT_EQ(new_log().find("ch_gr=NULL"), std::string::npos) << new_log();
        const fs::path again = live_file();
        ASSERT_FALSE(again.empty());
        expect_run_stored(again, run);
        for (const fs::path &p : yub_files())
            expect_sound(p);
    }
}

// Cut at every block boundary of a finished run's file, the metadata never counts more
// samples than the data blocks before the cut hold: the last data blocks come first.
TEST_F(YubRecovery, NoCutOfAFinishedRunClaimsSamplesItDoesNotHold)
{
    uint16_t run = 0;
    std::string why;
    ASSERT_TRUE(whole_test(&run, &why)) << why << new_log();
    const fs::path file = live_file();
    ASSERT_FALSE(file.empty());
    expect_run_stored(file, run);
    const Census whole = census(file);
    const fs::path cut = file.parent_path() / "cut.yb";
    for (const yub_BlockInfo &b : whole.blocks) {
        SCOPED_TRACE("cut at " + std::to_string(b.offset));
        fs::copy_file(file, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, b.offset);
        expect_sound(cut);
    }
}

// A writer killed between two of its writes at many points of a test (the first writes
// one by one, then at byte counts drawn with a fixed seed), each time followed by a
// restarted writer that runs a whole test: the restart resumes or quarantines, every file
// reads back intact with no count of samples it lacks, and the restarted run is stored.
TEST_F(YubRecovery, WriterKilledAtAnyPointIsResumedOrQuarantined)
{
    // Each child runs a whole test; the parent only looks at the files.
    auto child = [&](long writes, uint64_t bytes, bool by_bytes) -> pid_t {
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        g_plan = KillPlan{};
        e_YubServices services = *e_yub_services();
        g_plan.real = services.write;
        services.write = killing_write;
        g_plan.writes_left = writes;
        g_plan.bytes_left = bytes;
        g_plan.by_bytes = by_bytes;
        e_yub_set_services(&services);
        uint16_t run = 0;
        std::string why;
        const bool ok = whole_test(&run, &why);
        _exit(ok ? 0 : 1);
    };
    // Runs a child to its end or to its stop, then kills it; true when it was killed.
    auto finish = [](pid_t pid, int *code) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        if (WIFSTOPPED(status)) {
            kill(pid, SIGKILL);
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            return true;
        }
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    };

    // How many bytes a whole test writes into a file of a run or more.
    int code = -1;
    const fs::path probe_dir = base();
    ASSERT_FALSE(finish(child(-1, 0, false), &code));
    ASSERT_EQ(code, 0) << new_log();
    const uint64_t first_size = fs::file_size(live_file());

    // Points: each of the first writes, of a new file and of a resumed one; then byte
    // counts drawn with a fixed seed, which fall anywhere in a run.
    struct Point {
        long writes;
        uint64_t bytes;
        bool fresh;
    };
    std::vector<Point> points;
    for (long w = 0; w < 8; ++w)
        for (const bool fresh : {true, false})
            points.push_back({w, 0, fresh});
    std::mt19937 rng(20261212);
    for (int i = 0; i < 16; ++i)
        points.push_back({-1, std::uniform_int_distribution<uint64_t>(0, first_size)(rng), false});

    int kills = 0;
    for (const Point &pt : points) {
        SCOPED_TRACE((pt.writes >= 0 ? "killed before write " + std::to_string(pt.writes)
                                     : "killed after about " + std::to_string(pt.bytes) + " bytes") +
                     (pt.fresh ? " of a new file" : ""));
        if (pt.fresh)
            fs::remove_all(probe_dir);
        int killed_code = -1;
        const bool killed = finish(child(pt.writes, pt.bytes, pt.writes < 0), &killed_code);
        kills += killed;
        if (pt.writes >= 0) {
            EXPECT_TRUE(killed);
        }
        if (!killed) {
            EXPECT_EQ(killed_code, 0) << new_log();
        }
        for (const fs::path &p : yub_files())
            expect_sound(p);

        // What the killed writer left, to be found again whole after the restart.
        const size_t aside = quarantined();
        const fs::path left = live_file();
        const std::string left_bytes = left.empty() ? std::string() : slurp(left);
        int restart_code = -1;
        ASSERT_FALSE(finish(child(-1, 0, false), &restart_code));
        ASSERT_EQ(restart_code, 0) << new_log();
        const fs::path live = live_file();
        ASSERT_FALSE(live.empty());
        if (quarantined() == aside) {
            // Resumed: the file only grew.
            EXPECT_EQ(live, left);
            EXPECT_EQ(slurp(live).compare(0, left_bytes.size(), left_bytes), 0);
        } else {
            // Quarantined: moved aside as it was, and a new file started.
            EXPECT_EQ(quarantined(), aside + 1);
            bool kept = left.empty();
            for (const fs::path &p : yub_files())
                kept = kept || (p != live && slurp(p) == left_bytes);
            EXPECT_TRUE(kept);
        }
        for (const fs::path &p : yub_files())
            expect_sound(p);
        // The restart's run number, as its test control set it in the run parameters.
        expect_run_stored(live, Test_run_number());
    }
    EXPECT_GE(kills, 20);
}

}  // namespace yub_recovery_test
