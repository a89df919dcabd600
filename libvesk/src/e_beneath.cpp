/*
 * Opens or unlinks a name confined below a device directory. The name, absolute under that
 * directory or relative to it, is split into components, and any ".." refuses it with EACCES. From
 * the directory's host path, each component is opened in turn with openat and O_NOFOLLOW, so no
 * symbolic link is followed on the way or at the leaf.
 */
#include "vesk/e_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/root.h"

namespace {

// The components of name below device_dir, or false for a name outside it.
bool components(const char *device_dir, const char *name, std::vector<std::string> *out)
{
    if (!device_dir || !*device_dir || !name || !*name)
        return false;
    std::string_view dir(device_dir);
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    std::string_view rest(name);
    if (rest.front() == '/') {
        // "/hd/database" is refused under "/hd/data" because the byte after the prefix is not '/';
        // a directory of "/" accepts any absolute name.
        if (rest.substr(0, dir.size()) != dir || (rest.size() > dir.size() && rest[dir.size()] != '/' && dir != "/"))
            return false;
        rest.remove_prefix(dir.size());
    }
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        // Empty parts and "." are dropped: "/hd/data/a/./b" under "/hd/data" gives a and b.
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        out->emplace_back(part);
    }
    return true;
}

// Closes a descriptor at the end of a scope unless it was handed on.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Opens the directory that holds the last component (the directory itself when there
// is none) and gives that component; -1 with errno.
int open_parent(const char *device_dir, const char *name, std::vector<std::string> *parts)
{
    if (!components(device_dir, name, parts)) {
        errno = EACCES;
        return -1;
    }
    Fd dir;
    dir.fd = open(e_path(device_dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        return -1;
    for (size_t i = 0; i + 1 < parts->size(); i++) {
        int sub = openat(dir.fd, (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            return -1;
        close(dir.fd);
        dir.fd = sub;
    }
    return dir.release();
}

} // namespace

extern "C" int e_open_beneath(const char *device_dir, const char *name, int flags, mode_t mode)
{
    std::vector<std::string> parts;
    Fd dir;
    dir.fd = open_parent(device_dir, name, &parts);
    if (dir.fd < 0)
        return -1;
    // With no components, the directory itself is opened with the caller's flags.
    const char *leaf = parts.empty() ? "." : parts.back().c_str();
    return openat(dir.fd, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

extern "C" int e_unlink_beneath(const char *device_dir, const char *name)
{
    std::vector<std::string> parts;
    Fd dir;
    dir.fd = open_parent(device_dir, name, &parts);
    if (dir.fd < 0)
        return -1;
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    return unlinkat(dir.fd, parts.back().c_str(), 0);
}
