#include "native_graphics/shaders/native_effect_compiler.h"

#include <d3dcompiler.h>

#include <cstring>
#include <stdexcept>
#include <string>

// First form: a plain compilation with the fixed inputs. The shader cache,
// the source rewrites and the include handler come with the effect compiler
// proper.
namespace qel::native {
namespace {

constexpr UINT kCompileFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY;

std::uint64_t Fnv1a64(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string BlobText(ID3DBlob* blob) {
  if (!blob || blob->GetBufferSize() == 0) return {};
  const char* text = static_cast<const char*>(blob->GetBufferPointer());
  return std::string(text, strnlen(text, blob->GetBufferSize()));
}

}  // namespace

NativeCompiledShader CompileGuestEffect(ID3D11Device* device, const Effect& effect, const GuestShaderEntry& entry,
                                        const std::filesystem::path& effect_path, bool reversed_depth) {
  if (entry.stage > 1) throw std::runtime_error("unsupported shader stage");
  if (reversed_depth) throw std::runtime_error("reversed-depth variants are not available yet");
  const D3D_SHADER_MACRO macros[] = {{"__DX__", "1"}, {nullptr, nullptr}};
  const char* target = entry.stage == 0 ? "vs_5_0" : "ps_5_0";
  const std::string source_name = effect_path.string();

  NativeCompiledShader shader;
  shader.stage = entry.stage;
  shader.entry_name = entry.name;
  shader.profile = entry.profile;
  shader.source_hash = Fnv1a64(effect.hlsl);
  shader.source_length = effect.hlsl.size();

  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT compiled = D3DCompile(effect.hlsl.data(), effect.hlsl.size(), source_name.c_str(), macros, nullptr,
                                      entry.name.c_str(), target, kCompileFlags, 0, &shader.bytecode, &errors);
  if (FAILED(compiled) || !shader.bytecode) {
    const std::string detail = BlobText(errors.Get());
    throw std::runtime_error(effect_path.filename().string() + ": " + entry.name + " did not compile" +
                             (detail.empty() ? std::string() : ": " + detail));
  }
  if (FAILED(D3DReflect(shader.bytecode->GetBufferPointer(), shader.bytecode->GetBufferSize(),
                        IID_ID3D11ShaderReflection, reinterpret_cast<void**>(shader.reflection.GetAddressOf())))) {
    throw std::runtime_error(effect_path.filename().string() + ": " + entry.name + " could not be reflected");
  }
  if (device) {
    const void* code = shader.bytecode->GetBufferPointer();
    const SIZE_T size = shader.bytecode->GetBufferSize();
    const HRESULT made = entry.stage == 0 ? device->CreateVertexShader(code, size, nullptr, &shader.vertex_shader)
                                          : device->CreatePixelShader(code, size, nullptr, &shader.pixel_shader);
    if (FAILED(made)) throw std::runtime_error(effect_path.filename().string() + ": " + entry.name +
                                               " was refused by the device");
  }
  return shader;
}

NativeCompiledShader CompileGuestEffectEntry(ID3D11Device* device, const Effect& effect,
                                             const GuestShaderEntry& entry,
                                             const std::filesystem::path& effect_path, bool reversed_depth) {
  return CompileGuestEffect(device, effect, entry, effect_path, reversed_depth);
}

}  // namespace qel::native
