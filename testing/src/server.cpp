#include "vesk/testing/server.h"
#include "vesk/testing/tied_child.h"
#include "vesk/testing/watchdog.h"

#include "sim/devices.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace vesk::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a condition that another process brings about, checking it every few
// milliseconds, for at most the limit.
template <typename F> bool poll_until(std::chrono::milliseconds limit, F done)
{
    auto end = Clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// The server's ports are fixed. Where we may, this process and the servers it starts get a
// network of their own, with nothing but loopback, so no one else's server answers our
// connections nor holds our ports: the tests of one run, and the runs of other build trees
// on this machine, then go side by side. Without the right to do that we stay on the
// machine's network, and the build's CTest lock makes the tests of one run take turns.
// Only threads started after this share the network: it happens before the test starts any.
// 0 once the process has a network of its own, else the errno of the step that failed.
int enter_private_network()
{
    static const int failure = [] {
        int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0)
            return errno;
        int err = unshare(CLONE_NEWNET) == 0 ? 0 : errno;
        if (err == 0) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            struct ifreq ifr;
            memset(&ifr, 0, sizeof ifr);
            snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
            if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
                err = errno;
            if (err == 0) {
                ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
                if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
                    err = errno;
            }
            if (fd >= 0)
                close(fd);
            // A namespace without a working loopback is worse than the shared network.
            if (err != 0 && setns(home, CLONE_NEWNET) != 0)
                std::cerr << "cannot return to the machine's network: " << strerror(errno) << "\n";
        }
        close(home);
        return err;
    }();
    return failure;
}

