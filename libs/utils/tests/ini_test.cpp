// The ini writer a windowed program turns on, and the user's win.ini: a write changes
// the one line a later read answers from and keeps every other byte; refusals and
// failures leave the file as it was and no temporary file behind.
#include "shim.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qemini.h"
#include "scratch_dir_test.h"

namespace {

// Runs each test in a scratch folder with profile writes turned on, and turns them off again
// before the folder is removed.
class IniWrites : public ScratchDirTest<> {
protected:
    void SetUp() override {
        ScratchDirTest<>::SetUp();
        TAPI_Unix_EnableProfileWrites(1);
    }
    void TearDown() override {
        TAPI_Unix_EnableProfileWrites(0);
        ScratchDirTest<>::TearDown();
    }
    std::string read(const char *section, const char *key, const std::string &file) {
        char buf[256];
        GetPrivateProfileString(section, key, "<none>", buf, sizeof buf, file.c_str());
        return buf;
    }
};

TEST_F(IniWrites, EachWriteChangesOneLineAndKeepsEveryOtherByte) {
    struct Case {
        const char *what;
        std::string before;
        const char *section, *key, *value;
        std::string after;
    };
    // Each row compares exact bytes. An existing key in any section of that name is replaced at
    // its first occurrence, rewritten as key=value with the file's line ending. Otherwise the key
    // goes after the last non-blank line of the first matching section. With no such section, a
    // new section is appended.
    const Case cases[] = {
        {"first match replaced, case-blind, ending kept", "; head\r\n[S]\r\n k = old \r\n[s]\r\nK=later\r\n", "S",
         "K", "new", "; head\r\n[S]\r\nK=new\r\n[s]\r\nK=later\r\n"},
        {"a key before any section is no match", "K=stray\n[S]\nA=1\n\n\n[T]\nB=2\n", "S", "K", "v",
         "K=stray\n[S]\nA=1\nK=v\n\n\n[T]\nB=2\n"},
        {"a key of a later section of the name is the match", "[S]\nA=1\n[T]\nK=t\n[s]\nK=old\n", "S", "K", "v",
         "[S]\nA=1\n[T]\nK=t\n[s]\nK=v\n"},
        {"a commented key is no match; new key after the comment", "[S]\n;K=c\n[T]\n", "S", "K", "v",
         "[S]\n;K=c\nK=v\n[T]\n"},
        {"new key in the first section of the name", "[S]\nA=1\n[S]\nB=2\n", "S", "K", "v",
         "[S]\nA=1\nK=v\n[S]\nB=2\n"},
        {"new key under a header without a line end", "[S]", "S", "K", "v", "[S]\nK=v\n"},
        {"new section at the end, CRLF as the file", "[A]\r\nx=1", "New", "K", "v", "[A]\r\nx=1\r\n[New]\r\nK=v\r\n"},
        {"new file", "", "S", "K", "v", "[S]\nK=v\n"},
        {"broken header keeps the section open", "[S]\n[Broken\nA=1\n", "S", "K", "v", "[S]\n[Broken\nA=1\nK=v\n"},
        {"a key line's rest past 1023 bytes is no key", "[S]\nL=" + std::string(1021, 'x') + "K=hidden\n", "S", "K",
         "v", "[S]\nL=" + std::string(1021, 'x') + "K=hidden\nK=v\n"},
        {"a line with a NUL byte ends the line's text there", std::string("[S]\nX\0K=no\nA=1\n", 16), "S", "K", "v",
         std::string("[S]\nX\0K=no\nA=1\nK=v\n", 20)},
        {"an empty value", "[S]\nK=x\n", "S", "K", "", "[S]\nK=\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Path("a.ini");
        // An empty before means the file must not exist, so creation is tested.
        if (c.before.empty()) unlink(file.c_str());
        else Put("a.ini", c.before);
        EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(Get("a.ini"), c.after);
        EXPECT_EQ(read(c.section, c.key, file), c.value);
        // Only a.ini may remain, which shows the write leaves no temporary file.
        EXPECT_EQ(Files(), std::vector<std::string>{"a.ini"});
    }
}

TEST_F(IniWrites, TextsThatWouldChangeTheFilesStructureAreRefused) {
    const std::string before = "[S]\nK=1\n";
    Put("a.ini", before);
    struct Case {
        const char *section, *key, *value;
    };
    // Each refused text would add a line, header or comment, or make the key unreadable as
    // written. The cases are a line break anywhere, ']' in a section, an empty key, '=' or a
    // leading '[' or ';' in a key, blanks around a key, and each null argument.
    const Case cases[] = {
        {"S", "K", "1\n[T]"}, {"S", "K", "1\r"}, {"S", "K\nX", "1"}, {"S\n", "K", "1"}, {"S]x", "K", "1"},
        {"S", "", "1"},       {"S", "a=b", "1"}, {"S", "[T]x", "1"}, {"S", ";K", "1"},  {"S", " K", "1"},
        {"S", "K\t", "1"},    {nullptr, "K", "1"}, {"S", nullptr, "1"}, {"S", "K", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)") + "/" +
                     (c.value ? c.value : "(null)"));
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, Path("a.ini").c_str()));
        EXPECT_EQ(Get("a.ini"), before);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"a.ini"});
}

