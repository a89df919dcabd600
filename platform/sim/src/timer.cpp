// Loop timer: a FIFO in which every byte is one tick.
#include "node.h"

#include "sim/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace simnode {
namespace {

constexpr int kDefaultRate = 25;

std::mutex g_rate_mutex;
std::map<std::string, int> g_rates;

std::chrono::nanoseconds period_of(int rate)
{
    return std::chrono::nanoseconds(1000000000LL / rate);
}

bool manual_mode()
{
    const char *m = getenv("VESK_SIM_TIMER");
    return m && strcmp(m, "manual") == 0;
}

// The FIFO itself, never whatever else might sit at that path.
bool is_fifo(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISFIFO(st.st_mode)) {
        errno = ENODEV;
        return false;
    }
    return true;
}

}  // namespace

Ticker::Ticker(int write_fd, std::chrono::nanoseconds period)
    : period_(period), wfd_(write_fd), th_([this] { run(); })
{
}

Ticker::~Ticker()
{
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    th_.join();
    close(wfd_);
}

void Ticker::set_period(std::chrono::nanoseconds period)
{
    std::lock_guard lk(m_);
    period_ = period;
}

void Ticker::run()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lk(m_);
    auto next = clock::now() + period_;
    while (!cv_.wait_until(lk, next, [this] { return stop_; })) {
        const char tick = 0;
        // A full FIFO means the server is not reading: that tick is lost, as on the
        // device when the main loop stalls.
        if (write(wfd_, &tick, 1) < 0 && errno != EAGAIN)
            break;
        next += period_;
        auto now = clock::now();
        if (next < now)
            next = now + period_;
    }
}

ssize_t timer_write(const Node &n, const void *buf, size_t count)
{
    // The only thing the server writes is its tick rate, one native int.
    int rate = 0;
    if (count != sizeof rate || !buf) {
        errno = EINVAL;
        return -1;
    }
    memcpy(&rate, buf, sizeof rate);
    if (rate < 1 || rate > 1000) {
        errno = EINVAL;
        return -1;
    }
    {
        std::lock_guard lk(g_rate_mutex);
        g_rates[n.path] = rate;
    }
    if (n.ticker)
        n.ticker->set_period(period_of(rate));
    return static_cast<ssize_t>(count);
}

}  // namespace simnode

using namespace simnode;

int sim_timer_open(const std::string &host_path, int flags)
{
    make_parents(host_path);
    if (mkfifo(host_path.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    if (!is_fifo(host_path))
        return -1;
    // Read-write, so the FIFO never shows end of file while no writer is attached.
    int fd = open(host_path.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    if (fd < 0)
        return -1;
    Node n;
    n.kind = Kind::Timer;
    n.path = host_path;
    if (!manual_mode()) {
        int wfd = open(host_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (wfd < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        n.ticker = std::make_shared<Ticker>(wfd, period_of(kDefaultRate));
    }
    add(fd, std::move(n));
    return fd;
}

int sim_timer_step(const std::string &host_path, unsigned ticks)
{
    if (!is_fifo(host_path))
        return -1;
    int fd = open(host_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char zeros[512] = {};
    int rc = 0;
    while (ticks > 0) {
        size_t n = ticks < sizeof zeros ? ticks : sizeof zeros;
        ssize_t w = write(fd, zeros, n);
        if (w < 0 && errno == EAGAIN) {
            // The FIFO is full; give the reader a moment, but never hang on it.
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) > 0)
                continue;
            errno = EAGAIN;
        }
        if (w < 0) {
            rc = -1;
            break;
        }
        ticks -= static_cast<unsigned>(w);
    }
    int e = errno;
    close(fd);
    errno = e;
    return rc;
}

long sim_timer_pending(const std::string &host_path)
{
    if (!is_fifo(host_path))
        return -1;
    int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = 0;
    int rc = ioctl(fd, FIONREAD, &n);
    int e = errno;
    close(fd);
    errno = e;
    return rc < 0 ? -1 : n;
}

int sim_timer_rate(const std::string &host_path)
{
    std::lock_guard lk(g_rate_mutex);
    auto it = g_rates.find(host_path);
    return it == g_rates.end() ? 0 : it->second;
}
