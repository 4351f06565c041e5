/*
 * Ends a guest frame for one owner, by up to two routes chosen from the scene state's pending and
 * open owners. The pending route publishes the scene's finished output surface and counts it; the
 * direct route resolves the open scene into a surface kept per destination buffer and enters that
 * in the native texture table. Each route clears its own owner mark and then restores the guest
 * targets. An optional trace sorts the calls beforehand, while both marks are still set.
 */
#include "native_graphics/hooks/frame/native_frame_output.h"

#include <bit>
#include <exception>
#include <stdexcept>
#include <string>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/scene_log.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kTraceLinesInFull = 8;
constexpr std::int64_t kTraceIntervalNs = 1'000'000'000;
constexpr std::uint64_t kFailureLinesInFull = 8;

// The order of the tests matters for an owner that is both pending and open: it counts as Eligible
// or InvalidOutput, not as DirectScene.
enum class TraceCategory { Eligible, InvalidOutput, DirectScene, NoScope };

void TraceLoadingFrame(const NativeFullSceneState& scenes, NativeFrameOutputState& state,
                       const NativeFrameOutputServices& services, std::uint32_t owner) {
  const auto found = scenes.scenes.find(owner);
  const bool pending = owner == scenes.pending_output_owner;
  // Holds for a pending owner alone: an open scene with a written output surface still traces as
  // output_valid=false.
  const bool output_valid =
      pending && found != scenes.scenes.end() && found->second.output_surface && found->second.output_surface->written;
  TraceCategory category = TraceCategory::NoScope;
  if (pending) {
    category = output_valid ? TraceCategory::Eligible : TraceCategory::InvalidOutput;
  } else if (owner == scenes.open_owner) {
    category = TraceCategory::DirectScene;
  }
  // Each traced call raises one of these four counters and loading_frames, so the four add up to
  // the total.
  switch (category) {
    case TraceCategory::Eligible:
      ++state.eligible;
      break;
    case TraceCategory::InvalidOutput:
      ++state.invalid_output;
      break;
    case TraceCategory::DirectScene:
      ++state.direct_scene;
      break;
    case TraceCategory::NoScope:
      ++state.no_scope;
      break;
  }
  ++state.loading_frames;
  // Without a clock the time stays 0, so the interval test below silences the trace after its
  // first eight lines.
  const std::int64_t now = services.now_ns ? services.now_ns() : 0;
  // Calls 1 to 8 are logged whatever the time; from the ninth on, a line needs a full second since
  // the last one logged. The counters above have moved on by then, so skipped calls still show in
  // the next line's totals.
  if (state.loading_frames > kTraceLinesInFull && now - state.last_trace_ns < kTraceIntervalNs) return;
  state.last_trace_ns = now;
  const NativeUtilityDrawTotals draws =
      services.utility_draw_totals ? services.utility_draw_totals() : NativeUtilityDrawTotals{};
  QEL_SCENE_LOG(kFrameOutputName, spdlog::level::info,
                "Native loading frame: frames={}, owner={:#x}, scene={:#x}, output={:#x}, output_valid={}, "
                "handoff={}, eligible={}, invalid_output={}, direct_scene={}, no_scope={}, xui_total={}, "
                "font_total={}, movie_total={} (cumulative eligibility, not publication success or per-frame UI "
                "attribution)",
                state.loading_frames, owner, scenes.open_owner, scenes.pending_output_owner, output_valid,
                static_cast<bool>(services.empty_handoff), state.eligible, state.invalid_output, state.direct_scene,
                state.no_scope, draws.xui, draws.font, draws.movie);
}

// Every publication empties the hand-off first, so an output that is not
// ready leaves the host without a frame from here.
void EmptyAndPublish(const NativeFrameOutputServices& services, NativeRenderSurface* surface) {
  if (services.empty_handoff) services.empty_handoff();
  // An unwritten surface stops here, with the hand-off already emptied, so the previous frame is
  // not left marked as published.
  if (surface == nullptr || !surface->written || !services.publish) return;
  services.publish(*surface);
}

void OutputFrame(NativeFullSceneState& scenes, const NativeSceneServices& scene_services,
                 const NativeFrameOutputServices& services, const NativeFrameOutputOptions& options,
                 std::uint32_t owner) {
  // The ordinary output sets the pending owner only for a recorded scene.
  NativeFullScene& scene = scenes.scenes.at(owner);
  NativeRenderSurface* output = scene.output_surface ? &*scene.output_surface : nullptr;
  const bool valid = output != nullptr && output->written;
  if (options.publish_frames) {
    // A failed publication is logged and goes no further: the frame is still counted and captured,
    // and the pending owner is still cleared below.
    try {
      EmptyAndPublish(services, output);
    } catch (const std::exception& error) {
      QEL_SCENE_LOG(kFrameOutputName, spdlog::level::err, "Native frame publication: {}", error.what());
    }
  }
  const std::uint64_t indexed = scene_services.indexed_draw_count ? scene_services.indexed_draw_count() : 0;
  // Either sign of native drawing is enough. With a baseline of 40, a count of 41 qualifies, while
  // 40 does so only if a view was begun.
  if (valid && (indexed > scenes.indexed_draw_baseline || scenes.view_begun)) {
    if (services.clear_movie_frame) services.clear_movie_frame();
    ++scenes.indexed_output_frames;
    if (services.capture_output) services.capture_output(scenes.indexed_output_frames, scene);
  }
  // Cleared before the restore, which may throw: the owner then no longer counts as pending at the
  // next call.
  scenes.pending_output_owner = 0;
  if (scene_services.restore_guest_targets) scene_services.restore_guest_targets();
}

