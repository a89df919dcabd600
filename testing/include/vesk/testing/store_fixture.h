// A private device tree for one test: VESK_ROOT in a fresh temporary directory holding a
// RAM disk file, mapped and mounted, with its LogBook attached to the flags and the log.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "vbus/e_server.h"
#include "vesk/testing/logbook.h"
#include "vesk/testing/ramdisk_tree.h"

namespace store_test {

// Has the callback shape nftw expects; remove deletes files and only empty directories, so a walk
// must visit a directory's contents before the directory itself, and a nonzero return ends the
// walk.
inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

inline void make_dirs(const std::string &path)
{
    // Starting at 1 skips the empty prefix of an absolute path; "a/b" makes "a" and then "a/b",
    // and mkdir's failures, such as an existing directory, are ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

inline void write_text(const std::string &path, const std::string &text)
{
    // Parent directories are made first, since ofstream does not create them.
    make_dirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Everything logged into the attached LogBook so far.
using vesk::testing::log_text;

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search restarts one past the last match, so overlapping matches all count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class StoreTest : public ::testing::Test {
protected:
    // 1 MiB, 1048576 bytes.
    static constexpr uint32_t kSize = 1u << 20;

    void SetUp() override
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-store", kSize);
        ASSERT_FALSE(root_.empty());
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        // A fresh tree is expected to be formatted by this mount, which returns 1.
        ASSERT_EQ(rdsk_mount(0, nullptr), 1);
        sys_map_logbook(rdsk_logbook());
    }

    void TearDown() override
    {
        // The logbook pointer came from the mapping, so it is detached before the unmap.
        sys_map_logbook(nullptr);
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

    void make_device(uint32_t size)
    {
        const std::string dev = root_ + "/dev/ramdisk";
        const int fd = open(dev.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate fills the new length with zero bytes.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }

    // A simulated restart: the mapping goes, the bytes stay, the store is mounted again.
    int restart(int force = 0, uint16_t *requested = nullptr)
    {
        sys_map_logbook(nullptr);
        rdsk_unmap();
        // EXPECT rather than ASSERT, because ASSERT can only return from a function returning
        // void.
        EXPECT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        const int formatted = rdsk_mount(force, requested);
        sys_map_logbook(rdsk_logbook());
        return formatted;
    }

    // Creates a file holding the bytes.
    RdskFileEntry *add_file(const char *name, const std::string &bytes)
    {
        RdskFileEntry *e = rdsk_create(name);
        if (!e)
            return nullptr;
        // Empty contents skip rdsk_extend and leave the file at zero length.
        if (!bytes.empty()) {
            // Takes no entry, so it is called straight after rdsk_create; a failure here still
            // leaves the created entry.
            void *p = rdsk_extend(static_cast<uint32_t>(bytes.size()));
            if (!p)
                return nullptr;
            memcpy(p, bytes.data(), bytes.size());
        }
        return e;
    }

    uint8_t *at(uint32_t off) { return rdsk_base() + off; }
    uint32_t u32(uint32_t off) { return rec_get_u32(at(off)); }
    // The all-ones mask returns every flag in the group.
    uint32_t errors() { return sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu); }
    uint32_t status() { return sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu); }

    std::string host(const char *device_path) { return root_ + device_path; }

    std::string root_;
};

} // namespace store_test
