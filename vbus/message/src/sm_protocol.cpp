// The smart module byte protocol: echoed bytes, command framing, CRC-16, votes, detection
// and the reads of a module's identity and data.
#include "vbus/sm.h"
#include "vbus/sv_expmod2.h"

#include "vbus/pf_steps.h"

#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

// Passed with __LINE__ to every raise and bad-state report in this file.
static const char SM_SOURCE[] = "vbus/message/sm.c";

// Handlers match exceptions by these names; D_CATCH_ATTEMPT tells them apart with strcmp.
const char SM_TIMED_OUT[] = "Timed out";
const char SM_BAD_ECHO[] = "Bad echo";
const char SM_COMMAND_ERROR[] = "Command error";
const char SM_BAD_CRC[] = "Bad CRC";
const char SM_VOTING_FAILED[] = "Voting failed";
const char SM_UNEXPECTED[] = "Unexpected call reason";
const char SM_ABORT_DETECTION[] = "Please abort detection";
// Raised and caught only within sm_detect, to move on to the next attempt.
static const char SM_KEEP_TRYING[] = "keep trying";

// ---- plain functions ----

extern "C" uint16_t sm_crc16(const void *bytes, int count)
{
    // The reflected CRC-16 with polynomial 0xA001, starting at 0xFFFF and with no final inversion.
    // A count of 0 gives 0xFFFF.
    const unsigned char *p = (const unsigned char *)bytes;
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < count; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    return crc;
}

extern "C" void sm_byte_packet(int sm_id, unsigned char byte, unsigned char out[6])
{
    // The six bytes are 3, 0, the port in little-endian order, the data byte and 0. The port
    // 0x7E00 + sm_id is the one detection sets as EXTERNAL_MODULE_PORT; sm_id 2 gives the bytes 02
    // 7E.
    unsigned port = 0x7E00u + (unsigned)sm_id;
    out[0] = 3;
    out[1] = 0;
    out[2] = (unsigned char)(port & 0xFF);
    out[3] = (unsigned char)(port >> 8);
    out[4] = byte;
    out[5] = 0;
}

// Writes names and values in turn, each as a 2-byte little-endian length followed by its text, and
// ends with FF FF. Stops at the first empty name or the first field that does not fit. Returns the
// bytes used, or 0 when the buffer is null or smaller than 2.
extern "C" int sm_pack_relation(const e_Relation *r, unsigned char *buffer, int size)
{
    if (!buffer || size < 2)
        return 0;
    int at = 0;
    for (int i = 0; r && i < r->count; i++) {
        const e_Parameter &p = r->params[i];
        if (p.name_len == 0)
            break;
        const struct {
            const char *text;
            int len;
        } fields[2] = {{e_rel_idx_name(r, i), p.name_len}, {e_rel_idx_value(r, i), p.value_len}};
        bool stop = false;
        for (const auto &fd : fields) {
            // Each field, then room for the end mark.
            if (fd.len > 0xFFFE || (long)at + 2 + fd.len + 2 > (long)size) {
                stop = true;
                break;
            }
            buffer[at] = (unsigned char)(fd.len & 0xFF);
            buffer[at + 1] = (unsigned char)(fd.len >> 8);
            memcpy(buffer + at + 2, fd.text, (size_t)fd.len);
            at += 2 + fd.len;
        }
        if (stop)
            break;
    }
    // The end mark always fits, because each accepted field left 2 bytes free and size is at least
    // 2.
    buffer[at] = 0xFF;
    buffer[at + 1] = 0xFF;
    return at + 2;
}

// The reverse of sm_pack_relation(): the bytes 02 00 'a' 'b' 01 00 'x' FF FF give the pair ab = x.
// Reading stops at FF FF or when fewer than 2 bytes remain. A length that runs past the end is cut
// to what remains.
extern "C" e_Relation *sm_unpack_relation(const unsigned char *bytes, int count)
{
    e_Relation *r = e_rel_new(1, 1024);
    if (!r)
        return nullptr;
    int at = 0, idx = 0;
    bool name = true;
    while (bytes && at + 2 <= count) {
        int len = bytes[at] | (bytes[at + 1] << 8);
        if (len == 0xFFFF)
            break;
        at += 2;
        if (len > count - at)
            len = count - at;
        const char *text = (const char *)bytes + at;
        if (name) {
            if (!e_rel_add_name(&r, idx, text, len))
                return nullptr;
        } else {
            if (!e_rel_add_value(&r, idx, text, len))
                return nullptr;
            // The index moves on only after a value, so a name and its value share an index.
            idx++;
        }
        name = !name;
        at += len;
    }
    return r;
}

extern "C" int sm_format_relation(const e_Relation *r, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    int at = 0;
    buffer[0] = 0;
    for (int i = 0; r && i < r->count; i++) {
        const e_Parameter &p = r->params[i];
        long need = (long)p.name_len + 1 + p.value_len + 1;
        // A pair is written only when it fits together with the final NUL. Example: a = 1 needs 4
        // bytes and writes "a=1\n".
        if (at + need + 1 > size)
            break;
        at += snprintf(buffer + at, (size_t)(size - at), "%.*s=%.*s\n", p.name_len, e_rel_idx_name(r, i),
                       p.value_len, e_rel_idx_value(r, i));
    }
    // The count includes the NUL: the single line above returns 5.
    return at + 1;
}

extern "C" e_Relation *sm_parse_relation(const char *text, int length)
{
    return e_rel_split_string(text, length, "=", "\n", nullptr, 1);
}

