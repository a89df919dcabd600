// Samples per second that the time history data mode stores into the data set in the RAM
// disk, for 16 float32 channels of 80-sample frames (1000 Hz), kept as float32 or
// converted to int16 or int8.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "applcatn/wud.h"
#include "modules/timhis.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// The number of nodes made and of inputs the time history module reads, one for each.
constexpr int kChannels = 16;
constexpr uint32_t kFrame = 80;   // 1000 Hz at the default frame rate
// The size given to the ramdisk tree, which is also the base of nearly_full's threshold.
constexpr uint32_t kStoreSize = 64u << 20;

// Owns the ramdisk tree, the node table and one time history module slot for the length of a
// benchmark. It aborts the process rather than reporting an error if any part cannot be set up.
class Device {
public:
    explicit Device(const char *data_type) : data_type_(data_type)
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-timhis-bench", kStoreSize);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK || rdsk_mount(0, nullptr) != 1)
            abort();
        // The node count is reset before the 16 nodes are allocated, so they are numbered 0 to 15
        // and the node table is created over exactly those.
        node_reset_count();
        for (int i = 0; i < kChannels; ++i)
            node_allocate();
        if (node_table_create() != 1)
            abort();
        for (int i = 0; i < kChannels; ++i) {
            // Each node gets scale 1, offset 0 and a ±10 full scale, so the samples, whose
            // amplitude is 9, stay inside the range.
            DataNode *n = node_get(i, 32);
            n->scale = 1.0f;
            n->offset = 0.0f;
            const std::string id = "CH" + std::to_string(i);
            prof_set(n->profile, "ID", id.c_str());
            prof_set(n->profile, "FSMin", "-10");
            prof_set(n->profile, "FSMax", "10");
        }
        // One frame of 80 samples of 9 sin(0.1 i): i = 0 gives 0 and i = 16 gives about 9.0. The
        // same samples are sent on every channel.
        samples_.resize(kFrame);
        for (uint32_t i = 0; i < kFrame; ++i)
            samples_[i] = 9.0f * std::sin(0.1f * static_cast<float>(i));
        start();
    }
    ~Device()
    {
        stop();
        node_table_free();
        node_reset_count();
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

    // One pass: a frame on every input, then the module's process call.
    void pass()
    {
        for (int i = 0; i < kChannels; ++i) {
            // Four bytes a sample for float32. The count is set after the copy, and the frame is
            // then published on node i.
            DataFrame *f = frame_new(kFrame, 4, 0);
            memcpy(f->samples, samples_.data(), kFrame * 4);
            f->count = kFrame;
            frame_publish(node_get(i, 0), f);
        }
        // Moves at most one queued frame from each subscription into the work list, then gives the
        // whole list to the module's process hook.
        for (FrameSubscription *s = slot_.first_sub; s; s = s->module_next)
            if (void *f = list_pop(s->queue))
                list_append(slot_.work, f);
        slot_.process(slot_.state, slot_.work);
    }
    // A fresh data set once the store is three quarters full, so that every pass stores.
    bool nearly_full() const { return rdsk_vote_used() > kStoreSize / 4 * 3; }
    // Stopping and then starting deletes the data set and makes a fresh one under the same name.
    void restart()
    {
        stop();
        start();
    }

private:
    void start()
    {
        // Any earlier bench.wud is deleted quietly first, so wud_create starts from an empty data
        // set each time.
        rdsk_delete(rdsk_find_file("\\data\\bench.wud", RDSK_QUIET, nullptr), RDSK_QUIET, nullptr);
        if (!wud_create("\\data\\bench.wud", 0))
            abort();
        profile_ = prof_new();
        // DataType comes from the constructor (Float32, Int16 or Int8), and NumInputChs 16 matches
        // the inode.0 to inode.15 entries set next.
        const char *keys[][2] = {{"ID", "TH"},         {"SampleRate", "1000"}, {"DataType", data_type_},
                                 {"PCMStorage", "0"},  {"TriggerMode", "0"},   {"TrackMinMax", "1"},
                                 {"LabelDesc", "0"},   {"HaveTimeChan", "0"},  {"Dim1Label", "Time"},
                                 {"Dim1Units", "secs"}, {"NumInputChs", "16"}};
        for (auto &k : keys)
            prof_set(profile_, k[0], k[1]);
        for (int i = 0; i < kChannels; ++i)
            prof_set(profile_, ("inode." + std::to_string(i)).c_str(), std::to_string(i).c_str());
        // The slot is zeroed before self is set, so stop can use a null self to tell that no setup
        // has run.
        slot_ = ModuleSlot{};
        slot_.self = &slot_;
        slot_.work = list_new();
        timhis_setup(&slot_, profile_);
    }
    void stop()
    {
        // A null self means the slot was never started or is already stopped, so a second stop
        // does nothing.
        if (!slot_.self)
            return;
        // The module finishes before its subscriptions and work list are freed, and its profile is
        // deleted after that.
        slot_.finish(slot_.state);
        frame_free_subscriptions(&slot_);
        list_free(slot_.work);
        prof_delete(profile_);
        slot_ = ModuleSlot{};
    }

    // Only the pointer is kept, so it must outlive the Device. The captures pass string literals.
    const char *data_type_;
    std::string root_;
    std::vector<float> samples_;
    ModuleSlot slot_{};
    Profile *profile_ = nullptr;
};

void BM_TimhisStore16Channels(benchmark::State &state, const char *data_type)
{
    Device dev(data_type);
    for (auto _ : state) {
        // Restarts outside the timed part once more than 50,331,648 bytes are used (three quarters
        // of 64 << 20).
        if (dev.nearly_full()) {
            state.PauseTiming();
            dev.restart();
            state.ResumeTiming();
        }
        dev.pass();
    }
    // 16 channels × 80 samples gives 1280 samples a pass.
    state.SetItemsProcessed(state.iterations() * kChannels * kFrame);
    state.SetLabel("items = samples stored");
}
BENCHMARK_CAPTURE(BM_TimhisStore16Channels, Float32, "Float32");
BENCHMARK_CAPTURE(BM_TimhisStore16Channels, Int16, "Int16");
BENCHMARK_CAPTURE(BM_TimhisStore16Channels, Int8, "Int8");

} // namespace
