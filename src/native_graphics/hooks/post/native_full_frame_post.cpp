/*
 * Runs the whole post chain for one frame and reports failure as a false result.
 * RecordNativeFullFramePost wraps Post, which reads the guest's post inputs, builds a plan, checks
 * all it can, resolves the scene if asked and draws the plan through a BridgePostSink. Post holds
 * the bridge gate and mutex from before its checks until it returns, and the scene state,
 * registries and output surface are changed under them. The checks come before the scene is
 * resolved or closed, and that order must be kept.
 */
#include "native_graphics/hooks/post/native_full_frame_post.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <stdexcept>

#include "kuv/memory/memory.h"
#include "kuv/thread/thread_slot.h"
#include "kuv/system/kernel_state.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_post_memory.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/post/native_bridge_post_sink.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/post/native_post_inputs.h"
#include "native_graphics/post/native_post_plan.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/resources/native_sampler_translation.h"

namespace qel::native {
namespace {

// Byte offsets from the screen owner's guest address, read through Field.
constexpr std::uint32_t kScreenOwnerDevice = 0x08;
constexpr std::uint32_t kScreenOwnerHdrTexture = 0x68;
constexpr std::uint32_t kScreenOwnerOutput = 0x70;
constexpr std::uint32_t kOutputFormatA = 0x18280186;
constexpr std::uint32_t kOutputFormatB = 0x1A220186;
constexpr std::uint32_t kOutputSurfaceFormat = 28;  // R8G8B8A8_UNORM

// A failure is counted after the locks are gone, so the counts are atomic
// (the uninitialized count lives with the sink, under the locks).
std::atomic<std::uint64_t> g_frames{0};
std::atomic<std::uint64_t> g_failures{0};
std::atomic<std::uint64_t> g_history_held{0};
// Set only after the check has passed, so a failed check is repeated on the next post.
std::atomic<bool> g_assumptions_checked{false};

std::shared_ptr<spdlog::logger> Log() { return kuv::GetLogger("core"); }

// Lets through counts 1 to 8 and then every thousandth, so a failure repeated each frame does not
// flood the log. Callers pass the count after raising it.
bool Logged(std::uint64_t count) { return count < 9 || count % 1000 == 0; }

std::uint32_t Field(const GuestReader& reader, std::uint32_t base, std::uint32_t offset) {
  // Added in 64 bits so that a wrap is seen: 0xFFFFFFFC + 8 gives 0x100000004 and is refused
  // instead of reading address 4.
  if (std::uint64_t{base} + offset > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return ReadGuestU32(reader, base + offset);
}

// Logs each sampler's guest words as planned beside the native translation, which is made after
// the overrides are applied; the two can therefore differ when an override is active.
void LogSamplers(const NativePostPlan& plan) {
  const auto anisotropy = static_cast<std::uint32_t>(FLAGS_qel_native_anisotropic_filtering_storage_());
  for (const NativePostPass& pass : plan.passes) {
    for (const NativePostTechniqueSampler& sampler : pass.technique_samplers) {
      GuestSamplerKey key = sampler.key;
      ApplyGuestSamplerOverrides(key, anisotropy);
      std::string native;
      // A sampler that cannot be translated puts its error text in the log line, so logging does
      // not fail the frame.
      try {
        const NativeSamplerDesc desc = TranslateGuestSampler(key);
        native = fmt::format("filter={}/{}/{}, address={}/{}/{}, lod={}..{}, bias={}", desc.min_filter,
                             desc.mag_filter, desc.mip_filter, desc.address_u, desc.address_v, desc.address_w,
                             desc.min_lod, desc.max_lod, desc.mip_lod_bias);
      } catch (const std::exception& error) {
        native = error.what();
      }
      Log()->info("Native full-frame post sampler: pass={} ({}), name={}, slot={}, words={:#x},{:#x},{:#x},{:#x}, {}",
                  pass.index, PostPassKindName(pass.kind), sampler.name, sampler.slot, sampler.key[0], sampler.key[1],
                  sampler.key[2], sampler.key[3], native);
    }
  }
}

// The guest's output surface as the post supports it; its address.
std::uint32_t RequireOutputContract(Bridge& bridge, const GuestReader& reader, std::uint32_t owner,
                                    const NativeFullScene& scene) {
  // The surface must already be described in the registries, be single-sampled, match the scene's
  // render surface in size and have one of the two accepted formats. Otherwise this throws, while
  // the scene is still untouched.
  const std::uint32_t address = Field(reader, owner, kScreenOwnerOutput);
  const auto& descriptions = ResourcesLocked(bridge).registries.surface_descriptions;
  const auto found = descriptions.find(address);
  if (found == descriptions.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  const NativeSurfaceDescription& surface = found->second;
  if (surface.multisample != 0 || surface.width != scene.render_surface.Width() ||
      surface.height != scene.render_surface.Height() ||
      (surface.format != kOutputFormatA && surface.format != kOutputFormatB)) {
    throw std::runtime_error("unsupported ordinary output surface contract");
  }
  return address;
}

// Reuses the scene's output surface while its guest address is unchanged and it has no converted
// target; otherwise makes one of the render surface's size. The reference points into `scene` and
// ends with the next replacement.
NativeRenderSurface& EnsureOutputSurface(Bridge& bridge, std::uint32_t address, NativeFullScene& scene) {
  // A surface the direct frame made converts the scene's colour; the post
  // draws its own.
  if (!scene.output_surface || scene.output_surface_address != address || scene.output_surface->converted_target) {
    // Built completely before it replaces the old surface, so a failed creation leaves the old one
    // in place.
    NativeRenderSurface output(EnsureSceneBackendLocked(bridge), scene.render_surface.Width(),
                               scene.render_surface.Height(), kOutputSurfaceFormat, 1);
    scene.output_surface.emplace(std::move(output));
    scene.output_surface_address = address;
  }
  // Only this frame's post can define it.
  scene.output_surface->written = false;
  return *scene.output_surface;
}

// The plan the posts of this thread rebuild each frame, over the same
// storage.
NativePostPlan& ThisThreadPostPlan() {
  // One plan per thread, so rebuilding it does not disturb a plan in use on another thread.
  static kuv::thread::ThreadSlot<NativePostPlan> plan;
  return plan.Get();
}

// Does the work of one frame and either returns true or throws; the caller turns the exception
// into a false result. With `resolve_scene` false, the HDR texture must already have been
// resolved.
bool Post(std::uint8_t* guest_base, std::uint32_t post_owner, bool resolve_scene, bool hold_history) {
  // The shader bridge gate counts its own option as its bit.
  if (!NativeGateEnabled(NativeGate::kShaderBridge) || !NativeSeamDrawsEnabled()) {
    throw std::runtime_error("the full-frame post needs the shader bridge and recorded (seam) draws");
  }
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  // The reader takes both the base pointer and the kernel's memory, so the two must describe the
  // same guest memory.
  if (kernel == nullptr || kernel->memory() == nullptr || kernel->memory()->virtual_membase() != guest_base) {
    throw std::runtime_error("native bridge guest memory mismatch");
  }
  const GuestReader reader(guest_base, kernel->memory());
  const GuestPostMemory memory(reader);
  const std::uint32_t owner = ReadGuestU32(reader, kPostScreenOwnerWord);
  // The whole post, plan and sink included, holds the gate and the mutex.
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  // Everything the post can refuse is checked before the scene is resolved
  // or its owner closed: a post refused after that would leave the guest
  // finish stage it falls back to a changed scene state. First what only
  // reads the guest, then the scene, the output contract and the passes'
  // shaders.
  if (!g_assumptions_checked) {
    CheckPostGuestAssumptions(memory);
    g_assumptions_checked = true;
  }
  const PostToneConstants tone = ReadSharedToneConstants(memory);
  PostFinishInput input = ReadPostFinishInput(memory, post_owner, tone);
  if (auto failure = ValidatePostFinishInput(input)) throw std::runtime_error("post finish input: " + *failure);
  NativePostPlan& plan = ThisThreadPostPlan();
  // Takes over `input`, which must not be read after this line; what later steps need is in
  // `plan`.
  PlanNativePostInto(std::move(input), tone, &memory, plan);
  const std::uint32_t device = Field(reader, owner, kScreenOwnerDevice);
  // Bit 0 clear means integer pixel centres. With the option on, a control word of 0 gives a shift
  // of 0.5 and a word of 1 gives none.
  const bool integer_centres = (ReadGuestVertexControl(reader, device) & 1) == 0;
  const float pixel_centre = FLAGS_qel_native_pixel_centers_storage_() && integer_centres ? 0.5f : 0.0f;
  const std::uint32_t hdr = Field(reader, owner, kScreenOwnerHdrTexture);

  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto record = scenes.scenes.find(owner);
  if (record == scenes.scenes.end()) {
    throw std::runtime_error(fmt::format("screen owner {:#x} has no native scene", owner));
  }
  NativeFullScene& scene = record->second;
  const std::uint32_t output = RequireOutputContract(bridge, reader, owner, scene);
  BridgePostSink sink(bridge, reader, owner, device, pixel_centre);
  // Every pass is checked before the first is drawn, so an unregistered shader in the last pass
  // does not leave a half-drawn chain.
  for (const NativePostPass& pass : plan.passes) sink.CheckShaders(pass);

  if (resolve_scene) {
    // From here on the scene state changes. The scene is closed only if it is this owner's;
    // another owner's open scene is left alone until the draws.
    if (scenes.open_owner == owner) {
      scenes.open_owner = 0;
      RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge));
    }
    const NativeSceneServices services = BridgeSceneServicesLocked(bridge);
    // A resolve service, when one is installed, replaces the plain resolve of the render surface.
    if (services.resolve_scene) {
      services.resolve_scene(reader, owner, scene);
    } else {
      ResolveNativeRenderSurface(SceneRecorderLocked(bridge), scene.render_surface);
    }
  }
  const auto& textures = ResourcesLocked(bridge).registries.textures;
  // Checked after the optional resolve, since that step may be what makes the texture valid.
  if (const auto found = textures.find(hdr); found == textures.end() || !found->second.valid) {
    throw std::runtime_error(fmt::format("HDR scene texture {:#x} is not resolved", hdr));
  }
  EnsureOutputSurface(bridge, output, scene);

  DrawNativePostPlan(sink, plan, hold_history);
  // Read only after drawing, when it is settled whether the sink allowed the history to be held.
  if (plan.history_held) ++g_history_held;
  // The frame count rises only on success, so the samplers are logged on the first post that draws
  // its plan to the end, even if earlier ones failed.
  if (g_frames == 0) LogSamplers(plan);

  // Leaves no colour target and no open scene, with this owner's output pending, whichever pass
  // came last.
  ResourcesLocked(bridge).registries.current_colour_target = 0;
  scenes.open_owner = 0;
  scenes.pending_output_owner = owner;
  RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge));

