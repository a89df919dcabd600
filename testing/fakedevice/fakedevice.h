// A fake device for the desktop link tests: a real TCP listener on loopback that speaks
// the device's side of the link protocol from a script, byte for byte, and records what
// the desktop sent. Each accepted connection plays the next script; a connection that
// closes before it names an application (the network object's connect check) is recorded
// as a probe and plays none. A connection without a script of its own names its
// application, gets "v4.8" and is then only listened to.
//
// SteppedClock replaces the desktop libraries' clock: a wait on a descriptor ends at once
// when the descriptor is ready, and when the device is idle (waiting for bytes that have
// not come, or stalled, with nothing on its way between the two ends) the clock jumps by
// the whole wait, which then times out. So a time-out is tested at its exact length
// without spending it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::testing {

class FakeDevice {
public:
    struct Step {
        enum Kind { Name, Send, Expect, Take, Stall, Cut } kind;
        std::string bytes;
    };

    // Builder of one connection's script.
    class Script {
    public:
        // Reads the application name (at most 16 bytes with its NUL, as the device does).
        Script &name(std::string_view application);
        // Sends the text and its NUL.
        Script &text(std::string_view t);
        // The usual opening: the name, then the version text.
        Script &open(std::string_view application, std::string_view version = "v4.8") {
            return name(application).text(version);
        }
        Script &expect(std::string_view bytes);
        Script &send(std::string_view bytes);
        // Reads n bytes whatever they are (a block another test checks byte for byte);
        // they are recorded with the rest.
        Script &take(size_t n);
        // Answers nothing more and records what comes until the desktop closes.
        Script &stall();
        // Closes the connection at once.
        Script &cut();
        std::vector<Step> steps;
    };

    struct Connection {
        bool probe = false;
        bool finished = false;  // the script has run to its end and the connection is closed
        std::string received;   // every byte the desktop sent, the name included
        std::string sent;
        std::string failure;    // empty when every expectation held
        uint16_t desktop_port = 0;  // the desktop's end of it
        bool writes_ended = false;  // the device shut its writes while it still served it
    };

    // What serves a connection that has no script of its own (a device model): it reads
    // and writes through the connection's Io until the desktop closes.
    class Io {
    public:
        virtual ~Io() = default;
        // Exactly n bytes, or false when the desktop closed first.
        virtual bool read(size_t n, std::string *out) = 0;
        virtual void write(std::string_view bytes) = 0;
        // Sends nothing more: the desktop reads the end of the connection, while what it
        // still sends arrives and is recorded.
        virtual void endWrites() = 0;
    };
    class Responder {
    public:
        virtual ~Responder() = default;
        // Called with the application the connection named (its version not yet sent).
        virtual void serve(const std::string &application, Io &io) = 0;
    };

    FakeDevice();
    // Listens on this loopback address (127.0.0.2, 127.0.0.3 ... for a second device) and
    // port (0: any free one; two devices share one port, as the desktop connects to one).
    FakeDevice(const char *bind_address, int port);
    ~FakeDevice();
    // Serves connections without a script (null: they are only listened to). The
    // responder must outlive the device or be unset first: unsetting ends a connection it
    // still serves and returns once it let go of it.
    void set_responder(Responder *responder);
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    int port() const { return port_; }
    // Queues a script for the next connection that names an application.
    void add(Script script);

    // Copies of what happened so far.
    std::vector<Connection> connections() const;
    // The connections that named an application (probes left out).
    std::vector<Connection> sessions() const;
    // Every failed expectation, one per line; empty when all held.
    std::string failures() const;
    // Waits (real time, at most the limit) until n sessions have finished.
    bool wait_sessions(size_t n, int limit_ms = 10000) const;
    // The same for all connections, probes included.
    bool wait_connections(size_t n, int limit_ms = 10000) const;
    // True when the device waits for bytes the desktop has not sent, is stalled, or
    // waits for a connection that nobody makes.
    bool quiescent() const;
    // False while what the device sent on the connection of the desktop's socket fd (or
    // its end of it) is still on its way there; true for any other socket.
    bool delivered(int fd) const;

    // Bytes of little-endian integers, for scripts.
    static std::string u8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
    static std::string u16(uint16_t v);
    static std::string u32(uint32_t v);
    static std::string f32(float v);
    static std::string cstr(std::string_view t) { return std::string(t) + '\0'; }

private:
    enum class State { Busy, Accepting, Reading };
    // How many connections have finished, probes counted or not.
    size_t finished(bool with_probes) const;
    void run();
    void serve(int fd, uint16_t desktop_port);
    // Reads exactly n bytes (recording them); false when the desktop closed first.
    bool read_exact(int fd, size_t n, std::string *out);
    bool wait_readable(int fd);
    // Sends the bytes whole (recording them) unless the desktop closed first.
    void send_all(int fd, std::string_view bytes);
    void set_state(State s, int fd);

    Responder *responder_ = nullptr;
    // The responder serving the current connection, and that connection's socket.
    Responder *serving_ = nullptr;
    int serving_fd_ = -1;
    std::condition_variable served_;
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    State state_ = State::Busy;
    int state_fd_ = -1;
    std::vector<Script> scripts_;
    size_t next_script_ = 0;
    std::vector<Connection> conns_;
    std::thread thread_;
};

// The stepped clock for the desktop libraries and the transport (TAPI_Unix_SetClock).
// Installed while it lives; the real clock comes back at its end.
class SteppedClock {
public:
    explicit SteppedClock(const FakeDevice *device = nullptr, uint32_t start = 1000);
    // Idle only when every one of the devices is (a test with two devices).
    SteppedClock(std::vector<const FakeDevice *> devices, uint32_t start = 1000);
    ~SteppedClock();
    SteppedClock(const SteppedClock &) = delete;
    SteppedClock &operator=(const SteppedClock &) = delete;

    uint32_t now() const { return now_.load(); }
    void advance(uint32_t ms) { now_ += ms; }
    // Sum of the times spent in plain waits (TickWait) so far.
    uint32_t waited() const { return waited_.load(); }
    // A device's answer held until this time (0: none). A wait of the desktop that reaches
    // it moves the clock there and clears it, so the device answers; a wait that ends
    // before it times out at once and clears it too, as the desktop gave up.
    void answerAt(uint32_t due) { due_ = due; }
    bool answerPending() const { return due_.load() != 0; }
    // Called on the desktop's thread after each plain wait, with its length: a test looks
    // at what the desktop shows while it waits.
    std::function<void(uint32_t)> onWait;

private:
    static uint32_t on_now(void *self);
    static void on_wait(void *self, uint32_t ms);
    static int on_wait_fd(void *self, int fd, short events, uint32_t ms);

    // No device has anything to do, nor anything on its way to the desktop's socket fd.
    bool idle(int fd) const;
    const FakeDevice *device_;
    std::vector<const FakeDevice *> more_;
    std::atomic<uint32_t> now_;
    std::atomic<uint32_t> waited_{0};
    std::atomic<uint32_t> due_{0};
};

} // namespace vesk::testing
