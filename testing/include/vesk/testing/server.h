// Black-box harness for the device server: a temporary device tree (VESK_ROOT) with the
// files a test asks for, the real veskserver started in it on the board simulator with a
// loop timer that only the test steps, its real sockets, and its log for the failure
// message.
//
//   class MyTest : public vesk::testing::ServerTest {};
//   TEST_F(MyTest, Listens) {
//       root().write("/Vesk/.is-an-vesk-plus", "");
//       ASSERT_TRUE(server().start({"-no-fork"}));
//       ASSERT_TRUE(server().wait_listening());
//       int fd = vesk::testing::connect_tcp(2345);
//       ...
//       server().step_ticks(3);
//   }
//
// The fixture stops the server and removes the tree at the end, and prints the server's
// output when the test failed.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::testing {

// Gives this process, and what it starts from then on, a network of its own with nothing
// but loopback, where the machine allows it (the servers' start does it itself): 0 once
// the process has one, else the errno of the step that failed. A test that connects
// where no device answers calls it first, so that nobody's server answers and no
// connection leaves the machine.
int enter_private_network();

// A temporary device tree: <dir>/root is the VESK_ROOT, with /dev, /dev/vesk, /tmp,
// /var/run, /var/state, /Vesk and /hd made empty. Removed with everything in it at the end.
class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot &) = delete;
    DeviceRoot &operator=(const DeviceRoot &) = delete;

    // The VESK_ROOT directory.
    const std::string &root() const { return root_; }
    // A scratch directory beside the root, for files that are not device files.
    const std::string &scratch() const { return dir_; }
    // The host path of a device path ("/Vesk/..." -> "<root>/Vesk/...").
    std::string path(std::string_view device_path) const;

    // Writes a device file (parent directories made); false on failure.
    bool write(std::string_view device_path, std::string_view contents) const;
    // Whole contents of a device file; empty when missing.
    std::string read(std::string_view device_path) const;
    bool exists(std::string_view device_path) const;

    // The edition marker files and the output enable file.
    bool mark_plus() const { return write("/Vesk/.is-an-vesk-plus", ""); }
    bool mark_lite() const { return write("/Vesk/.is-an-vesk-lite", ""); }
    bool write_enable_file(std::string_view contents) const { return write("/Vesk/enable_yub_wud", contents); }

private:
    std::string dir_, root_;
};

// Host path of the built veskserver.
std::string server_binary();

class RackProcess;

// One veskserver process in a DeviceRoot.
class ServerProcess {
public:
    explicit ServerProcess(const DeviceRoot &root) : root_(root) {}
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts veskserver with these arguments, standard output and error into the log, with
    // VESK_ROOT set, VESK_SIM_TIMER=manual and the extra environment given. False when the
    // program could not be started at all. Where the process may, the first start moves it
    // (and so every server it starts) into a network of its own with only loopback; a build
    // whose server tests run side by side refuses to start one on the machine's network.
    bool start(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {});