// Two equal values out of three win, and the odd one is traced as voted out. Example: 5, 5, 7
// gives 5. Three different values give 0 and leave out unchanged.
extern "C" int sm_vote_values(pf_Frame *f, const char *name, unsigned one, unsigned two, unsigned three,
                              unsigned *out)
{
    if (one == two && two == three) {
        *out = one;
        return 1;
    }
    if (one == two) {
        if (f)
            pf_trace_output(f, 1, "a->three (%x) voted out for %s, rest = %x.", three, name, one);
        *out = one;
        return 1;
    }
    if (one == three) {
        if (f)
            pf_trace_output(f, 1, "a->two (%x) voted out for %s, rest = %x.", two, name, one);
        *out = one;
        return 1;
    }
    if (two == three) {
        if (f)
            pf_trace_output(f, 1, "a->one (%x) voted out for %s, rest = %x.", one, name, two);
        *out = two;
        return 1;
    }
    if (f)
        pf_trace_output(f, 1, "Voting for %s failed!  values = {%x, %x, %x}.", name, one, two, three);
    return 0;
}

// ---- bytes ----

enum { S_RESUME = 1, S_GOT, S_SENT, S_STATUS, S_EXT1, S_EXT2, S_BODY, S_BYTE, S_DONE };

namespace {
struct GetByteLocals {
    // Stays -1 until a byte arrives, which is how the end of the wait is recognised.
    int byte;
    // Tick events seen while waiting, compared against the caller's timeout.
    int ticks;
};
}  // namespace

// A resumable step: each run reads the event code in run_args. Tick events count toward the
// timeout, and a byte event carries the byte, which is returned. A byte seen on a run wins over
// the timeout on that run.
extern "C" int sm_get_byte(pf_Frame *f)
{
    sm_ByteArgs *a = (sm_ByteArgs *)f->args;
    pf_Task *t = f->task;
    GetByteLocals *l = pf_step_locals<GetByteLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        l->byte = -1;
        break;
    case S_RESUME: {
        intptr_t v = (intptr_t)t->run_args;
        if (v >= SM_RUN_TICK && v < SM_RUN_BYTE) {
            l->ticks++;
        } else if (v >= SM_RUN_BYTE && v < SM_RUN_LIMIT) {
            l->byte = (int)(v & 0xFFFF);
        } else if (v >= SM_RUN_TICK || v < 0) {
            pf_raise(f, SM_UNEXPECTED, (void *)v, SM_SOURCE, __LINE__);
            return 0;
        }
        break;
    }
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
    if (l->byte >= 0) {
        pf_trace_output(f, 8, "Got %02x.", l->byte);
        pf_step_return(t, l->byte);
        return 0;
    }
    // Example: with a timeout of 8, the eighth tick without a byte raises SM_TIMED_OUT.
    if (l->ticks >= a->timeout) {
        pf_raise(f, SM_TIMED_OUT, nullptr, SM_SOURCE, __LINE__);
        return 0;
    }
    pf_trace_output(f, 8, "Waiting for byte (timeout in %d).", a->timeout - l->ticks);
    // Setting the state and returning parks the frame until the next event resumes it.
    f->state = S_RESUME;
    return 0;
}

// Sends one byte in its packet, then reads the next byte with the same timeout. That byte must
// equal the low 8 bits sent; otherwise SM_BAD_ECHO is raised with the echo as its data.
extern "C" int sm_send_byte_check_echo(pf_Frame *f)
{
    sm_ByteArgs *a = (sm_ByteArgs *)f->args;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER: {
        unsigned char pkt[6];
        sm_byte_packet(a->sm_id, (unsigned char)a->byte, pkt);
        e_sv_write(a->server, a->client_id, pkt, 6);
        pf_trace_output(f, 8, "Waiting for echo of byte sent (%02x).", a->byte & 0xFF);
        pf_step_call(t, sm_get_byte, *a, S_GOT);
        return 0;
    }
    case S_GOT: {
        int echo = (int)f->returned;
        pf_trace_output(f, 8, "Got %02x as echo.", echo);
        if (echo != (a->byte & 0xFF)) {
            pf_raise(f, SM_BAD_ECHO, (void *)(intptr_t)echo, SM_SOURCE, __LINE__);
            return 0;
        }
        pf_step_return(t, 0);
        return 0;
    }
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
}

// Returns after a->ticks tick events and ignores every other event. A count of 0 or below returns
// on entry.
extern "C" int sm_wait(pf_Frame *f)
{
    sm_WaitArgs *a = (sm_WaitArgs *)f->args;
    pf_Task *t = f->task;
    int *count = pf_step_locals<int>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        break;
    case S_RESUME: {
        intptr_t v = (intptr_t)t->run_args;
        if (v >= SM_RUN_TICK && v < SM_RUN_BYTE)
            (*count)++;
        break;
    }
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
    if (*count >= a->ticks) {
        pf_step_return(t, 0);
        return 0;
    }
    f->state = S_RESUME;
    return 0;
}

// ---- command framing ----

namespace {
struct CommandLocals {
    // Index of the byte being sent, then reset to index the response.
    int i;
    int status;
    int length;
    // Low byte of an extended length, held until the high byte arrives.
    int low;
    unsigned char *buf;
};
}  // namespace

static sm_ByteArgs byte_args(const sm_CommandArgs *a, int byte)
{
    return sm_ByteArgs{a->server, a->client_id, a->sm_id, byte, a->timeout};
}

