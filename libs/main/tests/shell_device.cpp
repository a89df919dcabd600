// The golden batch lines of the test library (two function generators, a smoothing
// filter and a time history) run on the device between the engine's creation and
// "LINX_setup %engine.0" through the device's setup shell: every profile is made, every
// module is one the device knows and nothing is refused.
#include <gtest/gtest.h>

#include <string>

#include "applcatn/node.h"
#include "applcatn/shell.h"
#include "modules/registry.h"
#include "vesk/testing/run_fixture.h"

namespace {

std::string readAll(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    std::string out;
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

class MainShell : public run_test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        shell_set_registry(&module_shell_registry);
        node_reset_count();
    }
    void TearDown() override {
        shell_release_profiles();
        node_reset_count();
        shell_set_registry(nullptr);
        LoggedTest::TearDown();
    }
};

TEST_F(MainShell, GoldenLinesSetUpEveryProfile) {
    const std::string golden = readAll(std::string(QEMMAIN_TESTS_DIR) + "/golden/batch_lines.txt");
    ASSERT_NE(golden.find("SHL_rem *** Datamode ***"), std::string::npos);
    const std::string script = "SHL_rem *** Engine ***\nSHL_set engine.0 (PROF_create)\n" + golden +
                               "PROF_set %engine.0 NumDevices 2\nPROF_set %engine.0 NumModules 2\n"
                               "PROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n";
    // The desktop hands the script over with Windows line ends.
    std::string crlf;
    for (char c : script) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    ASSERT_NE(add_file("\\batch\\main.bat", crlf), nullptr);
    ASSERT_EQ(shell_run_batch("\\batch\\main.bat"), 1) << new_log();
    const std::string log = new_log();
    EXPECT_TRUE(nothing_reported()) << log;
    EXPECT_EQ(log.find("ERR_BadRequest"), std::string::npos) << log;
    Profile *e = shell_engine_profile();
    ASSERT_NE(e, nullptr);
    for (const char *key : {"Dev0Profile", "Dev1Profile", "Mod0Profile", "Mod1Profile"}) {
        const char *name = prof_get(e, key);
        ASSERT_NE(name, nullptr) << key;
        EXPECT_NE(shell_lookup_profile(name), nullptr) << key << " " << name;
    }
    Profile *th = shell_lookup_profile(prof_get(e, "Mod1Profile"));
    ASSERT_NE(th, nullptr);
    EXPECT_STREQ(prof_get(th, "ID"), "TH1");
    EXPECT_STREQ(prof_get(th, "NumInputChs"), "3");
}

} // namespace
