#pragma once

// A copy of exactly the bytes of one owner's scene tree that a native tree
// walk reads, taken on the guest thread when the producer publishes the
// tree, kept per owner in the static walk state, reused while the guest
// bytes are unchanged and read in place of guest memory by the tree
// readers. Bytes stay in guest byte order.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qel::native {

class GuestPageCache;
class NativeStaticWalkState;

struct NativeSceneTreeImage {
  using ByteMap = std::map<std::uint32_t, std::vector<std::uint8_t>>;
  // The static walk revision the image was last found current for.
  std::uint64_t revision = 0;
  // The owner (tree publication).
  std::uint32_t root = 0;
  std::uint64_t node_count = 0;
  // Guest start address -> bytes; two images may share one map.
  std::shared_ptr<const ByteMap> bytes;
};

inline constexpr std::uint64_t kTreeImageNodeLimit = 1000000;
inline constexpr std::uint32_t kTreeImageDepthLimit = 128;

// A new image of the owner's tree (revision 0). Throws "tree publication has
// no root level", "invalid tree publication root extent", "invalid tree
// publication topology", "guest shader reference overflow" and the reader's
// errors.
std::shared_ptr<NativeSceneTreeImage> PublishSceneTreeImage(GuestPageCache& cache, std::uint32_t owner);
// True when every range of the image equals live guest memory.
bool ValidateSceneTreeImage(GuestPageCache& cache, const NativeSceneTreeImage& image);
// Makes the state hold an image of the owner current for the revision read
// on entry; true when it does on return. Guest thread.
bool AcquireSceneTreeImage(NativeStaticWalkState& state, GuestPageCache& cache, std::uint32_t owner);
// The owner's cached image while its revision is current, else empty.
std::shared_ptr<const NativeSceneTreeImage> FindCurrentSceneTreeImage(NativeStaticWalkState& state,
                                                                      std::uint32_t owner);

}  // namespace qel::native
