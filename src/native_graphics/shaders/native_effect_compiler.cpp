/*
 * Wraps the bytecode of one effect entry in a blob, reflects it and, if a device is given, creates
 * the shader object for its stage. The bytecode step does the rewriting, caching and compiling;
 * its exceptions pass straight through.
 */
#include "native_graphics/shaders/native_effect_compiler.h"

#include <d3dcompiler.h>

#include <span>
#include <stdexcept>

#include "native_graphics/shaders/native_effect_bytecode.h"
#include "native_graphics/shaders/native_shader_blob.h"

namespace qel::native {

NativeCompiledShader CompileGuestEffect(ID3D11Device* device, const Effect& effect, const GuestShaderEntry& entry,
                                        const std::filesystem::path& effect_path, bool reversed_depth) {
  NativeCompiledShader shader;
  shader.stage = entry.stage;
  shader.entry_name = entry.name;
  shader.profile = entry.profile;
  const NativeEffectBytecode compiled = CompileGuestEffectBytecode(effect, entry, effect_path, reversed_depth);
  shader.source_hash = compiled.source_hash;
  shader.source_length = compiled.source_length;
  shader.bytecode = CreateShaderBlob(std::span<const std::uint8_t>(*compiled.bytes));

  // Points into the blob held by shader.bytecode, so it stays valid for both the reflection and
  // the device call.
  const void* code = shader.bytecode->GetBufferPointer();
  const SIZE_T size = shader.bytecode->GetBufferSize();
  // Runs without a device too, so a caller passing null still gets bytecode and reflection.
  if (FAILED(D3DReflect(code, size, IID_ID3D11ShaderReflection,
                        reinterpret_cast<void**>(shader.reflection.GetAddressOf())))) {
    throw std::runtime_error("native shader reflection failed: " + entry.name);
  }
  if (device) {
    // Only the pointer for the entry's stage is filled; the other stays unset. A failure throws,
    // and the partly filled result is released.
    const HRESULT made = entry.stage == 1 ? device->CreatePixelShader(code, size, nullptr, &shader.pixel_shader)
                                          : device->CreateVertexShader(code, size, nullptr, &shader.vertex_shader);
    if (FAILED(made)) throw std::runtime_error("native shader creation failed: " + entry.name);
  }
  return shader;
}

NativeCompiledShader CompileGuestEffectEntry(ID3D11Device* device, const Effect& effect,
                                             const GuestShaderEntry& entry,
                                             const std::filesystem::path& effect_path, bool reversed_depth) {
  return CompileGuestEffect(device, effect, entry, effect_path, reversed_depth);
}

}  // namespace qel::native
