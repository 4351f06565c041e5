#pragma once

// One queued static-world group while the guest thread draws it, reached
// through the thread's current group, and the compatibility boundaries the
// hooks count on it.

#include <array>
#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kNativeBoundaryReasonCount = 12;

enum NativeBoundaryReason : std::uint32_t {
  kBoundaryOriginalGroup = 0,
  kBoundaryGeometrySetup,
  kBoundaryMaterialActivation,
  kBoundaryInstanceSetup,
  kBoundaryIndexedDraw,
  kBoundaryRetirementAllocation,
  kBoundaryAliasedConstant,
  kBoundaryStateCallback,
  kBoundaryAuditOracle,
  kBoundaryTextureBinding,
  kBoundaryShaderBinding,
  kBoundaryUnsupportedConfiguration,
};

// "original group", "geometry setup", ...; throws std::out_of_range above 11.
const char* NativeBoundaryReasonName(std::uint32_t reason);

struct NativeQueuedSceneGroup {
  std::array<std::uint64_t, kNativeBoundaryReasonCount> boundaryCounts{};
  std::uint64_t recordedBatches = 0;
  std::uint32_t boundaryMask = 0;
  bool completed = false;
  bool failed = false;
  bool materialHandoffPending = false;
  bool instanceRestorePending = false;
  bool incompatible = true;
  bool nativeMaterial = false;
  bool allNative = true;
  std::uint32_t guestMaterial = 0;
};

// The group the calling thread draws, or null.
NativeQueuedSceneGroup*& CurrentQueuedSceneGroup();

// Counts `reason` on the group (and process-wide); with `reject` then
// throws "static group compatibility boundary: " and the reason's name.
// A reason above 11 throws std::out_of_range before anything is counted.
void MarkNativeStaticGroupBoundary(NativeQueuedSceneGroup& group, std::uint32_t reason, bool reject);
// The process-wide count of a reason.
std::uint64_t NativeStaticGroupBoundaryTotal(std::uint32_t reason);

// Marks `reason` on the thread's current group when there is one, with
// qel_native_scene_reject_compatibility as the reject switch.
void MarkCurrentGroupBoundary(std::uint32_t reason);

}  // namespace qel::native
