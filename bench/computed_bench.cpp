// Samples per second through computed channels: the trigger gate with 16 inputs, the
// summing channel, the equivalent load and the fatigue damage, each fed 80-sample frames
// (1000 Hz) as the run loop does, and the expression channel at 80 and 8000 samples a
// frame.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "modules/setups.h"
#include "modules/sumer.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// Samples per frame for every input unless the Rig is given another size.
constexpr uint32_t kFrame = 80;

using Keys = std::vector<std::pair<std::string, std::string>>;

// A module on its slot with its input nodes (types given) and as many output nodes.
class Rig {
public:
    // Mounts a 1 MiB ramdisk tree and aborts on any failure. It makes the node table of inputs
    // plus outputs, gives each input node scale 1, and runs setup on the slot with a profile built
    // from the keys. It aborts too if setup leaves no state.
    Rig(const std::vector<uint32_t> &inputs, int outputs, void (*setup)(void *, Profile *), const Keys &keys,
        uint32_t frame = kFrame)
        : inputs_(inputs), frame_(frame)
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-computed-bench", 1 << 20);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        // The count is reset before allocating, so input i is node i and outputs follow the
        // inputs; the inode and onode keys rely on that numbering.
        node_reset_count();
        for (size_t i = 0; i < inputs.size() + static_cast<size_t>(outputs); ++i)
            node_allocate();
        if (node_table_create() != 1)
            abort();
        for (size_t i = 0; i < inputs.size(); ++i)
            node_get(static_cast<long>(i), inputs[i])->scale = 1.0f;
        Profile *p = prof_new();
        for (const auto &k : keys)
            prof_set(p, k.first.c_str(), k.second.c_str());
        slot_.self = &slot_;
        slot_.work = list_new();
        setup(&slot_, p);
        // The profile lives only through setup.
        prof_delete(p);
        if (!slot_.state)
            abort();
        frames_.resize(inputs.size());
    }
    // Teardown runs in reverse: the module's finish, then its subscriptions and work list, the
    // node table, and last the ramdisk.
    ~Rig()
    {
        slot_.finish(slot_.state);
        frame_free_subscriptions(&slot_);
        list_free(slot_.work);
        node_table_free();
        node_reset_count();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }
    // The samples input i publishes on every pass.
    template <class T>
    void samples(size_t i, const std::vector<T> &v)
    {
        // Stored as raw bytes; pass copies exactly these bytes into a frame of frame_ samples, so
        // the vector should hold frame_ samples of the input's width.
        frames_[i].assign(reinterpret_cast<const uint8_t *>(v.data()),
                          reinterpret_cast<const uint8_t *>(v.data()) + v.size() * sizeof(T));
    }
    void pass()
    {
        for (size_t i = 0; i < inputs_.size(); ++i) {
            // Width in bytes from the type's low byte, rounded up: 32 gives 4, 264 (low byte 8)
            // gives 1, and 288 (low byte 32) gives 4.
            const uint32_t width = ((inputs_[i] & 0xFF) + 7) / 8;
            DataFrame *f = frame_new(frame_, width, 0);
            memcpy(f->samples, frames_[i].data(), frames_[i].size());
            f->count = frame_;
            frame_publish(node_get(static_cast<long>(i), 0), f);
        }
        // Moves each subscription's oldest frame onto the work list and clears its ready bit once
        // its queue is empty; word & 7 picks the ready word.
        for (FrameSubscription *s = slot_.first_sub; s; s = s->module_next) {
            if (void *f = list_pop(s->queue))
                list_append(slot_.work, f);
            if (!list_first(s->queue))
                slot_.ready[s->word & 7] &= ~s->bit;
        }
        // One process call per pass, over the frames just gathered.
        slot_.process(slot_.state, slot_.work);
    }

private:
    std::vector<uint32_t> inputs_;
    uint32_t frame_;
    std::vector<std::vector<uint8_t>> frames_;
    std::string root_;
    ModuleSlot slot_{};
};

// One sine cycle every period samples; i % period restarts it, so period 20 repeats four times in
// an 80-sample frame.
std::vector<float> sine(uint32_t period, uint32_t n = kFrame)
{
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = std::sin(6.2831853f * static_cast<float>(i % period) / static_cast<float>(period));
    return v;
}

// Node 0 is the gate (type 264), nodes 1 to 16 are float inputs and nodes 17 to 32 their gated
// outputs.
void BM_TriggerGate16Inputs(benchmark::State &state)
{
    constexpr int kInputs = 16;
    std::vector<uint32_t> types(1, 264);
    Keys keys = {{"TrigCond", "Gate"}, {"NumInputChs", std::to_string(kInputs)}, {"bnode", "0"}};
    for (int i = 0; i < kInputs; ++i) {
        types.push_back(32);
        keys.push_back({"inode." + std::to_string(i), std::to_string(i + 1)});
        keys.push_back({"onode." + std::to_string(i), std::to_string(kInputs + 1 + i)});
    }
    Rig rig(types, kInputs, setup_TRIGGER, keys);
    std::vector<uint8_t> gate(kFrame);
    for (uint32_t i = 0; i < kFrame; ++i)
        gate[i] = i % 3 != 0;
    rig.samples(0, gate);
    for (int i = 0; i < kInputs; ++i)
        rig.samples(static_cast<size_t>(i) + 1, sine(20));
    for (auto _ : state)
        rig.pass();
    // 16 inputs of 80 samples give 1280 items per pass.
    state.SetItemsProcessed(state.iterations() * kInputs * kFrame);
    state.SetLabel("items = input samples gated");
}
BENCHMARK(BM_TriggerGate16Inputs);

