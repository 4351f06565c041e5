/*
 * Drives one complete frame for a guest program natively, reading the guest's memory and calling
 * back into it for the steps that remain guest code. A registered runner builds a per-frame host
 * and hands it to the frame plan, which calls the host's steps. BeginFrame gathers published
 * inputs, CollectViews and SetupView walk the owner's views, and BeginView stores the camera in
 * per-thread state that the later view steps read. Finish records the post and must precede
 * HudPhases, which draws over its output. Scene records and upscaling state are shared through the
 * bridge and touched under its locks.
 */
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/post/native_full_frame_post.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_camera_matrix.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/frame/native_shadow_frame.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"
#include "native_graphics/passes/native_gpu_pass_scopes.h"
#include "native_graphics/passes/native_motion_vectors.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/upscaler/native_bridge_upscaling.h"

namespace qel::native {
namespace {

// Guest words the guest helper reads.
constexpr std::uint32_t kGuestRenderer = 0x8257BFB4;
// Like the other guest words here, this is the address of a word in guest memory, so its value has
// to be read again whenever it is needed.
constexpr std::uint32_t kGuestPostObject = 0x8257C030;
constexpr std::uint32_t kGuestDepthFar = 0x820009A4;
constexpr std::uint32_t kGuestDepthNear = 0x820008CC;
constexpr std::uint32_t kGuestViewWordA = 0x8201711C;
constexpr std::uint32_t kGuestViewWordB = 0x82017120;
// Guest functions the host still calls.
constexpr std::uint32_t kGuestDeviceSwitch = 0x82135530;
// Called after a successful native post so that the guest's own device state names the output the
// HUD phases will draw into.
constexpr std::uint32_t kGuestOutputBind = 0x8219C930;

// The render helper's owner.
constexpr std::uint32_t kOwnerFirstView = 0;
// The word at this offset is the address of the list's end node, compared against while walking,
// and not a count.
constexpr std::uint32_t kOwnerViewEnd = 12;
constexpr std::uint32_t kOwnerRendererObject = 132;
constexpr std::uint32_t kOwnerViewSerial = 136;
constexpr std::uint32_t kOwnerFirstPhase = 140;
constexpr std::uint32_t kOwnerPhaseEnd = 144;
constexpr std::uint32_t kOwnerBuckets = 168;
// A count of words, unlike its neighbours, which are byte offsets. The buckets take 512 * 4 = 2048
// bytes from owner+168, so they end at owner+2216, exactly where the requested byte begins. A
// larger count would clear that flag.
constexpr std::uint32_t kOwnerBucketWords = 512;
constexpr std::uint32_t kOwnerRequested = 2216;
constexpr std::uint32_t kOwnerRequestedAlt = 2217;
constexpr std::uint32_t kOwnerListeners = 2232;
constexpr std::uint32_t kOwnerBusy = 2261;
constexpr std::uint32_t kOwnerBusyAlt = 2262;
// From here the offsets leave the owner: the view ones apply to a view, the renderer ones to the
// guest renderer.
constexpr std::uint32_t kViewPassWord = 400;
constexpr std::uint32_t kViewRectangle = 488;
constexpr std::uint32_t kRendererDevice = 8;
constexpr std::uint32_t kRendererWidth = 84;
constexpr std::uint32_t kRendererHeight = 88;
// An offset into the object found through the post object word, not into the owner or the
// renderer.
constexpr std::uint32_t kPostFlag = 2260;
// Bounds the view list, so that a list that loops ends in an error instead of growing the vector
// without end.
constexpr std::size_t kViewLimit = 256;
// Listeners a walk and HUD phases a frame, far above any the guest makes.
constexpr std::uint32_t kWalkLimit = 1u << 16;

// These numbers are passed to HookTiming and must agree with the timing names quoted beside them.
constexpr int kPhaseFrameNative = 97;  // "frame.native"
constexpr int kPhaseBegin = 98;        // "frame.native.begin"
// Pass indices 0 to 5 are added to this, giving 99 to 104. The next number is already the end
// phase, so a seventh timed pass would need the later numbers moved.
constexpr int kPhaseFirstPass = 99;    // "frame.native.sky" .. "frame.native.post"
constexpr int kPhaseEnd = 105;         // "frame.native.end"
constexpr int kPhaseOverlays = 106;    // "frame.native.view_overlays"
constexpr int kPhasePhases = 107;      // "frame.native.phases"
constexpr int kPhaseSceneClear = 22;   // "scene.clear"

// Indexed by the kind passed to RemainingGuestCall, so the order matters: 0 is the view listeners
// and 4 the output bind. A new entry also needs a larger g_remaining_logged.
constexpr const char* kRemainingGuestCalls[] = {
    "view listeners at owner+2232 (vtable +12 of each, the listener class 8216DA80)",
    "view +16 (clPlayerCamera 820D3FD0: follow/talk icons, trajectory ribbon)",
    "finish stage 820B0B80, only when the native post reports an error",
    "HUD phases owner+140..+144 (vtable +16 of each listener, the HUD classes 820A4DD0 and 8216E630)",
    ("output bind after the native post: 8219C930 (target owner+112, depth owner+120, owner+96, untiled end) and "
     "82135530(device,0)"),
};
// One flag for each entry of the table above, shared by all frames, which limits each kind to one
// log line per process.
std::atomic<bool> g_remaining_logged[5];

std::atomic<bool> g_post_failure_warned{false};
std::atomic<bool> g_motion_declined_warned{false};
// These counters outlive the per-frame host and only thin out log lines. No other data is
// published through them, so relaxed increments are enough.
std::atomic<std::uint64_t> g_camera_mismatches{0};
std::atomic<std::uint64_t> g_missing_pools{0};
std::atomic<std::uint64_t> g_empty_viewports{0};
std::atomic<std::uint64_t> g_views_begun{0};
std::atomic<std::uint64_t> g_unbound_outputs{0};
// Under the bridge locks.
std::uint64_t g_skipped_views = 0;
// Frames ended, and beside it those that ended with the renderer owning neither an open scene nor
// a pending output. EndScene advances both while it holds the locks, so they need no atomics.
std::uint64_t g_ends = 0;
std::uint64_t g_unpublished_ends = 0;

// Can return null, which is why each use tests the pointer before logging.
spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// True for 1, 2, 3, 4, then 8, 16, 32 and on through the powers of two, so a fault repeated each
// frame stays visible without flooding the log.
bool RareCount(std::uint64_t n) { return n <= 4 || std::has_single_bit(n); }

// Used for plain guest address overflow as well, so this message in a log does not by itself point
// at a shader.
[[noreturn]] void ThrowOverflow() { throw std::runtime_error("guest shader reference overflow"); }

// Adds in 64 bits so that a wrap is seen instead of becoming a low address. At(0xFFFFFFF0, 0xF)
// gives 0xFFFFFFFF, while an offset of 0x10 throws.
std::uint32_t At(std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset > 0xFFFFFFFFu) ThrowOverflow();
  return address + offset;
}

std::uint8_t ReadByte(const GuestReader& reader, std::uint32_t address) { return *reader.Bytes(address, 1); }

// A function-local static is built on first use, so the arm can be set at start-up from another
// file whatever the order of static initialisation. An empty function means FSR is not armed by
// BeginView.
NativeFullFrameFsrArm& FsrArm() {
  static NativeFullFrameFsrArm arm;
  return arm;
}

std::function<bool(std::string&)>& PostForTest() {
  static std::function<bool(std::string&)> post;
  return post;
}

// The native post of the full frame, or the tests' stand-in for it.
bool RecordFullFramePost(std::uint8_t* base, std::uint32_t post_owner, bool resolve_scene, std::string& error,
                         bool hold_history) {
  if (PostForTest()) return PostForTest()(error);
  return RecordNativeFullFramePost(base, post_owner, resolve_scene, &error, hold_history);
}

// Lives for one frame, built by RunNativeFullFrame and driven by the frame plan. SetupView must
// come before a view's draws because it clears the buckets, and BeginView before its passes
// because it fills the context and the thread's camera. Guest functions are called with no bridge
// lock held by this class, while bridge state is read and changed inside short locked scopes.
class NativeFullFrameHost final : public NativeFrameHost {
 public:
  NativeFullFrameHost(std::uint8_t* base, std::uint32_t owner, std::uint32_t scene_record,
                      NativeFullFrameGuestCall guest_call, std::shared_ptr<NativeFullFrameModelsShared> shared,
                      NativeFullFrameGuestVisible guest_visible)
      : base_(base),
        reader_(base),
        owner_(owner),
        scene_record_(scene_record),
        guest_call_(std::move(guest_call)),
        shared_(std::move(shared)),
        guest_visible_(std::move(guest_visible)) {}
  // Covers a frame that leaves by an exception inside a view: the jitter would otherwise stay in
  // the thread's state and the bridge after the host is gone. After a normal EndView this finds no
  // jittered camera and does nothing.
  ~NativeFullFrameHost() override { EndFsrView(); }
  NativeFullFrameHost(const NativeFullFrameHost&) = delete;
  NativeFullFrameHost& operator=(const NativeFullFrameHost&) = delete;

