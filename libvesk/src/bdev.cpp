// The board device interface. The real device nodes are reached with plain system
// calls; on an ordinary machine the same calls land in the board simulator.
#include "vesk/bdev.h"

#include "vesk/root.h"

#include "sim/devices.h"
#include "sim/reghook.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace {

enum class Node { Timer, Eeprom, Serial, Memory, Null, Other };

// "/dev/vesk/eeprom/3" -> 3; -1 when the tail is not a plain decimal number.
long number_after(std::string_view path, std::string_view prefix)
{
    std::string_view tail = path.substr(prefix.size());
    if (tail.empty() || tail.size() > 9)
        return -1;
    long n = 0;
    for (char c : tail) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

Node classify(std::string_view path, long *number)
{
    constexpr std::string_view eeprom = "/dev/vesk/eeprom/";
    constexpr std::string_view serial = "/dev/vesk/mpbserial/";
    if (path == "/dev/timer" || path == "/dev/vesk/timer")
        return Node::Timer;
    if (path == "/dev/mem")
        return Node::Memory;
    if (path == "/dev/null")
        return Node::Null;
    if (path.starts_with(eeprom) && (*number = number_after(path, eeprom)) >= 0)
        return Node::Eeprom;
    if (path.starts_with(serial) && number_after(path, serial) >= 0)
        return Node::Serial;
    return Node::Other;
}

int sim_open(const char *device_path, const std::string &host, int flags)
{
    long number = -1;
    switch (classify(device_path, &number)) {
    case Node::Timer: return sim_timer_open(host, flags);
    case Node::Eeprom: return sim_eeprom_open(host, number, flags);
    case Node::Serial: return sim_serial_open(host, flags);
    case Node::Memory:
        // The simulated window is only reached through e_dev_map_physical.
        errno = EINVAL;
        return -1;
    case Node::Null:
        // Not a board: the machine's own sink, which no root needs to provide.
        return open("/dev/null", flags | O_CLOEXEC);
    case Node::Other: break;
    }
    // A board reader is simulated unless something real sits at its path (a FIFO or
    // terminal a test placed there); a socket there is a board played by another process.
    struct stat st;
    if (lstat(host.c_str(), &st) != 0 || S_ISSOCK(st.st_mode))
        return sim_reader_open(host, flags);
    return open(host.c_str(), flags | O_CLOEXEC);
}

std::mutex g_window_mutex;
std::atomic<unsigned char *> g_window{nullptr};
// The window was mapped from the simulator, whose boards may answer a write at once.
std::atomic<bool> g_window_sim{false};

bool register_ok(uint32_t offset)
{
    return offset % 2 == 0 && offset < E_HW_REG_SIZE;
}

}  // namespace

extern "C" {

int e_dev_hardware(void)
{
    const char *v = getenv("VESK_HARDWARE");
    return v && strcmp(v, "1") == 0;
}

int e_dev_open(const char *device_path, int flags)
{
    if (!device_path || device_path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::string host = e_path(device_path);
    // Children the server starts must not inherit board descriptors.
    if (e_dev_hardware())
        return open(host.c_str(), flags | O_CLOEXEC);
    return sim_open(device_path, host, flags);
}

ssize_t e_dev_read(int fd, void *buf, size_t count)
{
    return read(fd, buf, count);
}

ssize_t e_dev_write(int fd, const void *buf, size_t count)
{
    ssize_t r = 0;
    if (sim_write(fd, buf, count, &r))
        return r;
    return write(fd, buf, count);
}

off_t e_dev_seek(int fd, off_t offset, int whence)
{
    return lseek(fd, offset, whence);
}

int e_dev_ioctl(int fd, unsigned long request, void *arg)
{
    int r = 0;
    if (sim_ioctl(fd, request, arg, &r))
        return r;
    return ioctl(fd, request, arg);
}

int e_dev_close(int fd)
{
    int r = 0;
    if (sim_close(fd, &r))
        return r;
    return close(fd);
}

void *e_dev_map_physical(uint64_t phys, size_t length)
{
    std::string host = e_path("/dev/mem");
    if (!e_dev_hardware()) {
        if (phys < E_HW_REG_PHYS) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return sim_window_map(host, phys - E_HW_REG_PHYS, length);
    }
    if (phys > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    int fd = open(host.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0)
        return MAP_FAILED;
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
    int e = errno;
    close(fd);
    errno = e;
    return p;
}

int e_dev_unmap(void *addr, size_t length)
{
    return munmap(addr, length);
}

void *e_reg_map(void)
{
    std::lock_guard lk(g_window_mutex);
    unsigned char *w = g_window.load();
    if (w)
        return w;
    void *p = e_dev_map_physical(E_HW_REG_PHYS, E_HW_REG_SIZE);
    if (p == MAP_FAILED)
        return nullptr;
    g_window_sim.store(!e_dev_hardware());
    g_window.store(static_cast<unsigned char *>(p));
    return p;
}

int e_reg_unmap(void)
{
    std::lock_guard lk(g_window_mutex);
    unsigned char *w = g_window.exchange(nullptr);
    if (w)
        munmap(w, E_HW_REG_SIZE);
    return 0;
}

int e_reg_mapped(void)
{
    return g_window.load() != nullptr;
}

uint16_t e_reg_read16(uint32_t offset)
{
    unsigned char *w = g_window.load();
    if (!w || !register_ok(offset))
        return 0xFFFF;
    if (g_window_sim.load(std::memory_order_relaxed))
        sim_register_read(offset);
    return *reinterpret_cast<volatile uint16_t *>(w + offset);
}

int e_reg_write16(uint32_t offset, uint16_t value)
{
    unsigned char *w = g_window.load();
    if (!w || !register_ok(offset))
        return -1;
    *reinterpret_cast<volatile uint16_t *>(w + offset) = value;
    if (g_window_sim.load(std::memory_order_relaxed))
        sim_register_written(w, offset, value);
    return 0;
}

}  // extern "C"
