// Smart modules on HLS channels: types from serial numbers, the module entry of a channel,
// configuration codes and multi-byte values written under the state manager, the set-up
// after a query, user data and the LED.
#include "hlsqx01_internal.h"

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/sm.h"
#include "vesk/e_rel.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Hlsqx01_sm";

// A revision character is a digit from 1 to 9 or a capital letter, so '0' and lower case letters
// fail.
bool revision_ok(char c) { return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// 4 to 8 digits from p (what follows the eighth is not looked at).
bool digits_end(const char *p)
{
    int n = 0;
    while (n < 8 && isdigit((unsigned char)p[n]))
        n++;
    // For example, "1234" and "1234567" pass only when the string ends there, "123" fails, and
    // "12345X" fails because the character after the digits is not the end. "123456789" passes
    // because nothing after the eighth digit is looked at.
    return n >= 4 && (n == 8 || p[n] == 0);
}

// A number between 100 and 100000 and a dash; the text after it.
const char *value_field(const char *p)
{
    char *end = nullptr;
    // For example, "350-0042" gives v = 350 with end on the dash and returns a pointer to "0042".
    // "50-0042" fails the range check, and "350" with no dash fails.
    float v = strtof(p, &end);
    if (end == p || *end != '-' || !(v >= 100.0f && v <= 100000.0f))
        return nullptr;
    return end + 1;
}

// Gives each code a bridge module keeps its index in the cached configuration. Code -1 is the
// inhibit byte, which HLSQX01_sm_config_inhibited reads and HLS_sm_set_config checks, so a bridge
// cache spans indices 0 to 7.
int bridge_slot(int code)
{
    switch (code) {
    case 134: return 0;
    case 129: return 1;
    case 132: return 2;
    case 130: return 3;
    case 131: return 4;
    case 135: return 5;
    case 106: return 6;
    case -1: return 7;
    default: return -1;
    }
}

// ITC codes use indices 8 to 11. Code 106 appears in both tables, at 6 for a bridge and at 10
// here, and -1 is again the inhibit byte.
int itc_slot(int code)
{
    switch (code) {
    case 144: return 8;
    case 145: return 9;
    case 106: return 10;
    case -1: return 11;
    default: return -1;
    }
}

// The cached byte of a code on the channel's module, or null.
uint8_t *config_byte(HlsBoard *b, uint32_t ch, int code)
{
    if (!b->sm_config[ch])
        return nullptr;
    // Types 1 to 4 use the bridge table and type 5 the ITC table. Any other type gives -1, so the
    // result is null.
    int i = hls_sm_is_bridge_type(b->sm_type[ch]) ? bridge_slot(code) : b->sm_type[ch] == 5 ? itc_slot(code) : -1;
    return i < 0 ? nullptr : &b->sm_config[ch][i];
}

// Names of the factory values, in the order the bridge fill stores their floats at HLS_SB_VALUES,
// four bytes each.
const char *const k_sb_names[8] = {"excit_5",        "excit_10",       "gain_10_ex_5", "gain_10_ex_10",
                                   "gain_100_ex_5", "gain_100_ex_10", "shunt_50",     "shunt_100"};

void lower_model(char *dst, const char *src)
{
    // Lowers at most seven characters and writes no terminator. The eighth byte of the model field
    // keeps the zero that the cleared data left there. A null src writes nothing.
    for (int i = 0; i < 7 && src && src[i]; i++)
        dst[i] = (char)tolower((unsigned char)src[i]);
}

} // namespace

// Returns 5 for SMITC, 1, 2 or 3 for SMSTRF, SMSTRH or SMSTRQ, and 4 for SMSTRB. It returns 0 for
// null or any other text.
extern "C" int hls_sm_type_from_serial(const char *s)
{
    if (!s)
        return 0;
    if (strncmp(s, "SMITC", 5) == 0)
        return revision_ok(s[5]) && s[6] == '-' && digits_end(s + 7) ? 5 : 0;
    if (strncmp(s, "SMSTR", 5) != 0)
        return 0;
    char kind = s[5];
    if (kind == 'F' || kind == 'H' || kind == 'Q') {
        // The length check keeps indices 6 to 9 inside the string, and s[6] itself is not checked.
        // For example, "SMSTRF1U2-12345678" has 'U' at 7, revision '2' at 8 and a dash at 9,
        // followed by eight digits, so it gives 1.
        if (strlen(s) < 10 || (s[7] != 'U' && s[7] != 'D') || !revision_ok(s[8]) || s[9] != '-')
            return 0;
        const char *rest = s + 10;
        // A Q kind also needs a value field before the digits. For example, "SMSTRQ1DA-350-1234"
        // gives 3.
        if (kind == 'Q' && !(rest = value_field(rest)))
            return 0;
        if (!digits_end(rest))
            return 0;
        return kind == 'F' ? 1 : kind == 'H' ? 2 : 3;
    }
    if (kind == 'B') {
        // A B kind has its revision at 6 and its dash at 7, then a value field and digits. For
        // example, "SMSTRB3-350-1234" gives 4.
        if (strlen(s) < 8 || !revision_ok(s[6]) || s[7] != '-')
            return 0;
        const char *rest = value_field(s + 8);
        return rest && digits_end(rest) ? 4 : 0;
    }
    return 0;
}

