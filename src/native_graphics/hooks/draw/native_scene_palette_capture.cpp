/*
 * Keeps a material's shader binding sets after capture so that further materials can be built with
 * changed palette constants. Making a capture binds the resources and takes a base material with
 * its matrices; a build then uploads constants into the kept sets, notes the written ranges and
 * lays them over a copy of the base constants. An adapter offers this for a model's named
 * constants, recovering the samplers from an already bound material. Builds change the kept sets
 * and the range list, so two builds on one capture must not overlap.
 */
#include "native_graphics/hooks/draw/native_scene_palette_capture.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "native_graphics/hooks/draw/native_scene_material_binding.h"

namespace qel::native {

// Works in two steps because Capture needs a shared pointer to the object as owner, and none
// exists while the constructor runs.
std::shared_ptr<NativeScenePaletteCapture> NativeScenePaletteCapture::Make(
    std::shared_ptr<const NativeSceneMaterialProgram> program, std::shared_ptr<NativeRenderBackend> backend,
    bool variant, const NativeScenePaletteBindingInput& input, std::pair<std::uint32_t, std::uint32_t> counts,
    const NativeScenePaletteDescriptor& descriptor) {
  auto capture = std::make_shared<NativeScenePaletteCapture>(MadeInPlace{}, std::move(program), std::move(backend),
                                                             variant, input, counts, descriptor);
  capture->Capture(capture, input);
  return capture;
}

// Leaves the material and its matrices for Capture to fill. The sampler list in `input` is read
// during construction and not stored, and of `counts` only the second number is used.
NativeScenePaletteCapture::NativeScenePaletteCapture(MadeInPlace,
                                                     std::shared_ptr<const NativeSceneMaterialProgram> program,
                                                     std::shared_ptr<NativeRenderBackend> backend, bool variant,
                                                     const NativeScenePaletteBindingInput& input,
                                                     std::pair<std::uint32_t, std::uint32_t> counts,
                                                     const NativeScenePaletteDescriptor& descriptor)
    : program_(std::move(program)), backend_(std::move(backend)), descriptor_(descriptor) {
  // Tests the member, since the parameter has already been moved from.
  if (!program_) throw std::runtime_error("missing scene shader reflection");
  const NativeSceneShaderReference& vertex = variant ? program_->vertex_reversed : program_->vertex_main;
  if (!vertex.reflect || !program_->pixel.reflect) throw std::runtime_error("missing scene shader reflection");
  vertex_ = vertex.reflect();
  pixel_ = program_->pixel.reflect();
  if (!vertex_ || !pixel_) throw std::runtime_error("missing scene shader reflection");
  // Resources, the program's sampler entries and the caller's count must all agree: 4 resources
  // and 4 entries with a count of 3 throw.
  if (program_->resources.size() != program_->SamplerEntryCount() || program_->resources.size() != counts.second) {
    throw std::runtime_error("native scene material resources are incomplete");
  }
  CheckShaderStageLinkage(vertex_->StageView(), pixel_->StageView());
  MatchNativeMaterialResourcesToShaders(*program_, *vertex_, *pixel_, input.constants, input.samplers);
}

void NativeScenePaletteCapture::Capture(const std::shared_ptr<const NativeScenePaletteCapture>& self,
                                        const NativeScenePaletteBindingInput& input) {
  const NativeSceneCapture capture =
      CaptureNativeSceneMaterial(self, backend_, input.pipeline, *vertex_, *pixel_, input.blend_factor, nullptr, true);
  material_ = capture.material;
  // The matrices are kept beside the material because the capture clears them in the material's
  // own constants.
  state_.world = capture.world;
  state_.view = capture.view.view;
  state_.projection = capture.view.projection;
  state_.viewport = capture.view.viewport;
}

// Each build starts from the constants taken at capture, not from the previous build. A constant
// uploaded last time but absent now has its captured value in the new material, though the kept
// set was written with the newer one.
NativeScenePaletteMaterial BuildNativePaletteCaptureMaterial(NativeScenePaletteCapture& capture,
                                                             std::span<const NativeScenePaletteUpload> uploads) {
  std::vector<NativePaletteWrittenRange>& ranges = capture.written_ranges_;
  ranges.clear();
  for (const NativeScenePaletteUpload& upload : uploads) {
    ShaderBindings& bindings = upload.stage != 0 ? *capture.pixel_ : *capture.vertex_;
    const ShaderBindings::ConstantHandle handle = bindings.UploadGuestFloats(upload.name);
    // Clamped before narrowing: 0x100000001 registers would otherwise be cut to 1.
    const std::uint64_t need = NativePaletteUploadBytes(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                            handle.registers, 0xFFFFFFFFull)),
                                                        upload.data.size(), upload.allow_longer != 0);
    // With nothing to write, no range is noted and the captured bytes stay. Otherwise `need` must
    // not exceed the data size, which first() requires.
    if (need == 0) continue;
    bindings.BindGuestConstantRegisters(handle, std::span<const std::uint8_t>(upload.data).first(need));
    const auto [slot, offset, length] = bindings.ConstantRange(handle);
    // The stage is noted with the slot because slot numbers are looked up separately in the vertex
    // and pixel sets.
    ranges.push_back({upload.stage, slot, offset, length});
  }
  if (!capture.material_) throw std::runtime_error("native palette capture image missing");
  const NativeSceneMaterial& captured = *capture.material_;
  // Working copies, so the captured material that later builds start from is not changed.
  std::vector<NativeCapturedConstantBuffer> buffers;
  buffers.reserve(captured.constants().size());
  for (const NativeSceneConstantBuffer& buffer : captured.constants()) {
    NativeCapturedConstantBuffer copy{buffer.stage, buffer.slot, buffer.bytes, {}};
    for (const NativeSceneMatrixBinding& matrix : buffer.matrices) {
      copy.matrices.push_back({matrix.kind, matrix.offset, matrix.transposed});
    }
    buffers.push_back(std::move(copy));
  }
  // Finds the current image of a constant buffer; a slot the stage lacks gives an empty span, not
  // an error.
  const NativePaletteImage image = [&capture](std::uint32_t stage, std::uint32_t slot) {
    const ShaderBindings& bindings = stage != 0 ? *capture.pixel_ : *capture.vertex_;
    for (const ShaderBindings::ConstantBuffer& buffer : bindings.ConstantBuffers()) {
      if (buffer.slot == slot) return std::span<const std::uint8_t>(buffer.image);
    }
    return std::span<const std::uint8_t>{};
  };
  ReplaceNativePaletteRanges(ranges, image, buffers);
  std::vector<NativeSceneConstantBuffer> constants;
  constants.reserve(buffers.size());
  // Turns the working copies back into material buffers. Each triple is read in the order it was
  // pushed above: kind, offset, transposed.
  for (NativeCapturedConstantBuffer& buffer : buffers) {
    NativeSceneConstantBuffer copy{buffer.stage, buffer.slot, std::move(buffer.bytes), {}};
    for (const std::array<std::uint32_t, 3>& matrix : buffer.matrices) {
      copy.matrices.push_back({matrix[0], matrix[1], static_cast<std::uint8_t>(matrix[2])});
    }
    constants.push_back(std::move(copy));
  }
  NativeScenePaletteMaterial result;
  result.material = std::make_shared<const NativeSceneMaterial>(capture.backend_, &captured.pipeline(),
                                                                std::move(constants), captured.textures(),
                                                                captured.samplers(), captured.blend_factor());
  result.descriptor = capture.descriptor_;
  // These matrices were read at capture; this build's uploads do not alter them.
  result.state = capture.state_;
  return result;
}

