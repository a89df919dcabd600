// What every board module does alike (see board.h).
#include "board.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysutls.h"
#include "vbus/e_server.h"

#include <stdarg.h>
#include <stdio.h>

namespace boards {

// Board commands that wait for an answer run between lock() and unlock(), which take and give back
// the system server's legacy lock.
void lock() { e_sv_legacy_lock(sys_server()); }
void unlock() { e_sv_legacy_unlock(sys_server()); }

// Takes the lock only for the length of the yield, so a module that holds no lock can let one pass
// of the server loop run while it waits.
void yield_pass()
{
    e_Server *sv = sys_server();
    e_sv_legacy_lock(sv);
    e_sv_legacy_yield(sv);
    e_sv_legacy_unlock(sv);
}

void start_synchronised(uint32_t mask, uint32_t mode, const RunOps &ops)
{
    sys_set_control(5);
    yield_pass();
    ops.start(mask, mode);
    linux_poke_mpb_serial();
    sys_set_control(4);
}

// The first stop means the mode-2 start begins from stopped boards, and the last stop leaves them
// stopped after the sample.
void sample_zero_channels(uint32_t mask, const RunOps &ops)
{
    ops.stop(mask);
    ops.select(mask, 2);
    start_synchronised(mask, 2, ops);
    ops.sample(mask);
    ops.stop(mask);
}

bool clock_8192() { return sys_test_flags(SYS_OPTIONS, OPT_Clock8192) != 0; }
unsigned long master_clock() { return clock_8192() ? 8192 : 10000; }
// Example: a field of 120 gives 10 on the 8192 Hz clock (120/12) and 12 on the 10000 Hz clock
// (120/10). The integer division drops any remainder.
uint32_t board_divider(uint32_t field) { return field / (clock_8192() ? 12u : 10u); }

void send(uint32_t slot, int flags, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The whole va_list is handed on, so fmt follows printf rules (board.h's format attribute
    // checks it). The answer is freed without being read.
    e_rel_free(expmod_send_packet(static_cast<int>(slot), flags, fmt, ap));
    va_end(ap);
}

bool refused(const e_Relation *answer)
{
    // A missing answer, or one without ERRNO, does not count as refused. Only an ERRNO that is
    // present and not "OK" does.
    const char *e = answer ? e_rel_value(answer, "ERRNO") : nullptr;
    return e && strcmp(e, "OK") != 0;
}

bool selector_ok(uint32_t selector, const char *source, unsigned long line)
{
    if (selector == 1 || selector == 2)
        return true;
    report(source, ERR_BadRequest, line);
    return false;
}

void row_text(const BoardSlot &s, const char *name, char *out, size_t size, const char *fallback)
{
    const char *v = s.row ? e_rel_value(s.row, name) : nullptr;
    // snprintf with "%s" copies at most size-1 bytes and always ends the text, so a long field is
    // cut. A slot without a row gets the fallback.
    snprintf(out, size, "%s", v ? v : fallback);
}

SlotRecord slot_record(uint32_t slot)
{
    SlotRecord s;
    // An out-of-range or unnamed slot returns the default record, with p null and size 0, which a
    // module reads as having no record.
    if (slot >= SYS_SLOT_COUNT || !Sys_SlotArray[slot].name[0])
        return s;
    char file[64];
    // At most SYS_SLOT_NAME_LEN-1 characters of the name are taken, so a name that is not ended
    // cannot run past its field. A longer path is cut at 64 bytes.
    snprintf(file, sizeof file, "\\system\\.%.*s", SYS_SLOT_NAME_LEN - 1, Sys_SlotArray[slot].name);
    if (RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr)) {
        s.p = rdsk_file_data(e);
        s.size = rdsk_file_size(e, RDSK_QUIET, nullptr);
    }
    return s;
}

} // namespace boards
