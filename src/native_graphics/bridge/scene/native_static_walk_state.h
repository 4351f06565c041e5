#pragma once

// The one number that says whether the guest's spatial trees changed: the
// static walk revision. Whatever is derived from those trees (tree images,
// an owner's collected lists) is current only while its stamp equals it.
// Process-wide, made on first use.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qel::native {

struct NativeSceneTreeImage;

class NativeStaticWalkState final {
 public:
  std::uint64_t Revision() const { return revision_.load(std::memory_order_seq_cst); }
  std::uint64_t Advance() { return revision_.fetch_add(1, std::memory_order_seq_cst) + 1; }
  // Advances the revision, then drops the owner's tree image.
  void ForgetOwner(std::uint32_t owner);
  // The tree images current for the revision, by owner; takes the mutex.
  std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> CurrentTreeImages();

  std::atomic<std::uint64_t> tree_images_built{0};
  std::atomic<std::uint64_t> tree_images_reused{0};
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> tree_images;

 private:
  std::atomic<std::uint64_t> revision_{1};
};

NativeStaticWalkState& StaticWalkState();

}  // namespace qel::native
