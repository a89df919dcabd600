// Message filters: set-up from settings, bit field extraction, decode chains and decoding.
#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_legacy.h"
#include "queue_inline.h"
#include "updater_inline.h"
#include "sv_internal.h"

#include "vesk/e_sample.h"
#include "vesk/e_beneath.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <bit>
#include <string>
#include <vector>

unsigned long e_sv_filter_generation = 0;

namespace {

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

struct FormatName {
    const char *name;
    int code;
};
constexpr FormatName k_formats[] = {
    {"RAW", E_FMT_RAW},     {"UMSB", E_FMT_UMSB},   {"ULSB", E_FMT_ULSB},   {"SMSB", E_FMT_SMSB},
    {"SLSB", E_FMT_SLSB},   {"SFLSB", E_FMT_FLSB},  {"FLSB", E_FMT_FLSB},   {"FMSB", E_FMT_FMSB},
    {"UMSBX", E_FMT_UMSBX}, {"ULSBX", E_FMT_ULSBX}, {"SMSBX", E_FMT_SMSBX}, {"SLSBX", E_FMT_SLSBX},
    {"FLSBX", E_FMT_FLSBX}, {"FMSBX", E_FMT_FMSBX},
};
constexpr FormatName k_outputs[] = {
    {"F", E_OUT_F},   {"U1", E_OUT_U1}, {"U2", E_OUT_U2}, {"U4", E_OUT_U4},   {"S1", E_OUT_S1},
    {"S2", E_OUT_S2}, {"S4", E_OUT_S4}, {"NF", E_OUT_NF}, {"NU2", E_OUT_NU2}, {"NU4", E_OUT_NU4},
};

// What each dataformat code means, looked up once per value instead of compared name by name.
enum : unsigned char { FMT_REVERSED = 1, FMT_LITTLE = 2, FMT_SIGNED = 4, FMT_FLOAT = 8 };
constexpr unsigned char k_fmt_flags[16] = {
    0,                              // 0: not a code
    0,                              // RAW
    0,                              // UMSB
    FMT_LITTLE,                     // ULSB
    FMT_SIGNED,                     // SMSB
    FMT_LITTLE | FMT_SIGNED,        // SLSB
    FMT_LITTLE | FMT_FLOAT,         // FLSB
    FMT_FLOAT,                      // FMSB
    0, 0,                           // 8, 9: not used
    FMT_REVERSED | FMT_LITTLE,      // UMSBX
    FMT_REVERSED,                   // ULSBX
    FMT_REVERSED | FMT_LITTLE | FMT_SIGNED, // SMSBX
    FMT_REVERSED | FMT_SIGNED,      // SLSBX
    FMT_REVERSED,                   // FLSBX
    FMT_REVERSED | FMT_LITTLE,      // FMSBX
};
inline unsigned fmt_flags(int f) { return f >= 0 && f < 16 ? k_fmt_flags[f] : 0u; }

// Float to integer without leaving the target's range (NaN gives 0).
int64_t sat_i64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.2233720368547758e18)
        return INT64_MAX;
    if (v <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}
int32_t sat_i32(double v)
{
    int64_t x = sat_i64(v);
    return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x);
}
int16_t sat_i16(double v)
{
    int64_t x = sat_i64(v);
    return x > INT16_MAX ? INT16_MAX : x < INT16_MIN ? INT16_MIN : static_cast<int16_t>(x);
}

// 8 bits of the packet starting at bit p (bit 0 = most significant bit of byte 0); bits
// outside the packet read as 0.
unsigned bits8_at(const unsigned char *pkt, int64_t len, int64_t p)
{
    int64_t idx = p >= 0 ? p / 8 : -((-p + 7) / 8);
    int sh = static_cast<int>(p - idx * 8);
    unsigned hi = idx >= 0 && idx < len ? pkt[idx] : 0;
    unsigned lo = idx + 1 >= 0 && idx + 1 < len ? pkt[idx + 1] : 0;
    return ((hi << 8 | lo) >> (8 - sh)) & 0xFF;
}

void reverse_bytes(unsigned char *p, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--) {
        unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

// A float as four output bytes, in host order or reversed (the network order outputs).
int float_bytes(unsigned char *out, float v, bool reversed)
{
    memcpy(out, &v, 4);
    if (reversed)
        reverse_bytes(out, 4);
    return 4;
}

uint32_t chain_hash(const unsigned char *value, const unsigned char *mask, int n)
{
    uint32_t h = 0;
    for (int i = 0; i < n; i++)
        h = h * 13u ^ (static_cast<uint32_t>(value[i] & mask[i]) * 3u);
    return h;
}

bool same_source(const e_Filter &a, const e_Filter &b)
{
    return a.source.connector == b.source.connector && a.source.interface == b.source.interface &&
           a.interface_mask == b.interface_mask;
}
// Same chain: source, interface mask, offset, length and mask bytes.
bool same_chain(const e_Filter &a, const e_Filter &b)
{
    return same_source(a, b) && a.filter_len == b.filter_len && a.filter_offset == b.filter_offset &&
           memcmp(a.mask, b.mask, static_cast<size_t>(a.filter_len)) == 0;
}
bool same_group(const e_Filter &a, const e_Filter &b)
{
    return same_chain(a, b) && memcmp(a.value, b.value, static_cast<size_t>(a.filter_len)) == 0;
}

// The slot and filter lookups of every decoded packet, here where the compiler can
// inline them (the same checks as e_sv_client and e_sv_filter_by_ref).
using vbus_updater::slot;

inline e_Filter *filter_at(e_Server *sv, e_FilterRef ref)
{
    e_Client *c = slot(sv, ref.client_id);
    if (!c || !c->sink || ref.filter_idx < 0 || ref.filter_idx >= c->sink->filter_count)
        return nullptr;
    return &c->sink->filter[ref.filter_idx];
}

// The 8n bits of the packet that end where the field ends (n = its bytes), bits before
// the packet reading as 0, as one big-endian number: the groups that extraction places,
// the last 8 bits being the lowest byte. At most 5 bytes hold them.
inline uint64_t field_window(const unsigned char *packet, int64_t pos, int64_t blen, int64_t n)
{
    const int64_t end = pos + blen;                  // one past the field's last bit
    const int64_t last = (end - 1) >> 3;             // its byte, inside the packet
    const int64_t first = (end - 8 * n) >> 3;        // may be -1: bits before the packet
    uint64_t acc = 0;
    for (int64_t b = first; b <= last; b++)
        acc = acc << 8 | (b >= 0 ? packet[b] : 0u);
    acc >>= 7 - ((end - 1) & 7);
    return n >= 8 ? acc : acc & ((uint64_t(1) << (8 * n)) - 1);
}

// The same window as field_window for a field of at most 32 bits: one 8-byte load where
// the packet holds 8 bytes from the window's first byte on.
inline uint64_t field_window_in(const unsigned char *packet, int64_t length, int64_t pos, int64_t blen, int64_t n)
{
    const int64_t end = pos + blen;
    const int64_t last = (end - 1) >> 3;
    const int64_t first = (end - 8 * n) >> 3;
    if (n < 1 || n > 4 || first < 0)
        return field_window(packet, pos, blen, n);
    uint64_t acc;
    if (first + 8 <= length) {
        uint64_t w;
        memcpy(&w, packet + first, 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        acc = w >> (64 - 8 * (last - first + 1)); // 1 to 5 bytes
    } else {
        acc = 0;
        for (int64_t b = first; b <= last; b++)
            acc = acc << 8 | packet[b];
    }
    acc >>= 7 - ((end - 1) & 7);
    return acc & ((uint64_t(1) << (8 * n)) - 1);
}

// Up to 8 bytes from p as one number, byte i at bit 8i (the mask and the values are made
// the same way). Bytes beyond n are left for the mask to clear where the packet has them
// (avail bytes from p on), else read as 0.
inline uint64_t key_bytes(const unsigned char *p, int n, int avail)
{
    constexpr bool big = std::endian::native == std::endian::big;
    if (avail >= 8) {
        uint64_t k;
        memcpy(&k, p, 8);
        return big ? __builtin_bswap64(k) : k;
    }
    if (avail >= 4 && n <= 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        return big ? __builtin_bswap32(w) : w;
    }
    uint64_t k = 0;
    for (int i = 0; i < n; i++)
        k |= uint64_t(p[i]) << (8 * i);
    return k;
}

inline unsigned key_slot(uint64_t key, unsigned shift)
{
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> shift);
}

} // namespace

