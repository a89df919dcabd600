// The command line and the start-up of veskserver.
#include "sv_internal.h"
#include "vbus/sv_app.h"
#include "vbus/sv_devtypes.h"
#include "vbus/sv_http.h"

#include "vesk/bdev.h"
#include "vesk/e_rel.h"
#include "vesk/e_tab.h"
#include "vesk/root.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

// A whole decimal number, or false.
static bool parse_int(const char *s, int *out)
{
    // A null or empty string is rejected here because strtol on "" consumes nothing and leaves end
    // at the terminator, which would pass the check below and yield 0.
    if (!s || !*s)
        return false;
    char *end;
    // errno is cleared so that an ERANGE seen below can only come from this strtol call.
    errno = 0;
    long v = strtol(s, &end, 10);
    // Only a string that strtol consumes to its end is accepted, so "12x" fails on the 'x'. The
    // accepted range is -2147483647 to 2147483647, so the cast below cannot narrow where long is
    // 64 bits.
    if (*end || errno || v < -2147483647L || v > 2147483647L)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// SIGPIPE is set back to its default action and SIGCHLD goes to e_sv_on_sigchld. sa_flags stays
// zero, so SA_RESTART is not set and a system call interrupted by SIGCHLD returns EINTR.
static void install_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // Every signal is blocked while e_sv_on_sigchld runs.
    sigfillset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = e_sv_on_sigchld;
    sigaction(SIGCHLD, &sa, nullptr);
}

// Adds a client on stderr in debug mode whose flags hold the given level, then refreshes the
// server's debug-client bookkeeping. Each -debug option adds one more such client, and nothing
// happens when the client cannot be created.
static void add_debug_client(e_Server *sv, int level)
{
    e_Client *c = e_sv_new_client(sv, STDERR_FILENO);
    if (!c)
        return;
    c->mode = ModeDebug;
    c->name = strdup("DEBUG");
    c->may_shutdown = 0;
    c->do_flush = 1;
    c->flags = level;
    e_sv_select_flags(sv, c->client_id, 2);
    e_sv_debug_clients_update(sv);
}

// When the file is absent, wud_off and yub_off keep their values. When it is present, both start
// at 1 and are cleared by any line that contains "WUD" or "YUB" anywhere, so an empty file turns
// both off.
static void read_enable_file(e_Server *sv)
{
    FILE *f = fopen(e_path("/Vesk/enable_yub_wud").c_str(), "re");
    if (!f)
        return;
    sv->wud_off = sv->yub_off = 1;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "WUD"))
            sv->wud_off = 0;
        if (strstr(line, "YUB"))
            sv->yub_off = 0;
    }
    fclose(f);
}

