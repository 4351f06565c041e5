/*
 * Walks a big-endian guest node table into a flat list of native nodes and composes bone matrices
 * from it. ReadNativeModelNodeWorlds drives this: it refreshes the tree held in the object's
 * record, reads the root matrix, then returns the held matrices or composes new ones. A refresh
 * reads the header each time but walks the nodes only when a header field differs, reuse is off or
 * a recheck is due. The tree's version ties the two caches together: replacing the tree raises it,
 * so matrices composed from the earlier tree stop matching.
 */
#include "native_graphics/hooks/frame/native_model_node_tree.h"

#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_model_node_worlds.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"

namespace qel::native {
namespace {

// Stride of a guest node in bytes. The walk reads the child array at +80, the child count at +88
// and two 64-byte matrices at +112 and +176.
constexpr std::uint32_t kNodeSize = 304;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

struct HeaderFields {
  std::uint32_t node_array = 0;
  std::uint32_t root_count = 0;
  std::uint32_t bone_table = 0;
  std::uint32_t bone_count = 0;
  bool offset_flag = false;
};

HeaderFields ReadHeader(GuestPageCache& cache, std::uint32_t header) {
  // The last byte read is at header + 24, and 0xFFFFFFE8 + 24 wraps to 0, so 0xFFFFFFE7 is the
  // highest header that passes.
  if (header >= 0xFFFFFFE8u) Fail("guest shader reference overflow");
  const std::uint8_t* bytes = CachedBytes(cache, header, 24);
  HeaderFields fields;
  fields.node_array = kuv::LoadBE32(bytes);
  fields.root_count = kuv::LoadBE32(bytes + 8);
  fields.bone_table = kuv::LoadBE32(bytes + 12);
  fields.bone_count = kuv::LoadBE32(bytes + 20);
  fields.offset_flag = CachedU8(cache, header + 24) != 0;
  return fields;
}

// A node array of `count` nodes: its whole extent must be readable.
void CheckNodeArray(GuestPageCache& cache, std::uint32_t array, std::uint32_t count) {
  if (count > kNativeMaxTreeNodes) Fail("invalid native model node table");
  // A leaf has no child array, so its address is accepted unchecked, null included.
  if (count == 0) return;
  if (array == 0 || array % 4 != 0) Fail("invalid native model node table");
  CachedBytes(cache, array, std::uint64_t{count} * kNodeSize);
}

// Moves a fresh walk into the held tree field by field, so that the recheck interval and the
// verification and change counts of the held tree survive. The walk is complete before this runs;
// a decode that throws leaves the held nodes as they were.
const NativeModelNodeTree& Replace(NativeModelNodeTree& tree, NativeModelNodeTree&& walked) {
  tree.header = walked.header;
  tree.node_array = walked.node_array;
  tree.root_count = walked.root_count;
  tree.bone_table = walked.bone_table;
  tree.bone_count = walked.bone_count;
  tree.offset_flag = walked.offset_flag;
  tree.nodes = std::move(walked.nodes);
  tree.bones = std::move(walked.bones);
  tree.valid = true;
  tree.reads_since_walk = 0;
  ++tree.version;
  return tree;
}

}  // namespace

// Header fields are not compared here; the refresh has already matched them before it asks.
bool SameNativeModelHierarchy(const NativeModelNodeTree& a, const NativeModelNodeTree& b) {
  if (a.nodes.size() != b.nodes.size() || a.bones != b.bones) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    if (!SameNativeModelNode(a.nodes[i], b.nodes[i])) return false;
  }
  return true;
}

