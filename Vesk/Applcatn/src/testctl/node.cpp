// Data nodes: the node numbers of the batch script, the node table of the running test
// and the master clock divider of a sample count.
#include "applcatn/node.h"

#include <math.h>
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "vesk/e_report.h"

sem_t node_stats_sem;
sem_t node_table_sem;

namespace {

const char kSource[] = "Vesk/Applcatn/Node";

// The two semaphores exist before anything can publish or plot.
struct Semaphores {
    Semaphores()
    {
        sem_init(&node_stats_sem, 0, 1);
        sem_init(&node_table_sem, 0, 1);
    }
} g_semaphores;

long g_count = 0;
DataNode *g_table = nullptr;
long g_table_size = 0;

} // namespace

extern "C" {

long node_allocate(void)
{
    return g_count++;
}

long node_count(void)
{
    return g_count;
}

void node_reset_count(void)
{
    g_count = 0;
}

int node_table_create(void)
{
    node_table_free();
    if (g_count <= 0)
        return 1;
    auto *t = static_cast<DataNode *>(calloc(static_cast<size_t>(g_count), sizeof(DataNode)));
    if (!t) {
        e_report(58, kSource, ERR_Memory);
        return 0;
    }
    for (long i = 0; i < g_count; ++i) {
        t[i].self = &t[i];
        t[i].profile = prof_new();
        if (!t[i].profile) {
            g_table = t;
            g_table_size = i;
            node_table_free();
            e_report(64, kSource, ERR_Memory);
            return 0;
        }
    }
    g_table = t;
    g_table_size = g_count;
    return 1;
}

void node_table_free(void)
{
    DataNode *t = g_table;
    const long n = g_table_size;
    g_table = nullptr;
    g_table_size = 0;
    if (!t)
        return;
    for (long i = 0; i < n; ++i) {
        // Subscriptions outlive the table only until their module slots are freed; they
        // must not reach back into it.
        for (FrameSubscription *s = t[i].first_sub; s; s = s->node_next)
            s->node = nullptr;
        if (t[i].profile)
            prof_delete(t[i].profile);
        if (t[i].capture) {
            while (auto *f = static_cast<DataFrame *>(list_pop(t[i].capture)))
                frame_free(f);
            list_free(t[i].capture);
        }
    }
    free(t);
}

DataNode *node_table(void)
{
    return g_table;
}

long node_table_size(void)
{
    return g_table ? g_table_size : 0;
}

DataNode *node_get(long number, uint32_t sample_type)
{
    if (number < 0 || number >= g_count || number >= g_table_size || !g_table) {
        e_report(42, kSource, ERR_BadRequest);
        return nullptr;
    }
    DataNode *n = &g_table[number];
    if (sample_type)
        n->sample_type = sample_type;
    return n;
}

uint16_t node_clock_divider(uint32_t n, float rate)
{
    const long double clock = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 8192.0L : 10000.0L;
    const long double ticks = floorl(static_cast<long double>(n) * clock / static_cast<long double>(rate) + 0.5L);
    // NaN, infinite and out-of-range results all land here (a NaN compares false).
    if (!(ticks >= 0.0L && ticks <= 65535.0L)) {
        e_report(72, kSource, ERR_BadRequest);
        if (!(ticks >= 0.0L && ticks < 18446744073709551616.0L))
            return 0;
        return static_cast<uint16_t>(static_cast<unsigned long long>(ticks) & 0xFFFFu);
    }
    return static_cast<uint16_t>(ticks);
}

} // extern "C"