  NativeFrameInputs BeginFrame() override;
  std::vector<std::uint32_t> CollectViews() override;
  std::uint32_t SetupView(std::uint32_t view) override;
  bool BeginView(NativeFrameContext& context) override;
  void RunPass(std::uint64_t index, NativeFramePass& pass, NativeFrameContext& context) override;
  void ViewOverlays(NativeFrameContext& context) override;
  void MotionVectors(NativeFrameContext& context) override;
  void EndView(NativeFrameContext&) override { EndFsrView(); }
  void AfterViews(NativeFrameInputs&) override {}
  bool Finish(NativeFrameContext& context) override;
  // Not a step of the frame host interface: Finish calls it between the post and the HUD phases.
  void DrawMotionDebugView(Bridge& bridge, std::uint32_t renderer, std::int32_t mode);
  void HudPhases(NativeFrameContext& context) override;
  void EndScene(const NativeFrameInputs& inputs, bool post_ok) override;
  void Unimplemented(const char* name) override;

  static void RemainingGuestCall(std::uint64_t kind);
  void SetShadow(NativeShadowFrame* shadow) { shadow_ = shadow; }

 private:
  std::uint32_t ReadOwnerWord(std::uint32_t offset) const { return ReadGuestU32(reader_, At(owner_, offset)); }
  std::uint32_t Word(std::uint32_t address) const { return ReadGuestU32(reader_, address); }
  // Does not mark the frame as visible to the guest. Code that stores outside the scene record has
  // to call MarkGuestVisible first.
  void Store(std::uint32_t address, std::uint32_t value) { WriteGuestU32(reader_, address, value); }
  // Tells the caller, once per host, that the frame is about to change guest state or run guest
  // code. It has to run before the first such store, since until then the guest has seen nothing
  // of this frame.
  void MarkGuestVisible() {
    if (visible_) return;
    visible_ = true;
    if (guest_visible_) guest_visible_();
  }
  // A missing guest call throws before the frame is marked visible. The arguments are named after
  // the PowerPC registers that carry the first three parameters, and link is handed through
  // unchanged.
  void Call(std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5, std::uint32_t link) {
    if (!guest_call_) throw std::bad_function_call();
    MarkGuestVisible();
    guest_call_(target, r3, r4, r5, link);
  }
  // The object's first word is its vtable and the offset into it is in bytes, so an offset of 12
  // picks the fourth entry. The object itself goes in r3 as the receiver and the argument in r4.
  void CallGuestVirtual(std::uint32_t object, std::uint32_t offset, std::uint32_t argument, std::uint32_t link) {
    const std::uint32_t vtable = Word(object);
    const std::uint32_t function = Word(At(vtable, offset));
    Call(function, object, argument, 0, link);
  }
  // Each listener of the owner's list at +2232: the walk re-reads the head
  // each time and refuses a list that a listener turned into its head.
  // A list that never returns to its head (garbage, or a cycle behind it)
  // ends at the walk limit with the same error instead of hanging.
  template <class Visit>
  void WalkListeners(const char* invalidated, Visit&& visit) {
    // The owner's word holds the address of the head node, and a node's first word links to the
    // next. A head that links to itself is therefore an empty list and nothing is visited.
    std::uint32_t node = Word(ReadOwnerWord(kOwnerListeners));
    std::uint32_t walked = 0;
    while (node != ReadOwnerWord(kOwnerListeners)) {
      // Counted before the visit: 65536 listeners pass, and the next one throws.
      if (++walked > kWalkLimit) throw std::runtime_error(invalidated);
      // The listener is the word at node+12, and 0xFFFFFFF4 + 12 is exactly 2^32, the first sum
      // that wraps.
      if (node >= 0xFFFFFFF4) ThrowOverflow();
      visit(Word(node + 12));
      if (node == ReadOwnerWord(kOwnerListeners)) throw std::runtime_error(invalidated);
      node = Word(node);
    }
  }
  void WriteGlobals(const NativeViewCamera& camera);
  void JitterView(NativeBridgeUpscaling& upscaling, NativeViewThreadState& thread);
  void CopyOpaqueScene(std::uint32_t renderer);
  void RestoreViewGlobals() noexcept;
  void EndFsrView() noexcept;
  void RunShadow(NativeFrameContext& context);

