#include "native_graphics/hooks/draw/material_activation_override.h"

#include <atomic>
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
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_activation{"sub_821B8E48", kGuestMaterialActivation};

constexpr int kPhaseActivationOriginal = 0;
constexpr int kPhaseActivationNative = 1;


void Observe(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  if (!NativeGateEnabled(NativeGate::kShaderBridge)) return;
  HookTiming timing(kPhaseActivationNative);
  if (const NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
      group != nullptr && group->materialHandoffPending && group->guestMaterial == material) {
    return;
  }
  const bool published = FLAGS_qel_native_scene_activation_owned_storage_() &&
                         (FLAGS_qel_native_scene_material_owned_storage_() ||
                          NativeGateEnabled(NativeGate::kSceneMaterialOwned)) &&
                         !FLAGS_qel_native_scene_material_audit_storage_();
  if (published && ObservePublishedActivation(material)) return;
  ObserveActivation(reader, material, device);
}

std::atomic<std::uint64_t> g_state_checked{0};
std::atomic<std::uint64_t> g_state_mismatches{0};
std::atomic<std::uint64_t> g_sampler_checked{0};
std::atomic<std::uint64_t> g_sampler_mismatches{0};
std::atomic<std::uint64_t> g_native_failures{0};

constexpr std::string_view kUndecodedState = "native material state override is not decoded: ";

// True the first time a text is seen, while fewer than 64 are held.
bool FirstOfText(const char* text) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  if (seen.size() >= 64) return false;
  return seen.emplace(text).second;
}

bool FirstTenThenPowersOfTwo(std::uint64_t count) { return count <= 10 || std::has_single_bit(count); }
bool Shown(std::uint64_t count) { return count < 5 || count % 100000 == 0; }

std::uint32_t Word(const GuestReader& reader, std::uint32_t address, std::uint64_t offset) {
  return ReadGuestU32(reader, NativeGuestOffset(address, offset));
}

// The render state the material's state items leave on the device.
NativeMaterialRenderState PredictState(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  NativeMaterialRenderState state = ReadNativeMaterialRenderState(reader, device);
  const std::uint32_t items = Word(reader, material, 96);
  const std::uint32_t count = Word(reader, material, 104);
  if (count > kNativeMaterialItemLimit) throw std::runtime_error("invalid native material state audit count");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t item = NativeGuestOffset(items, 8ull * i);
    const std::uint32_t offset = Word(reader, item, 0);
    const std::uint32_t producer = GuestRenderStateProducerFor(offset);
    if (Word(reader, device, 56ull + offset) != producer) {
      throw std::runtime_error("native material state setter identity changed");
    }
    DecodeNativeMaterialStateOverride(state, offset, Word(reader, item, 4));
  }
  return state;
}

// The sampler item of a material texture as the audit predicts it: with a
// bound texture the clamp and filter bits come from the texture's own
// fetch words 4 and 3.
NativeSamplerItem PredictedItem(const GuestReader& reader, const NativeTextureOperation& operation) {
  NativeSamplerItem item = operation.sampler;
  if (operation.texture != 0) {
    item.clamp = true;
    item.clamp_word = Word(reader, operation.texture, 44) & 0x3FC;
    item.filter_word = Word(reader, operation.texture, 40) & 0x80000000u;
  }
  return item;
}

using SamplerPrediction = std::map<std::uint32_t, NativeSamplerState>;

SamplerPrediction PredictSamplers(const GuestReader& reader, std::uint32_t material, std::uint32_t device) {
  const NativeActivationDevice device_block(reader, device);
  const GuestReadWindow<GuestReader> window(reader, material, kNativeMaterialRecordSize);
  NativeMaterialOperations operations;
  ReadNativeMaterialOperations(device_block, window, material, operations);
  SamplerPrediction expected;
  for (const NativeTextureOperation& operation : operations.textureOperations) {
    auto [slot, inserted] = expected.try_emplace(operation.slot);
    if (inserted) slot->second = ReadNativeMaterialSamplerState(reader, device, operation.slot);
    slot->second = ApplyNativeSamplerItem(slot->second, PredictedItem(reader, operation));
  }
  return expected;
}

void AuditState(const GuestReader& reader, std::uint32_t material, std::uint32_t device,
                const NativeMaterialRenderState& expected) {
  const NativeMaterialRenderState actual = ReadNativeMaterialRenderState(reader, device);
  if (!NativeRenderStateEquals(actual, expected)) {
    const std::uint64_t mismatches = g_state_mismatches.fetch_add(1) + 1;
    if (FirstTenThenPowersOfTwo(mismatches)) {
      const auto e = expected.Published();
      const auto a = actual.Published();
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
  for (const auto& [slot, state] : expected) {
    const std::array<std::uint32_t, 4> predicted{state.f0, state.f3, state.f4, state.f5};
    const std::array<std::uint32_t, 4> actual = ReadGuestSamplerFetchWords(reader, device, slot);
    if (NormalizeNativeSamplerWords(predicted) != NormalizeNativeSamplerWords(actual) ||
        (predicted[2] & 3) != (actual[2] & 3)) {
      const std::uint64_t mismatches = g_sampler_mismatches.fetch_add(1) + 1;
      if (FirstTenThenPowersOfTwo(mismatches)) {
        kuv::GetLogger("core")->error(
            "Native material sampler mismatch: material={:#x} slot={} expected={:#x}/{:#x}/{:#x}/{:#x} "
            "actual={:#x}/{:#x}/{:#x}/{:#x}",
            material, slot, predicted[0], predicted[1], predicted[2], predicted[3], actual[0], actual[1], actual[2],
            actual[3]);
      }
      continue;
    }
    const std::uint64_t checked = g_sampler_checked.fetch_add(1) + 1;
    if (Shown(checked)) {
      kuv::GetLogger("core")->info("Native material sampler audit: checked={} mismatches={}", checked,
                                   g_sampler_mismatches.load());
    }
  }
}

void Activate(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  std::uint8_t* base = call.base();
  const std::uint32_t material = ctx.r3.u32;
  const std::uint32_t device = ctx.r4.u32;
  const GuestReader reader(base);

  // Predictions read only; a failure here takes the guest path untouched.
  std::optional<NativeMaterialRenderState> expected_state;
  if (FLAGS_qel_native_material_state_audit_storage_()) expected_state = PredictState(reader, material, device);
  std::optional<SamplerPrediction> expected_samplers;
  if (FLAGS_qel_native_material_sampler_audit_storage_()) {
    expected_samplers = PredictSamplers(reader, material, device);
  }

  {
    HookTiming timing(kPhaseActivationOriginal);
    NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
    if (NativeMaterialActivationEnabled() && !(group != nullptr && group->incompatible)) {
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
        call.CallOriginal();
      }
    } else {
      if (group != nullptr) MarkCurrentGroupBoundary(kBoundaryMaterialActivation);
      call.CallOriginal();
    }
  }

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

MaterialActivationAuditCounts MaterialActivationAudits() {
  return {g_state_checked.load(), g_state_mismatches.load(), g_sampler_checked.load(), g_sampler_mismatches.load(),
          g_native_failures.load()};
}

void ResetMaterialActivationAuditsForTest() {
  g_state_checked = 0;
  g_state_mismatches = 0;
  g_sampler_checked = 0;
  g_sampler_mismatches = 0;
  g_native_failures = 0;
}

}  // namespace qel::native