NativeModelNodeTree DecodeNativeModelHierarchy(GuestPageCache& cache, std::uint32_t header) {
  if (header == 0 || header % 4 != 0) Fail("invalid native model tree");
  const HeaderFields fields = ReadHeader(cache, header);
  NativeModelNodeTree tree;
  tree.header = header;
  tree.node_array = fields.node_array;
  tree.root_count = fields.root_count;
  tree.bone_table = fields.bone_table;
  tree.bone_count = fields.bone_count;
  tree.offset_flag = fields.offset_flag;
  CheckNodeArray(cache, fields.node_array, fields.root_count);

  // One level of the walk: a sibling array, its length, the next sibling to visit and the index of
  // their parent in the node list, -1 for roots. An explicit stack keeps guest data from driving
  // native recursion.
  struct Frame {
    std::uint32_t array;
    std::uint32_t count;
    std::uint32_t next;
    std::int32_t parent;
  };
  std::vector<Frame> stack{{fields.node_array, fields.root_count, 0, -1}};
  // Maps a guest node address to its index in the list. It catches a node reached twice, which a
  // cycle or a shared subtree would cause, and later resolves the bone table.
  std::unordered_map<std::uint32_t, std::uint32_t> walked;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t address = top.array + kNodeSize * top.next;
    // Advanced before the children are pushed, so the walk resumes at the next sibling once they
    // are done. Roots A and D, with B and C under A, are listed A, B, C, D with parents -1, 0, 0,
    // -1; a parent thus always precedes its children.
    ++top.next;
    const std::int32_t parent = top.parent;
    // The check on each array bounds that array alone; this one bounds the sum over the whole
    // tree.
    if (tree.nodes.size() == kNativeMaxTreeNodes) Fail("native model node tree is cyclic or too large");
    const auto index = static_cast<std::uint32_t>(tree.nodes.size());
    if (!walked.emplace(address, index).second) Fail("native model node tree is cyclic or too large");
    NativeModelNode& node = tree.nodes.emplace_back();
    node.address = address;
    node.parent = parent;
    node.local = CachedMatrix(cache, address + 176);
    node.offset = CachedMatrix(cache, address + 112);
    const std::uint32_t children = CachedU32(cache, address + 80);
    const std::uint32_t child_count = CachedU32(cache, address + 88);
    CheckNodeArray(cache, children, child_count);
    if (child_count != 0) {
      // The root array takes one stack entry too, so 256 nested arrays pass and a 257th fails.
      // Leaves push nothing.
      if (stack.size() == kNativeMaxTreeDepth) Fail("native model node tree too deep");
      // `top` may move with the push.
      stack.push_back({children, child_count, 0, static_cast<std::int32_t>(index)});
    }
  }

  if (fields.bone_count > kNativeMaxTreeBones) Fail("invalid native model bone table");
  if (fields.bone_count == 0) return tree;
  if (fields.bone_table == 0 || fields.bone_table % 4 != 0) Fail("invalid native model bone table");
  const std::uint8_t* bones = CachedBytes(cache, fields.bone_table, std::uint64_t{fields.bone_count} * 4);
  tree.bones.reserve(fields.bone_count);
  for (std::uint32_t i = 0; i < fields.bone_count; ++i) {
    // A bone entry is the guest address of a node and is stored as that node's index. Two entries
    // may name the same node, but an address the walk did not reach is an error.
    const auto found = walked.find(kuv::LoadBE32(bones + 4 * i));
    if (found == walked.end()) Fail("native model bone is not a walked node");
    tree.bones.push_back(found->second);
  }
  return tree;
}

const NativeModelNodeTree& RefreshNativeModelNodeTree(NativeModelNodeTree& tree, GuestPageCache& cache,
                                                      std::uint32_t header, bool reuse_off) {
  const HeaderFields fields = ReadHeader(cache, header);
  if (!(tree.valid && tree.header == header && tree.node_array == fields.node_array &&
        tree.root_count == fields.root_count && tree.bone_table == fields.bone_table &&
        tree.bone_count == fields.bone_count && tree.offset_flag == fields.offset_flag)) {
    return Replace(tree, DecodeNativeModelHierarchy(cache, header));
  }
  bool verify = reuse_off;
  // With an interval of 4, three refreshes reuse the tree and the fourth walks it again. An
  // interval of 0 turns the periodic walk off, leaving header changes and reuse_off as the
  // triggers.
  if (tree.recheck_interval != 0 && ++tree.reads_since_walk >= tree.recheck_interval) verify = true;
  if (!verify) return tree;
  NativeModelNodeTree walked = DecodeNativeModelHierarchy(cache, header);
  ++tree.verifications;
  // An unchanged walk is dropped and the version stays, so matrices composed from the held tree
  // remain usable.
  if (SameNativeModelHierarchy(tree, walked)) {
    tree.reads_since_walk = 0;
    return tree;
  }
  ++tree.changes;
  return Replace(tree, std::move(walked));
}

NativePoseListPtr ReadNativeModelNodeWorlds(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint32_t object,
                                            NativeRenderRecord& record, const NativePoseListPtr& previous) {
  const NativeGuestClassInfo& info = *record.class_info;
  const bool reuse_off = NativeRenderReuseOff(registry);
  const std::uint32_t header = GuestAddressAt(object, std::uint64_t{NativeGuestClassModelOffset(info)} + 16);
  const NativeModelNodeTree& tree = RefreshNativeModelNodeTree(record.node_tree, cache, header, reuse_off);
  const std::uint8_t* root_bytes = CachedBytes(cache, GuestAddressAt(object, NativeGuestClassRootOffset(info)), 64);
  std::array<std::uint32_t, 16> root_words;
  // The root is compared as raw words, so a change from 0.0 to -0.0 counts as a change and an
  // unchanged NaN does not.
  for (std::size_t i = 0; i < 16; ++i) root_words[i] = kuv::LoadBE32(root_bytes + 4 * i);

  NativeNodeWorlds& held = record.node_worlds;
  if (held.matrices && held.version == tree.version && held.root == root_words && !reuse_off) {
    ++registry.stats[NativeRenderStat::kFramePosesHeld];
    return held.matrices;
  }
  NativePoseList bones = ComposeModelNodeWorlds(tree, SwappedMatrix(root_bytes)).bones;
  ++registry.stats[NativeRenderStat::kFramePosesComposed];
  held.root = root_words;
  held.version = tree.version;
  if (previous && SameNativePoseList(*previous, bones)) {
    held.matrices = previous;
  } else {
    held.matrices = std::make_shared<const NativePoseList>(std::move(bones));
  }
  return held.matrices;
}

}  // namespace qel::native