extern "C" int e_sv_dataformat_code(const char *name)
{
    if (name)
        for (const auto &f : k_formats)
            if (strcmp(f.name, name) == 0)
                return f.code;
    return E_FMT_RAW;
}

// ---- hexadecimal settings ----

extern "C" unsigned char *e_sv_parse_hex(const e_Relation *settings, const char *name, int *bits)
{
    const char *s = e_rel_value(settings, name);
    if (!s)
        return nullptr;
    while (*s == ' ' || *s == '\t')
        s++;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    size_t digits = 0;
    for (const char *p = s; *p; p++) {
        if (isxdigit(static_cast<unsigned char>(*p)))
            digits++;
        else if (*p != ' ' && *p != '\t')
            return nullptr;
    }
    if (digits > static_cast<size_t>(INT_MAX / 4))
        return nullptr;
    auto *out = static_cast<unsigned char *>(calloc(digits / 2 + 2, 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    for (const char *p = s; *p; p++) {
        if (*p == ' ' || *p == '\t')
            continue;
        int c = tolower(static_cast<unsigned char>(*p));
        unsigned v = static_cast<unsigned>(isdigit(c) ? c - '0' : c - 'a' + 10);
        out[n / 2] = static_cast<unsigned char>(out[n / 2] | (n % 2 ? v : v << 4));
        n++;
    }
    if (bits)
        *bits = static_cast<int>(digits * 4);
    return out;
}

// ---- set-up ----

extern "C" void filter_free(e_Filter *f)
{
    if (!f)
        return;
    f->db = e_rel_free(f->db);
    free(f->id);
    free(f->description);
    free(f->connector);
    free(f->interface);
    free(f->mask);
    free(f->value);
    free(f->units);
    free(f->invalid_val);
    free(f->request);
    free(f->response);
    f->id = f->description = f->connector = f->interface = f->units = nullptr;
    f->mask = f->value = f->invalid_val = f->request = f->response = nullptr;
}

extern "C" void filters_free(e_Filter *f, int count)
{
    if (!f)
        return;
    for (int i = 0; i < count; i++)
        filter_free(&f[i]);
    free(f);
    e_sv_filter_generation++;
}

static float rel_float(const e_Relation *r, const char *name, float dflt, bool *present = nullptr)
{
    float v = dflt;
    bool ok = e_rel_float_value(r, name, &v) != 0;
    if (present)
        *present = ok;
    return ok ? v : dflt;
}

static int rel_int(const e_Relation *r, const char *name, int dflt)
{
    int v = dflt;
    return e_rel_int_value(r, name, &v) ? v : dflt;
}

extern "C" const char *e_sv_filter_setup(e_Server *sv, e_Filter *f, e_Relation *settings)
{
    if (!f) {
        e_rel_free(settings);
        return "Invalid e_Relation";
    }
    // Cleared first, so that a caller may always free what it got back.
    memset(f, 0, sizeof *f);
    if (!settings)
        return "Invalid e_Relation";
    f->db = settings;
    f->self = {-1, -1};
    f->next_filter = {-1, -1};
    f->partner = {-1, -1};

    const char *conn = e_rel_value(settings, "connector");
    const char *iface = e_rel_value(settings, "interface");
    f->connector = strdup(conn ? conn : "");
    f->interface = dup_or_null(iface);
    if (!f->connector || (iface && !f->interface))
        return "Out of memory";
    f->source = {0xFFFF, 0xFFFF};
    int src = e_sv_find_client(sv, f->connector);
    if (src >= 0 && src <= 0xFFFE) {
        f->source.connector = static_cast<uint16_t>(src);
        e_Client *c = e_sv_client(sv, src);
        if (iface && *iface && c && c->settings) {
            char key[160];
            snprintf(key, sizeof key, "Interface:%s", iface);
            int code;
            if (e_rel_int_value(c->settings, key, &code) && code >= 0 && code <= 65535)
                f->source.interface = static_cast<uint16_t>(code);
        }
    }
    const char *desc = e_rel_value(settings, "description");
    f->description = dup_or_null(desc);
    if (desc && !f->description)
        return "Out of memory";
    f->interface_mask = 0xFFFF;
    f->filter_offset = rel_int(settings, "filteroffset", 0);

    int mbits = 0, vbits = 0;
    f->mask = e_sv_parse_hex(settings, "mask", &mbits);
    f->value = e_sv_parse_hex(settings, "value", &vbits);
    if (!f->mask)
        mbits = 0;
    if (!f->value)
        vbits = 0;
    if (mbits != vbits)
        return "mask and value are different sizes";
    f->filter_len = (mbits + 7) / 8;
    if (f->filter_len < 1)
        f->filter_len = 1;
    for (unsigned char **p : {&f->mask, &f->value}) {
        if (mbits == 0) {
            free(*p);
            *p = static_cast<unsigned char *>(calloc(1, 1));
            if (!*p)
                return "Out of memory";
        }
    }
    for (int i = 0; i < f->filter_len; i++)
        f->value[i] &= f->mask[i];

    f->bit_pos = rel_int(settings, "bitpos", 0);
    f->bit_len = rel_int(settings, "bitlength", 0);
    if (f->bit_pos < 0 || f->bit_len < 0 || f->bit_len > E_FILTER_MAX_BITS)
        return "Invalid bit field";
    f->dataformat = e_sv_dataformat_code(e_rel_value(settings, "dataformat"));

    f->rawout_size = (f->bit_len + 7) / 8;
    f->output_format = 0;
    if (const char *of = e_rel_value(settings, "outputformat")) {
        int code = e_sample_type_parse(of);
        if (code == 0)
            for (const auto &o : k_outputs)
                if (strcmp(o.name, of) == 0)
                    code = o.code;
        if (code) {
            f->output_format = code;
            f->rawout_size = ((code & 0xFF) + 7) / 8;
        }
    }
    const char *units = e_rel_value(settings, "units");
    f->units = dup_or_null(units);
    if (units && !f->units)
        return "Out of memory";
    f->offset = rel_float(settings, "offset", 0.0f);
    f->multiplier = rel_float(settings, "scale", 1.0f);

    int fm = f->dataformat;
    bool has;
    f->min = rel_float(settings, "min", 0.0f, &has);
    if (!has) {
        if (fm == E_FMT_UMSB || fm == E_FMT_ULSB)
            f->min = f->offset;
        else if (fm == E_FMT_SMSB || fm == E_FMT_SLSB)
            f->min = f->offset - static_cast<float>(ldexp(1.0, ((f->bit_len - 1) % 32 + 32) % 32)) * f->multiplier;
        else
            f->min = FLT_MIN;
    }
    f->max = rel_float(settings, "max", 0.0f, &has);
    if (!has) {
        if (fm == E_FMT_UMSB || fm == E_FMT_ULSB)
            f->max = static_cast<float>(ldexp(1.0, f->bit_len % 32) - 1.0) * f->multiplier + f->offset;
        else if (fm == E_FMT_SMSB || fm == E_FMT_SLSB)
            f->max = static_cast<float>(ldexp(1.0, ((f->bit_len - 1) % 32 + 32) % 32) - 1.0) * f->multiplier + f->offset;
        else
            f->max = FLT_MAX;
    }
    if (f->min > f->max)
        return "min larger than max";

    float inv = rel_float(settings, "invalid", f->max);
    int code = f->output_format;
    if (code & 0xF00)
        inv = (inv - f->offset) / f->multiplier;
    f->invalid_val = static_cast<unsigned char *>(calloc(static_cast<size_t>(f->rawout_size) + 1, 1));
    if (!f->invalid_val)
        return "Out of memory";
    unsigned char tmp[8] = {0};
    int tn = 0;
    switch (code) {
    case E_OUT_S1:
    case E_OUT_U1: {
        int16_t v = sat_i16(inv);
        tmp[0] = static_cast<unsigned char>(v & 0xFF);
        tn = 1;
        break;
    }
    case E_OUT_U2:
    case E_OUT_S2: {
        int16_t v = sat_i16(inv);
        memcpy(tmp, &v, 2);
        tn = 2;
        break;
    }
    case E_OUT_U4: {
        uint32_t v = static_cast<uint32_t>(sat_i64(inv));
        memcpy(tmp, &v, 4);
        tn = 4;
        break;
    }
    case E_OUT_S4: {
        int32_t v = sat_i32(inv);
        memcpy(tmp, &v, 4);
        tn = 4;
        break;
    }
    case E_OUT_F:
    case E_OUT_NF:
        tn = float_bytes(tmp, inv, code == E_OUT_NF);
        break;
    case 4880: { // int16, big-endian
        int16_t v = sat_i16(inv);
        memcpy(tmp, &v, 2);
        reverse_bytes(tmp, 2);
        tn = 2;
        break;
    }
    case 4896: { // int32, big-endian
        int32_t v = sat_i32(inv);
        memcpy(tmp, &v, 4);
        reverse_bytes(tmp, 4);
        tn = 4;
        break;
    }
    default:
        tn = -1;
        break;
    }
    if (tn < 0)
        memset(f->invalid_val, 0xFF, static_cast<size_t>(f->rawout_size));
    else
        memcpy(f->invalid_val, tmp, static_cast<size_t>(tn < f->rawout_size ? tn : f->rawout_size));

    f->active = rel_int(settings, "active", 0);
    int bits = 0;
    f->request = e_sv_parse_hex(settings, "request", &bits);
    f->request_length = f->request ? bits / 8 + (bits % 8 ? 1 : 0) : 0;
    f->sample_rate = rel_float(settings, "samplerate", 0.0f);
    f->stale_after = 0xFFFFFFFFu;
    f->stale_state = -1;
    bits = 0;
    f->response = e_sv_parse_hex(settings, "response", &bits);
    f->response_length = f->response ? bits / 8 + (bits % 8 ? 1 : 0) : 0;
    return nullptr;
}

// ---- extraction ----

extern "C" int filter_match(const e_Filter *f, const unsigned char *packet, int length)
{
    if (!f || !packet || length < 0 || f->filter_offset < 0)
        return 0;
    int64_t end = static_cast<int64_t>(f->filter_offset) + f->filter_len;
    if (end > length)
        return 0;
    for (int i = 0; i < f->filter_len; i++)
        if ((packet[f->filter_offset + i] & f->mask[i]) != f->value[i])
            return 0;
    int64_t last = (static_cast<int64_t>(f->bit_pos) + f->bit_len - 1) / 8;
    return f->bit_pos >= 0 && f->bit_len >= 0 && last < length;
}

// The extraction itself, inlined into the value decoder that runs it for every value.
__attribute__((always_inline)) static inline int extract(e_Filter *f, unsigned char *packet, int length, void *raw_out,
                                                         float *float_out)
{
    if (!f || !packet || length <= 0 || f->bit_pos < 0 || f->bit_len < 0)
        return 0;
    const int64_t pos = f->bit_pos, blen = f->bit_len;
    const int64_t last = (pos + blen - 1) / 8;
    if (last >= length)
        return 0;
    const unsigned fl = fmt_flags(f->dataformat);
    if (fl & FMT_REVERSED)
        reverse_bytes(packet, length);

    const int64_t n = (blen + 7) / 8;
    uint64_t raw = 0;
    if (blen <= 32) {
        // Group k (8 bits, counted back from the field's end) goes to bit 8k in big-endian
        // order, to bit 8(n-1) - 8k in little-endian order: the window's bytes as they
        // are, or reversed.
        raw = field_window_in(packet, length, pos, blen, n);
        if ((fl & FMT_LITTLE) && n > 0)
            raw = __builtin_bswap32(static_cast<uint32_t>(raw)) >> (32 - 8 * n);
        raw &= (uint64_t(1) << blen) - 1;
    }
    uint32_t field = static_cast<uint32_t>(raw);
    if ((fl & FMT_SIGNED) && blen > 0 && blen < 32 && (field >> (blen - 1)) & 1)
        field |= ~((uint32_t(1) << blen) - 1);
    float value;
    if (fl & FMT_FLOAT)
        memcpy(&value, &field, 4);
    else if (fl & FMT_SIGNED)
        value = static_cast<float>(static_cast<int32_t>(field)) * f->multiplier + f->offset;
    else
        value = static_cast<float>(field) * f->multiplier + f->offset;
    if (float_out)
        *float_out = value;

    if (raw_out) {
        auto *out = static_cast<unsigned char *>(raw_out);
        const int room = f->rawout_size;
        unsigned char tmp[4];
        int tn = 0;
        switch (f->output_format) {
        case 0: {
            int64_t start = pos + blen - 8 * n;
            static const unsigned char top[8] = {0xff, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f};
            for (int64_t i = 0; i < n && i < room; i++) {
                unsigned b = bits8_at(packet, length, start + 8 * i);
                if (i == 0)
                    b &= top[blen % 8];
                out[i] = static_cast<unsigned char>(b);
            }
            break;
        }
        case E_OUT_F:
        case E_OUT_NF:
            tn = float_bytes(tmp, value, f->output_format == E_OUT_NF);
            break;
        case E_OUT_U1:
        case E_OUT_S1:
            tmp[0] = static_cast<unsigned char>(field & 0xFF);
            tn = 1;
            break;
        case E_OUT_U2:
        case E_OUT_S2: {
            uint16_t v = static_cast<uint16_t>(field);
            memcpy(tmp, &v, 2);
            tn = 2;
            break;
        }
        case E_OUT_U4:
        case E_OUT_S4:
            memcpy(tmp, &field, 4);
            tn = 4;
            break;
        case E_OUT_NU2:
            tmp[0] = static_cast<unsigned char>(field >> 8);
            tmp[1] = static_cast<unsigned char>(field);
            tn = 2;
            break;
        case E_OUT_NU4:
            tmp[0] = static_cast<unsigned char>(field >> 24);
            tmp[1] = static_cast<unsigned char>(field >> 16);
            tmp[2] = static_cast<unsigned char>(field >> 8);
            tmp[3] = static_cast<unsigned char>(field);
            tn = 4;
            break;
        default:
            break;
        }
        if (tn == 4 && room >= 4)
            memcpy(out, tmp, 4); // the common float or 32-bit output, inlined
        else if (tn > 0)
            memcpy(out, tmp, static_cast<size_t>(tn < room ? tn : room));
    }
    if (fl & FMT_REVERSED)
        reverse_bytes(packet, length);
    return 1;
}

// ---- extraction plans ----

namespace {

enum : unsigned char { PLAN_LITTLE = 1, PLAN_SIGNED = 2, PLAN_FLOAT = 4 };
enum : unsigned char {
    PLAN_OUT_NONE, PLAN_OUT_RAW, PLAN_OUT_F, PLAN_OUT_NF, PLAN_OUT_1, PLAN_OUT_2, PLAN_OUT_4, PLAN_OUT_N2, PLAN_OUT_N4
};

// The four fields a plan is made from, as they lie in the filter.
struct PlanKey {
    int v[4];
};
inline PlanKey plan_key(const e_Filter *f) { return {{f->bit_pos, f->bit_len, f->dataformat, f->output_format}}; }

// The filter still holds the four fields its plan was made from. They lie side by side,
// so two 8-byte words compare them.
static_assert(offsetof(e_Filter, bit_len) == offsetof(e_Filter, bit_pos) + 4 &&
              offsetof(e_Filter, dataformat) == offsetof(e_Filter, bit_pos) + 8 &&
              offsetof(e_Filter, output_format) == offsetof(e_Filter, bit_pos) + 12);
inline bool plan_holds(const e_Filter *f)
{
    uint64_t now[2], then[2];
    memcpy(now, reinterpret_cast<const unsigned char *>(f) + offsetof(e_Filter, bit_pos), sizeof now);
    memcpy(then, f->plan.built_from, sizeof then);
    return ((now[0] ^ then[0]) | (now[1] ^ then[1])) == 0;
}

// What extract does for this filter, worked out once: fields of 1 to 32 bits in packets
// that are not reversed (reversal depends on each packet's length). Others keep kind 0.
void plan_build(e_Filter *f)
{
    e_ExtractPlan p{};
    const PlanKey k = plan_key(f);
    memcpy(p.built_from, k.v, sizeof p.built_from);
    const unsigned fl = fmt_flags(f->dataformat);
    const int64_t pos = f->bit_pos, blen = f->bit_len;
    f->plan = p;
    if (pos < 0 || blen < 1 || blen > 32 || (fl & FMT_REVERSED) || pos + blen > int64_t(INT_MAX) - 7)
        return;
    const int64_t end = pos + blen, last = (end - 1) >> 3, n = (blen + 7) / 8;
    const unsigned shift = static_cast<unsigned>(7 - ((end - 1) & 7));
    // Output kinds and the bytes they write, by "outputformat" code; 0 writes the field's
    // whole bytes, codes not listed write nothing.
    static constexpr struct {
        int code;
        unsigned char out, len;
    } outputs[] = {{E_OUT_F, PLAN_OUT_F, 4},    {E_OUT_NF, PLAN_OUT_NF, 4},   {E_OUT_U1, PLAN_OUT_1, 1},
                   {E_OUT_S1, PLAN_OUT_1, 1},   {E_OUT_U2, PLAN_OUT_2, 2},    {E_OUT_S2, PLAN_OUT_2, 2},
                   {E_OUT_U4, PLAN_OUT_4, 4},   {E_OUT_S4, PLAN_OUT_4, 4},    {E_OUT_NU2, PLAN_OUT_N2, 2},
                   {E_OUT_NU4, PLAN_OUT_N4, 4}};
    p.out = PLAN_OUT_NONE;
    if (f->output_format == 0) {
        p.out = PLAN_OUT_RAW;
        p.out_len = static_cast<unsigned char>(n);
    }
    for (const auto &o : outputs)
        if (o.code == f->output_format) {
            p.out = o.out;
            p.out_len = o.len;
        }
    p.need = static_cast<int>(last + 1);
    p.shift = static_cast<unsigned char>(shift);
    p.window_mask = n >= 4 ? 0xFFFFFFFFu : (uint32_t(1) << (8 * n)) - 1;
    p.field_mask = blen >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << blen) - 1;
    p.conv = static_cast<unsigned char>(((fl & FMT_LITTLE) ? PLAN_LITTLE : 0) | ((fl & FMT_SIGNED) ? PLAN_SIGNED : 0) |
                                        ((fl & FMT_FLOAT) ? PLAN_FLOAT : 0));
    p.sign_bit = (fl & FMT_SIGNED) && blen < 32 ? uint32_t(1) << (blen - 1) : 0;
    p.swap_shift = static_cast<unsigned char>(32 - 8 * n);
    // The load ends with the field's last byte; the window must lie inside it, and bytes
    // before the packet read as 0 (only the byte-by-byte load meets them).
    if (last >= 7)
        p.kind = 2;
    else if (last >= 3 && shift + 8 * n <= 32)
        p.kind = 1;
    else
        p.kind = 3;
    if (p.kind != 3 && p.out == PLAN_OUT_F && !(p.conv & PLAN_FLOAT))
        p.fast = static_cast<unsigned char>(1 + (p.kind == 2 ? 4 : 0) + (p.conv & (PLAN_LITTLE | PLAN_SIGNED)));
    p.fast_shift = static_cast<unsigned char>(32 - blen);
    f->plan = p;
}

// The fast ways of extraction: the field's bits from a Load-byte load ending with its
// last byte, little-endian or not, signed or not, to a float. The same arithmetic as the
// plan's general way: the window's n bytes reversed where little-endian (the bytes above
// them fall out with the shift), then the field's low bits, sign-extended where signed.
template <int Load, bool Little, bool Signed>
__attribute__((always_inline)) inline float fast_value(const e_Filter *f, const unsigned char *e)
{
    const e_ExtractPlan &p = f->plan;
    uint64_t w;
    if constexpr (Load == 4) {
        uint32_t v;
        memcpy(&v, e - 4, 4);
        w = std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
    } else {
        memcpy(&w, e - 8, 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
    }
    uint32_t x = static_cast<uint32_t>(w >> p.shift);
    if constexpr (Little)
        x = __builtin_bswap32(x) >> p.swap_shift;
    x <<= p.fast_shift;
    if constexpr (Signed)
        return static_cast<float>(static_cast<int32_t>(x) >> p.fast_shift) * f->multiplier + f->offset;
    else
        return static_cast<float>(x >> p.fast_shift) * f->multiplier + f->offset;
}

} // namespace

// extract, by the filter's plan where it has a valid one. out: where the output goes
// (null: nowhere).
__attribute__((always_inline)) static inline int extract_planned(e_Filter *f, unsigned char *packet, int length,
                                                                 unsigned char *out, float *float_out)
{
    const e_ExtractPlan &p = f->plan;
    if (__builtin_expect(!p.kind || length < p.need || !out || f->rawout_size < p.out_len || !plan_holds(f), 0))
        return extract(f, packet, length, out, float_out);
    const unsigned char *e = packet + p.need; // one past the field's last byte
    uint64_t w;
    if (p.kind == 1) {
        uint32_t v;
        memcpy(&v, e - 4, 4);
        w = std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
    } else if (p.kind == 2) {
        memcpy(&w, e - 8, 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (int b = p.need > 8 ? p.need - 8 : 0; b < p.need; b++)
            w = w << 8 | packet[b];
    }
    const uint32_t window = static_cast<uint32_t>(w >> p.shift) & p.window_mask;
    uint32_t field = window;
    if (p.conv & PLAN_LITTLE)
        field = __builtin_bswap32(field) >> p.swap_shift;
    field &= p.field_mask;
    if (field & p.sign_bit)
        field |= ~p.field_mask;
    float value;
    if (p.conv & PLAN_FLOAT)
        memcpy(&value, &field, 4);
    else if (p.conv & PLAN_SIGNED)
        value = static_cast<float>(static_cast<int32_t>(field)) * f->multiplier + f->offset;
    else
        value = static_cast<float>(field) * f->multiplier + f->offset;
    *float_out = value;
    if (__builtin_expect(p.out == PLAN_OUT_F, 1)) { // the usual output, ahead of the others
        memcpy(out, &value, 4);
        return 1;
    }
    switch (p.out) {
    case PLAN_OUT_NF: {
        uint32_t v;
        memcpy(&v, &value, 4);
        v = __builtin_bswap32(v);
        memcpy(out, &v, 4);
        break;
    }
    case PLAN_OUT_4:
        memcpy(out, &field, 4);
        break;
    case PLAN_OUT_2: {
        uint16_t v = static_cast<uint16_t>(field);
        memcpy(out, &v, 2);
        break;
    }
    case PLAN_OUT_1:
        out[0] = static_cast<unsigned char>(field);
        break;
    case PLAN_OUT_N2:
        out[0] = static_cast<unsigned char>(field >> 8);
        out[1] = static_cast<unsigned char>(field);
        break;
    case PLAN_OUT_N4:
        out[0] = static_cast<unsigned char>(field >> 24);
        out[1] = static_cast<unsigned char>(field >> 16);
        out[2] = static_cast<unsigned char>(field >> 8);
        out[3] = static_cast<unsigned char>(field);
        break;
    case PLAN_OUT_RAW: {
        // The field's bits in its whole bytes, the first byte's bits before the field
        // cleared, most significant byte first.
        const uint32_t v = window & p.field_mask;
        for (int i = 0; i < p.out_len; i++)
            out[i] = static_cast<unsigned char>(v >> (8 * (p.out_len - 1 - i)));
        break;
    }
    default:
        break;
    }
    return 1;
}

extern "C" int filter_extract(e_Server *, e_Filter *f, unsigned char *packet, int length, void *raw_out,
                              float *float_out)
{
    return extract(f, packet, length, raw_out, float_out);
}

// ---- dump ----

static void dump_bytes(FILE *out, const unsigned char *b, int n)
{
    for (int i = 0; b && i < n; i++)
        fprintf(out, " %.02x", b[i]);
    fputc('\n', out);
}

extern "C" void filter_dump(const e_Filter *f, FILE *out, const char *p)
{
    if (!f || !out)
        return;
    auto s = [](const char *t) { return t ? t : "(null)"; };
    fprintf(out, "%s->initialized = %d\n", p, f->initialized);
    fprintf(out, "%s->db = 0x%lx\n", p, reinterpret_cast<unsigned long>(f->db));
    fprintf(out, "%s->id = %s\n", p, s(f->id));
    fprintf(out, "%s->description = %s\n", p, s(f->description));
    fprintf(out, "%s->connector = %s\n", p, s(f->connector));
    fprintf(out, "%s->interface = %s\n", p, s(f->interface));
    fprintf(out, "%s->source.connector = %u\n", p, f->source.connector);
    fprintf(out, "%s->source.interface = %u\n", p, f->source.interface);
    fprintf(out, "%s->filter_len = %d\n", p, f->filter_len);
    fprintf(out, "%s->filter_offset = %d\n", p, f->filter_offset);
    fprintf(out, "%s->mask = ", p);
    dump_bytes(out, f->mask, f->filter_len);
    fprintf(out, "%s->value = ", p);
    dump_bytes(out, f->value, f->filter_len);
    fprintf(out, "%s->bit_pos = %d\n", p, f->bit_pos);
    fprintf(out, "%s->bit_len = %d\n", p, f->bit_len);
    fprintf(out, "%s->dataformat = %d\n", p, f->dataformat);
    fprintf(out, "%s->output_format = %d\n", p, f->output_format);
    fprintf(out, "%s->units = %s\n", p, s(f->units));
    fprintf(out, "%s->offset = %g\n", p, static_cast<double>(f->offset));
    fprintf(out, "%s->multiplier = %g\n", p, static_cast<double>(f->multiplier));
    fprintf(out, "%s->min = %g\n", p, static_cast<double>(f->min));
    fprintf(out, "%s->max = %g\n", p, static_cast<double>(f->max));
    // The invalid value is bytes, not text: shown as hexadecimal so nothing runs past it.
    fprintf(out, "%s->invalid_val =", p);
    dump_bytes(out, f->invalid_val, f->rawout_size);
    fprintf(out, "%s->active = %d\n", p, f->active);
    fprintf(out, "%s->sample_rate = %g\n", p, static_cast<double>(f->sample_rate));
    fprintf(out, "%s->request =", p);
    dump_bytes(out, f->request, f->request_length);
    fprintf(out, "%s->request_length = %d\n", p, f->request_length);
    fprintf(out, "%s->request_interval = %lu\n", p, static_cast<unsigned long>(f->request_interval));
    fprintf(out, "%s->request_next = %lu\n", p, static_cast<unsigned long>(f->request_next));
    fprintf(out, "%s->request_stale = %lu\n", p, static_cast<unsigned long>(f->request_stale));
    fprintf(out, "%s->response =", p);
    dump_bytes(out, f->response, f->response_length);
    fprintf(out, "%s->response_length = %d\n", p, f->response_length);
    fprintf(out, "%s->rawout_offset = %d\n", p, f->rawout_offset);
    fprintf(out, "%s->rawout_size = %d\n", p, f->rawout_size);
    fprintf(out, "%s->stale_after = %lu\n", p, static_cast<unsigned long>(f->stale_after));
    fprintf(out, "%s->stale_time = %lu\n", p, static_cast<unsigned long>(f->stale_time));
    fprintf(out, "%s->stale_time = %lu\n", p, static_cast<unsigned long>(f->stale_time));
    fprintf(out, "%s->next_filter.client_id = %d\n", p, f->next_filter.client_id);
    fprintf(out, "%s->next_filter.filter_idx = %d\n", p, f->next_filter.filter_idx);
    fprintf(out, "%s->decoder = 0x%x\n", p, static_cast<unsigned>(reinterpret_cast<uintptr_t>(f->decoder)));
}

// ---- filters of a client ----

static e_Relation *read_filter_file(e_Server *sv, const char *name)
{
    if (!name || !*name)
        return nullptr;
    int fd = e_open_beneath(E_SV_FILTER_DIR, name, O_RDONLY, 0);
    if (fd < 0) {
        if (errno == EACCES)
            e_sv_logf(sv, "%T: filter file \"%s\" refused: outside " E_SV_FILTER_DIR "\n", name);
        else if (errno == ELOOP || errno == ENOTDIR)
            e_sv_logf(sv, "%T: filter file \"%s\" refused: a link on its way\n", name);
        return nullptr;
    }
    e_Relation *r = e_rel_decode_query_fd(fd);
    close(fd);
    return r;
}

static bool close_float(const e_Relation *a, const e_Relation *b, const char *name)
{
    float x, y;
    return e_rel_float_value(a, name, &x) && e_rel_float_value(b, name, &y) && fabsf(x - y) <= 0.0001f;
}

extern "C" int e_sv_setup_filters(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    sv->filters_changed = 1;
    e_sv_filter_generation++;
    e_Relation *from_file = read_filter_file(sv, e_rel_value(settings, "File"));
    const e_Relation *s = from_file ? from_file : settings;

    int v;
    if (e_rel_int_value(s, "DoFlush", &v))
        c->do_flush = v;
    if (e_rel_int_value(s, "Debug", &v))
        c->debug = v;
    int active_switch = rel_int(s, "Active", 0);

    dataq_free(c->queue);
    c->queue = nullptr;
    datasink_free(c->sink);
    c->sink = datasink_new();
    if (!c->sink) {
        e_rel_free(from_file);
        return 0;
    }
    e_DataSink *sink = c->sink;
    sink->user_data = sv;
    sink->debug = sv->default_debug;
    float rate = rel_float(s, "Rate", 0.0f);
    if (!(rate == rate) || rate < 0)
        rate = 0;
    sink->output_sample_rate = rate;

    const char *chan = e_rel_value(s, "ChannelFile");
    e_DataSink *loaded = chan && *chan
                             ? datasink_load_tab(sv, sink, tab_fdopen(e_open_beneath(E_SV_FILTER_DIR, chan, O_RDONLY, 0)), s)
                             : datasink_load(sv, sink, nullptr, s);
    if (!loaded) {
        e_rel_free(from_file);
        return 0;
    }
    for (int i = 0; i < sink->filter_count; i++) {
        e_Filter *f = &sink->filter[i];
        f->active = f->active && active_switch;
        if (rate > 0)
            f->sample_rate = rate;
        if (!f->decoder)
            f->decoder = e_sv_value_decoder;
    }
    for (int i = 0; i < sink->filter_count; i++) {
        e_Filter *f = &sink->filter[i];
        if (!f->active)
            continue;
        for (int j = 0; j < i; j++) {
            e_Filter *e = &sink->filter[j];
            if (e->active && e->request_length && e->request_length == f->request_length &&
                e->request_interval <= f->request_interval && e->interface_mask == f->interface_mask &&
                memcmp(e->request, f->request, static_cast<size_t>(f->request_length)) == 0 &&
                e->source.connector == f->source.connector && e->source.interface == f->source.interface &&
                close_float(e->db, f->db, "requestrate")) {
                f->active = 0;
                break;
            }
        }
    }
    for (int i = 0; i < sv->nclients; i++) {
        e_Client *o = sv->clients[i];
        if (!o || !o->configure)
            continue;
        int r = o->configure(sv, i, const_cast<e_Relation *>(s));
        o = e_sv_client(sv, i);
        c = e_sv_client(sv, id);
        if (!c || c->sink != sink) {
            e_rel_free(from_file);
            return 0;
        }
        if (r > 0 && o && o->bound_channels > 0)
            datasink_set_rates(sv, sink, sink->output_sample_rate, o->sample_clock);
    }
    float secs = sink->queue_seconds > 0 ? sink->queue_seconds : 3.0f;
    double len = static_cast<double>(secs) * sink->output_sample_rate;
    int nscans = len > 100 ? (len < 100000 ? static_cast<int>(len) : 100000) : 100;
    // A rate from a request must not make the queue take more memory than a stream needs.
    int64_t frame = static_cast<int64_t>(sink->raw_data_size) + 12 * ((sink->filter_count + 31) / 32);
    if (frame > 0 && nscans > 100 && frame * nscans > E_SV_QUEUE_BYTES_MAX)
        nscans = static_cast<int>(E_SV_QUEUE_BYTES_MAX / frame) > 100 ? static_cast<int>(E_SV_QUEUE_BYTES_MAX / frame) : 100;
    if (sink->filter_count > 0) {
        c->queue = dataq_new(sink, nscans);
        if (c->queue)
            dataq_set_interval(c->queue, static_cast<uint32_t>(sink->interval_gcd));
    }
    if (rel_int(s, "ExtraFilters", 1) != 0 && !e_sv_add_extra_filters(sv, id, active_switch)) {
        e_report(1106, "vbus/message/filter", E_SV_ERR_MEMORY);
    }
    e_rel_free(from_file);
    return 1;
}

extern "C" e_Filter *e_sv_append_filter(e_Server *sv, int id, const e_Relation *base, ...)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return nullptr;
    if (!c->sink) {
        c->sink = datasink_new();
        if (!c->sink)
            return nullptr;
        c->sink->user_data = sv;
        c->sink->debug = sv->default_debug;
    }
    e_DataSink *sink = c->sink;
    auto *grown = static_cast<e_Filter *>(realloc(sink->filter, sizeof(e_Filter) * static_cast<size_t>(sink->filter_count + 1)));
    if (!grown)
        return nullptr;
    sink->filter = grown;
    sv->filters_changed = 1;
    e_sv_filter_generation++;
    e_Relation *s = base ? e_rel_clone(base) : e_rel_new(10, 1024);
    va_list ap;
    va_start(ap, base);
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name)
            break;
        const char *value = va_arg(ap, const char *);
        if (!value)
            break;
        if (s)
            s = e_rel_set_value(s, name, value);
    }
    va_end(ap);
    e_Filter *f = &sink->filter[sink->filter_count];
    if (!s) {
        fprintf(stderr, "e_sv_append_filter error: %s\n", "Out of memory");
        return nullptr;
    }
    if (const char *err = e_sv_filter_setup(sv, f, s)) {
        fprintf(stderr, "e_sv_append_filter error: %s\n", err);
        filter_free(f);
        return nullptr;
    }
    sink->filter_count++;
    return f;
}

