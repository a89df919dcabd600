// Book of the descriptors the simulator opened, so that writes, control requests and
// closes reach the right node. A descriptor is matched with the file it was opened on
// (device and inode), so one that was closed behind our back and then reused for
// something else is not taken for a node.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace simnode {

// The thread that makes a timer tick by itself.
class Ticker {
public:
    Ticker(int write_fd, std::chrono::nanoseconds period);
    ~Ticker();
    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;
    void set_period(std::chrono::nanoseconds period);

private:
    void run();
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::chrono::nanoseconds period_;
    int wfd_;
    std::thread th_;
};

enum class Kind { Timer, Reader, Eeprom };

struct Node {
    Kind kind = Kind::Timer;
    std::string path;  // host path
    dev_t dev = 0;
    ino_t ino = 0;
    std::shared_ptr<Ticker> ticker;  // timer in automatic mode
};

// Records fd as a node (its identity taken now); an earlier record of fd is dropped.
void add(int fd, Node node);
std::optional<Node> find(int fd);
std::optional<Node> take(int fd);

// Creates the missing directories above a host path (the root may be empty).
void make_parents(const std::string &path);

// Node work, one per kind.
ssize_t timer_write(const Node &n, const void *buf, size_t count);
ssize_t reader_write(int fd, const void *buf, size_t count);
int reader_ioctl(const Node &n, unsigned long request, void *arg);
ssize_t eeprom_write(int fd, const void *buf, size_t count);
int eeprom_ioctl(const Node &n, unsigned long request, void *arg);

}  // namespace simnode