  std::uint8_t* base_;
  GuestReader reader_;
  std::uint32_t owner_;
  // Guest address of the record that CollectViews and SetupView fill and that the overlay
  // listeners receive as their argument.
  std::uint32_t scene_record_;
  NativeFullFrameGuestCall guest_call_;
  // Not owned. RunNativeFullFrame keeps the object, and RunShadow clears this pointer before
  // running it, so the shadow frame runs at most once.
  NativeShadowFrame* shadow_ = nullptr;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  NativeFullFrameGuestVisible guest_visible_;
  // Counts views accepted by BeginView, without the skipped ones. The shadow frame is given this
  // number.
  std::int32_t views_begun_ = 0;
  // Set at the first accepted view whether or not an arm function exists, so later views of the
  // frame do not try again.
  bool fsr_armed_ = false;
  bool visible_ = false;
  // The last view's motion, for the debug view at the Finish step.
  NativeMotionVectorResult last_motion_;
};

// Collects what the passes will read into one value, so that the whole frame works from the same
// scene, cameras, step and registry snapshot even if newer ones are published meanwhile.
NativeFrameInputs NativeFullFrameHost::BeginFrame() {
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    // An arm left over from an earlier frame would make BeginView jitter a view that this frame
    // never armed. EndScene disarms too, but a frame that threw may not have got there.
    if (bridge.upscaling) bridge.upscaling->resolve.Disarm();
  }
  // The render helper refreshed this thread's publications before the frame.
  const NativeRenderView& published = ThisThreadRenderView();
  NativeFrameInputs inputs;
  // The publications are held without their type and these casts are unchecked, so the publisher
  // has to store exactly these types.
  inputs.scene = std::static_pointer_cast<const NativeScenePublication>(published.scene);
  inputs.cameras = std::static_pointer_cast<const NativeScenePassCameraMap>(published.camera);
  // The helper's step grant is the frame's motion.
  const NativeRenderHelperState& helper = ThisThreadRenderHelperState();
  inputs.motion_serial = helper.step_count;
  inputs.tick = helper.step.tick;
  inputs.fraction = helper.step.fraction;
  inputs.steps = helper.step.steps;
  inputs.unlocked = helper.step.active;
  // Blending between steps needs both the option and the unlocked loop. With the loop locked,
  // passes get interpolate as false although fraction is still copied.
  inputs.interpolate = FLAGS_qel_native_model_interpolation_storage_() && inputs.unlocked;
  // The preload step's identity record, and the unlocked loop's blend, for
  // the passes.
  inputs.identity.reported = published.identity.reported;
  inputs.identity.serial = published.identity.serial;
  inputs.identity.identity = published.identity.identity;
  inputs.identity.blend = inputs.fraction;
  inputs.identity.interpolate = inputs.interpolate;
  {
    NativeRenderRegistry& registry = GetNativeRenderRegistry();
    // The mutex covers just the copy of the snapshot. Passes then use the copy without holding the
    // registry.
    std::lock_guard lock(registry.snapshot_mutex);
    inputs.registry = registry.snapshot;
  }
  inputs.tick_frame = true;
  inputs.frame = 0;
  return inputs;
}

// Returns an empty list when either busy byte is set or when neither request byte is. In those
// cases the scene record is left untouched as well.
std::vector<std::uint32_t> NativeFullFrameHost::CollectViews() {
  std::vector<std::uint32_t> views;
  if (ReadByte(reader_, At(owner_, kOwnerBusy)) != 0 || ReadByte(reader_, At(owner_, kOwnerBusyAlt)) != 0) {
    return views;
  }
  if (ReadByte(reader_, At(owner_, kOwnerRequested)) == 0 && ReadByte(reader_, At(owner_, kOwnerRequestedAlt)) == 0) {
    return views;
  }
  // The scene record is the helper's own stack frame: no guest-visible store.
  const std::uint32_t far_word = Word(kGuestDepthFar);
  // The far word is copied as raw bits, with no float conversion. SetupView later replaces offsets
  // 0 to 16 for each view, while the values at 32 to 44 stay for the whole frame.
  for (const std::uint32_t offset : {0u, 4u, 32u, 36u, 40u}) Store(At(scene_record_, offset), far_word);
  Store(At(scene_record_, 44), Word(kGuestDepthNear));
  Store(At(scene_record_, 12), 0);
  Store(At(scene_record_, 16), 0);
  const std::uint32_t end = ReadOwnerWord(kOwnerViewEnd);
  // A node's first word is the next node and the word at +8 is the view. For A -> B -> end the
  // result is the views of A and B, in list order. The end node is compared by address and not
  // read.
  for (std::uint32_t node = ReadOwnerWord(kOwnerFirstView); node != end; node = Word(node)) {
    // Tested before the push, so 256 views are accepted and a 257th throws.
    if (views.size() >= kViewLimit) throw std::runtime_error("native full frame view list is cyclic or excessive");
    // Guards the read at node+8, since 0xFFFFFFF8 + 8 would wrap to address 0.
    if (node >= 0xFFFFFFF8) ThrowOverflow();
    views.push_back(Word(node + 8));
  }
  return views;
}

std::uint32_t NativeFullFrameHost::SetupView(std::uint32_t view) {
  // The view gets the serial from before the increment: with 41 in the owner, the record and the
  // return value are 41 and the owner is left with 42. At 0xFFFFFFFF the unsigned add wraps to 0.
  const std::uint32_t serial = ReadOwnerWord(kOwnerViewSerial);
  Store(At(scene_record_, 0), Word(kGuestViewWordA));
  Store(At(scene_record_, 4), Word(kGuestViewWordB));
  Store(At(scene_record_, 8), Word(At(view, kViewPassWord)));
  Store(At(scene_record_, 12), serial);
  Store(At(scene_record_, 16), view);
  // The bucket words are checked as one range before the first store.
  std::uint8_t* buckets = ResolveGuestWriteBytes(reader_, At(owner_, kOwnerBuckets), kOwnerBucketWords * 4, 4);
  // The range check above can throw, so the frame is marked visible after it. Up to here a first
  // view has changed nothing but the scene record.
  MarkGuestVisible();
  Store(At(owner_, kOwnerViewSerial), serial + 1);
  std::memset(buckets, 0, kOwnerBucketWords * 4);
  return serial;
}

// A false result from the write means there was no pool to write to. The view still goes on, with
// a thinned-out warning.
void NativeFullFrameHost::WriteGlobals(const NativeViewCamera& camera) {
  MarkGuestVisible();
  if (WriteViewGlobals(reader_, camera)) return;
  const std::uint64_t n = g_missing_pools.fetch_add(1, std::memory_order_relaxed) + 1;
  if (RareCount(n)) {
    if (spdlog::logger* core = Core()) {
      core->warn("Native full frame view: no effect pool at 8257C02C; view globals not written (count={})", n);
    }
  }
}

// Compares bits, not numbers: 0.0 and -0.0 count as different, and a NaN equals itself when its
// bits match. That suits an audit asking whether the matrices changed at all.
bool SameCamera(const NativeViewCamera& a, const NativeViewCamera& b) {
  return std::memcmp(&a, &b, sizeof(NativeViewCamera)) == 0;
}

