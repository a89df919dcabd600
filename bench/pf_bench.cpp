// Task switches of the pf engine: a run that hands a task its argument and takes its
// yielded value back, and a run in which the task also calls a pf function that returns.
#include "vbus/pf.h"

#include <benchmark/benchmark.h>

#include <stdint.h>

namespace {

// Yields its run argument back at every run.
int echo_fn(pf_Frame *f)
{
    if (f->state == PF_STATE_ENTER)
        f->state = 1;
    f->task->yielded = f->task->run_args;
    return 0;
}

int leaf_fn(pf_Frame *f)
{
    if (f->state == PF_STATE_ENTER) {
        f->task->run_again = 1;
        pf_return(f->task, *(intptr_t *)f->args + 1, 0);
    }
    return 0;
}

// At every run: calls leaf_fn with an argument record on the task stack, then yields what
// it returned.
int caller_fn(pf_Frame *f)
{
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER:
    case 1: {
        intptr_t *a = (intptr_t *)pf_malloc(t, sizeof *a);
        *a = (intptr_t)t->run_args;
        t->run_again = 1;
        pf_call(t, leaf_fn, a, 2, PF_ARGS_ON_STACK);
        return 0;
    }
    case 2:
        t->yielded = (void *)f->returned;
        f->state = 1;
        return 0;
    default:
        return 0;
    }
}

void BM_RunAndYield(benchmark::State &state)
{
    pf_Task *t = pf_task_new("bench echo");
    pf_toplevel_call(t, echo_fn, nullptr, 0);
    intptr_t i = 0;
    for (auto _ : state) {
        void *v = pf_run_with_args(t, (void *)++i);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    pf_task_free(t);
}
BENCHMARK(BM_RunAndYield);

void BM_RunCallReturnYield(benchmark::State &state)
{
    pf_Task *t = pf_task_new("bench caller");
    pf_toplevel_call(t, caller_fn, nullptr, 0);
    intptr_t i = 0;
    for (auto _ : state) {
        void *v = pf_run_with_args(t, (void *)++i);
        if ((intptr_t)v != i + 1)
            state.SkipWithError("wrong value returned");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    pf_task_free(t);
}
BENCHMARK(BM_RunCallReturnYield);

// The same with a tracer attached, which every event runs once.
int idle_tracer(pf_Frame *f)
{
    if (f->state == PF_STATE_ENTER)
        f->state = 1;
    return 0;
}

void BM_RunCallReturnYieldTraced(benchmark::State &state)
{
    pf_Task *t = pf_task_new("bench traced");
    pf_Task *tracer = pf_task_new("bench tracer");
    pf_toplevel_call(tracer, idle_tracer, nullptr, 0);
    pf_run_with_args(tracer, nullptr);
    pf_trace_attach(t, tracer);
    pf_toplevel_call(t, caller_fn, nullptr, 0);
    intptr_t i = 0;
    for (auto _ : state) {
        void *v = pf_run_with_args(t, (void *)++i);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
    pf_task_free(t);
    pf_task_free(tracer);
}
BENCHMARK(BM_RunCallReturnYieldTraced);

} // namespace
