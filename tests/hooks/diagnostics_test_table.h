#pragma once

// A guest function table with stand-ins at the addresses the diagnostic
// overrides and the engine step seams take, set up for each test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/guest_test_image.h"

namespace qel::native::diagnostics_test {

// What the stand-ins saw.
struct GuestCalls {
  static inline std::atomic<int> step_dispatch{0};
  static inline std::atomic<int> between_frame{0};
  static inline std::atomic<int> render_helper{0};
  static inline std::atomic<int> helpers_seen_running{0};
  static inline std::atomic<int> waits{0};
  static inline std::atomic<int> registrations{0};
  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> decodes{0};
  static inline std::atomic<std::uint32_t> decoder_address{0};
  static void Reset() {
    // Assigning to an atomic yields the plain value, so the 0 passes from right to left through
    // the whole chain.
    step_dispatch = between_frame = render_helper = helpers_seen_running = waits = registrations = constructed =
        decodes = 0;
    decoder_address = 0;
  }
};

inline void StepDispatch(PPCContext&, std::uint8_t*) { ++GuestCalls::step_dispatch; }
inline void BetweenFrame(PPCContext&, std::uint8_t*) { ++GuestCalls::between_frame; }
inline void RenderHelper(PPCContext&, std::uint8_t*) {
  ++GuestCalls::render_helper;
  // Read while the guest body runs, so a count that the override raises only around the call is
  // visible here.
  GuestCalls::helpers_seen_running = RunningRenderHelpers().load();
}
inline void Wait(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::waits;
  ctx.r3.u64 = 0;
}
inline void Registration(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::registrations;
  ctx.r3.u64 = 0;
}
// r6 = where the decoder's address goes; the test put the decoder there.
inline void Construct(PPCContext& ctx, std::uint8_t* base) {
  ++GuestCalls::constructed;
  const std::uint32_t address = GuestCalls::decoder_address;
  std::uint8_t* holder = PPCHostAddress(base, ctx.r6.u32);
  // Guest memory is big-endian, so the highest byte goes first: 0x82010203 is stored as 82 01 02
  // 03.
  holder[0] = static_cast<std::uint8_t>(address >> 24);
  holder[1] = static_cast<std::uint8_t>(address >> 16);
  holder[2] = static_cast<std::uint8_t>(address >> 8);
  holder[3] = static_cast<std::uint8_t>(address);
  ctx.r3.u64 = 0;
}
inline void BeforeDecode(PPCContext& ctx, std::uint8_t*) {
  ++GuestCalls::decodes;
  ctx.r3.u64 = 0;
}

inline kuv::PPCImageInfo DiagnosticsTestImage() {
  // Static, so the mappings outlive this call. The entry with address 0 and a null function ends
  // the list.
  static const PPCFuncMapping kFunctions[] = {
      {0x821A4BA0, &StepDispatch}, {0x821A4DE8, &BetweenFrame},  {0x821A5080, &RenderHelper},
      {0x823C1108, &Construct},    {0x823C1F88, &BeforeDecode},  {0x8243A000, &Registration},
      {0x8243B230, &Wait},         {0, nullptr}};
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
  return info;
}

class DiagnosticsTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuestCalls::Reset();
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, DiagnosticsTestImage()));
  }
  void TearDown() override {
    kuv::runtime::ShutdownFunctionTable();
    // Flags hold for the whole process and would otherwise carry over into the next test.
    FLAGS_qel_native_hook_timings_storage_() = false;
    FLAGS_qel_native_load_trace_storage_() = false;
    FLAGS_qel_native_worker_callback_audit_storage_() = false;
    FLAGS_qel_native_mesh_watch_audit_storage_() = false;
  }

  // A call of the routine at `address` as translated code makes it.
  PPCContext Call(std::uint32_t address, PPCContext ctx = {}) {
    // The context is a copy, so the caller's own stays unchanged and register results must be read
    // from the return value.
    kuv::runtime::ResolveIndirectFunction(address)(ctx, memory.virtual_membase());
    return ctx;
  }
  template <typename Body>
  static void OnFreshThread(Body body) {
    // The join comes before the return, so a body may capture the test by pointer and its counters
    // are final afterwards. An exception that leaves the body ends the process.
    std::thread thread(body);
    thread.join();
  }

  kuv::memory::Memory memory;
};

}  // namespace qel::native::diagnostics_test
