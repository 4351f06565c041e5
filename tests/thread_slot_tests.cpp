#include "kuv/thread/thread_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kuv::thread {
namespace {

struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { alive.fetch_add(1); }
  ~Counted() { alive.fetch_sub(1); }
  int value = 0;
};

TEST(ThreadSlot, EachThreadHasItsOwnValueInitialisedObject) {
  ThreadSlot<int> slot;
  EXPECT_EQ(slot.Get(), 0);
  slot.Get() = 7;
  int* here = &slot.Get();
  int seen_there = -1;
  int* there = nullptr;
  std::thread other([&] {
    seen_there = slot.Get();
    slot.Get() = 9;
    there = &slot.Get();
  });
  other.join();
  EXPECT_EQ(seen_there, 0);
  EXPECT_NE(there, here);
  EXPECT_EQ(&slot.Get(), here);
  EXPECT_EQ(slot.Get(), 7);
}

TEST(ThreadSlot, AThreadsObjectEndsWithTheThread) {
  ThreadSlot<Counted> slot;
  const int before = Counted::alive.load();
  std::thread first([&] {
    slot.Get().value = 3;
    EXPECT_EQ(Counted::alive.load(), before + 1);
  });
  first.join();
  EXPECT_EQ(Counted::alive.load(), before);
  // Threads one after the other each get and lose their own.
  for (int i = 0; i < 3; ++i) {
    std::thread next([&] {
      EXPECT_EQ(slot.Get().value, 0);
      slot.Get().value = i + 1;
    });
    next.join();
    EXPECT_EQ(Counted::alive.load(), before) << i;
  }
  // A thread that never asks gets nothing made for it.
  std::thread idle([] {});
  idle.join();
  EXPECT_EQ(Counted::alive.load(), before);
}

// More slots than a thread block holds in place (64 on Windows): the ones
// beyond go through the system call and stay just as separate.
TEST(ThreadSlot, ManySlotsStaySeparate) {
  constexpr int kSlots = 80;
  std::vector<std::unique_ptr<ThreadSlot<int>>> slots;
  for (int i = 0; i < kSlots; ++i) slots.push_back(std::make_unique<ThreadSlot<int>>());
  for (int i = 0; i < kSlots; ++i) slots[i]->Get() = i + 1;
  std::array<int, kSlots> there{};
  std::array<bool, kSlots> found_before_get{};
  std::thread other([&] {
    for (int i = 0; i < kSlots; ++i) {
      found_before_get[i] = slots[i]->Find() != nullptr;
      there[i] = slots[i]->Get();
    }
  });
  other.join();
  for (int i = 0; i < kSlots; ++i) {
    EXPECT_EQ(slots[i]->Get(), i + 1) << i;
    EXPECT_EQ(slots[i]->Find(), &slots[i]->Get()) << i;
    EXPECT_EQ(there[i], 0) << i;
    EXPECT_FALSE(found_before_get[i]) << "Find makes nothing: " << i;
  }
}

// The object is still whole when it is destroyed at the thread's end, for
// thread after thread. (MinGW's thread_local fails this from the second
// thread on: its storage is freed before the destructor runs.)
struct Checked {
  static constexpr std::uint32_t kMagic = 0x51E1A4E5;
  static inline std::atomic<int> whole{0};
  static inline std::atomic<int> broken{0};
  std::uint32_t magic = kMagic;
  std::array<std::uint8_t, 200> padding{};
  std::vector<int> values;
  ~Checked() {
    const bool intact = magic == kMagic && values.size() == 100 && values.front() == 7 && values.back() == 7;
    (intact ? whole : broken).fetch_add(1);
    magic = 0;
  }
};

TEST(ThreadSlot, AnObjectIsWholeWhenItsThreadEnds) {
  ThreadSlot<Checked> slot;
  constexpr int kThreads = 6;
  for (int i = 0; i < kThreads; ++i) {
    std::thread worker([&] { slot.Get().values.assign(100, 7); });
    worker.join();
  }
  EXPECT_EQ(Checked::broken.load(), 0);
  EXPECT_EQ(Checked::whole.load(), kThreads);
}

}  // namespace
}  // namespace kuv::thread
