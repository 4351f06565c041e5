#pragma once

// What mesh construction and the mesh cache need of a compiled vertex
// shader: its identity, bytecode, entry name and input signature. On Windows
// it is filled from a NativeCompiledShader and its reflection
// (native_reflected_shader_inputs.h); native tests fill it by hand.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// One input parameter of a shader's input signature, as reflection gives it.
struct NativeShaderInputParameter {
  std::string semantic_name;
  std::uint32_t semantic_index = 0;
  std::uint32_t system_value = 0;    // 0 = none
  std::uint32_t component_type = 0;  // 1 u32, 2 i32, 3 f32
  std::uint32_t mask = 0;
  std::uint32_t read_write_mask = 0;
};

// A shader's input signature. Either call may fail (false), as a reflection
// whose description or parameter cannot be read does.
class NativeShaderInputSignature {
 public:
  virtual ~NativeShaderInputSignature() = default;
  virtual bool ReadCount(std::uint32_t& count) const = 0;
  virtual bool ReadParameter(std::uint32_t index, NativeShaderInputParameter& parameter) const = 0;
};

// A signature held as a list; `readable` false models an unreadable
// description, `unreadable_index` one parameter that cannot be read.
class NativeListedShaderInputs final : public NativeShaderInputSignature {
 public:
  NativeListedShaderInputs() = default;
  explicit NativeListedShaderInputs(std::vector<NativeShaderInputParameter> inputs) : parameters(std::move(inputs)) {}
  bool ReadCount(std::uint32_t& count) const override;
  bool ReadParameter(std::uint32_t index, NativeShaderInputParameter& parameter) const override;

  std::vector<NativeShaderInputParameter> parameters;
  bool readable = true;
  std::int64_t unreadable_index = -1;
};

// A non-owning view for one call. `bytecode_identity` names the bytecode
// object (the ID3DBlob on Windows); entries of the mesh cache compare it and
// keep the object alive through `retain_bytecode` when it is set.
struct NativeMeshShader {
  bool vertex = false;
  std::string_view entry_name;
  const void* bytecode_identity = nullptr;
  NativeByteSpan bytecode;
  const NativeShaderInputSignature* signature = nullptr;  // null: no reflection
  std::shared_ptr<const void> (*retain_bytecode)(const void* identity) = nullptr;
};

}  // namespace qel::native
