#pragma once

// Bone matrices of a walked model node tree: each node's world is its local
// matrix times its parent's world (the root matrix for a root node), and a
// bone's matrix is its node's world, times the node's offset matrix first
// when the tree says so. Row-major, single precision, in a fixed order.

#include "native_graphics/bridge/native_render_record.h"

namespace qel::native {

// a x b for row vectors: element (r, c) sums a(r, k) b(k, c) for k = 0 to 3
// in order.
NativePoseMatrix MultiplyNativePoseMatrices(const NativePoseMatrix& a, const NativePoseMatrix& b);

// The root matrix, one world per node in node order and one matrix per
// bone in bone order.
struct NativeModelPose {
  NativePoseMatrix root{};
  NativePoseList worlds;
  NativePoseList bones;
};

NativeModelPose ComposeModelNodeWorlds(const NativeModelNodeTree& tree, const NativePoseMatrix& root);

}  // namespace qel::native
