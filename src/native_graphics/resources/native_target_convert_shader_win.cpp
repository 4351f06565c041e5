/*
 * Compiles the converting surfaces' shaders with the guest effect compiler by placing the source
 * in a temporary Effect, and adapts the resulting blob to the byte-vector form of the default
 * compiler. Standard exceptions from compilation are rethrown under a common message prefix.
 */
#include <stdexcept>
#include <string>

#include "native_graphics/resources/native_target_convert_shader.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {

Microsoft::WRL::ComPtr<ID3DBlob> CompileTargetConvertShader(std::string_view source, const char* entry,
                                                             const char* target) {
  // A null target becomes an empty profile and takes the same refusal as an unknown one.
  const std::string_view profile = target ? target : "";
  if (entry == nullptr || (profile != "vs_5_0" && profile != "ps_5_0")) {
    throw std::runtime_error("native target conversion shader failed: unsupported entry or target");
  }
  Effect effect;
  effect.hlsl.assign(source.begin(), source.end());
  GuestShaderEntry shader_entry;
  // Stage 0 goes with the vertex profile and 1 with the pixel profile; the check above leaves no
  // third case.
  shader_entry.stage = profile == "vs_5_0" ? 0 : 1;
  shader_entry.name = entry;
  shader_entry.profile = profile;
  try {
    NativeCompiledShader compiled =
        CompileGuestEffectEntry(nullptr, effect, shader_entry, "native-target-convert", false);
    return compiled.bytecode;
  } catch (const std::exception& error) {
    const std::string text = error.what();
    throw std::runtime_error("native target conversion shader failed: " + (text.empty() ? std::string("unknown") : text));
  }
}

const NativeConvertShaderCompiler& DefaultConvertShaderCompiler() {
  static const NativeConvertShaderCompiler compiler = [](std::string_view source, const char* entry,
                                                         const char* target) {
    const Microsoft::WRL::ComPtr<ID3DBlob> blob = CompileTargetConvertShader(source, entry, target);
    // The bytes are copied out because this reference to the blob ends when the lambda returns.
    const auto* bytes = static_cast<const std::uint8_t*>(blob->GetBufferPointer());
    return std::vector<std::uint8_t>(bytes, bytes + blob->GetBufferSize());
  };
  return compiler;
}

}  // namespace qel::native
