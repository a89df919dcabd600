/*
 * Tests a shim that gives Unix builds Windows-style calls: INI reading, message boxes printed to
 * stdout, '\' to '/' path conversion, file and directory calls, newline conversion, network
 * address locking, entry point lookup by name and item operation lookup. The file tests run in a
 * ScratchDirTest directory: ShimFiles writes files there and returns their paths, and backslashed
 * turns a path into the '\' form the shim calls are expected to accept. Several tests share
 * process state: the hold count of TAPI_Unix_HoldProcNames must be back at zero when each ends,
 * and the tests using QEMLATELIB_PATH first check that it is not yet loaded.
 */
#include "shim.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "qem_itemops.h"
#include "scratch_dir_test.h"

namespace {

class ShimFiles : public ScratchDirTest<> {
protected:
    // Puts the body through the fixture's Put and returns the full path, so a test creates a file
    // and gets the path it hands to a shim call in one step.
    std::string write(const std::string &name, const std::string &body) {
        Put(name, body);
        return Path(name);
    }
    // Replaces every '/' with '\', so "/tmp/d/a.ini" becomes "\tmp\d\a.ini". The string is taken
    // by value, so the caller's path stays in '/' form for the checks made directly through the C
    // library.
    static std::string backslashed(std::string p) {
        for (char &c : p)
            if (c == '/') c = '\\';
        return p;
    }
};

// Each line feeds one rule checked in IniReading: a key before any section, CRLF and LF line ends,
// blanks around the key and a trailing tab, a ';' comment, a header without ']', a line without
// '=', a later section whose name differs only in case, an empty value and a value holding several
// '='.
const char kIni[] =
    "  NoSection = lost\n"
    "[HardMods]\r\n"
    "NumHardMods=2\n"
    "   Hard_1   =   High_Level  MS_HILEV  qemmshrd.dll   \t\r\n"
    ";Hard_2=commented\n"
    "[Broken\n"
    "Hard_3=after a broken header\n"
    "\n"
    "[ChanMods]\n"
    "Hard_2=in another section\n"
    "NumChanMods\n"
    "[hardmods]\n"
    "Hard_2=second section of the same name\n"
    "NumHardMods=9\n"
    "Empty=\n"
    "[Quoted]\n"
    "Path=a=b=c\n";

TEST_F(ShimFiles, IniReading) {
    const std::string ini = write("QemMSRes.ini", kIni);
    struct Case {
        const char *section;
        const char *key;
        const char *want;
    };
    // Together these cases show both [HardMods] sections are searched in file order and the first
    // match returned: NumHardMods gives 2, not the later 9. Hard_3 counts as HardMods because the
    // "[Broken" line leaves the current section unchanged.
    const Case cases[] = {
        {"HardMods", "NumHardMods", "2"},                         // first occurrence wins
        {"HardMods", "Hard_1", "High_Level  MS_HILEV  qemmshrd.dll"}, // blanks around '=' and at the end go
        {"HARDMODS", "hard_1", "High_Level  MS_HILEV  qemmshrd.dll"}, // names compare without case
        {"HardMods", "Hard_2", "second section of the same name"},   // found in the later section
        {"HardMods", ";Hard_2", "dflt"},                             // a comment is never a key
        {"HardMods", "Hard_3", "after a broken header"},             // a broken header is ignored
        {"HardMods", "NoSection", "dflt"},                           // key lines before any section
        {"ChanMods", "NumChanMods", "dflt"},                         // a line without '=' is no key
        {"HardMods", "Empty", ""},                                   // an empty value is a value
        {"Quoted", "Path", "a=b=c"},                                 // the first '=' splits
        {"Missing", "NumHardMods", "dflt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        char buf[64];
        // The return value is checked against strlen of the wanted text, so a default answer must
        // also report its own length, e.g. 4 for "dflt", and an empty value must report 0.
        const DWORD n = GetPrivateProfileString(c.section, c.key, "dflt", buf, sizeof buf, ini.c_str());
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(n, strlen(c.want));
    }
}

TEST_F(ShimFiles, IniLimitsAndMissingFile) {
    const std::string ini = write("a.ini", "[S]\nK=0123456789ABCDEFGHIJ\n");
    char buf[16];
    // With a 16-byte buffer the 20-character value keeps its first 15 characters plus the
    // terminator, and the return is 15, the count copied, not the full length of 20.
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", buf, sizeof buf, ini.c_str()), 15u);
    EXPECT_STREQ(buf, "0123456789ABCDE");
    // none.ini does not exist, so the default "Error!" is copied and its length 6 returned, as for
    // a missing key.
    EXPECT_EQ(GetPrivateProfileString("S", "K", "Error!", buf, sizeof buf, (dir_ + "/none.ini").c_str()), 6u);
    EXPECT_STREQ(buf, "Error!");
    // The file name may be written with '\'.
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", buf, 4, backslashed(ini).c_str()), 3u);
    EXPECT_STREQ(buf, "012");
    // The first byte is preset so that a zero-size buffer is shown to be left untouched: not even
    // a terminator may be written.
    buf[0] = 'x';
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", buf, 0, ini.c_str()), 0u);
    EXPECT_EQ(buf[0], 'x');
    // Writes are dropped.
    EXPECT_TRUE(WritePrivateProfileString("S", "K", "changed", ini.c_str()));
    EXPECT_EQ(ReadWholeFile(ini), "[S]\nK=0123456789ABCDEFGHIJ\n");
}

// "K=" plus 1021 'x' makes 1023 characters, so "Hard=injected" begins the second piece of the
// line. The test expects K to give only the 1021 x's, Hard to fall back to the default, and the
// next line "[T]" still to open a section.
TEST_F(ShimFiles, RestOfAnOverlongIniLineIsNeverAKeyOrSection) {
    // The line reader takes 1023 characters at a time: the rest of this line starts
    // exactly where a second read would begin.
    const std::string value(1021, 'x');
    const std::string ini = write("long.ini", "[S]\nK=" + value + "Hard=injected\n[T]\nAfter=1\n");
    char buf[2048];
    EXPECT_EQ(GetPrivateProfileString("S", "Hard", "dflt", buf, sizeof buf, ini.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(GetPrivateProfileString("S", "K", "dflt", buf, sizeof buf, ini.c_str()), value.size());
    EXPECT_EQ(GetPrivateProfileString("T", "After", "dflt", buf, sizeof buf, ini.c_str()), 1u);
    EXPECT_STREQ(buf, "1");
}

// Each case pairs a type with the button text the printed line must show, default in asterisks,
// and the answer returned. No window appears: the call writes one line to stdout, which the test
// captures and compares whole.
TEST(Shim, MessageBoxDefaultAnswers) {
    struct Case {
        UINT type;
        const char *buttons;
        int answer;
    };
    const Case cases[] = {
        {0x101, "*OK*", 1},  {0x402, "*Yes* No", 0}, {0x303, "*OK* Cancel", 1},
        {0x404, "*Yes* No Cancel", 0}, {0x000, "", 0}, {0x105, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ::testing::internal::CaptureStdout();
        const int answer = MessageBoxA(nullptr, "the text", "the caption", c.type);
        const std::string out = ::testing::internal::GetCapturedStdout();
        char want[128];
        // %x prints lowercase hex without leading zeros, so the type 0x000 appears as "0" and
        // 0x105 as "105" in the wanted line.
        snprintf(want, sizeof want, "MessageBox(the caption, %x, %s): the text\n", c.type, c.buttons);
        EXPECT_EQ(out, want);
        EXPECT_EQ(answer, c.answer);
    }
}

// Both conversions hand back the same buffer, so the second call overwrites the first result; a
// caller must copy a result before converting again. The buffer holds 1023 characters and the
// terminator.
TEST(Shim, PathConversionSharesOneBuffer) {
    char *first = d2u_path("C:\\qem\\setups\\a.qem");
    EXPECT_STREQ(first, "C:/qem/setups/a.qem");
    char *second = d2u_path("\\b\\c");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "/b/c");
    const std::string tooLong(1024, 'a');
    // 1024 characters do not fit, so the result is the empty string, not a cut path.
    EXPECT_STREQ(d2u_path(tooLong.c_str()), "");
    const std::string longest(1023, '\\');
    // 1023 backslashes is the longest input that fits, and every one of them becomes '/'.
    EXPECT_EQ(std::string(d2u_path(longest.c_str())), std::string(1023, '/'));
}

TEST_F(ShimFiles, FileCallsTakeBackslashPaths) {
    const std::string plain = write("plain.txt", "12345");
    const std::string sub = dir_ + "/sub";
    // The directory is made through a '\' path; the attribute check below sees it at its '/' path.
    ASSERT_EQ(_tmkdir(backslashed(sub).c_str()), 0);

    struct Case {
        std::string path;
        DWORD attributes;
    };
    // A plain file reports attributes 0, a directory FILE_ATTRIBUTE_DIRECTORY, a missing path
    // INVALID_FILE_ATTRIBUTES; the other two calls must fail exactly for the missing path, so
    // CreateFile here opens a directory as well.
    const Case cases[] = {{plain, 0}, {sub, FILE_ATTRIBUTE_DIRECTORY}, {dir_ + "/missing", INVALID_FILE_ATTRIBUTES}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileAttributes(backslashed(c.path).c_str()), c.attributes);
        EXPECT_EQ(CreateFile(backslashed(c.path).c_str()) == INVALID_HANDLE_VALUE,
                  c.attributes == INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(_taccess(backslashed(c.path).c_str(), F_OK) == 0, c.attributes != INVALID_FILE_ATTRIBUTES);
    }

    FILE *f = _hack_fopen(backslashed(plain).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // filelength gives the 5 bytes written, and -1 for a descriptor that is not open.
    EXPECT_EQ(filelength(fileno(f)), 5);
    fclose(f);
    EXPECT_EQ(filelength(-1), -1);

    const std::string created = dir_ + "/created";
    // The mask is cleared around the open so that the requested 0640 reaches the file unchanged,
    // and restored at once so the rest of the process keeps its own mask.
    const mode_t old = umask(0);
    const int fd = _hack_open(backslashed(created).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    // The mode bits prove the third argument of _hack_open is passed through to the real open.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_LT(_hack_open(backslashed(dir_ + "/missing").c_str(), O_RDONLY), 0);
}

// Source and target are both written with '\'; the file must land in sub2 with its content, and
// the old name must be gone.
TEST_F(ShimFiles, RenameConvertsEachPathOnItsOwn) {
    const std::string from = write("old.txt", "data");
    const std::string to = dir_ + "/sub2";
    ASSERT_EQ(_tmkdir(to.c_str()), 0);
    ASSERT_EQ(_trename(backslashed(from).c_str(), backslashed(to + "/new.txt").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(to + "/new.txt"), "data");
    EXPECT_EQ(GetFileAttributes(from.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The search must list ".", "..", and folder as directories and the two files as files; after the
// last entry FindNextFile returns false with ERROR_NO_MORE_FILES, clears cFileName, and keeps
// returning false.
TEST_F(ShimFiles, DirectorySearch) {
    write("one.qem", "1");
    write("two.qem", "2");
    ASSERT_EQ(_tmkdir((dir_ + "/folder").c_str()), 0);

    WIN32_FIND_DATA fd;
    // The whole pattern, directory and "*.*" ending, is written with '\', so the shim must split
    // the ending off a converted path to find the directory.
    HANDLE h = FindFirstFile(backslashed(dir_ + "\\*.*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::set<std::string> files, dirs;
    do {
        ASSERT_NE(fd.cFileName, nullptr);
        (fd.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY ? dirs : files).insert(fd.cFileName);
    } while (FindNextFile(h, &fd));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(fd.cFileName, nullptr);
    EXPECT_FALSE(FindNextFile(h, &fd));
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(files, (std::set<std::string>{"one.qem", "two.qem"}));
    EXPECT_EQ(dirs, (std::set<std::string>{".", "..", "folder"}));

    // A missing directory before a valid wildcard ending fails with INVALID_HANDLE_VALUE.
    EXPECT_EQ(FindFirstFile((dir_ + "/nope\\*.*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFile("*.*", &fd), INVALID_HANDLE_VALUE) << "shorter than the wildcard ending";
}

// Each lone "\n" must become "\r\n" while an existing "\r\n" is not doubled; text without a
// newline and an empty file are copied as they are, and success returns 1.
TEST_F(ShimFiles, WindowsNewlines) {
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no newline", "no newline"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The source is rewritten and the destination overwritten for every case, so each result
        // shows only its own input.
        const std::string src = write("src.txt", c.in);
        const std::string dst = dir_ + "/dst.txt";
        EXPECT_EQ(convert_to_windows_newlines(src.c_str(), dst.c_str()), 1);
        EXPECT_EQ(ReadWholeFile(dst), c.out);
    }
    const std::string dst = dir_ + "/never.txt";
    // A missing source returns 0 and must not leave a destination file behind.
    EXPECT_EQ(convert_to_windows_newlines((dir_ + "/missing").c_str(), dst.c_str()), 0);
    EXPECT_EQ(GetFileAttributes(dst.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Before the lock _hack_inet_addr answers as inet_addr. While locked, both the numeric address and
// the host name resolve to the locked address, compared in network order as
// htonl(INADDR_LOOPBACK). Unlocking with nullptr restores normal parsing.
TEST(Shim, LockedNetworkAddressReplacesHostNames) {
    static const char locked[] = "127.0.0.1";
    EXPECT_EQ(_hack_inet_addr("10.1.2.3"), inet_addr("10.1.2.3"));
    // The lock hands back the very pointer it was given.
    EXPECT_EQ(TAPI_Unix_LockNetwork(locked), locked);
    EXPECT_EQ(_hack_inet_addr("10.1.2.3"), htonl(INADDR_LOOPBACK));
    struct hostent *h = _hack_gethostbyname("device.invalid");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->h_length, 4);
    uint32_t addr;
    // h_addr_list holds char pointers, so the four bytes are copied out rather than read through a
    // cast pointer.
    memcpy(&addr, h->h_addr_list[0], 4);
    EXPECT_EQ(addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(TAPI_Unix_LockNetwork(nullptr), nullptr);
    EXPECT_EQ(_hack_inet_addr("10.1.2.3"), inet_addr("10.1.2.3"));
}

// The save flag reads back what was last set. A null module looks the name up among the entry
// points the process exports, here d2u_path itself; an unknown name gives null even with a module
// handle given.
TEST(Shim, HostSettingsAndLookup) {
    TAPI_Unix_DisableSave(1);
    EXPECT_EQ(_TAPI_Unix_GetDisableSave(), 1);
    TAPI_Unix_DisableSave(0);
    EXPECT_EQ(_TAPI_Unix_GetDisableSave(), 0);
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(nullptr, "d2u_path")), reinterpret_cast<void *>(&d2u_path));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HINSTANCE>(0x1234), "no_such_entry_point"), nullptr);
}

// Names found are kept for speed; a name not found is searched again, so that a library
// loaded since is found.
TEST(Shim, NamesOfALibraryLoadedLaterAreFound) {
    const char *name = "UPK_LateEntry";
    // With RTLD_NOLOAD dlopen loads nothing and returns null when the library is not in the
    // process yet.
    ASSERT_EQ(dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, name), nullptr);
    // The second miss, still before the load, shows that a miss gives null each time it is asked.
    EXPECT_EQ(GetProcAddress(nullptr, name), nullptr);
    // RTLD_GLOBAL puts the library's names in the global scope, which the null-module lookup is
    // expected to see.
    void *lib = dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const FARPROC found = GetProcAddress(nullptr, name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(found), dlsym(lib, name));
    // A name once found answers with the same address afterwards.
    EXPECT_EQ(GetProcAddress(nullptr, name), found);
}

// While a load holds the names it found, each name still answers with its own entry, and
// a name not found is searched again: a library loaded meanwhile is found.
TEST(Shim, HeldNamesAnswerAsTheScopeDoes) {
    const char *late = "UPK_LateEntry";
    ASSERT_EQ(dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    // Names of one length and first letters, and names at the edge of a held slot.
    const std::string longest(55, 'x'), tooLong(56, 'x');
    const char *names[] = {"d2u_path", "GetTickCount", "GetLastError", "Sleep", "MessageBoxA", "TAPI_Unix_Time",
                           "TAPI_Unix_Wait", "TAPI_Unix_SetClock", "strlen", "strcmp", "malloc", "free",
                           "no_such_entry_point", longest.c_str(), tooLong.c_str(), late};
    // The answers without any hold serve as the reference: null for no_such_entry_point, for the
    // 56-character name if not found, and for the late name, whose library is not loaded yet.
    FARPROC before[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        before[i] = GetProcAddress(nullptr, names[i]);
    TAPI_Unix_HoldProcNames(1);
    TAPI_Unix_HoldProcNames(1);
    // Two rounds ask every name twice while held, so both first answers and repeated ones must
    // match the unheld reference.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(GetProcAddress(nullptr, names[i]), before[i]) << names[i] << " round " << round;
    TAPI_Unix_HoldProcNames(0); // the outer hold goes on
    // The library is loaded while a hold is still on; the late name, a miss in both held rounds,
    // must now be found at the address dlsym gives.
    void *lib = dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const FARPROC found = GetProcAddress(nullptr, late);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(found), dlsym(lib, late));
    EXPECT_EQ(GetProcAddress(nullptr, late), found);
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(nullptr, "d2u_path")), reinterpret_cast<void *>(&d2u_path));
    TAPI_Unix_HoldProcNames(0);
    // A release without a hold is ignored.
    TAPI_Unix_HoldProcNames(0);
    EXPECT_EQ(GetProcAddress(nullptr, late), found);
    // A null name gives null.
    EXPECT_EQ(GetProcAddress(nullptr, nullptr), nullptr);
}

// Two finders that name the same operation by different rules, counting their calls.
int g_finderCalls[2];
// Each finder returns its own fixed entry point, so a finder handed the other's answer would show
// a wrong address; g_finderCalls[0] counts byTable calls and g_finderCalls[1] byRecord calls.
FARPROC byTable(const TBaseModuleEntry *, int32_t, int32_t, const char *, const char *) {
    ++g_finderCalls[0];
    return reinterpret_cast<FARPROC>(&d2u_path);
}
FARPROC byRecord(const TBaseModuleEntry *, int32_t, int32_t, const char *, const char *) {
    ++g_finderCalls[1];
    return reinterpret_cast<FARPROC>(&GetTickCount);
}

// While names are held an item operation is named and found once for each place its
// name comes from and each finder; a finder never gets another's answer, and once the
// hold ends every call asks again (tables and texts may change between setups).
TEST(Shim, ItemOpsAreKeptPerFinderOnlyWhileNamesAreHeld) {
    // Each case differs from the first in one input: entry index, table address, operation name, a
    // null prefix, the count, or a null table; all seven must be kept apart while held.
    TBaseModuleEntry table[2] = {}, other[2] = {};
    const char *prefix = "FX", *init = "Init", *load = "Load";
    const FARPROC tableOp = reinterpret_cast<FARPROC>(&d2u_path), recordOp = reinterpret_cast<FARPROC>(&GetTickCount);
    struct Case {
        const TBaseModuleEntry *table;
        int32_t count, index;
        const char *prefix, *op;
    } cases[] = {{table, 2, 1, prefix, init}, {table, 2, 0, prefix, init}, {other, 2, 1, prefix, init},
                 {table, 2, 1, prefix, load}, {table, 2, 1, nullptr, init}, {table, 1, 1, prefix, init},
                 {nullptr, 0, 0, prefix, init}};
    // One pass asks for every case with each finder and checks that each finder's own entry point
    // comes back.
    auto findAll = [&] {
        for (const Case &c : cases) {
            EXPECT_EQ(FindItemOp(c.table, c.count, c.index, c.prefix, c.op, byTable), tableOp);
            EXPECT_EQ(FindItemOp(c.table, c.count, c.index, c.prefix, c.op, byRecord), recordOp);
        }
    };
    const int n = static_cast<int>(std::size(cases));
    // Without a hold each lookup calls its finder: two passes give 2n calls per finder, n being
    // the seven cases.
    g_finderCalls[0] = g_finderCalls[1] = 0;
    findAll();
    findAll();
    EXPECT_EQ(g_finderCalls[0], 2 * n);
    EXPECT_EQ(g_finderCalls[1], 2 * n);
    TAPI_Unix_HoldProcNames(1);
    for (int round = 0; round < 3; ++round)
        findAll();
    // 2n from before the hold plus n from the first held pass: the other two held passes call no
    // finder.
    EXPECT_EQ(g_finderCalls[0], 3 * n);
    EXPECT_EQ(g_finderCalls[1], 3 * n);
    TAPI_Unix_HoldProcNames(0);
    findAll();
    // After the hold ends, one more pass calls each finder again for every case, 4n in all.
    EXPECT_EQ(g_finderCalls[0], 4 * n);
    EXPECT_EQ(g_finderCalls[1], 4 * n);
}

// Each hold (one setup load) asks for the item operations again, once each, even where
// the tables and texts stand at the same addresses as in the hold before; names of
// entry points found in an earlier hold still answer as the scope does, and a name not
// found then is searched again, so a library loaded between two holds is found.
TEST(Shim, EveryHoldAsksForItemOpsAgainAndFindsLaterLibraries) {
    const char *late = "UPK_LateEntry";
    ASSERT_EQ(dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    TBaseModuleEntry table[1] = {};
    g_finderCalls[0] = 0;
    for (int hold = 1; hold <= 3; ++hold) {
        SCOPED_TRACE(hold);
        TAPI_Unix_HoldProcNames(1);
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(FindItemOp(table, 1, 0, "FX", "Init", byTable), reinterpret_cast<FARPROC>(&d2u_path));
        // The count equals the hold number, 1 then 2 then 3, although the table sits at the same
        // address in each hold.
        EXPECT_EQ(g_finderCalls[0], hold);
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(nullptr, "d2u_path")), reinterpret_cast<void *>(&d2u_path));
        EXPECT_EQ(GetProcAddress(nullptr, late), nullptr);
        TAPI_Unix_HoldProcNames(0);
    }
    void *lib = dlopen(QEMLATELIB_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    TAPI_Unix_HoldProcNames(1);
    // The late name, a miss in all three earlier holds, is found in the new hold after the load.
    const FARPROC found = GetProcAddress(nullptr, late);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(found), dlsym(lib, late));
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(nullptr, "d2u_path")), reinterpret_cast<void *>(&d2u_path));
    TAPI_Unix_HoldProcNames(0);
}

TEST(Shim, TicksFollowSleeping) {
    const DWORD before = GetTickCount();
    Sleep(25);
    const DWORD after = GetTickCount();
    // Unsigned subtraction gives the elapsed ticks even if the counter wraps between the two
    // reads.
    EXPECT_GE(after - before, 25u);
}

} // namespace
