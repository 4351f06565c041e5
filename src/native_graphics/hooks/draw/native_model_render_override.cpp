/*
 * Puts native handling around a guest model render routine and three pose routines.
 * ModelRenderBody reads the guest pose, blends it through the shared motion map and offers the
 * result to the native pass; if that does not take the draw, the guest routine runs with a
 * thread-local override naming the pose address and the blended matrices. During that call the two
 * writer hooks recognise the address, let the guest write, then store the blended matrices at the
 * same destination. The builder hook notes pose vectors in a thread's sink. An exception from the
 * native pass disables it until the test reset.
 */
#include "native_graphics/hooks/draw/native_model_render_override.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_model_pass_seam.h"
#include "native_graphics/hooks/draw/native_model_publication_observer.h"
#include "native_graphics/hooks/frame/between_frame_step.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/native_pass_gates.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/world/native_model_motion_map.h"

namespace qel::native {
namespace {

constexpr int kPhaseRenderModel = 71;  // "render.model"
constexpr int kPhaseRenderPose = 76;   // "render.pose"
// Upper bound for one pose: 0x10000 / 64 gives at most 1024 matrices.
constexpr std::uint64_t kMaxPoseBytes = 0x10000;
// Three columns of four floats, 3 * 4 * 4 bytes; must agree with the twelve slots PaletteSlot
// hands out.
constexpr std::uint32_t kPaletteRowBytes = 48;
constexpr std::uint32_t kMatrixBytes = 64;

GuestOverride g_model_render{"sub_821C9C20", kGuestModelRender};
GuestOverride g_palette_writer{"sub_821A1738", kGuestPaletteWriter};
GuestOverride g_matrix_writer{"sub_821A17D8", kGuestMatrixWriter};
GuestOverride g_palette_builder{"sub_821C9478", kGuestPaletteBuilder};

// Set once by a failing pass and shared by all threads; TryNativeModelPass declines from then on.
std::atomic<bool> g_pass_disabled{false};
std::atomic<std::uint64_t> g_palette_refusals{0};

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Does no overflow check of its own: callers bound the address before they add an offset to it.
std::uint32_t ReadWord(const GuestReader& reader, std::uint32_t address) {
  return kuv::LoadBE32(reader.Bytes(address, 4));
}

void Disable(const char* what) {
  // The exchange lets only the thread that flips the flag log, so simultaneous failures give one
  // error line.
  if (!g_pass_disabled.exchange(true, std::memory_order_acq_rel)) {
    Core().error("Native model pass disabled after failure: {}", what);
  }
}

// A palette write that cannot be made: the guest routine runs alone.
void RefusePaletteWrite(const char* routine, const char* what) {
  const std::uint64_t n = g_palette_refusals.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n <= 8 || std::has_single_bit(n)) {
    Core().warn("Native palette write refused: routine={} refusals={}: {}", routine, n, what);
  }
}

// Rows of `poses` as big-endian floats, element (r, c) of each matrix at
// the position `at(r, c)` gives, `count` floats per pose.
template <class Place>
void StorePoses(std::uint8_t* host, std::size_t first, std::size_t poses, const std::vector<NativePoseMatrix>& from,
                std::uint32_t stride, Place&& at) {
  for (std::size_t i = 0; i < poses; ++i) {
    // `first` offsets the source only. The destination starts at `host` for the first pose stored,
    // so MatrixWriter can write matrix 5 to the start of its target.
    const NativePoseMatrix& m = from[first + i];
    for (std::uint32_t r = 0; r < 4; ++r) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        const std::optional<std::uint32_t> slot = at(r, c);
        // An element without a slot is skipped and takes no room in the output.
        if (!slot) continue;
        // The slot counts floats, hence the factor 4. With PaletteSlot, element (3, 1) has slot 4
        // * 1 + 3 = 7; for pose 2 it lands at byte 48 * 2 + 28 = 124.
        kuv::StoreBE32(host + stride * i + 4 * *slot, std::bit_cast<std::uint32_t>(m[4 * r + c]));
      }
    }
  }
}

