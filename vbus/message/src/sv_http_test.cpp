// Test control over HTTP: start, stop, end and re-initialise the test, its status in text,
// Tab and record form, the interactive triggers, the output switches, the sample clock and
// the versions.
//
// The requests only raise the run request the desktop program would send and then watch
// the status flags on every tick; the application's test control does the work.
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "vbus/sv_app.h"
#include "vbus/sv_routes.h"

#include "vesk/e_rel.h"
#include "vesk/e_sys.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "vesk/root.h"

// Answers the test-control requests by reading the application's test state and raising run
// requests through the operations installed in g_ops; the test control itself is never done here.
// Start, stop, end and re-initialise are multi-step handlers. The call with handler_state 0 checks
// refusal_of against a fresh state and raises the request. Later calls poll the status flags until
// the wanted state appears, and finish then clears handler_state and replies. Status is built by
// status_items and sent as key=value lines, as a Tab line repeated every 25 calls, or as a
// relation written as a record.
static e_sv_TestOps g_ops;

// Copies the caller's table, so the caller need not keep it; a null pointer installs an all-null
// table, which the handlers treat as every operation being absent.
extern "C" void e_sv_install_test_ops(const e_sv_TestOps *ops) { g_ops = ops ? *ops : e_sv_TestOps{}; }

static void log_missing(e_Server *sv, const char *what)
{
    // Only logged: each caller still sends its own reply.
    e_sv_logf(sv, "%T: %s: the test control of the application is not installed\n", what);
}

static bool read_state(e_sv_TestState *s)
{
    *s = e_sv_TestState{};
    // Zeroes the state before asking, so a caller that goes on after a false return (teststatus,
    // the Tab refresh) works on all-zero fields rather than leftovers; false when no read_state is
    // installed or it fails.
    return g_ops.read_state && g_ops.read_state(s);
}

static const e_Relation *request_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    // Null when the id names no client.
    return c ? c->settings : nullptr;
}

static int int_param(const e_Relation *r, const char *name, int dflt)
{
    // The default stands when e_rel_int_value does not set the value, e.g. a request without
    // ForceNetwork gives 0.
    int v = dflt;
    e_rel_int_value(r, name, &v);
    return v;
}

// ---- refusals ----

enum TestReq { ReqStart = 0, ReqStop = 1, ReqEnd = 2, ReqReinit = 3 };

// One check of the refusal table: its reason per request (null: not made for it) and its
// message, for teststart and for the others.
struct Refusal {
    // Indexed by TestReq; a null entry marks a request that never reaches this check, e.g. stop
    // returns from refusal_of before the initialised, running and preview checks.
    const char *reason[4];
    const char *message_start;
    const char *message;
};

static const Refusal k_changing = {{"RunStateChange", "RunStateChange", "RunStateChange", "RunStateChange"},
                                   "The Vesk is in the process of changing its run state.",
                                   "The Vesk is in the process of changing its run state."};
static const Refusal k_reset = {{"ResetLock", "ResetLock", "ResetLock", "ResetLock"},
                                "The Vesk is in the process of initializing from a reset.",
                                "The Vesk is in the process of initializing from a reset."};
static const Refusal k_noinit = {
    {"NoRunInit", nullptr, "NoEndInit", "NoReInitInit"}, "No test initialized.", "No test initialized."};
static const Refusal k_running = {
    {"NoRunRun", nullptr, "NoEndRun", "NoReInitRun"}, "A test is already running.", "A test is running."};
static const Refusal k_remote = {{"NOTASK_REMOTECTRL", "NOTASK_REMOTECTRL", "NOTASK_REMOTECTRL", "NOTASK_REMOTECTRL"},
                                 "The Vesk is under remote control.",
                                 "The Vesk is under remote control."};
static const Refusal k_network = {{"NoStartNetwork", "NoStopNetwork", "NoEndNetwork", "NoReInitNetwork"},
                                  "The Vesk is a member of a networked system - use QEM.",
                                  "The Vesk is a member of a networked system - use QEM."};
static const Refusal k_preview = {{"NoRunPreview", nullptr, "NoEndPreview", "NoReInitPreview"},
                                  "A test is already previewing.",
                                  "A test is previewing."};
// Only stop can get this refusal, which is why its start message is empty and its other reasons
// are null.
static const Refusal k_not_running = {{nullptr, "NoTestRunning", nullptr, nullptr}, "", "No test is running."};

