/*
 * Compiles the shared UI shader source at run time with D3DCompile and supplies the constructors
 * that need no ready-made shader code. Both delegate to the overloads taking compiled bytecode, so
 * the remaining setup exists once.
 */
#include "native_graphics/ui/native_ui_renderer.h"

#include "native_graphics/ui/native_backend_immediate_drawer.h"

#include <windows.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace qel::native {
namespace {

std::vector<std::uint8_t> CompileEntry(const char* entry, const char* target) {
  const std::string_view source = NativeUiShaderSource();
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT result = D3DCompile(source.data(), source.size(), "native_backend_ui", nullptr, nullptr, entry,
                                    target, 0, 0, &code, &errors);
  // The compiler's own message is preferred as the exception text; the fixed text serves when
  // there is none.
  if (FAILED(result) || !code) {
    std::string message;
    if (errors) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      // The length stops at the first zero byte but never passes the blob's end, so the text needs
      // no terminator.
      message.assign(text, strnlen(text, errors->GetBufferSize()));
    }
    if (!message.empty()) throw std::runtime_error(message);
    throw std::runtime_error("backend UI shader compilation failed");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  // Copies the bytecode, since the blob is released on return.
  return {bytes, bytes + code->GetBufferSize()};
}

}  // namespace

NativeBackendUiShaderCode CompileNativeBackendUiShaders() {
  NativeBackendUiShaderCode code;
  code.vertex = CompileEntry("VS", "vs_5_0");
  code.pixel = CompileEntry("PS", "ps_5_0");
  return code;
}

NativeBackendUiRenderer::NativeBackendUiRenderer(NativeRenderBackend* backend)
    : NativeBackendUiRenderer(backend, CompileNativeBackendUiShaders()) {}

NativeBackendImmediateDrawer::NativeBackendImmediateDrawer(std::shared_ptr<NativeRenderBackend> backend)
    : NativeBackendImmediateDrawer(std::move(backend), CompileNativeBackendUiShaders()) {}

}  // namespace qel::native