  if (Logged(++g_frames)) {
    // Taken while the locks are still held, because the uninitialized count is a plain integer.
    const NativeFullFramePostCounters counters = NativeFullFramePostCountersNow();
    Log()->info(
        "Native full-frame post: frames={}, draws={}, owner={:#x}, tone={},{},{}, uninitialized={}, failures={}, "
        "history_held={}",
        counters.frames, plan.passes.size(), owner, plan.tone.middle_gray[0], plan.tone.luminance_white[0],
        plan.tone.tone_map[0], counters.uninitialized, counters.failures, counters.history_held);
  }
  return true;
}

}  // namespace

// Turns exceptions from Post into a false result. Unwinding has released the gate and mutex before
// a handler runs, so counting and logging happen outside them. `error` may be null and is left
// unchanged on success.
bool RecordNativeFullFramePost(std::uint8_t* guest_base, std::uint32_t post_owner, bool resolve_scene,
                               std::string* error, bool hold_history) {
  try {
    return Post(guest_base, post_owner, resolve_scene, hold_history);
  } catch (const std::exception& failure) {
    try {
      const std::uint64_t failures = ++g_failures;
      if (Logged(failures)) Log()->error("Native full-frame post: {} (failures={})", failure.what(), failures);
      if (error != nullptr) *error = failure.what();
    } catch (...) {
      // Logging failed; the result still reports the failure.
    }
    return false;
  } catch (...) {
    ++g_failures;
    if (error != nullptr) *error = "native full-frame post failed";
    return false;
  }
}

// Three of the counts are atomic, but the uninitialized one belongs to the sink and is guarded by
// the bridge locks, so the caller should hold them. The values are loaded one by one and are not a
// single snapshot.
NativeFullFramePostCounters NativeFullFramePostCountersNow() {
  return {g_frames.load(), g_failures.load(), NativePostUninitializedDrawsLocked(), g_history_held.load()};
}

}  // namespace qel::native
