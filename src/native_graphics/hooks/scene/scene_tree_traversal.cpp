/*
 * Culls a world owner's octree against a view in place of the guest's own routine.
 * SceneTreeOverride picks the path; RunNativeTraversal sets up a private register copy, a tree
 * reader, a lazy lock scope and a view cache, then ClassifyNode descends from the root nodes and
 * hands the visible leaves to the gather. Failures are thrown as exceptions, and the override
 * answers them by running the guest's routine from the unchanged registers. The view cache and
 * lock scope reach the gather through thread state, so both must be installed before the first
 * node is visited. Counters are process-wide atomics shared by all threads.
 */
#include "native_graphics/hooks/scene/scene_tree_traversal.h"

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/scene/native_scene_tree_image.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

constexpr const char* kName = "sub_821C61D8";
constexpr int kPhaseChildren = 79;
constexpr std::uint32_t kSphereReturn = 0x821C6024;
constexpr std::uint32_t kBoxReturn = 0x821C605C;
constexpr std::uint32_t kLeafReturn = 0x821C56F8;
constexpr std::uint64_t kLinesLogged = 16;

GuestOverride g_tree{kName, kGuestSceneTreeAddress};

// Mostly references to locals of RunNativeTraversal, so it must not outlive that call. The
// recursion passes it along instead of a long argument list.
struct Traversal {
  NativeSceneTreeReader& reader;
  const GuestReader& guest;
  std::uint8_t* base;
  std::uint32_t owner;
  std::uint32_t view;
  PPCContext& scratch;
  NativeVisibilityViewCache& cache;
  BridgeLockScope& scope;
  bool audit;
  // Nodes where the audit agreed with the native result; disagreeing nodes are not included.
  std::uint64_t checks = 0;
  std::uint64_t mismatches = 0;
};

void LogMismatch(std::uint64_t count, std::uint32_t node, std::uint32_t native_sphere, std::uint32_t guest_sphere,
                 std::uint32_t native_final, std::uint32_t guest_final) {
  // The count starts at 1, so calls 1 to 16 log and later ones are merely counted by the caller.
  if (count > kLinesLogged) return;
  SceneHooksLog(kName, spdlog::level::err,
                "Native scene tree classification mismatch: node={:#x} sphere={}/{} box={}/{}", node, native_sphere,
                guest_sphere, native_final, guest_final);
}

// The guest's own classification of the node, for the audit.
std::pair<std::uint32_t, std::uint32_t> GuestClassification(Traversal& t, std::uint32_t node,
                                                            const NativeTreeNodeClass& native) {
  const std::uint32_t camera = ReadGuestU32(t.guest, GuestOffset(t.view, kViewCamera));
  // A 16-byte vector at r1 + 80 ends at r1 + 96, well inside the 320-byte frame the traversal
  // opened for itself.
  const std::uint32_t centre = t.scratch.r1.u32 + 80;
  for (int lane = 0; lane < 4; ++lane) {
    std::uint32_t bits = 0;
    // Moves the float's bits unchanged, so the guest routine tests exactly the transformed centre
    // the native code used.
    std::memcpy(&bits, &native.transformed[lane], 4);
    WriteGuestU32(t.guest, centre + 4 * lane, bits);
  }
  // Works on a copy: what the guest routine leaves in its registers must not reach the later leaf
  // calls, which start from the scratch context.
  PPCContext call = t.scratch;
  call.r3.u64 = GuestOffset(camera, kCameraPlanes);
  call.r4.u64 = centre;
  call.f[1].f64 = native.radius;
  {
    GuestCallGap gap;
    CallGuestAddress(call, t.base, kGuestSphereClassAddress, kSphereReturn);
  }
  const std::uint32_t sphere = call.r3.u32;
  std::uint32_t final_class = sphere;
  // 2 means the sphere straddles the view, and only then does the box decide. Classes 0 and 1 are
  // final as they stand.
  if (sphere == 2) {
    // Starts again from the scratch registers, dropping whatever the sphere call changed.
    call = t.scratch;
    call.r3.u64 = GuestOffset(camera, kCameraPlanes);
    call.r4.u64 = GuestOffset(camera, kCameraViewMatrix);
    call.r5.u64 = GuestOffset(node, kTreeNodeCentre);
    call.r6.u64 = GuestOffset(node, kTreeNodeExtents);
    {
      GuestCallGap gap;
      CallGuestAddress(call, t.base, kGuestBoxClassAddress, kBoxReturn);
    }
    final_class = call.r3.u32;
  }
  return {sphere, final_class};
}

