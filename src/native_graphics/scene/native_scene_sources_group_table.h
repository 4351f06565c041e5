#pragma once

// The scene sources as the retained scene's group table: a group's identity
// is its revision, its parts come in key order, each with its source record
// and, while its owner lives with the same serial and the part's descriptor
// is the source's, the owner's world.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_scene_sources_view.h"

namespace qel::native {

class NativeSceneSourcesGroupTable final : public NativeSceneGroupTable {
 public:
  explicit NativeSceneSourcesGroupTable(std::shared_ptr<const NativeSceneSources::Publication> sources)
      : sources_(std::move(sources)) {}

  std::optional<std::uint64_t> GroupIdentity(std::uint32_t group) const override;
  void ForEachPart(std::uint32_t group,
                   const std::function<void(const NativeScenePopulationPart&)>& visit) const override;

 private:
  std::shared_ptr<const NativeSceneSources::Publication> sources_;
};

}  // namespace qel::native