// Chooses the view's camera, checks that the renderer's scene is open, then fills the context and
// sets up depth, jitter, targets and viewport. False means nothing should be drawn for this view,
// and by then the camera and view globals have already been written.
bool NativeFullFrameHost::BeginView(NativeFrameContext& context) {
  HookTiming timing(kPhaseBegin);
  NativeViewThreadState& thread = ThisThreadViewState();
  const NativeFrameInputs& inputs = *context.frame;
  // Without a camera map this is an empty iterator that belongs to no container and must not be
  // compared. The next test therefore looks at inputs.cameras first.
  const auto published = inputs.cameras ? inputs.cameras->find(context.view) : NativeScenePassCameraMap::const_iterator{};
  if (inputs.cameras && published != inputs.cameras->end()) {
    // The published matrices are preferred because culling used them. Reading the guest again
    // could give a camera that moved since, and draws would then disagree with the culled set.
    thread.view_camera = NativeViewCamera{published->second.projection, published->second.view,
                                          published->second.view_projection};
    if (FLAGS_qel_native_scene_transform_audit_storage_()) {
      NativeViewCamera guest;
      // The audit only reports. On a mismatch the published camera stays in use.
      ReadGuestCameraMatrices(guest, reader_, context.view);
      if (!SameCamera(guest, *thread.view_camera)) {
        const std::uint64_t n = g_camera_mismatches.fetch_add(1, std::memory_order_relaxed) + 1;
        if (RareCount(n)) {
          if (spdlog::logger* core = Core()) {
            core->error("Native full frame camera mismatch: scene={:#x} changed after publication; culls and draws "
                        "disagree (count={})",
                        context.view, n);
          }
        }
      }
    }
  } else {
    // A view with no published camera falls back to the matrices the guest holds now.
    NativeViewCamera guest;
    ReadGuestCameraMatrices(guest, reader_, context.view);
    thread.view_camera = guest;
  }
  // Written without jitter, even when FSR will jitter the native draws below. ViewOverlays swaps
  // in the jittered camera just for its guest calls.
  WriteGlobals(*thread.view_camera);

  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  const std::uint32_t renderer = Word(kGuestRenderer);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = scenes.scenes.find(renderer);
  // All three have to hold for drawing: a renderer, a scene record for it, and that scene being
  // the open one. Otherwise the passes would draw into targets that belong to another scene or to
  // none.
  if (renderer == 0 || record == scenes.scenes.end() || renderer != scenes.open_owner) {
    const std::uint64_t n = ++g_skipped_views;
    if (n < 5 || std::has_single_bit(n)) {
      if (spdlog::logger* core = Core()) {
        core->info("Native full frame view skipped: renderer={:#x} active_scene={:#x} skipped={} (no scene from "
                   "8219C7A8)",
                   renderer, scenes.open_owner, n);
      }
    }
    if (FLAGS_qel_native_coverage_census_storage_()) {
      NoteNativeCoverage(NativeCoverageTrackerInstance(), NativeCoverageState::Uncovered, 0, "frame", "view_skipped", 1,
                         "");
    }
    return false;
  }
  // The context is filled only once the view is accepted, so a skipped view leaves these fields as
  // they were.
  context.renderer = renderer;
  // The scene the view's passes draw into is the renderer's open one.
  context.scene = renderer;
  context.owner = owner_;
  context.scene_record = scene_record_;
  ++views_begun_;
  const std::uint32_t width = Word(At(renderer, kRendererWidth));
  const std::uint32_t height = Word(At(renderer, kRendererHeight));
  const std::uint32_t rectangle = At(context.view, kViewRectangle);
  const std::array<std::uint32_t, 4> rect = ReadGuestWords4(reader_, rectangle);
  const NativeViewViewport viewport =
      NativeViewViewportOf(std::bit_cast<float>(rect[0]), std::bit_cast<float>(rect[1]), std::bit_cast<float>(rect[2]),
                           std::bit_cast<float>(rect[3]), width, height);
  context.viewport_x = viewport.x;
  context.viewport_y = viewport.y;
  context.viewport_width = viewport.width;
  context.viewport_height = viewport.height;
  // Bits of the guest words taken as floats, the same two words CollectViews copies into the scene
  // record.
  context.depth_min = std::bit_cast<float>(Word(kGuestDepthNear));
  context.depth_max = std::bit_cast<float>(Word(kGuestDepthFar));
  // A rectangle that clamps to nothing is replaced by the whole surface. With all zeros on a
  // 1280x720 surface the view draws at 0,0 with 1280x720.
  if (viewport.width == 0 || viewport.height == 0) {
    const std::uint64_t n = g_empty_viewports.fetch_add(1, std::memory_order_relaxed) + 1;
    if (RareCount(n)) {
      if (spdlog::logger* core = Core()) {
        core->warn("Native full frame view viewport empty: scene={:#x} rect={:#x},{:#x},{:#x},{:#x}; using {}x{} "
                   "(count={})",
                   context.view, rect[0], rect[1], rect[2], rect[3], width, height, n);
      }
    }
    context.viewport_x = context.viewport_y = 0;
    context.viewport_width = width;
    context.viewport_height = height;
  }
  const std::uint64_t n = g_views_begun.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n < 5 || n % 10000 == 0) {
    if (spdlog::logger* core = Core()) {
      core->info("Native full frame view: scene={:#x} viewport={},{} {}x{} depth={}..{} surface={}x{} index={} "
                 "(count={})",
                 context.view, context.viewport_x, context.viewport_y, context.viewport_width,
                 context.viewport_height, context.depth_min, context.depth_max, width, height, context.index, n);
    }
  }
  // Views of one renderer share a depth target, so a later view must drop the depth of the earlier
  // one or its draws would be tested against it. The clear uses the view's far depth and stencil
  // 0. The first view is left alone.
  if (context.index != 0 && bridge.scene_backend) {
    HookTiming clear(kPhaseSceneClear);
    ClearNativeDepthStencil(SceneRecorderLocked(bridge), record->second.depth_target, true, true, context.depth_max,
                            0);
  }
  // FSR is armed once a frame, for the renderer of its first drawn view.
  if (!fsr_armed_) {
    fsr_armed_ = true;
    if (const NativeFullFrameFsrArm& arm = FsrArm()) {
      const NativeFullScene& scene = record->second;
      // Describes the scene as it is now. The depth texture is passed as a raw pointer, which the
      // scene record keeps owning.
      const NativeFsrSceneTarget target{scene.render_surface.Width(), scene.render_surface.Height(),
                                        scene.render_surface.target_format, scene.samples,
                                        scene.depth_target.target.get()};
      // Runs with the bridge gate and mutex held. It comes before the Armed test below, so a view
      // that arms FSR is itself jittered.
      arm(bridge, renderer, target);
    }
  }
  // Clears what an earlier view on this thread may have left. The later steps take a present
  // jittered_camera as the sign that FSR is active for the view, so it has to start empty.
  thread.jittered_camera.reset();
  thread.jitter = {};
  SetNativeViewMipBias(thread, 0);
  if (bridge.upscaling) bridge.upscaling->upscale_size = {};
  // The owner test keeps a view of another renderer unjittered while FSR is armed for this one.
  if (bridge.upscaling && bridge.upscaling->resolve.Armed() && bridge.upscaling->resolve.ArmedOwner() == renderer) {
    JitterView(*bridge.upscaling, thread);
  }
  // Targets first and then the viewport, as the last steps of the setup, so that neither the depth
  // clear nor the arm function can disturb them before the passes begin.
  const NativeSceneServices services = BridgeSceneServicesLocked(bridge);
  if (services.restore_guest_targets) services.restore_guest_targets();
  if (services.apply_viewport) {
    services.apply_viewport(MakeNativeViewport(context.viewport_x, context.viewport_y, context.viewport_width,
                                               context.viewport_height, context.depth_min, context.depth_max, false,
                                               {}));
  }
  return true;
}