// Depth-first walk of one node. Under a parent that is wholly inside, no bounds are read and the
// subtree goes straight to its leaves. Otherwise class 0 drops the subtree, 1 accepts it whole,
// and 2 has the children tested in turn.
void ClassifyNode(Traversal& t, std::uint32_t node, bool parent_inside, std::uint32_t depth) {
  // Roots have depth 0, so 128 still passes and 129 throws. This bounds the recursion when damaged
  // or changing child links form a cycle.
  if (depth > kTreeDepthLimit) throw std::runtime_error("native scene tree depth exceeds limit");
  // A disabled node hides its whole subtree, and it is not counted as classified.
  if (t.reader.U32(node, kTreeNodeEnabled) == 0) return;
  bool inside = true;
  if (!parent_inside) {
    // The owner's word counts tested nodes; those accepted through their parent leave it alone.
    const std::uint32_t counted = GuestOffset(t.owner, kTreeOwnerClassified);
    WriteGuestU32(t.guest, counted, t.reader.U32(counted) + 1);
    // Must come before the classification, which reads the record held in this cache.
    RefreshNativeVisibilityView(t.cache, t.guest);
    NativeTreeNodeClass native = ClassifyNativeTreeNodeBounds(t.reader, node, t.cache.record);
    if (t.audit) {
      const auto [sphere, final_class] = GuestClassification(t, node, native);
      if (sphere != native.sphere || final_class != native.final_class) {
        ++t.mismatches;
        LogMismatch(SceneTreeTotals().mismatches.fetch_add(1) + 1, node, native.sphere, sphere,
                    native.final_class, final_class);
        // The guest's answer wins, so from here the walk prunes and descends as the guest would.
        native.sphere = sphere;
        native.final_class = final_class;
      } else {
        ++t.checks;
      }
    }
    if (native.final_class == 0) return;
    // Class 1 gives true and the descendants skip their tests; class 2 gives false and they are
    // tested themselves.
    inside = native.final_class == 1;
  }
  // The first child word alone tells an inner node from a leaf. The eight words lie at node + 84
  // to node + 112, right before the enabled word at 116.
  if (t.reader.U32(node, kTreeNodeChildren) != 0) {
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
      const std::uint32_t child = t.reader.U32(node, kTreeNodeChildren + 4 * slot);
      ClassifyNode(t, child, inside, depth + 1);
    }
    return;
  }
  // Sets up the registers of the guest's own leaf call: owner in r3, the leaf's object list at
  // node + 120 in r4, the view in r5.
  t.scratch.r3.u64 = t.owner;
  t.scratch.r4.u64 = GuestOffset(node, kTreeNodeList);
  t.scratch.r5.u64 = t.view;
  t.scratch.lr = kLeafReturn;
  VisibilityGatherOverride(t.scratch, t.base);
  // The gather may leave the shared scope holding the bridge mutex; giving it up here lets other
  // threads in between leaves.
  t.scope.Release();
}

// Puts the thread's view cache pointer back on every exit.
class ViewCacheInstall final {
 public:
  // Remembers the earlier pointer, so nested installs unwind in order.
  explicit ViewCacheInstall(NativeVisibilityViewCache* cache) : previous_(ThisThreadSceneWalk().view_cache) {
    ThisThreadSceneWalk().view_cache = cache;
  }
  ~ViewCacheInstall() { ThisThreadSceneWalk().view_cache = previous_; }
  ViewCacheInstall(const ViewCacheInstall&) = delete;
  ViewCacheInstall& operator=(const ViewCacheInstall&) = delete;

