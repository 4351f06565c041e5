#pragma once

// Guest memory, the stand-in kernel and a function table with counting
// stand-ins at the submission and wait routines' addresses and at the
// routines they call, with the fence, worker-signal and submission
// overrides installed over them; a scene back end named as the Direct3D 12
// one whose completions complete when the test says so.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kuv/kernel/kernel.h"
#include "native_graphics/hooks/fences/native_device_reset.h"
#include "native_graphics/hooks/fences/native_device_reset_body.h"
#include "native_graphics/hooks/fences/native_device_reset_seam.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_overrides.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_table.h"
#include "native_graphics/hooks/fences/native_fence_wait.h"
#include "native_graphics/hooks/fences/native_fence_waits.h"
#include "native_graphics/hooks/fences/native_ring_writes.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_submission_dispatch.h"
#include "native_graphics/hooks/fences/native_submission_flush.h"
#include "native_graphics/hooks/fences/native_submission_overrides.h"
#include "native_graphics/hooks/fences/native_worker_loop.h"
#include "native_graphics/hooks/fences/native_worker_signals.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_completion_queue.h"
#include "native_graphics/resources/native_signal_queue.h"
#include "test_support/fake_render_backend.h"
#include "test_support/guest_test_world.h"

namespace qel::native::submission_test {

constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kFenceBlock = 0x82110000;
constexpr std::uint32_t kDeviceHolder = 0x82110100;
constexpr std::uint32_t kRing = 0x82120000;
constexpr std::uint32_t kObserver = 0x82110200;
constexpr std::uint32_t kObserverTable = 0x82110300;
constexpr std::uint32_t kPcr = 0x70000000;
constexpr std::uint32_t kThread = 0x70000200;
constexpr std::uint32_t kThreadId = 0x1234;
constexpr std::uint32_t kMask = 0x3FF;
constexpr std::uint32_t kDeviceHeap = 0x82180000;

// Stand-ins that are no override's.
constexpr std::uint32_t kObserverRange = 0x82150000;
constexpr std::uint32_t kObserverEnd = 0x82150010;
constexpr std::uint32_t kSubmitCallback = 0x82150020;
constexpr std::uint32_t kWorkerJob = 0x82150030;

struct Seen {
  static inline std::atomic<int> guest_calls{0};  // any displaced routine
  static inline std::atomic<int> observer_ranges{0};
  static inline std::atomic<int> observer_ends{0};
  static inline std::atomic<int> callbacks{0};
  static inline std::atomic<int> appends{0};
  static inline std::atomic<int> list_a_grows{0};
  static inline std::atomic<int> list_b_grows{0};
  static inline std::atomic<int> wraps{0};
  static inline std::atomic<int> range_flushes{0};
  static inline std::atomic<int> reserves{0};
  static inline std::atomic<int> saves{0};
  static inline std::atomic<int> restores{0};
  static inline std::atomic<int> state_applies{0};
  static inline std::atomic<int> jobs{0};
  static inline std::atomic<int> event_waits{0};
  static inline PPCContext last_event_wait{};
  static inline std::uint32_t event_wait_hook = 0;  // the thread's current hook during the wait
  static inline PPCContext last_job{};
  static inline PPCContext last_range{};
  static inline PPCContext last_callback{};
  static inline PPCContext last_append{};
  static inline std::function<void(PPCContext&)> on_callback;
  static inline std::function<void(PPCContext&)> on_append;
  static inline std::uint32_t reserve_answer = 0;
  // The device memory routines: a bump allocator from kDeviceHeap that
  // answers 0 from allocation `allocate_fails_at` on (1-based; 0 never).
  static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> allocations;  // (bytes, attributes)
  static inline std::vector<std::uint32_t> frees;
  static inline std::uint32_t heap_next = 0;
  static inline std::size_t allocate_fails_at = 0;
  static inline std::atomic<int> cache_flushes{0};
  static void Reset() {
    allocations.clear();
    frees.clear();
    heap_next = 0;
    allocate_fails_at = 0;
    cache_flushes = 0;
    guest_calls = observer_ranges = observer_ends = callbacks = appends = list_a_grows = list_b_grows = wraps =
        range_flushes = reserves = saves = restores = state_applies = jobs = event_waits = 0;
    last_range = last_callback = last_append = last_job = last_event_wait = {};
    event_wait_hook = 0;
    on_callback = nullptr;
    on_append = nullptr;
    reserve_answer = 0;
  }
};

// A scene back end named as the Direct3D 12 one.
class FakeCompletionBackend final : public testing::FakeRenderBackend {
 public:
  class Marker final : public NativeBackendCompletion {
   public:
    Marker(const FakeCompletionBackend& owner, std::uint64_t serial) : owner_(owner), serial_(serial) {}
    bool IsComplete() override { return serial_ <= owner_.completed_through; }

   private:
    const FakeCompletionBackend& owner_;
    std::uint64_t serial_;
  };
  FakeCompletionBackend() : FakeRenderBackend("d3d12") {}
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override {
    return std::make_shared<Marker>(*this, ++markers);
  }
  void CompleteAll() { completed_through = markers; }
  std::uint64_t markers = 0;
  std::uint64_t completed_through = 0;
};

kuv::PPCImageInfo SubmissionTestImage();

class SubmissionTest : public ::testing::Test, public test::GuestTestWorld {
 public:
  // A context of the test's guest thread.
  static PPCContext Context(std::uint32_t r3 = kDevice, std::uint32_t r4 = 0, std::uint32_t r5 = 0);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the device's ring cursor record in place (a native reset).
  void ResetCursor(std::uint32_t cursor = 0, std::uint32_t mask = kMask);
  std::uint32_t HostCursor();
  // A range descriptor array at `address`.
  void SetRanges(std::uint32_t address, std::initializer_list<NativeSignalRange> ranges);
  NativeCompletionQueue& Queue();

  std::shared_ptr<FakeCompletionBackend> backend = std::make_shared<FakeCompletionBackend>();
};

// The message of the std::runtime_error that `action` throws, or "".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace qel::native::submission_test
