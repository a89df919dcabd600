/*
 * Tests PCFILE and the free file helpers declared beside it on a scratch directory. The fixture
 * gives Path for names in that directory, Put and Get for file contents (Get gives "<missing>" for
 * an absent file), Files for listings and notices() for the user notifications the code raised,
 * each with its text and type. The PCFILE tests follow one object through open modes, Seek, Read,
 * Write and Info, and the sticky error that stops them all. The free helpers cover sizes,
 * checksums, comparison, copying, directory listing, drive letters and free space. A test can swap
 * the free space query through SetPCFreeSpaceQuery and must put the real one back.
 */
#include "qempcfile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ids_test_notify.h"
#include "scratch_dir_test.h"

namespace {

using PcFileTest = ScratchDirTest<NoticeTest>;

// Mode bits as the case names use them: 1 requires the name to be absent, 2 deletes it first and 4
// creates it. Delete first without create removes the file and then fails to open, and create
// alone keeps existing content.
TEST_F(PcFileTest, ConstructorModes) {
    struct Case {
        const char *name;
        bool exists;
        int mode;
        int error;
        const char *after;  // content afterwards, "<missing>" when absent
    };
    const Case cases[] = {
        {"mode 0 existing", true, 0, 0, "hello"},
        {"mode 0 missing", false, 0, 1, "<missing>"},
        {"must not exist, existing", true, 1, 1, "hello"},
        {"must not exist, missing, create", false, 5, 0, ""},
        {"must not exist, missing, no create", false, 1, 1, "<missing>"},
        {"delete first, existing", true, 2, 1, "<missing>"},
        {"create keeps content", true, 4, 0, "hello"},
        {"create missing", false, 4, 0, ""},
        {"delete and create", true, 6, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no file, so no case depends on the one before.
        unlink(Path("f").c_str());
        if (c.exists)
            Put("f", "hello");
        {
            PCFILE f(Path("f").c_str(), c.mode);
            EXPECT_EQ(f.Error(), c.error);
        }
        EXPECT_EQ(Get("f"), c.after);
    }
    // Created files are private to the user.
    struct stat st;
    // The last case, delete and create, left a new file; its permission bits must be 0600, and the
    // mask drops the file type bits.
    ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link at the name is removed with the name, never written through.
TEST_F(PcFileTest, DeleteFirstRemovesALinkAtTheName) {
    Put("target", "keep");
    ASSERT_EQ(symlink(Path("target").c_str(), Path("f").c_str()), 0);
    {
        PCFILE f(Path("f").c_str(), PCFILE_DELETE_FIRST | PCFILE_CREATE);
        ASSERT_EQ(f.Error(), 0);
        EXPECT_EQ(f.Write("new", 3), 3);
    }
    struct stat st;
    // lstat rather than stat, so a link left at the name would show as a link instead of its
    // target.
    ASSERT_EQ(lstat(Path("f").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Get("f"), "new");
    EXPECT_EQ(Get("target"), "keep");
}

// Takes away this thread's power to write where the permissions say no, as if the test
// ran as an ordinary user, and gives it back afterwards.
class NoOverride {
public:
    // Reads this thread's capabilities and clears, from the effective set only, the three that let
    // it ignore permissions. If capget fails nothing is changed, and ok_ is set only when capset
    // succeeded, so the destructor restores only what it changed.
    NoOverride() {
        if (syscall(SYS_capget, &hdr_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2];
        memcpy(reduced, saved_, sizeof reduced);
        // All three capability numbers are below 32, so they lie in the first of the two version-3
        // data words.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        ok_ = syscall(SYS_capset, &hdr_, reduced) == 0;
    }
    ~NoOverride() {
        if (ok_)
            syscall(SYS_capset, &hdr_, saved_);
    }
    // Copying is deleted so the saved set is restored exactly once.
    NoOverride(const NoOverride &) = delete;
    NoOverride &operator=(const NoOverride &) = delete;

private:
    __user_cap_header_struct hdr_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

// The name cannot be deleted (its directory is read-only), so a link there stands for one
// that reappeared between the delete and the create: it must be refused, not followed.
TEST_F(PcFileTest, DeleteFirstRefusesANameThatIsStillThere) {
    // The probe link in the same read-only directory tests whether this user really cannot delete
    // there; if its unlink succeeds, the test is skipped after giving write permission back so the
    // scratch directory can still be removed.
    Put("target", "keep");
    ASSERT_EQ(mkdir(Path("ro").c_str(), 0700), 0);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("ro/f").c_str()), 0);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("ro/probe").c_str()), 0);
    // 0500 takes write permission away from the directory, so names inside it cannot be removed.
    ASSERT_EQ(chmod(Path("ro").c_str(), 0500), 0);
    {
        NoOverride guard;
        if (unlink(Path("ro/probe").c_str()) == 0) {
            chmod(Path("ro").c_str(), 0700);
            GTEST_SKIP() << "a read-only directory does not stop this user deleting";
        }
        PCFILE f(Path("ro/f").c_str(), PCFILE_DELETE_FIRST | PCFILE_CREATE);
        // The open is refused and the write then writes nothing, so the link's target keeps its
        // content.
        EXPECT_EQ(f.Error(), 1);
        EXPECT_EQ(f.Write("new", 3), 0);
    }
    // Write permission comes back so the scratch directory can be cleaned up.
    ASSERT_EQ(chmod(Path("ro").c_str(), 0700), 0);
    EXPECT_EQ(Get("target"), "keep");
}

// Backslashes are taken as separators both by the PCFILE constructor and by GetPCFileSize.
TEST_F(PcFileTest, BackslashPathsAreConverted) {
    Put("f", "abc");
    std::string dos = Path("f");
    for (char &ch : dos)
        if (ch == '/')
            ch = '\\';
    PCFILE f(dos.c_str(), 0);
    EXPECT_EQ(f.Error(), 0);
    EXPECT_EQ(GetPCFileSize(dos.c_str()), 3);
}

// Each case reopens with PCFILE_CREATE, which keeps the content, and Seek 'A' goes to an absolute
// position and returns it. A write starting before the recorded end that would run past it is
// refused with the error set and the size unchanged. A write at the end grows the file, one inside
// it overwrites in place, and a zero count at the end writes nothing and sets no error.
TEST_F(PcFileTest, WriteAtAndAcrossTheRecordedEnd) {
    Put("f", std::string(100, 'x'));
    struct Case {
        int32_t seekTo;
        int32_t count;
        int32_t result;
        int32_t sizeAfter;
        int error;
    };
    const Case cases[] = {
        {95, 10, 0, 100, 1},   // across the end: refused
        {100, 10, 10, 110, 0}, // at the end: grows
        {50, 10, 10, 110, 0},  // inside: done (size as left by the case before)
        {110, 0, 0, 110, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seekTo);
        PCFILE f(Path("f").c_str(), PCFILE_CREATE);
        ASSERT_EQ(f.Error(), 0);
        ASSERT_EQ(f.Seek('A', c.seekTo), c.seekTo);
        char buf[16];
        memset(buf, 'w', sizeof buf);
        EXPECT_EQ(f.Write(buf, c.count), c.result);
        EXPECT_EQ(f.Error(), c.error);
        int32_t size = -1;
        int y, mo, d, h, mi, s;
        f.Info(&size, &y, &mo, &d, &h, &mi, &s);
        // After a refused write the error is sticky, so Info reports a size of 0; the size and
        // date checks are only made for the cases without an error.
        if (!c.error) {
            EXPECT_EQ(size, c.sizeAfter);
            EXPECT_GE(y, 2000);
            EXPECT_GE(mo, 1);
            EXPECT_LE(mo, 12);
        }
    }
    // Only the at-end case added bytes, so the file is 110 long and its last 10 bytes are the 'w'
    // written there; the inside case overwrote bytes 50 to 59.
    EXPECT_EQ(Get("f").size(), 110u);
    EXPECT_EQ(Get("f").substr(100), std::string(10, 'w'));
}

// A seek past the end is allowed and a write there is read back; the read of 8 from position 10
// gives 3 because the recorded size is 13.
TEST_F(PcFileTest, WriteAfterSeekPastEndIsReadBack) {
    PCFILE f(Path("g").c_str(), PCFILE_CREATE);
    ASSERT_EQ(f.Seek('A', 10), 10);
    EXPECT_EQ(f.Write("abc", 3), 3);
    ASSERT_EQ(f.Seek('A', 10), 10);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 3);
    EXPECT_STREQ(buf, "abc");
}

// Reads are cut at the recorded size of 1500: 1024 asked from 1000 gives 500, 10 from 1499 gives
// 1. Reading at or past the end gives 0 and sets no error.
TEST_F(PcFileTest, ReadClipsToRecordedSize) {
    Put("f", std::string(1500, 'r'));
    struct Case {
        int32_t pos, count, result;
    };
    const Case cases[] = {{1000, 1024, 500}, {0, 100, 100}, {1500, 10, 0}, {1499, 10, 1}, {2000, 10, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        PCFILE f(Path("f").c_str(), 0);
        ASSERT_EQ(f.Seek('A', c.pos), c.pos);
        std::vector<char> buf(static_cast<size_t>(c.count));
        EXPECT_EQ(f.Read(buf.data(), c.count), c.result);
        EXPECT_EQ(f.Error(), 0);
    }
}

// 'R' seeks from the current position (10 - 4 = 6) and 'E' from the end. Bytes written through the
// object can be read back before it is closed, and the append makes the size 12.
TEST_F(PcFileTest, ReadAfterWriteSeesWrittenBytes) {
    PCFILE f(Path("h").c_str(), PCFILE_CREATE);
    EXPECT_EQ(f.Write("0123456789", 10), 10);
    EXPECT_EQ(f.Seek('R', -4), 6);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "6789");
    EXPECT_EQ(f.Seek('E', 0), 10);
    EXPECT_EQ(f.Write("ab", 2), 2);
    EXPECT_EQ(GetPCFileSize(Path("h").c_str()), 12);
}

// The unknown whence 'X' returns -1 and sets the error. After that every Seek gives -1, Read and
// Write give 0 and Info reports size 0, and the file on disk is left unchanged.
TEST_F(PcFileTest, ErrorIsSticky) {
    Put("f", "0123456789");
    PCFILE f(Path("f").c_str(), 0);
    ASSERT_EQ(f.Error(), 0);
    EXPECT_EQ(f.Seek('X', 0), -1);
    EXPECT_NE(f.Error(), 0);
    char buf[4];
    EXPECT_EQ(f.Seek('A', 0), -1);
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.Write("ab", 2), 0);
    int32_t size = 77;
    f.Info(&size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_NE(f.Error(), 0);
    EXPECT_EQ(Get("f"), "0123456789");

    // A failed open is sticky too.
    PCFILE missing(Path("none").c_str(), 0);
    EXPECT_EQ(missing.Read(buf, 4), 0);
    EXPECT_EQ(missing.Seek('A', 0), -1);
}

// The checksum adds the bytes as signed chars: 0x01 + 0xFF gives 1 + -1 = 0 and 0x80 0x80 gives
// -128 * 2 = -256. A missing file gives 0.
TEST_F(PcFileTest, SizeChecksumCompare) {
    Put("empty1", "");
    Put("empty2", "");
    Put("ab", std::string("\x01\xFF", 2));
    Put("abc", "abc");
    Put("abcd", "abcd");
    Put("abd", "abd");
    Put("ro", "12345");
    chmod(Path("ro").c_str(), 0444);

    EXPECT_EQ(GetPCFileChecksum(Path("ab").c_str()), 0);
    EXPECT_EQ(GetPCFileChecksum(Path("abc").c_str()), 'a' + 'b' + 'c');
    Put("neg", std::string("\x80\x80", 2));
    EXPECT_EQ(GetPCFileChecksum(Path("neg").c_str()), -256);
    EXPECT_EQ(GetPCFileChecksum(Path("none").c_str()), 0);

    EXPECT_EQ(GetPCFileSize(Path("abcd").c_str()), 4);
    EXPECT_EQ(GetPCFileSize(Path("none").c_str()), 0);
    // GetPCFileSize gives 0 for a file this user cannot open for writing; root opens it anyway, so
    // the check runs only for other users.
    if (geteuid() != 0) {  // root opens a read-only file for writing all the same
        EXPECT_EQ(GetPCFileSize(Path("ro").c_str()), 0);
    }

    struct Case {
        const char *a, *b;
        int same;
    };
    // PCFileCompare gives 1 only when both files exist and hold the same bytes; two missing files
    // give 0, as do files of different length.
    const Case cases[] = {
        {"empty1", "empty2", 1}, {"abc", "abc", 1}, {"abc", "abcd", 0}, {"abcd", "abc", 0},
        {"abc", "abd", 0},       {"abc", "none", 0}, {"none", "none", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PCFileCompare(Path(c.a).c_str(), Path(c.b).c_str()), c.same) << c.a << " " << c.b;

    // CanOpenPCFile gives 1 for the read-only file but 0 for a missing one. DeletePCFile gives 0
    // the first time and -1 once the file is gone.
    EXPECT_EQ(CanOpenPCFile(Path("ro").c_str()), 1);
    EXPECT_EQ(CanOpenPCFile(Path("none").c_str()), 0);
    EXPECT_EQ(DeletePCFile(Path("abd").c_str()), 0);
    EXPECT_EQ(DeletePCFile(Path("abd").c_str()), -1);
}

// The full disk is named by its drive letter where the path has one, else by the folder
// the file was to be written in.
TEST_F(PcFileTest, DiskFullNamesTheDriveOrTheFolder) {
    const struct {
        const char *name;
        char drive;
        const char *told;
    } cases[] = {
        {"d:\\data\\a.wud", 'd', "PC file [d:\\data\\a.wud] write failure. Drive <d:>."},
        {"/home/qem/work/setup.qcl", '\0', "PC file [/home/qem/work/setup.qcl] write failure. Folder </home/qem/work>."},
        {"/setup.qcl", '\0', "Folder </>."},
        {"setup.qcl", '?', "Folder <.>."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notices().clear();
        PCFilDiskFullMsg(c.name, c.drive);
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_NE(notices()[0].text.find(c.told), std::string::npos) << notices()[0].text;
        EXPECT_EQ(notices()[0].type, 0x201u);
    }
    notices().clear();
}

// The source holds i * 7 wrapped to a char for 5000 values, zero bytes included, so the copy must
// be binary. The destination held longer old text, so an equal result shows it was cut to the new
// length.
TEST_F(PcFileTest, CopyAndWriteAccess) {
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i * 7);
    Put("src", big);
    Put("dst", "old content that is longer than nothing");
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("src").c_str(), Path("dst").c_str()), 1);
    EXPECT_EQ(Get("dst"), big);
    EXPECT_TRUE(notices().empty());

