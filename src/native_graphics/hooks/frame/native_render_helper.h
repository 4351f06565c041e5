#pragma once

// The render helper override: per call it draws the guest frame one of
// three ways - the native full frame (mode 2), the native frame dispatch
// (mode 1: the guest helper's outer traversal and its 256-bucket routine as
// host code calling the guest's own callbacks in the guest's order) or the
// guest routine (mode 0) - and around all three prepares the thread's
// render-side view, runs the A/B and reuse-off alternations, and closes the
// timing and loop-trace scopes.

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/frame/native_engine_step_grant.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kRenderHelperAddress = 0x821A5080;
inline constexpr std::uint32_t kBucketRoutineAddress = 0x821A3BA0;

// Set per helper call and restored on its exit; read by scene, full-frame
// and registry code on the helper's thread.
struct NativeRenderHelperState {
  bool ab_native = true;
  bool reuse_off = false;
  // This helper renders a simulation step no helper has rendered yet.
  bool new_step = false;
  NativeEngineStepGrant step;
  std::uint64_t step_count = 0;
};
NativeRenderHelperState& ThisThreadRenderHelperState();

// The guest calls of one frame dispatch, on one shared context copy.
class NativeBucketDispatch final {
 public:
  NativeBucketDispatch(PPCContext& shared, const GuestReader& reader, std::uint8_t* base)
      : shared_(shared), reader_(reader), base_(base) {}

  // Sets r3, r4, r5, CTR and LR of the shared copy; the bucket routine runs
  // natively, every other target through the runtime's resolution.
  void Call(std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5, std::uint32_t return_address);

 private:
  void RunBuckets(std::uint32_t scene, std::uint32_t scratch);

  PPCContext& shared_;
  const GuestReader& reader_;
  std::uint8_t* base_;
};

// Installs the override; false (logged) when it has no slot. UI thread at
// start-up.
bool InstallNativeRenderHelper();

struct NativeRenderHelperCounters {
  std::atomic<std::uint64_t> not_full_frame{0};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> dispatch_frames{0};
};
NativeRenderHelperCounters& RenderHelperCounters();

// For tests: forgets the last seen tick, logged frames, warnings and the
// full frame's installation.
void ResetNativeRenderHelperForTest();

}  // namespace qel::native