// Sends the request byte by byte, each echo-checked. Then reads a byte whose high nibble is the
// status and whose low nibble is the length; a length of 0xF means two more bytes carry a 16-bit
// little-endian length. The response bytes go to *response, and the status is returned.
extern "C" int sm_do_command(pf_Frame *f)
{
    sm_CommandArgs *a = (sm_CommandArgs *)f->args;
    pf_Task *t = f->task;
    CommandLocals *l = pf_step_locals<CommandLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_trace_output(f, 4, "Starting command.");
        // The outputs are cleared first, so a caller sees null and 0 if the command raises before
        // it finishes.
        if (a->response)
            *a->response = nullptr;
        if (a->response_length)
            *a->response_length = 0;
        l->i = 0;
        [[fallthrough]];
    case S_SENT:
        // Entering falls through with i at 0; each return from an echo moves on to the next byte.
        if (f->state == S_SENT)
            l->i++;
        if (l->i < a->request_length) {
            pf_trace_output(f, 6, "Sending byte %d (of %d) of request.", l->i + 1, a->request_length);
            pf_step_call(t, sm_send_byte_check_echo, byte_args(a, a->request[l->i]), S_SENT);
            return 0;
        }
        pf_trace_output(f, 6, "Reading status/length byte.");
        pf_step_call(t, sm_get_byte, byte_args(a, 0), S_STATUS);
        return 0;
    case S_STATUS: {
        int b = (int)f->returned;
        // Example: 0x35 gives status 3 and 5 bytes; 0x0F gives status 0 and an extended length.
        l->status = (b >> 4) & 0xF;
        l->length = b & 0xF;
        if (l->length == 0xF) {
            pf_trace_output(f, 6, "Reading extended length.");
            pf_step_call(t, sm_get_byte, byte_args(a, 0), S_EXT1);
            return 0;
        }
        goto body;
    }
    case S_EXT1:
        l->low = (int)f->returned & 0xFF;
        pf_step_call(t, sm_get_byte, byte_args(a, 0), S_EXT2);
        return 0;
    case S_EXT2:
        // Example: low 0x34 and high 0x01 give 0x134, which is 308 bytes.
        l->length = l->low | (((int)f->returned & 0xFF) << 8);
        goto body;
    case S_BYTE:
        l->buf[l->i++] = (unsigned char)f->returned;
        goto next_byte;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
body:
    l->i = 0;
    // A length of 0 allocates no buffer and reads nothing more.
    if (l->length > 0) {
        l->buf = (unsigned char *)calloc(1, (size_t)l->length);
        if (!l->buf) {
            pf_raise(f, SM_COMMAND_ERROR, nullptr, SM_SOURCE, __LINE__);
            return 0;
        }
        // The buffer is the frame's until it is handed over.
        pf_cleanup_add(f, l->buf, free);
    }
next_byte:
    if (l->i < l->length) {
        pf_trace_output(f, 6, "Reading byte %d (of %d) of response.", l->i + 1, l->length);
        pf_step_call(t, sm_get_byte, byte_args(a, 0), S_BYTE);
        return 0;
    }
    // The buffer is taken off the frame's cleanup before it changes hands, so the frame does not
    // free what the caller now owns.
    if (l->buf)
        pf_cleanup_remove(f, l->buf, free);
    if (a->response)
        *a->response = l->buf;
    else
        free(l->buf);
    if (a->response_length)
        *a->response_length = l->length;
    l->buf = nullptr;
    pf_step_return(t, l->status);
    return 0;
}

namespace {
struct SwitchLocals {
    // The request lives in the frame's locals because sm_do_command reads it across several
    // resumes.
    unsigned char req[2];
    unsigned char *resp;
    int len;
};
}  // namespace

// Sends a two-byte command and its argument and discards the response. A nonzero status raises
// SM_COMMAND_ERROR with the status as its data.
extern "C" int sm_set_switch(pf_Frame *f)
{
    sm_SwitchArgs *a = (sm_SwitchArgs *)f->args;
    pf_Task *t = f->task;
    SwitchLocals *l = pf_step_locals<SwitchLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        l->req[0] = (unsigned char)a->command;
        l->req[1] = (unsigned char)a->argument;
        pf_step_call(t, sm_do_command,
                     sm_CommandArgs{a->server, a->client_id, a->sm_id, l->req, 2, &l->resp, &l->len, SM_TIMEOUT},
                     S_DONE);
        return 0;
    case S_DONE: {
        int status = (int)f->returned;
        free(l->resp);
        l->resp = nullptr;
        if (status != 0) {
            pf_raise(f, SM_COMMAND_ERROR, (void *)(intptr_t)status, SM_SOURCE, __LINE__);
            return 0;
        }
        pf_step_return(t, 0);
        return 0;
    }
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
}

// Catch states are numbered above PF_STATE_CATCH.
enum { S_LED_CATCH = PF_STATE_CATCH + 1 };

// Sets the LED switch with command 0x6A. A command error is swallowed and counts as success;
// timeouts and bad echoes still reach the caller.
extern "C" int sm_led(pf_Frame *f)
{
    sm_SwitchArgs *a = (sm_SwitchArgs *)f->args;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER: {
        pf_handler_push(f, SM_COMMAND_ERROR, S_LED_CATCH);
        sm_SwitchArgs s = *a;
        s.command = 0x6A;
        pf_step_call(t, sm_set_switch, s, S_DONE);
        return 0;
    }
    case S_DONE:
        // Removes the handler pushed on entry. When it returns nonzero, this step ends without
        // returning a value.
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(t, 0);
        return 0;
    case S_LED_CATCH:
        pf_exception_pop(f);
        pf_step_return(t, 0);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
}

