/*
 * Decides whether a published static group can be drawn from its retained record, and with which
 * viewport and binding. The resolution runs a fixed series of checks against the state interface,
 * and the first that fails gives the refusal code. Once the buffers, shaders and view have passed,
 * the caller's binding is reused if program, geometry and view still match, or else built anew
 * through the state. The other functions compare and convert pass views and refresh the buffer
 * reports for an indexed draw.
 */
#include "native_graphics/hooks/draw/native_published_static_groups.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// "render.queued.resolve".
constexpr int kPhaseQueuedResolve = 91;
constexpr std::int64_t kVerifyInitialLimit = 65536;
constexpr std::int64_t kVerifyIntervalLimit = 1048576;

// A plain integer, so its increments rely on the bridge mutex held around the resolution.
std::uint64_t g_owned_views = 0;

bool SameTarget(const NativeTargetDescription& a, const NativeTargetDescription& b) {
  return a.target == b.target && a.present == b.present && a.auxiliary_reference == b.auxiliary_reference &&
         a.format == b.format && a.auxiliary_value == b.auxiliary_value && a.sample_count == b.sample_count &&
         a.width == b.width && a.height == b.height;
}

// Negative settings become 0 and large ones stop at the limit: with 65536, -5 gives 0 and 70000
// gives 65536. An interval of 0 also rules out the full byte check in the resolution.
std::uint64_t Clamped(std::int32_t value, std::int64_t limit) {
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, limit));
}

float FloatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Step 12: the view the group draws with.
NativeStaticGroupPassView PassView(const std::optional<NativeStaticGroupPassView>& given,
                                   const NativePublishedResolveCallbacks* callbacks) {
  // Counts a view taken from the pass data. Uses 1 to 4 are logged, then each 100000th.
  const auto owned = [&] {
    const std::uint64_t reads = ++g_owned_views;
    if (reads < 5 || reads % 100000 == 0) {
      kuv::GetLogger("core")->info("Native owned pass view: reads={} (viewport/scissor/targets from native pass)",
                                   reads);
    }
    return *given;
  };
  if (callbacks == nullptr) {
    if (!given) throw std::runtime_error("native static instance has no pass view");
    return owned();
  }
  // A view read through the callback is not counted as owned.
  if (!given) {
    if (!callbacks->read_view) throw std::runtime_error("native static instance has no pass view");
    return callbacks->read_view();
  }
  // The audit comes before the count, so a view it throws on is not counted.
  if (callbacks->audit_view) callbacks->audit_view(*given);
  return owned();
}

}  // namespace

// Depths are compared as raw words, so 0.0 and -0.0 count as different and lead to a new binding.
bool NativeStaticPassViewEquals(const NativeStaticGroupPassView& a, const NativeStaticGroupPassView& b) {
  return a.words == b.words && SameTarget(a.target, b.target);
}

