/*
 * Runs the guest's render helper natively, once per helper call. Each call saves the thread's
 * render state, decides whether this frame is native, copies the published scene, camera and
 * models, and works out whether the frame begins a new step. The frame is then drawn by the
 * full-frame host, by the frame dispatch, or by the guest's own helper, in that order of
 * preference. The dispatch walks the scene record's lists in guest memory and calls guest methods
 * on a copy of the context; its bucket routine is handled here instead of in guest code. Errors
 * are thrown, and scope objects put thread state back while the stack unwinds.
 */
#include "native_graphics/hooks/frame/native_render_helper.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "input_latency/input_latency.h"
#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/thread_qos.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/frame/native_loop_trace.h"
#include "native_graphics/hooks/frame/native_model_motion_step.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/scene_walk_frame.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Scene manager record R.
constexpr std::uint32_t kViewFirst = 0x00;
// The word at 0x00 is where the view walk starts, and the walk ends when a node equals the word at
// 0x0C. Gatherers use the same scheme at 0x2C and 0x38.
constexpr std::uint32_t kViewEnd = 0x0C;
constexpr std::uint32_t kGathererFirst = 0x2C;
constexpr std::uint32_t kGathererEnd = 0x38;
constexpr std::uint32_t kDispatcher = 0x84;
constexpr std::uint32_t kPassCounter = 0x88;
// These two words hold plain numbers, not node addresses: the phase walk counts from the first up
// to the second.
constexpr std::uint32_t kPhaseFirst = 0x8C;
constexpr std::uint32_t kPhaseEnd = 0x90;
constexpr std::uint32_t kInputLists = 0xA8;
constexpr std::uint32_t kBucketLists = 0x4A8;
constexpr std::uint32_t kListWords = 512;
// The byte here and the one after it are tested separately, as are the two at kResourceState.
constexpr std::uint32_t kRenderRequested = 0x8A8;
constexpr std::uint32_t kOverlaySentinel = 0x8B8;
constexpr std::uint32_t kResourceState = 0x8D5;
// List nodes: +0x00 next, +0x08 the object (views, gatherers), +0x0C the
// overlay object.
constexpr std::uint32_t kNodeObject = 0x08;
constexpr std::uint32_t kOverlayNodeObject = 0x0C;
constexpr std::uint32_t kViewPassWord = 0x190;
// Render objects.
constexpr std::uint32_t kObjectBucket = 0x29;
constexpr std::uint32_t kObjectScratch = 0x2C;
constexpr std::uint32_t kObjectNext = 0x3C;
// Reaches just past the furthest field touched, the link word at 0x3C (0x3C + 4 = 0x40), so one
// check covers every access to an object.
constexpr std::uint32_t kObjectSpan = 0x40;
// Guest constants copied into stack slots.
constexpr std::uint32_t kConstantA = 0x820009A4;
constexpr std::uint32_t kConstantB = 0x820008CC;
constexpr std::uint32_t kConstantC = 0x8201711C;
constexpr std::uint32_t kConstantD = 0x82017120;
// The pushed frame is 224 bytes and the scratch block starts 144 below the caller's stack pointer,
// so the block sits 80 bytes above the new one, inside the frame.
constexpr std::uint32_t kHelperFrameSize = 224;
constexpr std::uint32_t kScratchBelowSp = 144;
constexpr std::uint32_t kBucketFrameSize = 128;
// A list longer than this is taken as endless and its walk stops.
constexpr std::uint32_t kListLimit = 1u << 20;

constexpr int kPhaseRenderHelper = 67;
constexpr int kPhaseRenderBuckets = 70;
constexpr int kPhaseResourceHelper = 144;

GuestOverride g_render_helper{"render helper", kRenderHelperAddress};

// One instance for the process, shared by every thread that runs the helper. The lock guards the
// two plain flags; the rest are atomics, and each warned_ flag limits its message to one per
// process.
struct HelperProcessState {
  std::mutex lock;  // the full frame's first use
  bool plan_created = false;
  bool passes_installed = false;
  // last_tick has no meaning until this is true. The tick is stored first and the flag second, so
  // a thread that sees the flag also sees a stored tick.
  std::atomic<bool> last_tick_valid{false};
  std::atomic<std::uint64_t> last_tick{0};
  // All ones stands for no frame yet, so the first real frame number differs from it and is
  // logged.
  std::atomic<std::uint64_t> last_ab_frame{~0ull};
  std::atomic<std::uint64_t> last_reuse_frame{~0ull};
  std::atomic<bool> warned_reuse{false};
  std::atomic<bool> warned_full_frame{false};
  std::atomic<bool> warned_unavailable{false};
  std::atomic<bool> warned_list_limit{false};
};
HelperProcessState& Process() {
  static HelperProcessState state;
  return state;
}

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

