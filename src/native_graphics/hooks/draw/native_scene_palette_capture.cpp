#include "native_graphics/hooks/draw/native_scene_palette_capture.h"

#include <algorithm>
#include <stdexcept>

#include "native_graphics/hooks/draw/native_scene_material_binding.h"

namespace qel::native {

std::shared_ptr<NativeScenePaletteCapture> NativeScenePaletteCapture::Make(
    std::shared_ptr<const NativeSceneMaterialProgram> program, std::shared_ptr<NativeRenderBackend> backend,
    bool variant, const NativeScenePaletteBindingInput& input, std::pair<std::uint32_t, std::uint32_t> counts,
    const NativeScenePaletteDescriptor& descriptor) {
  auto capture = std::make_shared<NativeScenePaletteCapture>(MadeInPlace{}, std::move(program), std::move(backend),
                                                             variant, input, counts, descriptor);
  capture->Capture(capture, input);
  return capture;
}

NativeScenePaletteCapture::NativeScenePaletteCapture(MadeInPlace,
                                                     std::shared_ptr<const NativeSceneMaterialProgram> program,
                                                     std::shared_ptr<NativeRenderBackend> backend, bool variant,
                                                     const NativeScenePaletteBindingInput& input,
                                                     std::pair<std::uint32_t, std::uint32_t> counts,
                                                     const NativeScenePaletteDescriptor& descriptor)
    : program_(std::move(program)), backend_(std::move(backend)), descriptor_(descriptor) {
  if (!program_) throw std::runtime_error("missing scene shader reflection");
  const NativeSceneShaderReference& vertex = variant ? program_->vertex_reversed : program_->vertex_main;
  if (!vertex.reflect || !program_->pixel.reflect) throw std::runtime_error("missing scene shader reflection");
  vertex_ = vertex.reflect();
  pixel_ = program_->pixel.reflect();
  if (!vertex_ || !pixel_) throw std::runtime_error("missing scene shader reflection");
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
  state_.world = capture.world;
  state_.view = capture.view.view;
  state_.projection = capture.view.projection;
  state_.viewport = capture.view.viewport;
}

NativeScenePaletteMaterial BuildNativePaletteCaptureMaterial(NativeScenePaletteCapture& capture,
                                                             std::span<const NativeScenePaletteUpload> uploads) {
  std::vector<NativePaletteWrittenRange>& ranges = capture.written_ranges_;
  ranges.clear();
  for (const NativeScenePaletteUpload& upload : uploads) {
    ShaderBindings& bindings = upload.stage != 0 ? *capture.pixel_ : *capture.vertex_;
    const ShaderBindings::ConstantHandle handle = bindings.UploadGuestFloats(upload.name);
    const std::uint64_t need = NativePaletteUploadBytes(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                            handle.registers, 0xFFFFFFFFull)),
                                                        upload.data.size(), upload.allow_longer != 0);
    if (need == 0) continue;
    bindings.BindGuestConstantRegisters(handle, std::span<const std::uint8_t>(upload.data).first(need));
    const auto [slot, offset, length] = bindings.ConstantRange(handle);
    ranges.push_back({upload.stage, slot, offset, length});
  }
  if (!capture.material_) throw std::runtime_error("native palette capture image missing");
  const NativeSceneMaterial& captured = *capture.material_;
  std::vector<NativeCapturedConstantBuffer> buffers;
  buffers.reserve(captured.constants().size());
  for (const NativeSceneConstantBuffer& buffer : captured.constants()) {
    NativeCapturedConstantBuffer copy{buffer.stage, buffer.slot, buffer.bytes, {}};
    for (const NativeSceneMatrixBinding& matrix : buffer.matrices) {
      copy.matrices.push_back({matrix.kind, matrix.offset, matrix.transposed});
    }
    buffers.push_back(std::move(copy));
  }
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
  result.state = capture.state_;
  return result;
}

}  // namespace qel::native