// ---- status, CRCs and data ----

static const unsigned char k_req_a[] = {'a'};
static const unsigned char k_req_m[] = {'m'};
static const unsigned char k_req_n[] = {'n'};
static const unsigned char k_req_o[] = {'o'};
// Used by sm_read_data for the factory data (b) and the user data (c). Both carry four more bytes,
// sent as they stand.
static const unsigned char k_req_b[] = {'b', 0x00, 0x00, 0xFF, 0xFF};
static const unsigned char k_req_c[] = {'c', 0x00, 0x00, 0xFF, 0xFF};

// Copies the module's connection fields into a command's arguments.
static sm_CommandArgs command_args(const sm_ModuleArgs *a, const unsigned char *req, int len, unsigned char **resp,
                                   int *rlen, int timeout)
{
    return sm_CommandArgs{a->server, a->client_id, a->sm_id, req, len, resp, rlen, timeout};
}

namespace {
struct CrcLocals {
    // Number of replies collected so far, out of three.
    int k;
    // Three copies of the four reply fields, voted on field by field.
    unsigned copies[3][4];
    unsigned char *resp;
    int len;
};
}  // namespace

// Asks three times for status and CRCs and votes each field; any failed vote raises SM_BAD_CRC. It
// then drops cached code text, factory data and user data whose CRC changed, so sm_read_data reads
// them again.
extern "C" int sm_detect_crc(pf_Frame *f)
{
    sm_ModuleArgs *a = (sm_ModuleArgs *)f->args;
    pf_Task *t = f->task;
    CrcLocals *l = pf_step_locals<CrcLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_trace_output(f, 4, "Sending CRC/Status requests.");
        l->k = 0;
        pf_step_call(t, sm_do_command, command_args(a, k_req_a, 1, &l->resp, &l->len, a->timeout), S_GOT);
        return 0;
    case S_GOT: {
        int status = (int)f->returned;
        unsigned char *r = l->resp;
        // The reply is taken out of the locals first, so the unroll branch cannot free it a second
        // time.
        l->resp = nullptr;
        // A short reply is a failed command: nothing is read beyond what came.
        if (status != 0 || l->len < 7) {
            free(r);
            pf_raise(f, SM_COMMAND_ERROR, (void *)(intptr_t)status, SM_SOURCE, __LINE__);
            return 0;
        }
        unsigned *c = l->copies[l->k];
        c[0] = r[0];
        // Each CRC is little-endian: r[1] = 0x34 and r[2] = 0x12 give 0x1234.
        c[1] = (unsigned)(r[1] | (r[2] << 8));
        c[2] = (unsigned)(r[3] | (r[4] << 8));
        c[3] = (unsigned)(r[5] | (r[6] << 8));
        free(r);
        if (++l->k < 3) {
            pf_step_call(t, sm_do_command, command_args(a, k_req_a, 1, &l->resp, &l->len, a->timeout), S_GOT);
            return 0;
        }
        static const char *const names[4] = {"status", "code_crc", "factory_crc", "user_crc"};
        unsigned v[4];
        for (int i = 0; i < 4; i++) {
            if (!sm_vote_values(f, names[i], l->copies[0][i], l->copies[1][i], l->copies[2][i], &v[i])) {
                pf_raise(f, SM_BAD_CRC, nullptr, SM_SOURCE, __LINE__);
                return 0;
            }
        }
        sm_Module *m = a->module;
        m->status = (int)v[0];
        // A CRC that differs from the cached one clears that item, and sm_read_data refetches
        // every item left null.
        if (v[1] != m->code_crc) {
            free(m->code_version);
            free(m->code_build_date);
            m->code_version = m->code_build_date = nullptr;
        }
        if (v[2] != m->factory_crc) {
            free(m->factory_data);
            m->factory_data = nullptr;
            m->factory_length = 0;
            m->factory = e_rel_free(m->factory);
        }
        if (v[3] != m->user_crc) {
            free(m->user_data);
            m->user_data = nullptr;
            m->user_length = 0;
            m->user = e_rel_free(m->user);
        }
        // The new CRCs are stored only after the comparisons, which need the old values.
        m->code_crc = (uint16_t)v[1];
        m->factory_crc = (uint16_t)v[2];
        m->user_crc = (uint16_t)v[3];
        pf_step_return(t, 0);
        return 0;
    }
    case PF_STATE_UNROLL:
        // A reply still held when the frame is torn down is freed here.
        free(l->resp);
        l->resp = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
}

namespace {
struct ReadLocals {
    // Set once the LED has been switched on, so it is switched on only once.
    int led_on;
    unsigned char *resp;
    int len;
    // Holds the n reply while the o reply is read.
    unsigned char *resp_n;
    int len_n;
};
}  // namespace

enum { R_NEXT = 1, R_M, R_N, R_O, R_B, R_C, R_OFF };

// Returns a NUL-terminated copy; a length of 0 gives an empty string.
static char *text_of(const unsigned char *bytes, int len)
{
    char *s = (char *)malloc((size_t)len + 1);
    if (!s)
        return nullptr;
    if (len > 0)
        memcpy(s, bytes, (size_t)len);
    s[len] = 0;
    return s;
}

