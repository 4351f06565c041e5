/*
 * Activates a material natively or through the translated routine, then checks the result and
 * passes it to the native mirror. Activate fixes the order: the optional audits predict the
 * device's state before anything changes it, the activation runs, the device is read again and
 * compared, and Observe comes last. A native activation that throws is followed by the translated
 * one, and failures in the audits or in Observe are only reported. The audit and failure totals
 * are atomics shared by all threads.
 */
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/material_activation_override.h"

#include <atomic>
#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_published_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_activation{"sub_821B8E48", kGuestMaterialActivation};

constexpr int kPhaseActivationOriginal = 0;
constexpr int kPhaseActivationNative = 1;


// Records the activation for later draws by the cheapest route that applies: nothing when the gate
// is closed or the group will hand the material over itself, then the published data, then a
// reading of the guest's state.
void Observe(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  if (!NativeGateEnabled(NativeGate::kShaderBridge)) return;
  HookTiming timing(kPhaseActivationNative);
  // Only the group's own material is skipped; another material activated while the handoff is
  // pending is still observed.
  if (const NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
      group != nullptr && group->materialHandoff.activation_pending && group->guestMaterial == material) {
    return;
  }
  // The published route needs the activation option and one of the two material switches. The
  // material audit turns it off, so that ObserveActivation runs instead.
  const bool published = FLAGS_qel_native_scene_activation_owned_storage_() &&
                         (FLAGS_qel_native_scene_material_owned_storage_() ||
                          NativeGateEnabled(NativeGate::kSceneMaterialOwned)) &&
                         !FLAGS_qel_native_scene_material_audit_storage_();
  // A false answer is not an error; it falls through to ObserveActivation.
  if (published && ObservePublishedActivation(material)) return;
  ObserveActivation(reader, material, device);
}

// Counts matches only, since a mismatch returns before raising it. The number of audits is this
// plus the mismatches.
std::atomic<std::uint64_t> g_state_checked{0};
std::atomic<std::uint64_t> g_state_mismatches{0};
// Counted per sampler slot, not per activation, and again for matches only.
std::atomic<std::uint64_t> g_sampler_checked{0};
std::atomic<std::uint64_t> g_sampler_mismatches{0};
// Includes the declined activations whose log line is held back as a repeat.
std::atomic<std::uint64_t> g_native_failures{0};

// Compared with the start of the exception's text, so it must stay equal to the wording used where
// that exception is thrown.
constexpr std::string_view kUndecodedState = "native material state override is not decoded: ";

// True the first time a text is seen, while fewer than 64 are held.
bool FirstOfText(const char* text) {
  // Activations on different threads share the set, hence the lock.
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  // A full set answers false for every text, which bounds both the memory and the log.
  if (seen.size() >= 64) return false;
  return seen.emplace(text).second;
}

// Shows counts 1 to 10, then 16, 32, 64 and so on.
bool FirstTenThenPowersOfTwo(std::uint64_t count) { return count <= 10 || std::has_single_bit(count); }
// Counts start at 1, so this shows 1 to 4 and then each multiple of 100000.
bool Shown(std::uint64_t count) { return count < 5 || count % 100000 == 0; }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestU32(reader, NativeGuestOffset(address, offset));
}

// The render state the material's state items leave on the device.
NativeMaterialState PredictState(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  // Starts from the device's present state, because states the material does not name keep their
  // values. It must therefore run before the activation.
  NativeMaterialState state = ReadNativeMaterialStateVia(reader, device);
  const std::uint32_t items = Word(reader, material, 0x60);
  const std::uint32_t count = Word(reader, material, 0x68);
  // Bounds a count read from guest memory before the loop trusts it.
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("invalid native material state audit count");
  for (std::uint32_t i = 0; i < count; ++i) {
    // Items are 8 bytes, the state's offset and then its value, so item 3 lies at items + 24.
    const std::uint32_t item = NativeGuestOffset(items, 8ull * i);
    const std::uint32_t id = Word(reader, item, 0);
    const std::uint32_t value = Word(reader, item, 4);
    try {
      const std::uint32_t producer = GuestRenderStateProducerFor(id);
      // The device keeps a setter address per state at device + 56 + id; id 40 is read at device +
      // 96. If it is not the expected setter, the decoding below may not describe what the guest
      // would do.
      if (Word(reader, device, 56ull + id) != producer) {
        throw std::runtime_error("native material state setter identity changed");
      }
      state.DecodeNativeMaterialStateOverride(id, value);
    } catch (const std::exception& error) {
      kuv::GetLogger("core")->error("Native material state audit: material={:#x} offset={:#x} value={:#x}: {}",
                                    material, id, value, error.what());
      // Logged here, where offset and value are known, then passed on so that no half-made
      // prediction is compared.
      throw;
    }
  }
  return state;
}

