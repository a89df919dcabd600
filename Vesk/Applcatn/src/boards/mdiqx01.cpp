// The recorder interface board module.
#include "applcatn/mdiqx01.h"
#include "board.h"
#include "recorder.h"

#include "applcatn/expmod.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Mdiqx01";
constexpr uint32_t kKind = 20;

using boards::lock;
using boards::send;
using boards::unlock;

} // namespace

// Builds the board object only when the slot's kind equals kKind. It fills serial and version from
// the slot's rows, with "v?.?" when no version row is found, and stores the object in the slot. It
// then sends three setup commands whose replies are discarded. A kind mismatch returns before any
// command is sent.
extern "C" void MDIQX01_init(uint32_t slot)
{
    auto *b = boards::new_board<MdiBoard>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    s.object = b;
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON");
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=OFF");
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_RECORD_MODE=%d", 0);
}

extern "C" MdiBoard *MDIQX01_get_board(uint32_t slot)
{
    // Yields the slot's board only when its kind equals kKind. Every entry point below treats a
    // null result as a request to do nothing.
    return boards::board_of<MdiBoard>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
}

extern "C" void MDIQX01_get_board_info(uint32_t slot, char *version, char *serial)
{
    MdiBoard *b = MDIQX01_get_board(slot);
    if (!b)
        return;
    boards::board_identity(b, slot, version, serial, nullptr, nullptr);
}

// Both settings go out between one lock() and unlock(), each with EXPMOD_ERROR_RESET and a
// discarded reply. clocks_before_zero is widened to unsigned for %u and divider to unsigned long
// for %lu.
extern "C" void MDIQX01_dravon_set_clock(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider)
{
    if (!MDIQX01_get_board(slot))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET CLOCKS_BEFORE_ZERO=%u", static_cast<unsigned>(clocks_before_zero));
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_SAMPLE_RATE_DIVIDER=%lu",
         static_cast<unsigned long>(divider));
    unlock();
}

extern "C" void MDIQX01_dravon_set_record_mode(uint32_t slot, uint16_t mode)
{
    // Record mode and start go through the shared recorder helpers, only after the board check
    // passes.
    if (MDIQX01_get_board(slot))
        boards::recorder_record_mode(slot, mode);
}

extern "C" void MDIQX01_dravon_start(uint32_t slot)
{
    if (MDIQX01_get_board(slot))
        boards::recorder_start(slot, kSource);
}

extern "C" void MDIQX01_dravon_stop(uint32_t slot)
{
    // Stopping only sends the clock-off command. The record mode set earlier is left as it was.
    if (!MDIQX01_get_board(slot))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=OFF");
    unlock();
}