extern "C" int e_sv_reconfigure(e_Server *sv, int id, e_Relation *settings)
{
    // The lock counts levels per thread, so callers that already hold it (the run-time
    // modules) and callers that do not (HTTP requests) both come through here safely.
    e_sv_legacy_lock(sv);
    e_sv_finish_pending_ops(sv);
    e_sv_setup_filters(sv, id, settings);
    // The rest (chains, waits, the reconfigured hooks) is what the application's own
    // reconfigure call does; the nested lock only counts a level.
    e_sv_legacy_reconfigure(sv);
    e_sv_legacy_unlock(sv);
    return 1;
}

extern "C" void e_sv_filters_release(e_Server *sv, e_Client *c)
{
    if (!c)
        return;
    if (c->sink || c->chains) {
        sv->filters_changed = 1;
        e_sv_filter_generation++;
    }
    dataq_free(c->queue);
    c->queue = nullptr;
    datasink_free(c->sink);
    c->sink = nullptr;
    e_sv_chain_free(c->chains);
    c->chains = nullptr;
    free(c->requests);
    c->requests = nullptr;
}

// ---- chains ----

extern "C" e_Filter *e_sv_filter_by_ref(e_Server *sv, e_FilterRef ref)
{
    return sv ? filter_at(sv, ref) : nullptr;
}

