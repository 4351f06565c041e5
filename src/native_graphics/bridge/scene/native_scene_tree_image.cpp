/*
 * Walks an owner's tree in guest memory once, copies the ranges it reads into a map keyed by guest
 * address, and decides when that copy still stands for the live tree. Acquiring an image notes the
 * walk revision, then either compares the stored copy with live memory or captures the tree anew,
 * and stores the result only if the revision has not moved meanwhile. Finding an image checks the
 * revision alone and reads no guest memory. A stored image is replaced, not edited, so a holder of
 * the old pointer keeps a consistent tree.
 */
#include "native_graphics/bridge/scene/native_scene_tree_image.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"

namespace qel::native {
namespace {

// Both extents are pairs of begin and end words: the owner's levels at +52 and +56, the level's
// roots at +20 and +24.
constexpr std::uint32_t kLevelBegin = 52;
constexpr std::uint32_t kRootBegin = 20;
constexpr std::uint32_t kNodeSize = 144;
constexpr std::uint32_t kNodeBounds = 32;
constexpr std::uint32_t kNodeChildren = 84;
constexpr std::uint32_t kNodeContent = 116;
constexpr std::uint32_t kRangeBytes = 36;

std::uint32_t ReadWord(GuestPageCache& cache, std::uint32_t address) {
  return kuv::LoadBE32(cache.Resolve(address, 4, false));
}

// The recursive node walk: one visited set for all roots of an owner.
class CaptureGuestTreeImage final {
 public:
  CaptureGuestTreeImage(GuestPageCache& cache, NativeSceneTreeImage& image, NativeSceneTreeImage::ByteMap& bytes)
      : cache_(cache), image_(image), bytes_(bytes) {}

  void CopyGuestBytesIntoTreeImage(std::uint32_t address, std::uint64_t length) {
    // The start address alone is the key, so the first copy made at an address stays, whatever
    // length a later call asks for.
    if (bytes_.contains(address)) return;
    const std::uint8_t* source = cache_.Resolve(address, length, false);
    bytes_.emplace(address, std::vector<std::uint8_t>(source, source + length));
  }

  void Visit(std::uint32_t node, std::uint32_t depth) {
    // The visited set ends a cycle and also refuses a node shared by two parents or two roots. The
    // size test comes before the insert, so at most kTreeImageNodeLimit nodes are accepted.
    if (node == 0 || depth > kTreeImageDepthLimit || visited_.size() >= kTreeImageNodeLimit ||
        !visited_.insert(node).second) {
      throw std::runtime_error("invalid tree publication topology");
    }
    ++image_.node_count;
    const std::uint32_t content = SceneGuestOffset(node, kNodeContent);
    // A zero content word ends the walk at this node, so these four bytes are enough to show a
    // reader the same answer.
    if (ReadWord(cache_, content) == 0) {
      CopyGuestBytesIntoTreeImage(content, 4);
      return;
    }
    const std::uint32_t children = SceneGuestOffset(node, kNodeChildren);
    CopyGuestBytesIntoTreeImage(SceneGuestOffset(node, kNodeBounds), kRangeBytes);
    // 36 bytes from +84 reach +119: eight child words up to +115, then the content word at +116. A
    // node with content therefore needs no separate copy of that word.
    CopyGuestBytesIntoTreeImage(children, kRangeBytes);
    // A zero first slot means a leaf. Otherwise all eight slots are followed, and a zero in a
    // later one makes Visit throw.
    if (ReadWord(cache_, children) == 0) return;
    std::uint32_t slots[8];
    for (std::uint32_t i = 0; i < 8; ++i) slots[i] = ReadWord(cache_, SceneGuestOffset(children, i * 4));
    for (const std::uint32_t child : slots) Visit(child, depth + 1);
  }

