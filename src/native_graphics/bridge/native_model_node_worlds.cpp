/*
 * Computes node worlds in one forward pass, then picks the bone matrices out of them by node
 * index. The pass relies on parents standing before their children.
 */
#include "native_graphics/bridge/native_model_node_worlds.h"

namespace qel::native {

NativePoseMatrix MultiplyNativePoseMatrices(const NativePoseMatrix& a, const NativePoseMatrix& b) {
  NativePoseMatrix result{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      // The sum starts from the first product, not from 0, which would turn a negative zero into a
      // positive one. Float addition depends on order, so regrouping the terms can change the last
      // bits.
      float sum = a[row * 4] * b[column];
      for (std::size_t k = 1; k < 4; ++k) sum = sum + a[row * 4 + k] * b[k * 4 + column];
      result[row * 4 + column] = sum;
    }
  }
  return result;
}

NativeModelPose ComposeModelNodeWorlds(const NativeModelNodeTree& tree, const NativePoseMatrix& root) {
  NativeModelPose pose;
  pose.root = root;
  NativePoseList& worlds = pose.worlds;
  worlds.reserve(tree.nodes.size());
  for (const NativeModelNode& node : tree.nodes) {
    // The walk records every parent before its children.
    const NativePoseMatrix& parent = node.parent < 0 ? root : worlds.at(static_cast<std::size_t>(node.parent));
    worlds.push_back(MultiplyNativePoseMatrices(node.local, parent));
  }
  NativePoseList& bones = pose.bones;
  bones.reserve(tree.bones.size());
  for (const std::uint32_t index : tree.bones) {
    const NativePoseMatrix& world = worlds.at(index);
    // There is one world per node, so an index that passed the lookup above is valid for
    // tree.nodes too.
    bones.push_back(tree.offset_flag ? MultiplyNativePoseMatrices(tree.nodes[index].offset, world) : world);
  }
  return pose;
}

}  // namespace qel::native