// Expects the bridge locks held, FSR armed and thread.view_camera set. It keeps view_camera as it
// was and stores the jittered copy beside it, so motion vectors and the restore still have the
// true camera.
void NativeFullFrameHost::JitterView(NativeBridgeUpscaling& upscaling, NativeViewThreadState& thread) {
  NativeFsrSceneResolve& resolve = upscaling.resolve;
  const NativeFsrViewJitter jittered = MakeNativeFsrViewJitter(*thread.view_camera, resolve.Jitter());
  thread.jitter = jittered.jitter;
  thread.jittered_camera = jittered.camera;
  upscaling.projection_jitter = std::array<float, 2>{resolve.Jitter().clip_x, resolve.Jitter().clip_y};
  // When the projection yields no valid camera, the planes and field of view of the motion state
  // keep their earlier values.
  if (jittered.fsr_camera.valid) {
    NativeFsrMotionState& motion = resolve.MotionState();
    motion.near_plane = jittered.fsr_camera.near_plane;
    motion.far_plane = jittered.fsr_camera.far_plane;
    motion.vertical_fov = jittered.fsr_camera.vertical_fov;
  }
  const NativeUpscaleSize scale{resolve.ArmedRenderWidth(), resolve.ArmedRenderHeight(), resolve.ArmedDisplayWidth(),
                                resolve.ArmedDisplayHeight()};
  // When render and display sizes do not call for scaling, upscale_size stays empty as BeginView
  // left it and the mip bias stays 0, so FSR then only jitters.
  if (scale.Scales()) {
    upscaling.upscale_size = scale;
    upscaling.post_upscale_size = scale;
    SetNativeViewMipBias(thread, NativeFsrMipBiasFixed(scale.native_width, scale.guest_width));
  }
}

// Puts the unjittered camera back into the guest's view globals. Without a jittered camera they
// were not swapped, so there is nothing to undo.
void NativeFullFrameHost::RestoreViewGlobals() noexcept {
  NativeViewThreadState& thread = ThisThreadViewState();
  if (!thread.jittered_camera || !thread.view_camera) return;
  try {
    WriteViewGlobals(reader_, *thread.view_camera);
  } catch (...) {
    // The frame goes on with the jittered globals; the next view rewrites them.
  }
}

void NativeFullFrameHost::EndFsrView() noexcept {
  NativeViewThreadState& thread = ThisThreadViewState();
  // A present jittered camera marks an FSR view still to be ended. That makes a second call
  // harmless and spares views without FSR the bridge locks.
  if (!thread.jittered_camera) return;
  // Has to come before the reset below: the restore tests jittered_camera and would do nothing
  // once it is empty.
  RestoreViewGlobals();
  thread.jittered_camera.reset();
  thread.jitter = {};
  SetNativeViewMipBias(thread, 0);
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  if (!bridge.upscaling) return;
  bridge.upscaling->projection_jitter.reset();
  bridge.upscaling->post_upscale_size = {};
  bridge.upscaling->upscale_size = {};
}

// Times the pass on the CPU and GPU under its name and records it. The context carries results
// from one pass to the next.
void NativeFullFrameHost::RunPass(std::uint64_t index, NativeFramePass& pass, NativeFrameContext& context) {
  const NativeFullFramePassPhase phase = NativeFullFramePassPhaseOf(index);
  HookTiming timing(phase.phase, phase.timed);
  WithGpuPassTimings gpu(pass.Name());
  if (shadow_ != nullptr) shadow_->Label(std::string("native.") + pass.Name());
  pass.Record(context);
  // The name is compared as text, so renaming that pass would silently stop the opaque copy.
  if (ThisThreadViewState().jittered_camera && std::strcmp(pass.Name(), "static_world") == 0) {
    CopyOpaqueScene(context.renderer);
  }
}

// FSR tells the opaque scene from what is drawn over it by a copy taken
// after the static world.
void NativeFullFrameHost::CopyOpaqueScene(std::uint32_t renderer) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  if (!bridge.upscaling || !bridge.scene_backend) return;
  NativeBridgeUpscaling& upscaling = *bridge.upscaling;
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = scenes.scenes.find(renderer);
  NativeBackendTexture* opaque = nullptr;
#if defined(_WIN32)
  // The upscaler is built for Windows only.
  opaque = upscaling.upscaler.OpaqueOnly();
#endif
  // Each condition can fail by itself: FSR not armed, armed for another renderer, the scene no
  // longer open, or no texture to copy to or from. Outside Windows opaque stays null, so this
  // always returns.
  if (!upscaling.resolve.Armed() || upscaling.resolve.ArmedOwner() != renderer || scenes.open_owner != renderer ||
      opaque == nullptr || record == scenes.scenes.end() || !record->second.render_surface.target) {
    return;
  }
  SceneRecorderLocked(bridge).ResolveTexture(*opaque, *record->second.render_surface.target);
  // The copy goes straight through the recorder, so the epoch moves on to mark bindings noted
  // before it as out of date. The motion vector steps below do the same.
  ++bridge.bound_state_epoch;
  upscaling.opaque_copied = true;
}

// Runs the overlays that are still guest code: the owner's listeners first, then the view's own
// virtual. The device switch is set to 1 before them and to 0 after them.
void NativeFullFrameHost::ViewOverlays(NativeFrameContext& context) {
  NativeViewThreadState& thread = ThisThreadViewState();
  thread.tick_flag = context.frame->tick_frame;
  HookTiming timing(kPhaseOverlays);
  WithGpuPassTimings gpu("view_overlays");
  if (shadow_ != nullptr) shadow_->Label("native.overlays");
  try {
    // The native passes drew with the jittered camera, so the guest's overlay draws need the same
    // one to line up with the scene. The globals go back on both the normal and the throwing way
    // out.
    if (thread.jittered_camera) WriteGlobals(*thread.jittered_camera);
    const std::uint32_t renderer = Word(kGuestRenderer);
    std::uint32_t device = 0;
    // Stays 0 when there is no renderer or no device. Both switch calls are then left out, while
    // the listeners still run.
    if (renderer != 0) {
      device = Word(At(renderer, kRendererDevice));
      if (device != 0) Call(kGuestDeviceSwitch, device, 1, 0, 0x821BE9CC);
    }
    RemainingGuestCall(0);
    WalkListeners("native full frame overlay iterator invalidated", [&](std::uint32_t listener) {
      CallGuestVirtual(listener, 12, scene_record_, 0x821A5268);
    });
    RemainingGuestCall(1);
    CallGuestVirtual(context.view, 16, 0, 0x821A5294);
    if (device != 0) Call(kGuestDeviceSwitch, device, 0, 0, 0x821A52AC);
  } catch (...) {
    RestoreViewGlobals();
    throw;
  }
  RestoreViewGlobals();
}

