// Test protocol plug-in. Environment:
//   SERTEST_CONSUME  bytes consumed per call, comma separated by call; the last value
//                    repeats ("all" takes everything; default "all")
//   SERTEST_RESULT   what the reader answers (default 0)
//   SERTEST_OUT      "PKT", "TTY", "both" or "none" (default "both"): a PKT is the
//                    consumed bytes stamped with now; a TTY is the consumed bytes
//   SERTEST_CONFIG   the default settings text (none when unset)
//   SERTEST_INIT     "0" makes e_ser_init fail
// sertest_stats tells what the host did.
#include "vesk/e_rel.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define SER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
    e_Relation *rel;
};

int g_calls, g_last_n, g_inits, g_finis, g_writes;
uint32_t g_last_now;

int consume_for(int call, int n)
{
    const char *v = getenv("SERTEST_CONSUME");
    if (!v || strcmp(v, "all") == 0)
        return n;
    int k = 0;
    const char *p = v;
    for (int i = 0;; i++) {
        k = atoi(p);
        const char *comma = strchr(p, ',');
        if (i == call || !comma)
            break;
        p = comma + 1;
    }
    return k < n ? k : n;
}

void put(State *s, const char *name, const unsigned char *bytes, int len)
{
    int idx = s->rel->count;
    s->rel = e_rel_idx_set_name(s->rel, idx, name, (int)strlen(name));
    if (s->rel)
        s->rel = e_rel_idx_set_value(s->rel, idx, (const char *)bytes, len);
}

void emit(State *s, uint32_t now, const unsigned char *bytes, int k)
{
    const char *out = getenv("SERTEST_OUT");
    if (!out)
        out = "both";
    bool pkt = !strcmp(out, "PKT") || !strcmp(out, "both");
    bool tty = !strcmp(out, "TTY") || !strcmp(out, "both");
    if (pkt) {
        unsigned char p[300] = {};
        int len = k > 256 ? 256 : k;
        p[0] = (unsigned char)((len + 6) & 0xFF);
        p[1] = (unsigned char)((len + 6) >> 8);
        p[2] = 1;
        memcpy(p + 4, &now, 4);
        if (len)
            memcpy(p + 8, bytes, (size_t)len);
        put(s, "PKT", p, len + 8);
    }
    if (tty && k)
        put(s, "TTY", bytes, k);
}

} // namespace

SER_EXPORT const char *e_ser_default_config(void) { return getenv("SERTEST_CONFIG"); }

SER_EXPORT int e_ser_init(void **state, int, int, double)
{
    g_inits++;
    const char *v = getenv("SERTEST_INIT");
    if (v && strcmp(v, "0") == 0)
        return 0;
    auto *s = (State *)calloc(1, sizeof(State));
    if (!s)
        return 0;
    s->rel = e_rel_new(8, 1024);
    *state = s;
    g_calls = 0;
    return 1;
}

SER_EXPORT int e_ser_reader(void *state, uint32_t now, const unsigned char *bytes, const uint32_t *, int n,
                            e_Relation **out, int *consumed)
{
    auto *s = (State *)state;
    int call = g_calls++;
    g_last_n = n;
    g_last_now = now;
    int k = consume_for(call, n);
    *consumed = k;
    e_rel_clear(s->rel);
    emit(s, now, bytes, k);
    *out = s->rel;
    const char *r = getenv("SERTEST_RESULT");
    return r ? atoi(r) : 0;
}

SER_EXPORT int e_ser_write_message(void *state, int, const unsigned char *bytes, int length, e_Relation **out)
{
    auto *s = (State *)state;
    g_writes++;
    e_rel_clear(s->rel);
    put(s, "TTY", bytes, length);
    *out = s->rel;
    return 1;
}

SER_EXPORT int e_ser_fini(void *state)
{
    g_finis++;
    auto *s = (State *)state;
    if (s) {
        e_rel_free(s->rel);
        free(s);
    }
    return 1;
}

SER_EXPORT void sertest_stats(int *calls, int *last_n, uint32_t *last_now, int *inits, int *finis, int *writes)
{
    *calls = g_calls;
    *last_n = g_last_n;
    *last_now = g_last_now;
    *inits = g_inits;
    *finis = g_finis;
    *writes = g_writes;
}
