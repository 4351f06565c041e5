#pragma once

// What the demo title's native draws share: opaque pipelines over the
// open full scene's colour target, and post quads as the guest would hand
// them over.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/shaders/native_compiled_shader.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

inline constexpr std::uint32_t kDemoFormatRgba8Unorm = 28;

// The colour target a demo pipeline is made for: its format and samples.
struct NativeDemoTargetFormat {
  std::uint32_t format = kDemoFormatRgba8Unorm;
  std::uint32_t samples = 1;
  bool operator==(const NativeDemoTargetFormat&) const = default;
};

NativeByteSpan DemoShaderCode(const NativeCompiledShader& shader);

inline constexpr std::uint32_t kDemoOpaqueBlendControl = 0x00010001;

// A triangle-list pipeline, opaque unless given the guest's blend control
// word (no depth, solid, all channels, no scissor either way); its shader
// and layout keys are three consecutive numbers from `first_key` in the
// demo's key range. Throws `refusal` when the back end refuses it.
NativeBackendPipeline* MakeDemoPipeline(NativeRenderBackend& backend, const NativeCompiledShader& vertex,
                                        const NativeCompiledShader& pixel,
                                        std::span<const NativeBackendInputElement> layout, std::uint64_t first_key,
                                        const NativeDemoTargetFormat& target, const char* refusal,
                                        std::uint32_t blend_control = kDemoOpaqueBlendControl);

// The recorder set up for a draw over a whole colour target with
// `pipeline`: that one target, no depth, a viewport of its size, no
// scissor.
void BeginDemoTargetDraw(NativeBackendRecorder& recorder, NativeBackendRenderTarget* target, std::uint32_t width,
                         std::uint32_t height, NativeBackendPipeline& pipeline);
// The same without the pipeline.
void BindDemoTarget(NativeBackendRecorder& recorder, NativeBackendRenderTarget* target, std::uint32_t width,
                    std::uint32_t height);

// A stage's constant-buffer images, textures and samplers as the set holds
// them; and its textures taken off the recorder again.
void RecordDemoStageBindings(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& bindings);
void UnbindDemoStageTextures(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& bindings);

// Big-endian x, y, u, v of a quad's four corners in clip space, the image's
// top left at (left, top).
std::vector<std::uint8_t> DemoPostQuad(float left, float top, float right, float bottom);

}  // namespace qel::native
