/*
 * Answers group lookups from a map that the test fills directly. GroupIdentity tells an absent
 * group, which gives nullopt, from a group with no parts, while ForEachPart visits nothing for
 * either. Visitors receive pointers into the map's own parts, so these hold only until that group
 * or its parts vector changes.
 */
#pragma once

// A scene-sources group table made by hand: groups with an identity and
// parts, each part with an optional source record and published world.

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "native_graphics/scene/native_scene_sources_view.h"

namespace qel::native::test {

struct TestPart {
  std::uint32_t key = 0;
  std::optional<NativeSceneSourceRef> source;
  std::optional<std::array<std::uint8_t, 64>> world;
};

struct TestGroup {
  std::uint64_t identity = 0;
  std::vector<TestPart> parts;
};

class TestGroupTable final : public NativeSceneGroupTable {
 public:
  std::optional<std::uint64_t> GroupIdentity(std::uint32_t group) const override {
    const auto found = groups.find(group);
    if (found == groups.end()) return std::nullopt;
    return found->second.identity;
  }
  void ForEachPart(std::uint32_t group,
                   const std::function<void(const NativeScenePopulationPart&)>& visit) const override {
    const auto found = groups.find(group);
    if (found == groups.end()) return;
    for (const TestPart& part : found->second.parts) {
      // An unset source or world is passed as null, not as an empty value.
      visit({part.key, &part, part.source ? &*part.source : nullptr, part.world ? &*part.world : nullptr});
    }
  }

  std::map<std::uint32_t, TestGroup> groups;
};

// 16 big-endian floats.
inline std::array<std::uint8_t, 64> BigEndianWorld(const std::array<float, 16>& m) {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &m[i], 4);
    // Shifting puts the high byte first whatever the host's byte order: 1.0f has the bits
    // 0x3F800000 and becomes 3F 80 00 00.
    bytes[4 * i] = static_cast<std::uint8_t>(bits >> 24);
    bytes[4 * i + 1] = static_cast<std::uint8_t>(bits >> 16);
    bytes[4 * i + 2] = static_cast<std::uint8_t>(bits >> 8);
    bytes[4 * i + 3] = static_cast<std::uint8_t>(bits);
  }
  return bytes;
}

}  // namespace qel::native::test