// The order of the checks is their precedence: a run state change beats a reset lock, which beats
// everything else. Example: starting an uninitialised test under remote control gets NoRunInit,
// not NOTASK_REMOTECTRL.
static const Refusal *refusal_of(const e_sv_TestState &s, TestReq req, bool force)
{
    if (s.status & E_SV_TEST_CHANGING)
        return &k_changing;
    if (s.status & E_SV_TEST_RESET_LOCK)
        return &k_reset;
    bool remote = s.remote_enabled && !s.remote_suspended;
    // A setup other than "test" counts as networked unless the request carried a nonzero
    // ForceNetwork.
    bool network = strcmp(s.setup, "test") != 0 && !force;
    // Stop has its own chain: it needs a run or preview to stop, and it never checks
    // initialisation or post-run tasks.
    if (req == ReqStop) {
        if (!(s.status & (E_SV_TEST_RUNNING | E_SV_TEST_PREVIEW)))
            return &k_not_running;
        if (remote)
            return &k_remote;
        return network ? &k_network : nullptr;
    }
    if (!(s.status & E_SV_TEST_INITIALISED))
        return &k_noinit;
    // Post-run tasks block start, end and re-initialise in the same way a running test does.
    if (s.status & (E_SV_TEST_RUNNING | E_SV_TEST_POST_RUN))
        return &k_running;
    if (remote)
        return &k_remote;
    if (network)
        return &k_network;
    if (s.status & E_SV_TEST_PREVIEW)
        return &k_preview;
    return nullptr;
}

// The refusal of the request, answered; or, when it may go ahead, false with the state.
static bool refused(e_Server *sv, int id, TestReq req, e_sv_TestState *s)
{
    static const char *const names[] = {"teststart", "teststop", "testend", "testreinit"};
    // Without a readable state or a run_request operation, every request gets the same NoRunInit
    // answer, whichever one it was.
    if (!read_state(s) || !g_ops.run_request) {
        log_missing(sv, names[req]);
        e_sv_http_text_reply(sv, id, 404, "NoRunInit", "No test initialized.");
        return true;
    }
    bool force = int_param(request_of(sv, id), "ForceNetwork", 0) != 0;
    const Refusal *r = refusal_of(*s, req, force);
    if (!r)
        return false;
    // Start has its own message, so k_running reads "A test is already running." for start and "A
    // test is running." for the others.
    e_sv_http_text_reply(sv, id, 404, r->reason[req], req == ReqStart ? r->message_start : r->message);
    return true;
}

static void finish(e_Server *sv, int id, int status, const char *reason, const char *message)
{
    // Clears handler_state before replying, so the state machine is back at its start once the
    // answer is sent.
    if (e_Client *c = e_sv_client(sv, id))
        c->handler_state = 0;
    e_sv_http_text_reply(sv, id, status, reason, message);
}

// ---- teststart ----

extern "C" int e_sv_http_teststart(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_TestState s;
    // Case 0 runs once per request and raises the run; case 1 is then called again and again until
    // the status shows the outcome.
    switch (c->handler_state) {
    case 0: {
        if (refused(sv, id, ReqStart, &s))
            return 0;
        const e_Relation *req = c->settings;
        // A preview leaves the run number, description and run log untouched; only a real run
        // takes a number.
        int preview = int_param(req, "Preview", 0);
        if (!preview) {
            // The default is the number after the last run, e.g. run_number 41 gives 42; a
            // RunNumber parameter overrides it.
            int run = s.run_number + 1;
            e_rel_int_value(req, "RunNumber", &run);
            // The run number is kept in 16 bits and 0 means no run: anything else would
            // be stored as another number than the one asked for.
            if (run < 1 || run > 0xFFFF) {
                finish(sv, id, 400, "BadRunNumber", "The run number must be from 1 to 65535.");
                return 0;
            }
            const char *d = e_rel_value(req, "Description");
            // The description is cut to 63 characters and is "None" when not given; the run log
            // then gets e.g. "42.None" followed by CRLF.
            std::string desc = d ? std::string(d).substr(0, 63) : std::string("None");
            if (g_ops.set_run_number)
                g_ops.set_run_number(run);
            if (g_ops.set_description)
                g_ops.set_description(desc.c_str());
            if (g_ops.append_run_log)
                g_ops.append_run_log((std::to_string(run) + "." + desc + "\r\n").c_str());
        }
        // The run time restarts at zero for both a run and a preview.
        if (g_ops.set_run_time)
            g_ops.set_run_time(0);
        g_ops.run_request(1, preview ? 1 : 0, preview ? 0 : 1, 0);
        c->handler_state = 1;
        return 0;
    }
    case 1:
        if (!read_state(&s))
            return 0;
        // Answers as soon as running or previewing shows. While either request flag or a state
        // change is still pending it keeps polling, and it answers TESTRUNABORT only once all
        // three have cleared without a run.
        if (s.status & E_SV_TEST_RUNNING)
            finish(sv, id, 200, "TestRunStarted", "Test run started.");
        else if (s.status & E_SV_TEST_PREVIEW)
            finish(sv, id, 200, "TestPreviewStarted", "Test preview started.");
        else if (!s.request[2] && !s.request[3] && !(s.status & E_SV_TEST_CHANGING))
            finish(sv, id, 404, "TESTRUNABORT", "TESTRUNABORT");
        return 0;
    // Any other handler_state resets to 0 without a reply.
    default:
        c->handler_state = 0;
        return 0;
    }
}

