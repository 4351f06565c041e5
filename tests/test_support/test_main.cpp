// The test programs' entry point: gtest's own, except for how a Windows
// test program ends.

#include <gtest/gtest.h>

#include <cstdio>

#ifdef _WIN32
#include "kuv_hard_exit.h"
#endif

int main(int argc, char** argv) {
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
