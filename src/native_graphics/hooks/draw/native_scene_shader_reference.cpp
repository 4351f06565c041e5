/*
 * Takes a private copy of a binding set's compiled shader on Windows and hands out byte views, the
 * world slot and a reflection callback that all rest on that one shared copy. Elsewhere only the
 * bytecode identity is filled in and the other fields keep their defaults.
 */
#include "native_graphics/hooks/draw/native_scene_shader_reference.h"

#include <memory>

namespace qel::native {

#ifdef _WIN32
namespace {

// The compiled objects the reference keeps alive (COM references).
struct CompiledCopy {
  NativeCompiledShader shader;
};

NativeCompiledShader Copy(const NativeCompiledShader& source) {
  NativeCompiledShader copy;
  copy.stage = source.stage;
  copy.entry_name = source.entry_name;
  copy.profile = source.profile;
  copy.source_hash = source.source_hash;
  copy.source_length = source.source_length;
  copy.bytecode = source.bytecode;
  copy.reflection = source.reflection;
  copy.vertex_shader = source.vertex_shader;
  copy.pixel_shader = source.pixel_shader;
  copy.instanced_bytecode = source.instanced_bytecode;
  copy.world_buffer_slot = source.world_buffer_slot;
  copy.world_offset = source.world_offset;
  return copy;
}

// A missing blob, such as an absent instancing companion, gives an empty span. Otherwise the span
// only borrows the blob's memory and is valid while something still holds the blob.
std::span<const std::uint8_t> BlobBytes(ID3DBlob* blob) {
  if (blob == nullptr) return {};
  return {static_cast<const std::uint8_t*>(blob->GetBufferPointer()), blob->GetBufferSize()};
}

}  // namespace

NativeSceneShaderReference NativeSceneShaderReferenceOf(const ShaderBindings& bindings) {
  auto kept = std::make_shared<CompiledCopy>(CompiledCopy{Copy(bindings.Shader())});
  NativeSceneShaderReference reference;
  reference.identity = bindings.BytecodeIdentity();
  reference.bytecode = BlobBytes(kept->shader.bytecode.Get());
  reference.instanced_bytecode = BlobBytes(kept->shader.instanced_bytecode.Get());
  reference.world_slot = kept->shader.world_buffer_slot;
  reference.world_offset = kept->shader.world_offset;
  // Each call passes on a new copy, so the kept shader stays intact for later calls. The lambda
  // shares ownership of it and works even after the reference itself is gone.
  reference.reflect = [kept] { return ReflectNativeShaderBindings(nullptr, Copy(kept->shader)); };
  reference.keep = kept;
  return reference;
}
#else
NativeSceneShaderReference NativeSceneShaderReferenceOf(const ShaderBindings& bindings) {
  NativeSceneShaderReference reference;
  reference.identity = bindings.BytecodeIdentity();
  return reference;
}
#endif

}  // namespace qel::native
