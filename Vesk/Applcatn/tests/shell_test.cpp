/*
 * Tests a line-at-a-time command shell that turns each line into result text. The shell has
 * variables (SHL_set, SHL_get, %name references), nested commands in parentheses, quoted tokens,
 * profiles handed out as uppercase hex handles, and module types looked up in a registry. Before
 * each test the Shell fixture installs the module registry, resets the node counter and begins a
 * script, and after it undoes these steps in reverse order. run() passes a line through
 * shell_load_line and then shell_execute_line. Tables of cases check the result text of accepted
 * lines, and for refused lines the source line the shell reports under kShell. Later tests check
 * that texts the script never issued are refused as handles, and run whole batch scripts through
 * shell_run_batch.
 */
#include "applcatn/shell.h"

#include <regex.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/node.h"
#include "modules/registry.h"
#include "vesk/testing/run_fixture.h"

namespace {

// Source name the shell's reports are logged under; reported() pairs it with the expected source
// line.
const char kShell[] = "Vesk/Applcatn/Shell";

// Every test here uses this fixture, and LoggedTest lets each one check the log with
// nothing_reported(), reported() and new_log().
class Shell : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // The registry is installed before the script begins, so MODULE_address and MODULE_load
        // lookups work from the first line.
        shell_set_registry(&module_shell_registry);
        // Resetting the count makes node numbers start at 0 in every test: a first LINX_create
        // gives "0" and a second gives "1".
        node_reset_count();
        // shell_begin_script returns 1 on success; a failure stops the test before any line runs.
        ASSERT_EQ(shell_begin_script(), 1);
    }

    void TearDown() override
    {
        // Teardown runs the set-up steps backwards, so the script ends and its profiles are
        // released while the registry is still installed.
        shell_end_script();
        shell_release_profiles();
        node_reset_count();
        shell_set_registry(nullptr);
        LoggedTest::TearDown();
    }

    // Runs one line; its result text, or "<refused>".
    std::string run(const std::string &line)
    {
        // A line can be refused at loading, for example when it is longer than 254 characters, or
        // at execution; both give the same marker, so only the reported source line tells the two
        // apart.
        if (!shell_load_line(line.c_str()))
            return "<refused>";
        char result[SHELL_BUF_SIZE];
        // The buffer is filled with a non-zero byte so a result left unterminated shows up as a
        // run of fill characters instead of passing by chance.
        memset(result, 0x5A, sizeof result);
        if (!shell_execute_line(result))
            return "<refused>";
        return result;
    }

    // True for "0x" followed by one or more uppercase hex digits, the form handles take; "0x0"
    // also matches, so callers check for a non-zero handle separately.
    static bool is_handle(const std::string &s)
    {
        regex_t re;
        // REG_NOSUB is used because only match or no match matters; the anchors force the whole
        // string to match.
        regcomp(&re, "^0x[0-9A-F]+$", REG_EXTENDED | REG_NOSUB);
        const bool ok = regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
        regfree(&re);
        return ok;
    }
};

