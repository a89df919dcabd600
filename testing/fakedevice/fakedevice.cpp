#include "fakedevice.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "shim.h"
#include "tcpview.h"

namespace vesk::testing {

namespace {

std::string printable(std::string_view bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", c);
        out << hex << ' ';
    }
    return out.str();
}

} // namespace

FakeDevice::Script &FakeDevice::Script::name(std::string_view application) {
    steps.push_back({Step::Name, std::string(application)});
    return *this;
}
FakeDevice::Script &FakeDevice::Script::text(std::string_view t) { return send(cstr(t)); }
FakeDevice::Script &FakeDevice::Script::expect(std::string_view bytes) {
    steps.push_back({Step::Expect, std::string(bytes)});
    return *this;
}
FakeDevice::Script &FakeDevice::Script::send(std::string_view bytes) {
    steps.push_back({Step::Send, std::string(bytes)});
    return *this;
}
FakeDevice::Script &FakeDevice::Script::take(size_t n) {
    steps.push_back({Step::Take, std::string(n, '\0')});
    return *this;
}
FakeDevice::Script &FakeDevice::Script::stall() {
    steps.push_back({Step::Stall, {}});
    return *this;
}
FakeDevice::Script &FakeDevice::Script::cut() {
    steps.push_back({Step::Cut, {}});
    return *this;
}

std::string FakeDevice::u16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
std::string FakeDevice::u32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}
std::string FakeDevice::f32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return u32(bits);
}

FakeDevice::FakeDevice() : FakeDevice("127.0.0.1", 0) {}

FakeDevice::FakeDevice(const char *bind_address, int port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake device: no socket");
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // Only loopback addresses: a test never listens on the machine's network.
    if (bind_address == nullptr || inet_pton(AF_INET, bind_address, &sa.sin_addr) != 1 ||
        (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        close(listen_fd_);
        throw std::runtime_error("fake device: not a loopback address");
    }
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof sa;
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listen_fd_, 5) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(listen_fd_);
        throw std::runtime_error("fake device: cannot listen");
    }
    port_ = ntohs(sa.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(listen_fd_);
        throw std::runtime_error("fake device: no pipe");
    }
    thread_ = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice() {
    stop_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

void FakeDevice::set_responder(Responder *responder) {
    std::unique_lock<std::mutex> lock(mu_);
    responder_ = responder;
    // A test unsets its responder before the responder goes: a connection it still serves
    // (a desktop that has not closed its link yet) is ended and waited for here, or the
    // device thread would go on in a destroyed responder.
    if (responder != nullptr || std::this_thread::get_id() == thread_.get_id())
        return;
    if (serving_ != nullptr && serving_fd_ >= 0)
        shutdown(serving_fd_, SHUT_RDWR);
    served_.wait_for(lock, std::chrono::seconds(10), [this] { return serving_ == nullptr; });
}

void FakeDevice::add(Script script) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(std::move(script));
}

std::vector<FakeDevice::Connection> FakeDevice::connections() const {
    std::lock_guard<std::mutex> lock(mu_);
    return conns_;
}

std::vector<FakeDevice::Connection> FakeDevice::sessions() const {
    std::vector<Connection> out;
    for (const Connection &c : connections())
        if (!c.probe) out.push_back(c);
    return out;
}

// These look at the connections in place: a test that checks after every one of many
// connections would otherwise copy everything every connection received, again and again.
std::string FakeDevice::failures() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (const Connection &c : conns_)
        if (!c.failure.empty()) out += c.failure + "\n";
    return out;
}

