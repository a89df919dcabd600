// The HTTP request reader, the handler protocol of HTTP connections, the reply writers and
// the hand-off of unserved web connections to the local web server.
#include "vbus/sv_http.h"
#include "sv_internal.h"

#include "vesk/e_rel.h"
#include "vesk/root.h"

#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

// ---- replies ----

// The ctime text of the current second, without its newline. Replies within one second
// share it: formatting local time costs more than the rest of a small reply.
static const char *header_time()
{
    // Starting at -1 makes the first call on each thread format the time; the buffer is per
    // thread, so a returned pointer keeps its text only until that thread's next call in a later
    // second.
    thread_local time_t cached = static_cast<time_t>(-1);
    thread_local char when[64];
    time_t now = time(nullptr);
    if (now != cached) {
        // ctime_r needs at least 26 bytes, which 64 covers; if it fails the header carries an
        // empty date.
        if (!ctime_r(&now, when))
            when[0] = '\0';
        // ctime's text ends in a newline that has no place in a header line.
        if (char *nl = strchr(when, '\n'))
            *nl = '\0';
        // The cache is updated only after the text is ready, so a second call within the same
        // second returns the same buffer unchanged.
        cached = now;
    }
    return when;
}

// Writes the status line and headers. The format's last "\r\n" ends the Content-type line, and
// ctype is inserted verbatim. A caller can therefore add header lines through it, as
// "text/plain\r\nConnection: close" does. A trailing "\r\n" in ctype also supplies the blank line
// that ends the head.
extern "C" int e_sv_http_header(e_Server *sv, int id, int status, const char *reason, const char *ctype)
{
    const char *when = header_time();
    return e_sv_printf(sv, id,
                       "HTTP/1.0 %d %s\r\nDate: %s\r\nExpires: %s\r\nPragma: no-cache\r\nCache-Control: "
                       "no-cache\r\nContent-type: %s\r\n",
                       status, reason ? reason : "", when, when, ctype ? ctype : "");
}

// With "text/plain\r\n" the head is already complete, so the caller writes the body next.
extern "C" int e_sv_http_text_header(e_Server *sv, int id, int status, const char *reason)
{
    return e_sv_http_header(sv, id, status, reason, "text/plain\r\n");
}

extern "C" int e_sv_http_html_header(e_Server *sv, int id, int status, const char *reason)
{
    return e_sv_http_header(sv, id, status, reason, "text/html\r\n");
}

