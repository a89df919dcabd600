// A schedule server for the scheduler's tests: a real HTTP/1.0 server on 127.0.0.1 (a port
// the system picks) in its own thread. Every request is answered by the test's function
// from its target (path and query) and then closed; the targets are recorded in order.
//
//   vesk::testing::ScheduleServer web([](const std::string &target) {
//       if (target.rfind("/schedule", 0) == 0)
//           return vesk::testing::ScheduleServer::Reply{200, "1000 " + web_url + "/act\n"};
//       return vesk::testing::ScheduleServer::Reply{200, "done"};
//   });
//   ... web.url("/schedule") ... web.wait_requests(3) ... web.requests()
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::testing {

class ScheduleServer {
public:
    struct Reply {
        Reply(int status_ = 200, std::string body_ = {}, std::string raw_ = {})
            : status(status_), body(std::move(body_)), raw(std::move(raw_))
        {
        }
        int status;
        std::string body;
        // Sent as they are instead of a status line, head and body (a reply that is not HTTP).
        std::string raw;
    };
    using Handler = std::function<Reply(const std::string &target)>;

    explicit ScheduleServer(Handler handler);
    ~ScheduleServer();
    ScheduleServer(const ScheduleServer &) = delete;
    ScheduleServer &operator=(const ScheduleServer &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path) const;
    // Targets asked for so far, in order.
    std::vector<std::string> requests() const;
    // Waits until at least n requests were answered; false when the limit passed first.
    bool wait_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // The value of "after=" in a target's query; -1 when it has none.
    static long long after_of(const std::string &target);

private:
    void run();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace vesk::testing
