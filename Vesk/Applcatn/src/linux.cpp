// The application's glue to the server on Linux: the error hooks the server reports
// through, a one-pass yield and the processor board's serial signal.
#include "applcatn/app.h"
#include "applcatn/expmod.h"
#include "applcatn/sysflags.h"
#include "vbus/sv_legacy.h"
#include "vesk/bdev.h"

#include <fcntl.h>

namespace {

// The source name that every error report from these hooks carries.
const char kSource[] = "Vesk/Applcatn/Linux";

} // namespace

extern "C" void linux_handle_server_error(int type)
{
    static const struct {
        unsigned long line;
        uint32_t bit;
    } k_types[] = {{32, ERR_BadRequest}, {33, ERR_Internal}, {34, ERR_QueueOverFlow}, {35, ERR_CardException}};
    // Types outside 1 to 4 are ignored. Type 1 picks the first row, so type 3 reports
    // ERR_QueueOverFlow.
    if (type < 1 || type > 4)
        return;
    sys_error_at(k_types[type - 1].line, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, k_types[type - 1].bit);
}

extern "C" void linux_handle_legacy_error(int board_slot, int error_code)
{
    // Legacy errors count only while a run or a preview is under way. Otherwise they are dropped
    // without a log.
    if (!sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted | STAT_Preview))
        return;
    // Codes outside 0 to 5 are logged as unknown and set no flag. Code 0 passes this check, is
    // logged by name and then sets nothing, through the default case.
    if (error_code < 0 || error_code > 5) {
        sys_logf(1, "linux_handle_legacy_error: slot %d, error UNKNOWN(%d)", board_slot, error_code);
        return;
    }
    sys_logf(1, "linux_handle_legacy_error: slot %d, error %s", board_slot, e_sv_legacy_error_name(error_code));
    // A slot outside 0 to 31 would make the shift undefined, so it gives an empty mask: slot 3
    // gives 0x8, slot 40 gives 0.
    const uint32_t slot_bit = board_slot >= 0 && board_slot < 32 ? 1u << board_slot : 0;
    switch (error_code) {
    case 1:
        sys_error_at(74, kSource);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        break;
    case 2:
        sys_error_at(75, kSource);
        sys_log_bad_slots(slot_bit);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_MissedInterrupt);
        break;
    case 3:
        sys_error_at(76, kSource);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_DeviceOverFlow);
        break;
    case 4:
        sys_error_at(77, kSource);
        sys_log_bad_slots(slot_bit);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
        break;
    case 5:
        sys_error_at(78, kSource);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_DeviceOverFlow);
        break;
    default:
        break;
    }
}

extern "C" void linux_yield(void)
{
    e_Server *sv = sys_server();
    // The server is yielded to only when expmod_pass_returns allows it; otherwise this call does
    // nothing.
    if (!expmod_pass_returns(sv))
        return;
    // The yield runs under the legacy lock, which is released right after it.
    e_sv_legacy_lock(sv);
    e_sv_legacy_yield(sv);
    e_sv_legacy_unlock(sv);
}

extern "C" void linux_poke_mpb_serial(void)
{
    int fd = e_dev_open("/dev/vesk/mpbserial/1", O_WRONLY);
    // When the device cannot be opened, no signal is sent and nothing is reported.
    if (fd < 0)
        return;
    // The driver takes any four bytes as the signal; these are the descriptor's value.
    (void)e_dev_write(fd, &fd, sizeof fd);
    e_dev_close(fd);
}
