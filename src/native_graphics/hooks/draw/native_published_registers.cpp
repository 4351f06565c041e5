/*
 * Finds or builds the plan that pairs each named register range of a program with the upload
 * constants of that name in a vertex shader's two binding sets, and keeps it in the shader. A hit
 * returns at once, while a miss builds the whole plan before the cache is touched, so a throw part
 * way caches nothing.
 */
#include "native_graphics/hooks/draw/native_published_registers.h"

#include <stdexcept>

namespace qel::native {

std::shared_ptr<const NativeVertexParameterPlan>& PublishedVertexParameterBindings(
    RegisteredShader& vertex, std::shared_ptr<const NativeVertexParameterPlan>& out,
    const std::shared_ptr<const NativeSceneMaterialProgram>& program) {
  const std::weak_ptr<const void> identity = program;
  if (const auto found = vertex.published_registers.find(identity); found != vertex.published_registers.end()) {
    out = std::static_pointer_cast<const NativeVertexParameterPlan>(found->second);
    return out;
  }
  if (!vertex.reversed_bindings) throw std::runtime_error("published vertex parameters have no reversed shader");
  auto bindings = std::make_shared<NativeVertexParameterPlan>();
  for (const NativeSceneVertexParameter& range : program->vertex_parameters) {
    // Testing the index first keeps the unsigned subtraction from wrapping. Index 250 with count 6
    // passes, ending exactly at 256, while count 7 throws.
    if (range.register_index > 256 || range.register_count > 256 - range.register_index) {
      throw std::runtime_error("invalid published activation register range");
    }
    bindings->entries.push_back({range.name, range.register_index, range.register_count,
                                 vertex.bindings->UploadGuestFloats(range.name),
                                 vertex.reversed_bindings->UploadGuestFloats(range.name)});
  }
  std::erase_if(vertex.published_registers, [](const auto& entry) { return entry.first.expired(); });
  vertex.published_registers.emplace(identity, bindings);
  // The cache already holds its own reference, so the caller and the shader share one plan.
  out = std::move(bindings);
  return out;
}

}  // namespace qel::native
