#pragma once

// The vertex shader a model draw's geometry is built for, looked up by the
// guest key its draw item names: the registered shader's mesh view and the
// identity of its binding set. Bridge mutex held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "native_graphics/resources/native_mesh_shader.h"

namespace qel::native {

struct Bridge;
class ShaderBindings;

struct NativeModelVertexShader {
  NativeMeshShader mesh;
  std::uint64_t identity = 0;
  // Keeps what `mesh` points into alive for the call.
  std::shared_ptr<const void> owner;
};

// Empty when the key has no registered shader with bindings.
std::optional<NativeModelVertexShader> FindNativeModelVertexShaderLocked(Bridge& bridge, std::uint32_t key);

// The same for a binding set of the shader registered under `key` (its
// reversed-depth variant, say): the tests' source first, else the set's
// own shader.
NativeModelVertexShader NativeModelVertexShaderOfLocked(std::uint32_t key, const ShaderBindings& bindings);

// Tests put their own shaders in place of the registered ones; an empty
// function restores the registry.
using NativeModelVertexShaderSource = std::function<std::optional<NativeModelVertexShader>(std::uint32_t key)>;
void SetNativeModelVertexShaderSourceForTest(NativeModelVertexShaderSource source);

}  // namespace qel::native