extern "C" int hls_sm_is_bridge_type(uint32_t type) { return type >= 1 && type <= 4; }

extern "C" int HLSQX01_has_bridge_module(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    // A bridge module counts only once its factory data are set up; a type alone is not enough,
    // unlike HLSQX01_has_smart_module.
    return b && channel < b->channel_count && hls_sm_is_bridge_type(b->sm_type[channel]) && b->sm_data[channel];
}

extern "C" int HLSQX01_has_itc_module(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    return b && channel < b->channel_count && b->sm_type[channel] == 5 && b->sm_data[channel];
}

extern "C" int HLSQX01_has_smart_module(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    return b && channel < b->channel_count && b->sm_type[channel] != 0;
}

extern "C" int hls_sm_config_byte(uint32_t slot, uint32_t channel, int code)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    // Returns 0 both for a stored zero and for a code with no cached byte, so callers cannot tell
    // the two apart.
    if (!b || channel >= b->channel_count)
        return 0;
    uint8_t *p = config_byte(b, channel, code);
    return p ? *p : 0;
}

extern "C" int HLSQX01_sm_config_inhibited(uint32_t slot, uint32_t channel)
{
    // A channel with no cache reads 0 here, so it counts as not inhibited.
    return hls_sm_config_byte(slot, channel, -1) != 0;
}

extern "C" const char *hls_sm_error_name(int code)
{
    static const char *const names[] = {"None", "BadEcho", "Timeout", "CommandError", "BadCRC", "OtherError"};
    // Codes outside 0 to 5 get the unknown name. Code 5 is also what the error hook uses when it
    // has no request.
    return code >= 0 && code <= 5 ? names[code] : "(Unknown Error)";
}

extern "C" void HLSQX01_clear_smart_module(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || channel >= b->channel_count)
        return;
    // Frees and nulls all three buffers and clears the type and the stored CRCs, so every later
    // check sees no module. Calling it again on a cleared channel does no harm.
    free(b->sm_data[channel]);
    free(b->sm_text[channel]);
    free(b->sm_config[channel]);
    b->sm_data[channel] = nullptr;
    b->sm_text[channel] = nullptr;
    b->sm_config[channel] = nullptr;
    b->sm_type[channel] = 0;
    memset(b->sm_numbers[channel], 0, sizeof b->sm_numbers[channel]);
}

extern "C" int HLSQX01_get_smart_module(uint32_t slot, uint32_t channel, uint32_t *type, uint8_t **data, char **text,
                                        char *model)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || channel >= b->channel_count)
        return 0;
    uint32_t t = b->sm_type[channel];
    // Only a complete entry, meaning a nonzero type and all three buffers, is reported. A partial
    // entry is cleared below and gives 0.
    if (t != 0 && b->sm_data[channel] && b->sm_text[channel] && b->sm_config[channel]) {
        // A complete entry of an unknown type is raised as a bad request and left in place.
        if (!hls_sm_is_bridge_type(t) && t != 5) {
            hls_raise(kSource, __LINE__, ERR_BadRequest);
            return 0;
        }
        if (type)
            *type = t;
        if (data)
            *data = b->sm_data[channel];
        if (text)
            *text = b->sm_text[channel];
        // The 8 model bytes are copied with no terminator added, so model must hold 8 bytes.
        if (model)
            memcpy(model, b->sm_data[channel] + (t == 5 ? HLS_ITC_MODEL : HLS_SB_MODEL), 8);
        return 1;
    }
    HLSQX01_clear_smart_module(slot, channel);
    return 0;
}

extern "C" int HLSQX01_find_smart_module(uint32_t slot, uint32_t channel, uint32_t type, uint8_t **data)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    // The type must match exactly, so asking for type 1 does not find a type 4 module.
    if (!b || channel >= b->channel_count || b->sm_type[channel] != type || !b->sm_data[channel])
        return 0;
    if (data)
        *data = b->sm_data[channel];
    return 1;
}

