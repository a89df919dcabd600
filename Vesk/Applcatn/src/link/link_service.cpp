// The link service thread: one client at a time, one application after another.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/boot.h"
#include "applcatn/link.h"
#include "applcatn/sysflags.h"

namespace {

constexpr LinkApplicationEntry kApplications[] = {
    {"ControlPanel", cpnl_main},
    {"FileTransfer", ftp_main},
    {"RealTimePlot", rtplt_main},
};

} // namespace

extern "C" {

const LinkApplicationEntry *link_applications(size_t *count)
{
    if (count)
        *count = sizeof kApplications / sizeof kApplications[0];
    return kApplications;
}

void link_serve_client(LinkConnection *c)
{
    while (link_connected(c)) {
        char name[LINK_NAME_LIMIT + 1];
        const int got = link_read_string(c, name, LINK_NAME_LIMIT);
        // The version goes out whatever came in; on a lost connection the write is skipped.
        link_write_string(c, LINK_VERSION);
        if (got < 0)
            return;
        // A name of the limit's length arrived without its NUL, so it names nothing.
        if (got >= LINK_NAME_LIMIT)
            continue;
        for (const LinkApplicationEntry &app : kApplications) {
            if (strcmp(name, app.name) == 0) {
                app.run(c);
                break;
            }
        }
    }
}

void *link_service_thread(void *arg)
{
    pthread_detach(pthread_self());
    LinkConnection *c = arg ? static_cast<LinkConnection *>(arg) : link_init();
    for (;;) {
        link_wait_client(c);
        link_serve_client(c);
    }
    return nullptr;
}

void boot_start_link_service(void)
{
    static bool started = false;
    if (started)
        return;
    // The port is taken before the thread runs, so that once the boot is logged a desktop
    // can connect (the thread accepts it when it gets there), and a port that cannot be
    // had stops the start here.
    LinkConnection *c = link_init();
    // Signals belong to the main thread: the new thread starts with all of them blocked.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, link_service_thread, c);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (rc != 0) {
        sys_logf(1, "Link service not started: %s", strerror(rc));
        link_close(c);
        free(c);
        return;
    }
    started = true;
}

} // extern "C"
