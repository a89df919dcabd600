// A module loaded at run time has no UBSan runtime of its own in the sanitizer build: its
// checks call the handlers of the program. The shift, the division and the negation below
// happen nowhere in this program, which so makes no call of its own to their handlers; the
// report and the stop must come all the same, as they would from a desktop library or the
// plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using Fault = int (*)(int, int);

class UbsanLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The module is built beside this program. Every reference is bound at once: a
    // handler missing from the program fails here.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    path = path.substr(0, path.find_last_of('/') + 1) + "ubsanfaults.so";
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
      loadError_ = path + ": " + dlerror();
    }
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) {
      dlclose(module_);
      module_ = nullptr;
    }
  }
  void SetUp() override { ASSERT_NE(module_, nullptr) << loadError_; }

  static Fault fault(const char *name) {
    return reinterpret_cast<Fault>(dlsym(module_, name));
  }

  static void *module_;
  static std::string loadError_;
};
void *UbsanLoadTest::module_ = nullptr;
std::string UbsanLoadTest::loadError_;

TEST_F(UbsanLoadTest, FaultsInsideTheModuleAreReportedAndStopTheProcess) {
  struct Case {
    const char *entry;
    int a, b;
    const char *report;
  };
  static const Case cases[] = {
      {"ubsanfaults_add", INT_MAX, 1, "runtime error: signed integer overflow"},
      {"ubsanfaults_shift", 1, 40, "runtime error: shift exponent 40 is too large"},
      {"ubsanfaults_divide", 1, 0, "runtime error: division by zero"},
      {"ubsanfaults_negate", INT_MIN, 0, "runtime error: negation of -2147483648 cannot be represented"},
      {"ubsanfaults_bool", 7, 0, "runtime error: load of value 7, which is not a valid value for type 'bool'"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    Fault f = fault(c.entry);
    ASSERT_NE(f, nullptr);
    EXPECT_DEATH(f(c.a, c.b), c.report);
  }
}

#ifdef VESK_STATIC_UBSAN
// The runtime is the program's own: neither the program nor the module brought the shared
// one, whose state the leak check would read at every exit.
TEST_F(UbsanLoadTest, NoSharedRuntimeIsLoaded) {
  std::string shared;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libubsan") != nullptr) {
          *static_cast<std::string *>(out) = info->dlpi_name;
        }
        return 0;
      },
      &shared);
  EXPECT_EQ(shared, "");
}
#endif

}  // namespace
