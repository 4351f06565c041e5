#pragma once

// The post readers' test base over the fake post memory, with the guest's
// constant pages committed.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "post/post_guest_records.h"

namespace qel::native::test {

class PostGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory.Commit(kArena, kArenaSize);
    memory.Commit(0x8257B000, 0x2000);
    memory.Commit(0x82552000, 0x1000);
    memory.Commit(0x82009000, 0x1000);
    memory.Commit(0x82017000, 0x1000);
  }

  FakePostMemory memory;
};

// The message of the std::runtime_error that `action` throws, or "".
inline std::string PostThrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace qel::native::test