// ---- teststop ----

extern "C" int e_sv_http_teststop(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_TestState s;
    switch (c->handler_state) {
    case 0:
        if (refused(sv, id, ReqStop, &s))
            return 0;
        // A stopped preview leaves no data set to wait for.
        c->kind_link = s.request[2] ? 1 : 0;
        // What was recorded in kind_link decides in case 1 whether to wait for the card as well.
        g_ops.run_request(1, 0, 0, 0);
        c->handler_state = 1;
        return 0;
    case 1:
        // Waits while the test is still running, previewing or changing state; a failed state read
        // also waits.
        if (!read_state(&s) || (s.status & (E_SV_TEST_RUNNING | E_SV_TEST_PREVIEW | E_SV_TEST_CHANGING)))
            return 0;
        // When request[2] was set at stop time, it also waits for card_complete before answering.
        if (!c->kind_link && !s.card_complete)
            return 0;
        c->kind_link = 0;
        finish(sv, id, 200, "TestRunStopped", "Test run stopped.");
        return 0;
    // Clears kind_link too, so a later request on this client does not start with a stale wait
    // flag.
    default:
        c->kind_link = 0;
        c->handler_state = 0;
        return 0;
    }
}

// ---- testend ----

extern "C" int e_sv_http_testend(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_TestState s;
    switch (c->handler_state) {
    case 0:
        if (refused(sv, id, ReqEnd, &s))
            return 0;
        // Ends the test; case 1 waits for the initialised flag to drop.
        g_ops.run_request(0, 0, 0, 0);
        c->handler_state = 1;
        return 0;
    case 1:
        // Done once the test is no longer initialised and no change is in progress; otherwise it
        // polls again.
        if (read_state(&s) && !(s.status & (E_SV_TEST_INITIALISED | E_SV_TEST_CHANGING)))
            finish(sv, id, 200, "OK", "Test ended.");
        return 0;
    default:
        c->handler_state = 0;
        return 0;
    }
}

// ---- testreinit ----

static void log_text(const char *text)
{
    if (g_ops.log)
        g_ops.log(text);
}

