#pragma once

// The further posed models of a render object: weapons, vehicle weapons,
// components, and the mother ship's spheres drawn with one model each.

#include <cstdint>

#include "native_graphics/bridge/native_render_entry_rules.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/native_model_layout_capture.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;

inline constexpr std::uint32_t kNativeMaxWeapons = 32;
inline constexpr std::uint32_t kNativeMaxSphereRecords = 4096;

// One entry read: what the entry reader hands its parts.
struct NativeEntryRead {
  NativeRenderRegistry& registry;
  GuestPageCache& cache;
  std::uint64_t tick;
  std::uint32_t object;
  NativeRenderRecord& record;
  const GuestReader& reader;
  const NativeModelBufferSource& buffers;
  bool& ok;
  // The published entry of the object, or null.
  const NativeRenderEntry* previous = nullptr;
  NativeReadContinuity continuity;
};

// Appends one attachment to the registry's scratch entry.
void ReadNativeRenderAttachment(NativeEntryRead& read, std::uint32_t instance, std::uint32_t pose_vector);

// One matrix per sphere record of `object` into `spheres`.
void ReadNativeMotherSpheres(GuestPageCache& cache, std::uint32_t object, NativePoseList& spheres);

// Every attachment source of the object's class row, in order, then its
// mother spheres.
void ReadNativeRenderEntryAttachments(NativeEntryRead& read);

}  // namespace qel::native