 private:
  NativeVisibilityViewCache* previous_;
};

void RunNativeTraversal(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t view = ctx.r4.u32;
  const GuestReader guest(base);
  // All register changes go to this copy. The caller's context stays as it was, which the fallback
  // to the guest's routine depends on.
  PPCContext scratch = ctx;
  const std::uint32_t sp = ctx.r1.u32;
  // Without this check the subtraction below would wrap for a small stack pointer.
  if (sp < kTreeStackFrame) throw std::runtime_error("invalid native tree stack");
  // Stores the old stack pointer at the bottom of the new frame, as a PowerPC prologue does. With
  // sp = 0x1000 the frame starts at 0xEC0 and its first word holds 0x1000.
  WriteGuestU32(guest, sp - kTreeStackFrame, sp);
  scratch.r1.u64 = sp - kTreeStackFrame;

  // The frame publication's image, else the static walk's current one; an
  // image older than the walk's revision reads live memory.
  std::shared_ptr<const NativeSceneTreeImage> image;
  NativeSceneWalkThread& thread = ThisThreadSceneWalk();
  // With the gate off the image stays null and the reader takes every byte from guest memory.
  if (NativeGateEnabled(NativeGate::kSceneTreePublished)) {
    if (const NativeScenePublication* published = thread.published_scene.get()) {
      if (const auto found = published->tree_images.find(owner); found != published->tree_images.end()) {
        image = found->second;
      }
    }
    if (image != nullptr) {
      SceneTreeTotals().published_images += 1;
    } else {
      image = FindCurrentSceneTreeImage(StaticWalkState(), owner);
    }
  }
  // Given the address of the thread's epoch, which GuestCallGap advances around calls into guest
  // code.
  GuestPageCache pages(guest, &thread.guest_call_epoch);
  const bool audit = FLAGS_qel_native_scene_visibility_audit_storage_();
  NativeSceneTreeReader reader(pages, image, audit);

  // Registers the scope without locking; the mutex is taken at the first Hold.
  BridgeLockScope scope(BridgeInstance().mutex);
  NativeVisibilityViewCache cache;
  cache.scope = &scope;
  cache.view = view;
  cache.page_cache = &pages;
  // Declared after the cache and so destroyed before it, which keeps the thread from pointing at a
  // dead cache.
  ViewCacheInstall installed(&cache);

  // Both words restart at zero for this traversal, before the first node is counted.
  WriteGuestU32(guest, GuestOffset(owner, kTreeOwnerClassified), 0);
  WriteGuestU32(guest, GuestOffset(owner, kTreeOwnerReset), 0);
  const std::uint32_t levels = reader.U32(owner, kTreeOwnerLevelBegin);
  const std::uint32_t levels_end = reader.U32(owner, kTreeOwnerLevelEnd);
  // At least 32 bytes are required; the root words read next, at 20 and 24, end at byte 28.
  if (levels == 0 || levels > levels_end || levels_end - levels < 32) {
    throw std::runtime_error("invalid native scene tree levels");
  }
  const std::uint32_t roots = reader.U32(levels, kTreeLevelRootBegin);
  const std::uint32_t roots_end = reader.U32(levels, kTreeLevelRootEnd);
  // The range must hold whole 144-byte nodes: 0x1000 to 0x1240 is 576 bytes, so four roots. An
  // empty range passes and the loop does nothing.
  if (roots_end < roots || (roots_end - roots) % kTreeNodeSize != 0) {
    throw std::runtime_error("invalid native scene tree roots");
  }
  Traversal t{reader, guest, base, owner, view, scratch, cache, scope, audit};
  // A 64-bit counter, so stepping past the top of the 32-bit address space ends the loop instead
  // of wrapping to a low address.
  for (std::uint64_t node = roots; node < roots_end; node += kTreeNodeSize) {
    // The end word is read again before and after each root, since the gathers and guest calls in
    // between can change the tree. A range that shrank past this node aborts the native walk.
    if (node >= reader.U32(levels, kTreeLevelRootEnd)) throw std::runtime_error("native scene root iterator invalidated");
    ClassifyNode(t, static_cast<std::uint32_t>(node), false, 0);
    if (node >= reader.U32(levels, kTreeLevelRootEnd)) throw std::runtime_error("native scene root iterator invalidated");
  }
  // The totals and the log line need no bridge lock.
  scope.Release();

  NativeSceneTreeTotals& totals = SceneTreeTotals();
  // Adding the own share to the value fetch_add returns gives the total including this traversal.
  // A traversal that throws never gets here, so its checks and reads are not added.
  const std::uint64_t checks = totals.checks.fetch_add(t.checks) + t.checks;
  const std::uint64_t owned = totals.owned_reads.fetch_add(reader.owned_reads) + reader.owned_reads;
  const std::uint64_t live = totals.live_reads.fetch_add(reader.live_reads) + reader.live_reads;
  const std::uint64_t traversals = totals.traversals.fetch_add(1) + 1;
  // Logs traversals 1 to 4, then every thousandth.
  if (traversals < 5 || traversals % 1000 == 0) {
    SceneHooksLog(kName, spdlog::level::info,
                  "Native scene tree: traversals={} classification_checks={} mismatches={} owned_reads={} "
                  "live_reads={}",
                  traversals, checks, totals.mismatches.load(), owned, live);
  }
}

}  // namespace