// Column 0, then 1, then 2, each top to bottom.
std::optional<std::uint32_t> PaletteSlot(std::uint32_t r, std::uint32_t c) {
  // Column 3 is dropped, which leaves slots 0 to 11 and makes a palette row 48 bytes.
  if (c > 2) return std::nullopt;
  return 4 * c + r;
}
// The transpose: every column, top to bottom.
std::optional<std::uint32_t> TransposedSlot(std::uint32_t r, std::uint32_t c) { return 4 * c + r; }

// Steps in only when this thread has a motion override, r5 is exactly the overridden pose address
// and r4 is not null; other calls go straight to the guest. What can be checked is checked before
// the guest routine runs, because afterwards it cannot be chosen as a fallback any more.
void PaletteWriter(PPCContext& ctx, std::uint8_t* base) {
  const NativeModelMotionOverride motion = ThisThreadModelMotionOverride();
  if (motion.poses == nullptr || ctx.r5.u32 != motion.key || ctx.r4.u32 == 0) {
    return CallGuestPath(g_palette_writer, ctx, base);
  }
  RunGuestOverride(g_palette_writer, ctx, base, [&](OverrideCall& call) {
    const std::uint32_t descriptor = call.ctx().r4.u32;
    std::uint32_t destination = 0;
    std::uint64_t count = 0;
    try {
      const GuestReader reader(call.base());
      // The capacity is read at descriptor + 16, which would wrap around the 32-bit space from
      // 0xFFFFFFF0 on.
      if (descriptor >= 0xFFFFFFF0u) throw std::runtime_error("guest shader reference overflow");
      destination = ReadWord(reader, descriptor);
      const std::uint32_t capacity = ReadWord(reader, descriptor + 16);
      // The smallest of the requested count, the destination's capacity and the poses available:
      // r6 = 60, capacity 58 and 64 poses give 58. Taken before the guest routine, which may
      // change the registers.
      count = std::min<std::uint64_t>({call.ctx().r6.u32, capacity, motion.poses->size()});
      if (destination != 0 && count != 0) {
        // Computed in 64 bits so the sum cannot wrap; a range that ends exactly at 0x100000000 is
        // still accepted.
        if (std::uint64_t{destination} + count * kPaletteRowBytes > 0x100000000ull) {
          throw std::runtime_error("guest shader reference overflow");
        }
        // The result is ignored on purpose: this is a trial, so a destination that cannot be
        // resolved throws while the guest routine has not yet run.
        ResolveGuestWriteBytes(reader, destination, count * kPaletteRowBytes, 4);
      }
    } catch (const std::exception& error) {
      RefusePaletteWrite("sub_821A1738", error.what());
      return call.CallOriginal();
    }
    // The guest routine runs in full for its other effects. The blended rows must be stored after
    // it, or its own output could replace them.
    call.CallOriginal();
    if (destination == 0 || count == 0) return;
    try {
      const GuestReader reader(call.base());
      std::uint8_t* host = ResolveGuestWriteBytes(reader, destination, count * kPaletteRowBytes, 4);
      StorePoses(host, 0, static_cast<std::size_t>(count), *motion.poses, kPaletteRowBytes, &PaletteSlot);
    } catch (const std::exception& error) {
      // The guest routine has already run and must not run twice, so the failure is only reported
      // and the draw keeps what is in the destination.
      NoteOverrideFailureAfterGuestRoutine(g_palette_writer, error.what());
    }
  });
}

