/*
 * Binds the state for one recorded draw, setting on the recorder only what differs from the
 * previous bind. Bind first decides whether its memory still applies, then goes through targets,
 * viewport, scissor, pipeline, blend factor, constants and textures, where a change in an early
 * step can force a later one. The memory is marked invalid before these steps and valid after the
 * last, so a throw midway makes the next bind start afresh. Pipeline gets the pipeline from the
 * back end and may attach an instanced twin to it.
 */
#include "native_graphics/resources/native_recorded_state_memory.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "native_graphics/materials/native_guest_rect_scale.h"
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFormatR32G32B32A32Float = 2;
// D3D_NAME_VERTEX_ID, D3D_NAME_PRIMITIVE_ID, D3D_NAME_INSTANCE_ID.
constexpr std::uint32_t kSystemVertexId = 6;
constexpr std::uint32_t kSystemInstanceId = 8;

// Answers true when the reflection cannot be read, so that a shader in doubt is not instanced. A
// missing set reads nothing.
bool ReadsDrawSystemValue(const ShaderBindings* set) {
  if (set == nullptr) return false;
  const NativeShaderReflection& reflection = set->Reflection();
  ReflectedShaderCounts counts;
  if (!reflection.Describe(counts)) return true;
  for (std::uint32_t i = 0; i < counts.input_parameters; ++i) {
    ReflectedParameter input;
    if (!reflection.Input(i, input)) return true;
    // The range covers all three ids because the primitive id, 7, lies between the other two.
    if (input.system_value >= kSystemVertexId && input.system_value <= kSystemInstanceId) return true;
  }
  return false;
}

// An empty list passes. Elements confined to slot 0 leave kRecordedInstanceSlot free for the rows
// Pipeline appends.
bool PlainVertexElements(std::span<const NativeBackendInputElement> elements) {
  for (const NativeBackendInputElement& element : elements) {
    if (element.input_slot != 0 || element.input_slot_class != 0) return false;
  }
  return true;
}

bool SameViewport(const NativeBackendViewport& a, const NativeBackendViewport& b) {
  // The comparison is exact, so a NaN in either viewport makes them differ and the viewport is set
  // again.
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.min_depth == b.min_depth &&
         a.max_depth == b.max_depth;
}

// Only the bound entries count; most draws bind one colour target.
bool SameTargets(const NativeRecordedTargets& a, const NativeRecordedTargets& b) {
  if (a.count != b.count || a.depth != b.depth || a.depth_format != b.depth_format ||
      a.sample_count != b.sample_count) {
    return false;
  }
  // The second bound keeps a count larger than the arrays from reading past them.
  for (std::uint32_t i = 0; i < a.count && i < kNativeMaxRenderTargets; ++i) {
    if (a.colors[i] != b.colors[i] || a.formats[i] != b.formats[i]) return false;
  }
  return true;
}