std::uint32_t At(std::uint32_t address, std::uint32_t offset) {
  // The sum is made in 64 bits so that it can't wrap: 0xFFFFFFF0 + 0x0F passes, while 0xFFFFFFF0 +
  // 0x10 throws instead of reading at address 0.
  if (std::uint64_t{address} + offset > 0xFFFF'FFFFull) throw std::runtime_error("guest shader reference overflow");
  return address + offset;
}
std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint32_t offset = 0) {
  return ReadGuestU32(reader, At(address, offset));
}
std::uint8_t Byte(const GuestReader& reader, std::uint32_t address, std::uint32_t offset) {
  return *reader.Bytes(At(address, offset), 1);
}
void Store(const GuestReader& reader, std::uint32_t address, std::uint32_t value) {
  WriteGuestU32(reader, address, value);
}
std::uint32_t Method(const GuestReader& reader, std::uint32_t object, std::uint32_t slot) {
  // Two loads: the object's first word is its method table, and slot n lies 4 * n bytes into that.
  // Slot 3 is the word at table + 12.
  return Word(reader, Word(reader, object), 4 * slot);
}

// Counts the steps of a list walk; false once it passes the limit.
bool WithinLimit(std::uint32_t& walked) {
  // The counter belongs to the caller and must start at zero for each walk. 1,048,576 steps pass
  // and the next one fails; the counter keeps growing, so later tests with it fail too.
  if (++walked <= kListLimit) return true;
  if (!Process().warned_list_limit.exchange(true)) {
    if (spdlog::logger* core = CoreLogger()) core->warn("Native frame dispatch: a guest list passed {} nodes; its walk stops", kListLimit);
  }
  return false;
}

// The frame bridge's gate and mutex, held to the end of the scope.
BridgeGateAndMutex LockFrameBridge() {
  const FrameBridgeLocks locks = FrameBridge();
  return BridgeGateAndMutex(BridgeMutexPair{locks.mutex, locks.gate});
}

std::uint64_t OutputFrameNumber() {
  const BridgeGateAndMutex locks = LockFrameBridge();
  // The count covers frames already output, so adding 1 gives the number of the frame now being
  // made: a count of 0 means frame 1.
  return IndexedOutputFrameCount().load() + 1;
}

void Alternate(NativeRenderHelperState& state) {
  HelperProcessState& process = Process();
  const std::int32_t ab = FLAGS_qel_native_ab_alternate_storage_();
  const std::int32_t reuse = FLAGS_qel_native_reuse_off_alternate_storage_();
  // A negative option is raised to 0 first, since the cast would turn it into a huge start frame
  // that is never reached.
  const auto start = static_cast<std::uint64_t>(std::max(FLAGS_qel_native_output_capture_start_frame_storage_(), 0));
  spdlog::logger* core = CoreLogger();
  std::uint64_t frame = 0;
  // Reading the number takes the frame bridge's locks, so it is skipped when neither alternation
  // is on.
  if (ab >= 1 || reuse >= 1) frame = OutputFrameNumber();
  if (ab >= 1) {
    // Runs of `ab` frames take turns, guest first. With ab = 2 and start = 10, frames up to 11 are
    // guest, 12 and 13 native, 14 and 15 guest again.
    state.ab_native = frame >= start && ((frame - start) / static_cast<std::uint64_t>(ab)) % 2 == 1;
    // The helper can run more than once for one output frame; the exchange keeps the log to one
    // line while the number stays the same.
    if (process.last_ab_frame.exchange(frame) != frame && core != nullptr) {
      core->info("ab_alternate frame={} native={}", frame, state.ab_native);
    }
  } else {
    state.ab_native = true;
  }
  // The process-wide switch follows its own option on every call, apart from the alternation
  // below, which sets only this thread's switch and the registry's flag.
  SetNativeGlobalReuseOff(FLAGS_qel_native_reuse_off_storage_());
  if (reuse >= 1 && ab < 1) {
    // The same turn-taking with the sense reversed. With reuse = 2 and start = 10, reuse is off up
    // to frame 11, on for 12 and 13, and off again for 14 and 15.
    state.reuse_off = frame < start || ((frame - start) / static_cast<std::uint64_t>(reuse)) % 2 == 0;
    if (process.last_reuse_frame.exchange(frame) != frame && core != nullptr) {
      core->info("reuse_alternate frame={} native={}", frame, !state.reuse_off);
    }
  } else if (reuse >= 1) {
    if (!process.warned_reuse.exchange(true) && core != nullptr) {
      core->warn("qel_native_reuse_off_alternate ignored: qel_native_ab_alternate is on");
    }
    state.reuse_off = false;
  } else {
    state.reuse_off = false;
  }
  // The caches on this thread read the choice through the thread's switch;
  // the registry tick runs on another thread and sees it through the
  // registry.
  SetNativeThreadReuseOff(state.reuse_off);
  GetNativeRenderRegistry().helper_reuse_off.store(state.reuse_off, std::memory_order_relaxed);
  RenderHelperCounters().generation.fetch_add(1, std::memory_order_relaxed);
}