extern "C" void e_sv_chain_free(e_ChainNode *chain)
{
    while (chain) {
        e_ChainNode *next = chain->next;
        free(chain->table);
        free(chain->slot_filter);
        free(chain->keys);
        free(chain);
        chain = next;
    }
}

static bool in_group(e_Server *sv, e_FilterRef head, const e_Filter *g)
{
    for (int guard = 0; guard < 65536; guard++) {
        e_Filter *m = e_sv_filter_by_ref(sv, head);
        if (!m)
            return false;
        if (m == g)
            return true;
        head = m->next_filter;
        if (head.filter_idx < 0 || head.client_id < 0)
            return false;
    }
    return false;
}

// The chain's groups by their key (see e_ChainNode), from the heads the hash table holds,
// in a table of at least four slots per group: a packet that matches no group nearly
// always meets an empty slot at once. Without memory the chain keeps its hash table alone.
static void build_keys(e_ChainNode *node, const e_Filter &F)
{
    if (!node->slot_filter || F.filter_len < 0 || F.filter_len > 8 || F.filter_offset < 0 ||
        F.filter_offset > INT_MAX - F.filter_len)
        return;
    unsigned bits = 1;
    while ((1u << bits) < 4u * static_cast<unsigned>(node->groups))
        bits++;
    const unsigned size = 1u << bits;
    auto *keys = static_cast<e_ChainKey *>(calloc(size, sizeof(e_ChainKey)));
    if (!keys)
        return;
    node->key_mask = key_bytes(F.mask, F.filter_len, 0);
    node->key_offset = F.filter_offset;
    node->key_len = F.filter_len;
    node->iface_mask = F.interface_mask;
    node->iface_value = static_cast<uint16_t>(F.source.interface & F.interface_mask);
    node->key_shift = 64 - bits;
    node->key_last = size - 1;
    node->key_need = F.filter_offset + F.filter_len;
    for (unsigned i = 0; i <= node->hash_mask; i++) {
        e_Filter *head = node->slot_filter[i];
        if (!head)
            continue;
        const uint64_t key = key_bytes(head->value, head->filter_len, 0);
        for (unsigned k = key_slot(key, node->key_shift);; k = (k + 1) & (size - 1))
            if (!keys[k].head) {
                keys[k] = {key, head};
                break;
            }
    }
    node->keys = keys;
    if (node->groups == 1)
        for (unsigned k = 0; k < size; k++)
            if (keys[k].head) {
                node->only_key = keys[k].key;
                node->only = keys[k].head;
            }
    // No key bits (the updaters' chain): every packet long enough belongs to its one group.
    if (node->key_mask == 0 && node->groups == 1)
        node->always = keys[key_slot(0, node->key_shift)].head;
}