// Runs when the option asks for it, and also whenever the view is jittered, because FSR needs
// motion even with the option off.
void NativeFullFrameHost::MotionVectors(NativeFrameContext& context) {
  NativeViewThreadState& thread = ThisThreadViewState();
  if (!FLAGS_qel_native_motion_vectors_storage_() && !thread.jittered_camera) return;
  if (context.renderer == 0 || !thread.view_camera) return;
  WithGpuPassTimings gpu("motion_vectors");
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = scenes.scenes.find(context.renderer);
  if (scenes.open_owner != context.renderer || record == scenes.scenes.end() || !bridge.scene_backend) return;
  NativeFullScene& scene = record->second;
  NativeMotionVectorRequest request;
  request.backend = bridge.scene_backend.get();
  request.recorder = &SceneRecorderLocked(bridge);
  request.scene_depth = scene.depth_target.target.get();
  request.depth_format = scene.depth_target.format;
  request.target_width = scene.render_surface.Width();
  request.target_height = scene.render_surface.Height();
  // The context holds the viewport in guest pixels. When FSR renders at another size it is scaled
  // here to match the targets; otherwise the numbers pass through as floats.
  const std::array<float, 4> viewport =
      ScaleNativeViewViewport(context.viewport_x, context.viewport_y, context.viewport_width, context.viewport_height,
                              bridge.upscaling ? bridge.upscaling->upscale_size : NativeUpscaleSize{});
  request.viewport = {viewport[0], viewport[1], viewport[2], viewport[3], 0.0f, 1.0f};
  request.view_key = context.view;
  request.frame = context.frame->frame;
  // Uses the camera without jitter, so the per-frame jitter offset does not show up as movement.
  request.camera = NativeMotionCamera{thread.view_camera->projection, thread.view_camera->view};
  request.velocity_draws = context.velocity_draws;
  // The recorded velocity draws use the records' geometry until the frame
  // is submitted, after the next view has dropped its context's list.
  if (request.velocity_draws) {
    bridge.frame_retained.push_back(std::const_pointer_cast<NativeMotionVelocityDraws>(request.velocity_draws));
  }
  // Recording binds its own targets, so the scene's are put back both after success and before an
  // exception travels on. The locks taken above are still held when it runs.
  const auto rebind = [&bridge] {
    ++bridge.bound_state_epoch;
    if (NativeSceneServices services = BridgeSceneServicesLocked(bridge); services.restore_guest_targets) {
      services.restore_guest_targets();
    }
  };
  NativeMotionVectors& state = NativeMotionVectorsInstance();
  try {
    context.motion = RecordNativeMotionVectors(state, request);
  } catch (...) {
    rebind();
    throw;
  }
  rebind();
  // Kept for the debug view in Finish, which runs after the view's context is done. With several
  // views the last one wins.
  last_motion_ = context.motion;
  if (context.motion.motion_texture) {
    CountNativeMotionScene(state, request.frame);
    if (state.records < 5 || state.records % 1000 == 0) {
      if (spdlog::logger* core = Core()) {
        core->info("{}", NativeMotionVectorsLine(state, context.velocity_draws ? context.velocity_draws->size() : 0));
      }
    }
  } else if (!g_motion_declined_warned.exchange(true)) {
    if (spdlog::logger* core = Core()) {
      core->warn("Native motion vectors declined: the scene depth has no SRV (samples={}); they need a 1x scene depth "
                 "made sampled (logged once)",
                 scene.samples);
    }
  }
}

void NativeFullFrameHost::Unimplemented(const char* name) {
  // Static, so a name is reported once per process and not once per frame. The mutex allows calls
  // from several threads.
  static std::mutex mutex;
  static std::set<std::string> names;
  std::lock_guard lock(mutex);
  if (!names.insert(name).second) return;
  if (spdlog::logger* core = Core()) core->warn("Native full frame pass unimplemented: {} (records nothing)", name);
}

void NativeFullFrameHost::RemainingGuestCall(std::uint64_t kind) {
  // An unknown kind is ignored. The exchange both tests and sets the flag, so two threads cannot
  // log the same kind twice.
  if (kind >= std::size(kRemainingGuestCalls) || g_remaining_logged[kind].exchange(true)) return;
  if (spdlog::logger* core = Core()) {
    core->info("Native full frame remaining guest call: {}", kRemainingGuestCalls[kind]);
  }
}

