/*
 * Prepares a recorder to draw with the shader pair the observation last made current. The pair's
 * addresses are looked up in the shader registry, and a pipeline for the two binding sets and the
 * blend word is taken from a cache or made; then constants, textures and samplers go onto the
 * recorder. The cache serves one back end and one target format at a time and starts afresh when
 * either differs. The returned record names the pair, and the unbind step uses it to find the same
 * texture slots again.
 */
#include "hooks/activation_draw.h"

#include <array>
#include <map>
#include <tuple>
#include <utility>

#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// Keys of the activation pipelines, above the demo's own.
constexpr std::uint64_t kFirstKey = 0x1000;
constexpr std::size_t kPipelineLimit = 64;

// Guarded by the bridge mutex: a pipeline per compiled pair on one back end.
struct ActivationPipelines {
  NativeRenderBackend* backend = nullptr;
  NativeDemoTargetFormat target;
  // By the sets' tokens, which cannot be reused while held here, and the
  // guest's blend control word.
  using Key = std::tuple<ShaderBindings::OwnerToken, ShaderBindings::OwnerToken, std::uint32_t>;
  std::map<Key, NativeBackendPipeline*> pipelines;
  std::uint64_t next_key = kFirstKey;
};
ActivationPipelines g_pipelines;

void BindStage(NativeBackendRecorder& recorder, NativeShaderStage stage, ShaderBindings& bindings) {
  for (const ShaderBindings::ConstantBuffer& buffer : bindings.ConstantBuffers()) {
    recorder.SetConstants(stage, buffer.slot, {buffer.image.data(), buffer.image.size()});
  }
}

}  // namespace

NativeActivationDraw BindCurrentActivationLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                                 std::span<const NativeBackendInputElement> layout,
                                                 const NativeDemoTargetFormat& target, const GuestReader& reader) {
  const NativeActivationObservationState& state = ActivationObservationLocked();
  NativeActivationDraw draw;
  if (state.active_vertex_shader == 0) return draw;
  NativeResourceRegistries& registries = ResourcesLocked(BridgeInstance()).registries;
  const auto vertex = registries.shaders.find(state.active_vertex_shader);
  const auto pixel = registries.shaders.find(state.previous[2]);
  // A registered shader may have no bindings; that ends the call like a missing shader, before the
  // recorder is touched.
  if (vertex == registries.shaders.end() || pixel == registries.shaders.end() || !vertex->second.bindings ||
      !pixel->second.bindings) {
    return draw;
  }
  ShaderBindings& vs = *vertex->second.bindings;
  ShaderBindings& ps = *pixel->second.bindings;
  // The reset also lets go of the held owner tokens and starts the pipeline keys at kFirstKey
  // again.
  if (g_pipelines.backend != &backend || g_pipelines.target != target) {
    g_pipelines = {};
    g_pipelines.backend = &backend;
    g_pipelines.target = target;
  }
  // The draw blends as the guest's render words on the device say.
  const std::uint32_t blend = ResolveNativeRenderWords(reader, state.active_device)[0];
  const ActivationPipelines::Key key{vs.Owner(), ps.Owner(), blend};
  // The lookup inserts an empty slot for a new key. If making the pipeline throws, the slot stays
  // null and the next call tries again.
  NativeBackendPipeline*& pipeline = g_pipelines.pipelines[key];
  if (pipeline == nullptr) {
    // The new slot is already counted, so 64 pipelines fit and a 65th key is taken out again, with
    // nothing bound.
    if (g_pipelines.pipelines.size() > kPipelineLimit) {
      g_pipelines.pipelines.erase(key);
      return draw;
    }
    pipeline = MakeDemoPipeline(backend, vs.Shader(), ps.Shader(), layout, g_pipelines.next_key, target,
                                "the activation's pipeline was refused", blend);
    g_pipelines.next_key += 3;
  }
  recorder.SetPipeline(*pipeline);
  // The factor is resolved only for a pipeline that blends with it, as resolving reads guest state
  // and can fail.
  if (pipeline->UsesBlendFactor()) {
    const std::array<float, 4> factor = ResolveNativeDrawBlendFactor(reader, state.active_device);
    recorder.SetBlendFactor(factor[0], factor[1], factor[2], factor[3]);
  }
  BindStage(recorder, NativeShaderStage::Vertex, vs);
  BindStage(recorder, NativeShaderStage::Pixel, ps);
  for (const auto& [slot, texture] : ps.TextureList()) {
    recorder.SetTextures(NativeShaderStage::Pixel, slot, texture);
    ++draw.textures;
  }
  for (const auto& [slot, sampler] : ps.SamplerList()) {
    recorder.SetSamplers(NativeShaderStage::Pixel, slot, sampler);
    ++draw.samplers;
  }
  // Filled in last: a zero vertex shader in the record means nothing was bound, and the unbind
  // step returns at once on it.
  draw.vertex_shader = state.active_vertex_shader;
  draw.pixel_shader = state.previous[2];
  return draw;
}

// Finds the pixel shader again by address instead of keeping a pointer to its bindings. Constants
// and samplers stay on the recorder.
void UnbindActivationTextures(NativeBackendRecorder& recorder, const NativeActivationDraw& draw) {
  if (draw.vertex_shader == 0) return;
  NativeResourceRegistries& registries = ResourcesLocked(BridgeInstance()).registries;
  const auto pixel = registries.shaders.find(draw.pixel_shader);
  if (pixel == registries.shaders.end() || !pixel->second.bindings) return;
  for (const auto& [slot, texture] : pixel->second.bindings->TextureList()) {
    recorder.SetTextures(NativeShaderStage::Pixel, slot, nullptr);
  }
}

// Clears the back end pointer too, so a later back end at the same address does not match the old
// cache.
void ReleaseActivationPipelinesLocked() { g_pipelines = {}; }

}  // namespace qel::native