// After the message is queued, the client is marked deleting, so this reply is the connection's
// last.
extern "C" int e_sv_http_text_reply(e_Server *sv, int id, int status, const char *reason, const char *message)
{
    e_sv_http_text_header(sv, id, status, reason);
    e_sv_printf(sv, id, "%s\r\n", message ? message : "");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

extern "C" int e_sv_http_ok(e_Server *sv, int id, const char *fmt, ...)
{
    // Longer text is cut at 1023 bytes by vsnprintf; only a formatting error gives a negative
    // result, and that leaves an empty body.
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(msg, sizeof msg, fmt, ap) < 0)
        msg[0] = '\0';
    va_end(ap);
    // The content type has no trailing "\r\n", so the "\r\n" printed next is the blank line that
    // closes the head.
    e_sv_http_header(sv, id, 200, "OK", "text/plain");
    e_sv_printf(sv, id, "\r\n%s", msg);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

extern "C" int e_sv_http_error(e_Server *sv, int id, int status, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    if (vsnprintf(msg, sizeof msg, fmt, ap) < 0)
        msg[0] = '\0';
    va_end(ap);
    // Output already queued for this client is dropped first, so the error reply does not follow a
    // partial reply.
    e_sv_discard_output(sv, id);
    e_sv_http_header(sv, id, status, "Error", "text/plain\r\nConnection: close");
    e_sv_printf(sv, id, "\r\n%s\r\n", msg);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- escaping ----

static char *dup_string(const std::string &s)
{
    // The copy is malloc'd, and the caller frees it; on allocation failure the escape functions
    // return null.
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// A null text is escaped as an empty string; for example "a<b" becomes "a&lt;b".
extern "C" char *e_sv_http_html_escape(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return dup_string(out);
}

extern "C" char *e_sv_http_json_escape(const char *text)
{
    std::string out;
    // The bytes are read as unsigned, so bytes from 0x80 up are not negative and are copied
    // unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p++) {
        if (*p == '"' || *p == '\\' || *p == '\'') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return dup_string(out);
}

// A CR or LF would end the header line and start another; null text is refused as well.
extern "C" int e_sv_http_header_value_ok(const char *text)
{
    if (!text)
        return 0;
    for (const char *p = text; *p; p++)
        if (*p == '\r' || *p == '\n' || *p == '"')
            return 0;
    return 1;
}

// ---- connections ----

static void http_setup(e_Server *sv, int id, const char *name)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    int one = 1;
    // Replies are small writes, so Nagle's delay is turned off for them.
    if (c->fd >= 0)
        setsockopt(c->fd, e_sv_protocol_number("tcp"), TCP_NODELAY, &one, sizeof one);
    free(c->name);
    // The name decides the reader's path: "2345" takes the named-request route, and any other name
    // takes the web-port routes.
    c->name = strdup(name);
    c->reader = e_sv_http_input;
    c->exceptor = e_sv_delete_exceptor;
    c->input_length = 0;
    if (c->input)
        c->input[0] = '\0';
    // Only the request line is read at first, under a line-sized limit and budget;
    // read_request_line widens both once the line is accepted.
    c->read_limit = E_SV_HTTP_LINE_LIMIT;
    c->handler = e_sv_http_read_request;
    c->handler_state = 1;
    c->handler_budget = E_SV_HTTP_LINE_BUDGET;
}

extern "C" int e_sv_http_accept(e_Server *sv, int new_id)
{
    http_setup(sv, new_id, "2345");
    return 1;
}

extern "C" int e_sv_http_web_accept(e_Server *sv, int new_id)
{
    http_setup(sv, new_id, "HTTP");
    return 1;
}

// The input buffer is full and the handler still waits for more: nothing more can arrive,
// so the request is refused instead of leaving the connection to stall.
static void input_full(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    // The function acts only when the buffer holds capacity minus one bytes (one byte stays for
    // the terminator) and a handler is still waiting.
    if (!c || c->handler_state == 0 || !c->handler || c->input_length < c->input_capacity - 1)
        return;
    e_sv_logf(sv, "%T: HTTP client %d filled its input buffer, request refused\n", id);
    // State 7 of the request reader gives a 400 that lists the request words; other handlers get a
    // plain 400.
    if (c->handler == e_sv_http_read_request) {
        c->handler_state = 7;
        e_sv_http_read_request(sv, id);
    } else {
        e_sv_http_error(sv, id, 400, "Request too large\r\n");
    }
    // The client is looked up again because the reply may have removed it.
    if ((c = e_sv_client(sv, id))) {
        c->input_length = 0;
        c->input[0] = '\0';
    }
}

extern "C" int e_sv_http_input(e_Server *sv, int id, char *, int)
{
    int r = 1;
    // A handler returns nonzero when it changed state and should run again on the same input, and
    // zero when it waits for more input or is done. For example, a GET on port 2345 goes from
    // state 1 to 5, and 5 then dispatches in the same call.
    while (r) {
        e_Client *c = e_sv_client(sv, id);
        if (!c)
            return 1;
        if (!c->handler || c->handler_state == 0) {
            c->input_length = 0;
            c->input[0] = '\0';
            break;
        }
        // One unit of the budget is spent per handler call; it stays at 0 once it gets there.
        c->handler_budget = c->handler_budget > 0 ? c->handler_budget - 1 : 0;
        r = c->handler(sv, id);
        // The handler may have deleted the client, so the old pointer is not used again.
        c = e_sv_client(sv, id);
        if (!c)
            return 1;
        // sv_budget_spent is called only when the budget is spent and the connection still waits
        // in a handler.
        if (c->handler_state != 0 && c->handler && c->handler_budget == 0)
            sv_budget_spent(sv, id);
    }
    input_full(sv, id);
    return 1;
}

// ---- the request reader ----

static bool from_2345(const e_Client *c) { return c->name && strcmp(c->name, "2345") == 0; }

static const char *first_line_end(const e_Client *c)
{
    // The first CR anywhere in the buffer wins, and an LF is looked for only when there is no CR;
    // for example "GET /x HTTP/1.0\r\n" gives a 15-byte line. Null means no line end yet.
    const char *in = c->input;
    size_t n = static_cast<size_t>(c->input_length);
    if (const void *cr = memchr(in, '\r', n))
        return static_cast<const char *>(cr);
    return static_cast<const char *>(memchr(in, '\n', n));
}

// The path of a URL word: without "http://" and the host part, else without one leading "/".
static const char *url_path(const char *url)
{
    if (strncasecmp(url, "http://", 7) == 0) {
        const char *slash = strchr(url + 7, '/');
        return slash ? slash + 1 : url + strlen(url);
    }
    return url[0] == '/' ? url + 1 : url;
}

static int set_relation(e_Client *c, e_Relation *r)
{
    // The client owns settings: the old relation is freed before the new one replaces it.
    e_rel_free(c->settings);
    c->settings = r;
    return r != nullptr;
}

// State 1: the request line.
static int read_request_line(e_Server *sv, int id, e_Client *c)
{
    bool is_2345 = from_2345(c);
    // A POST to the web port goes to hand-off as soon as its first four bytes arrive, without
    // waiting for the line. The return of 0 leaves state 6 to the next call.
    if (c->input_length >= 4 && strncasecmp(c->input, "POST", 4) == 0 && !is_2345) {
        c->handler_state = 6;
        c->read_limit = 0;
        return 0;
    }
    const char *end = first_line_end(c);
    if (!end)
        return 0;
    std::string line(c->input, static_cast<size_t>(end - c->input));
    // An empty line becomes an empty relation, so the count check below sends it to state 7.
    e_Relation *words = line.empty() ? e_rel_new(0, 0)
                                     : e_rel_split_string(line.data(), static_cast<int>(line.size()), nullptr, " ",
                                                          nullptr, 1);
    if (!set_relation(c, words)) {
        e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
        c->handler_state = 0;
        return 0;
    }
    // A request line that is not exactly three space-separated words gets a 400 that lists its
    // words.
    if (c->settings->count != 3) {
        c->handler_state = 7;
        return 0;
    }
    std::string method = e_rel_idx_value(c->settings, 0);
    std::string url = e_rel_idx_value(c->settings, 1);
    std::string path = url_path(url.c_str());
    // PUT goes to the header reader on the web port. Other methods go to hand-off. GET goes to
    // dispatch on 2345, and to the routes on the web port when the path starts with "~" or "-/"
    // ("/~foo" gives "~foo"). Port 2345 refuses everything except GET.
    if (strcasecmp(method.c_str(), "PUT") == 0) {
        c->handler_state = is_2345 ? 7 : 2;
    } else if (strcasecmp(method.c_str(), "GET") != 0) {
        c->handler_state = is_2345 ? 7 : 6;
        return 1;
    } else if (is_2345) {
        c->handler_state = 5;
    } else if (path.size() >= 1 && (path[0] == '~' || (path[0] == '-' && path.size() >= 2 && path[1] == '/'))) {
        c->handler_state = 3;
    } else {
        c->handler_state = 6;
        return 1;
    }

    // The naming calls may return a new relation, or null on failure, so r is carried from call to
    // call.
    static const char *const names[] = {"?HTTP_request", "?HTTP_url", "?HTTP_proto"};
    e_Relation *r = c->settings;
    for (int i = 0; i < 3 && r; i++)
        r = e_rel_idx_set_name(r, i, names[i], static_cast<int>(strlen(names[i])));
    // The query is cut off the path: "~a?x=1" stores "~a" as ?HTTP_path and decodes "x=1" into
    // extra settings.
    std::string::size_type q = path.find('?');
    if (r)
        r = e_rel_set_value(r, "?HTTP_path", path.substr(0, q).c_str());
    if (r && q != std::string::npos) {
        std::string query = path.substr(q + 1);
        e_Relation *qr = query.empty() ? e_rel_new(0, 0) : e_rel_decode_query_string(query.c_str(), 0);
        e_Relation *merged = qr ? e_rel_merge(qr, r) : nullptr;
        e_rel_free(qr);
        e_rel_free(r);
        r = merged;
    }
    // Assigned even when null, because the relation c->settings held may have been replaced or
    // freed above.
    c->settings = r;
    if (!r) {
        e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
        c->handler_state = 0;
        return 0;
    }
    // After the line, the request gets its full budget and may fill the whole buffer with headers
    // and body.
    c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
    c->read_limit = c->input_capacity;
    return 1;
}

// State 2: the header lines of a PUT, then the body moves to the start of the buffer.
static int read_put_headers(e_Client *c)
{
    char *in = c->input;
    int n = c->input_length;
    // Headers wait until the blank line has arrived in full.
    const void *blank = memmem(in, static_cast<size_t>(n), "\r\n\r\n", 4);
    if (!blank)
        return 0;
    // For "PUT /~a HTTP/1.0\r\nA: b\r\n\r\nBODY" the blank is found at 22, so stop is 24 and the
    // body starts at 26.
    int stop = static_cast<int>(static_cast<const char *>(blank) - in) + 2; // after the last header line end
    const char *first = first_line_end(c);
    int pos = static_cast<int>(first - in);
    // The request line's terminator is skipped, whether CRLF or a single byte.
    pos += (in[pos] == '\r' && pos + 1 < n && in[pos + 1] == '\n') ? 2 : 1;
    while (pos < stop) {
        const void *e = memmem(in + pos, static_cast<size_t>(stop - pos), "\r\n", 2);
        const void *colon = memchr(in + pos, ':', static_cast<size_t>(stop - pos));
        int line_end = e ? static_cast<int>(static_cast<const char *>(e) - in) : -1;
        // A line without a colon before its end makes the whole request a 400.
        if (line_end < 0 || !colon || static_cast<const char *>(colon) - in > line_end) {
            c->handler_state = 7;
            return 1;
        }
        int name_end = static_cast<int>(static_cast<const char *>(colon) - in);
        int v = name_end + 1;
        while (v < line_end && (in[v] == ' ' || in[v] == '\t'))
            v++;
        int value_end = line_end;
        // Folded lines continue the value, line breaks and all.
        while (value_end + 2 < stop && (in[value_end + 2] == ' ' || in[value_end + 2] == '\t')) {
            const void *next = memmem(in + value_end + 2, static_cast<size_t>(stop - value_end - 2), "\r\n", 2);
            value_end = static_cast<int>(static_cast<const char *>(next) - in);
        }
        // Names are kept as "=" plus the lowercased name, for example "=content-length"; values
        // are kept raw, from the first non-blank byte.
        std::string name = "=";
        for (int i = pos; i < name_end; i++)
            name += static_cast<char>(tolower(static_cast<unsigned char>(in[i])));
        int idx = c->settings->count;
        if (!e_rel_add_name(&c->settings, idx, name.data(), static_cast<int>(name.size())) ||
            !e_rel_add_value(&c->settings, idx, in + v, value_end - v)) {
            c->handler_state = 7;
            return 1;
        }
        pos = value_end + 2;
    }
    // The body moves to the start of the buffer once a route takes the request; until then
    // the request stays whole, for the web server should no route take it.
    c->kind_link = stop + 2;
    c->handler_state = 3;
    return 1;
}

// The body of a PUT (after its head, kind link = where it starts) to the buffer start.
static void body_to_start(e_Client *c)
{
    // kind_link is reset, so a second call does nothing; offsets outside the buffer leave it
    // unchanged. In the example above, offset 26 in 30 bytes leaves "BODY", 4 bytes long.
    int body = c->kind_link;
    c->kind_link = 0;
    if (body <= 0 || body > c->input_length)
        return;
    int left = c->input_length - body;
    memmove(c->input, c->input + body, static_cast<size_t>(left));
    c->input_length = left;
    c->input[left] = '\0';
}

// A route handler that the build does not hold yet: the path stays with the server and is
// answered as a request that does not exist.
static int route_not_served(e_Server *sv, int id) { return e_sv_http_error(sv, id, 404, "No such request"); }

// State 3: the routes of the web port.
static int try_routes(e_Server *sv, int id, e_Client *c)
{
    const char *p = e_rel_value(c->settings, "?HTTP_path");
    // The path is copied because c->settings is replaced in the loop below, and p points into it.
    char *path = strdup(p ? p : "");
    if (!path) {
        c->handler_state = 0;
        return e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
    }
    // The first route wins whose expression matches and whose name group matches a request in that
    // route's list, which ends at an entry with a null name.
    for (int i = 0; i < e_sv_http_route_count(); i++) {
        e_sv_http_route *route = e_sv_http_route_at(i);
        regmatch_t m[E_SV_HTTP_ROUTE_MATCHES];
        if (!route->is_compiled || regexec(&route->compiled, path, E_SV_HTTP_ROUTE_MATCHES, m, 0) != 0)
            continue;
        int g = route->name_group;
        if (g < 0 || g >= E_SV_HTTP_ROUTE_MATCHES || m[g].rm_so < 0)
            continue;
        std::string name(path + m[g].rm_so, static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
        const e_sv_http_request *req = route->requests;
        while (req && req->name && name != req->name)
            req++;
        if (!req || !req->name)
            continue;
        // Each matched group is stored under "?" plus its index, with "?0" for the whole match and
        // "?1" for the first group.
        for (int k = 0; k < E_SV_HTTP_ROUTE_MATCHES; k++) {
            if (m[k].rm_so < 0)
                continue;
            char key[4] = {'?', static_cast<char>('0' + k), 0, 0};
            std::string text(path + m[k].rm_so, static_cast<size_t>(m[k].rm_eo - m[k].rm_so));
            c->settings = e_rel_set_value(c->settings, key, text.c_str());
            if (!c->settings) {
                free(path);
                c->handler_state = 0;
                return e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
            }
        }
        free(path);
        body_to_start(c);
        c->handler_state = 0;
        // The handler is called once here, with state 0; a null handler becomes the 404 answer.
        c->handler = req->handler ? req->handler : route_not_served;
        c->handler(sv, id);
        return 0;
    }
    free(path);
    // With no route, the body stays where it is, so the web server receives the request whole.
    c->kind_link = 0;
    c->handler_state = 6;
    return 1;
}

// State 5: the named requests of port 2345.
static int dispatch_named(e_Server *sv, int id, e_Client *c)
{
    const char *path = e_rel_value(c->settings, "?HTTP_path");
    const e_sv_http_request *req = e_sv_http_find_request(path ? path : "");
    if (!req) {
        c->handler_state = 0;
        return e_sv_http_error(sv, id, 404, "No such request: %s\r\n", path ? path : "");
    }
    // A 2345 request carries nothing past its line, so the input is cleared before the handler
    // runs.
    c->input_length = 0;
    c->input[0] = '\0';
    c->handler = req->handler;
    c->handler_state = 0;
    c->handler(sv, id);
    e_sv_flush(sv, id);
    return 0;
}

// State 6: the connection goes to the local web server with the bytes read so far.
static int hand_off(e_Server *sv, int id, e_Client *c)
{
    // With no web server connection the request gets a 400.
    if (sv->handoff_fd < 0) {
        c->handler_state = 7;
        return 0;
    }
    // The bytes read so far travel as data and the socket as SCM_RIGHTS ancillary data, in one
    // message.
    struct iovec iov = {c->input, static_cast<size_t>(c->input_length)};
    union {
        // The union gives the control buffer the alignment that cmsghdr needs.
        char buf[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &c->fd, sizeof(int));
    // A web server that stopped reading must never hold the main loop, and one that went
    // away must not end the server with SIGPIPE: the connection is then simply lost.
    ssize_t sent = sendmsg(sv->handoff_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    // This server's copy of the descriptor is closed whatever sendmsg returned.
    e_sv_close_fd(sv, id);
    e_sv_mark_deleting(sv, id, 4);
    c->handler_state = 0;
    return 0;
}

// State 7: 400, with the words of a request line that was not three words long.
static int bad_request(e_Server *sv, int id, e_Client *c)
{
    e_sv_http_header(sv, id, 400, "Bad Request", "text/plain\r\nConnection: close");
    e_sv_printf(sv, id, "\r\n");
    const e_Relation *r = c->settings;
    // The settings' values are listed whenever their count is not three, for example "req[0] =
    // GET", "req[1] = /" for "GET /".
    if (!r || r->count != 3)
        for (int i = 0; r && i < r->count; i++)
            e_sv_printf(sv, id, "req[%d] = %s\r\n", i, e_rel_idx_value(r, i));
    e_sv_mark_deleting(sv, id, 1);
    c->handler_state = 0;
    return 0;
}

extern "C" int e_sv_http_read_request(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    // States 0, 4 and any unknown value do nothing and return 0.
    switch (c->handler_state) {
    case 1: return read_request_line(sv, id, c);
    case 2: return read_put_headers(c);
    case 3: return try_routes(sv, id, c);
    case 5: return dispatch_named(sv, id, c);
    case 6: return hand_off(sv, id, c);
    case 7: return bad_request(sv, id, c);
    default: return 0;
    }
}

// ---- the local web server ----

extern "C" int e_sv_web_connect(e_Server *sv)
{
    std::string path = e_path("/tmp/efdx");
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path.
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "hand-off socket path too long: %s\n", path.c_str());
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t len = static_cast<socklen_t>(path.size() + 2);
    // EINPROGRESS is tolerated, and the credential check and the greeting wait below follow.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), len) < 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    // "/tmp" is writable by everyone: only a web server of our own user (or root) gets the
    // browsers' connections.
    struct ucred cred;
    socklen_t clen = sizeof cred;
    // SO_PEERCRED reports the user of the process that created the listening socket.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) < 0 || (cred.uid != geteuid() && cred.uid != 0)) {
        fprintf(stderr, "hand-off socket %s belongs to another user, refused\n", path.c_str());
        close(fd);
        return -1;
    }
    char buf[32];
    // n stays -1 when no byte arrives within E_SV_WEB_GREETING_WAIT_MS, and a read of 0 means the
    // peer closed. Only a greeting of exactly one byte is accepted.
    int n = -1;
    struct pollfd p = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, E_SV_WEB_GREETING_WAIT_MS)) < 0 && errno == EINTR) {
    }
    if (ready > 0) {
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
        }
        n = static_cast<int>(got);
    }
    if (n != 1) {
        fprintf(stderr, "received %d bytes while expecting 1 in handshake\n", n);
        close(fd);
        return -1;
    }
    // With a null server the descriptor is only returned.
    if (sv)
        sv->handoff_fd = fd;
    return fd;
}
