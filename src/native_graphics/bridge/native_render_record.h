#pragma once

// The registry's per-object record and the reader state it keeps between
// reads: model captures, the walked node tree and the bone matrices last
// composed from it.

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/native_render_entry.h"

namespace qel::native {

struct NativeModelCapture {
  std::uint32_t instance = 0;
  std::uint32_t container = 0;
  std::uint32_t model_node = 0;
  std::uint32_t pose_vector = 0;
  NativeModelLayoutPtr layout;
  bool failed = false;
  std::uint64_t last_use = 0;
  // The tracked model registry's epoch the layout was registered in, 0
  // when it was not.
  std::uint64_t tracked_epoch = 0;
};

struct NativeModelNode {
  std::uint32_t address = 0;
  std::int32_t parent = -1;
  NativePoseMatrix local{};
  NativePoseMatrix offset{};
};

// Same address, parent and bit-identical matrices.
inline bool SameNativeModelNode(const NativeModelNode& a, const NativeModelNode& b) {
  return a.address == b.address && a.parent == b.parent && SameNativePoseMatrix(a.local, b.local) &&
         SameNativePoseMatrix(a.offset, b.offset);
}

struct NativeModelNodeTree {
  // Reads between verifying walks; 0 verifies only while reuse is off.
  std::uint32_t recheck_interval = 0;
  std::uint32_t header = 0;
  std::uint32_t node_array = 0;
  std::uint32_t root_count = 0;
  std::uint32_t bone_table = 0;
  std::uint32_t bone_count = 0;
  bool offset_flag = false;
  std::vector<NativeModelNode> nodes;
  std::vector<std::uint32_t> bones;
  bool valid = false;
  std::uint32_t reads_since_walk = 0;
  std::uint64_t version = 0;
  std::uint64_t verifications = 0;
  std::uint64_t changes = 0;
};

struct NativeNodeWorlds {
  NativePoseListPtr matrices;
  std::array<std::uint32_t, 16> root{};
  std::uint64_t version = 0;
};

inline constexpr std::uint32_t kNativeNodeTreeRecheckInterval = 120;

struct NativeRenderRecord {
  std::uint64_t serial = 0;
  std::uint32_t class_vtable = 0;
  std::uint32_t owner = 0;
  const NativeGuestClassInfo* class_info = nullptr;
  bool subscribed = false;
  std::uint32_t read_failures = 0;

  // Reader state.
  std::vector<NativeModelCapture> model_captures;
  NativeModelNodeTree node_tree;
  NativeNodeWorlds node_worlds;
  std::uint64_t read_count = 0;

  std::uint64_t last_built_tick = 0;
  bool built = false;
  std::uint32_t deferrals = 0;
  bool in_probe_ring = false;
};

// A record as Birth makes it.
inline NativeRenderRecord NewNativeRenderRecord(std::uint64_t serial) {
  NativeRenderRecord record;
  record.serial = serial;
  record.node_tree.recheck_interval = kNativeNodeTreeRecheckInterval;
  return record;
}

}  // namespace qel::native
