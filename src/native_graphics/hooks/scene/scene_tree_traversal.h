#pragma once

// The guest's tree traversal 0x821C61D8 (r3 world owner, r4 view) walked
// natively: the owner's octree from its root nodes, each node culled by its
// sphere and, when that straddles, its box, with the gather's arithmetic;
// the object list of every visible leaf goes to the gather directly, which
// shares the traversal's view record and page cache. Nodes are read from
// the owner's published tree image while it is current, else live.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/scene/native_visibility_math.h"

namespace qel::native {

class GuestPageCache;
struct NativeSceneTreeImage;

inline constexpr std::uint32_t kGuestSceneTreeAddress = 0x821C61D8;
inline constexpr std::uint32_t kGuestSphereClassAddress = 0x821C3070;
inline constexpr std::uint32_t kGuestBoxClassAddress = 0x821C3178;
inline constexpr std::uint32_t kTreeStackFrame = 320;
inline constexpr std::uint32_t kTreeDepthLimit = 128;

// Tree words.
inline constexpr std::uint32_t kTreeOwnerLevelBegin = 52;
inline constexpr std::uint32_t kTreeOwnerLevelEnd = 56;
inline constexpr std::uint32_t kTreeOwnerClassified = 100;
inline constexpr std::uint32_t kTreeOwnerReset = 104;
inline constexpr std::uint32_t kTreeOwnerGuestOnly = 108;
inline constexpr std::uint32_t kTreeLevelRootBegin = 20;
inline constexpr std::uint32_t kTreeLevelRootEnd = 24;
inline constexpr std::uint32_t kTreeNodeSize = 144;
inline constexpr std::uint32_t kTreeNodeCentre = 32;
inline constexpr std::uint32_t kTreeNodeExtents = 48;
inline constexpr std::uint32_t kTreeNodeRadius = 64;
inline constexpr std::uint32_t kTreeNodeChildren = 84;
inline constexpr std::uint32_t kTreeNodeEnabled = 116;
inline constexpr std::uint32_t kTreeNodeList = 120;

// Reads tree bytes from the image while its revision is the static walk's
// current one, else from guest memory. With the audit, image bytes that
// differ from guest memory are counted and the live bytes used.
class NativeSceneTreeReader final {
 public:
  NativeSceneTreeReader(GuestPageCache& pages, std::shared_ptr<const NativeSceneTreeImage> image, bool audit);

  const std::uint8_t* Read(std::uint32_t address, std::uint64_t length);
  std::uint32_t U32(std::uint32_t address, std::uint64_t offset = 0);

  GuestPageCache& pages() { return *pages_; }
  std::uint64_t owned_reads = 0;
  std::uint64_t live_reads = 0;
  std::uint64_t image_differences = 0;

 private:
  struct Chunk {
    std::uint32_t start = 0;
    std::uint64_t end = 0;
    const std::uint8_t* bytes = nullptr;
  };
  const std::uint8_t* FromImage(std::uint32_t address, std::uint64_t length);

  GuestPageCache* pages_;
  std::shared_ptr<const NativeSceneTreeImage> image_;
  bool audit_;
  std::array<Chunk, 2> chunks_{};
  int next_slot_ = 0;
};

// Four big-endian floats through the reader.
std::array<float, 4> ReadGuestVec4(NativeSceneTreeReader& reader, std::uint32_t address);

struct NativeTreeNodeClass {
  std::array<float, 4> centre{};
  std::array<float, 4> transformed{};
  float radius = 0.0f;
  std::uint32_t sphere = 0;
  std::uint32_t final_class = 0;
};
NativeTreeNodeClass ClassifyNativeTreeNodeBounds(NativeSceneTreeReader& reader, std::uint32_t node,
                                                 const NativeVisibilityView& view);

// The override; the guest's routine runs when the tree path is off, for an
// owner that asks for it, and after a native traversal that failed (the
// gathers it calls skip what the native one stamped).
void SceneTreeOverride(PPCContext& ctx, std::uint8_t* base);
bool InstallSceneTreeOverride();
bool NativeSceneTreeOn();

struct NativeSceneTreeTotals {
  std::atomic<std::uint64_t> traversals{0};
  std::atomic<std::uint64_t> checks{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> owned_reads{0};
  std::atomic<std::uint64_t> live_reads{0};
  std::atomic<std::uint64_t> failures{0};
  // Traversals over the frame publication's tree image.
  std::atomic<std::uint64_t> published_images{0};
};
NativeSceneTreeTotals& SceneTreeTotals();
void ResetSceneTreeTotalsForTest();

}  // namespace qel::native