void ComputeNewStep(NativeRenderHelperState& state) {
  HelperProcessState& process = Process();
  // Without an active grant each helper counts as a new step. The tick is still recorded, so if
  // the next grant is active with the same tick it is not counted again.
  if (!state.step.active) {
    process.last_tick.store(state.step.tick);
    process.last_tick_valid.store(true);
    state.new_step = true;
  } else if (state.step.steps == 0) {
    // A grant of zero steps is never new, and the last tick is left as it was so that the tick can
    // still count later.
    state.new_step = false;
  } else if (process.last_tick_valid.load() && process.last_tick.load() == state.step.tick) {
    state.new_step = false;
  } else {
    // First sight of this tick. Active grants with ticks 7, 7, 8 give new, not new, new.
    process.last_tick.store(state.step.tick);
    process.last_tick_valid.store(true);
    state.new_step = true;
  }
}

// Everything the helper changes on its thread, put back on every exit.
class SavedThreadState final {
 public:
  SavedThreadState()
      : state_(ThisThreadRenderHelperState()),
        view_(ThisThreadRenderView()),
        frame_(ThisThreadHelperFrame()),
        motion_(ThisThreadModelMotion()),
        reuse_off_(NativeThreadReuseOff()) {}
  ~SavedThreadState() {
    // Runs on a throw as well, which keeps one frame's choices from leaking into whatever the
    // thread does next.
    SetNativeThreadReuseOff(reuse_off_);
    ThisThreadModelMotion() = motion_;
    ThisThreadHelperFrame() = frame_;
    {
      // Putting the scene back also lets go of the frame's own reference to it, so this happens
      // under the same locks that LoadPublications held when it took that reference. The locks are
      // released before the rest is restored.
      const BridgeGateAndMutex locks = LockFrameBridge();
      ThisThreadRenderView().scene = std::move(view_.scene);
    }
    NativeRenderView& view = ThisThreadRenderView();
    view.camera = std::move(view_.camera);
    view.models = std::move(view_.models);
    view.view_block = view_.view_block;
    ThisThreadRenderHelperState() = state_;
    // Takes back the count that RenderHelperBody adds just before it builds this object. Each
    // object needs exactly one such increment.
    RunningRenderHelpers().fetch_sub(1, std::memory_order_relaxed);
  }
  SavedThreadState(const SavedThreadState&) = delete;
  SavedThreadState& operator=(const SavedThreadState&) = delete;

 private:
  NativeRenderHelperState state_;
  NativeRenderView view_;
  NativeHelperFrame* frame_;
  NativeThreadModelMotion motion_;
  bool reuse_off_ = false;
};

// The frame's published cameras, which the scene begin prefers on this
// thread, put back when the helper ends.
class PublishedCameraScope final {
 public:
  explicit PublishedCameraScope(const std::shared_ptr<const void>& cameras)
      : saved_(std::move(ThisThreadCameraState().published)) {
    // The view keeps the cameras without their type, so the pointer must really be a
    // NativeScenePassCameraMap. A null pointer stays null, and then no cameras are published for
    // the frame.
    ThisThreadCameraState().published = std::static_pointer_cast<const NativeScenePassCameraMap>(cameras);
  }
  ~PublishedCameraScope() { ThisThreadCameraState().published = std::move(saved_); }
  PublishedCameraScope(const PublishedCameraScope&) = delete;
  PublishedCameraScope& operator=(const PublishedCameraScope&) = delete;

 private:
  std::shared_ptr<const NativeScenePassCameraMap> saved_;
};

void LoadPublications(NativeHelperFrame& selection) {
  // The slot keeps the address of a local in RenderHelperBody, so it must not be used once that
  // call has ended.
  ThisThreadHelperFrame() = &selection;
  selection.open = true;
  // Scene, camera, models and identity are all copied under one hold of the locks, so the frame
  // can't mix the parts of two publications.
  const BridgeGateAndMutex locks = LockFrameBridge();
  const NativeRenderView& published = PublishedRenderSources();
  NativeRenderView& view = ThisThreadRenderView();
  view.scene = published.scene;
  // With the gate off the camera stays null, because the view was reset just before, and
  // PublishedCameraScope then publishes none.
  if (NativeGateEnabled(NativeGate::kSceneCameraOwned)) view.camera = published.camera;
  view.models = published.models;
  view.identity = published.identity;
}

