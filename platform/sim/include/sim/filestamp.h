// Whether a small file another process rewrites in place has to be read again, so that a
// program watching it every few milliseconds pays a stat for an unchanged file instead of
// an open and a read.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

// Inode, size and both change times tell a change, except one made within the same tick of
// the file system's clock as the read before it. So a file whose times are not older than
// the moment it was last read counts as changed on every poll until they are, and every file
// counts as changed after kRereadPolls polls in any case.
class SimFileStamp {
public:
    enum Result { Gone, Same, Changed };
    static constexpr unsigned kRereadPolls = 100;

    // Gone when the file is not there or not a plain file; Changed when the caller has to
    // read it now, which the stamp then counts as done.
    Result poll(const std::string &path);

private:
    ino_t inode_ = 0;
    off_t size_ = -1;
    struct timespec modified_ = {0, 0}, changed_ = {0, 0};
    bool settled_ = false; // the times above are older than the read that went with them
    unsigned polls_ = 0;
};
