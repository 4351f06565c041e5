/*
 * Turns a static world bind request into the scene material bind's inputs and copies the outcome
 * back. The request's raw bytes become a pipeline description, a material state and sampler
 * states; the bind fills a local bound material, from which the result's constants and state are
 * taken.
 */
#include "native_graphics/hooks/draw/native_static_world_bind.h"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "native_graphics/hooks/draw/native_scene_material_binding.h"

namespace qel::native {
namespace {

constexpr std::size_t kStateWords = 24;

std::uint32_t WordAt(const std::uint8_t* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

}  // namespace

NativeStaticBoundMaterial BindNativeStaticWorldMaterial(const NativeStaticBindRequest& request) {
  if (request.program == nullptr) throw std::runtime_error("native full-frame static material has no bind");
  const NativeStaticPipelineRequest& pipeline = request.pipeline;
  NativeBackendPipelineDesc desc;
  desc.input_layout = pipeline.input_layout;
  desc.input_layout_key = pipeline.input_layout_key;
  // The variant goes in the high half and the shader in the low half, so variants of one shader
  // get different keys.
  desc.vertex_shader_key = (std::uint64_t{pipeline.variant} << 32) | request.program->vertex_shader;
  desc.pixel_shader_key = (std::uint64_t{pipeline.second_word} << 32) | request.program->pixel_shader;
  desc.render_target_count = pipeline.color_format != 0 ? 1 : 0;
  desc.render_target_formats[0] = pipeline.color_format;
  // Targets are packed without gaps: the count must equal i + 1 to go on, so a zero colour format
  // adds no further target, and the first zero format ends the list.
  for (std::uint32_t i = 0; i + 1 < kNativeMaxRenderTargets && desc.render_target_count == i + 1; ++i) {
    const std::uint32_t format = WordAt(pipeline.further_targets.data() + 4 * i);
    if (format == 0) break;
    desc.render_target_formats[i + 1] = format;
    ++desc.render_target_count;
  }
  desc.depth_format = WordAt(pipeline.depth.data());
  const std::uint32_t samples = WordAt(pipeline.depth.data() + 4);
  desc.sample_count = samples == 0 ? 1 : samples;

  // The pass's record holds the state's words in field order, host order.
  std::array<std::uint32_t, sizeof(NativeMaterialState) / 4> words{};
  static_assert(sizeof(request.render_state.state) == kStateWords * 4);
  std::memcpy(words.data(), request.render_state.state.data(), kStateWords * 4);
  // The first 24 words come from the state bytes and word 24 from word_after; later words stay
  // zero.
  words[kStateWords] = request.render_state.word_after;
  NativeMaterialState state = std::bit_cast<NativeMaterialState>(words);
  NativeMaterialSamplerStates samplers{};
  for (std::size_t slot = 0; slot < samplers.size(); ++slot) {
    std::memcpy(&samplers[slot], request.render_state.fetch[slot].data(), sizeof(NativeMaterialSamplerState));
  }

  NativeBoundSceneMaterial bound;
  BindNativeSceneMaterial(*request.program, bound, desc, request.reversed_depth, request.constants, state, samplers,
                          static_cast<std::int32_t>(request.anisotropy), request.palette, {});
  NativeStaticBoundMaterial result;
  result.material = bound.capture.material;
  result.view = bound.capture.view;
  result.world = bound.capture.world;
  // The state is taken from the bound material, not the request, so what the bind put there
  // reaches the caller. Only the first 24 words are returned.
  const auto bound_words = std::bit_cast<std::array<std::uint32_t, sizeof(NativeMaterialState) / 4>>(bound.render_state);
  std::memcpy(result.render_state.data(), bound_words.data(), kStateWords * 4);
  return result;
}

NativeStaticWorldHooks NativeStaticWorldBindHooks() {
  NativeStaticWorldHooks hooks;
  hooks.bind = &BindNativeStaticWorldMaterial;
  return hooks;
}

}  // namespace qel::native