extern "C" void e_sv_rebuild_filter_chains(e_Server *sv)
{
    if (!sv || !sv->filters_changed)
        return;
    e_sv_filter_generation++;
    for (int id = sv_next_client(sv, -1); id >= 0; id = sv_next_client(sv, id)) {
        e_Client *c = sv->clients[id];
        if (c) {
            e_sv_chain_free(c->chains);
            c->chains = nullptr;
        }
    }
    // Filters in table order; references are 16-bit, so later slots and indices stay out.
    struct Item {
        e_Filter *f;
    };
    std::vector<Item> all;
    for (int id = sv_next_client(sv, -1); id >= 0 && id <= INT16_MAX; id = sv_next_client(sv, id)) {
        e_Client *c = sv->clients[id];
        if (!c || !c->sink)
            continue;
        for (int i = 0; i < c->sink->filter_count && i <= INT16_MAX; i++) {
            e_Filter *f = &c->sink->filter[i];
            f->self = {static_cast<int16_t>(id), static_cast<int16_t>(i)};
            f->next_filter = {-1, -1};
            all.push_back({f});
        }
    }
    for (size_t a = 0; a < all.size(); a++) {
        e_Filter *F = all[a].f;
        if (F->next_filter.filter_idx >= 0)
            continue;
        int src = F->source.connector;
        if (src >= sv->nclients)
            continue;
        e_Client *sc = sv->clients[src];
        if (!sc) {
            fprintf(stderr, "Can't get client for source %d!\n", src);
            continue;
        }
        auto *node = static_cast<e_ChainNode *>(calloc(1, sizeof(e_ChainNode)));
        if (!node)
            continue;
        node->first = F->self;
        e_ChainNode **pp = &sc->chains;
        while (*pp) {
            e_Filter *h = e_sv_filter_by_ref(sv, (*pp)->first);
            if (!h || h->filter_len <= F->filter_len)
                break;
            pp = &(*pp)->next;
        }
        node->next = *pp;
        *pp = node;
        for (size_t g = a; g < all.size(); g++) {
            e_Filter *G = all[g].f;
            if (G->next_filter.filter_idx >= 0 || !same_chain(*F, *G))
                continue;
            // {-1, 0}: in a chain and the last of its group (no filter has client id -1).
            G->next_filter = {-1, 0};
            node->groups++;
            e_Filter *prev = G;
            for (size_t h = g + 1; h < all.size(); h++) {
                e_Filter *H = all[h].f;
                if (H->next_filter.filter_idx >= 0 || !same_group(*G, *H))
                    continue;
                prev->next_filter = H->self;
                H->next_filter = {-1, 0};
                prev = H;
            }
        }
        unsigned size = 1;
        while (size < 8u * static_cast<unsigned>(node->groups))
            size <<= 1;
        node->hash_mask = size - 1;
        node->table = static_cast<e_HashSlot *>(malloc(sizeof(e_HashSlot) * size));
        if (!node->table) {
            node->hash_mask = 0;
            continue;
        }
        for (unsigned i = 0; i < size; i++)
            node->table[i] = {-1, {-1, -1}};
        for (size_t g = a; g < all.size(); g++) {
            e_Filter *G = all[g].f;
            if (!same_chain(*F, *G))
                continue;
            uint32_t h = chain_hash(G->value, G->mask, G->filter_len);
            unsigned slot = h & node->hash_mask;
            for (unsigned probe = 0; probe < size; probe++, slot = (slot + 1) & node->hash_mask) {
                e_HashSlot &hs = node->table[slot];
                if (hs.ref.client_id < 0) {
                    hs.hash = static_cast<int>(h);
                    hs.ref = G->self;
                    break;
                }
                if (hs.hash == static_cast<int>(h) && in_group(sv, hs.ref, G))
                    break;
            }
        }
        node->first_filter = F;
        node->slot_filter = static_cast<e_Filter **>(malloc(sizeof(e_Filter *) * size));
        for (unsigned i = 0; node->slot_filter && i < size; i++)
            node->slot_filter[i] = node->table[i].ref.client_id < 0 ? nullptr : filter_at(sv, node->table[i].ref);
        build_keys(node, *F);
    }
    for (const Item &it : all) {
        it.f->next_in_group = it.f->next_filter.client_id < 0 ? nullptr : filter_at(sv, it.f->next_filter);
        it.f->owner = slot(sv, it.f->self.client_id);
        plan_build(it.f);
    }
    sv->filters_changed = 0;
}