// The counterpart of PaletteWriter for a single matrix: r5 may point at any matrix inside the
// overridden pose, not just its start, and a full 4x4 is stored transposed.
void MatrixWriter(PPCContext& ctx, std::uint8_t* base) {
  const NativeModelMotionOverride motion = ThisThreadModelMotionOverride();
  const std::uint32_t matrix = ctx.r5.u32;
  // The test against the key must precede the subtractions, which are unsigned and would wrap for
  // a lower address.
  if (motion.poses == nullptr || ctx.r4.u32 == 0 || matrix < motion.key || (matrix - motion.key) % kMatrixBytes != 0 ||
      (matrix - motion.key) / kMatrixBytes >= motion.poses->size()) {
    return CallGuestPath(g_matrix_writer, ctx, base);
  }
  // With key 0x1000 and matrix 0x1080 the distance is 0x80, so index 2.
  const std::size_t index = (matrix - motion.key) / kMatrixBytes;
  RunGuestOverride(g_matrix_writer, ctx, base, [&](OverrideCall& call) {
    const std::uint32_t descriptor = call.ctx().r4.u32;
    std::uint32_t destination = 0;
    try {
      const GuestReader reader(call.base());
      // Only the word at the descriptor itself is read here, so the bound is looser than in
      // PaletteWriter.
      if (descriptor > 0xFFFFFFFCu) throw std::runtime_error("guest shader reference overflow");
      destination = ReadWord(reader, descriptor);
      // A trial resolve as in PaletteWriter; a null destination is not refused, the guest routine
      // simply runs without a store after it.
      if (destination != 0) ResolveGuestWriteBytes(reader, destination, kMatrixBytes, 4);
    } catch (const std::exception& error) {
      RefusePaletteWrite("sub_821A17D8", error.what());
      return call.CallOriginal();
    }
    call.CallOriginal();
    if (destination == 0) return;
    try {
      const GuestReader reader(call.base());
      std::uint8_t* host = ResolveGuestWriteBytes(reader, destination, kMatrixBytes, 4);
      StorePoses(host, index, 1, *motion.poses, kMatrixBytes, &TransposedSlot);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(g_matrix_writer, error.what());
    }
  });
}

void PaletteBuilder(PPCContext& ctx, std::uint8_t* base) {
  const HookTiming timing(kPhaseRenderPose);
  // Saved first because the guest routine may overwrite r4.
  const std::uint32_t pose_vector = ctx.r4.u32;
  CallGuestPath(g_palette_builder, ctx, base);
  if (std::vector<std::uint32_t>* sink = ThisThreadPoseSink()) {
    try {
      // push_back can fail to allocate; the guest's work is done by then, so the error is reported
      // instead of being thrown into the guest call.
      sink->push_back(pose_vector);
    } catch (const std::exception& error) {
      NoteOverrideFailureAfterGuestRoutine(g_palette_builder, error.what());
    }
  }
}

struct MotionSample {
  // The native pass and the motion override receive a pointer to this vector, so the sample must
  // outlive both.
  std::vector<NativePoseMatrix> blended;
  bool render_dependent = false;
};

