/*
 * Turns a guest shader key or a binding set into the mesh view that a model draw's geometry is
 * built for. The key lookup finds the registered bindings and passes them to the second function,
 * which builds the view from the set itself; both ask the tests' source first.
 */
#include "native_graphics/hooks/draw/native_model_vertex_shaders.h"

#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#ifdef _WIN32
#include "native_graphics/resources/native_reflected_shader_inputs.h"
#endif

namespace qel::native {
namespace {

NativeModelVertexShaderSource& TestSource() {
  static NativeModelVertexShaderSource source;
  return source;
}

}  // namespace

std::optional<NativeModelVertexShader> FindNativeModelVertexShaderLocked(Bridge& bridge, std::uint32_t key) {
  // An installed source has the last word here: its empty answer is returned and the registry is
  // not searched.
  if (const NativeModelVertexShaderSource& source = TestSource()) return source(key);
  const auto& shaders = ResourcesLocked(bridge).registries.shaders;
  const auto found = shaders.find(key);
  if (found == shaders.end() || !found->second.bindings) return std::nullopt;
  return NativeModelVertexShaderOfLocked(key, *found->second.bindings);
}

NativeModelVertexShader NativeModelVertexShaderOfLocked(std::uint32_t key, const ShaderBindings& bindings) {
  if (const NativeModelVertexShaderSource& source = TestSource()) {
    // Here an empty answer from the source falls through to the set's own shader.
    if (std::optional<NativeModelVertexShader> shader = source(key)) return std::move(*shader);
  }
  NativeModelVertexShader shader;
  // Sets sharing one bytecode object still differ when their generations do; generation 3, for
  // instance, mixes in 6.
  shader.identity = reinterpret_cast<std::uintptr_t>(bindings.BytecodeIdentity()) ^ (bindings.Generation() << 1);
#ifdef _WIN32
  // The mesh view is built over these heap-held inputs. Moving the pointer into `owner` leaves the
  // object where it is.
  auto inputs = std::make_shared<NativeReflectedShaderInputs>(bindings.Shader().reflection.Get());
  shader.mesh = NativeMeshShaderOf(bindings.Shader(), *inputs);
  shader.owner = std::move(inputs);
#else
  shader.mesh.vertex = bindings.Stage() == 0;
  shader.mesh.entry_name = bindings.EntryName();
  shader.mesh.bytecode_identity = bindings.BytecodeIdentity();
#endif
  return shader;
}

void SetNativeModelVertexShaderSourceForTest(NativeModelVertexShaderSource source) { TestSource() = std::move(source); }

}  // namespace qel::native
