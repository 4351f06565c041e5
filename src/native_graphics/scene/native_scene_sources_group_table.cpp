/*
 * Answers group queries from one held publication, so later changes to the live sources do not
 * show. A null publication or an unknown group gives no identity and no visits.
 */
#include "native_graphics/scene/native_scene_sources_group_table.h"

namespace qel::native {

std::optional<std::uint64_t> NativeSceneSourcesGroupTable::GroupIdentity(std::uint32_t group) const {
  if (!sources_) return std::nullopt;
  const auto* found = sources_->groups.FindByKey(group);
  if (found == nullptr) return std::nullopt;
  return found->second.revision;
}

void NativeSceneSourcesGroupTable::ForEachPart(
    std::uint32_t group, const std::function<void(const NativeScenePopulationPart&)>& visit) const {
  if (!sources_) return;
  const auto* found = sources_->groups.FindByKey(group);
  if (found == nullptr) return;
  for (const auto& [key, part] : found->second.parts) {
    // The pointers handed to the visitor reach into the publication, except source, which points
    // at the local below and is valid only during the call.
    NativeScenePopulationPart population{key, &part, nullptr, nullptr};
    NativeSceneSourceRef ref;
    if (const auto* source = sources_->sources.FindByKey(key)) {
      ref = NativeSceneSourceRef{source->second.owner, source->second.owner_serial, source->second.lod,
                                 source->second.index, source->second.descriptor_id};
      population.source = &ref;
      const auto* owner = sources_->owners.FindByKey(ref.owner);
      // With a source entry of serial 4 and an owner now at 5, the part is still visited with its
      // source, but without a world.
      if (owner != nullptr && owner->second.serial == ref.owner_serial && owner->second.transform &&
          part.descriptor_id == ref.descriptor_id) {
        population.world = owner->second.transform.get();
      }
    }
    visit(population);
  }
}

}  // namespace qel::native
