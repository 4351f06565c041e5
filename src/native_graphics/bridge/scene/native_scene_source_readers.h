#pragma once

// Readers of a guest static scene source: its parts (one per 28-byte
// instance of its LOD vectors, or of the fixed vector of a rock), its
// transform and visibility words, and an instance's per-instance vertex
// parameter list. They throw std::runtime_error on malformed guest data.

#include <cstdint>
#include <vector>

#include "native_graphics/scene/native_scene_sources.h"

namespace qel::native {

class GuestReader;

struct NativeInstanceVertexParameter {
  std::uint32_t data = 0;  // guest address of 16 bytes per register
  std::uint32_t first_register = 0;
  std::uint32_t count = 0;
};

inline constexpr std::uint64_t kInstanceVectorLimit = 229403;       // so at most 8,192 instances
inline constexpr std::uint64_t kVertexParameterListLimit = 49163;   // so at most 4,096 entries

// "guest shader reference overflow", "invalid per-instance vertex parameter
// list", "invalid instance register range".
void ReadNativeInstanceVertexParameters(const GuestReader& reader, std::uint32_t object,
                                        std::vector<NativeInstanceVertexParameter>& out);
// "invalid static world LOD count", "invalid static world instance vector".
std::vector<NativeScenePart> ReadStaticWorldParts(const GuestReader& reader, std::uint32_t source);
// "invalid fixed static instance vector".
std::vector<NativeScenePart> ReadFixedStaticParts(const GuestReader& reader, std::uint32_t source);
// "invalid native visibility LOD count".
NativeSourceVisibility ReadSourceVisibility(const GuestReader& reader, std::uint32_t source, bool with_lods);
// The 16 words at +224, transposed; "guest shader reference overflow" for a
// source at or above 0xFFFFFF20.
NativeSourceTransform ReadSourceTransform(const GuestReader& reader, std::uint32_t source);

}  // namespace qel::native