// ---- decoding ----

static bool value_match(const e_Filter *q, const unsigned char *packet, int length)
{
    if (q->filter_offset < 0 || static_cast<int64_t>(q->filter_offset) + q->filter_len > length)
        return false;
    const unsigned char *p = packet + q->filter_offset;
    for (int i = 0; i < q->filter_len; i++)
        if ((p[i] & q->mask[i]) != q->value[i])
            return false;
    return true;
}

static int value_decode(e_Server *sv, int src_id, e_Client *src, int owner_id, e_Client *o, e_Filter *f,
                        unsigned char *packet, int length);

// A filter that answers a request: the request is done, the next one goes out. The
// source's slot afterwards (null: gone). Out of the walk's way, as it is seldom taken.
__attribute__((noinline, cold)) static e_Client *answered(e_Server *sv, int src_id, const e_Filter *Q)
{
    e_Filter *r = filter_at(sv, Q->partner);
    if (r && r->pending) {
        const int owner = Q->self.client_id;
        e_sv_request_done(sv, src_id);
        e_Client *oc = slot(sv, owner);
        e_Client *src = slot(sv, src_id);
        if (src)
            e_sv_requests_pump(sv, src_id,
                               static_cast<uint32_t>(src->time_stamp) - static_cast<uint32_t>(oc ? oc->tick_base : 0));
    }
    return slot(sv, src_id);
}

