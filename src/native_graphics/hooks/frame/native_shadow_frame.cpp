/*
 * Draws a chosen frame a second time through the guest's own render calls and saves both results
 * for comparison. Begin picks the frame and puts a recorder on the scene backend, so the native
 * draws are collected as they are made. Run then reads the native output, saves guest words and
 * bridge state, swaps in spare targets, runs the guest route, reads its output, puts the state
 * back and writes the files. The bridge locks are taken for each step and are not held across the
 * guest calls. The recorder's address sits in the backend until Detach, so the object must stay in
 * place until then.
 */
#include "native_graphics/hooks/frame/native_shadow_frame.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/diagnostics/native_shadow_draws.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/hooks/frame/native_shadow_files.h"
#include "native_graphics/hooks/frame/native_shadow_snapshot.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/resources/native_backend_readback.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

// The word stored here is the key of the scene: it is compared with open_owner and
// pending_output_owner and looked up in scenes.scenes.
constexpr std::uint32_t kGuestRenderer = 0x8257BFB4;
constexpr std::uint32_t kGuestDepthFar = 0x820009A4;
constexpr std::uint32_t kGuestDepthNear = 0x820008CC;
constexpr std::uint32_t kGuestViewWordA = 0x8201711C;
constexpr std::uint32_t kGuestViewWordB = 0x82017120;
constexpr std::uint32_t kGuestBucketRoutine = 0x821A3BA0;
constexpr const char* kDefaultPrefix = "native-shadow/shadow";

// Byte offsets from the owner's guest address. For the view and world lists one word holds the
// first node and another the node address at which the walk ends.
constexpr std::uint32_t kOwnerFirstView = 0;
constexpr std::uint32_t kOwnerViewEnd = 12;
constexpr std::uint32_t kOwnerFirstWorld = 44;
constexpr std::uint32_t kOwnerWorldEnd = 56;
constexpr std::uint32_t kOwnerRendererObject = 132;
constexpr std::uint32_t kOwnerViewSerial = 136;
constexpr std::uint32_t kOwnerBuckets = 168;
// 512 words are 2048 bytes, so the table covers offsets 168 to 2215 and ends right before the
// first requested byte at 2216.
constexpr std::uint32_t kOwnerBucketWords = 512;
constexpr std::uint32_t kOwnerRequested = 2216;
constexpr std::uint32_t kOwnerRequestedAlt = 2217;
constexpr std::uint32_t kOwnerOverlays = 2232;
constexpr std::uint32_t kOwnerBusy = 2261;
constexpr std::uint32_t kOwnerBusyAlt = 2262;
constexpr std::uint32_t kViewPassWord = 400;
// Lists far longer than the guest makes are taken for garbage.
constexpr std::uint32_t kWalkLimit = 1u << 16;

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

[[noreturn]] void ThrowOverflow() { throw std::runtime_error("guest shader reference overflow"); }

// Adds in 64 bits, so a sum past the 32-bit guest space throws instead of wrapping to a low
// address: 0xFFFFFFF0 + 0x0F passes, + 0x10 throws.
std::uint32_t At(std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset > 0xFFFFFFFFu) ThrowOverflow();
  return address + offset;
}

// The offscreen targets the guest route draws into, kept for the run.
struct ShadowTargets {
  // Also the mark of a complete set: it is null while the targets are being built.
  NativeRenderBackend* backend = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples = 0;
  std::uint32_t output_format = 0;
  std::optional<NativeRenderSurface> colour;
  std::optional<NativeDepthTarget> depth;
  std::optional<NativeRenderSurface> output;
};

// Process-wide; under the bridge mutex.
struct ShadowProcess {
  // Raised before arming is tried, so a frame that fails to arm still uses up one of the limit.
  std::uint64_t taken = 0;
  // Stops one index from being taken twice if Begin runs again before the output count has moved
  // on.
  std::optional<std::uint64_t> last_index;
  ShadowTargets targets;
};
ShadowProcess& Process() {
  static ShadowProcess process;
  return process;
}

// The samplers a cached binding set had before the route. The set is known
// by its owner token, which a set made later at the same address does not
// share.
struct SavedSamplers {
  std::uint32_t key = 0;
  bool reversed = false;
  // Weak, so the record does not keep the token alive; once its last owner is gone, lock() gives
  // null.
  std::weak_ptr<const std::uint8_t> set;
  std::map<std::uint32_t, NativeBackendSampler*> samplers;
};