    // A missing source gives 0, one open-failure notice of type 0x201 (with its key marked) and no
    // destination file.
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("none").c_str(), Path("dst2").c_str()), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("TEXT_PCOPENERR]]>PC file [" + Path("none") + "] open failure."),
              std::string::npos);
    EXPECT_EQ(notices()[0].type, 0x201u);
    EXPECT_EQ(Get("dst2"), "<missing>");

    notices().clear();
    Put("ro", "x");
    chmod(Path("ro").c_str(), 0444);
    // With a read-only file PCFileWriteAccess gives 0; a notice is posted only when the second
    // argument is 1. Writable files and names not yet made give 1.
    EXPECT_EQ(PCFileWriteAccess(Path("ro").c_str(), 1), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("File <" + Path("ro") + "> is read only!"), std::string::npos);
    notices().clear();
    EXPECT_EQ(PCFileWriteAccess(Path("ro").c_str(), 0), 0);
    EXPECT_EQ(PCFileWriteAccess(Path("src").c_str(), 1), 1);
    EXPECT_EQ(PCFileWriteAccess(Path("new").c_str(), 1), 1);
    EXPECT_TRUE(notices().empty());
}

// fileCopy gives 0 on success, 1 when the source cannot be read and 2 when the destination cannot
// be written; PCFileCopy gives 1 or 0.
TEST_F(PcFileTest, FailedCopiesKeepTheOldDestination) {
    Put("dst", "precious");
    // Missing source: nothing is touched, no temporary file is left.
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("none").c_str(), Path("dst").c_str()), 0);
    EXPECT_EQ(fileCopy(Path("none").c_str(), Path("dst").c_str()), 1);
    EXPECT_EQ(Get("dst"), "precious");

    // A directory cannot be replaced by a copy.
    Put("src", "new");
    ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("src").c_str(), Path("adir").c_str()), 0);
    EXPECT_EQ(fileCopy(Path("src").c_str(), Path("adir").c_str()), 2);

    // Copying a file onto itself leaves it whole.
    EXPECT_EQ(fileCopy(Path("dst").c_str(), Path("dst").c_str()), 0);
    EXPECT_EQ(Get("dst"), "precious");
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("dst").c_str(), Path("dst").c_str()), 1);
    EXPECT_EQ(Get("dst"), "precious");

    // Through a link the file it points at is replaced; the link stays a link.
    ASSERT_EQ(symlink(Path("dst").c_str(), Path("link").c_str()), 0);
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("src").c_str(), Path("link").c_str()), 1);
    EXPECT_EQ(Get("dst"), "new");
    struct stat lst;
    ASSERT_EQ(lstat(Path("link").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));

    std::vector<std::string> names;
    _tstrList *list = listDirectory(dir_.c_str());
    for (_tstrList *e = list; e; e = e->next)
        names.emplace_back(e->text);
    TStrListDest(&list);
    std::sort(names.begin(), names.end());
    // The listing holds "." and "..", the test's own names and nothing else, so no failed or
    // finished copy left a temporary file behind.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "adir", "dst", "link", "src"}));
}