// The sampler override a published texture node makes of its slot.
NativeMaterialSamplerOverride NodeOverride(const NativeMaterialTextureNode& node) {
  NativeMaterialSamplerOverride o = NativeDescriptorSamplerOverride(node.sampler_slot, node.descriptor);
  // Without a level range the texture fields stay as the descriptor's override left them.
  if (node.texture_level_range) {
    o.texture_bound = 1;
    o.texture_level_range = *node.texture_level_range;
    o.texture_word = node.texture_sign_word;
  }
  return o;
}

using SamplerPrediction = std::map<std::uint32_t, NativeMaterialSamplerState>;

SamplerPrediction PredictSamplers(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  // The shared pointer keeps the groups alive after the lock is released, so the nodes are read
  // without holding the bridge.
  std::shared_ptr<const NativeMaterialParameters::Groups> groups;
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    groups = FindPublishedNativeMaterialParameters(bridge, material);
  }
  SamplerPrediction expected;
  for (const NativeMaterialTextureNode& node : ReadNativeMaterialTextureNodes(reader, *groups)) {
    // Only the first node of a slot reads the device. Two nodes on slot 3 mean one read and two
    // overrides, the second applied on top of the first.
    auto [slot, inserted] = expected.try_emplace(node.sampler_slot);
    if (inserted) slot->second = ReadNativeMaterialSamplerState(reader, device, node.sampler_slot);
    std::array<std::uint32_t, 5> words;
    ApplyNativeSamplerOverride(words, slot->second, NodeOverride(node));
  }
  return expected;
}

