#pragma once

// A native scene draw's material and matrices taken from the shader pair's
// two binding sets. Matrices are found by name in the reflected constant
// tables and cleared in the material's copy of the constants, so draws
// that differ only in their transforms share one material; a previous
// material is reused when nothing but the matrices changed.

#include <cstdint>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

inline constexpr NativeSceneMatrix kNativeIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Matrices in row-by-row order: element (r, c) at 4r + c.
struct NativeSceneCapture {
  std::shared_ptr<const NativeSceneMaterial> material;
  NativeSceneMatrix world = kNativeIdentityMatrix;
  NativeSceneView view = DefaultCaptureView();

  static NativeSceneView DefaultCaptureView() {
    NativeSceneView view;
    view.view = kNativeIdentityMatrix;
    view.projection = kNativeIdentityMatrix;
    view.viewport = {0, 0, 0, 0, 0, 1};
    return view;
  }
};

// Throws std::runtime_error with a fixed text on every refusal; the
// binding sets are only read (their texture and sampler lists may be
// rebuilt). `palette` is a skinned model's bone-palette capture.
NativeSceneCapture CaptureNativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend,
                                              NativeBackendPipeline* pipeline, ShaderBindings& vertex,
                                              ShaderBindings& pixel, const NativeSceneBlendFactor& blend_factor,
                                              std::shared_ptr<const NativeSceneMaterial> previous, bool palette);

// The same for binding sets that belong to `owner`: the owner is held while
// the sets are read and let go on every way out. The material does not
// keep it, since the owner may keep the material.
NativeSceneCapture CaptureNativeSceneMaterial(std::shared_ptr<const void> owner,
                                              std::shared_ptr<NativeRenderBackend> backend,
                                              NativeBackendPipeline* pipeline, ShaderBindings& vertex,
                                              ShaderBindings& pixel, const NativeSceneBlendFactor& blend_factor,
                                              std::shared_ptr<const NativeSceneMaterial> previous, bool palette);

// True when the material still describes the sets apart from their matrices.
bool MatchRetainedSceneMaterial(const NativeSceneMaterial& material, ShaderBindings& vertex, ShaderBindings& pixel);
// Reads the matrices again around a retained material.
NativeSceneCapture CaptureRetainedSceneMaterial(std::shared_ptr<const NativeSceneMaterial> material,
                                                const ShaderBindings& vertex, const ShaderBindings& pixel);

std::shared_ptr<const NativeSceneMaterial> MakeNativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend,
                                                                   NativeBackendPipeline* pipeline,
                                                                   std::vector<NativeSceneConstantBuffer> constants,
                                                                   std::vector<NativeSceneTextureBinding> textures,
                                                                   std::vector<NativeSceneSamplerBinding> samplers,
                                                                   const NativeSceneBlendFactor& blend_factor);

// The first constant buffer of the capture's material with a world binding.
const NativeSceneConstantBuffer* FindWorldMatrixBinding(const NativeSceneCapture& capture);

// Replaces the world with sixteen big-endian guest floats; a row-major
// (untransposed) world binding takes the guest matrix transposed.
void WritePublishedWorldMatrix(NativeSceneCapture& capture, const std::uint8_t* guest_floats);

}  // namespace qel::native
