/*
 * Supplies bodies for the recorder's virtual slots, so that a test recorder overrides just the
 * ones its test exercises. UnusedSlots sits between a recorder base, given as the template
 * parameter, and the test's own class, and it passes on the base's constructors. Most slots end in
 * Unused, which throws, so an unexpected call surfaces at once instead of being lost.
 */
#pragma once

// The recorder slots a test does not use, for test recorders built on the
// Direct3D 12 device recorder's base.

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace qel::native::test {

// Every slot the tests do not use throws; raw-pass restores are counted.
template <typename Base>
class UnusedSlots : public Base {
 public:
  using Base::Base;

  // Each override must match a virtual function of Base exactly, or the template does not compile
  // for that Base. A changed signature in the recorder interface has to be changed here too.
  void SetPipeline(NativeBackendPipeline&) override { Unused(); }
  // Unlike their neighbours, this setter and the next accept the call and ignore it, so code that
  // sets them on a test recorder does not end in an exception.
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t, NativeBackendBuffer&, std::uint32_t, std::uint32_t) override { Unused(); }
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override { Unused(); }
  void SetTransientVertices(std::uint32_t, NativeByteSpan, std::uint32_t) override { Unused(); }
  void SetTopology(NativeBackendTopology) override { Unused(); }
  void SetBlendFactor(float, float, float, float) override { Unused(); }
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan) override { Unused(); }
  void SetTextures(NativeShaderStage, std::uint32_t, NativeBackendTexture*) override { Unused(); }
  void SetSamplers(NativeShaderStage, std::uint32_t, NativeBackendSampler*) override { Unused(); }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const>, NativeBackendRenderTarget*) override { Unused(); }
  void SetViewport(const NativeBackendViewport&) override { Unused(); }
  void SetScissor(const NativeBackendScissor&, bool) override { Unused(); }
  void ClearColor(NativeBackendRenderTarget&, const std::array<float, 4>&) override { Unused(); }
  void ClearDepthStencil(NativeBackendRenderTarget&, bool, bool, float, std::uint8_t) override { Unused(); }
  void Draw(std::uint32_t, std::uint32_t) override { Unused(); }
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { Unused(); }
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    Unused();
  }
  void CopyTexture(NativeBackendTexture&, NativeBackendTexture&) override { Unused(); }
  void ReleaseTexture(NativeBackendTexture&) override { Unused(); }
  void ResolveTarget(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void ResolveTexture(NativeBackendTexture&, NativeBackendRenderTarget&) override { Unused(); }
  void UpdateBuffer(NativeBackendBuffer&, std::uint32_t, NativeByteSpan) override { Unused(); }
  void UpdateTexture(NativeBackendTexture&, NativeByteSpan) override { Unused(); }
  void BeginQuery(NativeBackendQuery&) override { Unused(); }
  void EndQuery(NativeBackendQuery&) override { Unused(); }
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override { Unused(); }
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override { Unused(); }
  void PushState() override { Unused(); }
  void PopState() override { Unused(); }
  // Does not call Base, so a derived class that needs the base's restore has to call it itself.
  // WrappingRecorder counts here and then forwards; if the inner recorder also uses this body, one
  // call raises both counters.
  void RestoreAfterRawPass() override { ++restores; }

  // Public so that tests can read it directly; nothing in this template sets it back to zero.
  int restores = 0;

 private:
  // std::logic_error derives from std::exception, so a helper such as ErrorOf can turn the throw
  // into text.
  [[noreturn]] static void Unused() { throw std::logic_error("not used by these tests"); }
};

}  // namespace qel::native::test