// After every reply, the block at the end picks the first missing item, in this order: code
// version, build date, factory data, user data. The LED goes on before the first read and off once
// nothing is missing; then 0 is returned.
extern "C" int sm_read_data(pf_Frame *f)
{
    sm_ModuleArgs *a = (sm_ModuleArgs *)f->args;
    pf_Task *t = f->task;
    ReadLocals *l = pf_step_locals<ReadLocals>(f);
    sm_Module *m = a->module;
    // The returned value is read before the switch. It is a status only in the states resumed from
    // sm_do_command.
    int status = (int)f->returned;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_trace_output(f, 2, "Reading all uncached data.");
        break;
    case R_NEXT:
        break;
    case R_M:
        if (status != 0)
            goto command_error;
        // If the copy fails, code_version stays null and the next pass asks for it again.
        m->code_version = text_of(l->resp, l->len);
        free(l->resp);
        l->resp = nullptr;
        pf_trace_output(f, 2, "Code version is \"%s\".", m->code_version ? m->code_version : "");
        break;
    case R_N:
        if (status != 0)
            goto command_error;
        l->resp_n = l->resp;
        l->len_n = l->len;
        l->resp = nullptr;
        pf_step_call(t, sm_do_command, command_args(a, k_req_o, 1, &l->resp, &l->len, a->timeout), R_O);
        return 0;
    case R_O: {
        if (status != 0)
            goto command_error;
        char *o = text_of(l->resp, l->len), *n = text_of(l->resp_n, l->len_n);
        // The build date is the o text, a space, then the n text; if either copy fails it stays
        // null and is read again.
        m->code_build_date = (o && n) ? e_strdupf("%s %s", o, n) : nullptr;
        free(o);
        free(n);
        free(l->resp);
        free(l->resp_n);
        l->resp = l->resp_n = nullptr;
        pf_trace_output(f, 2, "Code build date is \"%s\".", m->code_build_date ? m->code_build_date : "");
        break;
    }
    case R_B:
    case R_C: {
        bool factory = f->state == R_B;
        // Data reads accept status 10 as well as 0.
        if (status != 0 && status != 10)
            goto command_error;
        // Bit value 2 of the status enables the CRC check of factory data, and bit value 4 that of
        // user data; when the bit is clear, no check is made.
        if (m->status & (factory ? 2 : 4)) {
            uint16_t crc = sm_crc16(l->resp, l->len);
            uint16_t stored = factory ? m->factory_crc : m->user_crc;
            if (crc != stored) {
                pf_trace_output(f, 1, "CRC (%x) for received %s data does not match stored CRC (%x)", crc,
                                factory ? "factory" : "user", stored);
                pf_raise(f, SM_BAD_CRC, (void *)(intptr_t)crc, SM_SOURCE, __LINE__);
                return 0;
            }
        }
        unsigned char *data = l->resp;
        int len = l->len;
        l->resp = nullptr;
        // An empty reply is stored as FF FF, which unpacks to an empty relation and leaves the
        // pointer non-null, so the item is not read again. If that allocation fails, the item
        // stays null and is retried.
        if (!data || len == 0) {
            free(data);
            data = (unsigned char *)malloc(2);
            if (data) {
                data[0] = data[1] = 0xFF;
                len = 2;
            } else {
                len = 0;
            }
        }
        e_Relation *rel = sm_unpack_relation(data, len);
        if (factory) {
            m->factory_data = data;
            m->factory_length = len;
            m->factory = rel;
        } else {
            m->user_data = data;
            m->user_length = len;
            m->user = rel;
        }
        pf_trace_output(f, 2, "%s data is %d bytes.", factory ? "Factory" : "User", len);
        break;
    }
    case R_OFF:
        pf_trace_output(f, 2, "All data are up to date.");
        pf_step_return(t, 0);
        return 0;
    case PF_STATE_UNROLL:
        // Both replies that may be held are freed when the frame is torn down.
        free(l->resp);
        free(l->resp_n);
        l->resp = l->resp_n = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
    // What is still missing, in order; the LED goes on before the first read.
    {
        const unsigned char *req = nullptr;
        int len = 0, resume = 0;
        if (!m->code_version) {
            pf_trace_output(f, 2, "Reading code version.");
            req = k_req_m, len = 1, resume = R_M;
        } else if (!m->code_build_date) {
            pf_trace_output(f, 2, "Reading code build date.");
            req = k_req_n, len = 1, resume = R_N;
        } else if (!m->factory_data) {
            pf_trace_output(f, 2, "Reading factory data.");
            req = k_req_b, len = 5, resume = R_B;
        } else if (!m->user_data) {
            pf_trace_output(f, 2, "Reading user data.");
            req = k_req_c, len = 5, resume = R_C;
        }
        // The LED step resumes at R_NEXT, which runs this selection again with led_on set.
        if (req && !l->led_on) {
            l->led_on = 1;
            pf_step_call(t, sm_led, sm_SwitchArgs{a->server, a->client_id, a->sm_id, 0x6A, 1}, R_NEXT);
            return 0;
        }
        if (req) {
            pf_step_call(t, sm_do_command, command_args(a, req, len, &l->resp, &l->len, a->timeout), resume);
            return 0;
        }
        // The LED is switched off even when nothing was missing on entry and it was never switched
        // on.
        pf_step_call(t, sm_led, sm_SwitchArgs{a->server, a->client_id, a->sm_id, 0x6A, 0}, R_OFF);
        return 0;
    }
command_error:
    // The command status goes out as the exception's data.
    pf_raise(f, SM_COMMAND_ERROR, (void *)(intptr_t)status, SM_SOURCE, __LINE__);
    return 0;
}