// The caller must pass a valid board and channel. The index selects one of the eight stored
// floats, and the result is 0 when there are no data.
extern "C" float hls_sb_value(const HlsBoard *b, uint32_t channel, int index)
{
    float v = 0;
    if (b->sm_data[channel])
        memcpy(&v, b->sm_data[channel] + HLS_SB_VALUES + 4 * index, 4);
    return v;
}

extern "C" float HLSQX01_sm_excitation_volts(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || channel >= b->channel_count || !hls_sm_is_bridge_type(b->sm_type[channel]) || !b->sm_data[channel]) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return 0;
    }
    // A module whose configuration is not cached has no selection: like an unknown one.
    const uint8_t *cfg = config_byte(b, channel, 129);
    // -1 stands for "no selection" and, like any value other than 1 or 2, ends in a bad request
    // below.
    const int sel = cfg ? *cfg : -1;
    // Selection 1 returns the excit_5 value and 2 the excit_10 value. A 0, which bridge setup
    // writes for code 129, is raised as a bad request.
    if (sel == 1)
        return hls_sb_value(b, channel, SB_EXCIT_5);
    if (sel == 2)
        return hls_sb_value(b, channel, SB_EXCIT_10);
    hls_raise(kSource, __LINE__, ERR_BadRequest);
    return 0;
}

extern "C" float HLSQX01_sm_bridge_gain(uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || channel >= b->channel_count || !hls_sm_is_bridge_type(b->sm_type[channel]) || !b->sm_data[channel]) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return 0;
    }
    // Gain code 132 is 1 for the gain_10 values and 0 for the gain_100 values, and excitation code
    // 129 is read as above. For example, gain 0 with excitation 2 returns gain_100_ex_10.
    const uint8_t *g = config_byte(b, channel, 132), *e = config_byte(b, channel, 129);
    const int gain = g ? *g : -1, exc = e ? *e : -1;
    if (gain == 1 && exc == 1)
        return hls_sb_value(b, channel, SB_G10_EX5);
    if (gain == 1 && exc == 2)
        return hls_sb_value(b, channel, SB_G10_EX10);
    if (gain == 0 && exc == 1)
        return hls_sb_value(b, channel, SB_G100_EX5);
    if (gain == 0 && exc == 2)
        return hls_sb_value(b, channel, SB_G100_EX10);
    hls_raise(kSource, __LINE__, ERR_BadRequest);
    return 0;
}

// ---- requests to the module ----

namespace {
// Holds what the error hook needs to log one request: its slot and channel, the packet's first
// byte as opcode, the packet size, and a flag to set when the request fails.
struct ErrorHookArg {
    uint32_t slot, channel;
    int opcode, size;
    uint8_t *flag;
};

int hls_sm_error_hook(e_Server *, void *arg, void *event)
{
    auto *e = static_cast<ErrorHookArg *>(arg);
    auto *r = static_cast<sm_Request *>(event);
    // A failure with no request is logged as code 5, OtherError.
    int code = r ? r->error : 5;
    sys_error_at(__LINE__, kSource);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_SmartModuleError);
    // The channel is printed 1-based. The slot name is printed only when the slot lies within the
    // slot array, and is empty otherwise.
    sys_logf(1, "ERR_SM_%s [%s Ch %d] opcode %02x, size %d", hls_sm_error_name(code),
             e->slot < SYS_SLOT_COUNT ? Sys_SlotArray[e->slot].name : "", (int)e->channel + 1, e->opcode & 0xFF,
             e->size);
    if (e->flag)
        *e->flag = 1;
    return 0;
}

// The hook list and request arguments live in the frame so they outlive the step that makes the
// request.
struct DoLocals {
    e_Hook *hooks;
    e_StSmArgs sm;
};

void free_hooks(void *p)
{
    e_sv_hooks_clear(nullptr, static_cast<e_Hook **>(p));
}
} // namespace

// Sends one raw command to the channel's module with an error hook attached. It returns the
// child's result, which callers take as an sm_Request pointer.
extern "C" int HLS_sm_do_request(pf_Frame *f)
{
    auto *a = static_cast<HlsSmArgs *>(f->args);
    auto *l = pf_step_locals<DoLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER: {
        // If calloc fails, no hook is added and the command still goes out, only without the error
        // log.
        auto *e = static_cast<ErrorHookArg *>(calloc(1, sizeof(ErrorHookArg)));
        if (e) {
            *e = ErrorHookArg{a->slot, a->channel, a->bytes && a->size > 0 ? a->bytes[0] : 0, a->size, a->error_flag};
            e_sv_hook_add(hls_server(), &l->hooks, hls_sm_error_hook, e, 1);
        }
        // The cleanup is registered in either case, so the hook list is cleared when the frame's
        // cleanups run.
        pf_cleanup_add(f, &l->hooks, free_hooks);
        e_st_sm_command_args(&l->sm, a->rec, hls_client(a->slot), (int)a->channel, a->bytes, a->size, 0, 3, &l->hooks);
        pf_step_call(f->task, e_st_sm_do_request, l->sm, 1);
        return 0;
    }
    case 1:
        pf_step_return(f->task, f->returned);
        return 0;
    default:
        return 0;
    }
}

