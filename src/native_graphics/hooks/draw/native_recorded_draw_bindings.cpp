/*
 * Decides where the world matrix of a queued group's instance goes and remembers the decision.
 * ResetRecordedDrawBindings picks the shader pair, looks up its registered binding sets and keeps
 * the group's present binding while its inputs are unchanged; otherwise DeriveQueuedWorldBinding
 * joins the material's unresolved matrix slot to the g_mWorld constant of both stages. A check
 * that fails there yields no binding rather than an error. The inputs remembered in
 * group.recordedBindings describe group.worldBinding, so the two have to change together.
 */
#include "native_graphics/hooks/draw/native_recorded_draw_bindings.h"

#include <string>

#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

const std::string kWorldName = "g_mWorld";

bool FilledPerInstance(std::uint32_t kind) {
  return kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::World) ||
         kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::WorldViewProjection);
}

// The set's world constant shares its storage with no other constant.
bool WorldStorageAlone(const ShaderBindings& set) {
  const auto world = set.Constants().find(kWorldName);
  if (world == set.Constants().end()) return false;
  const std::uint64_t begin = world->second.offset;
  const std::uint64_t end = begin + world->second.size;
  for (const auto& [name, constant] : set.Constants()) {
    if (name == kWorldName || constant.buffer != world->second.buffer || constant.size == 0) continue;
    const std::uint64_t first = constant.offset;
    // The ranges are half-open: a world at bytes 64 to 128 allows a constant that starts at 128,
    // while a 16-byte one at 112 fails, since 112 < 128 and 64 < 128.
    if (first < end && begin < first + constant.size) return false;
  }
  return true;
}

// A single four-register "g_mWorld" among the program's vertex parameters.
bool ProgramHasOneWorld(const NativeSceneMaterialProgram& program) {
  std::uint32_t worlds = 0;
  for (const NativeSceneVertexParameter& parameter : program.vertex_parameters) {
    if (parameter.name != kWorldName) continue;
    if (parameter.register_count != 4) return false;
    ++worlds;
  }
  return worlds == 1;
}

// Null for an unregistered shader, which DeriveQueuedWorldBinding turns into no binding. The
// pointer does not own the set.
const ShaderBindings* RegisteredSet(NativeResourceRegistries& registries, std::uint32_t shader) {
  const auto found = registries.shaders.find(shader);
  return found != registries.shaders.end() ? found->second.bindings.get() : nullptr;
}

}  // namespace

std::optional<NativeQueuedWorldSlot> FindUnresolvedWorldSlot(const NativeSceneMaterial& material) {
  std::optional<NativeQueuedWorldSlot> slot;
  const std::vector<NativeSceneConstantBuffer>& buffers = material.constants();
  for (std::uint32_t b = 0; b < buffers.size(); ++b) {
    for (std::uint32_t m = 0; m < buffers[b].matrices.size(); ++m) {
      if (!FilledPerInstance(buffers[b].matrices[m].kind)) continue;
      // Two candidates are ambiguous: a World in buffer 0 and a WorldViewProjection in buffer 1
      // give no slot, not the first one.
      if (slot) return std::nullopt;
      slot = NativeQueuedWorldSlot{b, m};
    }
  }
  return slot;
}

std::optional<NativeQueuedWorldBinding> DeriveQueuedWorldBinding(const NativeSceneMaterial* material,
                                                                 const NativeSceneMaterialProgram* program,
                                                                 const ShaderBindings* vertex,
                                                                 const ShaderBindings* pixel) {
  if (material == nullptr || vertex == nullptr || pixel == nullptr) return std::nullopt;
  const std::optional<NativeQueuedWorldSlot> slot = FindUnresolvedWorldSlot(*material);
  if (!slot) return std::nullopt;
  // A program is judged by its parameter list alone; the storage test runs on the two sets when
  // there is no program.
  if (program != nullptr ? !ProgramHasOneWorld(*program) : !WorldStorageAlone(*vertex) || !WorldStorageAlone(*pixel)) {
    return std::nullopt;
  }
  NativeQueuedWorldBinding binding{*slot, vertex->UploadGuestFloats(kWorldName), pixel->UploadGuestFloats(kWorldName),
                                   program != nullptr};
  // Four registers of 16 bytes make the 64 bytes of one 4x4 matrix. A different size in either
  // stage drops the binding for both.
  if (binding.vertex.constant.size != 64 || binding.pixel.constant.size != 64) return std::nullopt;
  if (binding.vertex.registers != 4 || binding.pixel.registers != 4) return std::nullopt;
  return binding;
}

void ResetRecordedDrawBindings(Bridge& bridge, NativeQueuedSceneGroup& group) {
  NativeRecordedDrawBindings& recorded = group.recordedBindings;
  // Cleared ahead of the early return, so a group that keeps its world binding still starts its
  // new instance with an empty material list.
  recorded.materials.clear();
  const NativeSceneMaterialProgram* program = group.groupMaterial ? group.groupMaterial->program.get() : nullptr;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const ShaderBindings* vertex = RegisteredSet(registries, program ? program->vertex_shader : group.vertexShaderKey);
  const ShaderBindings* pixel = RegisteredSet(registries, program ? program->pixel_shader : group.pixelShaderKey);
  // Most instances of a group share material and shaders: the binding
  // derived for the previous one still holds while its sets do.
  if (recorded.derivedFor == group.retainedMaterial && recorded.derivedProgram == program &&
      recorded.derivedVertex == vertex && recorded.derivedPixel == pixel &&
      (!group.worldBinding ||
       (group.worldBinding->vertex.owner == vertex->Owner() && group.worldBinding->pixel.owner == pixel->Owner()))) {
    // Having no binding is a remembered answer too and is not derived again. An existing one must
    // also match the sets' present owners; equal addresses are not enough.
    return;
  }
  group.worldBinding = DeriveQueuedWorldBinding(group.retainedMaterial.get(), program, vertex, pixel);
  // Stored after the derivation, so if that throws, the old inputs still describe the old binding.
  // derivedFor shares ownership of the material, so another material cannot appear at the same
  // address and pass for it.
  recorded.derivedFor = group.retainedMaterial;
  recorded.derivedProgram = program;
  recorded.derivedVertex = vertex;
  recorded.derivedPixel = pixel;
}

}  // namespace qel::native
