/*
 * Turns plain byte vectors and a list of Source values into the shared publication objects that a
 * selection reads. A test adds sources to a TreeWorld, may edit its public fields, and calls
 * Publish, which builds new tree image, membership and source objects and leaves the world as it
 * was. The same world can therefore be edited and published again under another change number.
 * View and StaticRoutes supply a matching view and route lookup.
 */
#pragma once

// A scene publication of one world for the static world selection: a tree
// image whose single leaf node is in view, leaf and own lists with their
// membership, published sources with visibility and parts, and a group
// order; a view looking down +z.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_scene_tree_build.h"

namespace qel::native::scene_tree_test {

inline constexpr std::uint32_t kWorld = 0x82400000;
inline constexpr std::uint32_t kLevels = 0x82401000;
inline constexpr std::uint32_t kRoot = 0x82402000;
// The two list addresses serve as membership keys; no link words are written at them.
inline constexpr std::uint32_t kLeafList = kRoot + 120;
inline constexpr std::uint32_t kOwnList = kWorld + 372;
inline constexpr std::uint32_t kGroupA = 0x82500000;
inline constexpr std::uint32_t kGroupB = 0x82500100;

// Looks down +z from the origin with a 90-degree frustum, near 1, far
// 1000; depth d = z.
inline NativeVisibilityView View() {
  NativeVisibilityView v;
  v.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Each side plane takes four floats, starting at index 8. (1, 0, -1) gives x - z, which is
  // negative inside the frustum: (0, 0, 100) gives -100 and (200, 0, 100) gives +100.
  v.planes[8] = 1, v.planes[10] = -1;
  v.planes[12] = -1, v.planes[14] = -1;
  v.planes[17] = 1, v.planes[18] = -1;
  v.planes[21] = -1, v.planes[22] = -1;
  v.near_distance = 1;
  v.far_distance = 1000;
  v.distance_scale = -1;
  return v;
}

// Nothing checks the range, so offset + 4 must not exceed the size of the vector.
inline void Put(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t word) {
  kuv::StoreBE32(bytes.data() + offset, word);
}
inline void PutF(std::vector<std::uint8_t>& bytes, std::uint32_t offset, float value) {
  Put(bytes, offset, std::bit_cast<std::uint32_t>(value));
}

// The key serves as owner key, serial and list member, so sources of one world need different
// keys. The defaults describe a source with one LOD and one part in kGroupA.
struct Source {
  std::uint32_t key = 0;
  std::array<float, 3> centre{};
  float radius = 1;
  float draw_distance = 500;
  // Independent of groups: Publish makes parts for all three entries of groups, whatever this
  // count says.
  std::uint32_t lod_count = 1;
  std::array<float, 2> lod_distances{};
  std::uint8_t kind = 0;
  // Per LOD: the groups of its parts.
  std::array<std::vector<std::uint32_t>, 3> groups{{{kGroupA}, {}, {}}};
  // Parts placed by their own world at this vertex register; the world,
  // row by row.
  std::optional<std::uint32_t> world_register;
  std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A world as a source's transform holds it: 16 big-endian floats.
inline std::shared_ptr<const NativeSourceTransform> SourceTransform(const std::array<float, 16>& world) {
  auto transform = std::make_shared<NativeSourceTransform>();
  for (std::size_t i = 0; i < 16; ++i) kuv::StoreBE32(transform->data() + 4 * i, std::bit_cast<std::uint32_t>(world[i]));
  return transform;
}

// A publication of one world whose tree is a single leaf node fully in view.
class TreeWorld {
 public:
  TreeWorld() {
    // Whole blocks are held, each under its start address, so a word such as kWorld + 52 lies
    // inside a range and not at its start.
    std::vector<std::uint8_t> world(512), levels(32), root(144);
    Put(world, 52, kLevels);
    Put(world, 56, kLevels + 32);
    Put(levels, 20, kRoot);
    Put(levels, 24, kRoot + 144);
    // The centre (0, 0, 100) is on the axis of View, between its near distance 1 and far distance
    // 1000.
    PutF(root, 32 + 8, 100);  // centre z
    PutF(root, 44, 1);
    for (std::uint32_t i = 0; i < 3; ++i) PutF(root, 48 + 4 * i, 5);
    PutF(root, 64, 10);
    // The child words at +84 keep the vector's zeros, which together with this non-zero word makes
    // the node a leaf.
    Put(root, 116, 1);
    bytes[kWorld] = world;
    bytes[kLevels] = levels;
    bytes[kRoot] = root;
    orders[kWorld] = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{kGroupA, kGroupB});
  }