void NativeFullFrameHost::DrawMotionDebugView(Bridge& bridge, std::uint32_t renderer, std::int32_t mode) {
  BridgeGateAndMutex locks(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = scenes.scenes.find(renderer);
  // The view is drawn over the finished output, so the renderer has to own the pending output and
  // the output surface needs a native target.
  if (record == scenes.scenes.end() || scenes.pending_output_owner != renderer || !bridge.scene_backend) return;
  NativeFullScene& scene = record->second;
  if (!scene.output_surface || !scene.output_surface->target) return;
  // Packs both sizes into one number, width in the low half: 1280x720 becomes 0x000002D000000500.
  const std::uint64_t render_size = std::uint64_t{scene.render_surface.Width()} |
                                    (std::uint64_t{scene.render_surface.Height()} << 32);
  RecordNativeMotionVectorDebugView(NativeMotionVectorsInstance(), *bridge.scene_backend, SceneRecorderLocked(bridge),
                                    *scene.output_surface->target, scene.output_surface->target_format, mode,
                                    last_motion_, render_size);
  ++bridge.bound_state_epoch;
  if (NativeSceneServices services = BridgeSceneServicesLocked(bridge); services.restore_guest_targets) {
    services.restore_guest_targets();
  }
}

// Records the native post, or runs the guest's finish stage when that fails, and returns whether
// the guest device now has the renderer's output surface bound. Once the post is done the HUD
// phases can draw over the result.
bool NativeFullFrameHost::Finish(NativeFrameContext& context) {
  const std::uint32_t renderer_object = ReadOwnerWord(kOwnerRendererObject);
  const std::uint32_t renderer = Word(kGuestRenderer);
  const std::uint32_t object = Word(kGuestPostObject);
  // 0xFFFFF72C + 2260 is 2^32, so this is the first object address whose flag byte would wrap.
  if (object >= 0xFFFFF72C) ThrowOverflow();
  const std::uint8_t post_flag = ReadByte(reader_, object + kPostFlag);
  Bridge& bridge = BridgeInstance();
  std::string error;
  const bool post_on = FLAGS_qel_native_full_frame_post_storage_();
  if (!post_on) error = "the full frame's post is off (qel_native_full_frame_post)";
  // With the option off, the && keeps the post from running and error keeps the text set above. A
  // zero post flag asks the post to resolve the scene, and the same test gives the bind call below
  // its 1 or 0.
  const bool posted =
      post_on && RecordFullFramePost(base_, renderer_object, post_flag == 0, error, !context.frame->tick_frame);
  if (posted) {
    {
      // Locked in a scope of its own, so the locks are free again before the guest calls below.
      BridgeGateAndMutex locks(bridge);
      FullSceneStateLocked(bridge).full_frame_scene_output = true;
    }
    if (renderer != 0) {
      // Only a flag that was remembered is put back.
      std::optional<bool> remembered;
      {
        BridgeGateAndMutex locks(bridge);
        NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
        // The guest bind can change the output surface's written flag, so it is remembered
        // beforehand. A scene without an output surface remembers false; an empty optional means
        // the scene was not in the pending state and nothing will be put back.
        if (scenes.pending_output_owner == renderer && scenes.open_owner == 0) {
          const NativeFullScene& scene = scenes.scenes.at(renderer);
          remembered = scene.output_surface && scene.output_surface->written;
        }
      }
      RemainingGuestCall(4);
      Call(kGuestOutputBind, renderer, post_flag == 0 ? 1 : 0, 0, 0x820B0BC0);
      const std::uint32_t device = Word(At(renderer, kRendererDevice));
      Call(kGuestDeviceSwitch, device, 0, 0, 0x820B0BD0);
      BridgeGateAndMutex locks(bridge);
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      // Ownership is looked up again, because the locks were released during the guest calls and
      // the pending output may have changed hands.
      if (remembered && scenes.pending_output_owner == renderer) {
        NativeFullScene& scene = scenes.scenes.at(renderer);
        if (scene.output_surface) scene.output_surface->written = *remembered;
      }
    }
    // Over the native post's output only: the HUD phases draw after it. A
    // guest finish stage may already have drawn the HUD, so the fallback
    // frame gets no debug view.
    if (const std::int32_t mode = FLAGS_qel_native_motion_vectors_debug_storage_();
        mode > 0 && renderer != 0 && last_motion_.motion_texture) {
      DrawMotionDebugView(bridge, renderer, mode);
    }
  } else {
    CountNativeFullFramePostFallback();
    if (!g_post_failure_warned.exchange(true)) {
      if (spdlog::logger* core = Core()) {
        core->warn("Native full frame post failed, guest finish stage 820B0B80 used: {} (logged once)", error);
      }
    }
    RemainingGuestCall(2);
    // Guest code run on this thread may read the flag, so it is set before the virtual call.
    ThisThreadViewState().tick_flag = context.frame->tick_frame;
    CallGuestVirtual(renderer_object, 12, 0, 0x821A52E8);
  }

  // Releases the motion result on both paths, after the debug view has had its chance to use it.
  last_motion_ = {};
  BridgeGateAndMutex locks(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = renderer != 0 ? scenes.scenes.find(renderer) : scenes.scenes.end();
  // A guest address, where 0 stands for no record. The bound test below rejects 0, so two missing
  // surfaces do not count as a match.
  const std::uint32_t output_surface = record != scenes.scenes.end() ? record->second.output_surface_address : 0;
  std::uint32_t device_surface = 0;
  if (renderer != 0) {
    const std::uint32_t device = Word(At(renderer, kRendererDevice));
    if (device >= 0xFFFFD078) ThrowOverflow();
    device_surface = Word(device + kGuestDeviceColourSurfaceOffset);
  }
  const bool active = renderer != 0 && renderer == scenes.pending_output_owner;
  // Bound needs all of these: the renderer owns the pending output, its scene is closed, and the
  // guest device's colour surface is the scene's output surface. If the device still names another
  // surface, the result is false and a warning says so.
  const bool bound = active && scenes.open_owner == 0 && output_surface != 0 && device_surface == output_surface;
  if (active && !bound) {
    const std::uint64_t n = g_unbound_outputs.fetch_add(1, std::memory_order_relaxed) + 1;
    if (RareCount(n)) {
      if (spdlog::logger* core = Core()) {
        core->warn("Native full frame output not bound on the guest device: output_surface={:#x} "
                   "device_surface={:#x} target={:#x} scene={:#x} (HUD draws are refused; count={})",
                   output_surface, device_surface, 0, scenes.open_owner, n);
      }
    }
  }
  return bound;
}

// Runs the remaining HUD code of the guest over the finished output: for each phase number in the
// owner's range, each listener's virtual at +16 gets that number.
void NativeFullFrameHost::HudPhases(NativeFrameContext& context) {
  // Comes before the targets are restored below, so whatever the shadow frame binds is replaced
  // before the HUD draws.
  if (shadow_ != nullptr) RunShadow(context);
  ThisThreadViewState().tick_flag = context.frame->tick_frame;
  HookTiming timing(kPhasePhases);
  {
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    if (NativeSceneServices services = BridgeSceneServicesLocked(bridge); services.restore_guest_targets) {
      services.restore_guest_targets();
    }
  }
  RemainingGuestCall(3);
  WithGpuPassTimings hud("hud");
  const bool timed = FLAGS_qel_native_gpu_timings_storage_();
  std::uint32_t phases = 0;
  // The two words are phase numbers, not pointers, and the end is read again each time because a
  // listener may change it. The end itself is not run: 0 and 3 give phases 0, 1 and 2.
  for (std::uint32_t phase = ReadOwnerWord(kOwnerFirstPhase); phase != ReadOwnerWord(kOwnerPhaseEnd); ++phase) {
    if (++phases > kWalkLimit) throw std::runtime_error("native full frame phase iterator invalidated");
    std::optional<WithGpuPassTimings> phase_timing;
    // Separate GPU timers go to the first eight phases only. They are named by number, so a range
    // starting at 2 gives hud.phase2 to hud.phase9.
    if (timed && phase - ReadOwnerWord(kOwnerFirstPhase) <= 7) phase_timing.emplace("hud.phase" + std::to_string(phase));
    WalkListeners("native full frame phase iterator invalidated",
                  [&](std::uint32_t listener) { CallGuestVirtual(listener, 16, phase, 0x821A536C); });
  }
}

// A failed shadow frame is the diagnostic's, never the frame's: the HUD
// phases go on. Only the guest's own thread exit passes.
void NativeFullFrameHost::RunShadow(NativeFrameContext& context) {
  NativeShadowFrame& shadow = *shadow_;
  // Cleared before the run, so later code in this frame no longer labels or runs the shadow, even
  // if the run throws.
  shadow_ = nullptr;
  try {
    shadow.Run(context, scene_record_, static_cast<std::uint32_t>(views_begun_), guest_call_);
  } catch (const std::exception& error) {
    shadow.Detach();
    if (spdlog::logger* core = Core()) core->error("Native shadow render frame={}: {}", shadow.frame(), error.what());
  }
}

// Closes the frame's FSR arm and logs how it ended. It does not publish or present the output
// itself.
void NativeFullFrameHost::EndScene(const NativeFrameInputs&, bool post_ok) {
  HookTiming timing(kPhaseEnd);
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  if (bridge.upscaling) bridge.upscaling->resolve.Disarm();
  const std::uint32_t renderer = Word(kGuestRenderer);
  const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const bool output = renderer != 0 && renderer == scenes.pending_output_owner;
  const bool scene_open = renderer != 0 && renderer == scenes.open_owner;
  // Counts frames that end with the renderer owning neither an output nor an open scene. The first
  // few are logged at once, outside the usual interval of 1000.
  if (!output && !scene_open) ++g_unpublished_ends;
  const std::uint64_t n = ++g_ends;
  if (n < 5 || n % 1000 == 0 || (!output && !scene_open && g_unpublished_ends < 5)) {
    if (spdlog::logger* core = Core()) {
      core->info("Native full frame end: frames={} renderer={:#x} output_ready={} output={} scene_open={} "
                 "unpublished={} (8219C840 publishes, swap presents)",
                 n, renderer, post_ok, output, scene_open, g_unpublished_ends);
    }
  }
}

}  // namespace

// Registers the runner that replaces the guest helper. The plan and shared models state are
// fetched when a frame runs, not here, so passes may be installed in the plan after this call.
void InstallNativeFullFrameHost() {
  SetNativeFullFrameRunner([](std::uint8_t* base, std::uint32_t owner, std::uint32_t scene_record,
                              NativeGuestCall guest_call, std::function<void()> guest_visible) {
    RunNativeFullFrame(NativeFullFramePlan(), base, owner, scene_record, NativeFullFrameShared(),
                       std::move(guest_call), std::move(guest_visible));
  });
}

// Index 3 gives phase 102 with its own timing. Index 6 and up give the whole-frame phase untimed,
// since RunNativeFullFrame already times that phase around the plan.
NativeFullFramePassPhase NativeFullFramePassPhaseOf(std::uint64_t index) {
  if (index <= 5) return {kPhaseFirstPass + static_cast<int>(index), true};
  return {kPhaseFrameNative, false};
}

void SetNativeFullFrameFsrArm(NativeFullFrameFsrArm arm) { FsrArm() = std::move(arm); }

// Jitters the projection and the combined matrix by the same clip offset, so draws using either
// one land on the same pixels. The FSR camera comes from the projection without jitter.
NativeFsrViewJitter MakeNativeFsrViewJitter(const NativeViewCamera& camera, const NativeFsrFrameJitter& jitter) {
  NativeFsrViewJitter result;
  result.camera = camera;
  result.camera.projection = JitterNativeProjection(camera.projection, jitter.clip_x, jitter.clip_y);
  result.camera.view_projection = JitterNativeProjection(camera.view_projection, jitter.clip_x, jitter.clip_y);
  result.jitter = {jitter.dispatch_x, jitter.dispatch_y, jitter.clip_x, jitter.clip_y};
  result.fsr_camera = NativeFsrCameraFromProjection(camera.projection);
  return result;
}

std::array<float, 4> ScaleNativeViewViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, const NativeUpscaleSize& scale) {
  if (!scale.Scales()) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height)};
  }
  // Works in double, which holds each 32-bit input exactly, and rounds to float at the end.
  const auto scaled = [](double value, std::uint32_t to, std::uint32_t from) {
    return value * static_cast<double>(to) / static_cast<double>(from);
  };
  const double left = scaled(x, scale.native_width, scale.guest_width);
  const double top = scaled(y, scale.native_height, scale.guest_height);
  // Scales the edges and takes the size from their difference, so views that touch in guest pixels
  // still touch afterwards. With native 640 and guest 1280, x=320 and width=640 give edges 160 and
  // 480, so the width is 320.
  const double right = scaled(static_cast<double>(x) + width, scale.native_width, scale.guest_width);
  const double bottom = scaled(static_cast<double>(y) + height, scale.native_height, scale.guest_height);
  return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
          static_cast<float>(bottom - top)};
}

