// Limits on what a peer may make the server hold, the descriptor reserve and the check of
// peer expressions (see vbus/sv_guard.h).
#include "vbus/sv_guard.h"
#include "vbus/req_pf.h"
#include "vbus/sv_http.h"
#include "vbus/sv_scheduler.h"

#include <ctype.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>

// Descriptors a server holds outside its slots: standard input, output and error, the
// write end of its wake-up pipe, the look-up pipe, a file a request has open for a moment.
static constexpr int k_unslotted_descriptors = 8;

// Bounded repeats multiply what the compiled expression holds; their product stays below this.
static constexpr long k_repeat_product_max = 1024;

extern "C" int e_sv_peer_regcomp(regex_t *re, const char *pattern)
{
    if (!re || !pattern || e_sv_peer_re_refused(pattern))
        return REG_BADPAT;
    return regcomp(re, pattern, REG_EXTENDED | REG_NOSUB);
}

extern "C" int e_sv_peer_re_refused(const char *pattern)
{
    if (!pattern)
        return 1;
    size_t n = strlen(pattern);
    if (n > E_SV_PEER_RE_MAX)
        return 1;
    long product = 1;
    bool in_bracket = false;
    // Whether the last token was a repeat: a repeat of a repeat ("a??", "a*+") has no
    // defined meaning, and the compiler's work on a run of them grows exponentially.
    bool after_repeat = false;
    for (size_t i = 0; i < n; i++) {
        char ch = pattern[i];
        if (!in_bracket && (ch == '*' || ch == '+' || ch == '?' || ch == '{')) {
            if (after_repeat)
                return 1;
            after_repeat = true;
        } else if (!in_bracket) {
            after_repeat = false;
        }
        if (in_bracket) {
            // Inside a bracket a backslash is an ordinary member; only a class name such
            // as "[:alpha:]" or the closing "]" matter.
            if (ch == '[' && i + 1 < n && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
                const char close[3] = {pattern[i + 1], ']', '\0'};
                const char *end = strstr(pattern + i + 2, close);
                if (!end)
                    return 1;
                i = static_cast<size_t>(end - pattern) + 1;
            } else if (ch == ']') {
                in_bracket = false;
            }
            continue;
        }
        if (ch == '\\') {
            // A back-reference can take time that grows without bound with the text.
            if (i + 1 < n && isdigit(static_cast<unsigned char>(pattern[i + 1])))
                return 1;
            i++;
            continue;
        }
        if (ch == '[') {
            // "]" right after "[" or "[^" is a member, not the end.
            in_bracket = true;
            if (i + 1 < n && pattern[i + 1] == '^')
                i++;
            if (i + 1 < n && pattern[i + 1] == ']')
                i++;
            continue;
        }
        if (ch == '+') {
            // The compiler copies what a "+" repeats, so stacked or nested ones double the
            // expression each time: "a" with thirty of them exhausts the device's memory.
            product *= 2;
            if (product > k_repeat_product_max)
                return 1;
            continue;
        }
        if (ch == '{') {
            long most = 0;
            size_t j = i + 1;
            for (; j < n && pattern[j] != '}'; j++) {
                if (isdigit(static_cast<unsigned char>(pattern[j]))) {
                    long v = 0;
                    while (j < n && isdigit(static_cast<unsigned char>(pattern[j]))) {
                        v = v * 10 + (pattern[j] - '0');
                        if (v > E_SV_PEER_RE_REPEAT_MAX)
                            return 1;
                        j++;
                    }
                    j--;
                    if (v > most)
                        most = v;
                } else if (pattern[j] != ',') {
                    return 1;
                }
            }
            if (j >= n)
                return 1;
            if (most > 1) {
                product *= most;
                if (product > k_repeat_product_max)
                    return 1;
            }
            i = j;
        }
    }
    // An unclosed bracket is regcomp's to refuse.
    return 0;
}

extern "C" int e_sv_descriptors_open(e_Server *sv)
{
    int n = k_unslotted_descriptors;
    for (int i = 0; sv && i < sv->nclients; i++)
        if (sv->clients[i] && sv->clients[i]->fd >= 0)
            n++;
    return n;
}

extern "C" int e_sv_descriptors_max(void)
{
    struct rlimit rl;
    long most = FD_SETSIZE;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && static_cast<long>(rl.rlim_cur) < most)
        most = static_cast<long>(rl.rlim_cur);
    return static_cast<int>(most);
}

extern "C" int e_sv_descriptors_short(e_Server *sv)
{
    return e_sv_descriptors_open(sv) + 1 > e_sv_descriptors_max() - E_SV_FD_RESERVE;
}

extern "C" int e_sv_is_builtin_client(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    return id == sv->loop_timer || c->mode == ModeListener || c->mode == ModeDevice;
}

// A log client is a file the server writes scans into: no peer behind it, never shut down.
static bool is_log_client(const e_Client *c)
{
    return (c->mode == ModeTextAVT || c->mode == ModeAsciiData) && c->logname && !c->may_shutdown;
}

extern "C" int e_sv_log_clients(e_Server *sv)
{
    int n = 0;
    for (int i = 0; sv && i < sv->nclients; i++)
        if (sv->clients[i] && is_log_client(sv->clients[i]))
            n++;
    return n;
}

extern "C" int e_sv_stream_clients(e_Server *sv, int except)
{
    int n = 0;
    for (int i = 0; sv && i < sv->nclients; i++) {
        const e_Client *c = sv->clients[i];
        if (!c || i == except || c->deleting || c->fd < 0 || is_log_client(c))
            continue;
        // The test requests, the task engine's and a scheduler hold their connection for as
        // long as their peer likes, as streams do, and a proxied request for as long as the
        // far server likes. A scheduler whose peer left runs its schedule on without a
        // descriptor (skipped above): it holds no place any more.
        bool streams = c->mode == ModeQEMServer || c->mode == ModeTextAVT || c->mode == ModeDebug ||
                       (c->handler_state == 0 && c->sink && c->name && strcmp(c->name, "2345") == 0) ||
                       (c->handler_state == 0 && c->handler == e_sv_http_httpproxy) ||
                       (c->handler_state != 0 && (c->handler == e_sv_http_timeouttest || c->handler == req_pf_handler ||
                                                  c->handler == req_scheduler));
        if (streams)
            n++;
    }
    return n;
}

extern "C" int e_sv_evict_half_open(e_Server *sv)
{
    int oldest = -1;
    for (int i = 0; sv && i < sv->nclients; i++) {
        const e_Client *c = sv->clients[i];
        if (!c || c->fd < 0 || c->handler != e_sv_http_read_request || c->handler_state != 1)
            continue;
        if (oldest < 0 || timercmp(&c->created, &sv->clients[oldest]->created, <))
            oldest = i;
    }
    if (oldest < 0)
        return 0;
    // Nothing was asked yet, so nothing is owed: the slot goes without its handler's
    // last call, as a peer that hung up would.
    sv->clients[oldest]->handler = nullptr;
    sv->clients[oldest]->handler_state = 0;
    e_sv_delete_client(sv, oldest);
    return 1;
}