// Steps 4.1 to 4.8; throws.
void ResolveDirectFrameUnit(NativeFullSceneState& scenes, const NativeSceneServices& scene_services,
                            const NativeFrameOutputServices& services, const NativeFrameOutputOptions& options,
                            std::uint32_t owner) {
  if (!services.reader) throw std::runtime_error("native bridge guest memory mismatch");
  const GuestReader& reader = services.reader();
  NativeFullScene& scene = scenes.scenes.at(owner);
  const std::uint32_t index_field = GuestField(owner, kOwnerDestinationIndexOffset);
  const std::uint32_t index = ReadGuestU32(reader, index_field);
  // The index comes from guest memory. Index 3 reads the last buffer address at 0x7C + 12 = 0x88;
  // index 4 would read 0x8C, which is the index field itself.
  if (index >= kDirectFrameBuffers) throw std::runtime_error("unsupported direct frame buffer index");
  const std::uint32_t destination = ReadGuestU32(reader, owner + kOwnerDestinationsOffset + 4 * index);
  // Stands in for a null table, so that case takes the same lookup path as a destination that is
  // not listed. Static, as the conditional below needs an object to refer to.
  static const NativeGuestKeyMap<NativeTextureAllocation> kNoAllocations;
  const NativeTextureAllocation& allocation =
      (services.texture_allocations != nullptr ? *services.texture_allocations : kNoAllocations).at(destination);
  // Checked before a surface is made or the texture table changes, so a refused destination leaves
  // both as they were.
  if (allocation.width != scene.render_surface.Width() || allocation.height != scene.render_surface.Height() ||
      allocation.format != kDirectFrameFormat) {
    throw std::runtime_error("unsupported direct frame destination format/dimensions: " +
                             std::to_string(allocation.format));
  }
  // One surface is kept per destination address: a guest cycling through its four buffers makes at
  // most four, each at its first use.
  auto entry = scene.direct_frame_targets.find(destination);
  if (entry == scene.direct_frame_targets.end()) {
    if (!services.make_direct_surface) throw std::runtime_error("native direct frame surfaces are not available");
    entry = scene.direct_frame_targets
                .emplace(destination,
                         services.make_direct_surface(scene_services.backend(), allocation.width, allocation.height))
                .first;
  }
  NativeRenderSurface& surface = entry->second;
  ResolveDirectFrame(scene_services.recorder(), scene.render_surface, surface);
  // Entered after the resolve, so a resolve that throws leaves the table's earlier entry for this
  // address in place.
  if (services.native_textures != nullptr) services.native_textures->insert_or_assign(destination, surface.result);
  // Not caught here, unlike in OutputFrame: a publication that throws counts as a direct frame
  // failure, though the table entry above stays.
  if (options.publish_frames) EmptyAndPublish(services, &surface);
}

void DirectFrame(NativeFullSceneState& scenes, NativeFrameOutputState& state, const NativeSceneServices& scene_services,
                 const NativeFrameOutputServices& services, const NativeFrameOutputOptions& options,
                 std::uint32_t owner) {
  try {
    ResolveDirectFrameUnit(scenes, scene_services, services, options, owner);
  } catch (const std::exception& error) {
    const std::uint64_t failures = ++state.direct_failures;
    if (DirectFrameFailureLogged(failures)) {
      QEL_SCENE_LOG(kFrameOutputName, spdlog::level::err, "Native direct frame resolve: {} (failures={})", error.what(),
                    failures);
    }
  }
  // The scene is closed whether or not the resolve succeeded. This comes before the restore and
  // the capture, whose exceptions leave this function; end_count rises only when both have
  // returned.
  scenes.open_owner = 0;
  if (scene_services.restore_guest_targets) scene_services.restore_guest_targets();
  if (services.capture_scene) services.capture_scene(owner);
  ++scenes.end_count;
}

}  // namespace

// After the eighth failure the next ones logged are 16, 32 and 64, so a fault that repeats every
// frame writes ever fewer lines, each carrying the running total.
bool DirectFrameFailureLogged(std::uint64_t failures) {
  return failures <= kFailureLinesInFull || std::has_single_bit(failures);
}

void OutputNativeFrameLocked(NativeFullSceneState& scenes, NativeFrameOutputState& state,
                             const NativeSceneServices& scene_services, const NativeFrameOutputServices& services,
                             const NativeFrameOutputOptions& options, std::uint32_t owner) {
  // Runs first because it reads the owners that the steps below clear. It also counts calls with
  // owner 0.
  if (options.loading_trace) TraceLoadingFrame(scenes, state, services, owner);
  // Owner 0 is never a scene; it would match a cleared owner.
  if (owner == 0) return;
  // Read before step 3 clears the pending owner: an owner that is both goes
  // through both steps.
  const bool direct = owner == scenes.open_owner;
  if (owner == scenes.pending_output_owner) OutputFrame(scenes, scene_services, services, options, owner);
  if (direct) DirectFrame(scenes, state, scene_services, services, options, owner);
}

NativeUtilityDrawTotals& NativeUtilityDrawTotalsLocked() {
  static NativeUtilityDrawTotals totals;
  return totals;
}

}  // namespace qel::native