extern "C" int e_sv_http_testreinit(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_TestState s;
    switch (c->handler_state) {
    case 0: {
        if (refused(sv, id, ReqReinit, &s))
            return 0;
        log_text("\n**HTTP_TEST_ReInit Starting");
        // Ends the test first; the re-initialisation runs in case 1 only after the initialised
        // flag has dropped.
        g_ops.run_request(0, 0, 0, 0);
        int next;
        // NewRunNumber is clamped to 1..65535 and stored minus one, so the next start's default
        // (run_number + 1) is the number asked for: 0 stores 0 and gives run 1, and 70000 stores
        // 65534 and gives 65535.
        if (e_rel_int_value(c->settings, "NewRunNumber", &next) && g_ops.set_run_number)
            g_ops.set_run_number((next < 1 ? 1 : next > 0xFFFF ? 0xFFFF : next) - 1);
        c->handler_state = 1;
        return 0;
    }
    case 1: {
        if (!read_state(&s) || (s.status & (E_SV_TEST_INITIALISED | E_SV_TEST_CHANGING)))
            return 0;
        // A missing reinitialize operation counts as a failure.
        bool ok = g_ops.reinitialize && g_ops.reinitialize();
        // The run request is raised again whether or not reinitialize succeeded, before the result
        // is looked at.
        g_ops.run_request(1, 0, 0, 0);
        if (!ok) {
            log_text("**HTTP_TEST_ReInit Failure");
            finish(sv, id, 404, "ReInitFailed", "The test re-initialization failed.");
            return 0;
        }
        c->handler_state = 2;
        return 0;
    }
    case 2:
        // Success needs the initialised flag back with no change in progress; until then it keeps
        // polling.
        if (read_state(&s) && (s.status & E_SV_TEST_INITIALISED) && !(s.status & E_SV_TEST_CHANGING)) {
            log_text("**HTTP_TEST_ReInit Success");
            finish(sv, id, 200, "OK", "The test has been re-initialized.");
        }
        return 0;
    // State -1 logs a timeout and resets without sending a reply.
    case -1:
        log_text("**HTTP_TEST_ReInit Failure (timeout)");
        c->handler_state = 0;
        return 0;
    default:
        c->handler_state = 0;
        return 0;
    }
}

// ---- status ----

struct CardFigures {
    long total = 0, used = 0, free_ = 0;
};

// Card size in KiB; all three figures are zero when the figures cannot be read or the file system
// type is 0x7C0.
static CardFigures card_figures()
{
    CardFigures f;
    // Through the descriptor's query, which gives the simulated card on an ordinary machine.
    const int fd = open(e_path("/hd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    e_FsFigures st;
    const bool known = fd >= 0 && e_fs_figures(fd, &st) == 0;
    if (fd >= 0)
        close(fd);
    if (!known || st.type == 0x7C0)
        return f;
    long bsize = static_cast<long>(st.block_size);
    // Block counts are cut to their low 32 bits before they are widened to long.
    long blocks = static_cast<long>(static_cast<uint32_t>(st.blocks));
    long bfree = static_cast<long>(static_cast<uint32_t>(st.free_blocks));
    // Converts blocks to KiB so the product stays small: 512-byte blocks divide (200 blocks give
    // 100K) and 4096-byte blocks multiply (200 blocks give 800K); a block size of zero or less
    // gives 0.
    auto kib = [&](long n) {
        if (bsize <= 0)
            return 0L;
        return bsize <= 1024 ? n / (1024 / bsize) : n * (bsize / 1024);
    };
    f.total = kib(blocks);
    f.free_ = kib(bfree);
    f.used = f.total - f.free_;
    return f;
}

// The scheduler counts as running when a connected client is named "_Scheduler"; a null server, as
// e_sv_test_status_relation passes, always gives false.
static bool scheduler_running(e_Server *sv)
{
    for (int i = 0; sv && i < sv->nclients; i++)
        if (sv->clients[i] && sv->clients[i]->name && strcmp(sv->clients[i]->name, "_Scheduler") == 0)
            return true;
    return false;
}

// The values in key order, each as the text form formats it (without its line end).
struct StatusItem {
    const char *key;
    std::string value;
};

static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer, so a longer result is cut to 511 characters; an encoding error
// gives an empty string.
static std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf);
}

// Empty unless running or previewing; e.g. 3725 seconds gives "1:02:05", and the hours wrap at
// 1000.
static std::string run_time_text(const e_sv_TestState &s)
{
    if (!(s.status & (E_SV_TEST_RUNNING | E_SV_TEST_PREVIEW)))
        return std::string();
    uint32_t t = s.run_time;
    return fmt("%u:%02u:%02u", (t / 3600) % 1000, (t / 60) % 60, t % 60);
}