// Steps 7 to 14 of the motion path under the map's mutex: the state of the
// key updated, the pose blended, the byte bound and the trace kept.
MotionSample BlendUnderMotionMutex(NativeModelMotionMap& map, const NativeThreadModelMotion& thread, std::uint32_t key,
                                   std::uint32_t vector, const std::uint32_t (&words)[2],
                                   const std::vector<NativePoseMatrix>& source) {
  MotionSample sample;
  const std::int32_t trace = FLAGS_qel_native_motion_trace_storage_();
  const std::lock_guard lock(map.mutex);
  // At the state limit a new key empties the whole map instead of evicting one entry. Other models
  // then start with fresh histories; the byte total must be zeroed along with them.
  if (map.states.size() >= kNativeModelMotionMaxStates && !map.states.contains(key)) {
    map.states.clear();
    map.bytes = 0;
  }
  NativeModelMotionState& state = map.states[key];
  // A zero vector marks a state just created by the lookup above, since ModelRenderBody never
  // comes here with vector 0. Tracing is therefore decided once, at a state's first sample, while
  // the trace quota lasts.
  if (trace > 0 && map.traced < kNativeModelMotionMaxTraced && state.vector == 0) {
    state.traced = true;
    ++map.traced;
  }
  const NativeModelMotionPublished& step = thread.step;
  // Blending across a break would mix unrelated poses, so the history restarts when the vector or
  // instance words change, when a render tick was missed, or when the step covers two or more.
  // Last tick 100 and current 101 continue; 102 restarts, as 100 + 1 < 102.
  if (state.vector != vector || state.instance_words[0] != words[0] || state.instance_words[1] != words[1] ||
      state.render_tick + 1 < step.render_tick || step.steps >= 2) {
    state.history.Restart();
  }
  state.vector = vector;
  state.instance_words[0] = words[0];
  state.instance_words[1] = words[1];
  state.render_tick = step.render_tick;
  state.history.Interpolate(source, step.tick, step.phase, sample.blended);
  sample.render_dependent = state.history.changedWithinTick();
  // Removing the old size before adding the new one keeps map.bytes equal to the sum over all
  // states, without walking the map.
  map.bytes -= state.bytes;
  state.bytes = state.history.HistoryBytes();
  map.bytes += state.bytes;

  // Takes at most one sample per render tick, so a model drawn several times in a tick does not
  // distort the change counts.
  if (state.traced && trace > 0 && state.samples < static_cast<std::uint64_t>(trace) &&
      step.render_tick != state.last_sampled_tick) {
    const std::uint64_t source_hash = HashNativePoseWords(source);
    const std::uint64_t rendered_hash = HashNativePoseWords(sample.blended);
    // The first sample has no earlier hash to compare with.
    if (state.samples > 0) {
      if (source_hash != state.source_hash) ++state.source_changes;
      if (rendered_hash != state.rendered_hash) ++state.rendered_changes;
    }
    bool same = source.size() == sample.blended.size();
    for (std::size_t i = 0; same && i < source.size(); ++i) {
      // A float comparison: a NaN element counts as a difference, 0.0 and -0.0 do not.
      for (std::size_t j = 0; same && j < 16; ++j) same = source[i][j] == sample.blended[i][j];
    }
    if (!same) ++state.blended;
    state.source_hash = source_hash;
    state.rendered_hash = rendered_hash;
    state.last_sampled_tick = step.render_tick;
    ++state.samples;
    if (state.samples == static_cast<std::uint64_t>(trace) || state.samples % 120 == 0) {
      Core().info(
          "Native model motion: source={:#x} vector={:#x} bones={} samples={} source_changes={} rendered_changes={} "
          "blended={} tick={} phase={} render_dependent={}",
          key, vector, source.size(), state.samples, state.source_changes, state.rendered_changes, state.blended,
          step.tick, step.phase, sample.render_dependent);
    }
  }
  // Checked last because clearing the map destroys the entry `state` refers to. The returned
  // sample is separate and stays valid.
  if (map.bytes > kNativeModelMotionMaxBytes) {
    map.states.clear();
    map.bytes = 0;
  }
  return sample;
}

// Restores the motion override that was set before one guest draw.
class MotionOverrideScope final {
 public:
  // Swaps in the new override and keeps the previous one, so nested scopes unwind in order. The
  // destructor also runs when the guest call throws, so no pointer to a dead pose vector stays
  // behind on the thread.
  explicit MotionOverrideScope(NativeModelMotionOverride next)
      : saved_(std::exchange(ThisThreadModelMotionOverride(), next)) {}
  ~MotionOverrideScope() { ThisThreadModelMotionOverride() = saved_; }
  // A copy would restore the saved override a second time.
  MotionOverrideScope(const MotionOverrideScope&) = delete;
  MotionOverrideScope& operator=(const MotionOverrideScope&) = delete;

 private:
  NativeModelMotionOverride saved_;
};

