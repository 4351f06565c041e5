#pragma once

// A skinned model's material captured together with its bone palette: the
// program's shader pair reflected into binding sets of its own, the
// program's resources matched to them and the scene material taken from
// them with the capture's camera and constant state. Render-helper thread,
// bridge mutex held (the sets and the capture are bridge state).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/passes/native_full_frame_model_rows.h"
#include "native_graphics/passes/native_model_rows.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

// The draw's material descriptor, handed on to the capture.
struct NativeScenePaletteDescriptor {
  std::array<std::uint8_t, 16> value{};
  std::uint32_t word = 0;
};

// What the program's resources are matched with.
struct NativeScenePaletteBindingInput {
  std::span<const NativeMaterialConstantRecord> constants;
  std::span<NativeBackendSampler* const> samplers;
  NativeBackendPipeline* pipeline = nullptr;
  NativeSceneBlendFactor blend_factor;
};

// The capture's camera and constant state: identity until captured.
struct NativeScenePaletteState {
  NativeSceneMatrix world = kNativeIdentityMatrix;
  NativeSceneMatrix view = kNativeIdentityMatrix;
  NativeSceneMatrix projection = kNativeIdentityMatrix;
  std::array<float, 6> viewport{};
};

// One palette upload: the stage (0 vertex, 1 pixel), the constant's name,
// its big-endian register data and whether data longer than the
// constant's registers is accepted.
struct NativeScenePaletteUpload {
  std::uint8_t stage = 0;
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint8_t allow_longer = 0;
};

// A material with a fresh palette, and the capture's descriptive fields.
struct NativeScenePaletteMaterial {
  std::shared_ptr<const NativeSceneMaterial> material;
  NativeScenePaletteDescriptor descriptor;
  NativeScenePaletteState state;
};

class NativeScenePaletteCapture;

// The uploads bound into the capture's own sets, each written range noted
// in its `written_ranges`, and a copy of the captured material whose
// constant buffers carry those ranges. Throws "native material shader
// changed register requirements", "native palette capture image missing"
// and "native palette capture cannot replace a captured matrix" (nothing
// built; the ranges written so far stay noted). One build at a time on a
// capture: it writes the capture's sets.
NativeScenePaletteMaterial BuildNativePaletteCaptureMaterial(NativeScenePaletteCapture& capture,
                                                             std::span<const NativeScenePaletteUpload> uploads);

class NativeScenePaletteCapture final {
  // Only Make constructs one, in place in its shared block.
  class MadeInPlace {
    friend class NativeScenePaletteCapture;
    MadeInPlace() = default;
  };

 public:
  // `counts.second` is the resource count the caller expects. Throws "native
  // scene material resources are incomplete" when the program's resources,
  // its resource bindings and that count disagree, and whatever the
  // reflection, the linkage, the matching or the capture throw; nothing
  // built survives a throw. The scene capture is handed the capture's own
  // reference, as the owner of the binding sets it reads.
  static std::shared_ptr<NativeScenePaletteCapture> Make(std::shared_ptr<const NativeSceneMaterialProgram> program,
                                                         std::shared_ptr<NativeRenderBackend> backend, bool variant,
                                                         const NativeScenePaletteBindingInput& input,
                                                         std::pair<std::uint32_t, std::uint32_t> counts,
                                                         const NativeScenePaletteDescriptor& descriptor);

  // Everything up to the scene capture, which Make then runs.
  NativeScenePaletteCapture(MadeInPlace, std::shared_ptr<const NativeSceneMaterialProgram> program,
                            std::shared_ptr<NativeRenderBackend> backend, bool variant,
                            const NativeScenePaletteBindingInput& input, std::pair<std::uint32_t, std::uint32_t> counts,
                            const NativeScenePaletteDescriptor& descriptor);
  NativeScenePaletteCapture(const NativeScenePaletteCapture&) = delete;
  NativeScenePaletteCapture& operator=(const NativeScenePaletteCapture&) = delete;

  const std::shared_ptr<const NativeSceneMaterialProgram>& program() const { return program_; }
  const std::shared_ptr<NativeRenderBackend>& backend() const { return backend_; }
  const NativeScenePaletteDescriptor& descriptor() const { return descriptor_; }
  const ShaderBindings& vertex_bindings() const { return *vertex_; }
  const ShaderBindings& pixel_bindings() const { return *pixel_; }
  const std::shared_ptr<const NativeSceneMaterial>& material() const { return material_; }
  const NativeScenePaletteState& state() const { return state_; }
  // Where the last palette build wrote: stage, slot, offset, length.
  const std::vector<NativePaletteWrittenRange>& written_ranges() const { return written_ranges_; }

 private:
  friend NativeScenePaletteMaterial BuildNativePaletteCaptureMaterial(NativeScenePaletteCapture& capture,
                                                                      std::span<const NativeScenePaletteUpload> uploads);

  void Capture(const std::shared_ptr<const NativeScenePaletteCapture>& self,
               const NativeScenePaletteBindingInput& input);

  std::shared_ptr<const NativeSceneMaterialProgram> program_;
  std::shared_ptr<NativeRenderBackend> backend_;
  NativeScenePaletteDescriptor descriptor_;
  std::unique_ptr<ShaderBindings> vertex_;
  std::unique_ptr<ShaderBindings> pixel_;
  std::shared_ptr<const NativeSceneMaterial> material_;
  NativeScenePaletteState state_;
  std::vector<NativePaletteWrittenRange> written_ranges_;
};

// A models-frame row's palette capture of a skinned material `bound` from
// `program` with `constants`: its samplers taken from the bound material by
// the pixel shader's slot of each resource. Its palettes upload the
// vertex-class float constants given into both stages, as the binding
// uploaded them; `first_build` runs after the first palette built. Throws
// the capture's refusals ("native scene material resources are incomplete"
// among them).
std::shared_ptr<NativeModelPaletteCapture> MakeNativeModelPaletteCapture(
    const std::shared_ptr<const NativeSceneMaterialProgram>& program, const NativeSceneMaterial& bound,
    std::span<const NativeMaterialConstantRecord> constants, bool reversed_depth,
    std::function<void()> first_build = {});

}  // namespace qel::native