// ---- board commands of the detection ----

namespace {
struct ExpmodLocals {
    // Port of the board command in flight; 0 from the send means there is nothing to wait for.
    int port;
    // Set while a response is awaited, so an unroll cancels only a live request.
    int outstanding;
};
}  // namespace

// Sends a text command to the board and registers sm_tick_hook with this task for the response. It
// returns the response relation, which the detection states free, or 0 when the send gave no port.
// A null command is sent as an empty string.
extern "C" int sm_expmod_command(pf_Frame *f)
{
    sm_ExpmodArgs *a = (sm_ExpmodArgs *)f->args;
    pf_Task *t = f->task;
    ExpmodLocals *l = pf_step_locals<ExpmodLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        l->port = sv_expmod2_send_command(a->server, a->client_id, 0, a->command ? a->command : "");
        if (l->port == 0) {
            pf_step_return(t, 0);
            return 0;
        }
        l->outstanding = 1;
        sv_expmod2_add_response_hook(a->server, a->client_id, l->port, sm_tick_hook, t, 0);
        f->state = S_RESUME;
        return 0;
    case S_RESUME: {
        // Returning without changing the state keeps the frame waiting at S_RESUME.
        if (!sv_expmod2_request_done(a->server, a->client_id, l->port))
            return 0;
        e_Relation *r = sv_expmod2_take_response(a->server, a->client_id, l->port);
        l->outstanding = 0;
        pf_step_return(t, (intptr_t)r);
        return 0;
    }
    case PF_STATE_UNROLL:
        // The command text handed over by detect_cmd is freed here.
        free(a->command);
        a->command = nullptr;
        // A module whose client is going away has nothing left to cancel on.
        if (l->outstanding && e_sv_client(a->server, a->client_id) && e_sv_client(a->server, a->client_id)->sm_table)
            sv_expmod2_cancel_request(a->server, a->client_id, l->port);
        l->outstanding = 0;
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
}

// ---- detection ----

namespace {
struct DetectLocals {
    // Number of the attempt in progress, starting at 0.
    int attempt;
    // Sets the attempt limit as tries / 8 + 2.
    int tries;
    float old_v;
    float cur_v;
    // Set when detection lowered the voltage, so the unroll puts old_v back.
    int restore;
    // Set once the module port is enabled, so the unroll disables it if nothing was found.
    int enabled;
    // Timeouts of the second read, counted across attempts.
    int monitor;
    // Set when the voltage was raised to 4, which gives 50 tries.
    int raised;
    struct timeval start;
    // Extra bytes read after a bad echo, at most 10.
    int extra;
};
}  // namespace

enum {
    D_PRESENT_OK = 1,
    D_OLD_V,
    D_SET4,
    D_PORT,
    D_ENABLED,
    D_SENT00,
    D_GOT_AGAIN,
    D_IN_APP,
    D_MON_SET,
    D_EXTRA,
    D_CATCH_PRESENT = PF_STATE_CATCH + 10,
    D_CATCH_ATTEMPT = PF_STATE_CATCH + 11,
    D_CATCH_INNER = PF_STATE_CATCH + 12,
    D_CATCH_EXTRA = PF_STATE_CATCH + 13
};

// The text is given to sm_expmod_command, which frees it when its frame unrolls.
static void detect_cmd(pf_Frame *f, const sm_ModuleArgs *a, int resume, char *text)
{
    pf_step_call(f->task, sm_expmod_command, sm_ExpmodArgs{a->server, a->client_id, text}, resume);
}

static void detect_attempt(pf_Frame *f, const sm_ModuleArgs *a, DetectLocals *l)
{
    pf_Task *t = f->task;
    // With 50 tries the limit is 50/8 + 2 = 8, so attempts 0 to 8 run; with 6 tries it is 2, so
    // three attempts run.
    if (l->attempt > l->tries / 8 + 2) {
        pf_trace_output(f, 4, "no working smart module present\n");
        pf_step_return(t, 0);
        return;
    }
    // Every failure of an attempt lands in D_CATCH_ATTEMPT. These handlers are pushed per attempt
    // and popped in detect_next_attempt.
    pf_handler_push(f, SM_TIMED_OUT, D_CATCH_ATTEMPT);
    pf_handler_push(f, SM_COMMAND_ERROR, D_CATCH_ATTEMPT);
    pf_handler_push(f, SM_BAD_ECHO, D_CATCH_ATTEMPT);
    pf_handler_push(f, SM_KEEP_TRYING, D_CATCH_ATTEMPT);
    pf_trace_output(f, 4, "sending 00\n");
    // Each attempt sends 00 with an 8-tick echo timeout.
    pf_step_call(t, sm_send_byte_check_echo, sm_ByteArgs{a->server, a->client_id, a->sm_id, 0x00, 8}, D_SENT00);
}

static void detect_next_attempt(pf_Frame *f, const sm_ModuleArgs *a, DetectLocals *l)
{
    // Pops this attempt's handlers; when it returns nonzero, the frame stops here.
    if (pf_step_pop_all(f))
        return;
    l->attempt++;
    detect_attempt(f, a, l);
}

static void detect_found(pf_Frame *f, const sm_ModuleArgs *a)
{
    // A quiet, detached read of all data is queued, and the step returns 1 for a found module.
    sm_queue_request(a->server, a->client_id, a->sm_id, SM_REQ_READ_ALL, nullptr, nullptr, 3, SM_QUIET | SM_DETACHED);
    pf_step_return(f->task, 1);
}