namespace {
struct MultiLocals {
    uint8_t *packet;
};
} // namespace

// Sends the code as a first byte followed by the value bytes, then returns the command status.
extern "C" int HLS_sm_multibyte_set(pf_Frame *f)
{
    auto *a = static_cast<HlsSmArgs *>(f->args);
    auto *l = pf_step_locals<MultiLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER: {
        // For example, code 129 with the one value byte 2 becomes the packet {129, 2} of size 2.
        l->packet = static_cast<uint8_t *>(malloc((size_t)a->size + 1));
        if (!l->packet) {
            pf_step_return(f->task, 0);
            return 0;
        }
        // The frame's cleanup frees the packet, so it stays valid through the request that
        // finishes at state 1.
        pf_cleanup_add(f, l->packet, free);
        l->packet[0] = (uint8_t)a->code;
        if (a->size > 0 && a->bytes)
            memcpy(l->packet + 1, a->bytes, (size_t)a->size);
        // The copy keeps rec, slot, channel and error_flag, and only the bytes and size change.
        HlsSmArgs s = *a;
        s.bytes = l->packet;
        s.size = a->size + 1;
        pf_step_call(f->task, HLS_sm_do_request, s, 1);
        return 0;
    }
    case 1: {
        auto *r = reinterpret_cast<sm_Request *>(f->returned);
        int status = 0;
        // The status is 0 when there is no request or no command data. The request is discarded
        // once read, so it does not stay with the server.
        if (r) {
            auto *c = static_cast<sm_Command *>(r->data);
            status = c ? c->status : 0;
            sm_discard_request(hls_server(), hls_client(a->slot), (int)a->channel, r->id);
        }
        pf_step_return(f->task, status);
        return 0;
    }
    default:
        return 0;
    }
}

extern "C" int HLS_sm_set_sw(pf_Frame *f)
{
    auto *a = static_cast<HlsSmArgs *>(f->args);
    switch (f->state) {
    case PF_STATE_ENTER: {
        // The byte lives in task memory so it outlasts this step for the child call.
        auto *byte = static_cast<uint8_t *>(pf_malloc(f->task, 1));
        *byte = (uint8_t)a->value;
        HlsSmArgs s = *a;
        s.size = 1;
        s.bytes = byte;
        pf_step_call(f->task, HLS_sm_multibyte_set, s, 1);
        return 0;
    }
    case 1:
        pf_step_return(f->task, f->returned);
        return 0;
    default:
        return 0;
    }
}

// Writes one configuration code: it checks the board, the code and the inhibit byte, caches the
// value, then sends {code, value}.
extern "C" int HLS_sm_set_config(pf_Frame *f)
{
    auto *a = static_cast<HlsSmArgs *>(f->args);
    switch (f->state) {
    case PF_STATE_ENTER: {
        HlsBoard *b = HLSQX01_get_board(a->slot);
        if (!b || a->channel >= b->channel_count) {
            pf_step_return(f->task, 0);
            return 0;
        }
        // A negative code is refused even though -1 has a cached byte, so the inhibit byte cannot
        // be written this way.
        uint8_t *p = a->code >= 0 ? config_byte(b, a->channel, a->code) : nullptr;
        if (!p)
            return hls_refuse(f, kSource, __LINE__);
        // This pointer is not null: p being non-null means a cache exists and the type is bridge
        // or ITC, and both tables map -1.
        if (*config_byte(b, a->channel, -1) != 0) {
            pf_step_return(f->task, 0);
            return 0;
        }
        *p = (uint8_t)a->value;
        pf_step_call(f->task, HLS_sm_set_sw, *a, 1);
        return 0;
    }
    case 1:
        pf_step_return(f->task, f->returned);
        return 0;
    default:
        return 0;
    }
}

// ---- set-up after a query ----

namespace {
struct SetupLocals {
    const char *serial;
};
} // namespace