TEST_F(IniWrites, AFailedReplaceLeavesTheFileAndNoTemporary) {
    Put("a.ini", "[S]\nK=1\n");
    // The file stays writable and only its folder is locked. A failure here therefore shows the
    // writer replaces the file through a new entry in the folder instead of rewriting it in place.
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    // A user who can still write to the locked folder would make the check meaningless, so the
    // test is skipped.
    if (access(dir_.c_str(), W_OK) == 0) {
        chmod(dir_.c_str(), 0700);
        GTEST_SKIP() << "running with the right to write anywhere";
    }
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "2", Path("a.ini").c_str()));
    // Write access is restored before the checks, so an early ASSERT cannot stop the fixture from
    // removing the folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(Get("a.ini"), "[S]\nK=1\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"a.ini"});
}

TEST_F(IniWrites, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    Put("target.ini", "[S]\nK=1\n");
    // a.ini is a symbolic link; the write replaces the link itself with a regular file and leaves
    // the target's bytes untouched.
    ASSERT_EQ(symlink(Path("target.ini").c_str(), Path("a.ini").c_str()), 0);
    EXPECT_TRUE(WritePrivateProfileString("S", "K", "2", Path("a.ini").c_str()));
    EXPECT_EQ(Get("target.ini"), "[S]\nK=1\n");
    EXPECT_EQ(Get("a.ini"), "[S]\nK=2\n");
}