void SetNativeFullFramePostForTest(std::function<bool(std::string& error)> post) { PostForTest() = std::move(post); }

// One state per thread, so the steps of a frame have to run on the thread that ran BeginView.
// Another thread would find no camera and no jitter.
NativeViewThreadState& ThisThreadViewState() {
  static kuv::thread::ThreadSlot<NativeViewThreadState> slot;
  return slot.Get();
}

// The two fields hold the same bits, signed and unsigned, and have to change together: a bias of
// -256 is also stored as 0xFFFFFF00.
void SetNativeViewMipBias(NativeViewThreadState& thread, std::int32_t bias) {
  thread.lod_bias = bias;
  thread.frame_slot = static_cast<std::uint32_t>(bias);
}

NativeViewViewport NativeViewViewportOf(float left, float top, float width, float height, std::uint32_t surface_width,
                                        std::uint32_t surface_height) {
  // Float against integer in double precision, truncated toward zero.
  const auto clamp = [](float value, std::uint32_t limit) -> std::uint32_t {
    // The comparison is false for negative numbers and for NaN, so both become 0. The limit is
    // applied before the cast, since converting a float too large for the integer type is
    // undefined.
    return value > 0.0f ? static_cast<std::uint32_t>(std::min(static_cast<double>(limit), static_cast<double>(value))) : 0u;
  };
  NativeViewViewport viewport;
  viewport.x = clamp(left, surface_width);
  viewport.y = clamp(top, surface_height);
  // The x clamped above is at most the surface width, so the subtraction cannot wrap. On a 1280
  // wide surface, left=100 and width=1280 give x=100 and width=1180. A negative left becomes 0
  // without narrowing the width: -20 with 640 stays 640.
  viewport.width = std::min(surface_width - viewport.x, clamp(width, surface_width));
  viewport.height = std::min(surface_height - viewport.y, clamp(height, surface_height));
  return viewport;
}

// Builds the host, runs the plan once and then does the frame's reporting. An exception from the
// plan skips the reporting and reaches the caller, with the host's destructor ending any open FSR
// view.
void RunNativeFullFrame(NativeFramePlan& plan, std::uint8_t* base, std::uint32_t owner, std::uint32_t scene_record,
                        const std::shared_ptr<NativeFullFrameModelsShared>& shared, NativeFullFrameGuestCall guest_call,
                        NativeFullFrameGuestVisible guest_visible) {
  NativeFullFrameHost host(base, owner, scene_record, std::move(guest_call), shared, std::move(guest_visible));
  // Created only when the option is above 0. It is destroyed before the host, which is fine
  // because the host's destructor does not use the pointer.
  const std::unique_ptr<NativeShadowFrame> shadow =
      FLAGS_qel_native_shadow_render_storage_() > 0 ? NativeShadowFrame::Begin(base, owner) : nullptr;
  host.SetShadow(shadow.get());
  {
    HookTiming timing(kPhaseFrameNative);
    GpuPassFrameBegin();
    plan.Run(host);
    GpuPassFrameEnd();
  }
  if (FLAGS_qel_native_coverage_census_storage_()) {
    // Seconds on the steady clock, so the census interval is not upset by changes to the system
    // time.
    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count()) /
                       1e9;
    NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
    // The frame is closed in the tracker before the window is taken, so it can be part of the
    // lines returned.
    EndNativeCoverageFrame(tracker, now);
    const std::vector<std::string> lines =
        TakeNativeCoverageWindow(tracker, now, FLAGS_qel_native_coverage_census_interval_storage_());
    if (spdlog::logger* core = Core()) {
      for (const std::string& line : lines) core->info("{}", line);
    }
  }
  const std::uint64_t n = plan.frames();
  if (n < 5 || n % 1000 == 0) {
    if (spdlog::logger* core = Core()) {
      core->info("Native full frame dispatch: frames={} view_passes={} frame_passes={} (guest helper not called; view "
                 "listeners, finish fallback and HUD phases remain guest)",
                 n, plan.view_pass_count(), plan.frame_pass_count());
    }
  }
}

}  // namespace qel::native