namespace {

// A vertex-class float constant: the class the material binding uploads,
// into both stages.
constexpr std::uint8_t kFloatClass = 1;

// Shares ownership of the palette capture, so its binding sets last at least as long as this
// object.
class ModelPaletteCapture final : public NativeModelPaletteCapture {
 public:
  ModelPaletteCapture(std::shared_ptr<NativeScenePaletteCapture> capture, std::function<void()> first_build)
      : capture_(std::move(capture)), first_build_(std::move(first_build)) {}

  NativeSceneMaterialRef Build(std::span<const NativeNamedConstant> constants) override {
    std::vector<NativeScenePaletteUpload> uploads;
    uploads.reserve(2 * constants.size());
    // Only class 1 constants of stage 0 pass, and each is offered to both stages: if three of five
    // pass, six uploads are made in room reserved for ten.
    for (const NativeNamedConstant& constant : constants) {
      if (constant.registerClass != kFloatClass || constant.stage != 0) continue;
      // A stage whose shader lacks the constant writes nothing.
      for (const std::uint8_t stage : {std::uint8_t{0}, std::uint8_t{1}}) {
        uploads.push_back({stage, constant.name, constant.bytes, 0});
      }
    }
    NativeSceneMaterialRef material = BuildNativePaletteCaptureMaterial(*capture_, uploads).material;
    // Emptied before the call, so the callback runs at most once even if it throws or builds
    // again. A build that throws does not reach this line and leaves it for the next one.
    if (first_build_) std::exchange(first_build_, {})();
    return material;
  }

