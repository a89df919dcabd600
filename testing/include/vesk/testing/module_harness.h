// One harness for the tests of run-time modules (computed channels and data modes).
//
// A fixture makes a private device (VESK_ROOT in a fresh directory, its RAM disk mounted,
// the LogBook taking the log but not the flags, so a reported error is logged with its
// place and the set-up or operation gives up instead of ending the process), then the
// nodes: input nodes with their sample type, scale, offset and profile texts, and output
// nodes each watched by a probe that collects what is published there. A module is set up
// on its own ModuleSlot from key/value pairs; `feed` publishes one frame per input and
// calls process as the run loop does; `out` returns what an output received. The slot
// helpers beneath (`set_up_module`, `publish_frame`, `step_module`, `release_module_slot`)
// serve the other module fixtures too.
//
//   class Gate : public vesk::testing::ModuleHarness {};
//   TEST_F(Gate, ...) {
//       nodes({{264}, {32}}, 1);
//       ASSERT_TRUE(set_up(setup_TRIGGER, {{"TrigCond", "Gate"}, {"bnode", "0"}, ...}));
//       feed({samples<uint8_t>({1, 0}), samples<float>({1, 2})});
//       EXPECT_EQ(out_samples<float>(0), (std::vector<float>{1}));
//   }
//
// Header only: the tests that use it link the device libraries; the helper library does not.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

namespace vesk::testing {

// A subscriber standing in for a module: collects the frames published on a node.
struct FrameProbe {
    ModuleSlot slot{};
    FrameSubscription *sub = nullptr;

    void attach(DataNode *node)
    {
        slot.self = &slot;
        sub = frame_subscribe(&slot, node);
    }
    // Takes the next frame (the caller frees it), or null.
    DataFrame *next() { return sub ? static_cast<DataFrame *>(list_pop(sub->queue)) : nullptr; }
    void drop()
    {
        if (slot.self)
            frame_free_subscriptions(&slot);
        slot = ModuleSlot{};
        sub = nullptr;
    }
};

using Keys = std::vector<std::pair<std::string, std::string>>;

// An input node: its sample type, scale, offset and profile texts.
struct InputNode {
    uint32_t type;
    float scale = 1.0f;
    float offset = 0.0f;
    Keys profile = {};
};

// One frame for an input: the samples' bytes, their count and width, and the per-sample
// validity bytes when given.
struct FeedFrame {
    std::vector<uint8_t> bytes;
    uint32_t width = 1;
    uint32_t count = 0;
    std::vector<uint8_t> valid;
};

template <class T>
FeedFrame samples(const std::vector<T> &v, std::vector<uint8_t> valid = {})
{
    FeedFrame f;
    f.width = sizeof(T);
    f.count = static_cast<uint32_t>(v.size());
    f.bytes.resize(v.size() * sizeof(T));
    if (!v.empty())
        memcpy(f.bytes.data(), v.data(), f.bytes.size());
    f.valid = std::move(valid);
    return f;
}

// Publishes the samples as one frame on the node; an empty frame publishes nothing.
inline bool publish_frame(DataNode *node, const FeedFrame &in)
{
    if (in.count == 0)
        return true;
    DataFrame *f = frame_new(in.count, in.width, in.valid.empty() ? 0 : 1);
    if (!f) {
        ADD_FAILURE() << "no frame";
        return false;
    }
    memcpy(f->samples, in.bytes.data(), in.bytes.size());
    if (!in.valid.empty())
        memcpy(f->valid, in.valid.data(), in.valid.size() < in.count ? in.valid.size() : in.count);
    f->count = in.count;
    frame_publish(node, f);
    return true;
}

// Sets a module up on its slot with a profile of the pairs, freed right after as the run
// start does. True when it installed its process and finish.
template <class Pairs>
bool set_up_module(ModuleSlot &slot, void (*setup)(void *, Profile *), const Pairs &keys)
{
    slot.self = &slot;
    slot.work = list_new();
    Profile *p = prof_new();
    for (const auto &kv : keys)
        prof_set(p, kv.first.c_str(), kv.second.c_str());
    setup(&slot, p);
    prof_delete(p);
    return slot.state && slot.process && slot.finish;
}

// The run loop's step: one frame of each subscription into the work list, then the call
// (the module's process unless given), which must take every frame it was handed.
template <class Call>
void step_module(ModuleSlot &slot, Call call)
{
    for (FrameSubscription *s = slot.first_sub; s; s = s->module_next) {
        if (void *f = list_pop(s->queue))
            list_append(slot.work, f);
        if (!list_first(s->queue))
            slot.ready[s->word & 7] &= ~s->bit;
    }
    call(slot.work);
    EXPECT_EQ(list_first(slot.work), nullptr) << "process left frames in its work list";
    while (auto *f = static_cast<DataFrame *>(list_pop(slot.work)))
        frame_free(f);
}
inline void step_module(ModuleSlot &slot)
{
    step_module(slot, [&slot](List *work) { slot.process(slot.state, work); });
}

// Drops the slot's subscriptions and work list; the slot is as new.
inline void release_module_slot(ModuleSlot &slot)
{
    if (slot.self)
        frame_free_subscriptions(&slot);
    if (slot.work) {
        while (auto *f = static_cast<DataFrame *>(list_pop(slot.work)))
            frame_free(f);
        list_free(slot.work);
    }
    slot = ModuleSlot{};
}

// A frame an output received: its samples, count and sequence number.
struct OutFrame {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    uint32_t sequence = 0;
    const void *samples = nullptr;  // where the samples lay (tells a passed-on frame)