void BM_Sumer(benchmark::State &state, const char *odtype, const char *dbl)
{
    // The type is parsed from the same string given as odtype: 32 is fed a float sine, and 288 a
    // constant 3 as uint32.
    const uint32_t type = static_cast<uint32_t>(atoi(odtype));
    Rig rig({type}, 1, sumer_setup,
            {{"ID.0", "S"}, {"inode.0", "0"}, {"onode.0", "1"}, {"odtype.0", odtype}, {"SampleRate", "1000"}, {"ResetEnable", "0"},
             {"SumOnTrue", "0"}, {"ResetOnExceed", "0"}, {"DoDoubleSum", dbl}, {"InitialValue", "0"},
             {"ScaleFactor", "0.001"}});
    if (type == 32)
        rig.samples(0, sine(20));
    else
        rig.samples(0, std::vector<uint32_t>(kFrame, 3));
    for (auto _ : state)
        rig.pass();
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.SetLabel("items = samples summed");
}
BENCHMARK_CAPTURE(BM_Sumer, Float, "32", "0");
BENCHMARK_CAPTURE(BM_Sumer, Double, "32", "1");
BENCHMARK_CAPTURE(BM_Sumer, Uint32, "288", "0");

void BM_Equivload(benchmark::State &state)
{
    Rig rig({32}, 2, setup_EQUIVLOAD,
            {{"ID.0", "E"}, {"inode.0", "0"}, {"onode.0", "1"}, {"onode.1", "2"}, {"odtype.0", "32"}, {"odtype.1", "32"},
             {"DownSampleFactor", "10"}, {"SampleRate", "100"}, {"InputSampleRate", "1000"}, {"Hysteresis", "0.1"},
             {"Slope", "3"}, {"StackSize", "1024"}});
    rig.samples(0, sine(20));
    for (auto _ : state)
        rig.pass();
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.SetLabel("items = load samples counted");
}
BENCHMARK(BM_Equivload);

// Ten operations over two inputs: floor(atan(sin(sqrt(abs(a + b)) * a)) - b) negated, / b.
void BM_Deskcalc(benchmark::State &state)
{
    // SampleRate is frame * 12.5, so 80 samples give 1000 and 8000 samples give 100000.
    const auto frame = static_cast<uint32_t>(state.range(0));
    const char *types = "CCUUUCUUUCUUUCU";
    const char *values = "ABMDEAOF]BN_BBP";
    Rig rig({32, 32}, 1, setup_DESKCALC,
            {{"ID.0", "C"}, {"NumInputChs", "2"}, {"inode.0", "0"}, {"inode.1", "1"}, {"onode.0", "2"},
             {"odtype.0", "32"}, {"SampleRate", std::to_string(frame * 12.5)}, {"NumTokens", "15"},
             {"NumFloats", "0"}, {"StackSize", "2"}, {"tokenTypeStr", types}, {"tokenEnumStr", values}},
            frame);
    rig.samples(0, sine(20, frame));
    rig.samples(1, sine(7, frame));
    for (auto _ : state)
        rig.pass();
    state.SetItemsProcessed(state.iterations() * frame);
    state.SetLabel("items = output samples");
}
BENCHMARK(BM_Deskcalc)->Arg(80)->Arg(8000);

// 64 frames (5120 values) from a linear congruential sequence; the top 24 bits of each state are
// scaled into -1000 to 1000.
std::vector<float> random_load()
{
    std::vector<float> v(kFrame * 64);
    uint32_t seed = 11;
    for (float &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f * 2000.0f - 1000.0f;
    }
    return v;
}

void BM_Fatdamage(benchmark::State &state, const char *model)
{
    Rig rig({32}, 1, setup_FATDAMAGE,
            {{"ID.0", "D"}, {"inode.0", "0"}, {"onode.0", "1"}, {"odtype.0", "32"}, {"SumOnTrue", "0"},
             {"DownSampleFactor", "10"}, {"SampleRate", "100"}, {"InputSampleRate", "1000"},
             {"FatigueModel", model}, {"Hysteresis", "1"}, {"ScaleFactor", "1e-6"}, {"UnitsFactor", "1"},
             {"sfp", "900"}, {"b", "-0.087"}, {"EnduranceLimit", "100"}, {"E", "200000"}, {"efp", "0.6"},
             {"c", "-0.58"}, {"StackSize", "1024"}});
    const std::vector<float> load = random_load();
    // The load's pieces in turn, so that the stack sees new reversals on every pass.
    std::vector<std::vector<float>> pieces;
    // Cut into 64 pieces of 80 samples, one frame each.
    for (size_t k = 0; k < load.size(); k += kFrame)
        pieces.emplace_back(load.begin() + static_cast<long>(k), load.begin() + static_cast<long>(k + kFrame));
    size_t k = 0;
    for (auto _ : state) {
        // Cycles through the pieces, so pass 65 feeds piece 0 again.
        rig.samples(0, pieces[k++ % pieces.size()]);
        rig.pass();
    }
    // Items are the 80 load samples of each pass.
    state.SetItemsProcessed(state.iterations() * kFrame);
    state.SetLabel("items = load samples counted");
}
BENCHMARK_CAPTURE(BM_Fatdamage, StressLife, "1");
BENCHMARK_CAPTURE(BM_Fatdamage, StrainLife, "2");

} // namespace