// What the route changes of the bridge's scene-frame state.
struct SavedHostState {
  std::uint32_t open_owner = 0;
  std::uint32_t pending_output_owner = 0;
  std::uint64_t begin_count = 0;
  std::uint64_t end_count = 0;
  std::uint64_t indexed_draw_baseline = 0;
  std::uint64_t indexed_output_frames = 0;
  std::uint64_t late_output_failures = 0;
  // The process-wide count from which Begin numbers frames. Were the guest route's output left in
  // it, later frame numbers and the choice of every nth frame would shift.
  std::uint64_t indexed_output_count = 0;
  std::uint32_t captures_taken = 0;
  std::uint32_t output_captures_taken = 0;
  bool view_begun = false;
  bool frame_complete = false;
  std::uint32_t guest_surface = 0;
  std::vector<NativeVisibilityEntry> visibility_queries;
  std::vector<NativeRenderTargetScope> scopes;
  std::vector<SavedSamplers> samplers;
};

// Keeps the spare targets while backend, render size, sample count and output format all match;
// otherwise it drops all three and builds them anew. The scene must have an output surface, which
// Run tests before it gets here.
void EnsureTargetsLocked(NativeRenderBackend& backend, const NativeFullScene& scene) {
  ShadowTargets& targets = Process().targets;
  const std::uint32_t width = scene.render_surface.Width();
  const std::uint32_t height = scene.render_surface.Height();
  const NativeRenderSurface& output = *scene.output_surface;
  const bool converting = output.converted_target != nullptr;
  // For a converting output the format that counts is the one of its result, not target_format.
  const std::uint32_t output_format = converting ? output.result.format : output.target_format;
  if (targets.backend == &backend && targets.width == width && targets.height == height &&
      targets.samples == scene.samples && targets.output_format == output_format && targets.colour &&
      targets.depth && targets.output) {
    return;
  }
  // Clears the backend pointer, which is set again only after the last target exists. If a
  // constructor throws in between, the next call finds no match and starts over instead of using a
  // partial set.
  targets = ShadowTargets{};
  targets.colour.emplace(backend, width, height, kNativeSceneColourFormat, scene.samples);
  targets.depth.emplace(backend, width, height, kNativeSceneDepthFormat, scene.samples, 0.0f, false);
  if (converting) {
    targets.output.emplace(MakeColorConvertingSurface(backend, output.Width(), output.Height()));
  } else {
    targets.output.emplace(backend, output.Width(), output.Height(), output_format, 1);
  }
  targets.backend = &backend;
  targets.width = width;
  targets.height = height;
  targets.samples = scene.samples;
  targets.output_format = output_format;
  if (spdlog::logger* core = Core()) {
    core->info("Native shadow render targets: {}x{} samples={} output_format={}", width, height, scene.samples,
               output_format);
  }
}

// Its own inverse: the first call in Run puts the spare targets into the scene and parks the
// frame's own in Process(), the second swaps them back. The calls must come in pairs, and
// EnsureTargetsLocked must not run between them, as it could then destroy the frame's real
// surfaces.
void ExchangeTargetsLocked(NativeFullScene& scene) {
  ShadowTargets& targets = Process().targets;
  std::swap(scene.render_surface, *targets.colour);
  std::swap(scene.depth_target, *targets.depth);
  std::swap(*scene.output_surface, *targets.output);
}

// Records the normal and the reversed binding set of each shader separately. Sets that do not
// exist, or that name neither textures nor samplers, are passed over.
std::vector<SavedSamplers> SaveSamplersLocked(NativeResourceRegistries& registries) {
  std::vector<SavedSamplers> saved;
  for (auto& [key, shader] : registries.shaders) {
    for (const bool reversed : {false, true}) {
      ShaderBindings* set = reversed ? shader.reversed_bindings.get() : shader.bindings.get();
      if (set == nullptr || (set->TextureNames().empty() && set->SamplerNames().empty())) continue;
      SavedSamplers record{key, reversed, set->Owner(), {}};
      for (const auto& [slot, sampler] : set->SamplerList()) record.samplers.emplace(slot, sampler);
      saved.push_back(std::move(record));
    }
  }
  return saved;
}

