/*
 * Implements the shader compiler interface on top of D3DPreprocess and D3DCompile. Begin creates a
 * session that owns the source name, macro table and include handler, and both steps of that
 * session use them. The handler records a fingerprint for each include it looks up, and Preprocess
 * returns those along with the text. The handler's state is unsynchronised, so calls on one
 * session must not overlap.
 */
#include <d3dcompiler.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/shaders/native_effect_includes.h"
#include "native_graphics/shaders/native_shader_compiler_seam.h"

namespace qel::native {
namespace {

constexpr UINT kCompileFlags = D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY;

// Every buffer stays alive until the compiler closes it or the handler goes.
class Includes final : public ID3DInclude {
 public:
  explicit Includes(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // The include type and the parent's data are ignored, so quoted, angled and nested includes are
  // all looked up by name from the one directory. Exceptions become E_FAIL because they must not
  // unwind through the compiler that makes this call.
  HRESULT __stdcall Open(D3D_INCLUDE_TYPE, LPCSTR file_name, LPCVOID, LPCVOID* data, UINT* bytes) override {
    try {
      if (file_name == nullptr || data == nullptr || bytes == nullptr) return E_FAIL;
      OpenedEffectInclude opened = OpenEffectIncludeFile(directory_, file_name);
      // Recorded before the check for contents, so a failed lookup leaves its fingerprint as well.
      opened_.push_back(std::move(opened.fingerprint));
      std::optional<std::vector<std::uint8_t>>& file = opened.bytes;
      // The compiler takes the size as a 32-bit UINT, so a larger file is refused rather than
      // truncated.
      if (!file || file->size() > 0xFFFFFFFFu) return E_FAIL;
      // Taken before the move: moving a vector hands over its heap buffer, so the address stays
      // valid and can serve as the key for Close.
      const void* address = file->data();
      const UINT size = static_cast<UINT>(file->size());
      buffers_.emplace(address, std::move(*file));
      *data = address;
      *bytes = size;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT __stdcall Close(LPCVOID data) override {
    // The pointer is the one Open handed out, and erasing it frees the bytes.
    buffers_.erase(data);
    return S_OK;
  }

  // What every Open since the last call found.
  std::vector<EffectIncludeFingerprint> TakeOpened() { return std::exchange(opened_, {}); }

 private:
  std::filesystem::path directory_;
  std::vector<EffectIncludeFingerprint> opened_;
  std::map<const void*, std::vector<std::uint8_t>> buffers_;
};

std::string BlobBytes(ID3DBlob* blob) {
  // A null blob is normal here, as D3D may produce no messages at all.
  if (!blob || blob->GetBufferSize() == 0) return {};
  return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}

class D3DCompilerSession final : public NativeShaderCompilerSession {
 public:
  D3DCompilerSession(std::string source_name, std::filesystem::path directory,
                     std::span<const NativeShaderMacro> macros)
      : source_name_(std::move(source_name)), includes_(std::move(directory)), macros_(macros.begin(), macros.end()) {
    // The pointers refer to the session's own copy of the macros, so the caller's span may go away
    // after Begin. macros_ must not change from here on, or the table would dangle.
    for (const NativeShaderMacro& macro : macros_) table_.push_back({macro.name.c_str(), macro.value.c_str()});
    // D3D reads the table up to this null pair, which is needed even when there are no macros.
    table_.push_back({nullptr, nullptr});
  }

  NativePreprocessOutput Preprocess(const std::string& source) override {
    Microsoft::WRL::ComPtr<ID3DBlob> text;
    Microsoft::WRL::ComPtr<ID3DBlob> messages;
    // Drops fingerprints left by an earlier Compile, which shares the handler but does not collect
    // them.
    includes_.TakeOpened();
    const HRESULT result = D3DPreprocess(source.data(), source.size(), source_name_.c_str(), table_.data(),
                                         &includes_, &text, &messages);
    NativePreprocessOutput output;
    // Taken whatever the result, so a failed run still reports the includes it reached.
    output.includes = includes_.TakeOpened();
    if (SUCCEEDED(result) && text) output.text = BlobBytes(text.Get());
    return output;
  }

  NativeShaderCompileOutput Compile(const std::string& source, const std::string& entry,
                                    const std::string& target) override {
    Microsoft::WRL::ComPtr<ID3DBlob> code;
    Microsoft::WRL::ComPtr<ID3DBlob> messages;
    const HRESULT result = D3DCompile(source.data(), source.size(), source_name_.c_str(), table_.data(), &includes_,
                                      entry.c_str(), target.c_str(), kCompileFlags, 0, &code, &messages);
    NativeShaderCompileOutput output;
    output.succeeded = SUCCEEDED(result);
    // Filled on success too, so that warnings reach the caller.
    output.messages = BlobBytes(messages.Get());
    if (output.succeeded && code) {
      const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
      output.bytecode.assign(bytes, bytes + code->GetBufferSize());
    }
    return output;
  }

 private:
  std::string source_name_;
  Includes includes_;
  std::vector<NativeShaderMacro> macros_;
  std::vector<D3D_SHADER_MACRO> table_;  // points into macros_, ends with the empty entry
};

class D3DCompiler final : public NativeShaderCompiler {
 public:
  // Each call gives an independent session; the compiler object itself holds no state.
  std::unique_ptr<NativeShaderCompilerSession> Begin(const std::string& source_name,
                                                     const std::filesystem::path& include_directory,
                                                     std::span<const NativeShaderMacro> macros) override {
    return std::make_unique<D3DCompilerSession>(source_name, include_directory, macros);
  }
};

}  // namespace

NativeShaderCompiler* SystemNativeShaderCompiler() {
  // Created on first use, which C++ makes thread-safe, and owned here, so callers must not delete
  // the pointer.
  static D3DCompiler compiler;
  return &compiler;
}

}  // namespace qel::native
