#pragma once

// The guest's walk of a map-effect list, 0x820B35A0 (r4 list, r5 passed to
// each dispatch as r4): every object goes to the depth-bucket dispatch
// 0x821C0C00. The override can tally the list first (the census) and can
// walk it as host code in native frames, each object still going through
// the dispatch's table entry.

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestMapEffectListWalkAddress = 0x820B35A0;
// Where the guest loop's dispatch call returns.
inline constexpr std::uint32_t kMapEffectDispatchReturn = 0x820B35E4;
inline constexpr std::uint32_t kMapEffectWalkFrame = 0x70;
// The native walk ends after this many nodes, like the census.
inline constexpr std::uint32_t kNativeMapEffectWalkLimit = 0x100000;

class OverrideCall;

// The host form of the guest loop on `ctx`: a failure before the first
// dispatch throws, leaving guest memory and `ctx` as they were; a later one
// (a bad node, a node seen before, the node limit) ends the walk as the
// guest loop ends, counted and logged. `call`, when given, is marked guest
// visible before the first store. The number of objects dispatched.
std::uint64_t WalkMapEffectListNatively(PPCContext& ctx, std::uint8_t* base, OverrideCall* call = nullptr);

void sub_820B35A0(PPCContext& ctx, std::uint8_t* base);
bool InstallMapEffectListOverride();

// The walks of either loop, logged as "Native map-effect walks: ..." at
// the first walk and every power of two.
struct NativeMapEffectWalkCounters {
  std::atomic<std::uint64_t> native_walks{0};
  std::atomic<std::uint64_t> guest_walks{0};
  std::atomic<std::uint64_t> dispatched{0};
  // Walks ended early: a bad node, a cycle or the node limit.
  std::atomic<std::uint64_t> ended{0};
};
NativeMapEffectWalkCounters& MapEffectWalkCounters();

// For tests.
void ResetMapEffectListOverrideForTest();

}  // namespace qel::native