// Fills out with 22 items in a fixed order. out must hold STATUS_ITEMS entries, and the Tab format
// relies on the first 20 items matching its header, so any new item belongs at the end.
static int status_items(e_Server *sv, const e_sv_TestState &s, StatusItem *out)
{
    CardFigures card = card_figures();
    // A pending run request counts as on.
    bool on = (s.status & (E_SV_TEST_RUNNING | E_SV_TEST_PREVIEW)) || s.request[3];
    int n = 0;
    out[n++] = {"TestInitialized", fmt("%d", (s.status & E_SV_TEST_INITIALISED) ? 1 : 0)};
    out[n++] = {"RemoteControl",
                !s.remote_enabled ? "Disabled" : (s.remote_suspended ? "Suspended" : "Enabled")};
    // While off, Run shows the number the next run would take by default (run_number 41 shows 42);
    // while on, it shows the current run.
    out[n++] = {"Run", fmt("%d", s.run_number + (on ? 0 : 1))};
    out[n++] = {"RunRequested", fmt("%ld", static_cast<long>(s.request[3]))};
    out[n++] = {"RunStarted", fmt("%d", (s.status & E_SV_TEST_RUNNING) ? 1 : 0)};
    out[n++] = {"RunPreview", fmt("%d", (s.status & E_SV_TEST_PREVIEW) ? 1 : 0)};
    out[n++] = {"RunTime", run_time_text(s)};
    out[n++] = {"PostRunTasks", fmt("%d", (s.status & E_SV_TEST_POST_RUN) ? 1 : 0)};
    out[n++] = {"SetupFileLong", fmt("%s.qem", s.setup_long)};
    out[n++] = {"SetupFile", fmt("%s.qem", s.setup)};
    out[n++] = {"DataFile", fmt("%s.wud", s.data_file)};
    out[n++] = {"ErrorFlags", fmt("%ld", static_cast<long>(s.error_flags))};
    out[n++] = {"PCCardTotal", fmt("%ldK", card.total)};
    out[n++] = {"PCCardUsed", fmt("%ldK", card.used)};
    out[n++] = {"PCCardFree", fmt("%ldK", card.free_)};
    out[n++] = {"PCCardDataFile", fmt("%ldK", static_cast<long>(s.card_data_bytes >> 10))};
    out[n++] = {"PCCardFileCount", fmt("%ld", s.card_files)};
    out[n++] = {"RamDiskTotal", fmt("%ld", s.ramdisk_total)};
    out[n++] = {"RamDiskUsed", fmt("%ld", s.ramdisk_used)};
    out[n++] = {"RamDiskFree", fmt("%ld", s.ramdisk_total - s.ramdisk_used)};
    out[n++] = {"WudFileOnDisk", fmt("%d", s.wud_on_card ? 1 : 0)};
    out[n++] = {"SchedulerRunning", fmt("%d", scheduler_running(sv) ? 1 : 0)};
    return n;
}

// STATUS_ITEMS must equal the number of items status_items writes. STATUS_TAB_ITEMS is the count
// named in the Tab header, which leaves out WudFileOnDisk and SchedulerRunning.
enum { STATUS_ITEMS = 22, STATUS_TAB_ITEMS = 20 };

// One Tab data line: the first 20 values joined by tabs and ended with CRLF.
static void write_tab_line(e_Server *sv, int id, const e_sv_TestState &s)
{
    StatusItem items[STATUS_ITEMS];
    status_items(sv, s, items);
    std::string line;
    for (int i = 0; i < STATUS_TAB_ITEMS; i++) {
        line += items[i].value;
        if (i + 1 < STATUS_TAB_ITEMS)
            line += '\t';
    }
    line += "\r\n";
    e_sv_write_queued(sv, id, line.data(), static_cast<int>(line.size()));
}

// Fits the kind_free signature, so the countdown can be released through the client's hook.
static void free_countdown(void *p) { free(p); }

