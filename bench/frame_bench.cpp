// Frame publication on a data node with 1, 3 and 10 subscribers: one frame of 80 samples
// (a frame of a 1 kHz channel) published and then taken by every subscriber, as the run
// loop does once per frame.
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/slots.h"
#include "vesk/e_sample.h"

namespace {

void publish(benchmark::State &state, bool tracking)
{
    const int subscribers = static_cast<int>(state.range(0));
    node_reset_count();
    node_allocate();
    node_table_create();
    DataNode *node = node_get(0, E_SAMPLE_FLOAT32);
    node->minmax_on = tracking ? 1 : 0;
    std::vector<std::unique_ptr<ModuleSlot>> modules;
    std::vector<FrameSubscription *> subs;
    for (int i = 0; i < subscribers; ++i) {
        modules.push_back(std::make_unique<ModuleSlot>());
        ModuleSlot *m = modules.back().get();
        memset(m, 0, sizeof *m);
        m->self = m;
        subs.push_back(frame_subscribe(m, node));
    }
    constexpr uint32_t kSamples = 80;
    for (auto _ : state) {
        DataFrame *f = frame_new(kSamples, sizeof(float), 0);
        auto *s = static_cast<float *>(f->samples);
        for (uint32_t i = 0; i < kSamples; ++i)
            s[i] = static_cast<float>(i);
        f->count = kSamples;
        frame_publish(node, f);
        for (FrameSubscription *sub : subs)
            frame_free(static_cast<DataFrame *>(list_pop(sub->queue)));
    }
    state.SetItemsProcessed(state.iterations());
    for (auto &m : modules)
        frame_free_subscriptions(m.get());
    node_table_free();
    node_reset_count();
}

void BM_FramePublish(benchmark::State &state) { publish(state, false); }
void BM_FramePublishTracking(benchmark::State &state) { publish(state, true); }

BENCHMARK(BM_FramePublish)->Arg(1)->Arg(3)->Arg(10);
BENCHMARK(BM_FramePublishTracking)->Arg(1)->Arg(3)->Arg(10);

} // namespace