// Mixed line ends and a 5000-character line come through byte for byte; a destination inside a
// missing directory gives 2.
TEST_F(PcFileTest, FileCopyTextAndResults) {
    Put("src", "line one\nline two\r\n" + std::string(5000, 'L') + "\nend");
    EXPECT_EQ(fileCopy(Path("src").c_str(), Path("dst").c_str()), 0);
    EXPECT_EQ(Get("dst"), Get("src"));
    EXPECT_EQ(fileCopy(Path("none").c_str(), Path("dst3").c_str()), 1);
    EXPECT_EQ(fileCopy(Path("src").c_str(), Path("nodir/dst").c_str()), 2);
}

// listDirectory gives a linked list of names, "." and ".." included, which TStrListDest frees
// through a pointer to the list. A missing directory gives nullptr.
TEST_F(PcFileTest, ListDirectory) {
    Put("one", "");
    Put("two", "");
    _tstrList *list = listDirectory(dir_.c_str());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (_tstrList *e = list; e; e = e->next)
        names.emplace_back(e->text);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one", "two"}));
    TStrListDest(&list);
    EXPECT_EQ(listDirectory(Path("missing").c_str()), nullptr);
}

// Only a lowercase letter followed by a colon counts as a drive: 'a' to 'z' give numbers 1 to 26,
// so "c:" gives 3. Anything else gives 0 and leaves drive and number at 0.
TEST_F(PcFileTest, DriveInfoAndFreeSpace) {
    struct Case {
        const char *path;
        int result;
        char drive;
        int number;
    };
    const Case cases[] = {
        {"c:\\data", 1, 'c', 3}, {"a:", 1, 'a', 1}, {"z:\\", 1, 'z', 26},
        {"C:\\data", 0, 0, 0},   // below 'a': no negative drive numbers
        {"1:\\x", 0, 0, 0},      {"\\data", 0, 0, 0}, {"c", 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char drive = 0;
        int number = 0;
        EXPECT_EQ(GetDriveInfo(c.path, &drive, &number), c.result);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(number, c.number);
    }

    char drive = 0;
    DWORD freeBytes = 99;
    // Free space on a drive letter is unknown here, so 0 comes back with the letter filled in. A
    // last argument of 0 posts no notice, while 1 posts one of type 0x101 naming "drive <d:\>".
    EXPECT_EQ(GetAvailPCBytes("d:\\x", &drive, &freeBytes, 0), 0);
    EXPECT_EQ(drive, 'd');
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(GetAvailPCBytesEx("d:\\x", &drive, &freeBytes, 1), 0);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].text.find("drive <d:\\>"), std::string::npos);
    EXPECT_EQ(notices()[0].type, 0x101u);
    // A path in a missing directory is also unknown; with notices on, the notice carries the
    // TEXT_NODISKDRIVE key.
    EXPECT_EQ(GetAvailPCBytes(Path("missing/x").c_str(), &drive, &freeBytes, 1), 0);
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_NE(notices()[1].text.find("TEXT_NODISKDRIVE"), std::string::npos);
}