// Compares the device after the activation with the prediction. A mismatch is only logged and
// counted, while the sampler audit also throws.
void AuditState(const GuestReader& reader, std::uint32_t material, std::uint32_t device,
                const NativeMaterialState& expected) {
  const NativeMaterialState actual = ReadNativeMaterialStateVia(reader, device);
  if (!NativeRenderStateEquals(actual, expected)) {
    const std::uint64_t mismatches = g_state_mismatches.fetch_add(1) + 1;
    if (FirstTenThenPowersOfTwo(mismatches)) {
      const NativeRenderWords e = expected.Words();
      const NativeRenderWords a = actual.Words();
      kuv::GetLogger("core")->error(
          "Native material state mismatch: material={:#x} expected={:#x}/{:#x}/{:#x}/{:#x}/{:#x}/{:#x} "
          "actual={:#x}/{:#x}/{:#x}/{:#x}/{:#x}/{:#x}",
          material, e[0], e[1], e[2], e[3], e[4], e[5], a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    return;
  }
  const std::uint64_t checked = g_state_checked.fetch_add(1) + 1;
  if (Shown(checked)) {
    kuv::GetLogger("core")->info("Native material state audit: checked={} mismatches={}", checked,
                                 g_state_mismatches.load());
  }
}

void AuditSamplers(const GuestReader& reader, std::uint32_t material, std::uint32_t device,
                   const SamplerPrediction& expected) {
  bool differs = false;
  for (const auto& [slot, state] : expected) {
    NativeMaterialSamplerState predicted = state;
    NativeMaterialSamplerState actual = ReadGuestPixelSamplerFetch(reader, device, slot);
    // Copied before the masking below, so the log shows the unmasked words.
    const std::array<std::uint32_t, 5> e = predicted.words;
    const std::array<std::uint32_t, 5> a = actual.words;
    MaskNativeSamplerEntry(predicted);
    MaskNativeSamplerEntry(actual);
    // Only the first four of the five words are compared, after both sides are masked alike.
    if (!std::equal(predicted.words.begin(), predicted.words.begin() + 4, actual.words.begin())) {
      differs = true;
      const std::uint64_t mismatches = g_sampler_mismatches.fetch_add(1) + 1;
      if (FirstTenThenPowersOfTwo(mismatches)) {
        kuv::GetLogger("core")->error(
            "Native material sampler mismatch: material={:#x} slot={} expected={:#x}/{:#x}/{:#x}/{:#x} "
            "actual={:#x}/{:#x}/{:#x}/{:#x}",
            material, slot, e[0], e[1], e[2], e[3], a[0], a[1], a[2], a[3]);
      }
      continue;
    }
    const std::uint64_t checked = g_sampler_checked.fetch_add(1) + 1;
    if (Shown(checked)) {
      kuv::GetLogger("core")->info("Native material sampler audit: checked={} mismatches={}", checked,
                                   g_sampler_mismatches.load());
    }
  }
  // Thrown after the loop, so that every slot is compared and counted first. Activate catches it
  // and reports it.
  if (differs) throw std::runtime_error("native material sampler program differs from guest activation");
}

void Activate(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  // Read up front, because either form of activation may change the registers and the audits still
  // need both values afterwards.
  const std::uint32_t material = ctx.r3.u32;
  const std::uint32_t device = ctx.r4.u32;
  const GuestReader reader(base);

  // Predictions read only; a failure here takes the guest path untouched.
  std::optional<NativeMaterialState> expected_state;
  if (FLAGS_qel_native_material_state_audit_storage_()) expected_state = PredictState(reader, material, device);
  std::optional<SamplerPrediction> expected_samplers;
  if (FLAGS_qel_native_material_sampler_audit_storage_()) {
    expected_samplers = PredictSamplers(reader, material, device);
  }

  {
    HookTiming timing(kPhaseActivationOriginal);
    NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
    // A group marked incompatible goes through the translated routine even while native activation
    // is enabled.
    if (NativeMaterialActivationEnabled() && !(group != nullptr && group->incompatible)) {
      // Marked before the first native store, as the native activation can stop partway with guest
      // words already written.
      call.MarkGuestVisible();
      try {
        ActivateNativeMaterial(ctx, base, material, device, true);
      } catch (const std::exception& error) {
        // The translated activation writes every word the native one may
        // have written, so the device ends as the guest leaves it.
        const std::uint64_t failures = g_native_failures.fetch_add(1) + 1;
        if (std::string_view(error.what()).starts_with(kUndecodedState)) {
          // A state the table lacks: said once per offset, not per frame.
          if (FirstOfText(error.what())) {
            kuv::GetLogger("core")->warn("Native material activation declined: material={:#x} error={} (translated "
                                         "activation runs)",
                                         material, error.what());
          }
        } else if (FirstTenThenPowersOfTwo(failures)) {
          kuv::GetLogger("core")->error(
              "Native material activation failed: material={:#x} device={:#x} error={} failures={} (translated "
              "activation runs)",
              material, device, error.what(), failures);
        }
        // The failed attempt may have left a pair for this device that the translated routine is
        // about to replace, so it is dropped first.
        ForgetPublishedNativeShaderPair(device);
        call.CallOriginal();
      }
    } else {
      // Tells the current group that an activation took place outside the native path; without a
      // group there is nothing to mark.
      if (group != nullptr) MarkCurrentGroupBoundary(kBoundaryMaterialActivation);
      ForgetPublishedNativeShaderPair(device);
      call.CallOriginal();
    }
  }

  // Kept apart from the block below, so a sampler mismatch, which throws, does not keep the
  // activation from being observed.
  try {
    if (expected_state) AuditState(reader, material, device, *expected_state);
    if (expected_samplers) AuditSamplers(reader, material, device, *expected_samplers);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(g_activation, error.what());
  }
  try {
    Observe(reader, material, device);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(g_activation, error.what());
  }
}

}  // namespace

void sub_821B8E48(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_activation, ctx, base, &Activate); }

bool InstallMaterialActivationOverride() { return InstallGuestOverride(g_activation, &sub_821B8E48); }

// Five separate loads, not one snapshot: the values can be out of step while activations are
// running.
MaterialActivationAuditCounts MaterialActivationAuditsForTest() {
  return {g_state_checked.load(), g_state_mismatches.load(), g_sampler_checked.load(), g_sampler_mismatches.load(),
          g_native_failures.load()};
}

// Leaves the texts held by FirstOfText, so a decline already logged in this process stays silent
// after a reset.
void ResetMaterialActivationAuditsForTest() {
  g_state_checked = 0;
  g_state_mismatches = 0;
  g_sampler_checked = 0;
  g_sampler_mismatches = 0;
  g_native_failures = 0;
}

}  // namespace qel::native
