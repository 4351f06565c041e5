/*
 * Puts the Direct3D compiler behind the NativeMotionShaderCompiler interface, turning its blobs
 * into plain vectors and strings that outlive the call. A failed compile is reported through the
 * output, not by an exception.
 */
#include <d3dcompiler.h>
#include <wrl/client.h>

#include "native_graphics/post/native_motion_vector_pass.h"

namespace qel::native {
namespace {

class D3DMotionShaderCompiler final : public NativeMotionShaderCompiler {
 public:
  Output Compile(const std::string& source, const char* source_name, const char* entry, const char* profile,
                 std::span<const NativeMotionShaderDefine> defines, std::uint32_t flags) override {
    std::vector<D3D_SHADER_MACRO> table;
    // The table borrows the strings' pointers, so the defines have to stay unchanged until
    // D3DCompile returns.
    for (const NativeMotionShaderDefine& define : defines) table.push_back({define.name.c_str(), define.value.c_str()});
    // D3DCompile finds the end of the macro table by this null pair.
    table.push_back({nullptr, nullptr});
    Microsoft::WRL::ComPtr<ID3DBlob> code;
    Microsoft::WRL::ComPtr<ID3DBlob> messages;
    const HRESULT hr = D3DCompile(source.data(), source.size(), source_name, table.data(), nullptr, entry, profile,
                                  flags, 0, &code, &messages);
    Output output;
    output.succeeded = SUCCEEDED(hr) && code;
    if (messages && messages->GetBufferSize() > 0) {
      // Warnings can come with a successful compile, so the text is kept in both cases.
      output.error.assign(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
    }
    if (output.succeeded) {
      const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
      output.bytecode.assign(bytes, bytes + code->GetBufferSize());
    }
    return output;
  }
};

}  // namespace

NativeMotionShaderCompiler* SystemNativeMotionShaderCompiler() {
  static D3DMotionShaderCompiler compiler;
  return &compiler;
}

}  // namespace qel::native