// The real file system answers for a directory and for a file about to be written in it;
// a missing directory stays unknown so that nothing is refused on a guess.
TEST_F(PcFileTest, FreeSpaceOfRealPaths) {
    Put("f", "hello");
    struct Case {
        std::string path;
        int known;
    };
    const Case cases[] = {
        {Path(""), 1}, {Path("f"), 1}, {Path("not-yet"), 1},
        {Path("missing"), 1},  // a name not made yet, in a real directory
        {Path("missing/x"), 0}, {Path("missing/deeper/x"), 0}, {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char drive = 0;
        DWORD freeBytes = 7;
        EXPECT_EQ(GetAvailPCBytesEx(c.path.c_str(), &drive, &freeBytes, 0), c.known);
        if (c.known)
            EXPECT_GT(freeBytes, 0u);
        else
            EXPECT_EQ(freeBytes, 0u);
        EXPECT_EQ(drive, 0);
    }
    // Null pointers and a null path give 0 without a notice.
    EXPECT_EQ(GetAvailPCBytes(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(notices().empty());
}

uint64_t g_seamBytes;
int g_seamKnown;
std::string g_seamPath;
// Stands in for the free space query: records the path it was asked about and answers with the
// bytes and known flag the test set.
int seamQuery(const char *path, uint64_t *bytes) {
    g_seamPath = path;
    *bytes = g_seamBytes;
    return g_seamKnown;
}

// More than 32 bits of free space saturates instead of wrapping to a small count that
// would refuse a copy; the seam sees the caller's path as written.
TEST_F(PcFileTest, FreeSpaceSaturatesAndComesThroughTheSeam) {
    struct Case {
        uint64_t bytes;
        int known;
        int result;
        DWORD answer;
    };
    // Up to 0xFFFFFFFF the count passes through; 2^32 and 5 GiB both give 0xFFFFFFFF. An unknown
    // answer gives result 0 and 0 bytes even though the query reported 123.
    const Case cases[] = {
        {0, 1, 1, 0},
        {2000000, 1, 1, 2000000},
        {0xFFFFFFFFull, 1, 1, 0xFFFFFFFFu},
        {0x100000000ull, 1, 1, 0xFFFFFFFFu},
        {5ull << 30, 1, 1, 0xFFFFFFFFu},
        {123, 0, 0, 0},
    };
    // SetPCFreeSpaceQuery returns the query it replaces, which is kept here as the real one.
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery(seamQuery);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        g_seamBytes = c.bytes;
        g_seamKnown = c.known;
        char drive = 0;
        DWORD freeBytes = 7;
        EXPECT_EQ(GetAvailPCBytes("e:\\data\\x", &drive, &freeBytes, 0), c.result);
        EXPECT_EQ(freeBytes, c.answer);
        EXPECT_EQ(drive, 'e');
        EXPECT_EQ(g_seamPath, "e:\\data\\x");
    }
    // A null query returns the one in place and installs the real query, so the second null call
    // returns the real one.
    EXPECT_EQ(SetPCFreeSpaceQuery(nullptr), seamQuery);
    EXPECT_EQ(SetPCFreeSpaceQuery(nullptr), real);  // null put the real query back
    char drive = 0;
    DWORD freeBytes = 0;
    // With the real query back, the scratch directory's free space is known again.
    EXPECT_EQ(GetAvailPCBytes(Path("").c_str(), &drive, &freeBytes, 0), 1);
}

// A copy the free space cannot hold is refused before a byte is written, and the whole
// refusal reaches the user: a Linux destination has no drive letter, so its folder is named.
TEST_F(PcFileTest, CopyRefusedForFreeSpaceNamesTheFolder) {
    Put("src", std::string(5000, 'x'));
    Put("dst", "old");
    // 4999 bytes free for a 5000-byte source, one byte short.
    g_seamBytes = 4999;
    g_seamKnown = 1;
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery(seamQuery);
    EXPECT_EQ(PCFileCopy(QEM_OWNER_DEFAULT, Path("src").c_str(), Path("dst").c_str()), 0);
    SetPCFreeSpaceQuery(real);
    std::string folder = Path("");
    // Path("") ends in a separator, which the notice leaves out after the folder name.
    folder.pop_back();
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].text, "<[[TEXT_PCFILE_INSUFF_DISK_DIR]]>Insufficient free disk space in the folder <" +
                                     folder + ">.\n\n  Bytes Avail = 4,999\n  Bytes Req'd = 5,000\n\nThe file copy has "
                                              "been aborted!");
    EXPECT_EQ(notices()[0].type, 0x201u);
    EXPECT_EQ(Get("dst"), "old");
    // The listing shows no temporary file, and the old destination is kept.
    EXPECT_EQ(Files(), (std::vector<std::string>{"dst", "src"}));
}

