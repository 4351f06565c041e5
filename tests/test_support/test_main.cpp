// The test programs' entry point: gtest's own, except for how a Windows
// test program ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "kuv_hard_exit.h"
#endif

namespace {

// The launcher names a file for the program to leave once it runs: a
// failure without it is a start that never reached the tests, which the
// launcher may try again, while any failure with it is the tests' own.
void LeaveStartedMark() {
  const char* mark = std::getenv("QELVANE_TEST_STARTED_MARK");
  if (mark == nullptr || *mark == '\0') return;
  if (std::FILE* file = std::fopen(mark, "wb")) {
    std::fputs("started\n", file);
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  LeaveStartedMark();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#ifdef _WIN32
  // Once the results are out the program ends at once, as the program's own
  // hard exit does. Under Wine an ordinary exit runs the graphics driver's
  // own teardown, and Wine kills a process still exiting a second after its
  // last thread ended: on a loaded machine that turned passed tests (and
  // test listings) into failures.
  std::fflush(nullptr);
  kuv::HardExitProcess(result);
#endif
  return result;
}
