// A private device tree for tests and benchmarks of the stored data: a fresh temporary
// directory named by VESK_ROOT whose "/dev/ramdisk" is a zeroed file of the asked size,
// ready to be mapped. Header only; it needs nothing beyond the C library.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vesk::testing {

namespace ramdisk_detail {
inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
} // namespace ramdisk_detail

// Removes a tree with everything in it and unsets VESK_ROOT.
inline void remove_tree(const std::string &root)
{
    if (!root.empty())
        nftw(root.c_str(), ramdisk_detail::remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    unsetenv("VESK_ROOT");
}

// Makes the tree under /tmp, its name starting with `prefix`, and points VESK_ROOT at it.
// Empty (and nothing left behind) when the directory or the device file could not be made.
inline std::string make_ramdisk_tree(const char *prefix, off_t size)
{
    std::string root = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(root.data()))
        return {};
    setenv("VESK_ROOT", root.c_str(), 1);
    mkdir((root + "/dev").c_str(), 0755);
    const int fd = open((root + "/dev/ramdisk").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0)
        close(fd);
    if (!made) {
        remove_tree(root);
        return {};
    }
    return root;
}

} // namespace vesk::testing
