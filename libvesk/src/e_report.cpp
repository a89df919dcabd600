/*
 * Sends error reports to one process-wide callback held in an atomic, so it can be swapped while
 * reports arrive; with none installed, reports go to stderr.
 */
#include "vesk/e_report.h"

#include <atomic>
#include <cstdio>

namespace {

void unwired(unsigned long line, const char *source, uint32_t flag)
{
    fprintf(stderr, "ERR_@ File %s Line %lu: error 0x%X (no error reporter installed)\n", source ? source : "?", line,
            flag);
}

std::atomic<e_ErrorReporter> g_reporter{unwired};

} // namespace

extern "C" e_ErrorReporter e_set_error_reporter(e_ErrorReporter reporter)
{
    e_ErrorReporter old = g_reporter.exchange(reporter ? reporter : unwired);
    // The fallback comes back as null, so passing the result back in restores it.
    return old == unwired ? nullptr : old;
}

extern "C" void e_report(unsigned long line, const char *source, uint32_t flag)
{
    g_reporter.load()(line, source, flag);
}
