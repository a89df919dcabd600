/*
 * Tests the write helpers and the whole-file replacement functions against real descriptors and
 * files. e_write_full is driven over a pipe drained by a child process, a socket whose peer is
 * gone, and a bad descriptor. e_pwrite_full is checked for writing at offsets without moving the
 * file offset. The e_replace_file family is checked case by case from a clean target: afterwards
 * the file holds either the old or the new contents, has the expected mode, replaces a link
 * instead of following it, and leaves no extra entry in the directory.
 */
#include "vesk/e_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/testing/server.h"

namespace {

// Returns "<missing>" when the file cannot be opened, so a missing file compares differently from
// an empty one.
std::string slurp(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    // Names starting with a dot are skipped, which drops "." and "..".
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

TEST(WriteFull, EveryKindOfDescriptor)
{
    // A large buffer: a pipe takes 64 KB at most before the reader drains it, so the
    // loop must go on after short writes.
    const std::string big(200000, 'x');
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    pid_t reader = fork();
    // The child only counts bytes and reports by exit status whether it got them all. _exit skips
    // the test framework's exit handlers in the forked copy.
    if (reader == 0) {
        // The child closes the write end here and the parent closes the read end, leaving one
        // writer. The child's read then sees end of file once the parent closes p[1].
        close(p[1]);
        char buf[4096];
        size_t total = 0;
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
            total += static_cast<size_t>(n);
        _exit(total == big.size() ? 0 : 1);
    }
    close(p[0]);
    // The call must keep writing after short writes and return the full count.
    EXPECT_EQ(e_write_full(p[1], big.data(), big.size()), big.size());
    close(p[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got every byte";

    // A socket whose peer hung up: EPIPE, and no signal ends the test process.
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    close(s[1]);
    errno = 0;
    // The peer is gone, so the call returns 0 written rather than a partial count, with errno set
    // to EPIPE.
    EXPECT_EQ(e_write_full(s[0], "abc", 3), 0u);
    EXPECT_EQ(errno, EPIPE);
    close(s[0]);

    // A closed descriptor and an empty buffer.
    errno = 0;
    EXPECT_EQ(e_write_full(-1, "abc", 3), 0u);
    EXPECT_EQ(errno, EBADF);
    // An empty buffer returns 0 even on a bad descriptor.
    EXPECT_EQ(e_write_full(-1, "", 0), 0u);
}

TEST(WriteFull, AtAnOffsetLeavesTheFileOffsetAlone)
{
    vesk::testing::DeviceRoot root;
    std::string path = root.scratch() + "/f";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(e_write_full(fd, "0123456789", 10), 10u);
    // Writes "ab" over bytes 3 and 4. The next write at 12 leaves bytes 10 and 11 as zeros, giving
    // the 14 bytes checked below, while the offset stays at 10 from the first write.
    EXPECT_EQ(e_pwrite_full(fd, "ab", 2, 3), 2u);
    EXPECT_EQ(e_pwrite_full(fd, "zz", 2, 12), 2u) << "past the end the gap reads as zeros";
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
    close(fd);
    EXPECT_EQ(slurp(path), std::string("012ab56789\0\0zz", 14));
}

int failing_writer(int fd, void *)
{
    (void)!write(fd, "half", 4);
    errno = ENOSPC;
    return 0;
}

TEST(ReplaceFile, WholeOrNotAtAll)
{
    vesk::testing::DeviceRoot root;
    const std::string dir = root.scratch() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string outside = root.scratch() + "/outside";
    // The outside file is made once and checked after every case, so no case may change it.
    ASSERT_EQ(e_replace_file(outside.c_str(), "keep", 4, 0644), 0);

    struct Case {
        const char *what;
        const char *old_text;  // null: no file; "@link": a link to outside
        mode_t old_mode;
        bool fail;             // the writer fails
        int rc;
        const char *want;      // contents after
        mode_t want_mode;
    } cases[] = {
        {"new file", nullptr, 0, false, 0, "new", 0640},
        {"replaced, mode kept", "old", 0600, false, 0, "new", 0600},
        {"writer fails: old kept", "old", 0644, true, -1, "old", 0644},
        {"writer fails, no file: none made", nullptr, 0, true, -1, "<missing>", 0},
        {"a link is replaced, not followed", "@link", 0, false, 0, "new", 0640},
    };
    // The unsynced form (for state files that a boot writes anew) replaces just as whole.
    for (const bool synced : {true, false}) {
        for (const Case &c : cases) {
            // Only e_replace_file_with takes a writer, and it is the same call in both passes, so
            // failing cases run once.
            if (c.fail && !synced)
                continue;
            SCOPED_TRACE(std::string(c.what) + (synced ? "" : " (unsynced)"));
            const std::string path = dir + "/target";
            // Removing the target first makes each case start from its own setup.
            unlink(path.c_str());
            if (c.old_text && std::string(c.old_text) == "@link") {
                ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
            } else if (c.old_text) {
                ASSERT_EQ(e_replace_file(path.c_str(), c.old_text, strlen(c.old_text), c.old_mode), 0);
                // chmod sets the exact old mode, whatever the process umask did at creation.
                ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
            }
            int rc = c.fail ? e_replace_file_with(path.c_str(), 0640, failing_writer, nullptr)
                     : synced ? e_replace_file(path.c_str(), "new", 3, 0640)
                              : e_replace_file_unsynced(path.c_str(), "new", 3, 0640);
            EXPECT_EQ(rc, c.rc);
            if (c.fail) {
                EXPECT_EQ(errno, ENOSPC) << "the writer's reason comes back";
            }
            EXPECT_EQ(slurp(path), c.want);
            struct stat st;
            // The second case expects 0600, because an existing file keeps its mode rather than
            // taking the 0640 passed in. New files and replaced links get 0640.
            if (c.want_mode) {
                ASSERT_EQ(lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_mode & 07777, c.want_mode);
            }
            // A want_mode of 0 marks cases that leave no file, so the directory must then be
            // empty; otherwise the target is the only entry.
            EXPECT_EQ(names_in(dir).size(), c.want_mode ? 1u : 0u) << "no temporary file is left behind";
            EXPECT_EQ(slurp(outside), "keep");
        }
    }
    errno = 0;
    // A missing parent directory fails with ENOENT, and a null path fails in both the synced and
    // unsynced forms.
    EXPECT_EQ(e_replace_file((root.scratch() + "/no/such/dir/f").c_str(), "x", 1, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(e_replace_file(nullptr, "x", 1, 0644), -1);
    EXPECT_EQ(e_replace_file_unsynced(nullptr, "x", 1, 0644), -1);
}

} // namespace