// The saved samplers of every set still in place; the slots put back.
std::uint64_t RestoreSamplersLocked(NativeResourceRegistries& registries, const std::vector<SavedSamplers>& saved) {
  std::uint64_t restored = 0;
  for (const SavedSamplers& record : saved) {
    // The route may have dropped or replaced shaders, so each record is looked up again by key
    // rather than through a kept pointer; one that is gone is skipped.
    const auto found = registries.shaders.find(record.key);
    if (found == registries.shaders.end()) continue;
    ShaderBindings* set =
        record.reversed ? found->second.reversed_bindings.get() : found->second.bindings.get();
    if (set == nullptr || set->Owner() != record.set.lock()) continue;
    // All slots of a record are tested before the table is applied, so a bad slot leaves this set
    // as it was. Sets done earlier in the loop keep their restored samplers, and Run catches the
    // exception.
    for (const auto& [slot, sampler] : record.samplers) {
      if (slot >= kBindingSamplerSlots) throw std::out_of_range("invalid array<T, N> subscript");
    }
    restored += set->ApplySamplerTable(record.samplers);
  }
  return restored;
}

// Copies the counters and flags, and also empties the visibility queries and target scopes, so
// that the guest route does not start with those of the native frame. RestoreHostStateLocked
// undoes all but the samplers and scopes, which Run puts back itself.
SavedHostState SaveHostStateLocked(Bridge& bridge, NativeFullSceneState& scenes, NativeFullScene& scene) {
  SavedHostState saved;
  saved.open_owner = scenes.open_owner;
  saved.pending_output_owner = scenes.pending_output_owner;
  saved.begin_count = scenes.begin_count;
  saved.end_count = scenes.end_count;
  saved.indexed_draw_baseline = scenes.indexed_draw_baseline;
  saved.indexed_output_frames = scenes.indexed_output_frames;
  saved.late_output_failures = scenes.late_output_failures;
  saved.indexed_output_count = IndexedOutputFrameCount().load(std::memory_order_relaxed);
  saved.captures_taken = scenes.captures_taken;
  saved.output_captures_taken = scenes.output_captures_taken;
  saved.view_begun = scenes.view_begun;
  saved.frame_complete = scene.frame_complete;
  saved.guest_surface = scene.guest_surface;
  saved.visibility_queries = std::move(scenes.visibility_queries);
  // A moved-from vector is valid but its content is unspecified; the clear makes sure that the
  // list is empty.
  scenes.visibility_queries.clear();
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  saved.scopes = registries.render_target_scopes;
  registries.render_target_scopes.clear();
  saved.samplers = SaveSamplersLocked(registries);
  return saved;
}

// Moves the queries out of `saved`, so it may be called once per save. It must run after the
// second target exchange and after the guest images are read, since those reads depend on the
// state that the route left behind.
void RestoreHostStateLocked(NativeFullSceneState& scenes, NativeFullScene& scene, SavedHostState& saved) {
  scenes.open_owner = saved.open_owner;
  scenes.pending_output_owner = saved.pending_output_owner;
  scenes.begin_count = saved.begin_count;
  scenes.end_count = saved.end_count;
  scenes.indexed_draw_baseline = saved.indexed_draw_baseline;
  scenes.indexed_output_frames = saved.indexed_output_frames;
  scenes.late_output_failures = saved.late_output_failures;
  IndexedOutputFrameCount().store(saved.indexed_output_count, std::memory_order_relaxed);
  scenes.captures_taken = saved.captures_taken;
  scenes.output_captures_taken = saved.output_captures_taken;
  scenes.view_begun = saved.view_begun;
  scene.frame_complete = saved.frame_complete;
  scene.guest_surface = saved.guest_surface;
  scenes.visibility_queries = std::move(saved.visibility_queries);
}

// The scene's resolved colour as a BMP; a failure is added to `error`.
std::vector<std::uint8_t> ReadSceneImageLocked(Bridge& bridge, NativeFullScene& scene, const char* side,
                                               std::string& error) {
  // Nothing derived from std::exception leaves here: an empty result means no image, and the
  // reason goes into `error`. The texts are joined so that both sides fit, as in "native: no
  // resolved scene color; guest: no resolved scene color".
  try {
    const NativeBridgeTexture& result = scene.render_surface.result;
    if (!result.texture || !result.valid) throw std::runtime_error("no resolved scene color");
    SubmitSceneFrameLocked(bridge);
    return ReadBackTexturePixels(EnsureSceneBackendLocked(bridge), *result.texture, result.format);
  } catch (const std::exception& failure) {
    if (!error.empty()) error += "; ";
    error += fmt::format("{}: {}", side, failure.what());
    return {};
  }
}