// Runs after a module query. A present module with a good status gets its type, CRCs and user text
// recorded, then the bridge or ITC setup runs; otherwise the channel is cleared.
extern "C" int HLS_setup_smart_module(pf_Frame *f)
{
    auto *a = static_cast<HlsSmArgs *>(f->args);
    auto *l = pf_step_locals<SetupLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER: {
        HlsBoard *b = HLSQX01_get_board(a->slot);
        sm_Module *m = hls_sm_module(a->slot, a->channel);
        if (!b || !m || a->channel >= b->channel_count) {
            pf_step_return(f->task, 0);
            return 0;
        }
        const char *name = Sys_SlotArray[a->slot].name;
        // Every bit of 0xF3 must be set. For example, status 0xF7 passes and 0xB3 fails.
        bool good = m->present && (m->status & 0xF3) == 0xF3;
        // An absent module is cleared without a log. Only a present module with a bad status is
        // logged.
        if (m->present && !good) {
            sys_error_at(__LINE__, kSource);
            sys_set_flags(SYS_ERROR_FLAGS, ERR_SmartModuleError);
            sys_logf(1, "ERR_SM_HWStatus [%s Ch %d] Status Byte = %02x", name, (int)a->channel + 1, m->status & 0xFF);
        }
        if (!good) {
            HLSQX01_clear_smart_module(a->slot, a->channel);
            pf_step_return(f->task, 0);
            return 0;
        }
        const char *sn = m->factory ? e_rel_value(m->factory, "SN") : nullptr;
        // The placeholder matches no serial pattern, so it gives type 0 and ends in the
        // ERR_Smart_SN branch.
        l->serial = sn ? sn : "NO_SERIAL_NUMBER";
        uint32_t ch = a->channel;
        b->sm_type[ch] = (uint32_t)hls_sm_type_from_serial(l->serial);
        // Slot 0 of the numbers holds the factory CRC, which the user-data write sends as its id.
        // Slot 2 holds the user CRC, which a successful write refreshes.
        b->sm_numbers[ch][0] = m->factory_crc;
        b->sm_numbers[ch][1] = m->code_crc;
        b->sm_numbers[ch][2] = m->user_crc;
        // If malloc fails the text stays null, and HLSQX01_get_smart_module then finds the entry
        // incomplete and clears it.
        char *text = static_cast<char *>(malloc(HLS_TEXT_MAX));
        if (text)
            sm_format_relation(m->user, text, HLS_TEXT_MAX);
        free(b->sm_text[ch]);
        b->sm_text[ch] = text;
        HlsSmArgs s = *a;
        // The serial is passed on so the kind's setup writes it at the start of the data.
        s.text = l->serial;
        if (hls_sm_is_bridge_type(b->sm_type[ch])) {
            pf_step_call(f->task, HLS_setup_smart_bridge_module, s, 1);
            return 0;
        }
        if (b->sm_type[ch] == 5) {
            pf_step_call(f->task, HLS_setup_smart_itc_module, s, 1);
            return 0;
        }
        // An unknown type is logged but still returns 1. The type stays 0 and the user text is
        // kept.
        sys_error_at(__LINE__, kSource);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_SmartModuleError);
        sys_logf(1, "ERR_Smart_SN [%s.c%02d] <%s>", name, (int)ch + 1, l->serial);
        pf_step_return(f->task, 1);
        return 0;
    }
    case 1:
        // Returns 1 whatever the kind's setup returned.
        pf_step_return(f->task, 1);
        return 0;
    default:
        return 0;
    }
}

