#include "native_graphics/hooks/draw/native_queued_scene_group.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr const char* kReasonNames[kNativeBoundaryReasonCount] = {
    "original group",        "geometry setup", "material activation", "instance setup",
    "indexed draw",          "retirement allocation", "aliased constant", "state callback",
    "audit oracle",          "texture binding", "shader binding", "unsupported configuration"};

std::array<std::atomic<std::uint64_t>, kNativeBoundaryReasonCount> g_totals{};

struct CurrentGroup {
  NativeQueuedSceneGroup* group = nullptr;
};

}  // namespace

const char* NativeBoundaryReasonName(std::uint32_t reason) {
  if (reason >= kNativeBoundaryReasonCount) throw std::out_of_range("static group boundary reason out of range");
  return kReasonNames[reason];
}

NativeQueuedSceneGroup*& CurrentQueuedSceneGroup() {
  static kuv::thread::ThreadSlot<CurrentGroup> slot;
  return slot.Get().group;
}

void MarkNativeStaticGroupBoundary(NativeQueuedSceneGroup& group, std::uint32_t reason, bool reject) {
  const char* name = NativeBoundaryReasonName(reason);
  ++group.boundaryCounts[reason];
  group.boundaryMask |= 1u << reason;
  g_totals[reason].fetch_add(1, std::memory_order_relaxed);
  if (reject) throw std::runtime_error(std::string("static group compatibility boundary: ") + name);
}

std::uint64_t NativeStaticGroupBoundaryTotal(std::uint32_t reason) {
  return g_totals.at(reason).load(std::memory_order_relaxed);
}

void MarkCurrentGroupBoundary(std::uint32_t reason) {
  if (NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup()) {
    MarkNativeStaticGroupBoundary(*group, reason, FLAGS_qel_native_scene_reject_compatibility_storage_());
  }
}

}  // namespace qel::native
