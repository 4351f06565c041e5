#pragma once

// What the retained scene needs of the scene sources: the identity of a
// source part, and the sources' group table with each group's parts. The
// scene sources answer through NativeSceneGroupTable; tests give tables of
// their own.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qel::native {

// Owner address, owner serial, LOD, index; compared lexicographically.
using NativeSceneSourceKey = std::array<std::uint64_t, 4>;

// The fields of a scene source record that key and check its objects.
struct NativeSceneSourceRef {
  std::uint32_t owner = 0;
  std::uint64_t owner_serial = 0;
  std::uint32_t lod = 0;
  std::uint32_t index = 0;
  std::uint32_t descriptor_id = 0;
};

inline NativeSceneSourceKey MakeNativeSceneSourceKey(const NativeSceneSourceRef& source) {
  return {source.owner, source.owner_serial, source.lod, source.index};
}

// One part of a group as a population sees it.
struct NativeScenePopulationPart {
  std::uint32_t key = 0;
  // The scene sources' own part record, for the caller's predicate.
  const void* part = nullptr;
  // The part's source record; null when the sources have none.
  const NativeSceneSourceRef* source = nullptr;
  // The owner's published world (16 big-endian floats) when the owner is
  // live and the part's descriptor matches; null otherwise.
  const std::array<std::uint8_t, 64>* world = nullptr;
};

class NativeSceneGroupTable {
 public:
  virtual ~NativeSceneGroupTable() = default;
  // The group's identity (its revision word); empty when there is no such group.
  virtual std::optional<std::uint64_t> GroupIdentity(std::uint32_t group) const = 0;
  // Visits the group's parts in the group's order; nothing for an unknown group.
  virtual void ForEachPart(std::uint32_t group,
                           const std::function<void(const NativeScenePopulationPart&)>& visit) const = 0;
};

}  // namespace qel::native