    template <class T>
    std::vector<T> as() const
    {
        std::vector<T> v(count);
        if (count)
            memcpy(v.data(), bytes.data(), count * sizeof(T));
        return v;
    }
};

class ModuleHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_ramdisk_tree("vesk-mod", 1 << 20);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sys_map_logbook(nullptr);
        e_sv_logbook_attach(rdsk_logbook());
        mark_ = log_text().size();
        node_reset_count();
    }

    void TearDown() override
    {
        if (slot_.state && slot_.finish)
            slot_.finish(slot_.state);
        slot_.state = nullptr;
        release_module_slot(slot_);
        for (FrameProbe &p : probes_)
            p.drop();
        probes_.clear();
        node_table_free();
        node_reset_count();
        if (sys_logbook()) {
            sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
            sys_map_logbook(nullptr);
        }
        e_sv_logbook_attach(nullptr);
        rdsk_unmap();
        remove_tree(root_);
    }

    // The nodes: the inputs numbered from 0 in order, then `outputs` output nodes, each
    // watched by a probe.
    void nodes(const std::vector<InputNode> &inputs, int outputs)
    {
        inputs_ = inputs;
        for (size_t i = 0; i < inputs.size() + static_cast<size_t>(outputs); ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        for (size_t i = 0; i < inputs.size(); ++i) {
            DataNode *n = node_get(static_cast<long>(i), inputs[i].type);
            n->scale = inputs[i].scale;
            n->offset = inputs[i].offset;
            for (const auto &kv : inputs[i].profile)
                prof_set(n->profile, kv.first.c_str(), kv.second.c_str());
        }
        probes_.resize(static_cast<size_t>(outputs));
        for (int k = 0; k < outputs; ++k)
            probes_[static_cast<size_t>(k)].attach(output_node(k));
    }
    // Node numbers as key texts.
    std::string in_no(int i) const { return std::to_string(i); }
    std::string out_no(int k) const { return std::to_string(inputs_.size() + static_cast<size_t>(k)); }
    DataNode *output_node(int k) { return node_get(static_cast<long>(inputs_.size()) + k, 0); }

    // Sets the module up on its slot with a profile of the pairs, freed right after as
    // the run start does. True when it installed its process and finish.
    bool set_up(void (*setup)(void *, Profile *), const Keys &keys)
    {
        release_module_slot(slot_);
        return set_up_module(slot_, setup, keys);
    }

    // A refused set-up: its error logged at the module's source and nothing installed.
    bool refused(const char *source)
    {
        return new_log().find("ERR_@ File " + std::string(source) + " Line") != std::string::npos &&
               !slot_.state && !slot_.process;
    }

    // Publishes one frame per input (in input order) and calls process with one frame of
    // each subscription, as the run loop does. False when the module was not called
    // because an input had no frame.
    bool feed(const std::vector<FeedFrame> &frames)
    {
        EXPECT_EQ(frames.size(), inputs_.size());
        for (size_t i = 0; i < frames.size() && i < inputs_.size(); ++i)
            if (!publish_frame(node_get(static_cast<long>(i), 0), frames[i]))
                return false;
        if (!slot_.process || memcmp(slot_.ready, slot_.subscribed, sizeof slot_.ready) != 0)
            return false;
        step_module(slot_);
        return true;
    }

    // The frames output k received since the last call.
    std::vector<OutFrame> out(int k)
    {
        std::vector<OutFrame> got;
        FrameProbe &p = probes_.at(static_cast<size_t>(k));
        const uint32_t width = node_width(output_node(k));
        while (DataFrame *f = p.next()) {
            OutFrame o;
            o.count = f->count;
            o.sequence = f->sequence;
            o.samples = f->samples;
            o.bytes.assign(static_cast<const uint8_t *>(f->samples),
                           static_cast<const uint8_t *>(f->samples) + static_cast<size_t>(f->count) * width);
            got.push_back(std::move(o));
            frame_free(f);
        }
        return got;
    }
    // The samples output k received since the last call, one after another.
    template <class T>
    std::vector<T> out_samples(int k)
    {
        std::vector<T> all;
        for (const OutFrame &f : out(k))
            for (T v : f.as<T>())
                all.push_back(v);
        return all;
    }

    // The run stops: the module's finish (which frees its state).
    void finish()
    {
        if (slot_.state && slot_.finish)
            slot_.finish(slot_.state);
        slot_.state = nullptr;
    }

    // Maps the flags as the boot does, for tests that read a non-severe flag; a severe
    // error then ends the process.
    void map_flags()
    {
        sys_map_logbook(rdsk_logbook());
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    }
    uint32_t error_flags() { return sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu); }

    std::string new_log() { return log_text().substr(mark_); }
    bool nothing_reported() { return new_log().find("ERR_@") == std::string::npos; }

    ModuleSlot slot_{};

private:
    static uint32_t node_width(DataNode *n)
    {
        const uint32_t bits = n ? (n->sample_type & 0xFF) : 8;
        return bits ? (bits + 7) / 8 : 1;
    }

    std::string root_;
    size_t mark_ = 0;
    std::vector<InputNode> inputs_;
    std::vector<FrameProbe> probes_;
};

} // namespace vesk::testing
