/*
 * Shared steps for the demo's draws: making a pipeline for one colour target, binding that target,
 * recording a stage's bindings and building quad vertices. A caller makes its pipeline once, then
 * for each draw begins the target, records the bindings of each stage, draws, and unbinds the
 * textures. The functions hold no state; what they set lives in the recorder, the back end or the
 * caller's objects.
 */
#include "native_graphics/hooks/frame/native_demo_draw.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace qel::native {
namespace {

// "demo" in the upper half of the pipeline keys.
constexpr std::uint64_t kKeyBase = 0x64656D6F00000000ull;
// MakeDemoPipeline copies these words and then replaces the first with its blend_control argument,
// so changing that entry here has no effect on a pipeline.
constexpr std::array<std::uint32_t, 6> kOpaqueState = {0x00010001, 0, 0, 0, 15, 0};

// Shifting from the top byte down gives the same order on any host: 1.0 is 0x3F800000 and is
// appended as 3F 80 00 00.
void PutBigEndian(std::vector<std::uint8_t>& bytes, float value) {
  std::uint32_t word = 0;
  std::memcpy(&word, &value, 4);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
}

}  // namespace

// The span points into the shader's own bytecode, which must be non-null and must outlive the
// span.
NativeByteSpan DemoShaderCode(const NativeCompiledShader& shader) {
  return {static_cast<const std::uint8_t*>(shader.bytecode->GetBufferPointer()), shader.bytecode->GetBufferSize()};
}

NativeBackendPipeline* MakeDemoPipeline(NativeRenderBackend& backend, const NativeCompiledShader& vertex,
                                        const NativeCompiledShader& pixel,
                                        std::span<const NativeBackendInputElement> layout, std::uint64_t first_key,
                                        const NativeDemoTargetFormat& target, const char* refusal,
                                        std::uint32_t blend_control) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = DemoShaderCode(vertex);
  desc.pixel_shader = DemoShaderCode(pixel);
  // Each pipeline takes three keys in a row, so callers must space first_key by at least 3. The
  // corner's 0x100 gives 0x64656D6F00000100 to 0x64656D6F00000102.
  desc.vertex_shader_key = kKeyBase + first_key;
  desc.pixel_shader_key = kKeyBase + first_key + 1;
  desc.input_layout = layout;
  desc.input_layout_key = kKeyBase + first_key + 2;
  desc.render_state = kOpaqueState;
  desc.render_state[0] = blend_control;
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  desc.render_target_count = 1;
  desc.render_target_formats[0] = target.format;
  desc.sample_count = target.samples;
  NativeBackendPipeline* pipeline = backend.CreatePipeline(desc);
  // Callers can use the result without a null test; the text they passed becomes the exception's
  // message.
  if (pipeline == nullptr) throw std::runtime_error(refusal);
  return pipeline;
}

void BindDemoTarget(NativeBackendRecorder& recorder, NativeBackendRenderTarget* target, std::uint32_t width,
                    std::uint32_t height) {
  NativeBackendViewport viewport;
  viewport.width = static_cast<float>(width);
  viewport.height = static_cast<float>(height);
  NativeBackendRenderTarget* const targets[] = {target};
  recorder.SetRenderTargets(targets, nullptr);
  recorder.SetViewport(viewport);
  recorder.SetScissor({}, false);
}

// The pipeline has to be made for this target's format and sample count, which is not checked
// here.
void BeginDemoTargetDraw(NativeBackendRecorder& recorder, NativeBackendRenderTarget* target, std::uint32_t width,
                         std::uint32_t height, NativeBackendPipeline& pipeline) {
  BindDemoTarget(recorder, target, width, height);
  recorder.SetPipeline(pipeline);
}

void RecordDemoStageBindings(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& bindings) {
  for (const ShaderBindings::ConstantBufferView& view : bindings.ConstantBufferViews()) {
    recorder.SetConstants(stage, view.slot, {view.bytes, static_cast<std::size_t>(view.size)});
  }
  for (const auto& [slot, texture] : bindings.TextureList()) recorder.SetTextures(stage, slot, texture);
  for (const auto& [slot, sampler] : bindings.SamplerList()) recorder.SetSamplers(stage, slot, sampler);
}

// Walks the current texture list, so call it before the set is changed; a slot dropped in between
// would stay bound. Samplers and constants are left as they are.
void UnbindDemoStageTextures(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& bindings) {
  for (const auto& [slot, texture] : bindings.TextureList()) recorder.SetTextures(stage, slot, nullptr);
}

// Gives 4 vertices of 4 big-endian floats (x, y, u, v), 64 bytes in all, going round from the top
// left corner. The v coordinate grows downwards while clip y grows upwards, so top is normally the
// larger value, as in the corner quad's -0.6 over -0.9.
std::vector<std::uint8_t> DemoPostQuad(float left, float top, float right, float bottom) {
  const float corners[4][4] = {{left, top, 0, 0}, {right, top, 1, 0}, {right, bottom, 1, 1}, {left, bottom, 0, 1}};
  std::vector<std::uint8_t> bytes;
  for (const auto& corner : corners) {
    for (const float value : corner) PutBigEndian(bytes, value);
  }
  return bytes;
}

}  // namespace qel::native
