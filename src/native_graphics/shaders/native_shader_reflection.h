#pragma once

// The part of a shader stage's reflection that binding sets read. Windows
// wraps ID3D11ShaderReflection; native tests build one from tables, which
// also covers shapes the compiler under Wine cannot produce. Numbers keep
// the Direct3D enumeration values so both sides agree without translation.

#include <cstdint>
#include <string>

namespace qel::native {

// D3D_SHADER_INPUT_TYPE
inline constexpr std::uint32_t kReflectedConstantBuffer = 0;
inline constexpr std::uint32_t kReflectedTexture = 2;
inline constexpr std::uint32_t kReflectedSampler = 3;

// D3D_SHADER_VARIABLE_CLASS
inline constexpr std::uint32_t kClassScalar = 0;
inline constexpr std::uint32_t kClassVector = 1;
inline constexpr std::uint32_t kClassMatrixRows = 2;
inline constexpr std::uint32_t kClassMatrixColumns = 3;
inline constexpr std::uint32_t kClassStruct = 5;

// D3D_SHADER_VARIABLE_TYPE
inline constexpr std::uint32_t kTypeBool = 1;
inline constexpr std::uint32_t kTypeInt = 2;
inline constexpr std::uint32_t kTypeFloat = 3;

// D3D_SVF_USED
inline constexpr std::uint32_t kVariableUsed = 2;

// D3D_NAME values the linkage check passes over.
inline constexpr std::uint32_t kSystemPrimitiveId = 7;
inline constexpr std::uint32_t kSystemIsFrontFace = 9;
inline constexpr std::uint32_t kSystemSampleIndex = 10;
inline constexpr std::uint32_t kSystemCoverage = 23;

struct ReflectedShaderCounts {
  std::uint32_t bound_resources = 0;
  std::uint32_t input_parameters = 0;
  std::uint32_t output_parameters = 0;
};

struct ReflectedResource {
  std::string name;
  std::uint32_t type = 0;
  std::uint32_t bind_point = 0;
  std::uint32_t bind_count = 1;
};

struct ReflectedBuffer {
  std::uint32_t size = 0;
  std::uint32_t variables = 0;
};

struct ReflectedConstantType {
  std::uint32_t klass = 0;
  std::uint32_t type = 0;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t elements = 0;
  std::uint32_t members = 0;
  std::uint32_t offset = 0;
  const char* name = nullptr;  // owned by the reflection
};

struct ReflectedVariable {
  std::string name;
  std::uint32_t start_offset = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
  const void* default_value = nullptr;  // `size` bytes, owned by the reflection
};

struct ReflectedParameter {
  std::string semantic_name;
  std::uint32_t semantic_index = 0;
  std::uint32_t reg = 0;
  std::uint32_t system_value = 0;
  std::uint32_t component_type = 0;
  std::uint8_t mask = 0;
  std::uint8_t read_write_mask = 0;  // inputs: components read; outputs: components never written
};

// Every query answers false when the reflection cannot give the record.
class NativeShaderReflection {
 public:
  virtual ~NativeShaderReflection() = default;
  virtual bool Describe(ReflectedShaderCounts& counts) const = 0;
  virtual bool Resource(std::uint32_t index, ReflectedResource& resource) const = 0;
  virtual bool Buffer(const std::string& buffer, ReflectedBuffer& desc) const = 0;
  virtual bool Variable(const std::string& buffer, std::uint32_t index, ReflectedVariable& variable) const = 0;
  virtual bool VariableType(const std::string& buffer, std::uint32_t index, ReflectedConstantType& type) const = 0;
  virtual bool Input(std::uint32_t index, ReflectedParameter& parameter) const = 0;
  virtual bool Output(std::uint32_t index, ReflectedParameter& parameter) const = 0;
};

// What the linkage check needs of one stage.
struct NativeShaderStageView {
  std::uint8_t stage = 0;  // 0 vertex, 1 pixel
  const std::string* entry_name = nullptr;
  const NativeShaderReflection* reflection = nullptr;
};

// Throws "native shader varying mismatch: …" when the pixel stage reads an
// input the vertex stage does not write compatibly.
void CheckShaderStageLinkage(const NativeShaderStageView& vertex, const NativeShaderStageView& pixel);

}  // namespace qel::native
