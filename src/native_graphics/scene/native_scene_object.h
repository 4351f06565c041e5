#pragma once

// A retained scene object: a retained draw, an interned material and a
// world transform; and the immutable instance of it that snapshots and
// publications hand to the render side.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/scene/native_scene_material.h"

namespace qel::native {

using NativeSceneMatrix = std::array<float, 16>;

struct NativeSceneBounds {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

struct NativeSceneObjectDesc {
  std::shared_ptr<const NativeRetainedDraw> geometry;
  NativeSceneMaterialRef material;
  // Row-major; the translation is in elements 12 to 14.
  NativeSceneMatrix world{};
  std::optional<NativeSceneBounds> bounds;
  std::uint64_t order = 0;
  bool visible = true;
};

// Immutable once made; a changed object gets a new instance.
struct NativeSceneInstance {
  std::uint64_t key = 0;
  // The simulation tick it was built for; 0 for immediate instances.
  std::uint64_t tick = 0;
  NativeSceneObjectDesc desc;
  NativeSceneMatrix previous_world{};
};

using NativeSceneInstanceRef = std::shared_ptr<const NativeSceneInstance>;

// Float comparisons: NaN never equal, +0 equal to -0.
bool SameNativeSceneMatrix(const NativeSceneMatrix& a, const NativeSceneMatrix& b);
// Same geometry and material objects, equal world, bounds, order and visibility.
bool SameNativeSceneInstance(const NativeSceneObjectDesc& a, const NativeSceneObjectDesc& b);

}  // namespace qel::native