// Copies the context and pushes a guest frame of `size` bytes on the copy.
PPCContext PushFrame(const PPCContext& ctx, const GuestReader& reader, std::uint32_t size, const char* error) {
  PPCContext copy = ctx;
  const std::uint32_t sp = copy.r1.u32;
  // The subtraction below is unsigned and would wrap to the top of memory for a stack pointer
  // smaller than the frame.
  if (sp < size) throw std::runtime_error(error);
  copy.r1.u64 = sp - size;
  // The back chain: the lowest word of the new frame holds the old stack pointer. With sp =
  // 0x70001000 and size = 224, the word at 0x70000F20 becomes 0x70001000.
  Store(reader, sp - size, sp);
  return copy;
}

// The guest callback of the full frame and of the dispatch: one guest call
// on a context copy.
void GuestCall(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t r3, std::uint32_t r4,
               std::uint32_t r5, std::uint32_t return_address) {
  // The context is passed by reference and only these registers are set, so the others keep what
  // the previous guest call left in them, and a result comes back in r3.
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
  ctx.r5.u64 = r5;
  ctx.ctr = target;
  ctx.lr = return_address;
  kuv::runtime::ResolveIndirectFunction(target)(ctx, base);
}

void RunFrameDispatch(OverrideCall& call);

// The frame without the full frame: the frame dispatch, or the guest helper.
void DrawWithoutFullFrame(OverrideCall& call, bool bridge) {
  // Counts both ways of drawing below, while guest_frames counts only the frames that the guest's
  // helper draws.
  RenderHelperCounters().not_full_frame.fetch_add(1, std::memory_order_relaxed);
  if (bridge && NativeGateEnabled(NativeGate::kFrameDispatch)) {
    RunFrameDispatch(call);
  } else {
    FullFrameCounters().guest_frames.fetch_add(1, std::memory_order_relaxed);
    call.CallOriginal();
  }
}

// True when the full frame drew; false when it is not in this build (which
// the full frame itself answers once its passes are placed).
bool RunFullFrame(OverrideCall& call) {
  HelperProcessState& process = Process();
  {
    // Two helpers may reach their first full frame together; the lock makes one of them place the
    // passes and the other wait for the answer.
    std::lock_guard lock(process.lock);
    if (!process.plan_created) {
      // Set before the attempt, so a failed or throwing install is not tried again:
      // passes_installed stays false and each later full frame throws below.
      process.plan_created = true;
      process.passes_installed = InstallNativeFullFramePasses();
    }
    if (!process.passes_installed) throw std::runtime_error("native full frame is missing a pass slot");
  }
  if (!NativeFullFrameAvailable()) {
    if (!process.warned_unavailable.exchange(true)) {
      if (spdlog::logger* core = CoreLogger()) {
        core->info("Native full frame: not in this build; the frame dispatch or the guest helper draws the frame");
      }
    }
    return false;
  }
  const GuestReader reader(call.base());
  std::uint8_t* base = call.base();
  // The host is put in place at start-up, whether the gate is on by its
  // option or by the preset.
  const NativeFullFrameRunner host = InstalledNativeFullFrameRunner();
  if (host == nullptr) throw std::runtime_error("native full frame has no host");
  // The back-chain word goes below the guest's stack pointer, where nothing
  // is read again; the call turns guest-visible at the host's first store
  // or guest call, so an earlier failure still leaves the frame to the
  // guest helper.
  PPCContext copy = PushFrame(call.ctx(), reader, kHelperFrameSize, "invalid native full frame stack");
  // Adds the frame size back to get the caller's stack pointer, from which the scratch address is
  // measured. For sp = 0x70001000 the scratch is at 0x70000F70.
  const std::uint32_t sp = copy.r1.u32 + kHelperFrameSize;
  NativeFullFrameCounters& counters = FullFrameCounters();
  // Counted before the host runs, so a run that throws is included.
  counters.runs.fetch_add(1, std::memory_order_relaxed);
  counters.last_scene.store(call.ctx().r3.u32, std::memory_order_relaxed);
  counters.last_scratch.store(sp - kScratchBelowSp, std::memory_order_relaxed);
  // Both callbacks refer to locals of this function, so the host must not keep them after it
  // returns. Its guest calls share one context copy, which carries registers from each call to the
  // next.
  host(
      base, call.ctx().r3.u32, sp - kScratchBelowSp,
      [&copy, base](std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5,
                    std::uint32_t return_address) { GuestCall(copy, base, target, r3, r4, r5, return_address); },
      [&call] { call.MarkGuestVisible(); });
  return true;
}