// The handle text stored in a is substituted for %a, so PROF_set and PROF_get act on the same
// profile, and SHL_get gives back the handle text unchanged.
TEST_F(Shell, ExampleGivesAnAddressThenTenThenTen)
{
    const std::string a = run("SHL_set a (PROF_create)");
    EXPECT_TRUE(is_handle(a)) << a;
    EXPECT_NE(a, "0x0");
    EXPECT_EQ(run("PROF_set %a FSMax 10"), "10");
    EXPECT_EQ(run("PROF_get %a FSMax"), "10");
    EXPECT_EQ(run("SHL_get a"), a);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// One accepted line: each line in setup runs first and must be accepted, then line must give
// expected as its result text.
struct LineCase {
    const char *what;
    std::vector<std::string> setup; // lines run first
    std::string line;
    std::string expected;
};

// Makes gtest print a case by its name instead of dumping its fields.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.what; }

class ShellLines : public Shell, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ShellLines, ResultText)
{
    const LineCase &c = GetParam();
    for (const std::string &l : c.setup)
        ASSERT_NE(run(l), "<refused>") << l;
    EXPECT_EQ(run(c.line), c.expected);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// Worked cases: SHL_set returns the value it stores, so "SHL_set x 1 2 3" gives "1" and the extra
// tokens are ignored. Only spaces separate tokens, so "\tv" is a different variable from "v".
// Setting x again returns "2", yet SHL_get still finds the first value "1". "%%n" reads n to get
// "v" and then reads v to get "deep". Type names must match exactly, so "smooth" and "end" both
// give "0x0".
INSTANTIATE_TEST_SUITE_P(
    Tokens, ShellLines,
    ::testing::Values(
        LineCase{"comment_is_its_word", {}, "SHL_rem *** (Engine ***", "SHL_rem"},
        LineCase{"module_load_is_its_word", {}, "MODULE_load SMOOTH smooth.so", "MODULE_load"},
        LineCase{"empty_line", {}, "", ""},
        LineCase{"blank_line", {}, "    ", ""},
        LineCase{"quoted_two_words", {"SHL_set p (PROF_create)"}, "PROF_set %p Description \"two words\"",
                 "two words"},
        LineCase{"quoted_keeps_parentheses", {}, "SHL_set q \"(not a command) %x\"", "(not a command) %x"},
        LineCase{"quoted_stored_without_quotes",
                 {"SHL_set p (PROF_create)", "PROF_set %p Description \"two words\""},
                 "PROF_get %p Description", "two words"},
        LineCase{"tab_is_part_of_a_token", {"SHL_set \tv 1"}, "SHL_get \"\tv\"", "1"},
        LineCase{"tab_name_differs", {"SHL_set \tv 1", "SHL_set v 2"}, "SHL_get v", "2"},
        LineCase{"nested_in_nested", {"SHL_set n v", "SHL_set v deep"}, "SHL_get (SHL_get n)", "deep"},
        LineCase{"reference_of_a_nested_name", {"SHL_set n v", "SHL_set v deep"}, "SHL_set r %(SHL_get n)", "deep"},
        LineCase{"reference_of_a_reference", {"SHL_set n v", "SHL_set v deep"}, "SHL_set r %%n", "deep"},
        LineCase{"blanks_before_close", {}, "SHL_set x (LINX_create   )", "0"},
        LineCase{"text_after_the_arguments_ignored", {}, "SHL_set x 1 2 3", "1"},
        LineCase{"set_again_gives_the_new_copy", {"SHL_set x 1"}, "SHL_set x 2", "2"},
        LineCase{"first_variable_value_wins", {"SHL_set x 1", "SHL_set x 2"}, "SHL_get x", "1"},
        LineCase{"unset_variable_gives_empty_text", {}, "SHL_get nothing", ""},
        LineCase{"unknown_type_is_0x0", {}, "MODULE_address NO_SUCH_TYPE", "0x0"},
        LineCase{"type_names_are_case_sensitive", {}, "MODULE_address smooth", "0x0"},
        LineCase{"end_is_never_found", {}, "MODULE_address end", "0x0"},
        LineCase{"node_numbers_count_up", {"LINX_create"}, "LINX_create", "1"}),
    [](const auto &info) { return std::string(info.param.what); });

// Two registered types must get different non-zero handles, so a handle names exactly one type.
TEST_F(Shell, KnownTypesGetDistinctNonzeroHandles)
{
    const std::string a = run("MODULE_address SMOOTH");
    const std::string b = run("MODULE_address XDSIMFG");
    EXPECT_TRUE(is_handle(a));
    EXPECT_NE(a, "0x0");
    EXPECT_NE(a, b);
}

// One refused line, with the source line in the shell that its report must carry.
struct BadLine {
    const char *what;
    std::vector<std::string> setup;
    std::string line;
    unsigned long source_line;
};

void PrintTo(const BadLine &c, std::ostream *os) { *os << c.what; }

class ShellRefuses : public Shell, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ShellRefuses, BadLineIsReportedWithItsLine)
{
    const BadLine &c = GetParam();
    for (const std::string &l : c.setup)
        ASSERT_NE(run(l), "<refused>") << l;
    EXPECT_EQ(run(c.line), "<refused>");
    EXPECT_TRUE(reported(kShell, c.source_line)) << new_log();
}

