#pragma once

// The material preload's publications in the native scene: each group
// material is published into the retained scene store's group material
// table, where the scene publication carries it to the static world pass.
// A preloaded program becomes one NativeSceneMaterialProgram on the scene
// back end, kept while the preload keeps the program, so a constant refresh
// republishes the same program object; it carries the registered host
// shaders of its pair, so the static world pass can bind it. Shaders come
// from the registered-shader table, parameters from the material-array
// publications and ready textures from the texture registry; a material or
// shader these do not know defers its group. A group whose guest material
// the model passes' program cache draws with the same shader pair is
// published with that cached program and its constant values instead, so
// the scene queue, the published activation and the static world pass
// bind what the model passes bind. Bridge mutex held.

#include <functional>
#include <map>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/hooks/frame/static_material_preload.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

class NativeRenderBackend;
struct NativeRetainedSceneStore;

class NativeStaticMaterialScene final : public StaticMaterialPreloadServices {
 public:
  struct Parts {
    // The scene back end, or null while there is none (absent: none).
    std::function<std::shared_ptr<NativeRenderBackend>()> backend;
    // The store, or null while there is none (absent: none); made on first
    // publication.
    std::function<NativeRetainedSceneStore*()> existing_store;
    std::function<NativeRetainedSceneStore&()> store;
    // The registered host shader of a guest handle for a stage, the
    // reversed-depth variant for `reversed`; an empty reference (no code)
    // when none is registered. Absent: programs carry no shader code.
    std::function<NativeSceneShaderReference(std::uint32_t handle, NativeShaderStage stage, bool reversed)> shader;
    // The published parameter groups of a material, null when none.
    std::function<std::shared_ptr<const NativeMaterialParameters::Groups>(std::uint32_t material)> parameters;
    // The registered binding set of a guest shader handle (a vertex
    // shader's variant for `variant`), null when none.
    std::function<const ShaderBindings*(std::uint32_t handle, bool variant)> bindings;
    // The native texture of a registered, ready guest texture; null when
    // it is not registered or not ready.
    std::function<std::shared_ptr<NativeBackendTexture>(std::uint32_t texture)> texture;
    // The model passes' group material of a group's guest material, read
    // through `reader`; null when it has none. Absent: the preload's own
    // program is published.
    std::function<std::shared_ptr<const NativeSceneGroupMaterial>(const GuestReader& reader, std::uint32_t group,
                                                                  std::uint32_t material)>
        model_pass;
  };

  NativeStaticMaterialScene(const std::vector<StaticSceneGroup>& groups, Parts parts)
      : groups_(groups), parts_(std::move(parts)) {}

  void SetStore(std::function<NativeRetainedSceneStore&()> store) { parts_.store = std::move(store); }

  const std::vector<StaticSceneGroup>& Groups() const override { return groups_; }
  std::optional<std::uint32_t> FindGroupMaterial(std::uint32_t group) const override;
  const void* CurrentBackend() const override { return parts_.backend ? parts_.backend().get() : nullptr; }
  const StaticMaterialShader* FindShader(std::uint32_t address) const override;
  StaticMaterialParametersPtr FindParameters(std::uint32_t material) const override;
  std::shared_ptr<const void> FindReadyTexture(std::uint32_t address) const override;
  bool CanActivate(const StaticGroupMaterial& material, const StaticMaterialParametersPtr& parameters) const override;
  StaticGroupMaterialPtr FindPublishedMaterial(std::uint32_t group, std::uint64_t identity) const override;
  void PublishMaterial(std::uint32_t group, std::uint64_t identity, StaticGroupMaterialPtr material) override;
  void WithdrawMaterial(std::uint32_t group) override;
  std::size_t PublishedMaterialCount() const override;
  void SetPreloadReader(const GuestReader* reader) override { reader_ = reader; }

  // The scene program published for a preloaded program; null when none.
  std::shared_ptr<const NativeSceneMaterialProgram> SceneProgramOf(const StaticMaterialProgram* program) const;

  // Stands in for the group descriptors the scene's group records will
  // publish (group -> guest material); the demo's static-group producer
  // names them.
  std::map<std::uint32_t, std::uint32_t> group_descriptors;

  // Publications, and those that took the model passes' program.
  std::uint64_t publications = 0;
  std::uint64_t model_pass_publications = 0;

 private:
  struct Published {
    std::uint64_t identity = 0;
    StaticGroupMaterialPtr material;
    std::shared_ptr<const NativeSceneMaterialProgram> program;
  };
  void ForgetUnusedPrograms();

  struct RegisteredShaderView {
    const ShaderBindings* main = nullptr;
    const ShaderBindings* variant = nullptr;
    const void* main_code = nullptr;
    const void* variant_code = nullptr;
    StaticMaterialShader shader;
  };

  // The model passes' program of the group's guest material, when it draws
  // with the preloaded program's shader pair on the scene back end.
  std::shared_ptr<const NativeSceneGroupMaterial> ModelPassMaterial(std::uint32_t group,
                                                                    const StaticMaterialProgram& from) const;

  NativeRetainedSceneStore* ExistingStore() const { return parts_.existing_store ? parts_.existing_store() : nullptr; }

  const std::vector<StaticSceneGroup>& groups_;
  Parts parts_;
  const GuestReader* reader_ = nullptr;
  // Kept while the registered sets stay the same, so an unchanged shader
  // answers with the same bindings and its programs are reused.
  mutable std::map<std::uint32_t, RegisteredShaderView> registered_shaders_;
  mutable std::map<std::uint32_t, StaticMaterialParametersPtr> published_parameters_;
  std::map<std::uint32_t, Published> groups_published_;
  // Holding the preloaded program keeps its address from being reused.
  std::map<const StaticMaterialProgram*,
           std::pair<StaticMaterialProgramPtr, std::shared_ptr<const NativeSceneMaterialProgram>>>
      programs_;
};

}  // namespace qel::native