// Calls `visit(node)` for each overlay node, re-reading the sentinel at
// every test; `invalidated` is the error when a callback made the current
// node the sentinel.
template <class Visit>
void WalkOverlays(const GuestReader& reader, std::uint32_t scene, const char* invalidated, Visit&& visit) {
  std::uint32_t walked = 0;
  // The list is a ring closed by the sentinel node, so the first overlay is the sentinel's next.
  // An empty list is a sentinel that points to itself, and the loop doesn't run.
  std::uint32_t node = Word(reader, Word(reader, scene, kOverlaySentinel));
  while (node != Word(reader, scene, kOverlaySentinel) && WithinLimit(walked)) {
    visit(node);
    // If the current node has become the sentinel, its next is the ring's first overlay, and going
    // on would visit the whole list again.
    if (Word(reader, scene, kOverlaySentinel) == node) throw std::runtime_error(invalidated);
    // Read after the visit, so links that the callback changed are followed; the node must still
    // be readable at that point.
    node = Word(reader, node);
  }
}

void RenderPasses(NativeBucketDispatch& dispatch, const GuestReader& reader, std::uint32_t scene, std::uint32_t sp) {
  // The block is addressed in two ways here: sp - 100 is scratch + 0x2C, sp - 132 is scratch +
  // 0x0C and sp - 128 is scratch + 0x10.
  const std::uint32_t scratch = sp - kScratchBelowSp;
  const std::uint32_t a = ReadGuestU32(reader, kConstantA);
  for (const std::uint32_t offset : {0x00u, 0x04u, 0x20u, 0x24u, 0x28u}) Store(reader, scratch + offset, a);
  Store(reader, sp - 100, ReadGuestU32(reader, kConstantB));
  Store(reader, sp - 132, 0);
  Store(reader, sp - 128, 0);

  std::uint32_t walked = 0;
  std::uint32_t k = 0;
  // The end word is read again at each test and the next link only after the view's callbacks, so
  // changes they make to the list take effect. `k` is the view's index from 0.
  for (std::uint32_t node = Word(reader, scene, kViewFirst); node != Word(reader, scene, kViewEnd) &&
                                                             WithinLimit(walked);
       node = Word(reader, node), ++k) {
    const std::uint32_t view = Word(reader, node, kNodeObject);
    // Read again before each use, here and below, because guest code that ran in between may have
    // replaced the dispatcher.
    std::uint32_t dispatcher = Word(reader, scene, kDispatcher);
    dispatch.Call(Method(reader, dispatcher, 1), dispatcher, view, k, 0x821A515C);
    // Read after the dispatcher's call, so a change made there counts. With a counter of 4, the
    // scratch block gets 4 for this view and the scene gets 5 before the gatherers run.
    const std::uint32_t pass = Word(reader, scene, kPassCounter);
    Store(reader, sp - 144, ReadGuestU32(reader, kConstantC));
    Store(reader, sp - 140, ReadGuestU32(reader, kConstantD));
    Store(reader, sp - 136, Word(reader, view, kViewPassWord));
    Store(reader, sp - 132, pass);
    Store(reader, sp - 128, view);
    Store(reader, At(scene, kPassCounter), pass + 1);
    // The 2048 bytes from 0xA8 to 0x8A8 hold the 256 input heads and, from 0x4A8, the 256 bucket
    // heads. Without the clear, objects linked for the previous view would still be in the buckets
    // and be drawn again.
    std::memset(ResolveGuestWriteBytes(reader, At(scene, kInputLists), kListWords * 4, 4), 0, kListWords * 4);

    std::uint32_t gathered = 0;
    for (std::uint32_t g = Word(reader, scene, kGathererFirst);
         g != Word(reader, scene, kGathererEnd) && WithinLimit(gathered); g = Word(reader, g)) {
      const std::uint32_t gatherer = Word(reader, g, kNodeObject);
      dispatch.Call(Method(reader, gatherer, 2), gatherer, scratch, 0, 0x821A51DC);
    }
    // Must follow the gatherers, since it reads the input lists. NativeBucketDispatch::Call sees
    // this address and runs RunBuckets in place of guest code.
    dispatch.Call(kBucketRoutineAddress, scene, scratch, 0, 0x821A520C);
    WalkOverlays(reader, scene, "native frame overlay iterator invalidated", [&](std::uint32_t overlay_node) {
      const std::uint32_t overlay = Word(reader, overlay_node, kOverlayNodeObject);
      dispatch.Call(Method(reader, overlay, 3), overlay, scratch, 0, 0x821A5268);
    });
    dispatch.Call(Method(reader, view, 4), view, 0, 0, 0x821A5294);
    dispatcher = Word(reader, scene, kDispatcher);
    dispatch.Call(Method(reader, dispatcher, 2), dispatcher, view, 0, 0x821A52AC);
  }
}

