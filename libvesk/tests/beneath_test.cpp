/*
 * Checks that e_open_beneath and e_unlink_beneath reach only entries under a given directory, with
 * no symbolic link anywhere on the path. Each test gets a fresh DeviceRoot through the fixture.
 * SetUp fills that root and points VESK_ROOT at it, and the tests rely on "/hd" then naming the
 * fixture's /hd. The outcome helper turns each returned descriptor into one comparable string, so
 * a whole table of names can be checked in one loop.
 */
#include "vesk/e_beneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "vesk/testing/server.h"

namespace {

// A device tree with links placed under /hd by "someone else": one leading out to /Vesk,
// one staying inside, one naming a file outside.
class Beneath : public ::testing::Test {
protected:
    vesk::testing::DeviceRoot root;

    void SetUp() override
    {
        // Set before any call under test and unset in TearDown, so the variable does not outlive
        // this test's root.
        setenv("VESK_ROOT", root.root().c_str(), 1);
        ASSERT_TRUE(root.write("/hd/a.txt", "a"));
        ASSERT_TRUE(root.write("/hd/sub/b.txt", "b"));
        ASSERT_TRUE(root.write("/Vesk/secret", "secret"));
        // This link is absolute and leads out of /hd to /Vesk. The second link is relative and
        // resolves to /hd/sub, and the third names the file /Vesk/secret.
        ASSERT_EQ(symlink(root.path("/Vesk").c_str(), root.path("/hd/out").c_str()), 0);
        ASSERT_EQ(symlink("sub", root.path("/hd/inside").c_str()), 0);
        ASSERT_EQ(symlink(root.path("/Vesk/secret").c_str(), root.path("/hd/sub/filelink").c_str()), 0);
    }
    void TearDown() override { unsetenv("VESK_ROOT"); }

    // What the open gave: the file's text, "<dir>" or the errno name.
    static std::string outcome(int fd)
    {
        // errno is read at once, before fstat, read or close can change it. ELOOP and ENOTDIR both
        // count as a refused link, so the table does not depend on which of the two a path yields.
        if (fd < 0)
            return errno == EACCES                       ? "EACCES"
                   : errno == ENOENT                     ? "ENOENT"
                   : errno == ELOOP || errno == ENOTDIR ? "LINK"
                                                         : std::to_string(errno);
        struct stat st;
        std::string text;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            text = "<dir>";
        } else {
            char buf[64];
            ssize_t n = read(fd, buf, sizeof buf);
            // A failed read (n of -1) yields empty text. Only the first 64 bytes are kept, which
            // is enough for the fixture's short files.
            text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
        // Closed here so the table loops leak no descriptors.
        close(fd);
        return text;
    }
};

TEST_F(Beneath, OpensOnlyWhatLiesBelowTheDirectoryWithNoLinkOnTheWay)
{
    struct {
        const char *name;
        const char *want;
    } cases[] = {
        {"a.txt", "a"},
        {"/hd/a.txt", "a"},
        {"sub/b.txt", "b"},
        {"/hd//sub/./b.txt", "b"},
        {"/hd", "<dir>"},
        {"/hd/", "<dir>"},
        {"../Vesk/secret", "EACCES"},
        {"sub/../a.txt", "EACCES"},
        {"/Vesk/secret", "EACCES"},
        {"/hdx/a.txt", "EACCES"},
        {"", "EACCES"},
        {"out/secret", "LINK"},      // a link leading out, on the way
        {"inside/b.txt", "LINK"},    // a link is refused even when it stays inside
        {"sub/filelink", "LINK"},    // a link as the last component
        {"out", "LINK"},
        {"missing/x", "ENOENT"},
        {"sub/missing", "ENOENT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(e_open_beneath("/hd", c.name, O_RDONLY, 0)), c.want) << c.name;
    // A null directory or name is refused like a name that escapes. A directory that does not
    // exist gives ENOENT instead, so the two cases stay distinct.
    EXPECT_EQ(outcome(e_open_beneath("/hd", nullptr, O_RDONLY, 0)), "EACCES");
    EXPECT_EQ(outcome(e_open_beneath(nullptr, "a.txt", O_RDONLY, 0)), "EACCES");
    EXPECT_EQ(outcome(e_open_beneath("/nothing", "a.txt", O_RDONLY, 0)), "ENOENT") << "a missing directory";
}

TEST_F(Beneath, CreatesAndRemovesOnlyBelowTheDirectory)
{
    int fd = e_open_beneath("/hd", "sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(root.exists("/hd/sub/new.txt"));
    // Creating a file through a link fails, and the next check confirms nothing appeared at the
    // link's target.
    EXPECT_EQ(outcome(e_open_beneath("/hd", "out/new.txt", O_WRONLY | O_CREAT, 0644)), "LINK");
    EXPECT_FALSE(root.exists("/Vesk/new.txt"));
    // O_TRUNC through a final link must not empty the file the link names; the read below confirms
    // its text survives.
    EXPECT_EQ(outcome(e_open_beneath("/hd", "sub/filelink", O_WRONLY | O_CREAT | O_TRUNC, 0644)), "LINK");
    EXPECT_EQ(root.read("/Vesk/secret"), "secret");

    struct {
        const char *name;
        int rc;
        int err;
    } cases[] = {
        {"sub/new.txt", 0, 0},
        {"sub/filelink", 0, 0},    // the link itself goes, not what it names
        {"out/secret", -1, ENOTDIR},
        {"../Vesk/secret", -1, EACCES},
        {"sub/missing", -1, ENOENT},
        {"/hd", -1, EISDIR},
    };
    for (const auto &c : cases) {
        // Cleared so a stale errno from an earlier step cannot match an expected code.
        errno = 0;
        EXPECT_EQ(e_unlink_beneath("/hd", c.name), c.rc) << c.name;
        if (c.rc) {
            EXPECT_EQ(errno, c.err) << c.name;
        }
    }
    EXPECT_FALSE(root.exists("/hd/sub/new.txt"));
    struct stat st;
    // lstat, not stat, so the link itself is checked rather than its target, which must still
    // exist.
    EXPECT_NE(lstat(root.path("/hd/sub/filelink").c_str(), &st), 0);
    EXPECT_EQ(root.read("/Vesk/secret"), "secret");
    EXPECT_TRUE(root.exists("/hd/sub/b.txt"));
}

} // namespace
