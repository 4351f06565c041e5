#pragma once

// A compiled vertex shader as meshes see it (Windows): its input signature
// read from its reflection.

#include "native_graphics/resources/native_mesh_shader.h"

struct ID3D11ShaderReflection;

namespace qel::native {

struct NativeCompiledShader;

class NativeReflectedShaderInputs final : public NativeShaderInputSignature {
 public:
  explicit NativeReflectedShaderInputs(ID3D11ShaderReflection* reflection) : reflection_(reflection) {}
  bool ReadCount(std::uint32_t& count) const override;
  bool ReadParameter(std::uint32_t index, NativeShaderInputParameter& parameter) const override;

 private:
  ID3D11ShaderReflection* reflection_ = nullptr;
};

// The view of `shader` for one call; `inputs` (made from the shader's
// reflection) must outlive it. No reflection: the view has no signature.
NativeMeshShader NativeMeshShaderOf(const NativeCompiledShader& shader, const NativeReflectedShaderInputs& inputs);

}  // namespace qel::native
