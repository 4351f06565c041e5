#pragma once

// A guest function table with stand-ins at the loading routines'
// addresses, guest memory the runtime's kernel state knows (so the
// overrides' guest reader accepts it), and the hook clock on a fake.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/loading/loading_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace qel::native::loading_test {

inline constexpr std::int64_t kMs = 1'000'000;
inline constexpr std::uint32_t kGuestArea = 0x40000000;
inline constexpr std::uint32_t kAreaSize = 0x10000;

struct FakeClock {
  static inline std::atomic<std::int64_t> now{1'000'000'000};
  static inline std::atomic<std::uint64_t> reads{0};
  static std::int64_t Read() {
    reads.fetch_add(1);
    return now.load();
  }
};

// What the stand-ins do and saw.
struct GuestCalls {
  enum class Throw { kNothing, kThreadExit, kHostError };
  static inline std::atomic<int> routines{0};
  static inline std::atomic<int> map_loads{0};
  // Each routine's time on the fake clock.
  static inline std::atomic<std::int64_t> duration_ns{0};
  // The map load calls this routine inside itself (0: none).
  static inline std::atomic<std::uint32_t> inside_map_load{0};
  static inline std::atomic<Throw> map_load_throws{Throw::kNothing};
  static inline std::atomic<std::uint32_t> depth_seen{0};
  static inline std::atomic<bool> presenter_seen{false};
  static void Reset() {
    routines = map_loads = 0;
    duration_ns = 0;
    inside_map_load = 0;
    map_load_throws = Throw::kNothing;
    depth_seen = 0;
    presenter_seen = false;
  }
};

inline void Routine(PPCContext&, std::uint8_t*) {
  ++GuestCalls::routines;
  GuestCalls::depth_seen = MapLoadDepthForTest();
  GuestCalls::presenter_seen = InLoadingPresenterForTest();
  FakeClock::now.fetch_add(GuestCalls::duration_ns.load());
}

inline void MapLoad(PPCContext& ctx, std::uint8_t* base) {
  ++GuestCalls::map_loads;
  GuestCalls::depth_seen = MapLoadDepthForTest();
  // The inner routine is looked up in the table like a guest call, and it moves the clock itself.
  // With duration_ns at 5 * kMs and a Routine address inside, the clock goes on by 5 ms, not 10.
  if (const std::uint32_t inner = GuestCalls::inside_map_load) {
    kuv::runtime::ResolveIndirectFunction(inner)(ctx, base);
  } else {
    FakeClock::now.fetch_add(GuestCalls::duration_ns.load());
  }
  // The throw comes after the count and the clock have moved, so a failing load still has a
  // duration to time.
  switch (GuestCalls::map_load_throws.load()) {
    case GuestCalls::Throw::kThreadExit:
      throw kuv::system::GuestThreadExit(7);
    case GuestCalls::Throw::kHostError:
      throw std::runtime_error("guest kernel stand-in failed");
    case GuestCalls::Throw::kNothing:
      break;
  }
}

inline std::vector<std::uint32_t> LoadingAddresses() {
  std::vector<std::uint32_t> addresses(kGuestMapBuildingAddresses.begin(), kGuestMapBuildingAddresses.end());
  addresses.insert(addresses.end(),
                   {kGuestMapLoadAddress, kGuestMissionBeginAddress, kGuestLoadRequestBeginAddress,
                    kGuestLoadRequestFinishAddress, kGuestLoadingPresenterAddress, kGuestResourceWorkerAddress,
                    kGuestMenuScriptDispatcherAddress, kGuestMissionScriptDispatcherAddress});
  return addresses;
}

inline kuv::PPCImageInfo LoadingTestImage() {
  // The image info is built from a bare pointer to these rows, so they are static and outlive the
  // call.
  static const std::vector<PPCFuncMapping> functions = [] {
    std::vector<PPCFuncMapping> list;
    for (const std::uint32_t address : LoadingAddresses()) {
      list.push_back({address, address == kGuestMapLoadAddress ? &MapLoad : &Routine});
    }
    list.push_back({0, nullptr});
    return list;
  }();
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(functions.data());
  return info;
}

class LoadingTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuestCalls::Reset();
    FakeClock::reads = 0;
    SetHookClockForTest(&FakeClock::Read);
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, LoadingTestImage()));
    memory.LookupHeap(kGuestArea)
        ->AllocFixed(kGuestArea, kAreaSize,
                     kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
    ASSERT_TRUE(InstallLoadingOverrides());
  }
  void TearDown() override {
    kuv::runtime::ShutdownFunctionTable();
    SetHookClockForTest(nullptr);
    FLAGS_qel_native_load_timings_storage_() = false;
    FLAGS_qel_native_load_trace_storage_() = false;
    ResetNativeOverridesStoppedForTest();
  }

  static void Options(bool load_timings, bool load_trace) {
    FLAGS_qel_native_load_timings_storage_() = load_timings;
    FLAGS_qel_native_load_trace_storage_() = load_trace;
  }
  // A call of the routine at `address` as translated code makes it.
  PPCContext Call(std::uint32_t address, PPCContext ctx = {}) {
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  // The thread is joined before the return, so the body may capture locals by reference. An
  // exception that leaves the body ends the process, as with any std::thread.
  template <typename Body>
  static void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
  }

  // The kernel state is built from the memory and the exports, so both are declared before it and
  // destroyed after it.
  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  kuv::system::KernelState kernel{nullptr, memory, exports};
};

}  // namespace qel::native::loading_test