// Runs one filter's decoder. False: the packet ends here (filters or clients changed under
// it). The owner is the filter's own client: the chain build made every reference in a
// chain the self of the filter it names. Its id is read where a decoder needs it.
__attribute__((always_inline)) static inline bool visit(e_Server *sv, int src_id, e_Client *&src, e_Filter *Q,
                                                        unsigned char *packet, int length, unsigned long gen)
{
    // The chain build left the owner's slot in each filter it put in a chain.
    e_Client *oc = Q->owner;
    if (__builtin_expect(!oc, 0))
        oc = slot(sv, Q->self.client_id);
    int rc = 1;
    const e_sv_decoder_fn decoder = Q->decoder;
    if (decoder == e_sv_value_decoder) {
        rc = value_decode(sv, src_id, src, -1, oc, Q, packet, length);
    } else if (decoder == e_sv_updater_decoder) {
        if (oc)
            rc = vbus_updater::run(sv, src_id, src, nullptr, Q->self.client_id, oc);
    } else if (decoder) {
        e_SourceRef sref = {static_cast<uint16_t>(src_id), src->src_iface};
        decoder(sv, src_id, &sref, Q->self.client_id, Q, packet, length);
        rc = 2;
    }
    // A decoder that changed filters or chains ends this packet: what we hold may be
    // gone (Q among it). One that called nothing outside the queue left the slots, the
    // filters and the chains as they were.
    if (rc != 1) {
        src = slot(sv, src_id);
        if (e_sv_filter_generation != gen || sv->filters_changed || !src)
            return false;
    }
    if (__builtin_expect(Q->active && Q->request_length > 0, 0)) {
        src = answered(sv, src_id, Q);
        if (e_sv_filter_generation != gen || sv->filters_changed || !src)
            return false;
    }
    return true;
}

// Runs the decoders of one group, from its first filter Q on, as long as its filters match
// (the first one already checked when head_known). 1: the group matched, 0: it did not,
// -1: the packet ends here.
__attribute__((always_inline)) static inline int walk_group(e_Server *sv, int src_id, e_Client *&src,
                                                            const e_ChainNode *node, e_Filter *Q, bool head_known,
                                                            unsigned char *packet, int length, unsigned long gen)
{
    if (!Q || (!head_known && !value_match(Q, packet, length)))
        return 0;
    if (!visit(sv, src_id, src, Q, packet, length, gen))
        return -1;
    // At most 65536 filters, should a group's links ever run in a circle.
    for (int visits = 1; visits < 65536; visits++) {
        const e_FilterRef next = Q->next_filter;
        if (next.client_id < 0)
            break;
        Q = node->slot_filter ? Q->next_in_group : filter_at(sv, next);
        if (!Q || !value_match(Q, packet, length))
            break;
        if (!visit(sv, src_id, src, Q, packet, length, gen))
            return -1;
    }
    return 1;
}

