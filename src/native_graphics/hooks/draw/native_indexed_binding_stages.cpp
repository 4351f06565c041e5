/*
 * Connects the indexed draw override to the binding code: one stage picks the shader pair's
 * binding sets and keeps them for the thread, a later one turns the call into a
 * NativeIndexedDrawCall and records it. The request number ties the two together, so the recording
 * stage picks again when the kept choice belongs to another call. InstallIndexedBindingStages puts
 * both, with two probe stages, into the shared stage table.
 */
#include "native_graphics/hooks/draw/native_indexed_binding_stages.h"

#include <stdexcept>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_indexed_probe_dumps.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_indexed_mesh.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kDeviceWindowOffset = 0x400;
// The window runs from device + 0x400 up to device + 0x3080.
constexpr std::uint64_t kDeviceWindowSize = 0x2C80;

// The sets chosen in this thread's current call's setup.
struct ChosenSets {
  std::uint64_t request = 0;
  NativeIndexedBindingSets sets;
};
// In a thread slot: MinGW frees a thread_local's storage before its
// destructor runs, which crashed guest threads' exit under load.
ChosenSets& ThisThreadChosen() {
  static kuv::thread::ThreadSlot<ChosenSets> slot;
  return slot.Get();
}

// 0 for a shader that is not registered.
std::uint64_t SourceHash(Bridge& bridge, std::uint32_t shader) {
  const auto& shaders = ResourcesLocked(bridge).registries.shaders;
  const auto found = shaders.find(shader);
  return found == shaders.end() ? 0 : found->second.source_hash;
}

}  // namespace

void IndexedChooseBindingsStage(Bridge& bridge, NativeIndexedCall& call) {
  ChosenSets& t_chosen = ThisThreadChosen();
  // The selection runs before the assignment, so if it throws the thread keeps its earlier choice
  // and request number.
  t_chosen = {call.request,
              SelectIndexedBindingSetsLocked(bridge, call.vertex_shader, call.pixel_shader, call.input.reversed)};
  call.vertex_set = t_chosen.sets.vertex;
  call.pixel_set = t_chosen.sets.pixel;
  call.vertex_name = call.vertex_set->EntryName();
  call.pixel_name = call.pixel_set->EntryName();
  call.vertex_source = SourceHash(bridge, call.vertex_shader);
  call.pixel_source = SourceHash(bridge, call.pixel_shader);
}

bool IndexedRecordStage(Bridge& bridge, NativeIndexedCall& call) {
  if (call.reader == nullptr || call.mesh == nullptr) throw std::runtime_error("indexed draw has no validated mesh");
  ChosenSets& t_chosen = ThisThreadChosen();
  if (t_chosen.request != call.request || t_chosen.sets.vertex == nullptr) IndexedChooseBindingsStage(bridge, call);
  const std::uint32_t device = call.args.device;
  // The largest device address whose + 0x400 still fits 32 bits: 0xFFFFFBFF + 0x400 = 0xFFFFFFFF.
  if (device > 0xFFFFFBFFu) throw std::runtime_error("guest shader reference overflow");
  const NativeSceneCpuWindow<GuestReader> window(*call.reader, device + kDeviceWindowOffset, kDeviceWindowSize);
  // The geometry stage's mesh, validated for this range.
  auto* mesh = static_cast<NativeIndexedMesh*>(const_cast<void*>(call.mesh));
  NativeIndexedDrawCall draw;
  draw.device = device;
  draw.caller = call.args.caller;
  draw.first = call.args.first;
  draw.count = call.args.count;
  // The base is signed from here on: 0xFFFFFFFF becomes -1.
  draw.base = static_cast<std::int32_t>(call.args.base);
  draw.vertex_buffer = call.input.vertex_buffer;
  draw.index_buffer = call.input.index_buffer;
  draw.declaration = call.input.declaration;
  draw.vertex_shader = call.vertex_shader;
  draw.pixel_shader = call.pixel_shader;
  draw.viewport = call.input.viewport;
  // Must agree with the flag the sets were chosen by, since the binding code takes the depth
  // direction from the viewport.
  draw.viewport.depth_inverted = call.input.reversed;
  draw.sets = t_chosen.sets;
  draw.mesh = mesh;
  // The geometry stage's prepared path leaves the range in the mesh's cached draw.
  draw.cached_draw = call.cached_draw && mesh->FindCachedDraw(draw.first, draw.count, draw.base) != nullptr;
  draw.request_count = call.request;
  NativeIndexedDrawOutcome outcome;
  if (auto* probe = IndexedDrawStages().clip_probe) {
    // The key and path are the outcome's by the time the probe runs.
    draw.clip_probe = [&bridge, &call, &outcome, probe] {
      call.render_state = outcome.render_state;
      call.seam = outcome.seam;
      probe(bridge, call);
    };
  }
  const bool submitted = BindAndRecordIndexedDrawLocked(bridge, window, draw, &outcome);
  // The probe does not run for a seam draw or when none is installed, so the outcome is copied
  // here too.
  call.render_state = outcome.render_state;
  call.seam = outcome.seam;
  return submitted;
}

void InstallIndexedBindingStages() {
  NativeIndexedDrawStages& stages = IndexedDrawStages();
  stages.choose_bindings = &IndexedChooseBindingsStage;
  stages.record = &IndexedRecordStage;
  stages.clip_probe = &IndexedClipProbeStage;
  stages.invalid_colour_dump = &IndexedInvalidColourDumpStage;
}

}  // namespace qel::native