// O_EXCL makes the call fail with EEXIST when anything already exists at the path, which
// write_pidfile relies on to find an earlier pidfile. The result is the descriptor, or -1 with
// errno set.
static int create_pidfile(const std::string &path)
{
    // Root writes here; a link planted in its place must not redirect the write.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Creates the pidfile. If one exists, it reads the pid inside and removes the file only when no
// such process exists (ESRCH), then tries once more. For example, a file holding "4242\n" with no
// process 4242 is replaced. If kill fails with EPERM, or the file cannot be read, the file stays
// and the server exits.
static void write_pidfile(e_Server *sv)
{
    std::string path = e_path(SV_PIDFILE);
    int fd = create_pidfile(path);
    if (fd < 0 && errno == EEXIST) {
        int pid = -1;
        // Read as it is written: never through a link planted in its place.
        int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in >= 0) {
            // The buffer is zeroed and at most 31 bytes are read, so sscanf always sees a
            // terminated string.
            char buf[32] = {0};
            ssize_t n = read(in, buf, sizeof buf - 1);
            close(in);
            if (n <= 0 || sscanf(buf, "%d", &pid) != 1)
                pid = -1;
        }
        // 0 and negative numbers name process groups, never one stale server.
        if (pid > 0 && kill(pid, 0) < 0 && errno == ESRCH) {
            // If another process creates the file between this unlink and the retry, O_EXCL fails
            // again and the server exits below.
            unlink(path.c_str());
            fd = create_pidfile(path);
        }
    }
    if (fd < 0) {
        perror("Can't write to /var/run/veskserver.pid");
        exit(1);
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    ssize_t w = write(fd, text, static_cast<size_t>(len));
    close(fd);
    // After a short write the file is removed, so a partial pid is not left for the next start to
    // read.
    if (w != len) {
        unlink(path.c_str());
        perror("Can't write to /var/run/veskserver.pid");
        exit(1);
    }
    sv->pidfile_written = 1;
}

// Loads the device table. Each row's "qemname" picks a device type, and rows with no type, or with
// an app-only type outside app mode, are freed and skipped. Types the server does not open must be
// "MPBSer", which gets a client with no descriptor; any other such type ends the server. Every
// other type becomes a source, and then settings, buffer size and the setup hook are applied.
extern "C" void e_sv_read_device_file(e_Server *sv, const char *path, int app_mode)
{
    e_Tab *t = tab_open(e_path(path).c_str());
    if (!t)
        e_sv_usage(sv);
    // Calling this again replaces the previous table, which is closed here.
    if (sv->device_file)
        tab_close(sv->device_file);
    sv->device_file = t;
    // Every data row is visited once: a row that yields no relation is passed over rather
    // than asked for again.
    for (int row = 1; tab_goto_line(t, row); row++) {
        e_Relation *r = tab_current_entry(t);
        if (!r)
            continue;
        const char *name = e_rel_value(r, "qemname");
        // An empty qemname is treated the same as a missing one.
        const e_sv_DeviceType *type = name && *name ? e_sv_find_device_type(name) : nullptr;
        if (!type || (type->app_only && !app_mode)) {
            e_rel_free(r);
            continue;
        }
        const char *device = e_rel_value(r, "device");
        int id;
        if (!type->opened_by_server) {
            if (strcmp(name, "MPBSer") != 0)
                e_sv_fatal_exit(sv, "Error: unrecognized device %s (%s)\n", name, device ? device : "");
            e_Client *c = e_sv_new_client(sv, -1);
            if (!c)
                e_sv_fatal_exit(sv, "%s: couldn't add connection\n", name);
            c->may_shutdown = 0;
            c->mode = ModeDevice;
            c->src_id = static_cast<unsigned short>(c->client_id);
            c->src_iface = 0xFFFF;
            c->connector = strdup(name);
            c->name = strdup(name);
            id = c->client_id;
        } else {
            const char *module = e_rel_value(r, "module_address");
            const char *p = device;
            // A row with a module address, or a type whose prefix is "GPS_", is added with no
            // device path.
            if ((module && *module) || strcmp(type->prefix, "GPS_") == 0)
                p = nullptr;
            id = e_sv_add_source(sv, p, name);
            if (id < 0)
                e_sv_fatal_exit(sv, "Error adding device %s / %s\n", p ? p : "", name);
        }
        e_Client *c = sv->clients[id];
        // The relation is kept as the client's settings and is not freed here, unlike those of
        // skipped rows.
        c->settings = r;
        int hint = 0;
        // Only hints above 1023 for server-opened types grow the buffer. For example, a hint of
        // 4096 gives a 4097-byte buffer with input_capacity and read_limit at 4096. A hint of
        // 2147483647 counts as a failed growth and ends the server.
        if (type->opened_by_server && e_rel_int_value(r, "server_buffer_hint", &hint) && hint > 1023) {
            char *grown = hint < 0x7FFFFFFF ? static_cast<char *>(realloc(c->input, static_cast<size_t>(hint) + 1)) : nullptr;
            if (!grown)
                e_sv_fatal_exit(sv, "Couldn't realloc buffer, BAD.");
            c->input = grown;
            c->input_capacity = c->read_limit = hint;
        }
        // The setup hook runs last, so it sees the settings and the grown buffer.
        if (type->setup)
            type->setup(sv, id);
    }
}

// Start-up runs in this order: signals, the server, options, the fork, the enable file and
// pidfile, the listeners, configure hooks, the device table, sources, then the timer and app boot.
// It ends in the main loop, entered with sv->lock held, and never returns.
extern "C" int e_sv_run(int argc, char **argv)
{
    install_signals();
    e_Server *sv = e_sv_create();
    if (!sv)
        e_sv_fatal_exit(nullptr, "Out of memory");
    sv_the_server = sv;
    e_sv_app_yub_services();

    bool no_fork = false, debug = false, timer = true;
    const char *db = nullptr;
    int web_port = -1, vbus = 1;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Consumes the argument after an option, so an option such as "-web" given last on the
        // line goes to e_sv_usage.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                e_sv_usage(sv);
            return argv[++i];
        };
        int n;
        if (strcmp(a, "-no-fork") == 0) {
            no_fork = true;
        } else if (strcmp(a, "-debug") == 0) {
            if (!parse_int(next(), &n))
                e_sv_usage(sv);
            debug = true;
            sv->default_debug = n;
            add_debug_client(sv, n);
        } else if (strcmp(a, "-nice") == 0) {
            if (!parse_int(next(), &n))
                e_sv_usage(sv);
            // nice can return -1 on success, so errno is cleared first and only a nonzero errno
            // counts as failure.
            errno = 0;
            if (nice(n) == -1 && errno)
                perror("nice");
        } else if (strcmp(a, "-cpu-limit") == 0) {
            // The option's value is consumed and otherwise ignored.
            next();
        } else if (strcmp(a, "-coredump") == 0) {
            struct rlimit rl;
            if (getrlimit(RLIMIT_CORE, &rl) == 0) {
                // The soft core-size limit is raised to the hard limit.
                rl.rlim_cur = rl.rlim_max;
                setrlimit(RLIMIT_CORE, &rl);
            }
        } else if (strcmp(a, "-d") == 0) {
            if (chdir(e_path(next()).c_str()) < 0)
                e_sv_fatal_exit(sv, "Can't chdir");
        } else if (strcmp(a, "-db") == 0) {
            db = next();
        } else if (strcmp(a, "-qem") == 0) {
            sv->app_mode = 1;
        } else if (strcmp(a, "-web") == 0) {
            // The port must be from 1 to 65535.
            if (!parse_int(next(), &web_port) || web_port < 1 || web_port > 65535)
                e_sv_usage(sv);
        } else if (strcmp(a, "-notimer") == 0) {
            timer = false;
        } else {
            // Any other argument is a device path named VBus_1, VBus_2 and so on. The counter
            // advances only on success, so "/dev/a /dev/bad /dev/b" gives VBus_1 and VBus_2 when
            // /dev/bad fails.
            char name[32];
            snprintf(name, sizeof name, "VBus_%d", vbus);
            int id = e_sv_add_source(sv, a, name);
            if (id >= 0) {
                const e_sv_DeviceType *type = e_sv_find_device_type(name);
                if (type && type->setup)
                    type->setup(sv, id);
                vbus++;
                fprintf(stderr, "Added device %s => %s\n", a, name);
            }
        }
    }

    // The server forks unless -no-fork or -debug was given. The parent leaves with _exit, which
    // skips atexit handlers and stdio flushing.
    if (!no_fork && !debug) {
        pid_t pid = fork();
        if (pid < 0)
            e_sv_fatal_exit(sv, "Can't fork()");
        if (pid > 0)
            _exit(0);
        // Only the child, never a group leader, can make its own session.
        setsid();
    }

    // This runs after the fork, so the pidfile holds the pid of the process that keeps running.
    read_enable_file(sv);
    if (sv->app_mode)
        write_pidfile(sv);

    if (e_sv_listen_tcp(sv, "VESK_2345", 2345, e_sv_http_accept) < 0 || e_sv_listen_discovery(sv, 7734) < 0)
        e_sv_fatal_exit(sv, "Couldn't listen on socket");

    if (web_port > 0) {
        e_sv_http_compile_routes();
        if (e_sv_web_connect(sv) < 0)
            e_sv_fatal_exit(sv, "Couldn't establish fd-passing");
        if (e_sv_listen_tcp(sv, "VESK_WEB", web_port, e_sv_http_web_accept) < 0)
            e_sv_fatal_exit(sv, "Couldn't listen on socket %d", web_port);
    }

    // Each client existing at this point, such as a command-line source whose setup installed a
    // hook, has its configure hook called with null settings. This happens before the device table
    // is read.
    for (int id = 0; id < sv->nclients; id++) {
        e_Client *c = sv->clients[id];
        if (c && c->configure)
            c->configure(sv, id, nullptr);
    }

    // The table is read only after all options are parsed, so a -qem anywhere on the line applies
    // to it.
    if (db)
        e_sv_read_device_file(sv, db, sv->app_mode);
    sv_start_sources(sv);

    if (timer) {
        int id = e_sv_add_source(sv, sv->edition == 1 ? "/dev/timer" : "/dev/vesk/timer", "LoopTimer");
        if (id < 0)
            e_sv_fatal_exit(sv, "Couldn't set up timer device for qem main loop");
        e_sv_set_loop_timer(sv, id);
        int rate = E_SV_TICKS_PER_SECOND;
        // The tick rate is written to the timer device as a raw int.
        e_dev_write(sv->clients[id]->fd, &rate, sizeof rate);
        // App boot runs only with the timer enabled and in app mode, with sv->booting set to 1
        // only while e_sv_app_boot runs under the lock.
        if (sv->app_mode) {
            pthread_mutex_lock(&sv->lock);
            sv->booting = 1;
            e_sv_app_boot(sv);
            sv->booting = 0;
            pthread_mutex_unlock(&sv->lock);
        }
    }

    e_sv_log_timestamp(sv);
    e_sv_logf(sv, "veskserver running, pid %d\n", static_cast<int>(getpid()));
    pthread_mutex_lock(&sv->lock);
    for (;;)
        e_sv_main_loop(sv);
}