namespace {
// Index of the next code in the list, kept across resumes.
struct ConfigLocals {
    int step;
};

// Factory value of the module as a float (0 when absent).
float factory_float(const sm_Module *m, const char *name)
{
    float v = 0;
    if (m && m->factory)
        e_rel_float_value(m->factory, name, &v);
    return v;
}

// Writes the next code of a list; false when the list is done.
bool next_code(pf_Frame *f, const HlsSmArgs *a, const int (*codes)[2], int n, int *step)
{
    if (*step >= n)
        return false;
    // The copy keeps configure and the other fields, and only the code and value are set.
    HlsSmArgs s = *a;
    s.code = codes[*step][0];
    s.value = codes[*step][1];
    (*step)++;
    pf_step_call(f->task, HLS_sm_set_config, s, 1);
    return true;
}

// What a kind of smart module keeps of its factory data and the codes its setup writes.
struct ModuleKind {
    size_t data_size, config_size;
    // Its factory values into the cleared data (after the serial text) and its configuration.
    void (*fill)(const sm_Module *m, uint8_t *data, uint8_t *cfg);
    const int (*codes)[2];
    int count;
    // The first code of the list the module takes.
    int (*first)(const HlsBoard *b, uint32_t ch);
    // After each code written (step codes done); may be null.
    void (*after)(HlsBoard *b, uint32_t ch, int step);
};

// The module's model from its factory data, lower case, into 8 bytes.
void fill_model(const sm_Module *m, uint8_t *data, size_t at)
{
    lower_model(reinterpret_cast<char *>(data + at), m && m->factory ? e_rel_value(m->factory, "model") : nullptr);
}

// Each code is written with value 0, in list order. The inhibit byte is not in the list.
const int k_bridge_codes[][2] = {{134, 0}, {129, 0}, {132, 0}, {130, 0}, {131, 0}, {106, 0}};
const ModuleKind k_bridge = {
    HLS_SB_SIZE,
    HLS_SB_CONFIG,
    [](const sm_Module *m, uint8_t *data, uint8_t *cfg) {
        // Clears the whole cache, including the inhibit byte at index 7, so the set_config calls
        // that follow are not held back.
        memset(cfg, 0, HLS_SB_CONFIG);
        for (int i = 0; i < 8; i++) {
            float v = factory_float(m, k_sb_names[i]);
            memcpy(data + HLS_SB_VALUES + 4 * i, &v, 4);
        }
        fill_model(m, data, HLS_SB_MODEL);
    },
    k_bridge_codes,
    6,
    // Only a type 4 module takes the first code.
    [](const HlsBoard *b, uint32_t ch) { return b->sm_type[ch] == 4 ? 0 : 1; },
    // The excitation selection code written: the channel has none selected.
    [](HlsBoard *b, uint32_t ch, int step) {
        // The step is 2 only right after code 129, at list index 1, has been written. That holds
        // both when a type 4 module starts at 0 (134, then 129) and when other types start at 1.
        // excitation_select then mirrors the 0 just written, and LED-off restores it.
        if (step == 2)
            b->excitation_select[ch] = 0;
    },
};

const int k_itc_codes[][2] = {{144, 0}, {106, 0}};
const ModuleKind k_itc = {
    HLS_ITC_SIZE,
    HLS_ITC_CONFIG,
    [](const sm_Module *m, uint8_t *data, uint8_t *cfg) {
        // The factory floats are cut to 16-bit integers with the fraction dropped, so 12.7 becomes
        // 12 and -12.7 becomes -12.
        int16_t dev = (int16_t)factory_float(m, "ADC_SLOPE_DEV"), off = (int16_t)factory_float(m, "ADC_OFFSET");
        memcpy(data + HLS_ITC_SLOPE_DEV, &dev, 2);
        memcpy(data + HLS_ITC_OFFSET, &off, 2);
        fill_model(m, data, HLS_ITC_MODEL);
        // Only indices 9 and 11 are set here. A zero at 11 lets set_config pass its inhibit check,
        // and indices 8 and 10 take their values when set_config writes codes 144 and 106.
        cfg[9] = 0;   // code 145
        cfg[11] = 0;  // inhibit
    },
    k_itc_codes,
    2,
    [](const HlsBoard *, uint32_t) { return 0; },
    nullptr,
};

// The setup of a module of the kind: its data and configuration buffers made and filled
// (the data beginning with the serial text), then, when asked to configure, its codes
// written in turn.
int setup_module(pf_Frame *f, const ModuleKind &k)
{
    // The board is fetched again on every resume, which is why state 1 checks it.
    auto *a = static_cast<HlsSmArgs *>(f->args);
    auto *l = pf_step_locals<ConfigLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    case PF_STATE_ENTER: {
        if (!b) {
            pf_step_return(f->task, 0);
            return 0;
        }
        sm_Module *m = hls_sm_module(a->slot, ch);
        // A block realloc refuses is still the module's: it stays in place to be freed.
        auto *data = static_cast<uint8_t *>(realloc(b->sm_data[ch], k.data_size));
        if (data)
            b->sm_data[ch] = data;
        auto *cfg = static_cast<uint8_t *>(realloc(b->sm_config[ch], k.config_size));
        if (cfg)
            b->sm_config[ch] = cfg;
        if (!data || !cfg) {
            HLSQX01_clear_smart_module(a->slot, ch);
            pf_step_return(f->task, 0);
            return 0;
        }
        // The serial takes at most 31 characters plus a terminator in the first 32 bytes. The fill
        // then writes its fields at their own offsets in the zeroed rest.
        memset(data, 0, k.data_size);
        snprintf(reinterpret_cast<char *>(data), 32, "%s", a->text ? a->text : "");
        k.fill(m, data, cfg);
        // Without configure, the buffers are filled, no codes are written, and the result is 0.
        if (!a->configure) {
            pf_step_return(f->task, 0);
            return 0;
        }
        // Falls through to next_code below, which writes the first code the module takes.
        l->step = k.first(b, ch);
        break;
    }
    case 1:
        // After each resume the hook runs with the count of codes done, then the next code goes
        // out whatever the previous write returned.
        if (k.after && b)
            k.after(b, ch, l->step);
        break;
    default:
        return 0;
    }
    // Every path returns 0 to the caller, whether or not codes were written.
    if (!next_code(f, a, k.codes, k.count, &l->step))
        pf_step_return(f->task, 0);
    return 0;
}
} // namespace

