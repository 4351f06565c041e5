/*
 * Turns a material program and a pass's render state into a captured scene material. The bind step
 * settles the state and sampler words, creates the pipeline and, where the layout allows, an
 * instanced companion, then makes the samplers and hands them to the validating step. That step
 * reflects a temporary pair of binding sets, fills them through the matching step and captures the
 * material from them. Samplers travel as a plain list, so its order must follow the program's
 * resources throughout.
 */
#include "native_graphics/hooks/draw/native_scene_material_binding.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "native_graphics/resources/native_sampler_translation.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/materials/native_input_element_hash.h"

namespace qel::native {
namespace {

// Records of another class are left out of the upload without an error.
constexpr std::uint32_t kFloatRegisterClass = 1;
// The DXGI value of this format: 16 bytes per element, hence the spacing of the instance rows
// below.
constexpr std::uint32_t kFormatR32G32B32A32Float = 2;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// Bytecode and reflection must come from the same variant, so the bind and the validation both
// choose it here. The pixel shader is common to both variants.
const NativeSceneShaderReference& VertexVariant(const NativeSceneMaterialProgram& program, bool reversed_depth) {
  return reversed_depth ? program.vertex_reversed : program.vertex_main;
}

void UploadConstant(ShaderBindings& set, const NativeMaterialConstantRecord& record) {
  const ShaderBindings::ConstantHandle handle = set.UploadGuestFloats(record.name);
  // A stage without registers for the name is skipped, as records are offered to both stages.
  // Otherwise the size must be exact: 3 registers need 48 bytes, and 64 throws.
  if (handle.registers == 0) return;
  if (record.bytes.size() != 16 * handle.registers) Fail("native material shader changed register requirements");
  set.BindGuestConstantRegisters(handle, record.bytes);
}

// Leaves room for the four instance rows: 28 elements plus 4 make 32, while 29 get no companion.
// Slot 15 must be free because the rows go there.
bool CompanionFits(std::span<const NativeBackendInputElement> elements) {
  if (elements.size() > kNativeMaxPlainInputElements) return false;
  for (const NativeBackendInputElement& element : elements) {
    if (element.input_slot == kNativeInstanceInputSlot || element.input_slot_class != 0) return false;
  }
  return true;
}

}  // namespace

void MatchNativeMaterialResourcesToShaders(const NativeSceneMaterialProgram& program, ShaderBindings& vertex,
                                           ShaderBindings& pixel,
                                           std::span<const NativeMaterialConstantRecord> constants,
                                           std::span<NativeBackendSampler* const> samplers) {
  if (program.resources.size() != program.SamplerEntryCount() || samplers.size() != program.resources.size()) {
    Fail("native scene material resources are incomplete");
  }
  for (const NativeMaterialConstantRecord& record : constants) {
    if (record.register_class != kFloatRegisterClass) continue;
    UploadConstant(vertex, record);
    UploadConstant(pixel, record);
  }
  // Pairs with DropUnmarkedBindings after the loop, so the marks must be reset before the first
  // bind.
  pixel.ResetTextureMarks();
  for (std::size_t i = 0; i < program.resources.size(); ++i) {
    const NativeSceneMaterialResource& resource = program.resources[i];
    ShaderBindings::ResourceHandle cursor = pixel.ConstantCursor(resource.name);
    // A resource `diffuse` that yields only a texture slot takes its sampler slot from
    // `diffuse_sampler`; a name that yields both is used as it is.
    if (cursor.texture_slot && !cursor.sampler_slot) {
      cursor.sampler_slot = pixel.ConstantCursor(resource.name + "_sampler").sampler_slot;
    }
    if (!cursor.texture_slot || !cursor.sampler_slot) Fail("native material resource does not match its shader");
    pixel.BindTexture(cursor, resource.texture);
    pixel.BindSampler(cursor, samplers[i]);
  }
  pixel.DropUnmarkedBindings();
}

NativeBoundSceneMaterial& ValidateNativeSceneMaterialResources(
    const NativeSceneMaterialProgram& program, NativeBoundSceneMaterial& result, NativeBackendPipeline* pipeline,
    bool reversed_depth, std::span<const NativeMaterialConstantRecord> constants,
    std::span<NativeBackendSampler* const> samplers, const NativeSceneBlendFactor& blend_factor, bool palette) {
  if (program.resources.size() != program.SamplerEntryCount() || samplers.size() != program.resources.size()) {
    Fail("native scene material resources are incomplete");
  }
  const NativeSceneShaderReference& variant = VertexVariant(program, reversed_depth);
  if (!variant.reflect || !program.pixel.reflect) Fail("missing scene shader reflection");
  // Released on every exit by their owners' destructors.
  const std::unique_ptr<ShaderBindings> vertex = variant.reflect();
  const std::unique_ptr<ShaderBindings> pixel = program.pixel.reflect();
  if (!vertex || !pixel) Fail("missing scene shader reflection");
  CheckShaderStageLinkage(vertex->StageView(), pixel->StageView());
  MatchNativeMaterialResourcesToShaders(program, *vertex, *pixel, constants, samplers);
  // The null previous material leaves the capture nothing to reuse. `result` is first written
  // here, so a throw before this or from the capture leaves it unchanged.
  result.capture =
      CaptureNativeSceneMaterial(program.backend, pipeline, *vertex, *pixel, blend_factor, nullptr, palette);
  return result;
}

NativeBoundSceneMaterial& BindNativeSceneMaterial(const NativeSceneMaterialProgram& program,
                                                  NativeBoundSceneMaterial& result, NativeBackendPipelineDesc& desc,
                                                  bool reversed_depth,
                                                  std::span<const NativeMaterialConstantRecord> constants,
                                                  NativeMaterialState& render_state, NativeMaterialSamplerStates& samplers,
                                                  std::int32_t anisotropy, bool palette,
                                                  std::span<const NativeMaterialStateOverride> overrides) {
  if (!program.backend) Fail("native material has no backend");
  NativeRenderBackend& backend = *program.backend;

  // The program's overrides go onto a copy that then replaces the caller's state. The `overrides`
  // argument is decoded after them, so it has the last word on an id that both set.
  NativeMaterialState state = render_state;
  for (const NativeMaterialStateOverride& o : program.state_overrides) {
    state.DecodeNativeMaterialStateOverride(o.id, o.value);
  }
  render_state = state;
  for (const NativeMaterialStateOverride& o : overrides) render_state.DecodeNativeMaterialStateOverride(o.id, o.value);

  // Serves the override call only; the sampler loop and the result read `samplers`.
  NativeMaterialSamplerStates working = samplers;
  program.ApplyNativeMaterialSamplerOverrides(samplers, working);

  const NativeSceneShaderReference& variant = VertexVariant(program, reversed_depth);
  if (!variant.HasBytecode() || !program.pixel.HasBytecode()) Fail("native material has no shader bytecode");
  desc.vertex_shader = variant.bytecode;
  desc.pixel_shader = program.pixel.bytecode;
  desc.render_state = render_state.Words();
  NativeBackendPipeline* pipeline = backend.CreatePipeline(desc);
  if (pipeline == nullptr) Fail("native scene material pipeline was refused");

  // A pipeline that already has a companion keeps it. A layout that does not fit is no error: the
  // material is bound without one.
  if (variant.HasInstancedCompanion() && pipeline->instanced_variant == nullptr && CompanionFits(desc.input_layout)) {
    std::vector<NativeBackendInputElement> elements(desc.input_layout.begin(), desc.input_layout.end());
    for (std::uint32_t row = 0; row < 4; ++row) {
      // The rows lie at byte offsets 0, 16, 32 and 48, so one instance takes 64 bytes.
      elements.push_back({"QELINSTANCE", row, kFormatR32G32B32A32Float, kNativeInstanceInputSlot, 16 * row, 1, 1});
    }
    NativeBackendPipelineDesc instanced = desc;
    instanced.vertex_shader = variant.instanced_bytecode;
    // Flipping the bit keeps this key apart from the plain shader's: 0x1234 becomes 0x12B4. The
    // layout key is hashed anew because four elements were added.
    instanced.vertex_shader_key = desc.vertex_shader_key ^ kNativeInstancedVertexKeyBit;
    instanced.input_layout = elements;
    instanced.input_layout_key = HashNativeInputElements(elements);
    NativeBackendPipeline* companion = backend.CreatePipeline(instanced);
    if (companion == nullptr) Fail("native scene material pipeline was refused");
    // Set only once creation has succeeded, so after a refusal the pointer is still null and a
    // later bind of this pipeline can try again.
    pipeline->instanced_variant = companion;
    pipeline->patch_slot = variant.world_slot;
    pipeline->patch_offset = variant.world_offset;
  }

  const std::vector<std::uint32_t> slots = program.SamplerEntrySlots();
  std::vector<NativeBackendSampler*> created;
  created.reserve(slots.size());
  // Entries that repeat a slot still get one sampler each, which keeps the list as long as the
  // resources. The range check must come before the slot is used as an index.
  for (const std::uint32_t slot : slots) {
    if (slot > 15) Fail("native material sampler slot is invalid");
    const NativeMaterialSamplerState& word = samplers[slot];
    GuestSamplerKey key{word.words[0], word.words[1], word.words[2], word.words[3]};
    ApplyGuestSamplerOverrides(key, static_cast<std::uint32_t>(anisotropy));
    NativeBackendSampler* sampler = backend.CreateSampler(TranslateGuestSampler(key));
    if (sampler == nullptr) Fail("native scene material sampler was refused");
    created.push_back(sampler);
  }

  // Stays at its default when the pipeline does not use it, so states that differ only in an
  // unused factor give the capture the same value.
  NativeSceneBlendFactor blend;
  if (pipeline->UsesBlendFactor()) {
    blend = render_state.blend_factor;
  }
  ValidateNativeSceneMaterialResources(program, result, pipeline, reversed_depth, constants, created, blend, palette);
  result.render_state = render_state;
  result.samplers = samplers;
  return result;
}

}  // namespace qel::native
