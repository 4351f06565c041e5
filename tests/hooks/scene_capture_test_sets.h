/*
 * Builds the ShaderBindings of one stage from a fake reflection table and keeps a pointer to that
 * reflection, so that a test can change its later answers without building a new set. A test takes
 * a table from VertexTable or PixelTable, gives it to MakeTestSet and then uploads values with
 * SetMatrix and SetVector. Both encode floats as big-endian guest words, the form
 * UploadGuestConstants is given here.
 */
#pragma once

// Binding sets over table reflections for the scene capture and binding
// tests: a vertex stage with world, view (column-major) and projection, a
// pixel stage with a tint, one texture and its sampler. The reflection's
// queries can be made to fail after the set is built.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native::test {

// Forwards each query to the table. Describe, Buffer and Variable also need their flag; with the
// flag off the table is not asked and the output argument stays as it was. The table is public so
// that tests can edit single entries in place.
class KnobReflection final : public NativeShaderReflection {
 public:
  explicit KnobReflection(FakeShaderReflection table) : table(std::move(table)) {}
  bool Describe(ReflectedShaderCounts& counts) const override { return describe && table.Describe(counts); }
  bool Resource(std::uint32_t index, ReflectedResource& resource) const override {
    return table.Resource(index, resource);
  }
  bool Buffer(const std::string& name, ReflectedBuffer& desc) const override {
    return buffer && table.Buffer(name, desc);
  }
  bool Variable(const std::string& name, std::uint32_t index, ReflectedVariable& variable) const override {
    return variable_ok && table.Variable(name, index, variable);
  }
  bool VariableType(const std::string& name, std::uint32_t index, ReflectedConstantType& type) const override {
    return table.VariableType(name, index, type);
  }
  bool Input(std::uint32_t index, ReflectedParameter& parameter) const override { return table.Input(index, parameter); }
  bool Output(std::uint32_t index, ReflectedParameter& parameter) const override {
    return table.Output(index, parameter);
  }

  FakeShaderReflection table;
  bool describe = true;
  bool buffer = true;
  bool variable_ok = true;
};

// The bindings own the reflection, and knobs only points into it, so knobs is valid no longer than
// bindings.
struct TestSet {
  std::unique_ptr<ShaderBindings> bindings;
  KnobReflection* knobs = nullptr;
};

inline TestSet MakeTestSet(std::uint8_t stage, const FakeShaderReflection& table) {
  auto reflection = std::make_unique<KnobReflection>(table);
  // Taken before the move below, which leaves the unique_ptr empty.
  KnobReflection* knobs = reflection.get();
  return {std::make_unique<ShaderBindings>(stage, stage == 0 ? "VS" : "PS", std::move(reflection)), knobs};
}

// A plain 4x4 float matrix of 64 bytes, so neighbours in a buffer lie 64 apart. Row-major unless
// told otherwise.
inline FakeVariable Matrix(const std::string& name, std::uint32_t offset, std::uint32_t klass = kClassMatrixRows) {
  return FloatVariable(name, offset, 64, klass, 4, 4);
}
// Clears the flags in its own copy; name, offset and size stay, so the variable still takes up its
// place in the buffer.
inline FakeVariable Unused(FakeVariable variable) {
  variable.variable.flags = 0;
  return variable;
}

// The vertex table: g_mWorld at 0, g_mView (column-major) at 64,
// g_mProjection at 128, g_LightVector at 192, in a 320-byte buffer.
inline FakeShaderReflection VertexTable(std::vector<FakeVariable> variables = {
                                            Matrix("g_mWorld", 0), Matrix("g_mView", 64, kClassMatrixColumns),
                                            Matrix("g_mProjection", 128),
                                            FloatVariable("g_LightVector", 192, 16, kClassVector, 1, 4)}) {
  FakeShaderReflection table;
  table.AddBuffer("cb0", 0, 320, std::move(variables));
  return table;
}

inline FakeShaderReflection PixelTable(std::vector<FakeVariable> variables = {
                                           FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)}) {
  FakeShaderReflection table;
  // The 80 bytes just hold a matrix at 0 and a 16-byte vector at 64, which some tests use in place
  // of the default tint.
  table.AddBuffer("cb0", 0, 80, std::move(variables));
  table.AddTexture("g_Texture", 0).AddSampler("g_Texture", 0);
  return table;
}

// Writes the logical matrix (row by row) whatever the constant's layout.
inline void SetMatrix(ShaderBindings& set, const std::string& name, const std::array<float, 16>& logical) {
  // Throws if the set has no constant of that name.
  const ShaderBindings::Constant& constant = set.Constants().at(name);
  std::uint8_t bytes[64];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // For a column-major constant logical[12] goes to word 3, for a row-major one to word 12.
      const float value = constant.klass == kClassMatrixColumns ? logical[4 * c + r] : logical[4 * r + c];
      kuv::StoreBE32(bytes + 4 * (4 * r + c), std::bit_cast<std::uint32_t>(value));
    }
  }
  set.UploadGuestConstants(name, bytes);
}

inline void SetVector(ShaderBindings& set, const std::string& name, const std::array<float, 4>& value) {
  std::uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) kuv::StoreBE32(bytes + 4 * i, std::bit_cast<std::uint32_t>(value[i]));
  set.UploadGuestConstants(name, bytes);
}

// Sixteen different values, so a transposed or shifted matrix cannot pass for the right one:
// Sequence(100) runs from 100 to 115.
inline std::array<float, 16> Sequence(float first) {
  std::array<float, 16> m{};
  for (int i = 0; i < 16; ++i) m[i] = first + static_cast<float>(i);
  return m;
}

}  // namespace qel::native::test
