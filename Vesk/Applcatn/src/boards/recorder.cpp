// The recorder interface and GPS clock command sequences (see recorder.h).
#include "recorder.h"

#include "board.h"

#include "applcatn/expmod.h"

namespace boards {

// Sets clocks before zero and the sample rate divider first, then turns the interface on last. All
// three commands are sent between one lock() and its unlock().
void recorder_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider)
{
    lock();
    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=MDINTF CLOCKS_BEFORE_ZERO=%u",
         static_cast<unsigned>(clocks_before_zero));
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=%lu",
         static_cast<unsigned long>(divider));
    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON");
    unlock();
}

void recorder_record_mode(uint32_t slot, uint16_t mode)
{
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_RECORD_MODE=%d", static_cast<int>(mode));
    unlock();
}

// The lock is released before the reply is checked, so report() and e_rel_free() run outside it.
// The relation from expmod_sendf is freed whether or not refused() is true. The line argument
// defaults to the caller's line through __builtin_LINE in the header.
void recorder_start(uint32_t slot, const char *source, unsigned long line)
{
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=ON");
    e_Relation *r = expmod_sendf(static_cast<int>(slot), 0, "TEST_START");
    unlock();
    if (refused(r))
        report(source, ERR_BadRequest, line);
    e_rel_free(r);
}

void recorder_stop(uint32_t slot)
{
    lock();
    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=MDINTF DRAVON_CLOCK=OFF");
    unlock();
}

// The clock is stopped before the mode and rates change, and it is turned on again only as the
// last step. The two settings pairs divide evenly: 98304/12 = 8192 and 100000/10 = 10000.
void gps_timing_start(uint32_t slot)
{
    lock();
    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=TIMING CLOCK_RUN=OFF MODE=GPS SYNC_CLOCK_RATE=%lu",
         clock_8192() ? 98304ul : 100000ul);
    send(slot, EXPMOD_DETACHED, "SET LUN=TIMING MASTER_SAMPLE_RATE_DIVIDER=%lu", clock_8192() ? 12ul : 10ul);
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=TIMING CLOCK_RUN=ON");
    unlock();
}

// A quick stop only drops EXPMOD_ERROR_RESET from both commands. Either way, the drive mode
// changes before the clock stops.
void gps_timing_stop(uint32_t slot, uint16_t quick)
{
    const int flags = quick ? EXPMOD_DETACHED : EXPMOD_DETACHED | EXPMOD_ERROR_RESET;
    lock();
    send(slot, flags, "SET LUN=TIMING MODE=GPS_NO_DRIVE");
    send(slot, flags, "SET LUN=TIMING CLOCK_RUN=OFF");
    unlock();
}

} // namespace boards