// The refusal keeps the system's own text where the path has a drive letter; otherwise
// the folder stands in its place and the counts and the closing line follow it whole.
TEST_F(PcFileTest, DiskSpaceTextNamesTheDriveOrTheFolder) {
    // PCDiskSpaceText takes the drive and the folder template texts, the name, the drive and the
    // two counts already formatted. The drive form names the letter alone, as "<d>".
    const struct {
        const char *name;
        char drive;
        const char *told;
    } cases[] = {
        {"d:\\data\\a.wud", 'd',
         "<[[TEXT_PCFILE_INSUFF_DISK]]>Insufficient free disk space on drive <d>.\n\n  Bytes Avail = 1,000\n  Bytes "
         "Req'd = 5,000\n\nThe file copy has been aborted!"},
        {"/home/qem/work/a.wud", '\0',
         "<[[TEXT_PCFILE_INSUFF_DISK_DIR]]>Insufficient free disk space in the folder </home/qem/work>.\n\n  Bytes "
         "Avail = 1,000\n  Bytes Req'd = 5,000\n\nThe file copy has been aborted!"},
        {"/a.wud", '\0',
         "<[[TEXT_PCFILE_INSUFF_DISK_DIR]]>Insufficient free disk space in the folder </>.\n\n  Bytes Avail = "
         "1,000\n  Bytes Req'd = 5,000\n\nThe file copy has been aborted!"},
        {"a.wud", '?',
         "<[[TEXT_PCFILE_INSUFF_DISK_DIR]]>Insufficient free disk space in the folder <.>.\n\n  Bytes Avail = "
         "1,000\n  Bytes Req'd = 5,000\n\nThe file copy has been aborted!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PCDiskSpaceText(_get_string_entry("TEXT_PCFILE_INSUFF_DISK"),
                                  _get_string_entry("TEXT_PCFILE_INSUFF_DISK_DIR"), c.name, c.drive, "1,000", "5,000"),
                  c.told);
    }
}

