// The device server object: one e_Server per process, a table of client slots driven by
// one select loop, the server lock, the hook lists and the log.
//
// Everything here runs on the main thread, or on another thread that holds the server
// lock (e_sv_legacy_lock). Server operations return 1 for success, 0 for failure and -1
// when a client or its descriptor is missing.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records of neighbouring parts of the server that a slot or the server only points at.
typedef struct _e_Relation e_Relation;
struct e_Tab;
struct e_YubFile;
struct e_DataSink;
struct e_DataQueue;
struct e_ChainNode;
struct e_Ring;

typedef enum e_ClientMode {
    ModeUndefined = 0,
    ModeListener = 1,
    ModeClient = 2,
    ModeDevice = 3,
    ModeTextAVT = 4,
    ModeAsciiData = 5,
    ModeQEMServer = 6,
    ModeQEMCallback = 7,
    ModeDebug = 8,
    ModeMax = 9
} e_ClientMode;

// Name of a mode for dumps ("ModeClient"); "?" outside the table.
const char *e_sv_mode_name(int mode);

typedef struct e_Server e_Server;
typedef struct e_Client e_Client;

typedef int (*e_sv_reader_fn)(e_Server *sv, int id, char *bytes, int count);
typedef int (*e_sv_data_handler_fn)(e_Server *sv, int id, char *bytes, int count);
typedef int (*e_sv_writer_fn)(e_Server *sv, int id);
typedef int (*e_sv_exceptor_fn)(e_Server *sv, int id, int code);
typedef int (*e_sv_sender_fn)(e_Server *sv, int id, const char *bytes, int length);
typedef int (*e_sv_configure_fn)(e_Server *sv, int id, e_Relation *settings);
typedef int (*e_sv_accept_fn)(e_Server *sv, int new_id);
typedef int (*e_sv_handler_fn)(e_Server *sv, int id);
typedef int (*e_sv_hook_fn)(e_Server *sv, void *arg, void *event);

// One entry of a hook list. A hook whose function is null is cancelled and waits to be
// unlinked by the next clean of its list.
typedef struct e_Hook {
    e_sv_hook_fn fn;
    void *arg;
    int owned;
    void (*free_fn)(void *);
    int busy;
    struct e_Hook *next;
} e_Hook;

// The output queue of a slot: bytes in one block, contents at most size - 1 bytes.
typedef struct e_sv_OutRing {
    unsigned char *buf;
    int size;     // slots in buf
    int head;     // index of the oldest queued byte
    int count;    // bytes queued
    int overflow; // appends refused for want of room
} e_sv_OutRing;

enum {
    E_SV_INPUT_CAPACITY = 16384,
    E_SV_OUTPUT_SLOTS = 49152,
    E_SV_TICKS_PER_SECOND = 25
};

struct e_Client {
    char *name;
    int client_id;
    int fd;
    int may_shutdown;
    e_Relation *settings;
    char *logname;
    char *connector;
    int board_slot;
    e_ClientMode mode;
    int handler_state;
    int prev_handler_state;
    int handler_budget;
    int kind_link;
    void *kind_record;
    void *resolving;            // the host name look-up this slot waits for, if any
    int connecting;             // a data source URL not connected yet: writes wait in `out`
    int do_flush;
    int flags;
    struct timeval created;
    time_t shutdown_at;
    float sample_clock;
    int kind_counter;
    int time_stamp;
    long tick_base;
    int input_capacity;
    int input_length;
    char *input;          // input_capacity + 1 bytes, NUL after the held bytes
    int read_limit;       // 0: the reader does its own input
    e_sv_OutRing out;
    unsigned short src_id;
    unsigned short src_iface;
    struct e_DataSink *sink;
    struct e_DataQueue *queue;
    struct e_ChainNode *chains;
    int debug;
    int deleting;         // 0 alive, 1 flush, 2 shut down writing, 3 wait for the peer, 4 delete
    e_Server *server;
    pid_t child_pid;
    int bound_channels;
    int packets_decoded;
    void *sm_table;
    struct e_Ring *requests;
    e_sv_reader_fn reader;
    e_sv_data_handler_fn data_handler;
    e_sv_writer_fn writer;
    e_sv_exceptor_fn exceptor;
    e_sv_sender_fn request_sender;
    e_sv_configure_fn configure;
    e_sv_accept_fn on_accept;
    e_sv_handler_fn handler;
    e_sv_handler_fn reconfigured;
    int dev_fd;           // the descriptor came from the board device layer (e_dev_open)
    void (*kind_free)(void *kind_record); // frees kind_record with the slot, when set
};

