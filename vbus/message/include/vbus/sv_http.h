// The HTTP/1.0 control interface: the request reader that runs on every connection of
// port 2345 ("2345") and of the web port ("HTTP"), the reply writers every request handler
// uses, the named request table and the regular-expression routes of the web port, and the
// hand-off of the connections the server does not serve to the local web server.
//
// Handlers are state machines on their client slot: state 0 on the first call, positive
// states of their own choosing (called again once per loop-timer tick and per arrival of
// data, under the handler budget), -1 once when the budget ran out and -2 once when the
// client goes away. A handler that finished leaves the state 0.
#pragma once

#include "vbus/e_server.h"

#include <regex.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    E_SV_HTTP_LINE_LIMIT = 16,        // read limit while the request line arrives
    E_SV_HTTP_LINE_BUDGET = 50000,    // handler calls for the request line
    E_SV_HTTP_REQUEST_BUDGET = 500,   // handler calls once the request line was read
    E_SV_HTTP_NAMED_REQUESTS = 55,
    E_SV_HTTP_ROUTE_MATCHES = 10
};

// ---- connections ----
// On-accept of "VESK_2345" and of "VESK_WEB".
int e_sv_http_accept(e_Server *sv, int new_id);
int e_sv_http_web_accept(e_Server *sv, int new_id);
// The reader of HTTP connections: drives the connection's handler (see above).
int e_sv_http_input(e_Server *sv, int id, char *bytes, int count);
// The first handler of every connection: reads the request and dispatches it.
int e_sv_http_read_request(e_Server *sv, int id);

// ---- replies ----
// Head "HTTP/1.0 <status> <reason>" with Date, Expires, the no-cache lines and
// "Content-type: <ctype>". A ctype ending in "\r\n" closes the head; without it the caller
// writes further header lines and the empty line itself.
int e_sv_http_header(e_Server *sv, int id, int status, const char *reason, const char *ctype);
int e_sv_http_text_header(e_Server *sv, int id, int status, const char *reason);
int e_sv_http_html_header(e_Server *sv, int id, int status, const char *reason);
// Head (text/plain), message and "\r\n"; the connection closes after the output. 0.
int e_sv_http_text_reply(e_Server *sv, int id, int status, const char *reason, const char *message);
// 200 with the message (at most 1023 bytes kept); closes after the output. 0.
int e_sv_http_ok(e_Server *sv, int id, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Throws away the unsent output, then the error head, the message (at most 1023 bytes) and
// "\r\n"; closes after the output. 0.
int e_sv_http_error(e_Server *sv, int id, int status, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// Text of outside origin that goes into a reply of another format: new strings (free
// them), null when memory ran out. HTML escapes & < > " and '; JSON escapes the quote, the
// backslash and every control byte.
char *e_sv_http_html_escape(const char *text);
char *e_sv_http_json_escape(const char *text);
// 1 when the text may stand inside a quoted header value (a Content-Disposition file
// name): no CR, LF, NUL-free, no double quote; else 0.
int e_sv_http_header_value_ok(const char *text);

// ---- named requests ----
typedef struct e_sv_http_request {
    const char *name;
    e_sv_handler_fn handler; // null: not served by this build, answered as an unknown name
} e_sv_http_request;

// The named request table (E_SV_HTTP_NAMED_REQUESTS entries, in order).
extern const e_sv_http_request e_sv_http_requests[E_SV_HTTP_NAMED_REQUESTS];
// The first entry of that name (exact, case-sensitive) whose handler is served, or null.
const e_sv_http_request *e_sv_http_find_request(const char *name);

// ---- routes of the web port ----
typedef struct e_sv_http_route {
    const char *pattern;
    int name_group;                      // match group that names the request
    const e_sv_http_request *requests;   // ends with a null name
    regex_t compiled;
    int is_compiled;
} e_sv_http_route;

// Compiles every route (extended syntax); a pattern that fails is reported as
// "Error compiling %s\n" and ends the process with status 1.
void e_sv_http_compile_routes(void);
// Route table access (count and entry) for the reader.
int e_sv_http_route_count(void);
e_sv_http_route *e_sv_http_route_at(int index);

// ---- the local web server ----
// Connects the unix socket "/tmp/efdx", checks that the peer runs as this user or as root,
// and takes its one-byte greeting; stores the socket in sv->handoff_fd and returns it, or
// -1 (reported on standard error).
int e_sv_web_connect(e_Server *sv);
// Longest wait for the greeting before start-up gives up.
enum { E_SV_WEB_GREETING_WAIT_MS = 10000 };

// ---- handlers of server inspection and control ----
int e_sv_http_stop(e_Server *sv, int id);
int e_sv_http_debug(e_Server *sv, int id);
int e_sv_http_clientinfo(e_Server *sv, int id);
int e_sv_http_reconfig(e_Server *sv, int id);
int e_sv_http_httpproxy(e_Server *sv, int id);
int e_sv_http_nbtest(e_Server *sv, int id);
int e_sv_http_timeouttest(e_Server *sv, int id);
int e_sv_http_clientdb(e_Server *sv, int id);
int e_sv_http_deny(e_Server *sv, int id);
int e_sv_http_nothing(e_Server *sv, int id);

// Directory (device path) that holds the files "nbtest" may send; "File" names a file
// inside it, relative or as a device path beginning with it.
#define E_SV_NBTEST_DIR "/hd"

// Decodes Base64 (RFC 4648) in place and returns the text, which is empty when the input is
// not Base64: "=" in the third or fourth place of a group ends the text, "=" in the first
// or second place or any byte outside the alphabet fails the whole decoding.
char *e_sv_http_base64_decode(char *text);

// Filters of a connection from its settings, then the chains rebuilt and every client's
// reconfigured hook called (the filter layer's).
int e_sv_reconfigure(e_Server *sv, int id, e_Relation *settings);

#ifdef __cplusplus
}
#endif