    // Waits until the server accepts TCP connections on 2345 and its start-up is logged;
    // false when it exited or the time ran out. A server that could not take its ports
    // (held by a server of another test run on this machine) is started again meanwhile.
    bool wait_listening(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the process to end; its exit status (0..255), 128 + signal for a signal,
    // or -1 when it still runs after the limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Ends the server (SIGTERM, then SIGKILL when it does not go) and reaps it. Returns what
    // wait_exit would. Nothing happens when it is not running. The destructor also ends a
    // daemon that the server left behind (stop_daemon).
    int stop();

    bool running();
    pid_t pid() const { return pid_; }

    // Everything the server wrote to standard output and error so far.
    std::string log() const;
    // Waits until the log contains the text; false on time-out or when the server ended
    // with a status other than 0 without writing it (a parent that went into the
    // background ends with 0, and its daemon may still write).
    bool wait_log(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The process id that the server logged when it began its main loop (-1 when none
    // yet). For a server that went into the background it is the daemon's.
    pid_t logged_pid() const;
    // Ends a server that went into the background (the logged process, when it is not the
    // one started here) and waits until it is gone. False when there is none or it stays.
    bool stop_daemon(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The loop timer's host path for the edition the server runs as.
    std::string timer_path() const;
    // Steps the simulated loop timer by n ticks; false when no server has it open.
    bool step_ticks(unsigned n);
    // Waits until the server has read every tick stepped so far.
    bool wait_ticks_taken(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Steps the loop timer one tick at a time, with a few milliseconds for the server and
    // the boards after each, until the server logs that its start-up is done: a boot that
    // waits for the loop timer (the board managers' rounds) goes on as fast as the boards
    // answer instead of at the device's 25 ticks a second. False when the server ended or
    // was not up after max_ticks.
    bool step_through_boot(unsigned max_ticks = 20000);
    // The same on simrack's boards: each tick is stepped only once the server has taken the
    // one before and the boards have answered all the server sent them meanwhile. A boot
    // that probes the boards with a time-out of a few ticks (the smart modules' echoes) then
    // finds what the rack has, however the host schedules the server and simrack.
    bool step_through_boot(RackProcess &boards, unsigned max_ticks = 20000);
    // From now on a thread of this process ticks the loop timer once a period, as the
    // simulator's running timer does at the device's own rate, until stop_clock() or the
    // end of the object. For a server started with the manual timer.
    void run_clock(std::chrono::milliseconds period = std::chrono::milliseconds(40));
    // The same on simrack's boards: each tick only once the server has taken the one
    // before and the boards have answered what it sent, and ticks that came late made up
    // at once, one at a time, so that the loop keeps the pace of the running master
    // sample clock. The device's waits of a few ticks for a board (a smart module's echo)
    // then see the rack's answers however slowly the host runs the server or simrack.
    // The rack must outlive the clock: stop_clock() before the rack ends.
    void run_clock(RackProcess &boards, std::chrono::milliseconds period = std::chrono::milliseconds(40));
    void stop_clock();

    // One request on its own connection to 127.0.0.1:port (the bytes as given) and the
    // answer up to the server's close. Some answers only come at a tick: whenever nothing
    // arrives for 100 ms the loop timer is stepped once. At most `rounds` such waits and
    // reads; "(no connection)" when the server could not be reached.
    std::string exchange(std::string_view request, int port = 2345, int rounds = 100);

private:
    const DeviceRoot &root_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::atomic<bool> ticking_{false};
    std::thread ticker_;
    std::string log_path_;
    std::vector<std::string> args_;
    std::map<std::string, std::string> env_;
};

// What the application boot ("-qem") needs in a tree: an empty RAM disk "/dev/ramdisk" of
// ramdisk_bytes (zeros: it is formatted at boot) and the hardware database
// "/var/state/hw.txt" with these contents (header only by default: no boards). False on
// failure.
inline constexpr std::string_view kEmptyHardwareDatabase = "tcename\taddress\ttcevisible\n";
bool write_boot_files(const DeviceRoot &root, std::string_view hardware_database = kEmptyHardwareDatabase,
                      size_t ramdisk_bytes = 1048576);

// simrack playing the boards of the rack file in the tree (it writes the hardware list and
// the device file db_path, which the server takes with "-db"), from the test's main job's
// default rack unless told otherwise. Ends with the object.
class RackProcess {
public:
    explicit RackProcess(const DeviceRoot &root) : root_(root) {}
    ~RackProcess();
    RackProcess(const RackProcess &) = delete;
    RackProcess &operator=(const RackProcess &) = delete;
    // True once simrack says its boards are ready.
    bool start(const std::string &rack = default_rack(), const std::string &db_path = "/Vesk/hw.db");
    static std::string default_rack();
    // Returns once simrack has answered everything the server had sent its boards before
    // the call; false when simrack does not answer within the limit or is not running.
    // Any thread may settle; settles take turns.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    const DeviceRoot &root_;
    pid_t pid_ = -1;
    int sync_ = -1; // our end of simrack's VESK_SIMRACK_SYNC_FD
    std::mutex settling_;
    // Replies to earlier settles that gave up waiting: read first, so that a late one is
    // never taken for the answer to a later question.
    unsigned owed_ = 0;
};

// A TCP connection to 127.0.0.1 on that port, or -1.
int connect_tcp(int port);
// Reads until end of file or until the limit passes; what arrived.
std::string read_all(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));
// 1 when the peer closed the connection within the limit, 0 when it stayed open.
bool wait_peer_close(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));
// One HTTP/1.0 exchange with 127.0.0.1:port: sends "GET <path> HTTP/1.0" (and the extra
// header lines given, each ending in "\r\n") and reads the answer until the server closes.
struct HttpReply {
    bool connected = false;
    int status = 0;        // 0 when no status line came
    std::string head;      // status line and header lines
    std::string body;
};
HttpReply http_get(int port, std::string_view path, std::string_view headers = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// True when a UDP socket is bound to that port on this machine (as /proc/net/udp shows).
bool udp_port_bound(int port);

// Fixture: one device tree and one server per test.
class ServerTest : public ::testing::Test {
protected:
    // Moves the test into a network of its own where it may (see ServerProcess::start), before
    // the test opens any socket of its own.
    ServerTest();
    DeviceRoot &root() { return root_; }
    ServerProcess &server() { return server_; }
    // The usual start: "-no-fork" and the extra arguments, then wait until it listens.
    // False (with the server's output in the failure message) when it does not come up.
    ::testing::AssertionResult start_server(const std::vector<std::string> &extra = {},
                                            const std::map<std::string, std::string> &env = {});
    void TearDown() override;

private:
    DeviceRoot root_;
    ServerProcess server_{root_};
};

} // namespace vesk::testing
