/*
 * Supplies empty bodies for a recorder interface, so that a fake has to write only the operations
 * it observes. The template puts these bodies over whichever interface it is given, and
 * NullRecorder is the ready form for the full recorder. Nothing is stored or checked, so calls may
 * come in any order, and a PushState without its PopState passes unnoticed.
 */
#pragma once

// A recorder (or recorder tap, the base) whose every operation does
// nothing: the fakes of tests and benchmarks derive from it and override
// the few operations they watch.

#include <array>
#include <cstdint>
#include <span>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native::testing {

// Base must declare each operation below as virtual with the same signature, since override makes
// a mismatch a compile error. An operation that is pure in Base and has no body here leaves the
// derived fakes abstract, so a new one in the interface needs an empty body here too.
template <typename Base>
class NullRecorderOver : public Base {
 public:
  void SetPipeline(NativeBackendPipeline&) override {}
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t, NativeBackendBuffer&, std::uint32_t, std::uint32_t) override {}
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override {}
  void SetTransientVertices(std::uint32_t, NativeByteSpan, std::uint32_t) override {}
  void SetTopology(NativeBackendTopology) override {}
  void SetBlendFactor(float, float, float, float) override {}
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan) override {}
  void SetTextures(NativeShaderStage, std::uint32_t, NativeBackendTexture*) override {}
  void SetSamplers(NativeShaderStage, std::uint32_t, NativeBackendSampler*) override {}
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const>, NativeBackendRenderTarget*) override {}
  void SetViewport(const NativeBackendViewport&) override {}
  void SetScissor(const NativeBackendScissor&, bool) override {}
  void ClearColor(NativeBackendRenderTarget&, const std::array<float, 4>&) override {}
  void ClearDepthStencil(NativeBackendRenderTarget&, bool, bool, float, std::uint8_t) override {}
  void Draw(std::uint32_t, std::uint32_t) override {}
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override {}
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
  void CopyTexture(NativeBackendTexture&, NativeBackendTexture&) override {}
  void ReleaseTexture(NativeBackendTexture&) override {}
  void ResolveTarget(NativeBackendTexture&, NativeBackendRenderTarget&) override {}
  void ResolveTexture(NativeBackendTexture&, NativeBackendRenderTarget&) override {}
  void UpdateBuffer(NativeBackendBuffer&, std::uint32_t, NativeByteSpan) override {}
  void UpdateTexture(NativeBackendTexture&, NativeByteSpan) override {}
  void BeginQuery(NativeBackendQuery&) override {}
  void EndQuery(NativeBackendQuery&) override {}
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override {}
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override {}
  void PushState() override {}
  void PopState() override {}
  void RestoreAfterRawPass() override {}
};

// Left open for derivation: StateLogRecorder overrides the state calls and draws it logs and
// inherits the empty bodies for the rest, such as CopyTexture or PushState, which therefore leave
// no line in its log.
class NullRecorder : public NullRecorderOver<NativeBackendRecorder> {};

}  // namespace qel::native::testing
