// Samples per second through the level histogram over all inputs ("TIMLEV", 2 and 6
// float32 inputs, 10 and 8 even bins per axis) and the event slice ("EVSLICE", a master
// that changes on every sample and one slave), 80-sample frames (1000 Hz) into the data
// set in the RAM disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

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

constexpr uint32_t kFrame = 80;
constexpr uint32_t kStoreSize = 64u << 20;

using Keys = std::vector<std::pair<std::string, std::string>>;

// Same life cycle as a RAM-disk device with a module slot, but with a variable number of float32
// inputs. Each input reads the shared samples at its own offset.
class Device {
public:
    Device(void (*setup)(void *, Profile *), int inputs, Keys keys) : setup_(setup), inputs_(inputs), keys_(std::move(keys))
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-dm2-bench", kStoreSize);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        // Run tables the module may use point at members; the destructor clears them.
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
        node_reset_count();
        for (int i = 0; i < inputs_; ++i)
            node_allocate();
        if (node_table_create() != 1)
            abort();
        for (int i = 0; i < inputs_; ++i) {
            DataNode *n = node_get(i, 32);
            prof_set(n->profile, "ID", ("CH" + std::to_string(i)).c_str());
            prof_set(n->profile, "FSMin", "-10");
            prof_set(n->profile, "FSMax", "10");
        }
        // Values all over the bins; no two neighbours equal, so the master changes on every sample.
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> v(-12, 12);
        // 64 frames, 5120 samples, shared by all inputs.
        samples_.resize(kFrame * 64);
        for (size_t i = 0; i < samples_.size(); ++i) {
            samples_[i] = v(rng);
            // A value equal to its predecessor is moved up by 1. The check runs against the
            // already adjusted neighbour, so no two adjacent samples stay equal.
            if (i && samples_[i] == samples_[i - 1])
                samples_[i] += 1.0f;
        }
        start();
    }
    ~Device()
    {
        stop();
        node_table_free();
        node_reset_count();
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    void pass()
    {
        for (int i = 0; i < inputs_; ++i) {
            // Input i starts 7 frames after input i-1, modulo 64: on pass 0, input 1 reads from
            // sample 560 and input 10 from frame 6, sample 480.
            const size_t at = ((pass_ + static_cast<uint64_t>(i) * 7) % 64) * kFrame;
            DataFrame *f = frame_new(kFrame, 4, 0);
            memcpy(f->samples, &samples_[at], kFrame * 4);
            f->count = kFrame;
            frame_publish(node_get(i, 0), f);
        }
        // Counted once per pass, after all inputs, so the offsets move together.
        ++pass_;
        for (FrameSubscription *s = slot_.first_sub; s; s = s->module_next)
            if (void *f = list_pop(s->queue))
                list_append(slot_.work, f);
        // At most one frame per subscription reaches the work list before the module processes it.
        slot_.process(slot_.state, slot_.work);
    }
    bool nearly_full() const { return rdsk_vote_used() > kStoreSize / 4 * 3; }
    void restart()
    {
        stop();
        start();
    }
    // run uses this to count samples per pass.
    int inputs() const { return inputs_; }

private:
    void start()
    {
        files_ = SysPCMRunFileStat{};
        stacks_ = SysI16StackRunStat{};
        // The previous data set is removed quietly so each start writes a fresh one.
        rdsk_delete(rdsk_find_file("\\data\\bench.wud", RDSK_QUIET, nullptr), RDSK_QUIET, nullptr);
        if (!wud_create("\\data\\bench.wud", 0))
            abort();
        profile_ = prof_new();
        prof_set(profile_, "NumInputChs", std::to_string(inputs_).c_str());
        for (int i = 0; i < inputs_; ++i) {
            prof_set(profile_, ("inode." + std::to_string(i)).c_str(), std::to_string(i).c_str());
            prof_set(profile_, ("HistMin." + std::to_string(i)).c_str(), "-10");
            prof_set(profile_, ("HistMax." + std::to_string(i)).c_str(), "10");
        }
        for (auto &kv : keys_)
            prof_set(profile_, kv.first.c_str(), kv.second.c_str());
        slot_ = ModuleSlot{};
        slot_.self = &slot_;
        slot_.work = list_new();
        setup_(&slot_, profile_);
        if (!slot_.process)
            abort();
    }
    // Returns at once if the slot was never started or is already stopped.
    void stop()
    {
        if (!slot_.self)
            return;
        slot_.finish(slot_.state);
        frame_free_subscriptions(&slot_);
        list_free(slot_.work);
        prof_delete(profile_);
        slot_ = ModuleSlot{};
    }

    void (*setup_)(void *, Profile *);
    int inputs_;
    Keys keys_;
    std::string root_;
    std::vector<float> samples_;
    ModuleSlot slot_{};
    Profile *profile_ = nullptr;
    uint64_t pass_ = 0;
    SysPCMRunFileStat files_{};
    SysI16StackRunStat stacks_{};
};

const Keys kCommon = {{"ID", "B"}, {"SampleRate", "1000"}, {"PCMStorage", "0"}, {"LabelDesc", "0"},
                      {"Dim1Label", "n"}, {"Dim1Units", "n"}};

// Rebuilds the data set untimed once the disk is three quarters full.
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
    // 2 inputs give 160 samples per pass, 6 inputs 480.
    state.SetItemsProcessed(state.iterations() * dev.inputs() * kFrame);
    state.SetLabel("items = samples");
}

void BM_TimeAtLevel(benchmark::State &state)
{
    const int inputs = static_cast<int>(state.range(0));
    Keys keys = kCommon;
    keys.insert(keys.end(), {{"AccumulateRuns", "0"}, {"BinType", "1"}});
    for (int i = 0; i < inputs; ++i)
        keys.push_back({"NumBins." + std::to_string(i), inputs > 2 ? "8" : "10"});
    Device dev(setup_TIMLEV, inputs, keys);
    run(state, dev);
}
BENCHMARK(BM_TimeAtLevel)->Arg(2)->Arg(6);

void BM_EventSliceChangingMaster(benchmark::State &state)
{
    Keys keys = kCommon;
    keys.insert(keys.end(), {{"DataType", "Float32"}, {"HaveTimeChan", "0"}, {"StoreInitState", "1"},
                             {"MasterDim1Label", "PV Sequence"}, {"SlaveDim1Label", "PV Slave"}});
    // Two inputs: the master and the single slave.
    Device dev(setup_EVSLICE, 2, keys);
    run(state, dev);
}
BENCHMARK(BM_EventSliceChangingMaster);

} // namespace