// A 200-character value; substituting it twice, or next to a 60-character token, pushes a line
// past the shell's buffer and gets it refused.
const std::string k200(200, 'k');

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellRefuses,
    ::testing::Values(
        BadLine{"unknown_command", {}, "PROF_delete 0x1", 452},
        BadLine{"commands_are_case_sensitive", {}, "shl_set a 1", 452},
        BadLine{"missing_close", {}, "SHL_set a (PROF_create", 278},
        BadLine{"other_character_at_close", {}, "SHL_set a (LINX_create x)", 278},
        BadLine{"unknown_variable", {}, "SHL_set a %nothing", 291},
        BadLine{"quote_runs_to_the_end", {}, "SHL_set a \"open", 313},
        BadLine{"line_end_inside_quotes", {}, "SHL_set a \"open\nclosed\"", 311},
        BadLine{"line_longer_than_254", {}, "SHL_rem " + std::string(247, 'x'), 352},
        BadLine{"values_beyond_the_buffer",
                {"SHL_set p (PROF_create)", "SHL_set v " + k200},
                "PROF_set %p %v %v",
                240},
        BadLine{"token_beyond_the_buffer",
                {"SHL_set v " + k200},
                "SHL_set %v " + std::string(60, 'y'),
                300},
        // Texts that name no profile made by this script: refused, never dereferenced.
        BadLine{"forged_profile_address", {}, "PROF_set 0x7FFD12345678 FSMax 1", 520},
        BadLine{"forged_profile_get", {}, "PROF_get 0x55D0C0DE0010 FSMax", 520},
        BadLine{"engine_must_be_a_profile", {}, "LINX_setup 0xDEADBEEF", 520},
        BadLine{"setup_handle_is_no_profile", {}, "PROF_set (MODULE_address SMOOTH) a b", 520},
        BadLine{"not_hexadecimal", {}, "PROF_set profile a b", 520},
        BadLine{"zero_is_no_profile", {}, "PROF_get 0x0 a", 520}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Shell, LineOfExactly254CharactersIsTaken)
{
    // 8 + 246 = 254 characters, the longest line accepted; the comment command gives its own name
    // as its result.
    EXPECT_EQ(run("SHL_rem " + std::string(246, 'x')), "SHL_rem");
}

TEST_F(Shell, UnknownCommandEndsInTheShutdown)
{
    arm_shutdown();
    EXPECT_EXIT(run("NO_command"), ::testing::ExitedWithCode(1), "ERR_@ File Vesk/Applcatn/Shell Line 452");
}

// ---- handles after the script ----

int g_called = 0;
// Has a set-up's signature so that its real address can be offered as a forged handle.
void must_not_run(void *, Profile *)
{
    ++g_called;
}

TEST_F(Shell, ForgedSetupIsRefusedAndNothingIsCalled)
{
    char text[40];
    // The address is written in the same 0x-uppercase-hex form as a real handle, so only the check
    // against issued handles can refuse it.
    snprintf(text, sizeof text, "0x%lX", reinterpret_cast<unsigned long>(&must_not_run));
    // Besides that address, the list has zero, small values, a hex number with more digits than 64
    // bits can hold, an empty string, a bare prefix and a negative number.
    const std::vector<std::string> forged = {text, "0x0", "0x20040", "0x10000", "0xFFFFFFFFFFFFFFFFF", "", "0x", "-1"};
    for (const std::string &f : forged) {
        // The log is cleared for each text so that every report is checked on its own.
        forget_log();
        EXPECT_EQ(shell_call_setup(f.c_str(), nullptr, nullptr), 0) << f;
        EXPECT_TRUE(reported(kShell, 540)) << f;
        EXPECT_NE(new_log().find("names no module set-up"), std::string::npos) << f;
    }
    EXPECT_EQ(g_called, 0);
}