 private:
  GuestPageCache& cache_;
  NativeSceneTreeImage& image_;
  NativeSceneTreeImage::ByteMap& bytes_;
  std::unordered_set<std::uint32_t> visited_;
};

}  // namespace

std::shared_ptr<NativeSceneTreeImage> PublishSceneTreeImage(GuestPageCache& cache, std::uint32_t owner) {
  auto image = std::make_shared<NativeSceneTreeImage>();
  image->root = owner;
  auto bytes = std::make_shared<NativeSceneTreeImage::ByteMap>();
  const std::uint32_t level_words = SceneGuestOffset(owner, kLevelBegin);
  const std::uint32_t level = ReadWord(cache, level_words);
  const std::uint32_t level_end = ReadWord(cache, SceneGuestOffset(level_words, 4));
  if (level == 0 || level > level_end || level_end - level < 32) {
    throw std::runtime_error("tree publication has no root level");
  }
  const std::uint32_t root_words = SceneGuestOffset(level, kRootBegin);
  const std::uint32_t roots = ReadWord(cache, root_words);
  const std::uint32_t roots_end = ReadWord(cache, SceneGuestOffset(root_words, 4));
  // The order test comes first because the unsigned difference would wrap. An extent of 288 bytes
  // gives two roots; an empty one is valid and leaves only the level and root words in the image.
  if (roots_end < roots || (roots_end - roots) % kNodeSize != 0) {
    throw std::runtime_error("invalid tree publication root extent");
  }
  CaptureGuestTreeImage capture(cache, *image, *bytes);
  capture.CopyGuestBytesIntoTreeImage(level_words, 8);
  capture.CopyGuestBytesIntoTreeImage(root_words, 8);
  for (std::uint64_t root = roots; root < roots_end; root += kNodeSize) {
    capture.Visit(static_cast<std::uint32_t>(root), 0);
  }
  image->bytes = std::move(bytes);
  return image;
}

// The level, root and child words are among the copied ranges, so a change in the tree's shape
// shows up here as well as a change in its bounds.
bool ValidateSceneTreeImage(GuestPageCache& cache, const NativeSceneTreeImage& image) {
  if (!image.bytes) return false;
  for (const auto& [address, bytes] : *image.bytes) {
    const std::uint8_t* live = cache.Resolve(address, bytes.size(), false);
    if (std::memcmp(live, bytes.data(), bytes.size()) != 0) return false;
  }
  return true;
}

bool AcquireSceneTreeImage(NativeStaticWalkState& state, GuestPageCache& cache, std::uint32_t owner) {
  // Read before any guest byte is looked at, so that a change during the check or the capture is
  // noticed by the later comparison with state.Revision().
  const std::uint64_t revision = state.Revision();
  std::shared_ptr<const NativeSceneTreeImage> found;
  {
    // The lock covers only the lookup; the shared pointer keeps the image alive while its bytes
    // are compared without the lock.
    std::lock_guard lock(state.mutex);
    if (auto entry = state.tree_images.find(owner); entry != state.tree_images.end()) found = entry->second;
  }
  std::shared_ptr<NativeSceneTreeImage> image;
  if (found && ValidateSceneTreeImage(cache, *found)) {
    state.tree_images_reused.fetch_add(1, std::memory_order_relaxed);
    if (found->revision == revision) return found->revision == state.Revision();
    // The stored image may be in use by a reader, so the new revision goes on a copy. The byte map
    // itself is shared, not duplicated.
    image = std::make_shared<NativeSceneTreeImage>(*found);
    image->revision = revision;
  } else {
    image = PublishSceneTreeImage(cache, owner);
    image->revision = revision;
    state.tree_images_built.fetch_add(1, std::memory_order_relaxed);
  }
  std::lock_guard lock(state.mutex);
  if (image->revision != state.Revision()) return false;
  state.tree_images[owner] = std::move(image);
  return true;
}

std::shared_ptr<const NativeSceneTreeImage> FindCurrentSceneTreeImage(NativeStaticWalkState& state,
                                                                      std::uint32_t owner) {
  std::lock_guard lock(state.mutex);
  auto entry = state.tree_images.find(owner);
  if (entry == state.tree_images.end() || entry->second->revision != state.Revision()) return nullptr;
  return entry->second;
}

}  // namespace qel::native
