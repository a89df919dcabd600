// Samples per second through the rainflow histogram (float32 and int16 inputs, Range-Mean
// with 64 bins per axis) and the peak-valley sequence, each on 16 channels of 80-sample
// frames (1000 Hz) into the data set in the RAM disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/wud.h"
#include "modules/setups.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// Nodes allocated and frames published on each pass.
constexpr int kChannels = 16;
constexpr uint32_t kFrame = 80;
// 64 MiB RAM disk; nearly_full trips above three quarters of it, 48 MiB.
constexpr uint32_t kStoreSize = 64u << 20;

// Maps the RAM disk, creates 16 nodes and the random load, then builds the module slot. pass
// publishes one frame per node and runs the module once. restart swaps in a fresh data set and
// slot.
class Device {
public:
    Device(void (*setup)(void *, Profile *), uint32_t type, std::vector<std::pair<std::string, std::string>> keys)
        : setup_(setup), type_(type), keys_(std::move(keys))
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-cycle-bench", kStoreSize);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        // The run tables an int16 input's residue is entered in.
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
        // The count is reset first, so the node table holds exactly the 16 nodes allocated here.
        node_reset_count();
        for (int i = 0; i < kChannels; ++i)
            node_allocate();
        if (node_table_create() != 1)
            abort();
        for (int i = 0; i < kChannels; ++i) {
            DataNode *n = node_get(i, type);
            // The int16 samples are the floats times 1000, so scale 0.001 brings them back to the
            // same range: 5.5f is stored as 5500 and read as 5.5.
            n->scale = type == 32 ? 1.0f : 0.001f;
            n->offset = 0.0f;
            prof_set(n->profile, "ID", ("CH" + std::to_string(i)).c_str());
            prof_set(n->profile, "FSMin", "-10");
            prof_set(n->profile, "FSMax", "10");
        }
        // A random load: most samples turning points of some size.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> v(-9, 9);
        // 64 frames' worth, 5120 samples, that pass cycles through.
        float_.resize(kFrame * 64);
        int16_.resize(kFrame * 64);
        for (size_t i = 0; i < float_.size(); ++i) {
            float_[i] = v(rng);
            // Values within ±9 become at most ±9000, inside int16 range.
            int16_[i] = static_cast<int16_t>(float_[i] * 1000);
        }
        start();
    }
    ~Device()
    {
        stop();
        node_table_free();
        node_reset_count();
        // These globals point at members of this object, so they are cleared before it goes.
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    void pass()
    {
        // Frame index wraps every 64 passes: pass 65 reads from sample 80. All 16 channels get the
        // same frame.
        const size_t at = (pass_++ % 64) * kFrame;
        for (int i = 0; i < kChannels; ++i) {
            const uint32_t width = type_ == 32 ? 4 : 2;
            DataFrame *f = frame_new(kFrame, width, 0);
            memcpy(f->samples, type_ == 32 ? static_cast<const void *>(&float_[at]) : &int16_[at], kFrame * width);
            f->count = kFrame;
            frame_publish(node_get(i, 0), f);
        }
        // At most one frame is taken from each subscription queue per pass and put on the work
        // list before process runs.
        for (FrameSubscription *s = slot_.first_sub; s; s = s->module_next)
            if (void *f = list_pop(s->queue))
                list_append(slot_.work, f);
        slot_.process(slot_.state, slot_.work);
    }
    bool nearly_full() const { return rdsk_vote_used() > kStoreSize / 4 * 3; }
    void restart()
    {
        stop();
        start();
    }

private:
    void start()
    {
        files_ = SysPCMRunFileStat{};
        stacks_ = SysI16StackRunStat{};
        // Any data set left by a previous start is deleted quietly so wud_create begins empty.
        rdsk_delete(rdsk_find_file("\\data\\bench.wud", RDSK_QUIET, nullptr), RDSK_QUIET, nullptr);
        if (!wud_create("\\data\\bench.wud", 0))
            abort();
        profile_ = prof_new();
        prof_set(profile_, "NumInputChs", std::to_string(kChannels).c_str());
        for (int i = 0; i < kChannels; ++i) {
            prof_set(profile_, ("inode." + std::to_string(i)).c_str(), std::to_string(i).c_str());
            prof_set(profile_, ("HistMin." + std::to_string(i)).c_str(), "-10");
            prof_set(profile_, ("HistMax." + std::to_string(i)).c_str(), "10");
        }
        // Benchmark-specific keys are set after the per-channel keys.
        for (auto &kv : keys_)
            prof_set(profile_, kv.first.c_str(), kv.second.c_str());
        slot_ = ModuleSlot{};
        // A non-null self marks a started slot; stop does nothing without it, so calling stop
        // twice is harmless.
        slot_.self = &slot_;
        slot_.work = list_new();
        setup_(&slot_, profile_);
        if (!slot_.process)
            abort();
    }
    void stop()
    {
        if (!slot_.self)
            return;
        slot_.finish(slot_.state);
        frame_free_subscriptions(&slot_);
        list_free(slot_.work);
        prof_delete(profile_);
        // Resetting the slot clears self, marking it stopped.
        slot_ = ModuleSlot{};
    }

    void (*setup_)(void *, Profile *);
    uint32_t type_;
    std::vector<std::pair<std::string, std::string>> keys_;
    std::string root_;
    std::vector<float> float_;
    std::vector<int16_t> int16_;
    ModuleSlot slot_{};
    Profile *profile_ = nullptr;
    uint64_t pass_ = 0;
    SysPCMRunFileStat files_{};
    SysI16StackRunStat stacks_{};
};

const std::vector<std::pair<std::string, std::string>> kCommon = {
    {"ID", "B"},          {"SampleRate", "1000"}, {"PCMStorage", "0"}, {"LabelDesc", "0"},
    {"Hysteresis", "0.5"}, {"Dim1Label", "n"},     {"Dim1Units", "n"}};

// When the disk passes 48 MiB, the data set is rebuilt outside the timed region so passes never
// run out of space.
void run(benchmark::State &state, Device &dev)
{
    for (auto _ : state) {
        if (dev.nearly_full()) {
            state.PauseTiming();
            dev.restart();
            state.ResumeTiming();
        }
        dev.pass();
    }
    // 16 * 80 = 1280 samples per pass.
    state.SetItemsProcessed(state.iterations() * kChannels * kFrame);
    state.SetLabel("items = samples");
}

void BM_Rainflow(benchmark::State &state, uint32_t type)
{
    auto keys = kCommon;
    keys.insert(keys.end(), {{"AccumulateRuns", "0"}, {"HistType", "1"}, {"NumBins", "64"}, {"BinType", "1"},
                             {"StackSize", "1024"}});
    Device dev(setup_RANFLW, type, keys);
    run(state, dev);
}
BENCHMARK_CAPTURE(BM_Rainflow, Float32, 32u);
// Any type other than 32 takes the int16 path: 2-byte samples and scale 0.001.
BENCHMARK_CAPTURE(BM_Rainflow, Int16, 784u);

void BM_PeakValleySequence(benchmark::State &state)
{
    auto keys = kCommon;
    keys.push_back({"DataType", "Float32"});
    Device dev(setup_MS_PEKVAL, 32, keys);
    run(state, dev);
}
BENCHMARK(BM_PeakValleySequence);

} // namespace