extern "C" int HLS_setup_smart_bridge_module(pf_Frame *f) { return setup_module(f, k_bridge); }

extern "C" int HLS_setup_smart_itc_module(pf_Frame *f) { return setup_module(f, k_itc); }

// ---- user data and the LED ----

namespace {
// buffer holds a 4-byte head and the packed data, length is the byte count sent, id is the factory
// CRC, and sm holds the read-back request.
struct WriteLocals {
    uint8_t *buffer;
    int length;
    uint8_t id[2];
    e_StSmArgs sm;
};

// Packed bytes the relation needs in whole (fields up to the first empty name, end mark).
long packed_need(const e_Relation *r)
{
    // Counts 2 for the end mark and, for each field, 4 plus the name and value lengths. For
    // example, one field "a" = "bc" needs 2 + 4 + 1 + 2 = 9.
    long n = 2;
    for (int i = 0; r && i < r->count && r->params[i].name_len > 0; i++)
        n += 4L + r->params[i].name_len + r->params[i].value_len;
    return n;
}
} // namespace

namespace {
// The packed user data behind their head; false (nothing to send) when they cannot be had.
bool prepare_write(const HlsTaskArgs *a, WriteLocals *l, HlsBoard *b)
{
    e_Relation *r = sm_parse_relation(a->text ? a->text : "", 0);
    // Data whose packed form does not fit would be cut and still reported written.
    if (!r || packed_need(r) > HLS_TEXT_MAX - 4) {
        e_rel_free(r);
        sys_logf(1, "Smart module user data of slot %u channel %u do not fit %d bytes: refused", a->slot, a->channel,
                 HLS_TEXT_MAX - 4);
        return false;
    }
    l->buffer = static_cast<uint8_t *>(calloc(1, HLS_TEXT_MAX));
    if (!l->buffer) {
        e_rel_free(r);
        return false;
    }
    int n = sm_pack_relation(r, l->buffer + 4, HLS_TEXT_MAX - 4);
    e_rel_free(r);
    uint16_t crc = sm_crc16(l->buffer + 4, n);
    // The head is the length, low byte first, then the CRC16, low byte first. For example, n = 9
    // gives 9 and 0, then the CRC, and a length of 13 in all.
    l->buffer[0] = (uint8_t)(n & 0xFF);
    l->buffer[1] = (uint8_t)(n >> 8);
    l->buffer[2] = (uint8_t)(crc & 0xFF);
    l->buffer[3] = (uint8_t)(crc >> 8);
    l->length = n + 4;
    // The id is the stored factory CRC, low byte first.
    l->id[0] = (uint8_t)(b->sm_numbers[a->channel][0] & 0xFF);
    l->id[1] = (uint8_t)(b->sm_numbers[a->channel][0] >> 8);
    return true;
}

// Builds the arguments for a raw write of an opcode and its bytes. Every other field is zero, so
// there is no error flag and no configure.
HlsSmArgs multibyte(const HlsTaskArgs *a, int opcode, int size, const uint8_t *bytes)
{
    HlsSmArgs s{};
    s.rec = a->rec;
    s.slot = a->slot;
    s.channel = a->channel;
    s.code = opcode;
    s.size = size;
    s.bytes = bytes;
    return s;
}

int finish_write(pf_Frame *f, const HlsTaskArgs *a, HlsBoard *b)
{
    auto *r = reinterpret_cast<sm_Request *>(f->returned);
    sm_Module *m = hls_sm_module(a->slot, a->channel);
    // Success needs a request with no error, a module record, and status bit 4 set after the read.
    int ok = r && r->error == 0 && m && (m->status & 4);
    if (ok && b)
        b->sm_numbers[a->channel][2] = m->user_crc;
    if (r)
        sm_discard_request(hls_server(), hls_client(a->slot), (int)a->channel, r->id);
    return ok;
}
} // namespace