TEST_F(IniWrites, HeadlessWritesNothing) {
    // With writes off the writer still reports success, but it changes nothing and creates no
    // file.
    TAPI_Unix_EnableProfileWrites(0);
    Put("a.ini", "[S]\nK=1\n");
    EXPECT_TRUE(WritePrivateProfileString("S", "K", "2", Path("a.ini").c_str()));
    EXPECT_TRUE(WritePrivateProfileString("S", "New", "2", Path("b.ini").c_str()));
    EXPECT_EQ(Get("a.ini"), "[S]\nK=1\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"a.ini"});
}

// win.ini lives in the user's configuration folder, made on the first write.
class WinIni : public IniWrites {
protected:
    // XDG_CONFIG_HOME and HOME are saved, including whether each was unset, because the test
    // changes both and TearDown must restore them exactly.
    void SetUp() override {
        IniWrites::SetUp();
        for (const char *v : {"XDG_CONFIG_HOME", "HOME"}) {
            const char *old = getenv(v);
            saved_.emplace_back(v, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto &[name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        IniWrites::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WinIni, WritesAndReadsInTheConfigFolder) {
    // win.ini goes under $XDG_CONFIG_HOME/vesk, and the folder is created with mode 0700 on the
    // first write.
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    char buf[64];
    // Before the first write the file is missing, so the empty default comes back with length 0.
    EXPECT_EQ(GetProfileString("KeltoSetup", "MivoInstallDir", "", buf, sizeof buf), 0u);
    EXPECT_TRUE(WriteProfileString("KeltoSetup", "MivoInstallDir", "/opt/mivo"));
    EXPECT_EQ(Get("config/vesk/win.ini"), "[KeltoSetup]\nMivoInstallDir=/opt/mivo\n");
    struct stat st;
    ASSERT_EQ(stat(Path("config/vesk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Section and key are matched case-blind; 9 is the length of "/opt/mivo".
    EXPECT_EQ(GetProfileString("keltosetup", "mivoinstalldir", "", buf, sizeof buf), 9u);
    EXPECT_STREQ(buf, "/opt/mivo");

    // A relative folder is no configuration folder: $HOME/.config is taken.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", dir_.c_str(), 1);
    EXPECT_TRUE(WriteProfileString("S", "K", "v"));
    EXPECT_EQ(Get(".config/vesk/win.ini"), "[S]\nK=v\n");
    unsetenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME unset, the read also falls back to $HOME/.config and finds the
    // one-character value.
    EXPECT_EQ(GetProfileString("S", "K", "", buf, sizeof buf), 1u);

    // Nowhere to keep it: reads give the default, writes fail.
    unsetenv("HOME");
    // The return is the default's length, 4 for "dflt".
    EXPECT_EQ(GetProfileString("S", "K", "dflt", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_FALSE(WriteProfileString("S", "K", "v"));
}

} // namespace

namespace {

// The file read once answers every key as the reader answers it from the file.
class IniFileOnce : public ScratchDirTest<> {};

TEST_F(IniFileOnce, AnswersAsTheReader) {
    // The text mixes duplicate sections differing in case, spaced keys, a line without '=', an
    // unclosed header and a value over 1023 bytes.
    const std::string text =
        "; note\r\n[Header]\r\nFile Type = CatPCM\r\nTotal=3\r\n[header]\r\nTotal=9\r\nMore=1\r\n"
        "[Screen 0]\r\n  Key  =  spaced value  \r\nnoequals\r\n[Screen 0]\r\nKey=second\r\n[broken\r\nX=1\r\n"
        "[Long]\r\nL=" + std::string(1100, 'a') + "\r\nempty=\r\n";
    Put("f.set", text);
    const std::string path = Path("f.set");
    QemIniFile ini;
    ASSERT_TRUE(ini.Load(path.c_str()));
    const std::pair<const char *, const char *> keys[] = {
        {"Header", "File Type"}, {"HEADER", "total"}, {"header", "More"}, {"Screen 0", "Key"}, {"Screen 0", "noequals"},
        {"broken", "X"}, {"Long", "L"}, {"Long", "empty"}, {"Missing", "Key"}, {"Header", "Missing"}};
    // Each key, present or not, is compared with GetPrivateProfileString on the same file, and a
    // key QemIniFile lacks is mapped to the reader's default. QemIniFile must therefore match the
    // reader on first-match, trimming and length rules.
    for (const auto &[section, key] : keys) {
        SCOPED_TRACE(std::string(section) + "/" + key);
        char buf[2048];
        const DWORD n = GetPrivateProfileString(section, key, "<none>", buf, sizeof buf, path.c_str());
        std::string value;
        const bool found = ini.Find(section, key, &value);
        EXPECT_EQ(found ? value : std::string("<none>"), std::string(buf, n));
    }
    // Each section name appears once, in first-seen case and order, and the unclosed header is
    // left out.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Header", "Screen 0", "Long"}));
    // Loading a file that does not exist fails.
    EXPECT_FALSE(QemIniFile().Load(Path("none.set").c_str()));
}

} // namespace