extern "C" int e_sv_http_teststatus(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_TestState s;
    switch (c->handler_state) {
    case 0: {
        // An unreadable state is logged but still answered, from the zeroed fields.
        bool have = read_state(&s);
        if (!have)
            log_missing(sv, "teststatus");
        const char *format = e_rel_value(c->settings, "Format");
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        // Format=Tab keeps the connection open and sends a line every 25 calls; any other format
        // gets key=value lines once and the connection closes.
        if (format && strcmp(format, "Tab") == 0) {
            e_sv_printf(sv, id,
                        "TestInitialized\tRemoteControl\tRun\tRunRequested\tRunStarted\tRunPreview\tRunTime\t"
                        "PostRunTasks\tSetupFileLong\tSetupFile\tDataFile\tErrorFlags\tPCCardTotal\tPCCardUsed\t"
                        "PCCardFree\tPCCardDataFile\tPCCardFileCount\tRamDiskTotal\tRamDiskUsed\tRamDiskFree\r\n");
            write_tab_line(sv, id, s);
            // The countdown lives on the heap in kind_record, with free_countdown in kind_free; if
            // it cannot be allocated, the connection is closed after the first line.
            int *countdown = static_cast<int *>(malloc(sizeof(int)));
            if (!countdown) {
                e_sv_mark_deleting(sv, id, 1);
                return 0;
            }
            *countdown = 25;
            c->kind_record = countdown;
            c->kind_free = free_countdown;
            c->handler_state = 1;
            return 0;
        }
        StatusItem items[STATUS_ITEMS];
        int n = status_items(sv, s, items);
        // RunTime is left out when it is empty, that is when no run or preview is on.
        for (int i = 0; i < n; i++)
            if (strcmp(items[i].key, "RunTime") != 0 || !items[i].value.empty())
                e_sv_printf(sv, id, "%s=%s\r\n", items[i].key, items[i].value.c_str());
        e_sv_mark_deleting(sv, id, 1);
        return 0;
    }
    case 1: {
        int *countdown = static_cast<int *>(c->kind_record);
        // Each call renews the request budget, which keeps the stream alive between lines.
        c->handler_budget = E_SV_HTTP_REQUEST_BUDGET;
        // Counts down from 25; at zero it reads the state, sends a new line, flushes and starts
        // the count again.
        if (countdown && --*countdown <= 0) {
            *countdown = 25;
            read_state(&s);
            write_tab_line(sv, id, s);
            e_sv_flush(sv, id);
        }
        return 0;
    }
    // Any other state frees the countdown and clears the record hooks.
    default:
        free(c->kind_record);
        c->kind_record = nullptr;
        c->kind_free = nullptr;
        c->handler_state = 0;
        return 0;
    }
}

// Returns null when the state cannot be read or memory runs out; otherwise the caller owns the
// relation and frees it. SchedulerRunning is always "0" here, since no server is passed.
extern "C" e_Relation *e_sv_test_status_relation(void)
{
    e_sv_TestState s;
    if (!read_state(&s))
        return nullptr;
    e_Relation *r = e_rel_new(48, 8192);
    StatusItem items[STATUS_ITEMS];
    int n = status_items(nullptr, s, items);
    // e_rel_set_value may return a different relation; a null one ends the loop, and the null is
    // returned.
    for (int i = 0; r && i < n; i++)
        r = e_rel_set_value(r, items[i].key, items[i].value.c_str());
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm tm;
    char when[64] = "";
    // LocalTime is local time to the second with milliseconds appended, e.g. tv_usec 123456 adds
    // ".123"; if localtime_r fails, the date part is empty.
    if (localtime_r(&now, &tm))
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    if (r)
        r = e_rel_set_value(r, "LocalTime", fmt("%s.%.03d", when, static_cast<int>(tv.tv_usec / 1000)).c_str());
    return r;
}

