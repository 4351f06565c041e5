/*
 * Answers shader reflection queries from tables a test fills in. The Add methods chain and
 * register resources, while input and output parameters are put straight into their public
 * vectors. A consumer asks Describe for the counts, walks resources and parameters by index, and
 * looks up constant buffers by name. Every query returns false for something not in the tables and
 * then leaves its output argument untouched.
 */
#pragma once

// A reflection built from tables, for shapes the compiler cannot produce
// here and for the reflection's own failures.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/shaders/native_shader_reflection.h"

namespace qel::native::test {

// Variable and VariableType each answer from one half of this pair, so a test can set a type that
// does not fit its variable.
struct FakeVariable {
  ReflectedVariable variable;
  ReflectedConstantType type;
};

// `size` is reported as given and never checked against the variables' offsets and sizes.
struct FakeBuffer {
  std::uint32_t size = 0;
  std::vector<FakeVariable> variables;
};

class FakeShaderReflection final : public NativeShaderReflection {
 public:
  std::vector<ReflectedResource> resources;
  std::map<std::string, FakeBuffer> buffers;
  std::vector<ReflectedParameter> inputs;
  std::vector<ReflectedParameter> outputs;
  // Fails Describe alone; the other queries go on answering from the tables.
  bool fail_describe = false;

  // A constant buffer resource at `slot` with its variables.
  FakeShaderReflection& AddBuffer(const std::string& name, std::uint32_t slot, std::uint32_t size,
                                  std::vector<FakeVariable> variables) {
    // Adds to both tables because a consumer finds the buffer's name through Resource and its
    // layout through Buffer. Reusing a name replaces the layout but leaves two resource records.
    resources.push_back({name, kReflectedConstantBuffer, slot, 1});
    buffers[name] = {size, std::move(variables)};
    return *this;
  }
  FakeShaderReflection& AddTexture(const std::string& name, std::uint32_t slot, std::uint32_t count = 1) {
    resources.push_back({name, kReflectedTexture, slot, count});
    return *this;
  }
  FakeShaderReflection& AddSampler(const std::string& name, std::uint32_t slot) {
    resources.push_back({name, kReflectedSampler, slot, 1});
    return *this;
  }

  bool Describe(ReflectedShaderCounts& counts) const override {
    if (fail_describe) return false;
    // Counted from the vectors at the time of the call, so entries added later are included in the
    // next answer.
    counts = {static_cast<std::uint32_t>(resources.size()), static_cast<std::uint32_t>(inputs.size()),
              static_cast<std::uint32_t>(outputs.size())};
    return true;
  }
  bool Resource(std::uint32_t index, ReflectedResource& resource) const override {
    if (index >= resources.size()) return false;
    resource = resources[index];
    return true;
  }
  // Looks in `buffers` only, so a constant buffer pushed into `resources` by hand shows up in
  // Resource and fails here.
  bool Buffer(const std::string& name, ReflectedBuffer& desc) const override {
    const auto found = buffers.find(name);
    if (found == buffers.end()) return false;
    desc = {found->second.size, static_cast<std::uint32_t>(found->second.variables.size())};
    return true;
  }
  bool Variable(const std::string& buffer, std::uint32_t index, ReflectedVariable& variable) const override {
    const FakeVariable* found = Find(buffer, index);
    if (!found) return false;
    variable = found->variable;
    return true;
  }
  bool VariableType(const std::string& buffer, std::uint32_t index, ReflectedConstantType& type) const override {
    const FakeVariable* found = Find(buffer, index);
    if (!found) return false;
    type = found->type;
    return true;
  }
  bool Input(std::uint32_t index, ReflectedParameter& parameter) const override {
    if (index >= inputs.size()) return false;
    parameter = inputs[index];
    return true;
  }
  bool Output(std::uint32_t index, ReflectedParameter& parameter) const override {
    if (index >= outputs.size()) return false;
    parameter = outputs[index];
    return true;
  }

 private:
  // Returns null for an unknown buffer or an index past its end, which both variable queries turn
  // into false. The pointer goes into the stored vector and holds only until that buffer is
  // changed.
  const FakeVariable* Find(const std::string& buffer, std::uint32_t index) const {
    const auto found = buffers.find(buffer);
    if (found == buffers.end() || index >= found->second.variables.size()) return nullptr;
    return &found->second.variables[index];
  }
};

// A used float variable of the given class and shape.
inline FakeVariable FloatVariable(const std::string& name, std::uint32_t offset, std::uint32_t size,
                                  std::uint32_t klass, std::uint32_t rows, std::uint32_t columns,
                                  std::uint32_t elements = 0, std::uint32_t type = kTypeFloat) {
  // The type record takes `type` second although it is the last parameter here. Passing another
  // `type` changes the code but not the type name, which stays "float". With `elements` left at 0,
  // the variable is not an array.
  return {{name, offset, size, kVariableUsed, nullptr}, {klass, type, rows, columns, elements, 0, 0, "float"}};
}

}  // namespace qel::native::test