// GetFileExt points after the last dot in the whole string, even a dot in a folder name, and gives
// null when there is none or only a leading one. StripOffExt cuts only an extension in the last
// part of the path. StripOffPath and StripOffFileName split at the last slash or backslash, but a
// separator at the very start is not treated as one.
TEST(PcFileNames, ExtensionPathAndDirectory) {
    struct Case {
        const char *name;
        const char *ext;  // null: none
        const char *file;
        const char *noExt;
        const char *dir;
    };
    const Case cases[] = {
        {"c:\\dir\\test.qem", "qem", "test.qem", "c:\\dir\\test", "c:\\dir"},
        {"/a/b.c/file", "c/file", "file", "/a/b.c/file", "/a/b.c"},
        {"plain", nullptr, "plain", "plain", "plain"},
        {".hidden", nullptr, ".hidden", ".hidden", ".hidden"},
        {"a.b.c", "c", "a.b.c", "a.b", "a.b.c"},
        {"/root", nullptr, "/root", "/root", "/root"},
        {"dir/", nullptr, "", "dir/", "dir"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = c.name;
        const char *ext = GetFileExt(s.data());
        if (c.ext) {
            EXPECT_STREQ(ext, c.ext);
        } else {
            EXPECT_EQ(ext, nullptr);
        }
        EXPECT_STREQ(StripOffPath(s.data()), c.file);
        // StripOffExt and StripOffFileName get their own copies, so neither result depends on what
        // the call before did to the string.
        std::string t = c.name;
        EXPECT_STREQ(StripOffExt(t.data()), c.noExt);
        std::string u = c.name;
        EXPECT_STREQ(StripOffFileName(u.data()), c.dir);
    }
}

}  // namespace
