// Outgoing HTTP fetches whose host name is looked up off the main loop: the look-up runs
// on a thread of its own, hands its result to the loop through a pipe (the slot
// "Resolver"), and the loop connects. A name server that never answers then holds only
// the one request that asked for it.
#include "sv_internal.h"
#include "vbus/sv_guard.h"

#include "vesk/e_url.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

namespace {

struct Job {
    e_Server *sv;
    int requester;
    e_sv_http_get_done_fn done;
    std::string host, path;
    int port = 80;
    int flags = 0;
    struct addrinfo *res = nullptr;
    int status = 0;
};

int g_result_fd = -1; // write end; the read end is the slot "Resolver"
int g_in_flight = 0;
// Look-ups started and not yet finished by the loop. Only the loop touches the set. It is
// never destroyed: a look-up thread may still be running when the process ends.
std::set<Job *> &g_jobs = *new std::set<Job *>;

// The ports the server listens on: a fetch that would reach one of them on this machine
// is the device asking itself.
std::set<int> own_ports(e_Server *sv)
{
    std::set<int> ports;
    for (int i = 0; i < sv->nclients; i++) {
        const e_Client *c = sv->clients[i];
        if (!c || c->fd < 0 || c->mode != ModeListener)
            continue;
        struct sockaddr_storage a;
        socklen_t len = sizeof a;
        int type = 0;
        socklen_t tlen = sizeof type;
        if (getsockopt(c->fd, SOL_SOCKET, SO_TYPE, &type, &tlen) < 0 || type != SOCK_STREAM ||
            getsockname(c->fd, reinterpret_cast<sockaddr *>(&a), &len) < 0)
            continue;
        if (a.ss_family == AF_INET)
            ports.insert(ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port));
        else if (a.ss_family == AF_INET6)
            ports.insert(ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port));
    }
    return ports;
}

bool same_address(const sockaddr *a, const sockaddr *b)
{
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// An address of this machine: loopback, the unspecified address, or one of its interfaces.
bool local_address(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
        if ((a >> 24) == 127 || a == 0)
            return true;
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
            return local_address(reinterpret_cast<const sockaddr *>(&v4));
        }
    } else {
        return false;
    }
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        return true; // unknown counts as ours: refusing is the safe side
    bool mine = false;
    for (struct ifaddrs *i = list; i && !mine; i = i->ifa_next)
        mine = i->ifa_addr && same_address(i->ifa_addr, sa);
    freeifaddrs(list);
    return mine;
}

// The loop's side: the result of one look-up.
void finish(Job *job)
{
    // Anything else on the socket is not ours to follow.
    if (!g_jobs.erase(job))
        return;
    e_Server *sv = job->sv;
    g_in_flight--;
    e_Client *req = e_sv_client(sv, job->requester);
    if (req && req->resolving == job) {
        req->resolving = nullptr;
        e_Client *url_client = nullptr;
        const struct addrinfo *ai = job->status == 0 ? job->res : nullptr;
        if (ai && (job->flags & E_SV_GET_NOT_SELF) && local_address(ai->ai_addr) && own_ports(sv).count(job->port)) {
            e_sv_logf(sv, "%T: fetch of %s:%d refused: that is this server\n", job->host.c_str(), job->port);
            ai = nullptr;
        }
        if (ai)
            url_client = sv_http_get_at(sv, ai, job->host.c_str(), job->path.c_str());
        job->done(sv, job->requester, url_client);
    }
    if (job->res)
        freeaddrinfo(job->res);
    delete job;
}

int result_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 1;
    Job *job;
    while (read(c->fd, &job, sizeof job) == static_cast<ssize_t>(sizeof job))
        finish(job);
    c->input_length = 0;
    return 1;
}

bool result_pipe(e_Server *sv)
{
    for (int i = 0; i < sv->nclients; i++)
        if (sv->clients[i] && sv->clients[i]->reader == result_reader && g_result_fd >= 0)
            return true;
    // No reader (first use, or its slot went): a new pair. Look-ups still under way for
    // the old one write into their own copies of its end and are forgotten.
    if (g_result_fd >= 0)
        close(g_result_fd);
    g_result_fd = -1;
    g_in_flight = 0;
    int p[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, p) < 0)
        return false;
    fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
    e_Client *c = e_sv_new_client(sv, p[0]);
    if (!c) {
        close(p[0]);
        close(p[1]);
        return false;
    }
    c->name = strdup("Resolver");
    c->mode = ModeListener;
    c->read_limit = 0;
    c->may_shutdown = 0;
    c->reader = result_reader;
    g_result_fd = p[1];
    return true;
}

} // namespace

extern "C" int e_sv_http_get_async(e_Server *sv, int requester, const char *url, e_sv_http_get_done_fn done,
                                   int flags)
{
    e_Client *req = e_sv_client(sv, requester);
    char host[128];
    int port = 80;
    const char *path = nullptr;
    if (!req || !done || !url || e_url_split(url, host, sizeof host, &port, &path) != 0)
        return 0;
    if (g_in_flight >= E_SV_RESOLVE_MAX || !result_pipe(sv))
        return 0;
    // Each look-up writes into a copy of its own, which stays valid whatever the loop does
    // with the shared end meanwhile.
    int fd = fcntl(g_result_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    Job *job = new Job;
    job->sv = sv;
    job->requester = requester;
    job->done = done;
    job->host = host;
    job->path = path;
    job->port = port;
    job->flags = flags;
    try {
        std::thread([job, fd] {
            struct addrinfo hints;
            memset(&hints, 0, sizeof hints);
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            char service[16];
            snprintf(service, sizeof service, "%d", job->port);
            job->status = getaddrinfo(job->host.c_str(), service, &hints, &job->res);
            if (job->status == 0 && !job->res)
                job->status = EAI_NONAME;
            // One datagram per result: it arrives whole or not at all, and a reader that
            // went away raises no signal.
            while (send(fd, &job, sizeof job, MSG_NOSIGNAL) < 0 && errno == EINTR) {
            }
            close(fd);
        }).detach();
    } catch (...) {
        close(fd);
        delete job;
        return 0;
    }
    g_jobs.insert(job);
    g_in_flight++;
    req->resolving = job;
    return 1;
}