  // Keys keep the order in which they are added. A list exists only once a key is added to it, so
  // an unused list is absent from the membership and not present but empty.
  void Add(const Source& s, std::uint32_t list = kLeafList) {
    sources.push_back(s);
    lists[list].push_back(s.key);
  }

  // The caller's change number becomes both the count and the identifier of the sources; Publish
  // does not detect edits itself.
  NativeScenePublication Publish(std::uint64_t change = 1) const {
    NativeScenePublication p;
    auto image = std::make_shared<NativeSceneTreeImage>();
    image->root = kWorld;
    // Setting image_bytes lets several publications share one byte map. Otherwise each call copies
    // bytes, and the pointers differ even when the contents are equal.
    image->bytes = image_bytes ? image_bytes : std::make_shared<const NativeSceneTreeImage::ByteMap>(bytes);
    p.tree_images[kWorld] = image;
    auto membership = std::make_shared<NativeSceneMembership::Publication>();
    for (const auto& [list, keys] : lists) {
      auto snapshot = std::make_shared<NativeSceneMembership::Snapshot>();
      // The serial is the list's address, so it stays the same between publications even if the
      // members change.
      snapshot->serial = list;
      for (std::size_t i = 0; i < keys.size(); ++i)
        snapshot->members.push_back(NativeSceneMembership::MemberWord(0x100 + i, keys[i]));
      membership->lists.InsertOrAssign({list, snapshot});
    }
    p.membership = membership;
    auto published = std::make_shared<NativeSceneSources::Publication>();
    for (const Source& s : sources) {
      NativeSceneSources::Owner owner;
      owner.serial = s.key;
      owner.kind = s.kind;
      auto parts = std::make_shared<NativeSceneParts>();
      for (std::uint32_t lod = 0; lod < 3; ++lod) {
        for (std::size_t i = 0; i < s.groups[lod].size(); ++i) {
          // Part addresses derive from the key: for key 0x90000000, the second part of LOD 1 is
          // 0x90000000 + 0x2000 + 28 = 0x9000201C. Keys exactly 0x1000 apart would share part
          // addresses between neighbouring LODs.
          const std::uint32_t part = s.key + 0x1000 * (lod + 1) + static_cast<std::uint32_t>(i) * 28;
          const std::uint32_t descriptor = s.world_register ? part + 16 : 0;
          parts->by_lod[lod].push_back(
              {part, lod, static_cast<std::uint32_t>(i), descriptor, s.groups[lod][i], s.world_register});
          // Each part is entered twice: under its owner by LOD, and here by its address, leading
          // back to the owner's key.
          published->sources.InsertOrAssign(
              {part, NativeSceneSources::Source{s.key, s.key, lod, static_cast<std::uint32_t>(i), descriptor,
                                                s.world_register}});
        }
      }
      owner.parts = parts;
      owner.transform = SourceTransform(s.world);
      auto vis = std::make_shared<NativeSourceVisibility>();
      // The centre with 1 as its fourth value, then three rows with 0.5 on the diagonal; these
      // rows do not follow s.radius.
      vis->bounds = {s.centre[0], s.centre[1], s.centre[2], 1, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0};
      vis->radius = s.radius;
      vis->draw_distance = s.draw_distance;
      vis->lod_count = s.lod_count;
      vis->lod_distances = s.lod_distances;
      owner.visibility = vis;
      published->owners.InsertOrAssign({s.key, owner});
    }
    published->change_count = change;
    published->identifier = change;
    p.sources = published;
    // With grouped false the publication carries no group orders from this world.
    if (grouped) p.group_orders = orders;
    return p;
  }

  NativeSceneTreeImage::ByteMap bytes;
  std::shared_ptr<const NativeSceneTreeImage::ByteMap> image_bytes;
  std::vector<Source> sources;
  std::map<std::uint32_t, std::vector<std::uint32_t>> lists;
  std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>> orders;
  bool grouped = true;
};

// An object without an entry gets the default route, and an entry whose mode is 0xFFFFFFFF stands
// for no route. The map is captured by value, so the lookup can outlive the argument.
inline NativeStaticRouteLookup StaticRoutes(std::map<std::uint32_t, NativeFullFrameStaticRoute> special = {}) {
  return [special](std::uint32_t object) -> std::optional<NativeFullFrameStaticRoute> {
    if (const auto found = special.find(object); found != special.end()) {
      if (found->second.mode == 0xFFFFFFFFu) return std::nullopt;
      return found->second;
    }
    return NativeFullFrameStaticRoute{true, 0, 0, false};
  };
}

// The other fields keep their defaults, such as radius 1 and draw distance 500.
inline Source At(std::uint32_t key, float x, float y, float z) {
  Source s;
  s.key = key;
  s.centre = {x, y, z};
  return s;
}

}  // namespace qel::native::scene_tree_test
