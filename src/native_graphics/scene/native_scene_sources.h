#pragma once

// The host's mirror of the guest's static scene sources: per source (an
// owner) its parts (one per 28-byte instance record), transform and
// visibility record; per part the source that owns it; per static group
// the parts drawn through it. Kept current by the source overrides on the
// guest threads, published once per step as an immutable copy.
//
// Every operation expects the bridge mutex held. A throwing call leaves the
// model as it was.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "native_graphics/native_shared_vector.h"

namespace qel::native {

struct NativeScenePart {
  std::uint32_t key = 0;  // the instance record's guest address
  std::uint32_t lod = 0;
  std::uint32_t index = 0;
  std::uint32_t descriptor_id = 0;
  std::uint32_t group = 0;
  std::optional<std::uint32_t> vertex_register;
  bool operator==(const NativeScenePart&) const = default;
};

struct NativeSceneParts {
  std::vector<NativeScenePart> all;
  std::array<std::vector<NativeScenePart>, 3> by_lod;
};

// The 16 words at source +224, transposed, each in guest byte order (the
// world the retained scene reads: 16 big-endian floats).
using NativeSourceTransform = std::array<std::uint8_t, 64>;

struct NativeSourceVisibility {
  std::array<float, 16> bounds{};
  float radius = 0.0f;
  float draw_distance = 0.0f;
  std::uint32_t lod_count = 0;
  std::array<float, 2> lod_distances{};
  // Floats compare as floats: NaN never equal, +0 equal to -0.
  bool operator==(const NativeSourceVisibility& other) const;
};

class NativeSceneSources final {
 public:
  struct Owner {
    std::uint64_t serial = 0;
    std::shared_ptr<const NativeSceneParts> parts;
    std::shared_ptr<const NativeSourceTransform> transform;
    std::shared_ptr<const NativeSourceVisibility> visibility;
    std::uint8_t kind = 0;  // 0: LOD source, 1: fixed source
  };
  struct Source {
    std::uint64_t owner_serial = 0;
    std::uint32_t owner = 0;
    std::uint32_t lod = 0;
    std::uint32_t index = 0;
    std::uint32_t descriptor_id = 0;
    std::optional<std::uint32_t> vertex_register;
  };
  struct Group {
    std::uint64_t revision = 0;
    NativeSharedVector<std::pair<std::uint32_t, NativeScenePart>> parts;
  };
  using OwnerTable = NativeSharedVector<std::pair<std::uint32_t, Owner>>;
  using SourceTable = NativeSharedVector<std::pair<std::uint32_t, Source>>;
  using GroupTable = NativeSharedVector<std::pair<std::uint32_t, Group>>;

  // The immutable copy the render side reads.
  struct Publication {
    OwnerTable owners;
    SourceTable sources;
    GroupTable groups;
    std::uint64_t group_revision_counter = 0;
    std::uint64_t change_count = 0;
    std::uint64_t identifier = 0;
  };

  struct LookupResult {
    bool found = false;
    std::uint8_t kind = 0;
    std::shared_ptr<const NativeSourceVisibility> visibility;
    std::shared_ptr<const NativeSceneParts> parts;
    std::array<std::span<const NativeScenePart>, 3> lods;
  };

  NativeSceneSources();

  // "invalid native scene source lifetime" for source 0 or exhausted
  // serials.
  std::uint64_t RegisterOwner(std::uint32_t source, std::uint8_t kind);
  bool ForgetOwner(std::uint32_t source);
  // "invalid native static LOD", "duplicate native scene source part",
  // "native scene part has two live owners".
  bool SetOwnerParts(std::uint32_t source, std::span<const NativeScenePart> parts);
  bool SetOwnerTransform(std::uint32_t source, const NativeSourceTransform& transform);
  bool SetOwnerVisibility(std::uint32_t source, const NativeSourceVisibility& visibility);
  LookupResult Lookup(std::uint32_t object) const;
  const Owner* FindOwner(std::uint32_t source) const;
  // The cached publication, made anew after any change.
  std::shared_ptr<const Publication> Publish();

  std::uint64_t change_count() const { return change_count_; }
  std::size_t owner_count() const { return owners_.size(); }
  std::size_t part_count() const { return sources_.size(); }
  std::size_t group_count() const { return groups_.size(); }
  const GroupTable& groups() const { return groups_; }
  const SourceTable& sources() const { return sources_; }

 private:
  void RemovePartFromGroup(const NativeScenePart& part);

  std::shared_ptr<const Publication> cached_;
  OwnerTable owners_;
  SourceTable sources_;
  GroupTable groups_;
  std::uint64_t group_revision_counter_ = 0;
  std::uint64_t change_count_ = 0;
  std::uint64_t identifier_ = 0;
  std::uint64_t next_serial_ = 1;
};

}  // namespace qel::native