namespace {

template <typename Count> bool wait_until(size_t n, int limit_ms, Count count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        if (count() >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

size_t FakeDevice::finished(bool with_probes) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t done = 0;
    for (const Connection &c : conns_)
        if (c.finished && (with_probes || !c.probe)) ++done;
    return done;
}

bool FakeDevice::wait_sessions(size_t n, int limit_ms) const {
    return wait_until(n, limit_ms, [this] { return finished(false); });
}

bool FakeDevice::wait_connections(size_t n, int limit_ms) const {
    return wait_until(n, limit_ms, [this] { return finished(true); });
}

static bool readable_now(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Bytes the device wrote that its socket has not put on the wire yet.
static bool unsent(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQNSD, &queued) == 0 && queued > 0;
}

// The desktop's side of a connection while its handshake or bytes it wrote are on their
// way to the device: written and not yet acknowledged by the device's kernel. On loopback
// that takes no time on an idle machine, but a busy one hands the delivery to a kernel
// thread that may wait its turn for milliseconds, and a device that looked for the bytes
// meanwhile found nothing.
static bool in_flight(int fd) {
    TcpView v;
    if (!tcp_view(fd, &v)) return false;
    if (v.state == TCP_SYN_SENT || v.state == TCP_SYN_RECV) return true;
    if (v.state == TCP_CLOSE || v.state == TCP_LISTEN || v.state == TCP_TIME_WAIT) return false;
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
}

// What the device read is acknowledged before it waits again: an acknowledgement held back
// for a reply to carry would keep the desktop's bytes "on their way" above.
static void ack_now(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

static uint16_t port_of(int fd, bool peer) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len)
                       : getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return r == 0 && sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
}

bool FakeDevice::delivered(int fd) const {
    TcpView v;
    if (!tcp_view(fd, &v) || !v.counts) return true;
    // Only a socket that can still receive from the device: one the device's end reached
    // with its close, or that was reset, has had everything it will get.
    if (v.state != TCP_ESTABLISHED && v.state != TCP_FIN_WAIT1 && v.state != TCP_FIN_WAIT2) return true;
    if (port_of(fd, true) != port_) return true;
    const uint16_t desktop = port_of(fd, false);
    std::lock_guard<std::mutex> lock(mu_);
    // The connection being served or the last one ended: the bytes of any earlier one
    // arrived before the desktop made the next.
    if (conns_.empty() || conns_.back().desktop_port != desktop) return true;
    const Connection &c = conns_.back();
    return v.received >= c.sent.size() && !c.finished && !c.writes_ended;
}

bool FakeDevice::quiescent() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Bytes still in the socket are the device's to take: it is not idle until it has
    // looked at them (it leaves the waiting state before it reads).
    if (state_ == State::Busy) return false;
    // Nor while a reply it wrote is still on its side: the desktop waits for those bytes,
    // and a clock that jumped now would time that wait out.
    if (state_ == State::Reading && unsent(state_fd_)) return false;
    return !readable_now(state_fd_);
}

void FakeDevice::set_state(State s, int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = s;
    state_fd_ = fd;
}

bool FakeDevice::wait_readable(int fd) {
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

void FakeDevice::run() {
    for (;;) {
        set_state(State::Accepting, listen_fd_);
        if (!wait_readable(listen_fd_)) break;
        set_state(State::Busy, -1);
        struct sockaddr_in peer;
        socklen_t peer_len = sizeof peer;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &peer_len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // As the device's link service: a reply written in pieces goes out piece by piece,
        // without holding the later ones back for the desktop's acknowledgement.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Every way out of serve marks the connection finished before this close goes out,
        // so that the clock sees its end on its way to the desktop.
        serve(fd, ntohs(peer.sin_port));
        close(fd);
        if (stop_) break;
    }
    set_state(State::Busy, -1);
}

bool FakeDevice::read_exact(int fd, size_t n, std::string *out) {
    while (out->size() < n) {
        ack_now(fd);
        set_state(State::Reading, fd);
        const bool ready = wait_readable(fd);
        set_state(State::Busy, -1);
        if (!ready) return false;
        char buf[4096];
        const size_t want = n - out->size() < sizeof buf ? n - out->size() : sizeof buf;
        const ssize_t got = recv(fd, buf, want, 0);
        if (got <= 0) return false;
        out->append(buf, static_cast<size_t>(got));
        std::lock_guard<std::mutex> lock(mu_);
        conns_.back().received.append(buf, static_cast<size_t>(got));
    }
    return true;
}

void FakeDevice::send_all(int fd, std::string_view bytes) {
    // Recorded before the bytes leave: a test that saw the desktop take them finds them in
    // the record. What a desktop that closed first never got is taken back out.
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns_.back().sent += bytes;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent < bytes.size()) {
        std::lock_guard<std::mutex> lock(mu_);
        std::string &record = conns_.back().sent;
        record.resize(record.size() - (bytes.size() - sent));
    }
}

