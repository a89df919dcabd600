// The recorder interface board module.
#include "applcatn/mdiqx01.h"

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

void raise(unsigned long line, uint32_t bit)
{
    sys_error_at(line, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, bit);
}

void lock() { e_sv_legacy_lock(sys_server()); }
void unlock() { e_sv_legacy_unlock(sys_server()); }

void send(uint32_t slot, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void send(uint32_t slot, int flags, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    e_rel_free(expmod_send_packet(static_cast<int>(slot), flags, fmt, ap));
    va_end(ap);
}

} // namespace

extern "C" void MDIQX01_init(uint32_t slot)
{
    if (slot >= SYS_SLOT_COUNT || Sys_SlotArray[slot].kind != kKind) {
        raise(__LINE__, ERR_InvalidConnector);
        return;
    }
    auto *b = static_cast<MdiBoard *>(calloc(1, sizeof(MdiBoard)));
    if (!b) {
        raise(__LINE__, ERR_Memory);
        return;
    }
    BoardSlot &s = Sys_SlotArray[slot];
    b->self = b;
    const char *serial = s.row ? e_rel_value(s.row, "serial") : nullptr;
    const char *version = s.row ? e_rel_value(s.row, "version") : nullptr;
    snprintf(b->serial, sizeof b->serial, "%s", serial ? serial : "");
    snprintf(b->version, sizeof b->version, "%s", version ? version : "v?.?");
    s.object = b;
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_INTERFACE_ENABLE=ON");
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=OFF");
    send(slot, EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_RECORD_MODE=%d", 0);
}

extern "C" MdiBoard *MDIQX01_get_board(uint32_t slot)
{
    if (slot >= SYS_SLOT_COUNT) {
        raise(__LINE__, ERR_InvalidConnector);
        return nullptr;
    }
    const BoardSlot &s = Sys_SlotArray[slot];
    auto *b = static_cast<MdiBoard *>(s.object);
    if (s.kind != kKind || !b) {
        raise(__LINE__, ERR_InvalidConnector);
        return nullptr;
    }
    if (b->self != b) {
        sys_error_at(__LINE__, kSource);
        sys_log_mismatch(reinterpret_cast<unsigned long>(b->self), reinterpret_cast<unsigned long>(b));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        return nullptr;
    }
    return b;
}

extern "C" void MDIQX01_get_board_info(uint32_t slot, char *version, char *serial)
{
    MdiBoard *b = MDIQX01_get_board(slot);
    if (!b)
        return;
    if (version)
        memcpy(version, b->version, sizeof b->version);
    if (serial)
        memcpy(serial, b->serial, sizeof b->serial);
}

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
    if (!MDIQX01_get_board(slot))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_RECORD_MODE=%d", static_cast<int>(mode));
    unlock();
}

extern "C" void MDIQX01_dravon_start(uint32_t slot)
{
    if (!MDIQX01_get_board(slot))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=ON");
    e_Relation *r = expmod_sendf(static_cast<int>(slot), 0, "TEST_START");
    unlock();
    const char *e = r ? e_rel_value(r, "ERRNO") : nullptr;
    if (e && strcmp(e, "OK") != 0)
        raise(__LINE__, ERR_BadRequest);
    e_rel_free(r);
}

extern "C" void MDIQX01_dravon_stop(uint32_t slot)
{
    if (!MDIQX01_get_board(slot))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=MDINTF DRAVON_CLOCK=OFF");
    unlock();
}