bool SameScissor(const NativeBackendScissor& a, const NativeBackendScissor& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

NativeViewport ScaleRecordedDrawViewport(const NativeViewport& viewport, const std::array<std::uint32_t, 4>& sizes,
                                         bool scale) {
  // The zero tests also protect the divisions below. Equal sizes return the input untouched,
  // without a round trip through double.
  if (!scale || sizes[0] == 0 || sizes[1] == 0 || sizes[2] == 0 || sizes[3] == 0 ||
      (sizes[0] == sizes[2] && sizes[1] == sizes[3])) {
    return viewport;
  }
  // The copy carries the depth range over unscaled.
  NativeViewport scaled = viewport;
  const double fx = static_cast<double>(sizes[0]) / static_cast<double>(sizes[2]);
  const double fy = static_cast<double>(sizes[1]) / static_cast<double>(sizes[3]);
  const double x = viewport.viewport.x;
  const double y = viewport.viewport.y;
  const double x0 = x * fx;
  const double y0 = y * fy;
  scaled.viewport.x = static_cast<float>(x0);
  scaled.viewport.y = static_cast<float>(y0);
  // The width is the scaled right edge less the scaled left one, so viewports that meet in guest
  // units still meet, up to float rounding. With native width 1920 and guest width 1280 the factor
  // is 1.5: x 100 and width 200 give x 150 and width 300 * 1.5 - 150 = 300.
  scaled.viewport.width = static_cast<float>((x + static_cast<double>(viewport.viewport.width)) * fx - x0);
  scaled.viewport.height = static_cast<float>((y + static_cast<double>(viewport.viewport.height)) * fy - y0);
  const NativeGuestRect rect = ScaleGuestRectToNative(
      {viewport.scissor.left, viewport.scissor.top, viewport.scissor.right, viewport.scissor.bottom}, sizes);
  scaled.scissor = {rect.left, rect.top, rect.right, rect.bottom};
  return scaled;
}

std::shared_ptr<NativeRecordedStateMemory> MakeNativeRecordedStateMemory() {
  return std::make_shared<NativeRecordedStateMemory>();
}

// Targets, viewport and scissor keep their old values, which is harmless because Bind compares
// them only while valid_ holds. The instancing verdicts and counters do not describe the recorder
// and stay too.
void NativeRecordedStateMemory::Forget() {
  valid_ = false;
  pipeline_ = nullptr;
  blend_factor_set_ = false;
  stages_ = {};
  texture_set_ = nullptr;
  textures_valid_ = false;
}

// Called by Bind when the remembered pipeline does not fit. A null from the back end becomes an
// exception, so the returned reference always names a pipeline.
NativeBackendPipeline& NativeRecordedStateMemory::Pipeline(const NativeRecordedDrawEnvironment& env,
                                                           const NativeRecordedDrawRequest& request,
                                                           const NativeRecordedPipelineKey& key) {
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = request.vertex_code.bytecode;
  desc.pixel_shader = request.pixel_code.bytecode;
  desc.vertex_shader_key = key.vertex_key;
  desc.pixel_shader_key = key.pixel_key;
  desc.input_layout = request.input_elements;
  desc.input_layout_key = key.input_layout_hash;
  desc.render_state = key.render_words;
  desc.topology = key.topology;
  desc.render_target_count = key.target_count;
  desc.render_target_formats = key.target_formats;
  desc.depth_format = key.depth_format;
  desc.sample_count = key.sample_count;
  NativeBackendPipeline* pipeline = env.backend->CreatePipeline(desc);
  if (pipeline == nullptr) throw std::runtime_error("a recorded draw's pipeline was refused");
  // The verdict is kept per pipeline address, so the reflection is walked once for each. It starts
  // as false: if the walk throws, the pipeline stays without a twin.
  auto [checked, first] = instancing_.try_emplace(pipeline, false);
  if (first) {
    checked->second = PlainVertexElements(request.input_elements) && !ReadsDrawSystemValue(request.vertex) &&
                      !ReadsDrawSystemValue(request.pixel);
  }
  // The twin is built once and then found on the pipeline itself. At most 28 plain elements plus
  // the four rows make 32, Direct3D's limit for an input layout.
  if (checked->second && pipeline->instanced_variant == nullptr && !request.vertex_code.instanced_bytecode.empty() &&
      request.input_elements.size() <= kRecordedMaxPlainElements) {
    std::vector<NativeBackendInputElement> elements(request.input_elements.begin(), request.input_elements.end());
    for (std::uint32_t row = 0; row < 4; ++row) {
      // Four float4 rows at offsets 0, 16, 32 and 48, so one instance takes 64 bytes. The row
      // number is the semantic index.
      elements.push_back({"QELINSTANCE", row, kFormatR32G32B32A32Float, kRecordedInstanceSlot, 16 * row, 1, 1});
    }
    // The twin differs only in vertex code and input layout; pixel shader, render state, topology
    // and target formats are the plain pipeline's.
    NativeBackendPipelineDesc instanced = desc;
    instanced.vertex_shader = request.vertex_code.instanced_bytecode;
    instanced.vertex_shader_key = key.vertex_key | kRecordedInstancedKeyBit;
    instanced.input_layout = elements;
    instanced.input_layout_key = HashNativeInputElements(elements);
    NativeBackendPipeline* twin = env.backend->CreatePipeline(instanced);
    if (twin == nullptr) throw std::runtime_error("a recorded draw's pipeline was refused");
    // Attached only after the twin exists, together with the place of the constants it replaces.
    pipeline->instanced_variant = twin;
    pipeline->patch_slot = request.vertex_code.instance_slot;
    pipeline->patch_offset = request.vertex_code.instance_offset;
  }
  return *pipeline;
}

// Skips at two levels: the whole set when its version is unchanged, otherwise each buffer by its
// own version. If one of three buffers changed, one is sent and two are counted as skipped.
void NativeRecordedStateMemory::BindConstants(NativeBackendRecorder& recorder, NativeShaderStage stage,
                                              ShaderBindings& set, bool continuous) {
  Stage& memory = stages_[static_cast<std::size_t>(stage)];
  const std::vector<ShaderBindings::ConstantBuffer>& buffers = set.ConstantBuffers();
  if (continuous && memory.valid && memory.set == &set && memory.version == set.Version()) {
    // Counts buffers, not sets, to match the per-slot skips below.
    counters_.constant_buffer_skips += buffers.size();
    return;
  }
  memory.valid = false;
  for (const ShaderBindings::ConstantBuffer& buffer : buffers) {
    Slot& slot = memory.slots.at(buffer.slot);
    // The slot must also name this set: another set bound in between may have overwritten the
    // slot, and its version number says nothing about this one.
    if (continuous && slot.valid && slot.set == &set && slot.version == buffer.version) {
      ++counters_.constant_buffer_skips;
      continue;
    }
    recorder.SetConstants(stage, buffer.slot, {buffer.image.data(), buffer.image.size()});
    // Noted only after the recorder has taken the constants.
    slot = {&set, buffer.version, true};
  }
  memory.set = &set;
  memory.version = set.Version();
  memory.valid = true;
}

NativeBackendRecorder& NativeRecordedStateMemory::Bind(const NativeRecordedDrawEnvironment& env,
                                                       const NativeRecordedDrawRequest& request) {
  if (env.recorder == nullptr || env.backend == nullptr || request.vertex == nullptr || request.pixel == nullptr) {
    throw std::invalid_argument("a recorded draw needs a recorder, a back end and both binding sets");
  }
  NativeBackendRecorder& recorder = *env.recorder;
  recorder.SetConstantPatching(request.constant_patching, env.world_constant_reuse ? 1 : 0);
  recorder.SetPatchHint(env.transient_continuation);
  const NativeRecordedTargets& targets = env.targets;
  if (targets.count == 0 || targets.colors[0] == nullptr) {
    throw std::runtime_error("a recorded draw has no colour target to record into");
  }
  // True when the last bind finished and had the same frame serial and bind generation. When it is
  // false, every comparison below counts as a difference.
  const bool continuous = Trusted(env.frame_serial, env.bind_generation);
  // A vertex set already found without textures stays so until its
  // bindings change.
  ShaderBindings& vertex = *request.vertex;
  if (!continuous || checked_vertex_ != &vertex || checked_vertex_generation_ != vertex.Generation()) {
    if (!vertex.TextureList().empty() || !vertex.SamplerList().empty()) {
      throw std::runtime_error(
          "a vertex shader with textures or samplers cannot be recorded: no backend root signature declares them");
    }
    checked_vertex_ = &vertex;
    checked_vertex_generation_ = vertex.Generation();
  }
  ++counters_.recorded_draws;
  // Nothing remembered of a disturbed recorder may be trusted later.
  if (!continuous) Forget();
  // Whatever fails below leaves the recorder in a state nothing remembers.
  valid_ = false;

  // The pipeline key's target part is always the remembered targets'.
  const bool same_targets = continuous && SameTargets(targets_, targets);
  // The answer was taken before targets_ is overwritten here, and the pipeline test below still
  // needs it; a second comparison there would always match.
  if (!same_targets) {
    recorder.SetRenderTargets(std::span(targets.colors.data(), targets.count), targets.depth);
    targets_ = targets;
  }

  NativeViewport scaled;
  if (env.scale_view) scaled = ScaleRecordedDrawViewport(request.viewport, env.view_scale, true);
  // The memory holds the viewport as set, after scaling, so a change of view_scale alone is
  // noticed too.
  const NativeViewport& viewport = env.scale_view ? scaled : request.viewport;
  bool viewport_set = false;
  if (!continuous || !SameViewport(viewport_, viewport.viewport)) {
    recorder.SetViewport(viewport.viewport);
    viewport_ = viewport.viewport;
    viewport_set = true;
  }
  const bool scissor_enabled = request.render_words[5] != 0;
  // Setting the viewport also sets the scissor to it.
  if (viewport_set || !continuous || !SameScissor(scissor_, viewport.scissor) || scissor_enabled_ != scissor_enabled) {
    recorder.SetScissor(viewport.scissor, scissor_enabled);
    scissor_ = viewport.scissor;
    scissor_enabled_ = scissor_enabled;
  }

  const NativeRecordedPipelineKey& held = pipeline_key_;
  // same_targets stands in for the key's target fields. A new colour or depth surface therefore
  // goes through Pipeline again even if its formats are the same.
  const bool same_pipeline = continuous && pipeline_ != nullptr && held.vertex_key == request.vertex_key &&
                             held.pixel_key == request.pixel_key &&
                             held.input_layout_hash == request.input_layout_hash &&
                             held.render_words == request.render_words && held.topology == request.topology &&
                             same_targets;
  if (same_pipeline) {
    ++counters_.pipeline_skips;
  } else {
    NativeRecordedPipelineKey key;
    key.vertex_key = request.vertex_key;
    key.pixel_key = request.pixel_key;
    key.input_layout_hash = request.input_layout_hash;
    key.render_words = request.render_words;
    key.topology = request.topology;
    key.target_count = targets.count;
    key.target_formats = targets.formats;
    key.depth_format = targets.depth_format;
    key.sample_count = targets.sample_count;
    NativeBackendPipeline& pipeline = Pipeline(env, request, key);
    recorder.SetPipeline(pipeline);
    // Remembered only once the recorder has it; the address is what the next bind and pipeline()
    // rely on.
    pipeline_ = &pipeline;
    pipeline_key_ = key;
    // A new pipeline may bring the recorder's default factor back.
    blend_factor_set_ = false;
  }

  // pipeline_ is set on both paths above. The factor is not part of the pipeline key, so it is
  // checked even when the pipeline was skipped.
  if (pipeline_->UsesBlendFactor()) {
    if (!env.blend_factor) throw std::runtime_error("native constant blend factor was not supplied");
    const std::array<float, 4> factor = env.blend_factor();
    // A NaN never equals, so it is set again.
    if (!continuous || !blend_factor_set_ || !(factor[0] == blend_factor_[0] && factor[1] == blend_factor_[1] &&
                                               factor[2] == blend_factor_[2] && factor[3] == blend_factor_[3])) {
      recorder.SetBlendFactor(factor[0], factor[1], factor[2], factor[3]);
      blend_factor_ = factor;
      blend_factor_set_ = true;
    }
  }

  BindConstants(recorder, NativeShaderStage::Vertex, *request.vertex, continuous);
  BindConstants(recorder, NativeShaderStage::Pixel, *request.pixel, continuous);

  ShaderBindings& pixel = *request.pixel;
  // The generation catches a set whose textures or samplers were rebound in place, which its
  // address would not show. There is no memory per slot here: one changed texture sends both lists
  // again.
  if (continuous && textures_valid_ && texture_set_ == &pixel && texture_generation_ == pixel.Generation()) {
    ++counters_.material_skips;
  } else {
    textures_valid_ = false;
    for (const auto& [slot, texture] : pixel.TextureList()) {
      recorder.SetTextures(NativeShaderStage::Pixel, slot, texture);
    }
    for (const auto& [slot, sampler] : pixel.SamplerList()) {
      recorder.SetSamplers(NativeShaderStage::Pixel, slot, sampler);
    }
    texture_set_ = &pixel;
    texture_generation_ = pixel.Generation();
    textures_valid_ = true;
  }

  // Reached only when every step succeeded. From here a bind with the same serial and generation
  // is continuous.
  valid_ = true;
  frame_serial_ = env.frame_serial;
  bind_generation_ = env.bind_generation;
  return recorder;
}

}  // namespace qel::native