// The render-helper state the guest route runs with; put back on every
// way out.
class GuestRouteThreadState {
 public:
  // Changes state of the calling thread, so it must be made and destroyed on the thread that runs
  // the route. `holds` must outlive it, because the thread points at that object until Restore.
  explicit GuestRouteThreadState(NativeHoldCounters& holds) {
    NativeViewThreadState& view = ThisThreadViewState();
    tick_flag_ = view.tick_flag;
    view_camera_ = view.view_camera;
    view.tick_flag = false;
    view.view_camera.reset();
    holds_ = ThisThreadHoldCounters();
    // Points the thread at Run's own counters, so the totals in the files cover the guest route
    // and the previous counters are not raised by it.
    ThisThreadHoldCounters() = &holds;
    // The replay draws a frame the game has already advanced past.
    frame_advances_ = ThisThreadFrameFlags().frame_advances;
    ThisThreadFrameFlags().frame_advances = false;
  }
  ~GuestRouteThreadState() { Restore(); }
  GuestRouteThreadState(const GuestRouteThreadState&) = delete;
  GuestRouteThreadState& operator=(const GuestRouteThreadState&) = delete;
  // Works once; later calls, such as the destructor's after an explicit one, return at once and do
  // not overwrite newer thread state.
  void Restore() noexcept {
    if (restored_) return;
    restored_ = true;
    NativeViewThreadState& view = ThisThreadViewState();
    view.tick_flag = tick_flag_;
    view.view_camera = view_camera_;
    ThisThreadHoldCounters() = holds_;
    ThisThreadFrameFlags().frame_advances = frame_advances_;
  }

 private:
  bool tick_flag_ = false;
  std::optional<NativeViewCamera> view_camera_;
  NativeHoldCounters* holds_ = nullptr;
  bool frame_advances_ = true;
  bool restored_ = false;
};

std::string ShadowPrefix() {
  std::string prefix = FLAGS_qel_native_shadow_render_prefix_storage_().Get();
  return prefix.empty() ? std::string(kDefaultPrefix) : prefix;
}

}  // namespace

NativeShadowFrame::NativeShadowFrame(std::uint8_t* base, std::uint32_t owner, std::uint64_t frame)
    : base_(base), reader_(base), owner_(owner), frame_(frame) {}

// A frame dropped without Run must still take its recorder off the backend, which would otherwise
// keep a pointer into freed memory.
NativeShadowFrame::~NativeShadowFrame() { Detach(); }

// Decides whether the frame now starting is to be compared and, if so, arms the recorder. With
// start 10, every 5 and limit 2, the indexes 10 and 15 are taken. Null means no comparison,
// whether by the options or after a failure, and the caller can go on without one. It has to run
// before the native draws, as recording starts here.
std::unique_ptr<NativeShadowFrame> NativeShadowFrame::Begin(std::uint8_t* base, std::uint32_t owner) {
  const std::int32_t every = FLAGS_qel_native_shadow_render_storage_();
  // Zero or less turns the comparison off and also keeps the remainder below from dividing by
  // zero.
  if (every <= 0) return nullptr;
  const std::int32_t start_option = FLAGS_qel_native_shadow_render_start_frame_storage_();
  const std::uint64_t start = static_cast<std::uint64_t>(std::max(start_option, 0));
  // A negative limit counts as 0, and with 0 no frame is ever taken.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::max(FLAGS_qel_native_shadow_render_limit_storage_(), 0));
  Bridge& bridge = BridgeInstance();
  std::unique_ptr<NativeShadowFrame> frame;
  std::string failure;
  std::uint64_t index = 0;
  std::uint64_t taken = 0;
  {
    BridgeGateAndMutex locks(bridge);
    ShadowProcess& process = Process();
    // The count of outputs so far plus one is the number of the frame that is about to be made.
    index = IndexedOutputFrameCount().load(std::memory_order_relaxed) + 1;
    // `index < start` must come before the remainder: the subtraction is unsigned, so 3 - 10 would
    // wrap to a huge number that might pass the test.
    if (process.last_index == index || process.taken >= limit || index < start ||
        (index - start) % static_cast<std::uint64_t>(every) != 0) {
      return nullptr;
    }
    process.last_index = index;
    taken = ++process.taken;
    try {
      frame.reset(new NativeShadowFrame(base, owner, index));
      // Read before the views are drawn; RunGuestRoute stores it back, so the guest's views are
      // numbered from the same value.
      frame->serial_ = ReadGuestU32(frame->reader_, At(owner, kOwnerViewSerial));
      frame->recorder_.SetCaptureBytes(FLAGS_qel_native_shadow_render_constants_storage_());
      NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
      // The backend has room for one tap, and overwriting it would cut off whoever set it.
      if (backend.recorder_tap != nullptr) throw std::runtime_error("the scene backend already has a recorder tap");
      BeginDrawListCapture(frame->recorder_, "native.begin");
      backend.recorder_tap = &frame->recorder_;
      // Set last, as it tells Detach that there is a tap to remove. If an earlier step throws, it
      // stays null and Detach does nothing.
      frame->backend_ = &backend;
    } catch (const std::exception& error) {
      // Only noted here; the frame is dropped and the error logged after the locks are released.
      failure = error.what();
    }
  }
  if (!failure.empty()) {
    frame.reset();
    if (spdlog::logger* core = Core()) core->error("Native shadow render frame={}: not armed: {}", index, failure);
    return nullptr;
  }
  if (spdlog::logger* core = Core()) {
    core->info("Native shadow render: frame={} armed (every {} from {}, {} of {})", index, every, start_option, taken,
               limit);
  }
  return frame;
}