// Decides how one model draw is made. Without a pose vector or active interpolation the native
// pass is offered the draw with no poses; otherwise the pose is blended first. A native pass that
// returns true replaces the guest routine, and any other outcome calls it.
void ModelRenderBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  const std::uint32_t instance = ctx.r3.u32;
  const std::uint32_t vector = ctx.r4.u32;
  if (FLAGS_qel_native_model_publication_storage_() || NativeGateEnabled(NativeGate::kModelPublication)) {
    // Cannot throw, so a failed observation leaves the draw below unaffected.
    ObserveNativeModelPublication(base, instance, vector);
  }
  const NativeThreadModelMotion& thread = ThisThreadModelMotion();
  const bool allowed = thread.inside_render_helper && NativeModelPassEnabled();
  // A model without a pose vector has nothing to blend.
  if (vector == 0 ||
      !(thread.step.unlocked && thread.step.interpolate == 1 && FLAGS_qel_native_model_interpolation_storage_())) {
    if (allowed && TryNativeModelPass(ctx, base, nullptr, false, false)) return call.MarkGuestVisible();
    return call.CallOriginal();
  }

  if (vector >= 0xFFFFFFFCu) throw std::runtime_error("guest shader reference overflow");
  const GuestReader reader(base);
  const std::uint32_t first = ReadWord(reader, vector + 4);
  // When vector + 8 would run past the address space, end becomes 0 and the range test below sends
  // the draw to the guest routine.
  const std::uint32_t end = vector <= 0xFFFFFFF4u ? ReadWord(reader, vector + 8) : 0;
  // May wrap when end lies below first; the `end <= first` test comes before any use of the value.
  const std::uint64_t extent = std::uint64_t{end} - first;
  // Accepts whole matrices only: first 0x1000 and end 0x1080 give 128 bytes, two matrices. A range
  // that fails here goes to the guest without the native pass being tried.
  if (first == 0 || end <= first || extent % kMatrixBytes != 0 || extent > kMaxPoseBytes) return call.CallOriginal();

  if (instance > 0xFFFFFFF8u) throw std::runtime_error("guest shader reference overflow");
  // Kept in the motion state so that a changed instance restarts its history.
  const std::uint32_t words[2] = {ReadWord(reader, instance), ReadWord(reader, instance + 4)};
  const std::uint8_t* bytes = reader.Bytes(first, extent);
  std::vector<NativePoseMatrix> source(static_cast<std::size_t>(extent / kMatrixBytes));
  for (std::size_t i = 0; i < source.size(); ++i) {
    for (std::size_t j = 0; j < 16; ++j) source[i][j] = std::bit_cast<float>(kuv::LoadBE32(bytes + 64 * i + 4 * j));
  }
  // The address of the first matrix is the key, both in the motion map and in the override that
  // the writer hooks compare with r5.
  const MotionSample sample = BlendUnderMotionMutex(ProcessModelMotionMap(), thread, first, vector, words, source);

  if (allowed && TryNativeModelPass(ctx, base, &sample.blended, true, sample.render_dependent)) {
    return call.MarkGuestVisible();
  }
  // Declared after `sample`, so it is destroyed first and the override is gone before the poses it
  // points to.
  const MotionOverrideScope scope(NativeModelMotionOverride{first, &sample.blended});
  call.CallOriginal();
}

void ModelRender(PPCContext& ctx, std::uint8_t* base) {
  const HookTiming timing(kPhaseRenderModel);
  RunGuestOverride(g_model_render, ctx, base, &ModelRenderBody);
}

}  // namespace

// Returns true when the guest routine must not draw the model any more, false when the caller
// should still draw it. A pass that returns false without throwing stays enabled for later draws.
bool TryNativeModelPass(PPCContext& ctx, std::uint8_t* base, const std::vector<NativePoseMatrix>* poses,
                        bool interpolated, bool render_dependent) {
  if (g_pass_disabled.load(std::memory_order_acquire)) return false;
  try {
    return CurrentNativeModelPassEntry()(ctx, base, poses, interpolated, render_dependent);
  } catch (const NativeModelPassCommittedFailure& error) {
    // Recorded and partly applied: drawing it again would draw it twice.
    Disable(error.what());
    return true;
  } catch (const std::exception& error) {
    // Not marked as committed, so the guest routine can still make this draw; only later native
    // passes are given up.
    Disable(error.what());
    return false;
  }
}

std::uint64_t NativePaletteWriteRefusalsForTest() { return g_palette_refusals.load(std::memory_order_relaxed); }

bool InstallModelRenderOverrides() {
  const std::pair<GuestOverride*, PPCFunc*> overrides[] = {
      {&g_model_render, &ModelRender},
      {&g_palette_writer, &PaletteWriter},
      {&g_matrix_writer, &MatrixWriter},
      {&g_palette_builder, &PaletteBuilder},
  };
  bool installed = true;
  // The install call stands left of `&&`, so the remaining overrides are still attempted after one
  // fails, and the result is true only if all succeed.
  for (const auto& [site, host] : overrides) installed = InstallGuestOverride(*site, host) && installed;
  return installed;
}

void ResetModelRenderOverridesForTest() {
  // Re-arms the native pass and clears the refusal count; installed overrides stay in place.
  g_pass_disabled.store(false, std::memory_order_release);
  g_palette_refusals.store(0, std::memory_order_relaxed);
}

}  // namespace qel::native
