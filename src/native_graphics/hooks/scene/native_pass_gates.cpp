/*
 * Turns option values into a verdict on two passes by walking requirements in a fixed order and
 * stopping at the first that is off. The functions taking options and a mask depend on their
 * arguments alone, while the others gather the current values, pass them down and act on the name
 * that comes back. A null name means nothing is missing. The shared state is a pair of atomic
 * flags, which keep a gate asked repeatedly from filling the log.
 */
#include "native_graphics/hooks/scene/native_pass_gates.h"

#include <atomic>

#include "native_graphics/hooks/scene/scene_hooks_log.h"

namespace qel::native {
namespace {

// The name is a string literal, so the pointer handed back to callers stays valid for the whole
// run and needs no freeing.
struct SceneOption {
  NativeGate gate;
  const char* name;
};
// The order in which the first missing one is named.
constexpr SceneOption kSceneOptions[] = {
    {NativeGate::kFrameDispatch, "qel_native_frame_dispatch"},
    {NativeGate::kSceneTree, "qel_native_scene_tree"},
    {NativeGate::kSceneTreePublished, "qel_native_scene_tree_published"},
    {NativeGate::kSceneQueued, "qel_native_scene_queued"},
    {NativeGate::kSceneVisibility, "qel_native_scene_visibility"},
    {NativeGate::kSceneSourcesOwned, "qel_native_scene_sources_owned"},
    {NativeGate::kSceneMembershipOwned, "qel_native_scene_membership_owned"},
    {NativeGate::kSceneSelectionOwned, "qel_native_scene_selection_owned"},
    {NativeGate::kSceneCameraOwned, "qel_native_scene_camera_owned"},
    {NativeGate::kSceneGeometryOwned, "qel_native_scene_geometry_owned"},
    {NativeGate::kSceneMaterialOwned, "qel_native_scene_material_owned"},
    {NativeGate::kScenePreload, "qel_native_scene_preload"},
    {NativeGate::kSceneGroupOrder, "qel_native_scene_group_order"},
};

std::atomic<bool> g_static_world_reported{false};
std::atomic<bool> g_model_reported{false};

// Either source is enough: with options 0 and the gate's bit set in the mask the result is true.
bool On(NativeGateMask options, NativeGateMask mask, NativeGate gate) {
  return ((options | mask) & NativeGateBit(gate)) != 0;
}

// The gates' own option values now (bit i: gate i).
NativeGateMask OptionBits() {
  NativeGateMask bits = 0;
  for (std::size_t i = 0; i < kNativeGateCount; ++i) {
    if (NativeGateOption(static_cast<NativeGate>(i))) bits |= NativeGateMask{1} << i;
  }
  return bits;
}

// Logs once per gate; false either way.
bool ReportClosed(bool static_world, const char* missing) {
  std::atomic<bool>& reported = static_world ? g_static_world_reported : g_model_reported;
  // The exchange sets the flag and reads its old value in one step, so of several threads arriving
  // together one logs and the rest leave here.
  if (reported.exchange(true)) return false;
  if (static_world) {
    SceneHooksLog("NativeStaticWorldPassEnabled", spdlog::level::info,
                  "Native static world pass disabled: requires {} (original group traversal retained)", missing);
  } else {
    SceneHooksLog("NativeModelPassEnabled", spdlog::level::info,
                  "Native model pass disabled: requires {} (original model draws retained)", missing);
  }
  return false;
}

}  // namespace

const char* MissingNativeSceneOptionFor(NativeGateMask options, NativeGateMask mask) {
  for (const SceneOption& option : kSceneOptions) {
    if (!On(options, mask, option.gate)) return option.name;
  }
  return nullptr;
}

const char* MissingNativeStaticWorldOptionFor(NativeGateMask options, NativeGateMask mask) {
  return MissingNativeSceneOptionFor(options, mask);
}

const char* MissingNativeModelOptionFor(NativeGateMask options, NativeGateMask mask) {
  // The model pass's own two needs come before the scene options: with both model publication and
  // frame dispatch off, model publication is the one named.
  if (!On(options, mask, NativeGate::kModelPublication)) return "qel_native_model_publication";
  if (!On(options, mask, NativeGate::kShaderBridge)) return "qel_native_shader_bridge";
  return MissingNativeSceneOptionFor(options, mask);
}

const char* MissingNativeSceneOption() { return MissingNativeSceneOptionFor(OptionBits(), NativeFeatureGateMask()); }

bool NativeStaticWorldPassEnabled() {
  // A pass that is itself switched off ends here silently, leaving its one report unspent for when
  // it is switched on.
  if (!NativeGateEnabled(NativeGate::kStaticWorldPass)) return false;
  const char* missing = MissingNativeStaticWorldOptionFor(OptionBits(), NativeFeatureGateMask());
  // ReportClosed runs only when a name came back, and its false becomes the verdict.
  return missing == nullptr || ReportClosed(true, missing);
}

bool NativeModelPassEnabled() {
  if (!NativeGateEnabled(NativeGate::kModelPass)) return false;
  const char* missing = MissingNativeModelOptionFor(OptionBits(), NativeFeatureGateMask());
  return missing == nullptr || ReportClosed(false, missing);
}

void ResetNativePassGateReportsForTest() {
  g_static_world_reported = false;
  g_model_reported = false;
}

}  // namespace qel::native
