#pragma once

// A small in-memory material side for the material preload, until the
// shader bindings, material parameters, texture table and group materials
// are connected: tests and the demo put shaders, parameters and textures
// here, and the preload publishes into it. It reads constant registers,
// 16 bytes each, from the parameters' value block.

#include <map>
#include <set>

#include "native_graphics/hooks/frame/static_material_preload.h"

namespace qel::native {

class StaticMaterialStandIn : public StaticMaterialPreloadServices {
 public:
  explicit StaticMaterialStandIn(const std::vector<StaticSceneGroup>& groups) : groups_(groups) {}

  // A shader's names and sizes.
  class Bindings final : public StaticMaterialBindings {
   public:
    std::uint64_t FindConstant(const std::string& name) const override;
    bool ResolvesTexture(const std::string& name) const override { return textures.contains(name); }
    std::map<std::string, std::uint64_t> constants;
    std::set<std::string> textures;
  };

  const std::vector<StaticSceneGroup>& Groups() const override { return groups_; }
  std::optional<std::uint32_t> FindGroupMaterial(std::uint32_t group) const override;
  const StaticMaterialShader* FindShader(std::uint32_t address) const override;
  StaticMaterialParametersPtr FindParameters(std::uint32_t material) const override;
  std::shared_ptr<const void> FindReadyTexture(std::uint32_t address) const override;
  const void* CurrentBackend() const override { return backend; }
  bool IsDynamicConstantName(const std::string& name) const override { return dynamic_names.contains(name); }
  StaticGroupMaterialPtr FindPublishedMaterial(std::uint32_t group, std::uint64_t identity) const override;
  void PublishMaterial(std::uint32_t group, std::uint64_t identity, StaticGroupMaterialPtr material) override;
  void WithdrawMaterial(std::uint32_t group) override { published.erase(group); }
  std::size_t PublishedMaterialCount() const override { return published.size(); }
  bool CanActivate(const StaticGroupMaterial& material, const StaticMaterialParametersPtr& parameters) const override;
  std::vector<StaticMaterialConstant> ReadConstants(const CapturingGuestReader& reader,
                                                    const StaticMaterialLayout& layout,
                                                    const StaticMaterialParameters& parameters) const override;
  std::vector<std::uint32_t> ReadSamplers(const CapturingGuestReader&, std::uint32_t) const override { return {}; }
  // Node +0: slot, +4: texture, +8: four fetch words.
  StaticMaterialTextureNode ReadTextureNode(const CapturingGuestReader& reader, std::uint32_t node) const override;

  std::map<std::uint32_t, std::uint32_t> descriptors;  // group -> material
  std::map<std::uint32_t, StaticMaterialShader> shaders;
  std::map<std::uint32_t, StaticMaterialParametersPtr> parameters;
  // texture -> (ready, resource)
  std::map<std::uint32_t, std::pair<bool, std::shared_ptr<const void>>> textures;
  std::set<std::string> dynamic_names;
  // Any address of its own stands for the back end.
  const void* backend = this;
  std::map<std::uint32_t, std::pair<std::uint64_t, StaticGroupMaterialPtr>> published;
  std::uint64_t publications = 0;

 private:
  const std::vector<StaticSceneGroup>& groups_;
};

}  // namespace qel::native