// A module marked present only has its CRCs checked. Otherwise detection reads the voltage, raises
// it to 4 if it is at or below 3.9, sets the port 0x7E00 + sm_id, enables it, and sends 00 in
// repeated attempts. A reply of 0x90 leads to a CRC check and a find. The unroll restores the
// voltage and disables the port when no module was found.
extern "C" int sm_detect(pf_Frame *f)
{
    sm_ModuleArgs *a = (sm_ModuleArgs *)f->args;
    pf_Task *t = f->task;
    DetectLocals *l = pf_step_locals<DetectLocals>(f);
    sm_Module *m = a->module;
    switch (f->state) {
    case PF_STATE_ENTER:
        e_sv_gettime(&l->start);
        if (m->present) {
            pf_trace_output(f, 4, "sm already present, trying crcs\n");
            pf_handler_push(f, SM_ABORT_DETECTION, -1);
            pf_handler_push(f, SM_TIMED_OUT, D_CATCH_PRESENT);
            pf_handler_push(f, SM_BAD_ECHO, D_CATCH_PRESENT);
            pf_handler_push(f, SM_BAD_CRC, D_CATCH_PRESENT);
            pf_handler_push(f, SM_COMMAND_ERROR, D_CATCH_PRESENT);
            pf_step_call(t, sm_detect_crc, sm_ModuleArgs{a->server, a->client_id, a->sm_id, m, 6}, D_PRESENT_OK);
            return 0;
        }
        break;
    case D_PRESENT_OK:
        pf_trace_output(f, 4, "success, !\n");
        detect_found(f, a);
        return 0;
    case D_CATCH_PRESENT:
        pf_trace_output(f, 4, "failure...\n");
        // A present module that fails the check is marked absent and goes through full detection
        // from the voltage read.
        pf_exception_pop(f);
        m->present = 0;
        if (pf_step_pop_all(f))
            return 0;
        break;
    case D_OLD_V: {
        e_Relation *r = (e_Relation *)f->returned;
        float v = 0;
        if (r)
            e_rel_float_value(r, "EXCITATION_VOLTAGE", &v);
        e_rel_free(r);
        l->old_v = l->cur_v = v;
        pf_trace_output(f, 4, "old voltage = %f\n", (double)v);
        // A voltage at or below 3.9 is raised to 4, and raised gives 50 tries later on.
        if (v <= 3.9f) {
            pf_trace_output(f, 4, "setting voltage to 4v\n");
            l->cur_v = 4;
            l->raised = 1;
            detect_cmd(f, a, D_SET4, e_strdupf("SET LUN=HLSS_AIN CHANNEL=%d EXCITATION_VOLTAGE=4", a->sm_id));
            return 0;
        }
        [[fallthrough]];
    }
    case D_SET4:
        // Only a resume from D_SET4 has a reply to free; the fall-through has already freed its
        // own.
        if (f->state == D_SET4)
            e_rel_free((e_Relation *)f->returned);
        // The timing restarts when the port is being enabled.
        e_sv_gettime(&l->start);
        pf_trace_output(f, 4, "enabling module\n");
        detect_cmd(f, a, D_PORT,
                   e_strdupf("SET LUN=HLSS_AIN CHANNEL=%d EXTERNAL_MODULE_PORT=0x%04x", a->sm_id, 0x7E00 + a->sm_id));
        return 0;
    case D_PORT: {
        e_Relation *r = (e_Relation *)f->returned;
        const char *err = r ? e_rel_value(r, "ERRNO") : nullptr;
        // Only an ERRNO that does not begin with OK stops detection with 0; a missing reply or a
        // missing ERRNO counts as success.
        bool failed = err && strncmp(err, "OK", 2) != 0;
        e_rel_free(r);
        if (failed) {
            pf_trace_output(f, 4, "setting external_module_port failed!\n");
            pf_step_return(t, 0);
            return 0;
        }
        detect_cmd(f, a, D_ENABLED, e_strdupf("SET LUN=HLSS_AIN CHANNEL=%d EXTERNAL_MODULE_ENABLE=YES", a->sm_id));
        return 0;
    }
    case D_ENABLED:
        e_rel_free((e_Relation *)f->returned);
        l->enabled = 1;
        // 50 tries when the voltage was raised or a timeout was given, 6 otherwise.
        l->tries = (l->raised || a->timeout) ? 50 : 6;
        l->attempt = 0;
        detect_attempt(f, a, l);
        return 0;
    case D_SENT00:
        pf_trace_output(f, 4, "reading again\n");
        pf_handler_push(f, SM_TIMED_OUT, D_CATCH_INNER);
        pf_step_call(t, sm_get_byte, sm_ByteArgs{a->server, a->client_id, a->sm_id, 0, 8}, D_GOT_AGAIN);
        return 0;
    case D_GOT_AGAIN: {
        int b = (int)f->returned;
        // A byte arrived, so the timeout handler for the second read is removed.
        if (pf_handler_pop(f))  // the inner handler
            return 0;
        pf_trace_output(f, 4, "got back %02x\n", b);
        // Only 0x90 leads on to the CRC check; any other byte counts as a failed attempt.
        if (b == 0x90) {
            pf_trace_output(f, 4, "smells like an application!\n");
            pf_handler_push(f, SM_ABORT_DETECTION, -1);
            pf_step_call(t, sm_detect_crc, sm_ModuleArgs{a->server, a->client_id, a->sm_id, m, 6}, D_IN_APP);
            return 0;
        }
        detect_next_attempt(f, a, l);
        return 0;
    }
    case D_IN_APP:
        pf_trace_output(f, 4, "in application!\n");
        m->present = 1;
        detect_found(f, a);
        return 0;
    case D_CATCH_INNER:
        pf_exception_pop(f);
        pf_trace_output(f, 4, "timed out, might be monitor\n");
        l->monitor++;
        // The second timeout lowers a voltage above 4.1 to 4 and marks it for restoring. Since
        // raising sets cur_v to 4, this only happens when the old voltage was above 4.1. Other
        // cases raise SM_KEEP_TRYING, which the attempt handler turns into the next attempt.
        if (l->monitor >= 2 && l->cur_v > 4.1f) {
            pf_trace_output(f, 4, "setting voltage to 4v\n");
            l->restore = 1;
            detect_cmd(f, a, D_MON_SET, e_strdupf("SET LUN=HLSS_AIN CHANNEL=%d EXCITATION_VOLTAGE=4", a->sm_id));
            return 0;
        }
        pf_trace_output(f, 4, "already at 4v\n");
        pf_raise(f, SM_KEEP_TRYING, nullptr, SM_SOURCE, __LINE__);
        return 0;
    case D_MON_SET:
        e_rel_free((e_Relation *)f->returned);
        l->cur_v = 4;
        // Gives 50 tries counted from this attempt: at attempt 3 the limit becomes 53/8 + 2 = 8.
        l->tries = l->attempt + 50;
        pf_raise(f, SM_KEEP_TRYING, nullptr, SM_SOURCE, __LINE__);
        return 0;
    case D_CATCH_ATTEMPT: {
        const char *name = f->exception->name;
        if (strcmp(name, SM_TIMED_OUT) == 0)
            pf_trace_output(f, 4, "timed out, no echo\n");
        else if (strcmp(name, SM_COMMAND_ERROR) == 0)
            pf_trace_output(f, 4, "command error\n");
        // After a bad echo, up to 10 more bytes are read and traced, each with a 1-tick timeout,
        // before the next attempt; the first timeout ends the draining.
        if (strcmp(name, SM_BAD_ECHO) == 0) {
            pf_trace_output(f, 4, " (got \"%s\" exception, %x, %s:%d)\n", name, (unsigned)(intptr_t)f->exception->data,
                            f->exception->file ? f->exception->file : "", f->exception->line);
            pf_exception_pop(f);
            pf_trace_output(f, 4, "Reading any extra bytes: ");
            l->extra = 0;
            pf_handler_push(f, SM_TIMED_OUT, D_CATCH_EXTRA);
            pf_step_call(t, sm_get_byte, sm_ByteArgs{a->server, a->client_id, a->sm_id, 0, 1}, D_EXTRA);
            return 0;
        }
        pf_exception_pop(f);
        detect_next_attempt(f, a, l);
        return 0;
    }
    case D_EXTRA:
        pf_trace_output(f, 4, " %02x", (int)f->returned);
        if (++l->extra < 10) {
            pf_step_call(t, sm_get_byte, sm_ByteArgs{a->server, a->client_id, a->sm_id, 0, 1}, D_EXTRA);
            return 0;
        }
        detect_next_attempt(f, a, l);
        return 0;
    case D_CATCH_EXTRA:
        pf_exception_pop(f);
        pf_trace_output(f, 4, " done\n");
        detect_next_attempt(f, a, l);
        return 0;
    case PF_STATE_UNROLL: {
        // The voltage and port are put back only while the client still has its table.
        if (!e_sv_client(a->server, a->client_id) || !e_sv_client(a->server, a->client_id)->sm_table)
            return 0;  // the client is going away: nothing to switch back
        struct timeval now;
        e_sv_gettime(&now);
        // The elapsed time is measured from the last restart of start; a negative value is clamped
        // to 0.
        long us = (now.tv_sec - l->start.tv_sec) * 1000000L + (now.tv_usec - l->start.tv_usec);
        if (us < 0)
            us = 0;
        pf_trace_output(f, 4, "it took %lu.%06lu seconds\n", (unsigned long)(us / 1000000), (unsigned long)(us % 1000000));
        if (l->restore) {
            pf_trace_output(f, 4, "resetting voltage back to %f\n", (double)l->old_v);
            // The voltage is put back only if detection lowered it; raising it to 4 is not undone.
            sv_expmod2_send_commandf(a->server, a->client_id, EXPMOD2_DETACHED,
                                     "SET LUN=HLSS_AIN CHANNEL=%d EXCITATION_VOLTAGE=%f", a->sm_id, (double)l->old_v);
        }
        if (l->enabled && !m->present) {
            pf_trace_output(f, 4, "disabling external module\n");
            sv_expmod2_send_commandf(a->server, a->client_id, EXPMOD2_DETACHED,
                                     "SET LUN=HLSS_AIN CHANNEL=%d EXTERNAL_MODULE_ENABLE=NO", a->sm_id);
        }
        return 0;
    }
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_SOURCE, __LINE__);
        return 0;
    }
    // Step 3: the present excitation voltage.
    pf_trace_output(f, 4, "getting old voltage\n");
    // Reached from entry when no module is marked present, and from a failed CRC check of a
    // present one.
    detect_cmd(f, a, D_OLD_V, e_strdupf("GET LUN=HLSS_AIN CHANNEL=%d NAME=EXCITATION_VOLTAGE", a->sm_id));
    return 0;
}
