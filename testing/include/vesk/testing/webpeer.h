// A stand-in for the device's local web server, which lives outside the device server: it
// listens on the unix socket that the server connects at start-up with "-web", greets each
// server that connects, and takes the connections the server hands over (the bytes the
// server already read, and the connection's descriptor).
//
//   vesk::testing::WebPeer peer(root().path("/tmp/efdx"));
//   ASSERT_TRUE(server().start({"-no-fork", "-web", "8080"}));
//   ...
//   vesk::testing::WebPeer::Handoff h;
//   ASSERT_TRUE(peer.next(&h));            // h.bytes, h.fd (the browser's connection)
//   WebPeer::answer(h.fd, "HTTP/1.0 200 OK\r\n\r\nhello");
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace vesk::testing {

// Takes one hand-off message from the web server's end of the hand-off socket: its bytes
// (up to 64 KiB) into *bytes and every descriptor that came with it into *fds, which the
// taker closes. flags go to recvmsg; returns what recvmsg returned.
ssize_t recv_handoff(int conn, int flags, std::string *bytes, std::vector<int> *fds);

class WebPeer {
public:
    struct Handoff {
        std::string bytes; // what the server had read from the connection
        int fd = -1;       // the connection; the taker closes it (-1 when none came along)
    };

    // Listens on host_path (a stale socket there is removed). Every server that connects
    // gets the greeting; an empty greeting closes the server's connection at once instead.
    explicit WebPeer(std::string host_path, std::string greeting = std::string(1, 'W'));
    ~WebPeer();
    WebPeer(const WebPeer &) = delete;
    WebPeer &operator=(const WebPeer &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    const std::string &path() const { return path_; }

    // The next handed-over connection, waiting at most the limit.
    bool next(Handoff *out, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Servers that connected so far.
    int servers() const;

    // Reads what is left of the request head from a handed-over connection (until an empty
    // line, end of file or a short wait), appends it to *rest when given, writes the reply and
    // closes the descriptor. False when the reply could not be written.
    static bool answer(int fd, std::string_view reply, std::string *rest = nullptr);

private:
    void run();

    std::string path_, greeting_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Handoff> queue_;
    int servers_ = 0;
    std::thread thread_;
};

} // namespace vesk::testing