std::optional<NativeViewport> NativeStaticPassViewport(const NativeStaticGroupPassView& view) {
  const auto& w = view.words;
  if (w[2] == 0 || w[3] == 0) return std::nullopt;
  const NativeBackendScissor clip{static_cast<std::int32_t>(w[6]), static_cast<std::int32_t>(w[7]),
                                  static_cast<std::int32_t>(w[8]), static_cast<std::int32_t>(w[9])};
  // A runtime_error for unusable values becomes an empty result, which the resolution reports as
  // code 11. Other exception types pass on to the caller.
  try {
    return MakeNativeViewport(w[0], w[1], w[2], w[3], FloatOf(w[4]), FloatOf(w[5]), w[10] != 0, clip);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The view and world_as_stored keep their old values. That does no harm to reuse, because the
// resolution tests `valid` before it compares anything else.
void NativeStaticGroupBinding::Reset() {
  if (!valid) return;
  world.reset();
  material.reset();
  group_state.reset();
  program = nullptr;
  geometry = nullptr;
  valid = false;
}

NativePublishedGroupResolution ResolveNativePublishedStaticGroupLocked(
    NativePublishedGroupState& state, const NativePublishedGroupKey& key, std::span<const std::uint32_t> instances,
    const std::optional<NativeStaticGroupPassView>& pass_view, const NativePublishedResolveCallbacks* callbacks,
    NativeStaticGroupBinding& binding) {
  NativePublishedGroupResolution result;
  const auto refuse = [&](std::uint32_t code) {
    result.code = code;
    return result;
  };
  if (state.PendingPhysicalWrites()) return refuse(1);
  const std::optional<std::uint64_t> sources_identity = state.SourcesGroupIdentity(key.group);
  if (!sources_identity) return refuse(2);
  // An empty span passes here, so only the group itself is then checked against the sources.
  for (const std::uint32_t instance : instances) {
    if (!state.SourcesGroupHolds(key.group, instance)) return refuse(2);
  }
  const NativeRetainedStaticGroup* retained = state.RetainedGroup(key.group);
  // The sources, the record and the key must all name the same identity. With sources at 8 and
  // record and key at 7, the group was replaced after its geometry was retained, and the code is
  // 2.
  if (retained == nullptr || retained->identity != *sources_identity || retained->identity != key.identity) {
    return refuse(2);
  }
  const void* geometry = state.PublishedGeometry(key.group, key.identity);
  if (geometry == nullptr) return refuse(3);
  // Set this early, so refusals from code 4 onward still carry the geometry record.
  result.geometry = geometry;
  if (key.geometry_count != retained->geometry_count) return refuse(4);
  // A deferred identity stands for the live bindings, so it is checked
  // instead of the device.
  if (key.deferred) {
    if (key.deferred_source != retained->source) return refuse(5);
  } else if (callbacks != nullptr && callbacks->geometry && !callbacks->geometry(retained->source)) {
    return refuse(6);
  }
  const NativeTrackedBufferState vertex = state.TrackedBuffer(retained->source.vertex_buffer, false);
  const NativeTrackedBufferState index = state.TrackedBuffer(retained->source.index_buffer, true);
  const auto current = [](const NativeTrackedBufferState& buffer, std::uint64_t generation) {
    return buffer.found && buffer.registered && buffer.live && buffer.generation == generation;
  };
  if (!current(vertex, retained->vertex_generation) || !current(index, retained->index_generation)) return refuse(7);

  const bool audit = FLAGS_qel_native_retirement_audit_storage_();
  // Either audit sets both verify settings to 0. If the cached check then gives no answer, the
  // zero interval refuses with code 8 instead of starting a full check.
  const bool unbudgeted = audit || state.MeshWatchActive();
  const std::uint64_t initial =
      unbudgeted ? 0 : Clamped(FLAGS_qel_native_geometry_verify_initial_storage_(), kVerifyInitialLimit);
  const std::uint64_t interval =
      unbudgeted ? 0 : Clamped(FLAGS_qel_native_geometry_verify_interval_storage_(), kVerifyIntervalLimit);
  // A cached answer settles the matter alone: a difference gives code 9, and a match skips the
  // full byte check.
  if (const auto cached = state.CachedGeometryCheck(retained->source, initial, interval)) {
    if (*cached != retained->observed) return refuse(9);
  } else {
    // The full check is tried only when both buffers have published bytes and the interval is
    // above 0.
    if (audit || interval == 0 || !vertex.published || !index.published) return refuse(8);
    const std::optional<NativeFullGeometryCheck> full = state.FullGeometryCheck(retained->source, initial, interval);
    if (!full) return refuse(8);
    if (full->unreported_write) {
      kuv::GetLogger("core")->warn(
          "Native published geometry draw detected an unreported geometry write: group={:#x}; the preload re-loads it",
          key.group);
      return refuse(17);
    }
    // The bytes can be free of unreported writes and still be newer than the record, so the four
    // observed values must match as well.
    if (full->observed != retained->observed) return refuse(17);
    state.CountVerifiedGeometry();
  }
  if (callbacks != nullptr && callbacks->shaders && !callbacks->shaders(key.vertex_shader, key.pixel_shader)) {
    return refuse(10);
  }
  const NativeStaticGroupPassView view = PassView(pass_view, callbacks);
  result.viewport = NativeStaticPassViewport(view);
  if (!result.viewport) return refuse(11);

  const bool reusable = binding.valid && binding.program == key.program && binding.geometry == geometry &&
                        NativeStaticPassViewEquals(binding.view, view);
  if (!reusable) {
    const HookTiming timing(kPhaseQueuedResolve, key.timed);
    NativeStaticGroupBinding made;
    // The new binding is built in a local, so an exception or a missing world constant leaves the
    // caller's binding untouched.
    state.BindGroup(key, view, made);
    made.program = key.program;
    made.geometry = geometry;
    made.view = view;
    made.valid = true;
    if (!made.world) {
      // A binding without a world constant is never kept: the group would be
      // refused with it on every pass anyway.
      return refuse(12);
    }
    binding = std::move(made);
  }
  // Covers a reused binding, which skips the test made on a new one.
  if (!binding.world) return refuse(12);
  // Points into the caller's storage, so the result is usable only while that binding lives and is
  // not rebuilt or reset.
  result.binding = &binding;
  return result;
}

std::uint64_t NativeOwnedPassViewReadsForTest() { return g_owned_views; }
void ResetNativeOwnedPassViewReadsForTest() { g_owned_views = 0; }

// `context` must point to a NativeGeometryBufferReports, as the cast has no check. The slot of a
// buffer that is not registered keeps its former report.
void RefreshNativeGeometryBufferReports(void* context) {
  auto& reports = *static_cast<NativeGeometryBufferReports*>(context);
  if (reports.skip || reports.hub == nullptr) return;
  for (std::size_t i = 0; i < 2; ++i) {
    if (reports.registered[i]) reports.reports[i] = ReportNativeBufferRegistration(*reports.hub, reports.buffers[i]);
  }
}

}  // namespace qel::native
