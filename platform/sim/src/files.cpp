// Nodes that are plain files under the root: board memories, the processor board's
// serial signal device and the register window.
#include "node.h"

#include "sim/devices.h"
#include "sim/clock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simnode {
namespace {

constexpr off_t kEepromSize = 8192;
constexpr uint64_t kWindowSize = 65536;
constexpr uint32_t kTicksRegister = 0x803C;

// The simulator lies below libvesk (libvesk links it), so it cannot use e_write_full and
// e_replace_file of vesk/e_file.h; it stands in for programs of the device that are not ours.
bool write_all(int fd, const void *buf, size_t count)
{
    const char *p = static_cast<const char *>(buf);
    while (count > 0) {
        ssize_t w = write(fd, p, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        count -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a whole small file under a temporary name and renames it into place, so a
// reader in another process never sees half of it.
bool replace_file(const std::string &path, const void *data, size_t count, mode_t mode)
{
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, data, count);
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return false;
}

bool eeprom_present(long device)
{
    if (device < 0 || device > 7)
        return false;
    const char *list = getenv("VESK_SIM_EEPROMS");
    return !list || strchr(list, static_cast<char>('0' + device)) != nullptr;
}

std::string params_path(const std::string &path)
{
    return path + ".params";
}

}  // namespace

ssize_t eeprom_write(int fd, const void *buf, size_t count)
{
    // The memory has a fixed size: writing past its end is cut short, as on the part.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return -1;
    if (pos >= kEepromSize) {
        errno = ENOSPC;
        return -1;
    }
    size_t room = static_cast<size_t>(kEepromSize - pos);
    return write(fd, buf, count < room ? count : room);
}

int eeprom_ioctl(const Node &n, unsigned long request, void *arg)
{
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    uint16_t params[2] = {0, 0};
    switch (request) {
    case 1: {
        int fd = open(params_path(n.path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            if (read(fd, params, sizeof params) != static_cast<ssize_t>(sizeof params))
                params[0] = params[1] = 0;
            close(fd);
        }
        memcpy(arg, params, sizeof params);
        return 0;
    }
    case 2:
        memcpy(params, arg, sizeof params);
        return replace_file(params_path(n.path), params, sizeof params, 0644) ? 0 : -1;
    default:
        errno = ENOTTY;
        return -1;
    }
}

}  // namespace simnode

using namespace simnode;

int sim_eeprom_open(const std::string &host_path, long device, int flags)
{
    if (!eeprom_present(device)) {
        errno = ENOENT;
        return -1;
    }
    make_parents(host_path);
    struct stat st;
    if (lstat(host_path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return -1;
        std::string blank(kEepromSize, '\xFF');
        if (!replace_file(host_path, blank.data(), blank.size(), 0644))
            return -1;
    }
    int fd = open(host_path.c_str(),
                  (flags & ~(O_CREAT | O_TRUNC | O_EXCL | O_APPEND)) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    Node n;
    n.kind = Kind::Eeprom;
    n.path = host_path;
    add(fd, std::move(n));
    return fd;
}

int sim_serial_open(const std::string &host_path, int flags)
{
    make_parents(host_path);
    return open(host_path.c_str(),
                (flags & O_ACCMODE) | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}

std::vector<uint32_t> sim_serial_records(const std::string &host_path)
{
    std::vector<uint32_t> out;
    int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return out;
    uint32_t v;
    while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v))
        out.push_back(v);
    close(fd);
    return out;
}

namespace {

constexpr uint32_t kStatusRegister = 0x803A;

// Whether the RAM disk beside the window has held anything since it was made: a new
// device's RAM disk is all zeros, and the first boot formats it into a store.
bool ramdisk_kept(const std::string &window_host_path)
{
    const size_t slash = window_host_path.rfind('/');
    const std::string disk = (slash == std::string::npos ? std::string() : window_host_path.substr(0, slash + 1)) +
                             "ramdisk";
    int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::vector<char> block(65536);
    bool kept = false;
    for (ssize_t n; !kept && (n = read(fd, block.data(), block.size())) > 0;)
        for (ssize_t i = 0; i < n && !kept; i++)
            kept = block[i] != 0;
    close(fd);
    return kept;
}

} // namespace

// The device powers up: its battery-backed RAM kept the store of an earlier boot unless the
// RAM is new or the battery is flat (VESK_SIM_FLAT_BATTERY=1), and bit 0 of the status
// register says which, as the battery monitor does on the board. Whatever else the
// register holds stays.
void sim_window_power_up(const std::string &host_path, unsigned char *window, uint64_t offset, size_t length)
{
    if (offset > kStatusRegister || offset + length < kStatusRegister + 2)
        return;
    const char *flat = getenv("VESK_SIM_FLAT_BATTERY");
    const bool kept = !(flat && strcmp(flat, "1") == 0) && ramdisk_kept(host_path);
    uint16_t status;
    unsigned char *reg = window + (kStatusRegister - offset);
    memcpy(&status, reg, sizeof status);
    status = static_cast<uint16_t>(kept ? status | 1u : status & ~1u);
    memcpy(reg, &status, sizeof status);
}

void *sim_window_map(const std::string &host_path, uint64_t offset, size_t length)
{
    if (length == 0 || offset >= kWindowSize || length > kWindowSize - offset) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    make_parents(host_path);
    int fd = open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return MAP_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kWindowSize) &&
                                ftruncate(fd, static_cast<off_t>(kWindowSize)) != 0)) {
        int e = errno;
        close(fd);
        errno = e;
        return MAP_FAILED;
    }
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   static_cast<off_t>(offset));
    int e = errno;
    close(fd);
    // A window that holds the tick counter gets the master clock that drives it.
    if (p != MAP_FAILED && offset <= kTicksRegister && offset + length > kTicksRegister)
        sim_clock_attach(host_path);
    if (p != MAP_FAILED)
        sim_window_power_up(host_path, static_cast<unsigned char *>(p), offset, length);
    errno = e;
    return p;
}

uint16_t sim_window_peek16(const std::string &host_path, uint32_t offset)
{
    uint16_t v = 0xFFFF;
    if (offset % 2 != 0 || offset >= kWindowSize)
        return v;
    int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return v;
    if (pread(fd, &v, sizeof v, offset) != static_cast<ssize_t>(sizeof v))
        v = 0xFFFF;
    close(fd);
    return v;
}

int sim_window_poke16(const std::string &host_path, uint32_t offset, uint16_t value)
{
    if (offset % 2 != 0 || offset >= kWindowSize) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    uint16_t before = 0;
    const bool counter = offset == kTicksRegister &&
                         pread(fd, &before, sizeof before, offset) == static_cast<ssize_t>(sizeof before);
    bool ok = pwrite(fd, &value, sizeof value, offset) == static_cast<ssize_t>(sizeof value);
    close(fd);
    if (ok && counter) {
        if (uint64_t *total = sim_window_ticks_map(host_path)) {
            __atomic_add_fetch(total, static_cast<uint16_t>(value - before), __ATOMIC_RELAXED);
            munmap(total, sizeof *total);
        }
    }
    return ok ? 0 : -1;
}

uint64_t *sim_window_ticks_map(const std::string &window_host_path)
{
    const std::string path = window_host_path + ".ticks";
    make_parents(path);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(sizeof(uint64_t)) && ftruncate(fd, sizeof(uint64_t)) != 0)) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    errno = e;
    return p == MAP_FAILED ? nullptr : static_cast<uint64_t *>(p);
}