NativeSceneTreeReader::NativeSceneTreeReader(GuestPageCache& pages, std::shared_ptr<const NativeSceneTreeImage> image,
                                             bool audit)
    : pages_(&pages), image_(std::move(image)), audit_(audit) {}

const std::uint8_t* NativeSceneTreeReader::FromImage(std::uint32_t address, std::uint64_t length) {
  // Checked on every read, so an image that goes out of date during the walk is dropped from the
  // next read on.
  if (image_ == nullptr || image_->bytes == nullptr || image_->revision != StaticWalkState().Revision()) return nullptr;
  const Chunk* chunk = nullptr;
  for (const Chunk& cached : chunks_) {
    if (cached.bytes != nullptr && cached.start <= address && address < cached.end) chunk = &cached;
  }
  if (chunk == nullptr) {
    const auto& map = *image_->bytes;
    // upper_bound finds the first chunk beyond the address, and one step back gives the last one
    // starting at or before it. With chunks at 0x1000 and 0x2000, address 0x1800 leads to 0x1000.
    auto found = map.upper_bound(address);
    if (found == map.begin()) return nullptr;
    --found;
    Chunk& slot = chunks_[next_slot_];
    // Flips between 0 and 1, so the chunk loaded last survives the next miss.
    next_slot_ ^= 1;
    slot = Chunk{found->first, std::uint64_t{found->first} + found->second.size(), found->second.data()};
    chunk = &slot;
  }
  // A range that runs past its chunk is refused whole, even if the next chunk adjoins. For a chunk
  // ending at 0x1240, 16 bytes at 0x1238 would reach 0x1248 and are read live.
  if (std::uint64_t{address} + length > chunk->end) return nullptr;
  return chunk->bytes + (address - chunk->start);
}

const std::uint8_t* NativeSceneTreeReader::Read(std::uint32_t address, std::uint64_t length) {
  // Called for its range check; the result is not needed.
  GuestOffset(address, length);
  if (const std::uint8_t* bytes = FromImage(address, length)) {
    if (audit_) {
      const std::uint8_t* live = pages_->Resolve(address, length, false);
      if (std::memcmp(bytes, live, length) != 0) {
        // The image is stale: counted, and the live bytes read instead.
        const std::uint64_t count = SceneTreeTotals().mismatches.fetch_add(1) + 1;
        ++image_differences;
        if (count <= kLinesLogged) {
          SceneHooksLog(kName, spdlog::level::err,
                        "Native scene tree publication differs from the live hierarchy: address={:#x} length={}",
                        address, length);
        }
        // Counts as a live read, so a successful read falls under exactly one of the two counters.
        ++live_reads;
        return live;
      }
    }
    ++owned_reads;
    return bytes;
  }
  ++live_reads;
  return pages_->Resolve(address, length, false);
}