struct e_Server {
    int default_debug;
    int nclients;              // slot count, a multiple of 16
    e_Client **clients;        // index = client id; null = free
    struct e_Tab *device_file;
    int deletions_pending;
    int fd_limit;              // highest descriptor of any slot + 1; -1 at creation
    int *fd_map;               // client id per descriptor, -1 = none
    int fd_map_size;
    fd_set read_set, write_set, except_set;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    pthread_t main_thread;
    int app_mode;
    int booting;
    int loop_timer;            // client id of the loop timer, -1 when none
    int ticks_pending;
    int ticks_total;
    e_Hook *tick_hooks;
    e_Hook *pass_hooks;        // called at the end of every main loop pass
    int filters_changed;
    int perf_on;
    void *perf;
    unsigned main_loop_waste;
    unsigned timer_waste;
    char *serial;
    unsigned char serial_length;
    int first_debug;
    int handoff_fd;
    int sample_clock;
    struct timeval start_time;
    int edition;
    unsigned *pending;         // one bit per client id
    int pending_bits;
    int wud_off;
    int yub_off;
    struct e_YubFile *yub;
    int pidfile_written;       // the pid file is ours to remove at the end
    int device_write_wait_ms;  // bound of a device's short-write wait (E_SV_DEVICE_WRITE_WAIT_MS)
    int *live_ids;             // ids of the occupied slots, ascending; freed when none is left
    int live_count;
    int live_capacity;
    int live_walk;             // position in live_ids of the id a walk gave last (a hint)
    int accepts_paused;        // a listener is out of the read set until descriptors come free
};

// ---- server and slots ----
e_Server *e_sv_create(void);
e_Client *e_sv_new_client(e_Server *sv, int fd);
e_Client *e_sv_client(e_Server *sv, int id);  // null for a free or out-of-range id
void e_sv_select_flags(e_Server *sv, int id, int bits);
int e_sv_find_client(e_Server *sv, const char *connector);
void e_sv_mark_deleting(e_Server *sv, int id, int level);
int e_sv_delete_exceptor(e_Server *sv, int id, int code);
void e_sv_close_fd(e_Server *sv, int id);
void e_sv_delete_client(e_Server *sv, int id);
void e_sv_process_deletions(e_Server *sv);
void e_sv_set_interface(e_Server *sv, int id, const char *name, int code);
void e_sv_pending_set(e_Server *sv, int id);
void e_sv_pending_clear(e_Server *sv, int id);
int e_sv_pending_any(e_Server *sv);
double e_sv_elapsed(e_Server *sv, int id);
void e_sv_dump_clients(e_Server *sv, FILE *out);
int e_sv_protocol_number(const char *name);
void e_sv_reap_child(e_Server *sv, pid_t pid);

// The server's one clock seam: wall-clock time for creation times, elapsed times and the
// deletion waits. Tests may replace it (null restores gettimeofday).
void e_sv_gettime(struct timeval *tv);
void e_sv_set_clock(void (*clock)(struct timeval *tv));
// The server's sleep seam, for the waits of board code between polls: tests replace it
// (and usually step their clock in it); null restores the real sleep.
void e_sv_msleep(int ms);
void e_sv_set_sleep(void (*sleep)(int ms));

// ---- hooks ----
void e_sv_hook_add(e_Server *sv, e_Hook **head, e_sv_hook_fn fn, void *arg, int owned);
void e_sv_hooks_call(e_Server *sv, e_Hook **head, void *event);
void e_sv_hooks_call_once(e_Server *sv, e_Hook **head, void *event);
void e_sv_hooks_clear(e_Server *sv, e_Hook **head);
void e_sv_hook_remove(e_Server *sv, e_Hook **head, e_sv_hook_fn fn, void *arg);

