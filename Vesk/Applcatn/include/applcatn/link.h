// The link service: the desktop's one TCP connection to the test control on port 7734,
// its wire elements, and the thread that hands each connection to the application the
// client names ("ControlPanel", "FileTransfer", "RealTimePlot").
//
// Wire form, both directions: integers little-endian, float32 as its bit pattern in a
// little-endian word, texts with one terminating NUL, blocks as raw bytes. Nothing frames
// a command: each side reads exactly the fields the previous one announced.
//
// One client at a time. A read waits on the client and on the listening socket together:
// a second desktop that connects drops the first one at its next read (pre-emption), or
// while a write waits for a first one that stopped reading.
// Every failed read or write marks the connection lost; from then on writes are skipped
// and reads return -1, so an application sees the loss at its next read and returns.
//
// The LinkConnection belongs to the link service thread alone. It holds no server lock
// while it waits on a socket; applications take the lock (LinkServerLock) around each
// access to the server's shared state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LINK_PORT = 7734,
    LINK_NAME_LIMIT = 16,  // application names are read with this limit
    LINK_BACKLOG = 5
};
#define LINK_VERSION "v4.8"
// The listening address (dotted IPv4); unset or empty: all IPv4 addresses.
#define LINK_ADDRESS_ENV "VESK_LINK_ADDRESS"

typedef struct LinkConnection {
    int listen_fd;  // -1 for an in-memory pair (nothing can pre-empt it)
    int client_fd;  // -1 while no client is connected
    int lost;       // 1 while there is no usable client
} LinkConnection;

// ---- set-up ----
// Ignores SIGPIPE, makes the process's connection and listens on LINK_PORT at the
// address of VESK_LINK_ADDRESS. A failure prints its message on standard error and
// exits the server with status 1.
LinkConnection *link_init(void);
// A listening TCP socket (SO_REUSEADDR, backlog 5) on address:port; address null or ""
// is every IPv4 address, port 0 any free port. -1 after printing why on standard error
// ("Error creating socket\n", "Error in setsockopt(SO_REUSEADDR)\n", "Error in bind\n",
// or that the address is unusable).
int link_listen(const char *address, uint16_t port);
// Fills c with a listening socket as link_listen makes it; client -1, lost 1. 0 or -1.
int link_open(LinkConnection *c, const char *address, uint16_t port);
// The port c listens on (tests listen on port 0).
uint16_t link_local_port(const LinkConnection *c);
// An in-memory connection for tests and fuzzing: c is the device end of a connected
// socket pair and *peer the client end (the caller closes it). c has no listening socket.
// 0, or -1 when the pair cannot be made.
int link_pair(LinkConnection *c, int *peer);
// Closes the client and the listening socket (tests; the service's lives for ever).
void link_close(LinkConnection *c);

// ---- clients ----
// Reaps finished child processes without waiting; then, only when no client is
// connected, accepts one and clears the lost flag. An accept that fails for want of
// descriptors or memory, or on a connection that broke on its way in, is tried again
// after a pause (e_sv_msleep), with one "Error in accept: <reason>, trying again\n" on
// standard error for the whole spell. Only a listening socket that is no longer one
// prints "Error in accept\n" and exits the server with status 1.
void link_wait_client(LinkConnection *c);
void link_reap_children(void);
// Closes the client socket and marks the connection lost.
void link_drop(LinkConnection *c);
// 1 while the lost flag is clear.
int link_connected(const LinkConnection *c);

// A null connection reads as lost and takes no writes.
// ---- reads: n on success, -1 when the connection is (or was already) lost ----
int32_t link_read(LinkConnection *c, void *buffer, uint32_t n);
int link_read_u8(LinkConnection *c, uint8_t *v);
int link_read_u16(LinkConnection *c, uint16_t *v);
int link_read_u32(LinkConnection *c, uint32_t *v);
int link_read_i32(LinkConnection *c, int32_t *v);
int link_read_f32(LinkConnection *c, float *v);
// Reads one byte at a time, at most n, up to and including a NUL. buffer holds n + 1
// bytes and always ends with a NUL. The number of characters before the NUL, or -1.
int link_read_string(LinkConnection *c, char *buffer, uint32_t n);

// ---- writes: nothing is written once the connection is lost; the result is n ----
int32_t link_write(LinkConnection *c, const void *data, uint32_t n);
void link_write_u8(LinkConnection *c, uint8_t v);
void link_write_u16(LinkConnection *c, uint16_t v);
void link_write_u32(LinkConnection *c, uint32_t v);
void link_write_i32(LinkConnection *c, int32_t v);
void link_write_f32(LinkConnection *c, float v);
// The text and its NUL.
void link_write_string(LinkConnection *c, const char *text);
// The text and its NUL, then "\n" and its NUL.
void link_write_line(LinkConnection *c, const char *text);

// ---- refusals ----
// What every application does with a bad request from the peer: the error location line
// ("ERR_@ File %s Line %lu") and what was refused go to the log, ERR_BadRequest is set in
// ErrorFlags for the next status read (without the shutdown a severe error would bring),
// and the connection is dropped. Returns 0, the "end the application" result.
int link_refuse(LinkConnection *c, const char *source, unsigned long line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define LINK_REFUSE(c, source, ...) link_refuse((c), (source), __LINE__, __VA_ARGS__)

// ---- the service ----
// An application: runs its exchange on c and returns when it ends (its end command, a
// lost connection or a refusal).
typedef void (*LinkApplication)(LinkConnection *c);
typedef struct LinkApplicationEntry {
    const char *name;
    LinkApplication run;
} LinkApplicationEntry;
// The applications by name, in the order they are compared; count in *count.
const LinkApplicationEntry *link_applications(size_t *count);

void cpnl_main(LinkConnection *c);
void ftp_main(LinkConnection *c);
void rtplt_main(LinkConnection *c);

// Serves one connected client: reads an application name (limit 16), answers
// LINK_VERSION with its NUL, runs the application of that exact name (none for another
// name), and goes on with the next name until the connection is lost.
void link_serve_client(LinkConnection *c);
// The thread's body: for ever link_wait_client and link_serve_client on the connection
// arg (link_init's when null). The boot starts it once through boot_start_link_service
// (boot.h), which makes the connection first: detached, with every signal blocked so
// that signals reach the main thread.
void *link_service_thread(void *arg);

#ifdef __cplusplus
}

// Holds the server lock for a scope (nothing on the main thread or without a server).
// Take it around each touch of shared state, never around a wait on the connection.
struct LinkServerLock {
    LinkServerLock();
    ~LinkServerLock();
    LinkServerLock(const LinkServerLock &) = delete;
    LinkServerLock &operator=(const LinkServerLock &) = delete;
};
#endif