void RunFrameDispatch(OverrideCall& call) {
  const GuestReader reader(call.base());
  const std::uint32_t scene = call.ctx().r3.u32;
  // Comes before PushFrame, whose back-chain store is the first guest write here. From this point
  // a failure no longer leaves the frame to the guest helper.
  call.MarkGuestVisible();
  PPCContext copy = PushFrame(call.ctx(), reader, kHelperFrameSize, "invalid native frame dispatch stack");
  const std::uint32_t sp = copy.r1.u32 + kHelperFrameSize;
  NativeBucketDispatch dispatch(copy, reader, call.base());
  // The world walks' native buckets and scene queues act only inside it.
  NativeSceneWalkFrameScope scene_walk(
      call.base(), std::static_pointer_cast<const NativeScenePublication>(ThisThreadRenderView().scene));

  const bool loading = Byte(reader, scene, kResourceState) != 0 || Byte(reader, scene, kResourceState + 1) != 0;
  const bool requested = Byte(reader, scene, kRenderRequested) != 0 || Byte(reader, scene, kRenderRequested + 1) != 0;
  // The views are drawn only if both state bytes are zero and at least one request byte is set.
  // The dispatcher calls and the phase walk below run in either case.
  if (!loading && requested) RenderPasses(dispatch, reader, scene, sp);

  std::uint32_t dispatcher = Word(reader, scene, kDispatcher);
  dispatch.Call(Method(reader, dispatcher, 3), dispatcher, 0, 0, 0x821A52E8);
  dispatcher = Word(reader, scene, kDispatcher);
  dispatch.Call(Method(reader, dispatcher, 4), dispatcher, 0, 0, 0x821A52FC);

  std::uint32_t phases = 0;
  // Phases are counted, not followed: a first word of 2 and an end word of 5 give 2, 3 and 4, and
  // equal words give none. The test is for inequality, so a first word above the end would count
  // on until the step limit.
  for (std::uint32_t phase = Word(reader, scene, kPhaseFirst);
       phase != Word(reader, scene, kPhaseEnd) && WithinLimit(phases); ++phase) {
    WalkOverlays(reader, scene, "native frame phase iterator invalidated", [&](std::uint32_t overlay_node) {
      const std::uint32_t overlay = Word(reader, overlay_node, kOverlayNodeObject);
      dispatch.Call(Method(reader, overlay, 4), overlay, phase, 0, 0x821A536C);
    });
  }

  const std::uint64_t frames = RenderHelperCounters().dispatch_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  // Logs frames 1 to 4, then every thousandth.
  if (frames <= 4 || frames % 1000 == 0) {
    if (spdlog::logger* core = CoreLogger()) {
      core->info("Native frame dispatch: frames={} (native outer and bucket traversal; world/overlay/presentation "
                 "callbacks retained)",
                 frames);
    }
  }
  // Only r3 goes back to the caller's context; what the callbacks did to the copy's other
  // registers is dropped.
  call.ctx().r3.u64 = copy.r3.u64;
}

// The render-helper time of the frame trace, added on unwinding too.
struct HelperTime {
  // -1 marks a timer that is off, so the destructor adds nothing when tracing was off at the
  // start.
  explicit HelperTime(bool on) : start(on ? HookClockNow() : -1) {}
  ~HelperTime() {
    if (start >= 0) {
      FrameLoopTotals().render_helper_ns.fetch_add(static_cast<std::uint64_t>(HookClockNow() - start),
                                                   std::memory_order_relaxed);
    }
  }
  std::int64_t start;
};

