#pragma once

// Node-tree objects compute their poses natively: the model's node table is
// walked into native node records, kept in the object's record and walked
// again only periodically, and the bone matrices are composed from it and
// the object's root matrix.

#include <cstdint>

#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

class GuestPageCache;

inline constexpr std::uint32_t kNativeMaxTreeNodes = 4096;
inline constexpr std::uint32_t kNativeMaxTreeDepth = 256;
inline constexpr std::uint32_t kNativeMaxTreeBones = 1024;

// A walked tree (header fields, nodes in pre-order, bones) read through
// the caller's page cache; throws std::runtime_error for an invalid tree.
NativeModelNodeTree DecodeNativeModelHierarchy(GuestPageCache& cache, std::uint32_t header);

// Same node count and bone indices, every node's address, parent and
// matrices bitwise equal.
bool SameNativeModelHierarchy(const NativeModelNodeTree& a, const NativeModelNodeTree& b);

// The held tree after refreshing it from the node table at `header`.
const NativeModelNodeTree& RefreshNativeModelNodeTree(NativeModelNodeTree& tree, GuestPageCache& cache,
                                                      std::uint32_t header, bool reuse_off);

// The bone matrices of the node-tree object `object` whose row has a root
// offset; `previous` is the previous entry's poses, shared when equal.
NativePoseListPtr ReadNativeModelNodeWorlds(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t object,
                                            NativeRenderRecord& record, const NativePoseListPtr& previous);

}  // namespace qel::native