void FakeDevice::serve(int fd, uint16_t desktop_port) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        conns_.emplace_back();
        conns_.back().desktop_port = desktop_port;
    }
    auto fail = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(mu_);
        Connection &c = conns_.back();
        if (c.failure.empty()) c.failure = "connection " + std::to_string(conns_.size() - 1) + ": " + what;
    };
    // The application name, one byte at a time up to its NUL or 16 bytes, as the device.
    std::string name;
    while (name.size() < 16) {
        std::string one;
        if (!read_exact(fd, 1, &one)) break;
        if (one[0] == '\0') break;
        name += one;
    }
    Script script;
    Responder *responder = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        Connection &c = conns_.back();
        if (c.received.empty()) {
            c.probe = true;
            c.finished = true;
            return;
        }
        if (next_script_ < scripts_.size()) script = scripts_[next_script_++];
        else if (responder_ != nullptr) responder = responder_;
        else script.open(name).stall();
        // Taken and marked as serving at once: an unset between the two would find the
        // responder not serving, return, and let the test destroy it under this thread.
        serving_ = responder;
        serving_fd_ = responder != nullptr ? fd : -1;
    }
    if (responder != nullptr) {
        struct ConnIo : Io {
            FakeDevice *self;
            int fd;
            bool read(size_t n, std::string *out) override {
                out->clear();
                return self->read_exact(fd, n, out);
            }
            void write(std::string_view bytes) override { self->send_all(fd, bytes); }
            void endWrites() override {
                {
                    std::lock_guard<std::mutex> lock(self->mu_);
                    self->conns_.back().writes_ended = true;
                }
                shutdown(fd, SHUT_WR);
            }
        } io;
        io.self = this;
        io.fd = fd;
        responder->serve(name, io);
        std::lock_guard<std::mutex> lock(mu_);
        serving_ = nullptr;
        serving_fd_ = -1;
        conns_.back().finished = true;
        served_.notify_all();
        return;
    }
    bool name_checked = false;
    for (const Step &step : script.steps) {
        switch (step.kind) {
        case Step::Name:
            if (name_checked) {
                // A later name (the same connection running a next application).
                std::string again;
                while (again.size() < 16) {
                    std::string one;
                    if (!read_exact(fd, 1, &one) || one[0] == '\0') break;
                    again += one;
                }
                if (again != step.bytes) fail("expected application name " + step.bytes + ", got " + again);
            } else if (name != step.bytes) {
                fail("expected application name " + step.bytes + ", got " + name);
            }
            name_checked = true;
            break;
        case Step::Send:
            send_all(fd, step.bytes);
            break;
        case Step::Expect: {
            std::string got;
            const bool whole = read_exact(fd, step.bytes.size(), &got);
            if (!whole || got != step.bytes) {
                fail("expected " + printable(step.bytes) + "got " + printable(got) + (whole ? "" : "(closed)"));
                std::lock_guard<std::mutex> lock(mu_);
                conns_.back().finished = true;
                return;
            }
            break;
        }
        case Step::Take: {
            std::string got;
            if (!read_exact(fd, step.bytes.size(), &got)) {
                fail("expected " + std::to_string(step.bytes.size()) + " bytes, got " + std::to_string(got.size()) +
                     " (closed)");
                std::lock_guard<std::mutex> lock(mu_);
                conns_.back().finished = true;
                return;
            }
            break;
        }
        case Step::Stall: {
            std::string rest;
            while (read_exact(fd, rest.size() + 1, &rest)) {
            }
            std::lock_guard<std::mutex> lock(mu_);
            conns_.back().finished = true;
            return;
        }
        case Step::Cut: {
            std::lock_guard<std::mutex> lock(mu_);
            conns_.back().finished = true;
            return;
        }
        }
    }
    // The end of a script: listen until the desktop closes.
    std::string rest;
    while (read_exact(fd, rest.size() + 1, &rest)) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    conns_.back().finished = true;
}

// ---- stepped clock ----

SteppedClock::SteppedClock(const FakeDevice *device, uint32_t start) : device_(device), now_(start) {
    TQemClock clock = {on_now, on_wait, on_wait_fd, this};
    TAPI_Unix_SetClock(&clock);
}

SteppedClock::SteppedClock(std::vector<const FakeDevice *> devices, uint32_t start)
    : device_(devices.empty() ? nullptr : devices.front()), now_(start) {
    if (!devices.empty()) more_.assign(devices.begin() + 1, devices.end());
    TQemClock clock = {on_now, on_wait, on_wait_fd, this};
    TAPI_Unix_SetClock(&clock);
}

bool SteppedClock::idle(int fd) const {
    if (device_ == nullptr) return true;
    if (!device_->quiescent() || !device_->delivered(fd)) return false;
    for (const FakeDevice *d : more_)
        if (d != nullptr && (!d->quiescent() || !d->delivered(fd))) return false;
    return true;
}

SteppedClock::~SteppedClock() { TAPI_Unix_SetClock(nullptr); }

uint32_t SteppedClock::on_now(void *self) { return static_cast<SteppedClock *>(self)->now_.load(); }

void SteppedClock::on_wait(void *self, uint32_t ms) {
    auto *c = static_cast<SteppedClock *>(self);
    c->now_ += ms;
    c->waited_ += ms;
    if (c->onWait)
        c->onWait(ms);
}

int SteppedClock::on_wait_fd(void *self, int fd, short events, uint32_t ms) {
    auto *c = static_cast<SteppedClock *>(self);
    // A real bound, so that a fault in the device's idea of idleness cannot hang a test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        struct pollfd p = {fd, events, 0};
        if (poll(&p, 1, 0) > 0) return p.revents;
        if (const uint32_t due = c->due_.exchange(0); due != 0) {
            const int64_t until = static_cast<int32_t>(due - c->now_.load());
            if (until > static_cast<int64_t>(ms)) {
                c->now_ += ms;
                return 0;
            }
            if (until > 0)
                c->now_ += static_cast<uint32_t>(until);
            continue;
        }
        // The desktop's own bytes first: once its kernel saw them taken, the device either
        // has them to read (and is not idle) or has answered, and its answer is seen
        // arriving or arrived.
        if ((!in_flight(fd) && c->idle(fd)) || std::chrono::steady_clock::now() > give_up) {
            p.revents = 0;
            if (poll(&p, 1, 0) > 0) return p.revents;
            c->now_ += ms;
            return 0;
        }
        poll(&p, 1, 1);
        if (p.revents != 0) return p.revents;
    }
}

} // namespace vesk::testing