void RenderHelperBody(OverrideCall& call) {
  ApplyNativeThreadQos(NativeThreadRole::render_helper);
  RunningRenderHelpers().fetch_add(1, std::memory_order_relaxed);
  // Built before anything below changes the thread's state, and destroyed after every local
  // declared later.
  SavedThreadState saved;
  const ScopedNativeFrameFlags frame_flags;
  NativeRenderHelperFrameNumber().fetch_add(1, std::memory_order_relaxed);
  NativeRenderHelperState& state = ThisThreadRenderHelperState();
  Alternate(state);
  ThisThreadFrameFlags().native_frame = state.ab_native;

  NativeRenderView& view = ThisThreadRenderView();
  // Starts from an empty view so that parts which LoadPublications doesn't fill are null, not left
  // from an earlier frame.
  view = NativeRenderView{};
  ThisThreadHelperFrame() = nullptr;
  NativeHelperFrame selection;
  const bool host = NativeGateEnabled(NativeGate::kHost);
  const bool bridge = NativeGateEnabled(NativeGate::kShaderBridge);
  // All four gates are needed; with one of them off, the view and the helper-frame pointer stay
  // empty for the whole frame.
  if (NativeGateEnabled(NativeGate::kSceneQueued) && host && bridge && NativeGateEnabled(NativeGate::kSeamDraws)) {
    LoadPublications(selection);
  }
  const PublishedCameraScope cameras(view.camera);
  // One copy feeds the step, the step count and the thread's motion, so the three agree even if a
  // newer motion is published while the frame is drawn.
  const NativeModelMotionPublished motion = CopyNativeModelMotion(ProcessModelMotionMap());
  state.step = NativeGrantOfModelMotion(motion);
  state.step_count = motion.render_tick;
  NativeThreadModelMotion& thread_motion = ThisThreadModelMotion();
  thread_motion.step = motion;
  thread_motion.inside_render_helper = true;
  latency::MarkRecord(state.step.tick);

  PPCContext& ctx = call.ctx();
  NativeLoopTrace trace("helper_dispatch", ctx.r3.u32, ctx.lr, 0);
  HookTiming resource_helper(kPhaseResourceHelper);
  HookTiming helper_timing(kPhaseRenderHelper);
  {
    HelperTime time(FrameTraceOn());
    const bool bit21 = (NativeFeatureGateMask() & NativeGateBit(NativeGate::kFullFrame)) != 0;
    const bool full_option = FLAGS_qel_native_full_frame_storage_();
    const bool requested = full_option || bit21;
    // Asking for the full frame, by option or gate bit, is not enough: the frame must also be a
    // native one, with both the host and the shader bridge on.
    const bool full = state.ab_native && host && bridge && requested;
    // With ab_native and the request both true, a false `full` can only mean that the host or the
    // bridge is off, which is what the message says.
    if (state.ab_native && requested && !full && !Process().warned_full_frame.exchange(true)) {
      if (spdlog::logger* core = CoreLogger()) {
        core->warn("Native full frame disabled: requires qel_native_host and qel_native_shader_bridge (guest helper "
                   "retained)");
      }
    }
    // Every mode computes new_step, so the next helper never sees a stale tick.
    ComputeNewStep(state);
    ThisThreadFrameFlags().frame_advances = state.new_step;
    // RunFullFrame is not called unless `full` is set. When it returns false the other path draws
    // the frame; when it throws, neither this fallback nor the check below runs.
    if (!full || !RunFullFrame(call)) DrawWithoutFullFrame(call, bridge);
    if (!selection.selections.empty()) throw std::runtime_error("native scene selections survived their render helper");
  }
}

void RenderHelper(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_render_helper, ctx, base, &RenderHelperBody); }

}  // namespace

NativeRenderHelperState& ThisThreadRenderHelperState() {
  static kuv::thread::ThreadSlot<NativeRenderHelperState> state;
  return state.Get();
}

NativeRenderHelperCounters& RenderHelperCounters() {
  static NativeRenderHelperCounters counters;
  return counters;
}

void NativeBucketDispatch::Call(std::uint32_t target, std::uint32_t r3, std::uint32_t r4, std::uint32_t r5,
                                std::uint32_t return_address) {
  // Set even when the target is the bucket routine: RunBuckets copies this context for its own
  // frame and reads r4 from it.
  shared_.r3.u64 = r3;
  shared_.r4.u64 = r4;
  shared_.r5.u64 = r5;
  shared_.ctr = target;
  shared_.lr = return_address;
  if (target == kBucketRoutineAddress) {
    RunBuckets(r3, r4);
    return;
  }
  kuv::runtime::ResolveIndirectFunction(target)(shared_, base_);
}

namespace {

// Render objects checked a 4 KiB page at a time: objects of one page share
// one check, remembered for the routine's run in a small direct-mapped
// table (a walk in bucket order jumps between pages). The guest's own walk
// relies on the objects staying mapped while it draws them, and so does
// this one.
class ObjectPages final {
 public:
  explicit ObjectPages(const GuestReader& reader) : reader_(reader) {}
  std::uint8_t* Object(std::uint32_t address) {
    // Tested here because an object on a remembered page never reaches ResolveGuestWriteBytes.
    if ((address & 3u) != 0) throw std::runtime_error("native guest write destination is not aligned");
    const std::uint32_t page = address & ~0xFFFu;
    // An object that crosses a page end is resolved on its own and not remembered. At page offset
    // 0xFC0 it still fits (0xFC0 + 0x40 = 0x1000); at 0xFC4 it doesn't.
    if ((address - page) + kObjectSpan > 0x1000) return ResolveGuestWriteBytes(reader_, address, kObjectSpan, 4);
    Entry& entry = entries_[(page >> 12) % kEntries];
    // The null test marks an unused entry, since its page field of 0 would otherwise match page 0.
    // Pages 128 apart, such as 0x10 and 0x90, share an entry and simply replace each other.
    if (entry.host == nullptr || entry.page != page) {
      entry.host = ResolveGuestWriteBytes(reader_, page, 0x1000, 4);
      entry.page = page;
    }
    return entry.host + (address - page);
  }