// The name of a type whose set-up is still a stand-in, or "". Probed in a child process:
// a real set-up handed no slot may do anything.
std::string unbuilt_type()
{
    // Walks the registry from its last entry to its first, and returns the first name whose set-up
    // output contains "is not available", or "" when none does.
    for (int i = MODULE_REGISTRY_COUNT - 1; i >= 0; --i) {
        int fds[2];
        // If no pipe can be made, no probe runs and "" makes the caller skip.
        if (pipe(fds) != 0)
            return "";
        const pid_t pid = fork();
        if (pid == 0) {
            // In the child, stderr goes to the pipe's write end and the unused read end is closed.
            dup2(fds[1], 2);
            close(fds[0]);
            // The probes report only to the pipe: the LogBook is shared memory, and many
            // probes would wrap it under the parent's mark.
            e_sv_logbook_attach(nullptr);
            module_registry[i].setup(nullptr, prof_new());
            // _exit ends the child without running the exit handlers or destructors it inherited
            // from the test process.
            _exit(0);
        }
        // The parent must close its own copy of the write end, or read would never see end of file
        // after the child exits.
        close(fds[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        // Each child is reaped before the next probe, so no finished process is left behind for
        // each registry entry.
        waitpid(pid, nullptr, 0);
        if (text.find("is not available") != std::string::npos)
            return module_registry[i].name;
    }
    return "";
}

TEST_F(Shell, RegistryHandleCallsTheTypesSetUp)
{
    const std::string type = unbuilt_type();
    if (type.empty())
        GTEST_SKIP() << "every module type is built";
    // The handle text comes from MODULE_address, so it is one the shell issued, and
    // shell_call_setup accepts it by returning 1.
    const std::string h = run("MODULE_address " + type);
    forget_log();
    EXPECT_EQ(shell_call_setup(h.c_str(), nullptr, nullptr), 1);
    // Not built yet: its stand-in says so through the failed set-up path.
    EXPECT_NE(new_log().find(type), std::string::npos) << new_log();
    EXPECT_NE(new_log().find("is not available"), std::string::npos) << new_log();
    // The failure is reported under the registry's source, not the shell's.
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Registry"), std::string::npos);
}

TEST_F(Shell, DeletedProfileIsNoLongerNamed)
{
    const std::string a = run("SHL_set a (PROF_create)");
    // LINX_setup makes the profile behind a the engine profile, which shell_engine_profile then
    // returns.
    run("LINX_setup %a");
    Profile *p = shell_lookup_profile(a.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shell_engine_profile(), p);
    prof_delete(p);
    EXPECT_EQ(shell_engine_profile(), nullptr);
    EXPECT_EQ(run("PROF_get %a FSMax"), "<refused>");
    EXPECT_TRUE(reported(kShell, 520));
}

// ---- whole scripts ----

const char kScript[] =
    "SHL_rem *** Engine ***\r\n"
    "SHL_set engine.0 (PROF_create)\r\n"
    "SHL_rem *** Load Modules ***\r\n"
    "MODULE_load XDSIMFG xdsimfg.so\r\n"
    "MODULE_load SMOOTH smooth.so\r\n"
    "SHL_set ch_Sine (PROF_create)\r\n"
    "PROF_set %ch_Sine onode.0 (LINX_create)\r\n"
    "PROF_set %ch_Sine odtype.0 32\r\n"
    "PROF_set %ch_Sine SampleRate 100\r\n"
    "PROF_set %ch_Sine Description \"sine wave\"\r\n"
    "SHL_set ch_Smooth (PROF_create)\r\n"
    "PROF_set %ch_Smooth inode.0 (PROF_get %ch_Sine onode.0)\r\n"
    "PROF_set %ch_Smooth onode.0 (LINX_create)\r\n"
    "PROF_set %ch_Smooth odtype.0 32\r\n"
    "PROF_set %engine.0 Dev0Init (MODULE_address XDSIMFG)\r\n"
    "PROF_set %engine.0 Dev0Profile %ch_Sine\r\n"
    "PROF_set %engine.0 Mod0Init (MODULE_address SMOOTH)\r\n"
    "PROF_set %engine.0 Mod0Profile %ch_Smooth\r\n"
    "SHL_rem *** Execute ***\r\n"
    "PROF_set %engine.0 NumDevices 1\r\n"
    "PROF_set %engine.0 NumModules 1\r\n"
    "PROF_set %engine.0 PipeFrameSize_5x 0\r\n"
    "LINX_setup %engine.0\r\n";

// Ends the script that Shell::SetUp began, since shell_run_batch runs each batch as a script of
// its own.
class ShellScript : public Shell {
protected:
    void SetUp() override
    {
        Shell::SetUp();
        shell_end_script();
    }
};

TEST_F(ShellScript, DesktopScriptBuildsTheEngineProfile)
{
    ASSERT_NE(add_file("\\batch\\t.bat", kScript), nullptr);
    // A result of 1 means the whole script ran.
    ASSERT_EQ(shell_run_batch("\\batch\\t.bat"), 1) << new_log();
    EXPECT_TRUE(nothing_reported()) << new_log();
    // The script calls LINX_create twice, so nodes 0 and 1 exist: ch_Sine's onode.0 is 0, and
    // ch_Smooth gets 0 as inode.0 through the nested PROF_get and 1 as its onode.0.
    EXPECT_EQ(node_count(), 2);
    Profile *e = shell_engine_profile();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(prof_get(e, "NumDevices"), "1");
    EXPECT_STREQ(prof_get(e, "NumModules"), "1");
    // The engine profile stores profile handles as text, and the shell turns them back into
    // profiles.
    Profile *dev = shell_lookup_profile(prof_get(e, "Dev0Profile"));
    Profile *mod = shell_lookup_profile(prof_get(e, "Mod0Profile"));
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(prof_get(dev, "onode.0"), "0");
    EXPECT_STREQ(prof_get(dev, "Description"), "sine wave");
    EXPECT_STREQ(prof_get(mod, "inode.0"), "0");
    EXPECT_STREQ(prof_get(mod, "onode.0"), "1");
    // Dev0Init and Mod0Init hold MODULE_address results for two different types, so both are
    // handles and they differ.
    EXPECT_TRUE(is_handle(prof_get(e, "Dev0Init")));
    EXPECT_STRNE(prof_get(e, "Dev0Init"), prof_get(e, "Mod0Init"));
    // The run start deletes what it was handed; the rest goes with the next script.
    prof_delete(dev);
    prof_delete(mod);
}

TEST_F(ShellScript, OverlongScriptLineStopsTheScript)
{
    // The second line is "SHL_rem " plus 250 characters, 258 in all, over the 254 limit.
    const std::string script = "SHL_set a (LINX_create)\n" + std::string("SHL_rem ") + std::string(250, 'z') +
                               "\nSHL_set b (LINX_create)\n";
    ASSERT_NE(add_file("\\batch\\long.bat", script), nullptr);
    EXPECT_EQ(shell_run_batch("\\batch\\long.bat"), 0);
    EXPECT_TRUE(reported(kShell, 225));
    EXPECT_EQ(node_count(), 1) << "nothing after the refused line ran, not even its tail";
}

TEST_F(ShellScript, MissingScriptIsABadRequest)
{
    EXPECT_EQ(shell_run_batch("\\batch\\none.bat"), 0);
    EXPECT_TRUE(reported(kShell, 212));
    EXPECT_EQ(shell_run_batch(nullptr), 0);
    EXPECT_TRUE(reported(kShell, 203));
}

TEST_F(ShellScript, ProfilesOfAScriptDoNotOutliveTheNextOne)
{
    ASSERT_NE(add_file("\\batch\\t.bat", kScript), nullptr);
    ASSERT_EQ(shell_run_batch("\\batch\\t.bat"), 1);
    // The handle text is copied before the second run replaces the profiles.
    const std::string dev = prof_get(shell_engine_profile(), "Dev0Profile");
    ASSERT_EQ(shell_run_batch("\\batch\\t.bat"), 1);
    EXPECT_EQ(node_count(), 4) << "the test start resets the count, not the shell";
    // The second script handed out the same handles to new profiles; the old ones are gone
    // (ASan reports a leak otherwise).
    EXPECT_NE(shell_lookup_profile(dev.c_str()), nullptr);
}

} // namespace