// Takes the locks for this one change, which lets the route set labels between guest calls without
// holding them throughout.
void NativeShadowFrame::Label(std::string label) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  recorder_.SetLabel(std::move(label));
}

void NativeShadowFrame::Detach() noexcept {
  if (backend_ == nullptr) return;
  try {
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    // The backend may have been replaced since Begin, so its address is compared with the bridge's
    // current one before it is dereferenced. The second test leaves a tap alone that is not this
    // frame's.
    if (bridge.scene_backend.get() == backend_ && backend_->recorder_tap == &recorder_) {
      backend_->recorder_tap = nullptr;
    }
  } catch (...) {
    // The locks could not be taken: the slot keeps the tap, as the back end
    // is not driven meanwhile; nothing else to do on the way out.
  }
  // Makes a second call, such as the destructor's after Run, return at once.
  backend_ = nullptr;
}

// Makes a virtual call into the guest. The object's first word is its vtable and entries are 4
// bytes wide, so slot 3 is read at vtable + 12; the object itself goes first among the arguments.
void NativeShadowFrame::Call(const NativeFullFrameGuestCall& guest_call, std::uint32_t object, std::uint32_t slot,
                             std::uint32_t r4, std::uint32_t r5, std::uint32_t link) {
  const std::uint32_t vtable = ReadGuestU32(reader_, object);
  const std::uint32_t function = ReadGuestU32(reader_, At(vtable, 4 * slot));
  if (!guest_call) throw std::bad_function_call();
  guest_call(function, object, r4, r5, link);
}

