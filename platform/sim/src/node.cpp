/*
 * Keeps a process-wide map from descriptor to Node under one mutex, and routes the simulator's
 * write, ioctl and close calls by each node's kind. add stamps a node with the device and inode
 * that fstat reports. find and take compare those again on every lookup and drop a record whose
 * descriptor now names another file. sim_write, sim_ioctl and sim_close return false for a
 * descriptor that is not a node, so the caller can handle it as an ordinary descriptor.
 */
#include "node.h"

#include "sim/devices.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace simnode {
namespace {

std::mutex g_mutex;
std::map<int, Node> g_nodes;

// True only when fstat succeeds and both device and inode match, so a closed descriptor whose
// fstat fails counts as another file.
bool same_file(int fd, const Node &n)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == n.dev && st.st_ino == n.ino;
}

}  // namespace

void add(int fd, Node node)
{
    struct stat st;
    if (fstat(fd, &st) == 0) {
        node.dev = st.st_dev;
        node.ino = st.st_ino;
    }
    std::shared_ptr<Ticker> old;  // stopped outside the lock
    {
        std::lock_guard lk(g_mutex);
        auto it = g_nodes.find(fd);
        // The replaced ticker is moved out so that its destructor runs when old goes out of scope,
        // after the lock is released.
        if (it != g_nodes.end())
            old = std::move(it->second.ticker);
        g_nodes[fd] = std::move(node);
    }
}

std::optional<Node> find(int fd)
{
    // Declared before the lock_guard so that it is destroyed after the lock is released, and a
    // stale ticker stops outside the lock.
    std::shared_ptr<Ticker> stale;
    std::lock_guard lk(g_mutex);
    auto it = g_nodes.find(fd);
    if (it == g_nodes.end())
        return std::nullopt;
    if (!same_file(fd, it->second)) {
        stale = std::move(it->second.ticker);
        g_nodes.erase(it);
        return std::nullopt;
    }
    return it->second;
}

std::optional<Node> take(int fd)
{
    std::optional<Node> n;
    {
        std::lock_guard lk(g_mutex);
        auto it = g_nodes.find(fd);
        if (it == g_nodes.end())
            return std::nullopt;
        n = std::move(it->second);
        g_nodes.erase(it);
    }
    // A stale record's ticker is stopped here, outside the lock, as in find.
    if (!same_file(fd, *n))
        return std::nullopt;
    return n;
}

void make_parents(const std::string &path)
{
    // Starting at index 1 skips a leading slash. For "/a/b/c" it makes "/a" and then "/a/b", never
    // the last component.
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
        mkdir(path.substr(0, i).c_str(), 0755);  // existing ones fail harmlessly
}

}  // namespace simnode

using namespace simnode;

bool sim_write(int fd, const void *buf, size_t count, ssize_t *result)
{
    auto n = find(fd);
    if (!n)
        return false;
    switch (n->kind) {
    case Kind::Timer: *result = timer_write(*n, buf, count); break;
    case Kind::Reader: *result = reader_write(fd, buf, count); break;
    case Kind::Eeprom: *result = eeprom_write(fd, buf, count); break;
    }
    return true;
}

bool sim_ioctl(int fd, unsigned long request, void *arg, int *result)
{
    auto n = find(fd);
    if (!n)
        return false;
    switch (n->kind) {
    case Kind::Reader: *result = reader_ioctl(*n, request, arg); break;
    case Kind::Eeprom: *result = eeprom_ioctl(*n, request, arg); break;
    case Kind::Timer:
        errno = ENOTTY;
        *result = -1;
        break;
    }
    return true;
}

bool sim_close(int fd, int *result)
{
    auto n = take(fd);
    if (!n)
        return false;
    n->ticker.reset();  // stops the tick thread before its FIFO goes away
    *result = close(fd);
    return true;
}
