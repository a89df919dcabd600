// Undefined behaviour on request, each kind in a function of its own, for the test that
// loads this module into a program that never does any of it.
#include <cstring>

#define UBSANFAULTS_EXPORT extern "C" __attribute__((visibility("default")))

UBSANFAULTS_EXPORT int ubsanfaults_add(int a, int b) { return a + b; }

UBSANFAULTS_EXPORT int ubsanfaults_shift(int a, int b) { return a << b; }

UBSANFAULTS_EXPORT int ubsanfaults_divide(int a, int b) { return a / b; }

UBSANFAULTS_EXPORT int ubsanfaults_negate(int a, int) { return -a; }

// A bool whose byte holds neither 0 nor 1, as one read from a damaged record would.
UBSANFAULTS_EXPORT int ubsanfaults_bool(int a, int) {
  bool b;
  std::memcpy(&b, &a, 1);
  return b ? 1 : 2;
}