 private:
  static constexpr std::uint32_t kEntries = 128;
  struct Entry {
    std::uint32_t page = 0;
    std::uint8_t* host = nullptr;
  };
  const GuestReader& reader_;
  std::array<Entry, kEntries> entries_{};
};

}  // namespace

void NativeBucketDispatch::RunBuckets(std::uint32_t scene, std::uint32_t scratch) {
  // The draws run on this copy, so the registers they change don't reach shared_.
  PPCContext local = PushFrame(shared_, reader_, kBucketFrameSize, "invalid native bucket dispatch stack");
  HookTiming timing(kPhaseRenderBuckets);
  const std::uint32_t a = ReadGuestU32(reader_, kConstantA);
  Store(reader_, At(scratch, 0x20), a);
  Store(reader_, At(scratch, 0x24), a);
  Store(reader_, At(scratch, 0x28), a);
  Store(reader_, At(scratch, 0x2C), ReadGuestU32(reader_, kConstantB));

  // Both list tables in one checked stretch; the guest stores plain words
  // here, and so does this walk.
  std::uint8_t* lists = ResolveGuestWriteBytes(reader_, At(scene, kInputLists), 2 * kListWords * 4, 4);
  std::uint8_t* input = lists;
  std::uint8_t* buckets = lists + (kBucketLists - kInputLists);
  ObjectPages pages(reader_);
  // One counter for all 256 input lists, so the limit is on their total; once it is passed, the
  // remaining lists are skipped as well.
  std::uint32_t walked = 0;
  for (std::uint32_t list = 0; list < 256; ++list) {
    std::uint32_t object = kuv::LoadBE32(input + 4 * list);
    while (object != 0 && WithinLimit(walked)) {
      std::uint8_t* host = pages.Object(object);
      // Saved before the link is overwritten, or the rest of the input list would be lost.
      const std::uint32_t next = kuv::LoadBE32(host + kObjectNext);
      // The bucket number is one byte, so it can't index past the 256 heads.
      std::uint8_t* head = buckets + 4 * std::uint32_t{host[kObjectBucket]};
      // Pushes the object on the front of its bucket, which reverses the order: input A, B, C in
      // one bucket is drawn C, B, A. The old head becomes the link, so the heads must be zero or
      // valid on entry; RenderPasses clears them for each view.
      kuv::StoreBE32(host + kObjectNext, kuv::LoadBE32(head));
      kuv::StoreBE32(head, object);
      object = next;
    }
  }
  const std::uint32_t scratch_pointer = At(scratch, 0x28);
  const std::uint32_t caller_r4 = shared_.r4.u32;
  // Objects of one kind share a method table.
  std::uint32_t last_table = 0;
  std::uint32_t last_draw = 0;
  walked = 0;
  // Draws from bucket 255 down to 1. Objects in bucket 0 are linked above but not drawn here.
  for (std::uint32_t bucket = 255; bucket >= 1; --bucket) {
    std::uint32_t object = kuv::LoadBE32(buckets + 4 * bucket);
    while (object != 0 && WithinLimit(walked)) {
      std::uint8_t* host = pages.Object(object);
      kuv::StoreBE32(host + kObjectScratch, scratch_pointer);
      const std::uint32_t table = kuv::LoadBE32(host);
      // A last_draw of 0 means that nothing has been looked up yet. The method in slot 4 (offset
      // 16) is reused while the table address repeats, so the tables must not change during the
      // walk.
      if (table != last_table || last_draw == 0) {
        last_draw = Word(reader_, table, 16);
        last_table = table;
      }
      GuestCall(local, base_, last_draw, object, caller_r4, 0, 0x821A3C54);
      // Read after the draw, through the same host pointer, so the object must stay mapped during
      // its own draw, and a link that the draw changed is followed.
      object = kuv::LoadBE32(host + kObjectNext);
    }
  }
}

bool InstallNativeRenderHelper() { return InstallGuestOverride(g_render_helper, &RenderHelper); }

void ResetNativeRenderHelperForTest() {
  HelperProcessState& process = Process();
  // Guards the two install flags against a full frame on another thread. The next full frame then
  // asks for the passes again; the frame counters are not reset.
  std::lock_guard lock(process.lock);
  process.plan_created = false;
  process.passes_installed = false;
  process.last_tick_valid = false;
  process.last_tick = 0;
  process.last_ab_frame = ~0ull;
  process.last_reuse_frame = ~0ull;
  process.warned_reuse = false;
  process.warned_full_frame = false;
  process.warned_unavailable = false;
  process.warned_list_limit = false;
}

}  // namespace qel::native
