/*
 * Captures one queued object as a retained scene instance without running the guest's draw.
 * CaptureQueuedSceneInstance first finds the group's vertex and pixel binding sets, then writes
 * the object's constants to the device and into those bindings, and only then captures the
 * material, since the capture reads what was just written. The captured world may be replaced by
 * the published one before the instance is resolved in the retained store. A false return hands
 * the object to the next step, while a store that is not open is an exception.
 */
#include "native_graphics/hooks/draw/native_queued_instance_capture.h"

#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_scene_source_readers.h"
#include "native_graphics/hooks/draw/instance_parameters_override.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "native_graphics/hooks/draw/native_published_static_instances.h"
#include "native_graphics/hooks/draw/native_queued_scene_draws.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_scene_observation.h"

namespace qel::native {
namespace {

NativeQueuedCaptureCounters g_counters;

// The group's registered shader sets; null when either is gone (the
// object then takes the next step, nothing written yet).
struct GroupBindings {
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
};
GroupBindings FindGroupBindings(Bridge& bridge, const NativeQueuedSceneGroup& group) {
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto vertex = registries.shaders.find(group.vertexShaderKey);
  const auto pixel = registries.shaders.find(group.pixelShaderKey);
  if (vertex == registries.shaders.end() || pixel == registries.shaders.end()) return {};
  RegisteredShader& v = vertex->second;
  ShaderBindings* vertex_set = group.alternateBindings ? v.reversed_bindings.get() : v.bindings.get();
  // The plain vertex set is required even when the group uses the reversed one, because the
  // capture later dereferences it to mirror the constants.
  if (vertex_set == nullptr || !v.bindings || !pixel->second.bindings) return {};
  return {vertex_set, pixel->second.bindings.get()};
}

}  // namespace

bool CaptureQueuedSceneInstance(NativeQueuedGroupCall& call, std::uint32_t object, NativeQueuedCaptureResult& result) {
  NativeQueuedSceneGroup& group = call.group;
  // The group needs an earlier native draw: its retained material and published geometry are the
  // templates for this capture, so a group without them declines here before anything is written.
  if (!group.retainedMaterial || !group.publishedGeometry || call.source_hint == nullptr) return false;
  Bridge& bridge = BridgeInstance();
  const GroupBindings sets = FindGroupBindings(bridge, group);
  if (sets.vertex == nullptr) return false;

  const NativeScenePartWorld part = ScenePartWorld(object, call.source_hint->second);
  std::vector<NativeInstanceVertexParameter> read;
  ReadNativeSceneInstanceParameters(call.reader, part, object, read);
  std::vector<NativeInstanceConstantCopy> entries;
  entries.reserve(read.size());
  for (const NativeInstanceVertexParameter& p : read) entries.push_back({p.data, p.first_register, p.count});

  // Device constants are written from here on, which is why the parameters were read and the
  // binding sets found first.
  WriteInstanceWorldConstants(bridge, call.reader, call.device, group);
  if (!CopyNativeInstanceConstantsToDevice(call.reader, call.device, entries)) return false;
  ApplyNativeInstanceParametersLocked(bridge, call.reader, object, call.device);
  // The reversed set is the one captured for such a group, so it has to be mirrored after the
  // object's parameters are applied and before the capture.
  if (group.alternateBindings) {
    RegisteredShader& shader = ResourcesLocked(bridge).registries.shaders.at(group.vertexShaderKey);
    sets.vertex->MirrorConstants(*shader.bindings);
  }

  // The retained material's draw identity: its back end, pipeline and
  // blend factor; the capture keeps it when only the matrices moved.
  const NativeSceneMaterialRef& retained = group.retainedMaterial;
  NativeSceneCapture capture = CaptureNativeSceneMaterial(retained->backend(), &retained->pipeline(), *sets.vertex,
                                                          *sets.pixel, retained->blend_factor(), retained, false);
  ++g_counters.captures;
  // This compares identity, not contents: it counts when the capture handed back the very material
  // it was given.
  if (capture.material == retained) ++g_counters.reused;

  // An object the scene publication holds takes its published world, as
  // the transform route does, from the guest bytes at its world address.
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  // An object failing any of these tests keeps the world captured from the bindings.
  if (selection != nullptr && part.world_address != 0 && FindWorldMatrixBinding(capture) != nullptr &&
      FindPublishedSceneInstance(*selection, part, part.world_address)) {
    WritePublishedWorldMatrix(capture, call.reader.Bytes(part.world_address, 64));
    ++g_counters.published_worlds;
  }

  if (!bridge.retained_scene) throw std::runtime_error("native retained scene is not open");
  NativeRetainedSceneStore& store = *bridge.retained_scene;
  // The record is built after the published world was written, so the instance is resolved with
  // the final world.
  NativeSceneMaterialRecord record{capture.material, capture.world};
  // The result is filled only here, so each decline or throw above leaves the caller's fields
  // untouched.
  result.instance =
      ReuseCachedSceneInstance(store, ResolveObservedSceneAssets(store, part.source, group.publishedGeometry->geometry,
                                                                 record));
  result.view = capture.view;
  // The counter is already raised, so captures 1 to 4 are logged, then 100000, 200000 and so on.
  if (g_counters.captures < 5 || g_counters.captures % 100000 == 0) {
    kuv::GetLogger("core")->info("Native queued scene capture: captures={} reused={} published_worlds={}",
                                 g_counters.captures, g_counters.reused, g_counters.published_worlds);
  }
  return true;
}

NativeQueuedCaptureCounters QueuedCaptureCountersForTest() { return g_counters; }

}  // namespace qel::native