std::uint32_t NativeSceneTreeReader::U32(std::uint32_t address, std::uint64_t offset) {
  return kuv::LoadBE32(Read(GuestOffset(address, offset), 4));
}

std::array<float, 4> ReadGuestVec4(NativeSceneTreeReader& reader, std::uint32_t address) {
  const std::uint8_t* bytes = reader.Read(address, 16);
  std::array<float, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = kuv::LoadBEFloat(bytes + 4 * i);
  return out;
}

NativeTreeNodeClass ClassifyNativeTreeNodeBounds(NativeSceneTreeReader& reader, std::uint32_t node,
                                                 const NativeVisibilityView& view) {
  NativeTreeNodeClass result;
  result.centre = ReadGuestVec4(reader, GuestOffset(node, kTreeNodeCentre));
  result.transformed = TransformNativeCentre(view.matrix, result.centre);
  result.radius = kuv::LoadBEFloat(reader.Read(GuestOffset(node, kTreeNodeRadius), 4));
  result.sphere = ClassifyNativeSphere(view, result.transformed, result.radius);
  result.final_class = result.sphere;
  // The box test takes the untransformed centre, unlike the sphere test. A node with sphere class
  // 2 and box class 0 is culled after all.
  if (result.sphere == 2) {
    const std::array<float, 4> extents = ReadGuestVec4(reader, GuestOffset(node, kTreeNodeExtents));
    result.final_class = TestNativeViewBox(view, result.centre, extents);
  }
  return result;
}

bool NativeSceneTreeOn() {
  return NativeGateEnabled(NativeGate::kSceneTree) && NativeGateEnabled(NativeGate::kShaderBridge);
}

void SceneTreeOverride(PPCContext& ctx, std::uint8_t* base) {
  HookTiming timing(kPhaseChildren);
  // Stays true when a gate is off or overrides have stopped, which leads to the guest's routine.
  bool guest_only = true;
  if (NativeSceneTreeOn() && !NativeOverridesStopped()) {
    try {
      const GuestReader reader(base);
      guest_only = *reader.Bytes(GuestOffset(ctx.r3.u32, kTreeOwnerGuestOnly), 1) != 0;
    } catch (const std::exception&) {
      // An owner whose flag byte can't be read is left to the guest.
      guest_only = true;
    }
  }
  if (guest_only) {
    GuestCallGap gap;
    CallGuestPath(g_tree, ctx, base);
    return;
  }
  RunGuestOverride(g_tree, ctx, base, [](OverrideCall& call) {
    // Comes before the traversal, which writes guest memory almost at once: the stack word, then
    // the owner's counters.
    call.MarkGuestVisible();
    try {
      RunNativeTraversal(call.ctx(), call.base());
      return;
    } catch (const std::exception& error) {
      const std::uint64_t failures = SceneTreeTotals().failures.fetch_add(1) + 1;
      if (failures <= kLinesLogged) {
        SceneHooksLog(kName, spdlog::level::err, "Native scene tree fell back to the guest: owner={:#x} error={}",
                      call.ctx().r3.u32, error.what());
      }
    }
    // By now unwinding has released the traversal's lock scope and restored the view cache, so the
    // guest's routine starts with neither in place.
    GuestCallGap gap;
    CallGuestPath(g_tree, call.ctx(), call.base());
  });
}

bool InstallSceneTreeOverride() { return InstallGuestOverride(g_tree, &SceneTreeOverride); }

NativeSceneTreeTotals& SceneTreeTotals() {
  static NativeSceneTreeTotals totals;
  return totals;
}

// Stores one counter at a time, so a traversal running meanwhile can leave a mixed set.
void ResetSceneTreeTotalsForTest() {
  NativeSceneTreeTotals& totals = SceneTreeTotals();
  totals.traversals = 0;
  totals.checks = 0;
  totals.mismatches = 0;
  totals.owned_reads = 0;
  totals.live_reads = 0;
  totals.failures = 0;
  totals.published_images = 0;
}

}  // namespace qel::native
