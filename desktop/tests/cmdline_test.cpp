// The command line: one option per argument, a setup or -u path given first makes a
// later batch file and working directory be ignored, a taken batch file ends the scan,
// and the first error ends it with what came before kept.
#include <gtest/gtest.h>

#include "qemapp.h"

namespace {

// One scan's arguments and its expected results; entered lists, in order, each directory the scan
// asked to enter.
struct Case {
    const char *what;
    std::vector<const char *> args;
    bool ok;
    std::string batch, setup, user;
    std::vector<std::string> entered;
};

TEST(CommandLine, OptionsTakenIgnoredAndRefused) {
    // The full path of the 200-character value is accepted and the 300-character one is refused,
    // which brackets the 260 limit the case names give.
    const std::string longUser(300, 'u');
    const std::string fitUser(200, 'u');
    const std::string longArg = "-u" + longUser, fitArg = "-u" + fitUser;
    const Case cases[] = {
        {"nothing", {}, true, "", "", "", {}},
        {"setup then batch: the batch is ignored", {"-i a.qem", "-b job.bat"}, true, "", "a.qem", "", {}},
        {"batch first ends the scan", {"-b job.bat", "-i a.qem", "bad"}, true, "job.bat", "", "", {}},
        {"blanks and tabs before a value", {"-b \t job.bat"}, true, "job.bat", "", "", {}},
        {"a bare word", {"setup.qem"}, false, "", "", "", {}},
        {"a bare word after a taken option keeps it", {"-i a.qem", "word"}, false, "", "a.qem", "", {}},
        {"only a dash", {"-"}, false, "", "", "", {}},
        {"an unknown letter", {"-x y"}, false, "", "", "", {}},
        {"-w before -i enters", {"-w /scratch", "-i a.qem"}, true, "", "a.qem", "", {"/scratch"}},
        {"-w after -i is ignored", {"-i a.qem", "-w /scratch"}, true, "", "a.qem", "", {}},
        {"-w after -u is ignored", {"-u x", "-w /scratch"}, true, "", "", "/abs/x", {}},
        {"-w that cannot be entered", {"-w /missing", "-b job.bat"}, false, "", "", "", {"/missing"}},
        {"empty -b", {"-b"}, false, "", "", "", {}},
        {"empty -i", {"-i  "}, false, "", "", "", {}},
        {"empty -w", {"-w"}, false, "", "", "", {}},
        {"empty -u", {"-u"}, false, "", "", "", {}},
        {"-u within 260", {fitArg.c_str()}, true, "", "", "/abs/" + fitUser, {}},
        {"-u over 260", {longArg.c_str()}, false, "", "", "", {}},
        {"-u then -b: the batch is ignored", {"-u x", "-b job.bat"}, true, "", "", "/abs/x", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> entered;
        QemCommandLine line;
        // The enter callback records every directory it is asked for and fails only for
        // "/missing". The full-path callback always succeeds and prefixes "/abs/", so each
        // expected user path is "/abs/" plus the -u value.
        const bool ok = QemScanCommandLine(
            static_cast<int>(c.args.size()), c.args.data(), line,
            [&](const std::string &dir) {
                entered.push_back(dir);
                return dir != "/missing";
            },
            [](const std::string &path, std::string &full) {
                full = "/abs/" + path;
                return true;
            });
        EXPECT_EQ(ok, c.ok) << c.what;
        // The error flag must agree with the return value, including on cases that keep options
        // taken before the error.
        EXPECT_EQ(line.error, !c.ok) << c.what;
        EXPECT_EQ(line.batch, c.batch) << c.what;
        EXPECT_EQ(line.setup, c.setup) << c.what;
        EXPECT_EQ(line.user, c.user) << c.what;
        // This shows that a -w placed before any setup or -u is attempted even when entering it
        // fails, and that an ignored -w is never attempted.
        EXPECT_EQ(entered, c.entered) << c.what;
    }
}

TEST(CommandLine, AFailedFullPathClearsTheUserPath) {
    // The first -u resolves to "/abs/ok". The second -u fails to resolve, and that must leave the
    // user path empty rather than keep the earlier value.
    const char *args[] = {"-u ok", "-u bad"};
    QemCommandLine line;
    EXPECT_FALSE(QemScanCommandLine(
        2, args, line, [](const std::string &) { return true; },
        [](const std::string &path, std::string &full) {
            full = "/abs/" + path;
            // Resolution succeeds only for "ok", so "bad" is the failing case.
            return path == "ok";
        }));
    EXPECT_EQ(line.user, "");
}

} // namespace