 private:
  std::shared_ptr<NativeScenePaletteCapture> capture_;
  std::function<void()> first_build_;
};

}  // namespace

// `bound` must come from a bind of the same program, since samplers are recovered by slot. The
// reflection made here serves that lookup only; the capture makes its own pair.
std::shared_ptr<NativeModelPaletteCapture> MakeNativeModelPaletteCapture(
    const std::shared_ptr<const NativeSceneMaterialProgram>& program, const NativeSceneMaterial& bound,
    std::span<const NativeMaterialConstantRecord> constants, bool reversed_depth, std::function<void()> first_build) {
  if (!program || !program->pixel.reflect) throw std::runtime_error("missing scene shader reflection");
  // The bind made one sampler per resource; the bound material holds them by
  // the pixel shader's slot of each resource.
  const std::unique_ptr<ShaderBindings> pixel = program->pixel.reflect();
  if (!pixel) throw std::runtime_error("missing scene shader reflection");
  std::vector<NativeBackendSampler*> samplers;
  samplers.reserve(program->resources.size());
  for (const NativeSceneMaterialResource& resource : program->resources) {
    // Must resolve names just as MatchNativeMaterialResourcesToShaders does, or samplers would be
    // sought at slots other than those they were bound to.
    ShaderBindings::ResourceHandle cursor = pixel->ConstantCursor(resource.name);
    if (cursor.texture_slot && !cursor.sampler_slot) {
      cursor.sampler_slot = pixel->ConstantCursor(resource.name + "_sampler").sampler_slot;
    }
    // Stays null when no binding has the slot and is pushed all the same, so later samplers keep
    // the index of their resource. If several bindings match, the last is taken.
    NativeBackendSampler* sampler = nullptr;
    for (const NativeSceneSamplerBinding& binding : bound.samplers()) {
      if (cursor.sampler_slot && binding.slot == *cursor.sampler_slot) sampler = binding.sampler;
    }
    samplers.push_back(sampler);
  }
  NativeScenePaletteBindingInput input;
  input.constants = constants;
  input.samplers = samplers;
  input.pipeline = &bound.pipeline();
  input.blend_factor = bound.blend_factor();
  // Taken from the program itself, so the constructor's comparison with the caller's count here
  // repeats its comparison with the entry count.
  const auto count = static_cast<std::uint32_t>(program->SamplerEntryCount());
  // `reversed_depth` must be the value used for the bind: the pipeline from `bound` was created
  // with that vertex variant, and the sets reflect the one chosen here.
  return std::make_shared<ModelPaletteCapture>(
      NativeScenePaletteCapture::Make(program, program->backend, reversed_depth, input, {0, count},
                                      NativeScenePaletteDescriptor{}),
      std::move(first_build));
}

}  // namespace qel::native