// Writes the channel's user data in this order: the id with opcode 101, expiration off, the data
// with opcode 104, expiration back on, then a full read-back that decides the result.
extern "C" int HLSQX01_smart_write_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<WriteLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
        // Nulling the freed buffer makes a second unroll harmless.
        free(l->buffer);
        l->buffer = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "HLSQX01_smart_write_channel", kSource, __LINE__, "(slot %u, channel %u)", a->slot, a->channel);
        return 0;
    case PF_STATE_ENTER:
        if (!b || a->channel >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        // A failed preparation returns 0 without refusing the request.
        if (!prepare_write(a, l, b)) {
            pf_step_return(f->task, 0);
            return 0;
        }
        HLS_AWAIT(pf_step_call(f->task, HLS_sm_multibyte_set, multibyte(a, 101, 2, l->id), __LINE__));
        // The expiration mode is held OFF with time 0 while opcode 104 goes out, then set back to
        // ON with time 4 and released.
        HLS_AWAIT(hls_require(f, a->rec, "HLS_EXPIRATION", (int)a->slot, "OFF", __LINE__));
        HLS_AWAIT(hls_cmd(f, a->slot, 4, __LINE__, "SET EXPIRATION_TIME=0"));
        HLS_AWAIT(pf_step_call(f->task, HLS_sm_multibyte_set, multibyte(a, 104, l->length, l->buffer), __LINE__));
        HLS_AWAIT(hls_require(f, a->rec, "HLS_EXPIRATION", (int)a->slot, "ON", __LINE__));
        HLS_AWAIT(hls_cmd(f, a->slot, 4, __LINE__, "SET EXPIRATION_TIME=4"));
        e_state_task_release(a->rec, "HLS_EXPIRATION", (int)a->slot);
        // Reads everything back so finish_write sees a fresh status and user CRC.
        e_st_sm_general_args(&l->sm, a->rec, hls_client(a->slot), (int)a->channel, SM_REQ_READ_ALL, nullptr, nullptr,
                             3, 0, nullptr);
        HLS_AWAIT(pf_step_call(f->task, e_st_sm_do_general_request, l->sm, __LINE__));
        pf_step_return(f->task, finish_write(f, a, b));
        return 0;
    }
}

extern "C" int HLSQX01_smart_led_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    // Recomputed from the board state on every resume.
    bool bridge = b && a->channel < b->channel_count && hls_sm_is_bridge_type(b->sm_type[a->channel]) &&
                  b->sm_config[a->channel];
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "HLSQX01_smart_led_channel", kSource, __LINE__, "(slot %u, channel %u)", a->slot, a->channel);
        return 0;
    case PF_STATE_ENTER:
        if (!b || a->channel >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        // The case labels sit inside the if bodies, so a resume lands directly in the body and the
        // condition only decides on the first pass. When turning on, a bridge has code 129 set to
        // 0 before the LED code is written.
        if (bridge && a->on)
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 129, 0), __LINE__));
        // Every module gets LED code 106. A module with no cached code is refused by set_config.
        HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 106, a->on ? 1 : 0), __LINE__));
        // When turning off, a bridge gets its excitation restored from the low byte of
        // excitation_select after the LED code.
        if (bridge && !a->on)
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config,
                                  hls_code(a, 129, (int)(b->excitation_select[a->channel] & 0xFF)), __LINE__));
        // Returns 1 whatever the writes returned.
        pf_step_return(f->task, 1);
        return 0;
    }
}

// Runs the write task for one channel and returns its result. The text is not copied, so it must
// stay valid while the task runs.
extern "C" int HLSQX01_run_smart_write(uint32_t slot, uint32_t channel, const char *text)
{
    HlsTaskArgs *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
    if (!a)
        return 0;
    a->slot = slot;
    a->channel = channel;
    a->text = text;
    // Runs one task with no SCLK mode assumed, then reads the result from the argument record
    // before freeing it.
    hls_run_tasks(HlsStart{"HLSQX01_smart_write_channel", HLSQX01_smart_write_channel, nullptr}, &a, 1);
    int r = (int)a->result;
    free(a);
    return r;
}

// Does the same as the write runner for the LED task, with on passed in the arguments.
extern "C" int HLSQX01_run_smart_led(uint32_t slot, uint32_t channel, uint16_t on)
{
    HlsTaskArgs *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
    if (!a)
        return 0;
    a->slot = slot;
    a->channel = channel;
    a->on = on;
    hls_run_tasks(HlsStart{"HLSQX01_smart_led_channel", HLSQX01_smart_led_channel, nullptr}, &a, 1);
    int r = (int)a->result;
    free(a);
    return r;
}
