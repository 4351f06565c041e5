#include "native_graphics/hooks/draw/native_scene_palette_capture.h"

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

}  // namespace qel::native