extern "C" void e_sv_decode(e_Server *sv, int src_id, unsigned char *packet, int length)
{
    if (__builtin_expect(!sv || length < 0, 0))
        return;
    e_Client *src = slot(sv, src_id);
    if (__builtin_expect(!src, 0))
        return;
    static unsigned char empty[1];
    if (__builtin_expect(!packet, 0)) {
        if (length > 0)
            return;
        packet = empty;
    }
    // Chains are rebuilt before any decode that would otherwise walk references to filters
    // that moved or went away.
    if (sv->filters_changed)
        e_sv_rebuild_filter_chains(sv);
    src->packets_decoded++;
    const unsigned long gen = e_sv_filter_generation;
    for (e_ChainNode *node = src->chains; node; node = node->next) {
        if (const e_ChainKey *keys = node->keys) {
            // The group whose value equals the packet's masked bytes, if any: the one the
            // hash table would find. A packet too short for the bytes matches no group.
            if ((src->src_iface & node->iface_mask) != node->iface_value || length < node->key_need)
                continue;
            e_Filter *head = node->always;
            if (!head) {
                const uint64_t key =
                    key_bytes(packet + node->key_offset, node->key_len, length - node->key_offset) & node->key_mask;
                if (node->only) {
                    if (key != node->only_key)
                        continue;
                    head = node->only;
                } else {
                    for (unsigned k = key_slot(key, node->key_shift);; k = (k + 1) & node->key_last) {
                        head = keys[k].head;
                        if (!head || keys[k].key == key)
                            break;
                    }
                    if (!head)
                        continue;
                }
            }
            if (walk_group(sv, src_id, src, node, head, true, packet, length, gen) < 0)
                return;
            continue;
        }
        e_Filter *P = node->first_filter ? node->first_filter : filter_at(sv, node->first);
        if (!P) {
            fprintf(stderr,
                    "PID %d, e_sv_decode[%d:%d]: client_id = %d, len = %d, chain = 0x%x, f = 0x0000!!!!!, MAJOR BADNESS!!!\n",
                    static_cast<int>(getpid()), src->src_id, src->src_iface, src_id, length,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
            return;
        }
        if ((P->source.interface & P->interface_mask) != (src->src_iface & P->interface_mask))
            continue;
        if (!node->table || P->filter_offset < 0 || P->filter_offset > length)
            continue;
        int n = P->filter_len < length - P->filter_offset ? P->filter_len : length - P->filter_offset;
        uint32_t h = chain_hash(packet + P->filter_offset, P->mask, n);
        unsigned size = node->hash_mask + 1;
        unsigned slot = h & node->hash_mask;
        for (unsigned probe = 0; probe < size; probe++, slot = (slot + 1) & node->hash_mask) {
            e_HashSlot hs = node->table[slot];
            if (hs.ref.client_id < 0)
                break;
            if (hs.hash != static_cast<int>(h))
                continue;
            e_Filter *Q = node->slot_filter ? node->slot_filter[slot] : filter_at(sv, hs.ref);
            int r = walk_group(sv, src_id, src, node, Q, false, packet, length, gen);
            if (r < 0)
                return;
            if (r > 0)
                break;
        }
    }
}

static e_Client *owner_of(e_Server *sv, int owner_id) { return slot(sv, owner_id); }

// The value decoder's seldom taken ways, out of the decoding loop.
// A filter's response goes to the source; the owner's slot afterwards (null: gone).
__attribute__((noinline, cold)) static e_Client *respond(e_Server *sv, int src_id, e_Client *src, int owner_id,
                                                         const e_Filter *f)
{
    src->request_sender(sv, src_id, reinterpret_cast<const char *>(f->response), f->response_length);
    return owner_of(sv, owner_id);
}

// A value the queue did not take: where the queue overflowed, its writer may make room
// (then the value goes in again), else the overflow is logged. 2: something outside the
// queue was called, else 0.
__attribute__((noinline, cold)) static int value_not_queued(e_Server *sv, e_Client *src, int owner_id, e_Client *o,
                                                            e_Filter *f, e_DataQueue *q, int channel, uint32_t t,
                                                            const unsigned char *raw)
{
    int rc = 0;
    if (o->writer && q->out_q->overflow) {
        rc = 2;
        q->out_q->overflow = 0;
        if (o->writer(sv, owner_id) < 0)
            e_sv_mark_deleting(sv, owner_id, 4);
        o = owner_of(sv, owner_id);
        if (!o || o->queue != q)
            return rc;
        dataq_put_value(q, channel, t, f->rawout_offset, raw, f->rawout_size);
    }
    if (q->out_q->overflow) {
        rc = 2;
        e_sv_logf(sv, "Output queue overflow (channel %s), input=%s, timestamp=%lu, output queue range [%lu, %lu)\n",
                  f->description ? f->description : "", src->connector ? src->connector : "", static_cast<unsigned long>(t),
                  static_cast<unsigned long>(q->head_stamp),
                  static_cast<unsigned long>(q->head_stamp + static_cast<uint32_t>(dataq_count(q)) * q->scan_interval));
    }
    return rc;
}

// The standard value decoder; e_sv_decode runs it inline for the filters that have it
// (with the updater inline too, the walk keeps what both need in registers).
// src: the slot of src_id, looked up by the caller (null: gone). 1: nothing outside the
// queue was called (no hook, no log), so no slot can have changed; 2: something was.
// o: the slot of owner_id, looked up by the caller (null: gone); owner_id -1: the filter's
// own client, read only where a seldom taken way needs it.
__attribute__((always_inline)) static inline int value_decode(e_Server *sv, int src_id, e_Client *src, int owner_id,
                                                              e_Client *o, e_Filter *f, unsigned char *packet,
                                                              int length)
{
    if (!sv)
        return 1;
    int rc = 1;
    if (__builtin_expect(!src || !o || !f, 0))
        return rc;
    uint32_t t = static_cast<uint32_t>(src->time_stamp) - static_cast<uint32_t>(o->tick_base);
    if (__builtin_expect(f->response && f->response_length > 0 && src->request_sender, 0)) {
        rc = 2;
        // The sender may have dropped the owner; without a call the slot is as it was.
        o = respond(sv, src_id, src, owner_id >= 0 ? owner_id : f->self.client_id, f);
        if (!o)
            return rc;
    }
    e_DataSink *sink = o->sink;
    // The field goes into the raw record only where the record really has room for it.
    unsigned char local[8];
    unsigned char *raw = nullptr;
    // (A negative offset or size, taken as unsigned, lies beyond any record.)
    bool in_record = sink && sink->raw_data &&
                     int64_t(uint32_t(f->rawout_offset)) + int64_t(uint32_t(f->rawout_size)) <= sink->raw_data_size;
    if (__builtin_expect(in_record, 1))
        raw = sink->raw_data + f->rawout_offset;
    else if (f->rawout_size <= static_cast<int>(sizeof local))
        raw = local;
    float value;
    const e_ExtractPlan &p = f->plan;
    // The usual field: checked as extract_planned checks it (an output of 4 bytes).
    if (__builtin_expect(p.fast && in_record && length >= p.need && f->rawout_size >= 4 && plan_holds(f), 1)) {
        const unsigned char *e = packet + p.need;
        switch (p.fast) {
        case 1: value = fast_value<4, false, false>(f, e); break;
        case 2: value = fast_value<4, true, false>(f, e); break;
        case 3: value = fast_value<4, false, true>(f, e); break;
        case 4: value = fast_value<4, true, true>(f, e); break;
        case 5: value = fast_value<8, false, false>(f, e); break;
        case 6: value = fast_value<8, true, false>(f, e); break;
        case 7: value = fast_value<8, false, true>(f, e); break;
        default: value = fast_value<8, true, true>(f, e); break;
        }
        memcpy(raw, &value, 4);
    } else if (!extract_planned(f, packet, length, raw, &value)) {
        return rc;
    }
    e_DataQueue *q = o->queue;
    if (__builtin_expect(!q || !raw, 0))
        return rc;
    int channel = f->self.filter_idx;
    if (__builtin_expect(vbus_queue::put_value(q, channel, t, f->rawout_offset, raw, f->rawout_size), 1))
        return rc;
    const int called =
        value_not_queued(sv, src, owner_id >= 0 ? owner_id : f->self.client_id, o, f, q, channel, t, raw);
    return called ? called : rc;
}

extern "C" int e_sv_value_decoder(e_Server *sv, int src_id, e_SourceRef *, int owner_id, e_Filter *f,
                                  unsigned char *packet, int length)
{
    value_decode(sv, src_id, sv ? slot(sv, src_id) : nullptr, owner_id, sv ? slot(sv, owner_id) : nullptr, f, packet,
                 length);
    return 1;
}