// Walks the guest's views with guest calls: scene begin, then per view its begin, the world
// objects, the buckets, the overlays and its end, and last the two finish calls. List words are
// read again as the walk goes on, because the calls may change them. A throw leaves the owner and
// the scene record partly written, which is why Run restores guest words after a failed route too.
void NativeShadowFrame::RunGuestRoute(std::uint32_t scene_record, const NativeFullFrameGuestCall& guest_call) {
  const auto word = [this](std::uint32_t address) { return ReadGuestU32(reader_, address); };
  const auto owner_word = [&](std::uint32_t offset) { return word(At(owner_, offset)); };
  const auto store = [this](std::uint32_t address, std::uint32_t value) { WriteGuestU32(reader_, address, value); };
  const auto byte = [this](std::uint32_t offset) { return *reader_.Bytes(At(owner_, offset), 1); };
  const auto label = [this](std::string text) { Label(std::move(text)); };

  // Winds the serial back to its value at Begin, undoing the steps of the native render.
  store(At(owner_, kOwnerViewSerial), serial_);
  const std::uint32_t renderer_object = owner_word(kOwnerRendererObject);
  Call(guest_call, renderer_object, 0, 0, 0, 0x821A6508);
  {
    // The block releases the locks before the next guest call. The zero test is needed because a
    // renderer word of 0 would equal an open_owner of 0 and pass for an open scene.
    Bridge& bridge = BridgeInstance();
    BridgeGateAndMutex locks(bridge);
    if (FullSceneStateLocked(bridge).open_owner != word(kGuestRenderer) || word(kGuestRenderer) == 0) {
      throw std::runtime_error("the guest scene begin did not open the scene");
    }
  }
  // If the owner is busy, or neither request byte is set, no view is drawn, yet the finish calls
  // at the end still run.
  const bool busy = byte(kOwnerBusy) != 0 || byte(kOwnerBusyAlt) != 0;
  const bool requested = byte(kOwnerRequested) != 0 || byte(kOwnerRequestedAlt) != 0;
  if (!busy && requested) {
    const std::uint32_t far_word = word(kGuestDepthFar);
    // Offsets 0, 4, 12 and 16 get new values for each view below; 32, 36, 40 and 44 are written by
    // this function just once.
    for (const std::uint32_t offset : {0u, 4u, 32u, 36u, 40u}) store(At(scene_record, offset), far_word);
    store(At(scene_record, 44), word(kGuestDepthNear));
    store(At(scene_record, 12), 0);
    store(At(scene_record, 16), 0);
    std::uint32_t index = 0;
    // A node's first word is the next node and the word at +8 is its view. The end word is read at
    // each turn, and the limit turns a damaged list into an error instead of an endless loop:
    // 65536 views pass, one more throws.
    for (std::uint32_t node = owner_word(kOwnerFirstView); node != owner_word(kOwnerViewEnd);
         node = word(node), ++index) {
      if (index >= kWalkLimit) throw std::runtime_error("native full frame view list is cyclic or excessive");
      const std::uint32_t view = word(At(node, 8));
      label("guest.view_begin");
      Call(guest_call, renderer_object, 1, view, index, 0x821A515C);
      // The record gets the value before the increase. If the guest calls leave the word alone, a
      // start at 40 gives the first view 40 and the second 41.
      const std::uint32_t serial = owner_word(kOwnerViewSerial);
      store(At(scene_record, 0), word(kGuestViewWordA));
      store(At(scene_record, 4), word(kGuestViewWordB));
      store(At(scene_record, 8), word(At(view, kViewPassWord)));
      store(At(scene_record, 12), serial);
      store(At(scene_record, 16), view);
      store(At(owner_, kOwnerViewSerial), serial + 1);
      // Each view starts with empty buckets. The bytes are cleared directly, without any swapping,
      // since zero is the same in either byte order.
      std::uint8_t* buckets = ResolveGuestWriteBytes(reader_, At(owner_, kOwnerBuckets), kOwnerBucketWords * 4, 4);
      std::fill(buckets, buckets + kOwnerBucketWords * 4, std::uint8_t{0});
      std::uint32_t walked = 0;
      // The next node is read after the object's call, so the walk follows a list that the call
      // has changed.
      for (std::uint32_t node_w = owner_word(kOwnerFirstWorld); node_w != owner_word(kOwnerWorldEnd);
           node_w = word(node_w)) {
        if (++walked > kWalkLimit) throw std::runtime_error("native full frame world list is cyclic or excessive");
        const std::uint32_t object = word(At(node_w, 8));
        std::uint32_t vtable = 0;
        // This read serves only the label. For an unreadable object the label ends in 00000000,
        // and the same read inside Call then raises the error.
        try {
          vtable = word(object);
        } catch (const std::exception&) {
        }
        label(fmt::format("guest.world:{:08x}", vtable));
        Call(guest_call, object, 2, scene_record, 0, 0x821A51DC);
      }
      label("guest.buckets");
      if (!guest_call) throw std::bad_function_call();
      // A fixed routine rather than a vtable slot, so it bypasses Call and needs its own test for
      // an empty callback. The owner takes the object's place.
      guest_call(kGuestBucketRoutine, owner_, scene_record, 0, 0x821A520C);
      walked = 0;
      // Unlike the two lists above, this one is a ring: the owner's word holds the head node, the
      // walk starts at the node after it and ends on coming back to it. A head that points to
      // itself means no overlays. The object is at +12 here, not +8.
      std::uint32_t overlay = word(owner_word(kOwnerOverlays));
      while (overlay != owner_word(kOwnerOverlays)) {
        if (++walked > kWalkLimit) throw std::runtime_error("native frame overlay iterator invalidated");
        const std::uint32_t object = word(At(overlay, 12));
        label("guest.overlays");
        Call(guest_call, object, 3, scene_record, 0, 0x821A5268);
        // The call may have changed the head word. If it now names the current node, the step
        // below would set off on another round instead of ending, so the walk stops with an error.
        if (owner_word(kOwnerOverlays) == overlay) throw std::runtime_error("native frame overlay iterator invalidated");
        overlay = word(overlay);
      }
      label("guest.view16");
      Call(guest_call, view, 4, 0, 0, 0x821A5294);
      label("guest.view_end");
      Call(guest_call, renderer_object, 2, view, 0, 0x821A52AC);
    }
  }
  label("guest.finish");
  // Outside the view branch, so the scene begun above is finished even when no view was drawn.
  Call(guest_call, renderer_object, 3, 0, 0, 0x821A52E8);
  label("guest.finish16");
  Call(guest_call, renderer_object, 4, 0, 0, 0x821A52FC);
}

