/*
 * Presents a Direct3D 11 shader reflection as the input signature meshes query, and bundles a
 * compiled shader's bytecode and signature into one view. The view borrows both; a callee that
 * needs the bytecode for longer calls retain_bytecode with bytecode_identity.
 */
#include "native_graphics/resources/native_reflected_shader_inputs.h"

#include <d3d11shader.h>

#include "native_graphics/shaders/native_compiled_shader.h"

namespace qel::native {
namespace {

std::shared_ptr<const void> RetainBlob(const void* identity) {
  // The identity must be the blob pointer that NativeMeshShaderOf stored. The reference added here
  // is the one the deleter releases, even if building the shared_ptr throws.
  auto* blob = static_cast<ID3DBlob*>(const_cast<void*>(identity));
  blob->AddRef();
  return std::shared_ptr<const void>(
      blob, [](const void* held) { static_cast<ID3DBlob*>(const_cast<void*>(held))->Release(); });
}

}  // namespace

bool NativeReflectedShaderInputs::ReadCount(std::uint32_t& count) const {
  D3D11_SHADER_DESC desc{};
  // Without a reflection, or when the call fails, count keeps its old value.
  if (!reflection_ || FAILED(reflection_->GetDesc(&desc))) return false;
  count = desc.InputParameters;
  return true;
}

bool NativeReflectedShaderInputs::ReadParameter(std::uint32_t index, NativeShaderInputParameter& parameter) const {
  D3D11_SIGNATURE_PARAMETER_DESC desc{};
  if (!reflection_ || FAILED(reflection_->GetInputParameterDesc(index, &desc))) return false;
  parameter.semantic_name = desc.SemanticName ? desc.SemanticName : "";
  parameter.semantic_index = desc.SemanticIndex;
  parameter.system_value = static_cast<std::uint32_t>(desc.SystemValueType);
  parameter.component_type = static_cast<std::uint32_t>(desc.ComponentType);
  parameter.mask = desc.Mask;
  parameter.read_write_mask = desc.ReadWriteMask;
  return true;
}

NativeMeshShader NativeMeshShaderOf(const NativeCompiledShader& shader, const NativeReflectedShaderInputs& inputs) {
  NativeMeshShader view;
  view.vertex = shader.stage == 0;
  view.entry_name = shader.entry_name;
  if (shader.bytecode) {
    view.bytecode_identity = shader.bytecode.Get();
    view.bytecode = NativeByteSpan(static_cast<const std::uint8_t*>(shader.bytecode->GetBufferPointer()),
                                   shader.bytecode->GetBufferSize());
    view.retain_bytecode = &RetainBlob;
  }
  // The address of inputs is stored, not a copy.
  if (shader.reflection) view.signature = &inputs;
  return view;
}

}  // namespace qel::native
