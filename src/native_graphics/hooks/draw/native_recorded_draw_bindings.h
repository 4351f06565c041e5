#pragma once

// Where a queued group's instance world goes: the one binding of its
// material that only an instance fills, and the world constant of its
// shader pair that holds the same four registers in both stages. Derived
// again whenever the group takes a new instance, so a draw recorded later
// never reuses a binding of the group's previous material.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

struct Bridge;
struct NativeQueuedSceneGroup;
struct NativeSceneMaterialProgram;

// A matrix binding of a material: its constant buffer and its place in
// that buffer's matrix list.
struct NativeQueuedWorldSlot {
  std::uint32_t buffer = 0;
  std::uint32_t matrix = 0;
  bool operator==(const NativeQueuedWorldSlot&) const = default;
};

struct NativeQueuedWorldBinding {
  NativeQueuedWorldSlot slot;
  // "g_mWorld" packed for the vertex and the pixel stage, 64 bytes each.
  ShaderBindings::ConstantHandle vertex;
  ShaderBindings::ConstantHandle pixel;
  // Taken from the published program's world parameter, else from the
  // binding sets' own constant.
  bool published = false;
};

// What the group's draws were recorded with since its last instance.
struct NativeRecordedDrawBindings {
  std::vector<NativeSceneMaterialRef> materials;
  std::shared_ptr<const NativeSceneMaterial> derivedFor;
  const NativeSceneMaterialProgram* derivedProgram = nullptr;
  const ShaderBindings* derivedVertex = nullptr;
  const ShaderBindings* derivedPixel = nullptr;
};

// The material's one binding an instance must fill (a world or
// world-view-projection matrix), or none when it has none or several.
std::optional<NativeQueuedWorldSlot> FindUnresolvedWorldSlot(const NativeSceneMaterial& material);

// The world binding of `material` over the pair's binding sets: with a
// program, its single four-register "g_mWorld" parameter; without one,
// the sets' "g_mWorld" whose storage overlaps no other constant. Either
// way 64 bytes in both stages, else none. Throws what UploadGuestFloats
// throws for a malformed constant.
std::optional<NativeQueuedWorldBinding> DeriveQueuedWorldBinding(const NativeSceneMaterial* material,
                                                                 const NativeSceneMaterialProgram* program,
                                                                 const ShaderBindings* vertex,
                                                                 const ShaderBindings* pixel);

// Clears the group's recorded bindings and derives its world binding again
// from its current material and shader pair (the program's, else the
// group's active pair). Caller holds the bridge mutex.
void ResetRecordedDrawBindings(Bridge& bridge, NativeQueuedSceneGroup& group);

}  // namespace qel::native
