// Text commands of the board modules over the expansion-board command channel of a slot.
#include "applcatn/expmod.h"

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/sv_expmod2.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// The name given with the line number to sys_error_at in every report from this file.
const char kSource[] = "Vesk/Applcatn/Expmod";
// The wait compares whole seconds and gives up once the difference exceeds 10, so a command gets
// between 10 and 11 seconds.
constexpr long kCommandWaitSeconds = 10;
// Each try ends with a 10 ms sleep, so the idle wait gives up after at least about one second.
constexpr int kIdleTries = 100;

long now_seconds()
{
    struct timeval tv;
    e_sv_gettime(&tv);
    return static_cast<long>(tv.tv_sec);
}

void raise(unsigned long line, uint32_t bit)
{
    sys_error_at(line, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, bit);
}

} // namespace

extern "C" int expmod_pass_returns(e_Server *sv)
{
    // On the main thread a pass waits in select until a descriptor is ready; only the loop
    // timer guarantees that one will be. Without it (a server started with -notimer, or
    // the application driven without its server loop) a pass could wait for ever.
    return sv && (sv->loop_timer >= 0 || !pthread_equal(pthread_self(), sv->main_thread));
}

extern "C" e_Relation *expmod_send_packet(int slot, int flags, const char *fmt, va_list ap)
{
    e_Server *sv = sys_server();
    if (slot < 0 || slot >= SYS_SLOT_COUNT || !sv) {
        sys_logf(1, "expmod_send_packet: no board slot %d or no server", slot);
        raise(__LINE__, ERR_BadRequest);
        return nullptr;
    }
    int id = Sys_SlotArray[slot].client;
    char buf[1024];
    va_list copy;
    // The first vsnprintf consumes its va_list, and ap must stay intact for the second formatting
    // into a larger buffer, so the first pass works on a copy.
    va_copy(copy, ap);
    int len = vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    char *text = buf;
    // A length of 1024 or more means buf was truncated; the text is formatted again into a heap
    // buffer of len + 1 bytes, so a 1500-character command gets 1501 bytes.
    if (len >= static_cast<int>(sizeof buf)) {
        text = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
        if (text)
            vsnprintf(text, static_cast<size_t>(len) + 1, fmt, ap);
    }
    if (len < 0 || !text) {
        raise(__LINE__, ERR_Memory);
        return nullptr;
    }
    e_Relation *result = nullptr;
    // The legacy lock is held from the send until the response is taken or released, with
    // e_sv_legacy_yield called between checks.
    e_sv_legacy_lock(sv);
    int port = sv_expmod2_send_command(sv, id, static_cast<unsigned>(flags), text);
    // A port of 0 means nothing was sent, so there is nothing to wait for and the result stays
    // null.
    if (port == 0) {
        sys_logf(1, "expmod_send_packet: slot %d: no control port for:\n%s", slot, text);
        raise(__LINE__, ERR_Internal);
    } else if (!(flags & EXPMOD_DETACHED)) {
        long start = now_seconds();
        bool done = true;
        while (!sv_expmod2_request_done(sv, id, port)) {
            if (now_seconds() - start > kCommandWaitSeconds) {
                sys_logf(1, "expmod_send_packet: timed out (%d seconds) sending packet:\n%s",
                         static_cast<int>(kCommandWaitSeconds), text);
                sys_error_at(76, kSource);
                sys_log_bad_slots(1u << slot);
                sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
                // Only reached while the error cannot end the run: the late response
                // then frees the port.
                sv_expmod2_cancel_request(sv, id, port);
                done = false;
                break;
            }
            e_sv_legacy_yield(sv);
        }
        if (done) {
            // With EXPMOD_DISCARD the response is released here and the caller gets null even on
            // success.
            if (flags & EXPMOD_DISCARD)
                sv_expmod2_release_request(sv, id, port);
            else
                result = sv_expmod2_take_response(sv, id, port);
        }
    }
    e_sv_legacy_unlock(sv);
    // Only a heap copy is freed; buf lives on the stack.
    if (text != buf)
        free(text);
    return result;
}

extern "C" e_Relation *expmod_sendf(int slot, int flags, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    e_Relation *r = expmod_send_packet(slot, flags, fmt, ap);
    va_end(ap);
    return r;
}

// Every try checks each expmod2 client for pending requests, and the last pending id found is kept
// so the time-out report can name its slot.
extern "C" void expmod_wait_idle(void)
{
    e_Server *sv = sys_server();
    if (!sv)
        return;
    int last = -1;
    e_sv_legacy_lock(sv);
    for (int tries = 0; tries < kIdleTries; tries++) {
        bool pending = false;
        for (int id = 0; id < sv->nclients; id++) {
            if (sv_expmod2_is_expmod2_client(sv, id) && sv_expmod2_requests_pending(sv, id)) {
                pending = true;
                last = id;
            }
        }
        // This yields only when expmod_pass_returns says a pass cannot block for ever; otherwise
        // only the sleep passes time.
        if (expmod_pass_returns(sv))
            e_sv_legacy_yield(sv);
        e_sv_msleep(10);
        // The yield and sleep run before this check, so even an idle server costs one 10 ms sleep.
        if (!pending) {
            e_sv_legacy_unlock(sv);
            return;
        }
    }
    // Reaching here means the final try still found requests pending, so last is the highest
    // pending client id from that try.
    e_Client *c = e_sv_client(sv, last);
    int slot = c ? c->board_slot : -1;
    e_sv_legacy_unlock(sv);
    if (c) {
        sys_error_at(127, kSource);
        // The range check keeps the shift within the 32-bit slot mask.
        if (slot >= 0 && slot < SYS_SLOT_COUNT)
            sys_log_bad_slots(1u << slot);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
    } else {
        sys_error_at(129, kSource);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
    }
}
