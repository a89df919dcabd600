// The stamp that lets the rack skip reading a file that has not changed: every kind of
// change is seen on the first poll after it, however soon after the last read it came.
#include "sim/filestamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

class FileStamp : public ::testing::Test {
public:
    void SetUp() override
    {
        char t[] = "/tmp/simstamp-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        path = dir + "/values";
    }
    void TearDown() override
    {
        unlink(path.c_str());
        unlink((path + ".new").c_str());
        rmdir(dir.c_str());
    }
    // Rewrites the file in place: same inode, and the same size when the text has it.
    void overwrite(const std::string &text)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    // Polls until the stamp trusts the file's times (the file system's clock moved past the
    // last write), as a file that nobody touches any more is after a tick.
    void settle()
    {
        ASSERT_EQ(stamp.poll(path), SimFileStamp::Changed);
        for (int i = 0; i < 2000; i++) {
            const SimFileStamp::Result r = stamp.poll(path);
            ASSERT_NE(r, SimFileStamp::Gone);
            if (r == SimFileStamp::Same)
                return;
            usleep(1000);
        }
        FAIL() << "the file's times never fell behind the clock";
    }
    std::string dir, path;
    SimFileStamp stamp;
};

TEST_F(FileStamp, AMissingFileIsGoneAndANewOneChanged)
{
    EXPECT_EQ(stamp.poll(path), SimFileStamp::Gone);
    ASSERT_NO_FATAL_FAILURE(overwrite("1,2\n"));
    EXPECT_EQ(stamp.poll(path), SimFileStamp::Changed);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(stamp.poll(path), SimFileStamp::Gone);
    ASSERT_NO_FATAL_FAILURE(overwrite("1,2\n"));
    EXPECT_EQ(stamp.poll(path), SimFileStamp::Changed);
}

TEST_F(FileStamp, AnUnchangedFileIsSameUntilItIsDueForARead)
{
    ASSERT_NO_FATAL_FAILURE(overwrite("1,2\n"));
    ASSERT_NO_FATAL_FAILURE(settle());
    int same = 1;
    while (stamp.poll(path) == SimFileStamp::Same)
        ASSERT_LE(++same, static_cast<int>(SimFileStamp::kRereadPolls));
    EXPECT_EQ(same, static_cast<int>(SimFileStamp::kRereadPolls) - 1);
}

// Each change comes right after the poll that settled the stamp, one poll before any
// periodic read: only the inode, size or times can show it.
TEST_F(FileStamp, EveryChangeIsSeenOnTheNextPoll)
{
    const struct {
        const char *name;
        void (*change)(FileStamp &);
    } cases[] = {
        {"same size in place", [](FileStamp &t) { t.overwrite("3,4\n"); }},
        {"same text in place", [](FileStamp &t) { t.overwrite("1,2\n"); }},
        {"other size in place", [](FileStamp &t) { t.overwrite("10,20\n"); }},
        {"renamed into place",
         [](FileStamp &t) {
             FILE *f = fopen((t.path + ".new").c_str(), "we");
             ASSERT_NE(f, nullptr);
             fputs("5,6\n", f);
             fclose(f);
             ASSERT_EQ(rename((t.path + ".new").c_str(), t.path.c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stamp = SimFileStamp();
        ASSERT_NO_FATAL_FAILURE(overwrite("1,2\n"));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_NO_FATAL_FAILURE(c.change(*this));
        EXPECT_EQ(stamp.poll(path), SimFileStamp::Changed);
    }
}

// A change within the same tick of the file system's clock as the read before it leaves
// the times as they were on a coarse clock; the stamp must not trust them.
TEST_F(FileStamp, AChangeRightAfterAReadIsSeen)
{
    for (int i = 0; i < 50; i++) {
        stamp = SimFileStamp();
        ASSERT_NO_FATAL_FAILURE(overwrite("1,2\n"));
        ASSERT_EQ(stamp.poll(path), SimFileStamp::Changed);
        ASSERT_NO_FATAL_FAILURE(overwrite("3,4\n"));
        ASSERT_EQ(stamp.poll(path), SimFileStamp::Changed) << "round " << i;
    }
}

} // namespace
