#pragma once

// The override of the guest's utility draw (0x821FD8F8): a small vertex
// list drawn straight from guest memory with the device's current shaders,
// declaration and render state (interface brushes, text, movies, utility
// primitives, post quads). Under the bridge locks the draw is offered to
// the native paths in a fixed order; then the guest body runs: the host
// form without the guest's packets when the native host is on, else the
// translated routine.

#include <cstdint>
#include <optional>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_utility_pair_cache.h"
#include "native_graphics/materials/native_render_state_ownership.h"

namespace qel::native {

struct Bridge;

inline constexpr std::uint32_t kGuestUtilityDrawRoutine = 0x821FD8F8;

struct NativeUtilityDrawArgs {
  std::uint32_t device = 0;
  std::uint32_t primitive = 0;
  std::uint32_t count = 0;
  std::uint32_t vertices = 0;
  std::uint32_t stride = 0;
  std::uint32_t caller = 0;
};
NativeUtilityDrawArgs ReadUtilityDrawArgs(const PPCContext& ctx);

// One draw while the paths are offered it. Under the bridge gate and
// mutex, on the guest thread that drew.
class NativeUtilityDrawCall final {
 public:
  NativeUtilityDrawCall(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base);

  Bridge& bridge() { return bridge_; }
  const PPCContext& ctx() const { return ctx_; }
  std::uint8_t* base() const { return base_; }
  const NativeUtilityDrawArgs& args() const { return args_; }

  // The device's published shader pair, fetched on first use; throws
  // "native shader pair not published" or "invalid map<K, T> key".
  const NativeShaderPairAddresses& Pair();
  // The pair's classification, resolved on first use.
  const UtilityPairClassification& Classification();

  std::uint32_t scene_owner = 0;   // the open native scene, 0 for none
  std::uint32_t output_owner = 0;  // the scene whose ordinary output was drawn
  std::uint32_t target = 0;        // the active guest render target, 0 for none
  // Set by a path: it recognised the draw (no later path is offered it),
  // and the draw was recorded natively.
  bool claimed = false;
  bool submitted = false;

 private:
  Bridge& bridge_;
  const PPCContext& ctx_;
  std::uint8_t* base_;
  NativeUtilityDrawArgs args_;
  std::optional<NativeShaderPairAddresses> pair_;
  const UtilityPairClassification* classification_ = nullptr;
};

// A native path: claims and submits through the call.
using NativeUtilityDrawPath = void (*)(NativeUtilityDrawCall& call);

// The paths in dispatch order; an empty one is not offered the draw.
struct NativeUtilityDrawPaths {
  NativeUtilityDrawPath movie = nullptr;
  NativeUtilityDrawPath xui = nullptr;
  NativeUtilityDrawPath font = nullptr;
  NativeUtilityDrawPath utility3d = nullptr;
  NativeUtilityDrawPath utility2d = nullptr;
  // The rest of the tail: the post passes and the coverage.
  NativeUtilityDrawPath post = nullptr;
};
// Set at start-up, before the override is installed.
NativeUtilityDrawPaths& UtilityDrawPaths();

// The draw's native part: the locks, then each path in order. Paths fail
// inside their own guard. Guest thread.
void RunNativeUtilitySection(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base);

void sub_821FD8F8(PPCContext& ctx, std::uint8_t* base);
// False when the address has another owner or no table slot.
bool InstallUtilityDrawOverride();

struct NativeUtilityDrawCounters {
  std::uint64_t draws = 0;
  std::uint64_t claimed = 0;
  std::uint64_t submitted = 0;
  std::uint64_t xui_submitted = 0;
  std::uint64_t font_submitted = 0;
  std::uint64_t movie_submitted = 0;
  std::uint64_t xui_failures = 0;
  std::uint64_t font_failures = 0;
  std::uint64_t movie_failures = 0;
  std::uint64_t utility3d_submitted = 0;
  std::uint64_t utility2d_submitted = 0;
  std::uint64_t post_submitted = 0;
  std::uint64_t utility3d_failures = 0;
  std::uint64_t utility2d_failures = 0;
};
// Under the bridge mutex.
const NativeUtilityDrawCounters& UtilityDrawCountersLocked();
const UtilityPairClassificationCache& UtilityPairCacheLocked();
void ResetUtilityDrawForTest();

}  // namespace qel::native
