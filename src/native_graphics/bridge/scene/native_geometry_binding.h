#pragma once

// The buffer binding of a guest indexed draw: the native scene's cached
// geometry for its (vertex buffer, index buffer) pair, each side with the
// guest buffer object that owns it and the draw's byte offset into it. The
// binding holds shared references to both sides' bytes, so it outlives the
// cache's next change. Hub mutex taken inside; guest threads.

#include <cstdint>
#include <optional>

#include "native_graphics/bridge/scene/native_geometry_lookups.h"

namespace qel::native {

// A guest buffer record as the draw names it: the buffer object (the key
// of its geometry registration), its data's physical range, the draw's
// offset into that range and the bytes the draw would reuse.
struct NativeGuestGeometryRecord {
  std::uint32_t owner = 0;
  std::uint32_t physical = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  NativeGeometryBytes candidate;
};

struct NativeGeometryBindingSide {
  std::uint32_t owner = 0;
  std::uint32_t offset = 0;
  std::uint64_t identity = 0;
  std::uint64_t revision = 0;
  NativeGeometryBytes bytes;
};

struct NativeGeometryBinding {
  NativeGeometryBindingSide vertex;
  NativeGeometryBindingSide index;
};

// Empty unless the cache answers for both buffers without a comparison
// (FindCachedNativeGeometryBuffers) and each offset lies inside its bytes.
std::optional<NativeGeometryBinding> FindNativeGeometryBinding(NativeWriteSubscriptionHub& hub,
                                                              const NativeGuestGeometryRecord& vertex,
                                                              const NativeGuestGeometryRecord& index,
                                                              const NativeGeometryVerifyPolicy& policy);

}  // namespace qel::native