// ---- input and output ----
int e_sv_read_client(e_Server *sv, int id);
int e_sv_write(e_Server *sv, int id, const void *bytes, int length);
int e_sv_write_queued(e_Server *sv, int id, const void *bytes, int length);
int e_sv_flush(e_Server *sv, int id);
int e_sv_printf(e_Server *sv, int id, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int e_sv_vprintf(e_Server *sv, int id, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int e_sv_printf_hex(e_Server *sv, int id, const char *prefix, const void *bytes, int count, const char *suffix);
void e_sv_discard_output(e_Server *sv, int id);

// A ModeDevice client whose short write cannot go on waits at most this long in total for
// its descriptor before the write counts as failed (the server's device_write_wait_ms).
enum { E_SV_DEVICE_WRITE_WAIT_MS = 2000 };

// ---- connections and sources ----
int e_sv_listen_tcp(e_Server *sv, const char *name, int port, e_sv_accept_fn on_accept);
int e_sv_accept(e_Server *sv, int id, char *bytes, int count);
e_Client *e_sv_http_get(e_Server *sv, const char *url);
int e_sv_http_connected(e_Server *sv, int id);
int e_sv_http_status(e_Server *sv, int id);
int e_sv_add_source(e_Server *sv, const char *path, const char *name);
void e_sv_reopen_connection(e_Server *sv, int id);
// The same without the failure's report and error: 1 reopened, 0 not, -1 no such client
// or no "device" to open.
int e_sv_try_reopen_connection(e_Server *sv, int id);
int e_sv_device_exceptor(e_Server *sv, int id, int code);
int e_sv_listen_discovery(e_Server *sv, int port);
// On-accept of "VESK_2345" (the HTTP request reader's, vbus/sv_http.h).
int e_sv_http_accept(e_Server *sv, int new_id);
int e_sv_discovery_reader(e_Server *sv, int id, char *bytes, int count);

// ---- start-up, main loop, ticks, the end ----
void e_sv_main_loop(e_Server *sv);
void e_sv_ticks(e_Server *sv);
void e_sv_set_loop_timer(e_Server *sv, int id);
int e_sv_loop_timer_reader(e_Server *sv, int id, char *bytes, int count);
void e_sv_finish_pending_ops(e_Server *sv);
void e_sv_debug_clients_update(e_Server *sv);
void e_sv_fatal_exit(e_Server *sv, const char *fmt, ...) __attribute__((noreturn, format(printf, 2, 3)));
void e_sv_fatal(int error_number, e_Server *sv, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void e_sv_usage(e_Server *sv) __attribute__((noreturn));
void e_sv_exit(e_Server *sv, int status) __attribute__((noreturn));
void e_sv_read_device_file(e_Server *sv, const char *path, int app_mode);
void e_sv_on_sigchld(int sig);
// Fills the server's entries of the Yub writer's services (log, time stamp, output
// switches, file clients, deletion, LogBook), for the installer of the whole table.
struct e_YubServices;
void e_sv_yub_services(struct e_YubServices *s);
// Plugs the server's entries and the data modes' into the Yub writer; the other services
// stay as they are. The start-up of a server without the application calls it.
void e_sv_install_yub_services(void);
// Runs the command line and start-up; never returns.
int e_sv_run(int argc, char **argv) __attribute__((noreturn));

// Signal handlers may not end the server themselves (nothing they could call is safe
// there). A handler calls e_sv_signal_exit, which only stores the status and wakes the
// loop; the main loop then runs, on the main thread with the lock held, the action given
// to e_sv_set_signal_action (e_sv_exit when none). e_sv_set_signal_action is called once
// on the main thread before the handlers are installed; it makes the wake-up pipe (a
// client slot named "SignalWake").
void e_sv_signal_exit(int status);
void e_sv_set_signal_action(e_Server *sv, void (*action)(e_Server *sv, int status));

// ---- the server lock ----
// Another thread than the main one takes the lock with e_sv_legacy_lock (a thread that
// already holds it only counts a level) and gives it back with the matching unlock; on the
// main thread both do nothing. e_sv_legacy_lock_held: 1 when the calling thread owns it.
void e_sv_legacy_lock(e_Server *sv);
void e_sv_legacy_unlock(e_Server *sv);
int e_sv_legacy_lock_held(e_Server *sv);
int e_sv_legacy_yield(e_Server *sv);

// ---- logging ----
// e_sv_logf and e_sv_vlogf take printf formats; one that begins with "%T: " logs a time
// stamp first (so they carry no format attribute).
void e_sv_log(e_Server *sv, const char *text);
void e_sv_logf(e_Server *sv, const char *fmt, ...);
void e_sv_vlogf(e_Server *sv, const char *fmt, va_list ap);
void e_sv_log_timestamp(e_Server *sv);
void e_sv_log_hex(e_Server *sv, const char *prefix, const void *bytes, int count, const char *suffix);
char *e_strdupf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *e_vstrdupf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// The LogBook record "\system\LogBook" in the RAM disk. The application boot attaches it
// once it is mapped (null detaches); until then the log goes to standard error and the
// Yub log group only.
enum {
    E_LOGBOOK_SIZE = 16412,
    E_LOGBOOK_TEXT = 16384,
    E_LOGBOOK_OLDEST_AT = 16,
    E_LOGBOOK_WRITE_AT = 20,
    E_LOGBOOK_TEXT_AT = 24,
    E_LOGBOOK_GUARD_AT = 16408
};
void e_sv_logbook_attach(void *record);
void e_sv_logbook_reset(void);
void e_sv_logbook_text(e_Server *sv, const char **older, const char **newer);
char *e_sv_logbook_since(e_Server *sv, const char *marker, int *not_found);

#ifdef __cplusplus
}
#endif