extern "C" int e_sv_http_test_status_route(e_Server *sv, int id)
{
    e_sv_TestState s;
    if (!read_state(&s)) {
        log_missing(sv, "test status");
        // Unlike the other test requests, a missing state here is answered like an unknown path.
        return e_sv_http_error(sv, id, 404, "No such request");
    }
    e_Relation *r = e_sv_test_status_relation();
    if (r) {
        // The scheduler is a client of this server: the relation alone cannot see it.
        r = e_rel_set_value(r, "SchedulerRunning", scheduler_running(sv) ? "1" : "0");
    }
    if (!r)
        return e_sv_http_error(sv, id, 500, "Out of memory");
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    int counter = 0;
    // On failure the relation is still freed, and the request is answered as not found.
    if (!http_write_record(sv, id, "?3", r, "TestStatus", &counter)) {
        e_rel_free(r);
        return e_sv_http_error(sv, id, 404, "No such request");
    }
    e_rel_free(r);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- interactive triggers ----

extern "C" int e_sv_http_interactivetriggers(e_Server *sv, int id)
{
    e_sv_TestState s;
    // Needs an initialised test and an installed trigger operation.
    if (!read_state(&s) || !g_ops.trigger || !(s.status & E_SV_TEST_INITIALISED))
        return e_sv_http_text_reply(sv, id, 404, "NoInit", "No test initialized.");
    const e_Relation *req = request_of(sv, id);
    // Trigger1 to Trigger8 change their trigger only for the values 0 and 1; other values and
    // missing parameters leave it alone.
    for (int i = 1; i <= 8; i++) {
        int v;
        if (e_rel_int_value(req, fmt("Trigger%d", i).c_str(), &v) && (v == 0 || v == 1))
            g_ops.trigger(i, v);
    }
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    // Each trigger is then passed -1 and its return value printed, so all eight appear whether or
    // not they were set.
    for (int i = 1; i <= 8; i++)
        e_sv_printf(sv, id, "Trigger%d=%d\r\n", i, g_ops.trigger(i, -1));
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- settings ----

extern "C" int e_sv_http_test_settings(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    // Each flag changes only when its parameter is given, and it is stored directly in the server;
    // the reply echoes both current values.
    e_rel_int_value(req, "wud_disabled", &sv->wud_off);
    e_rel_int_value(req, "yub_disabled", &sv->yub_off);
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    e_sv_printf(sv, id, "wud_disabled=%d\r\nyub_disabled=%d\r\n", sv->wud_off, sv->yub_off);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- sample clock ----

extern "C" int e_sv_http_sampleclock(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    static const struct {
        const char *name;
        uint32_t reg;
    } dividers[] = {{"MPBDivider", 0x8030}, {"HLBDivider", 0x8032}, {"CounterDivider", 0x8034}};
    // The registers hold divider - 1 in 16 bits: everything is checked before the first
    // write, so that a refusal leaves the clocks as they were.
    int value[3];
    bool given[3];
    for (int i = 0; i < 3; i++) {
        given[i] = e_rel_int_value(req, dividers[i].name, &value[i]) != 0;
        if (given[i] && (value[i] < 1 || value[i] > 65536))
            return e_sv_http_text_reply(sv, id, 404, "BadDivider", "Dividers are 1 to 65536.");
    }
    // MasterRate accepts a name or its number; any other text is ignored without an error.
    const char *rate = e_rel_value(req, "MasterRate");
    int rate_code = -1;
    if (rate) {
        if (strcmp(rate, "Decimal") == 0 || strcmp(rate, "100000") == 0)
            rate_code = 1;
        else if (strcmp(rate, "Binary") == 0 || strcmp(rate, "98304") == 0)
            rate_code = 0;
    }
    const char *source = e_rel_value(req, "Source");
    // Source works the same way: Internal or External, and anything else is ignored.
    int source_code = source ? (strcmp(source, "Internal") == 0 ? 2 : strcmp(source, "External") == 0 ? 3 : -1) : -1;
    // A missing divider writer refuses only when a divider was given, and it does so before any
    // control changes.
    if ((given[0] || given[1] || given[2]) && !g_ops.write_divider) {
        log_missing(sv, "sampleclock");
        return e_sv_http_error(sv, id, 404, "No sample clock");
    }
    for (int i = 0; i < 3; i++)
        if (given[i])
            g_ops.write_divider(dividers[i].reg, static_cast<uint32_t>(value[i]));
    // Controls are applied in a fixed order (rate, source, Run, Drive, Gate), each only when it
    // was given.
    if (rate_code >= 0)
        e_sv_app_set_control(rate_code);
    if (source_code >= 0)
        e_sv_app_set_control(source_code);
    int v;
    if (e_rel_int_value(req, "Run", &v))
        e_sv_app_set_control(v ? 4 : 5);
    if (e_rel_int_value(req, "Drive", &v))
        e_sv_app_set_control(v ? 7 : 6);
    if (e_rel_int_value(req, "Gate", &v))
        e_sv_app_set_control(v ? 9 : 8);
    return e_sv_http_text_reply(sv, id, 200, "OK", "OK");
}

// ---- versions ----

extern "C" int e_sv_http_getversions(e_Server *sv, int id)
{
    // An empty version tag is reported as UNRELEASED.
    const char *tag = E_SV_SYSTEM_VERSION;
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    e_sv_printf(sv, id, "SystemVersion=%s\r\nQemProtocolVersion=%s\r\n", tag[0] ? tag : "UNRELEASED",
                E_SV_QEM_PROTOCOL_VERSION);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// Gives the other test files the same installed table, not a copy of it.
extern "C" const e_sv_TestOps *e_sv_test_ops(void) { return &g_ops; }