// The order carries the design: the native results are read while the scene still holds them, then
// state is saved, the targets swapped, the route run and its results read, and after that
// everything goes back before any file is written. An exit of the guest thread during the route is
// held and thrown again after the clean-up. The caller must not hold the bridge locks, as Run
// takes them several times.
void NativeShadowFrame::Run(NativeFrameContext& context, std::uint32_t scene_record, std::uint32_t views_begun,
                            const NativeFullFrameGuestCall& guest_call) {
  prefix_ = ShadowPrefix();
  const NativeFrameInputs& inputs = *context.frame;
  NativeShadowFrameFiles files;
  files.prefix = prefix_;
  files.frame = frame_;
  files.owner = owner_;
  files.views = views_begun;
  files.serial = serial_;
  files.tick = inputs.tick;
  files.fraction = inputs.fraction;
  files.steps = inputs.steps;
  files.unlocked = inputs.unlocked;
  files.interpolate = inputs.interpolate;
  files.tick_frame = inputs.tick_frame;
  Bridge& bridge = BridgeInstance();
  // Any text here means that there is nothing to compare, and it becomes the reason in the log.
  std::string skip;
  try {
    files.renderer = ReadGuestU32(reader_, kGuestRenderer);
    BridgeGateAndMutex locks(bridge);
    // Taken before anything else is drawn, so the list holds native draws alone.
    files.native_draws = recorder_.Take();
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    const auto record = scenes.scenes.find(files.renderer);
    if (!context.post_ok) {
      skip = "the native post left no output";
    } else if (views_begun == 0) {
      skip = "no view was rendered";
    } else if (record == scenes.scenes.end() || scenes.pending_output_owner != files.renderer ||
               !record->second.output_surface || !record->second.output_surface->written) {
      skip = "the native output is not active and valid";
    } else if (bridge.scene_backend.get() != backend_ || backend_ == nullptr) {
      skip = "the scene backend changed";
    } else {
      try {
        files.native_image = CaptureSceneOutputLocked(BridgeSceneServicesLocked(bridge), record->second);
      } catch (const std::exception& error) {
        skip = std::string("native capture: ") + error.what();
      }
      // A failed scene image does not skip the frame; it leaves the image empty and a note in
      // scene_error.
      if (skip.empty()) files.native_scene = ReadSceneImageLocked(bridge, record->second, "native", files.scene_error);
    }
    ResetDrawListCapture(recorder_);
  } catch (const std::exception& error) {
    skip = error.what();
  }
  if (!skip.empty()) {
    if (spdlog::logger* core = Core()) core->warn("Native shadow render frame={}: skipped: {}", frame_, skip);
    // Comes after the locked block has ended, because Detach takes the locks itself.
    Detach();
    return;
  }

  // Copied before the route's first store and before any change to the bridge, so if this throws
  // there is no bridge state to put back; the destructor still removes the tap.
  const NativeGuestSnapshot snapshot = CaptureShadowGuestWords(reader_, owner_, inputs.registry.get());
  NativeHoldCounters holds;
  std::optional<SavedHostState> saved;
  {
    BridgeGateAndMutex locks(bridge);
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    NativeFullScene& scene = scenes.scenes.at(files.renderer);
    EnsureTargetsLocked(*backend_, scene);
    // Must come before the exchange and the flag changes, so that it records the frame's own
    // state.
    saved = SaveHostStateLocked(bridge, scenes, scene);
    ExchangeTargetsLocked(scene);
    // These flags now belong to the spare surfaces and may still be set from an earlier shadow
    // frame. Cleared, they keep a route that draws nothing from passing for one with a valid
    // output.
    scene.render_surface.written = false;
    scene.render_surface.result.valid = false;
    scene.output_surface->written = false;
  }
  std::exception_ptr thread_exit;
  bool route_threw = false;
  std::string route_error;
  {
    // The inner scope puts the thread's state back, on a throw as well, before the bridge state is
    // restored below.
    GuestRouteThreadState thread(holds);
    {
      BridgeGateAndMutex locks(bridge);
      BeginDrawListCapture(recorder_, "guest.scene_begin");
    }
    try {
      RunGuestRoute(scene_record, guest_call);
    } catch (const kuv::system::GuestThreadExit&) {
      route_threw = true;
      route_error = "the guest thread exited";
      // Kept rather than let through: leaving here would strand the spare targets in the scene and
      // skip the restoring of guest words.
      thread_exit = std::current_exception();
    } catch (const std::exception& error) {
      route_threw = true;
      route_error = error.what();
    } catch (...) {
      route_threw = true;
      route_error = "unknown exception";
    }
  }
  std::string restore_error;
  {
    BridgeGateAndMutex locks(bridge);
    files.guest_draws = recorder_.Take();
    NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
    // Looked up again, since the locks were free during the route and a reference from before
    // cannot be relied on.
    NativeFullScene& scene = scenes.scenes.at(files.renderer);
    // After a throw the targets may hold half a frame, so no image is read; the draws recorded up
    // to that point are still kept.
    if (route_threw) {
      files.guest_error = "the guest route threw";
    } else if (scenes.pending_output_owner != files.renderer || !scene.output_surface || !scene.output_surface->written) {
      files.guest_error = "the guest post left no valid output";
    } else {
      try {
        files.guest_image = CaptureSceneOutputLocked(BridgeSceneServicesLocked(bridge), scene);
      } catch (const std::exception& error) {
        files.guest_error = std::string("guest capture: ") + error.what();
      }
      if (files.guest_error.empty()) files.guest_scene = ReadSceneImageLocked(bridge, scene, "guest", files.scene_error);
    }
    // Both guest images have to be read by now: from here on the scene holds the frame's own
    // targets again.
    ExchangeTargetsLocked(scene);
    RestoreHostStateLocked(scenes, scene, *saved);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    // Caught so that the scopes, the recorder and the guest targets below are put back even if a
    // sampler slot is out of range.
    try {
      files.samplers_restored = RestoreSamplersLocked(registries, saved->samplers);
    } catch (const std::exception& error) {
      restore_error = error.what();
    }
    registries.render_target_scopes = std::move(saved->scopes);
    ResetDrawListCapture(recorder_);
    if (NativeSceneServices services = BridgeSceneServicesLocked(bridge); services.restore_guest_targets) {
      services.restore_guest_targets();
    }
  }
  Detach();
  files.tone_holds = holds.tone;
  files.lifetime_holds = holds.lifetime;
  try {
    // Runs after a failed route as well, since the guest may have written part of its state before
    // the throw.
    files.restored = RestoreGuestWords(snapshot.ranges, reader_);
  } catch (const std::exception& error) {
    // Every word that could go back went back (each failure logged); the
    // frame goes on without files.
    if (spdlog::logger* core = Core()) core->error("Native shadow render frame={}: {}", frame_, error.what());
    // Even without files the held exit must go on, or the guest thread would keep running past its
    // own end.
    if (thread_exit) std::rethrow_exception(thread_exit);
    return;
  }
  // A sampler error is logged here, outside the locks, and does not keep the files from being
  // written.
  if (!restore_error.empty()) {
    if (spdlog::logger* core = Core()) core->error("Native shadow render frame={}: {}", frame_, restore_error);
  }
  if (route_threw) {
    if (spdlog::logger* core = Core()) {
      core->error("Native shadow render frame={}: the guest route threw: {}", frame_, route_error);
    }
  }
  try {
    // By now the bridge and guest state are back, so a failed write costs files of this comparison
    // and nothing of the frame.
    WriteShadowFrameFiles(files);
  } catch (const std::exception& error) {
    if (spdlog::logger* core = Core()) core->error("Native shadow render frame={}: {}", frame_, error.what());
  }
  std::uint32_t restored_words = 0;
  // The same sum as in the frame file, so the two can be matched: ranges with 3, 0 and 5 changed
  // words log 8.
  for (const RestoredGuestRange& range : files.restored) restored_words += range.changed;
  if (spdlog::logger* core = Core()) {
    core->info("Native shadow render: frame={} prefix={} native_draws={} guest_draws={} tone_holds={} "
               "lifetime_holds={} restored_words={} samplers_restored={} guest_error={}",
               frame_, prefix_, files.native_draws.size(), files.guest_draws.size(), files.tone_holds,
               files.lifetime_holds, restored_words, files.samplers_restored,
               files.guest_error.empty() ? std::string("none") : files.guest_error);
  }
  // Last of all, so that the files and the log line of an exiting thread's frame are still
  // written.
  if (thread_exit) std::rethrow_exception(thread_exit);
}

// Makes every index and the full limit available again and frees the spare targets. It must not
// run while a route is under way, because Process() then holds the frame's real surfaces.
void ResetNativeShadowRenderForTest() {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  Process().taken = 0;
  Process().last_index.reset();
  Process().targets = ShadowTargets{};
}

}  // namespace qel::native