namespace {

int decode_status(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

} // namespace

// ---- DeviceRoot ----

DeviceRoot::DeviceRoot()
{
    watchdog::watch_this_test();
    std::string tmpl = (fs::temp_directory_path() / "vesk-root-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    root_ = dir_ + "/root";
    for (const char *d : {"/dev/vesk", "/tmp", "/var/run", "/var/state", "/Vesk", "/hd"})
        fs::create_directories(root_ + d);
    watchdog::track_folder(this, dir_);
}

DeviceRoot::~DeviceRoot()
{
    watchdog::untrack_folder(this);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string DeviceRoot::path(std::string_view device_path) const
{
    if (device_path.empty() || device_path.front() != '/')
        return root_ + "/" + std::string(device_path);
    return root_ + std::string(device_path);
}

bool DeviceRoot::write(std::string_view device_path, std::string_view contents) const
{
    std::string p = path(device_path);
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(out);
}

std::string DeviceRoot::read(std::string_view device_path) const
{
    std::ifstream in(path(device_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool DeviceRoot::exists(std::string_view device_path) const
{
    struct stat st;
    return lstat(path(device_path).c_str(), &st) == 0;
}

std::string server_binary() { return std::string(VESK_BINARY_DIR) + "/vbus/message/veskserver"; }

// ---- ServerProcess ----

ServerProcess::~ServerProcess()
{
    stop_clock();
    stop();
    stop_daemon();
    watchdog::untrack_process(this);
}

bool ServerProcess::start(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
{
    if (pid_ > 0)
        return false;
    watchdog::watch_this_test();
#if VESK_PRIVATE_NETWORK
    // This build runs the server tests side by side (no CTest lock): on the shared network
    // they would take each other's ports.
    if (int err = enter_private_network(); err != 0) {
        std::cerr << "cannot give the server a network of its own (" << strerror(err)
                  << "); a build configured where that is refused runs its server tests one at a time\n";
        return false;
    }
#else
    enter_private_network();
#endif
    args_ = args;
    env_ = env;
    log_path_ = root_.scratch() + "/server.log";
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; e++) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VESK_ROOT"] = root_.root();
    vars["VESK_SIM_TIMER"] = "manual";
    vars.erase("VESK_HARDWARE");
    for (auto &[k, v] : env)
        vars[k] = v;
    std::vector<std::string> env_text;
    for (auto &[k, v] : vars)
        env_text.push_back(k + "=" + v);
    std::vector<char *> envp, argv;
    for (auto &s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = server_binary();
    std::vector<std::string> arg_text{bin};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    for (auto &s : arg_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    ChildFiles files;
    files.open(0, "/dev/null", O_RDONLY).open(1, log_path_, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND).dup2(1, 2);
    pid_t pid;
    if (spawn_tied(&pid, bin, files, argv.data(), envp.data()) != 0)
        return false;
    pid_ = pid;
    status_ = -1;
    watchdog::track_process(this, pid_, "veskserver", log_path_);
    return true;
}

bool ServerProcess::running()
{
    if (pid_ <= 0)
        return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(st);
        pid_ = -1;
        watchdog::untrack_process(this);
        return false;
    }
    return r == 0;
}

int ServerProcess::wait_exit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return status_;
    watchdog::WaitNote note("the server to end");
    if (!poll_until(limit, [&] { return !running(); }))
        return -1;
    return status_;
}

int ServerProcess::stop()
{
    if (pid_ <= 0)
        return status_;
    kill(pid_, SIGTERM);
    int st = wait_exit(std::chrono::seconds(10));
    if (st < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        st = wait_exit(std::chrono::seconds(10));
    }
    return st;
}

std::string ServerProcess::log() const
{
    if (log_path_.empty())
        return {};
    std::ifstream in(log_path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ServerProcess::wait_log(std::string_view text, std::chrono::milliseconds limit)
{
    bool found = false;
    watchdog::WaitNote note("the server's output to say \"" + std::string(text) + "\"");
    poll_until(limit, [&] {
        bool alive = running();
        // Looked at after the liveness check, so that last words before an end still count.
        found = log().find(text) != std::string::npos;
        // A parent that went into the background ends with 0 and its daemon writes on;
        // any other end is final.
        return found || (!alive && status_ != 0);
    });
    return found;
}

pid_t ServerProcess::logged_pid() const
{
    std::string text = log();
    auto at = text.find("veskserver running, pid ");
    if (at == std::string::npos)
        return -1;
    return static_cast<pid_t>(atol(text.c_str() + at + strlen("veskserver running, pid ")));
}

static bool process_gone(pid_t pid)
{
    if (kill(pid, 0) < 0 && errno == ESRCH)
        return true;
    // A daemon whose parent is gone may linger as a zombie until its new parent reaps it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z';
}

bool ServerProcess::stop_daemon(std::chrono::milliseconds limit)
{
    pid_t pid = logged_pid();
    if (pid <= 0 || pid == pid_)
        return false;
    kill(pid, SIGTERM);
    if (poll_until(limit, [&] { return process_gone(pid); }))
        return true;
    kill(pid, SIGKILL);
    return poll_until(limit, [&] { return process_gone(pid); });
}

bool ServerProcess::wait_listening(std::chrono::milliseconds limit)
{
    watchdog::WaitNote note("the server to listen on port 2345");
    auto end = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (wait_log("veskserver running", left))
            break;
        // The fixed ports may be held for a moment by a server of another test run on this
        // machine (other build trees do not share our lock): start again once it is gone.
        if (running() || log().find("Couldn't listen on socket") == std::string::npos || Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!start(args_, env_))
            return false;
    }
    int fd = -1;
    bool ok = poll_until(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), [&] {
        if (!running())
            return true;
        fd = connect_tcp(2345);
        return fd >= 0;
    });
    if (fd >= 0)
        close(fd);
    return ok && fd >= 0;
}

std::string ServerProcess::timer_path() const
{
    bool marked = root_.exists("/Vesk/.is-an-vesk-plus") || root_.exists("/Vesk/.is-an-vesk-lite");
    return root_.path(marked ? "/dev/vesk/timer" : "/dev/timer");
}

bool ServerProcess::step_ticks(unsigned n) { return sim_timer_step(timer_path(), n) == 0; }

bool ServerProcess::step_through_boot(unsigned max_ticks)
{
    for (unsigned i = 0; i < max_ticks && running(); i++) {
        step_ticks(1);
        if (wait_log("veskserver running", std::chrono::milliseconds(1)))
            return true;
    }
    return wait_log("veskserver running", std::chrono::milliseconds(1));
}

bool ServerProcess::step_through_boot(RackProcess &boards, unsigned max_ticks)
{
    for (unsigned i = 0; i < max_ticks && running(); i++) {
        watchdog::WaitNote note("the boot on simrack, tick " + std::to_string(i + 1));
        step_ticks(1);
        // A tick goes on only when the server has taken it and the boards' answers to what
        // it sent are with it: the server then reads them before it counts the next tick.
        wait_ticks_taken();
        if (!boards.settle())
            return false;
        if (log().find("veskserver running") != std::string::npos)
            return true;
    }
    return wait_log("veskserver running", std::chrono::milliseconds(1));
}

void ServerProcess::run_clock(std::chrono::milliseconds period)
{
    if (ticker_.joinable())
        return;
    ticking_ = true;
    ticker_ = std::thread([this, period] {
        while (ticking_) {
            step_ticks(1);
            std::this_thread::sleep_for(period);
        }
    });
}

void ServerProcess::run_clock(RackProcess &boards, std::chrono::milliseconds period)
{
    if (ticker_.joinable())
        return;
    ticking_ = true;
    const std::string timer = timer_path();
    ticker_ = std::thread([this, &boards, period, timer] {
        auto next = Clock::now();
        for (unsigned long tick = 1; ticking_; tick++) {
            watchdog::WaitNote note("the loop clock: the server to take tick " + std::to_string(tick) +
                                    ", then simrack to settle");
            sim_timer_step(timer, 1);
            // A server busy with something else gets its ticks late, one at a time, never
            // a heap of them at once that its waits would count as time gone by.
            poll_until(std::chrono::seconds(1), [&] { return !ticking_ || sim_timer_pending(timer) <= 0; });
            if (!ticking_)
                break;
            boards.settle(std::chrono::seconds(5));
            // Ticks that came late are made up at once, one at a time: the loop keeps the
            // pace of the master sample clock, which runs on, and a run's passes keep up
            // with its samples.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

void ServerProcess::stop_clock()
{
    ticking_ = false;
    if (ticker_.joinable())
        ticker_.join();
}

bool ServerProcess::wait_ticks_taken(std::chrono::milliseconds limit)
{
    watchdog::WaitNote note("the server to take the ticks stepped");
    return poll_until(limit, [&] { return sim_timer_pending(timer_path()) == 0 || !running(); }) &&
           sim_timer_pending(timer_path()) == 0;
}

// ---- sockets ----

bool write_boot_files(const DeviceRoot &root, std::string_view hardware_database, size_t ramdisk_bytes)
{
    return root.write("/dev/ramdisk", std::string(ramdisk_bytes, '\0')) &&
           root.write("/var/state/hw.txt", hardware_database);
}

int connect_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_all(int fd, std::chrono::milliseconds limit)
{
    std::string got;
    auto end = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool wait_peer_close(int fd, std::chrono::milliseconds limit)
{
    auto end = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

HttpReply http_get(int port, std::string_view path, std::string_view headers, std::chrono::milliseconds limit)
{
    HttpReply r;
    int fd = connect_tcp(port);
    if (fd < 0)
        return r;
    r.connected = true;
    std::string req = "GET " + std::string(path) + " HTTP/1.0\r\n" + std::string(headers) + "\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return r;
    }
    std::string all = read_all(fd, limit);
    close(fd);
    auto end = all.find("\r\n\r\n");
    r.head = all.substr(0, end);
    r.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    unsigned status = 0;
    if (sscanf(r.head.c_str(), "HTTP/%*s %u", &status) == 1)
        r.status = static_cast<int>(status);
    return r;
}

bool udp_port_bound(int port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    char want[8];
    snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string slot, local;
        s >> slot >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0)
            return true;
    }
    return false;
}

std::string ServerProcess::exchange(std::string_view request, int port, int rounds)
{
    int fd = connect_tcp(port);
    if (fd < 0)
        return "(no connection)";
    // A server that refuses a request may close before taking all of it; what it answered
    // is read all the same.
    for (size_t off = 0; off < request.size();) {
        ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    std::string got;
    for (int round = 0; round < rounds; round++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            step_ticks(1);
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// ---- fixture ----

ServerTest::ServerTest() { enter_private_network(); }

::testing::AssertionResult ServerTest::start_server(const std::vector<std::string> &extra,
                                                   const std::map<std::string, std::string> &env)
{
    std::vector<std::string> args{"-no-fork"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!server_.start(args, env))
        return ::testing::AssertionFailure() << "cannot start " << server_binary();
    if (!server_.wait_listening())
        return ::testing::AssertionFailure() << "veskserver did not come up; its output:\n" << server_.log();
    return ::testing::AssertionSuccess();
}

void ServerTest::TearDown()
{
    server_.stop();
    if (HasFailure())
        std::cerr << "---- veskserver output ----\n" << server_.log() << "---- end of output ----\n";
}

RackProcess::~RackProcess()
{
    watchdog::untrack_process(this);
    if (sync_ >= 0)
        close(sync_);
    if (pid_ <= 0)
        return;
    // A simrack that does not end on its own is ended all the same: a test must not wait
    // for it without end.
    kill(pid_, SIGTERM);
    int st = 0;
    if (!poll_until(std::chrono::seconds(10), [&] { return waitpid(pid_, &st, WNOHANG) != 0; })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
}

std::string RackProcess::default_rack() { return std::string(VESK_SOURCE_DIR) + "/testing/racks/default.rack"; }

bool RackProcess::start(const std::string &rack, const std::string &db_path)
{
    watchdog::watch_this_test();
    const std::string env = "VESK_ROOT=" + root_.root();
    // simrack's end of the settle socket becomes its descriptor 3.
    const std::string sync_env = "VESK_SIMRACK_SYNC_FD=3";
    // Its output goes to a file beside the tree, read for its ready line here and for its
    // last words by the watchdog.
    std::string log = root_.scratch() + "/simrack-XXXXXX.log";
    const int out = mkstemps(log.data(), 4);
    if (out < 0)
        return false;
    int sync[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sync) != 0) {
        close(out);
        return false;
    }
    ChildFiles files;
    files.dup2(out, 1).dup2(out, 2).dup2(sync[1], 3);
    char *argv[] = {const_cast<char *>(VESK_SIMRACK_PATH), const_cast<char *>(rack.c_str()),
                    const_cast<char *>(db_path.c_str()), nullptr};
    char *envp[] = {const_cast<char *>(env.c_str()), const_cast<char *>(sync_env.c_str()), nullptr};
    const int spawned = spawn_tied(&pid_, VESK_SIMRACK_PATH, files, argv, envp);
    close(out);
    close(sync[1]);
    if (sync_ >= 0)
        close(sync_);
    sync_ = sync[0];
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    watchdog::track_process(this, pid_, "simrack", log, root_.path("/dev/vesk"));
    watchdog::WaitNote note("simrack to say its boards are ready");
    const auto said = [&] {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    bool ended = false;
    int st = 0;
    poll_until(std::chrono::seconds(20), [&] {
        ended = waitpid(pid_, &st, WNOHANG) == pid_;
        return ended || said().find("boards ready") != std::string::npos;
    });
    if (ended) {
        pid_ = -1;
        watchdog::untrack_process(this);
    }
    if (said().find("boards ready") != std::string::npos)
        return true;
    std::cerr << "simrack did not get its boards ready; its output:\n" << said();
    return false;
}

bool RackProcess::settle(std::chrono::milliseconds limit)
{
    watchdog::WaitNote note("simrack to answer what the server sent its boards (a settle)");
    std::lock_guard lock(settling_);
    if (pid_ <= 0 || sync_ < 0)
        return false;
    const char ask = 's';
    if (send(sync_, &ask, 1, MSG_NOSIGNAL) != 1)
        return false;
    owed_++;
    auto end = Clock::now() + limit;
    while (owed_ > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd p = {sync_, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // simrack answers every question with one byte, in order.
        char replies[64];
        const ssize_t got = recv(sync_, replies, owed_ < sizeof replies ? owed_ : sizeof replies, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        owed_ -= static_cast<unsigned>(got);
    }
    return true;
}

} // namespace vesk::testing
