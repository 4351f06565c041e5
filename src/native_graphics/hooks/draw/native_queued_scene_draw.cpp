/*
 * Turns one visible draw of a static-world group into a queued native instance, or falls back to
 * recording it at once. DrawQueuedSceneGroupDrawLocked wraps QueueDraw, which takes the material
 * from the live shader bindings, from the group's published program, or from both when the audit
 * compares them. The draw is then observed in the retained store and its instance appended to the
 * group. The group carries one camera, viewport, scissor and target for its queued instances, so a
 * change flushes them before the new state is stored. Failures travel as exceptions to the
 * wrapper, which flushes the group and runs the draw's own recording.
 */
#include "native_graphics/hooks/draw/native_queued_scene_draw.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/system/xthread.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/native_animation_producers.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/hooks/draw/native_published_static_instances.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/native_queued_scene_draws.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

NativeQueuedSceneDrawCounters g_counters;
std::uint64_t g_queued_draws = 0;

// At most 32 distinct texts of one family, each logged the first time.
class DistinctTexts {
 public:
  bool First(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Once 32 texts are held, a new one is refused too and never logged, which bounds both the
    // memory and the log when texts carry varying details.
    if (seen_.size() >= 32) return false;
    return seen_.insert(text).second;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};
DistinctTexts& FallbackTexts() {
  static DistinctTexts texts;
  return texts;
}
// Kept apart from the fallback texts so that neither family uses up the other's 32 places. An
// owned mismatch is rethrown and therefore offered to both.
DistinctTexts& MismatchTexts() {
  static DistinctTexts texts;
  return texts;
}

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

bool Owned() { return NativeGateEnabled(NativeGate::kSceneMaterialOwned); }
bool Audit() { return FLAGS_qel_native_scene_material_audit_storage_(); }

// The view, projection and view-projection floats of a capture, in order.
std::array<float, 48> CameraOf(const NativeSceneView& view) {
  std::array<float, 48> camera{};
  // Each matrix is 64 bytes, 16 floats, so the three start at floats 0, 16 and 32 of the 48.
  std::memcpy(camera.data(), view.view.data(), 64);
  std::memcpy(camera.data() + 16, view.projection.data(), 64);
  std::memcpy(camera.data() + 32, view.view_projection.data(), 64);
  return camera;
}

template <std::size_t N>
bool FloatsEqual(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    // Written as a negated equality so that a NaN counts as different, even from itself, while 0.0
    // and -0.0 count as equal. A camera holding a NaN thus flushes the queued instances before
    // each further draw.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool ViewportsEqual(const NativeViewport& a, const NativeViewport& b) {
  const NativeBackendViewport& x = a.viewport;
  const NativeBackendViewport& y = b.viewport;
  return x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height && x.min_depth == y.min_depth &&
         x.max_depth == y.max_depth && a.scissor.left == b.scissor.left && a.scissor.top == b.scissor.top &&
         a.scissor.right == b.scissor.right && a.scissor.bottom == b.scissor.bottom &&
         a.depth_inverted == b.depth_inverted;
}

bool TargetsEqual(const NativeTargetDescription& a, const NativeTargetDescription& b) {
  return a.target == b.target && a.present == b.present && a.auxiliary_reference == b.auxiliary_reference &&
         a.format == b.format && a.auxiliary_value == b.auxiliary_value && a.sample_count == b.sample_count &&
         a.width == b.width && a.height == b.height;
}

// The thread's published scene lifetime of the group's object.
NativeScenePartWorld RequireLifetime(Bridge& bridge, const NativeQueuedSceneGroup& group) {
  const auto sources = NativeSceneSourcesForPass(bridge);
  // A group without a current object skips the lookup and fails the same way as an object that has
  // no entry.
  const auto* entry = group.currentObject != 0 ? sources->sources.FindByKey(group.currentObject) : nullptr;
  if (entry == nullptr) throw std::runtime_error("queued instance has no audited scene lifetime");
  return ScenePartWorld(entry->first, entry->second);
}

NativeRetainedSceneStore& RetainedStore(Bridge& bridge) {
  if (!bridge.retained_scene) throw std::runtime_error("native retained scene is not open");
  return *bridge.retained_scene;
}

NativeSceneCapture CaptureVisible(Bridge& bridge, const NativeQueuedSceneGroup& group,
                                  const NativeQueuedSceneDraw& draw) {
  if (draw.vertex_bindings == nullptr || draw.pixel_bindings == nullptr) {
    throw std::runtime_error("queued draw has no shader bindings");
  }
  return CaptureNativeSceneMaterial(bridge.scene_backend, draw.pipeline, *draw.vertex_bindings, *draw.pixel_bindings,
                                    draw.blend_factor, group.currentMaterial, false);
}

// The owned material's world: the instance's published world, only when
// its world is nothing but one 4-register block at the program's world
// register that the device's constants cannot overlap.
void WriteOwnedWorld(const NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw,
                     const NativeScenePartWorld& part, NativeSceneCapture& bound) {
  const GuestReader reader(draw.memory);
  const NativeScenePublication* selection = ThisThreadSceneSelection();
  // The world address serves only to find the published instance; the matrix itself is read from
  // the parameter entry's address below.
  if (selection == nullptr || part.world_address == 0 || FindWorldMatrixBinding(bound) == nullptr ||
      !FindPublishedSceneInstance(*selection, part, part.world_address)) {
    throw std::runtime_error("owned native instance has no published world");
  }
  const std::optional<std::uint32_t> world_register = NativeProgramWorldRegister(*group.groupMaterial->program);
  std::vector<NativeInstanceVertexParameter> entries;
  if (world_register) ReadNativeSceneInstanceParameters(reader, part, part.key, entries);
  // With world register 8, a single entry of first register 8 and count 4 passes. A count of 8, or
  // a second entry, is refused, because this route writes one matrix and would lose the other
  // registers.
  if (!world_register || entries.size() != 1 || entries[0].count != 4 || entries[0].first_register != *world_register ||
      !NativeInstanceSourceOutsideConstants(draw.device, {entries[0].data, entries[0].first_register, 4})) {
    throw std::runtime_error("owned native instance has additional overrides");
  }
  WritePublishedWorldMatrix(bound, reader.Bytes(entries[0].data, 64));
}

// The detail of a material difference: the buffers' shape, the name of
// the first differing constant in the draw's binding sets, or the rest.
std::string DifferenceDetail(const NativeSceneMaterial& native, const NativeSceneMaterial& visible,
                             const NativeQueuedSceneDraw& draw) {
  const auto& a = native.constants();
  const auto& b = visible.constants();
  // The loops index both materials by the first one's sizes, so unequal shapes must return before
  // any word is read.
  if (a.size() != b.size()) return "constant buffer shape";
  std::uint32_t logged = 0;
  std::string first;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].bytes.size() != b[i].bytes.size()) return "constant buffer shape";
    for (std::size_t at = 0; at + 4 <= a[i].bytes.size(); at += 4) {
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      std::memcpy(&x, a[i].bytes.data() + at, 4);
      std::memcpy(&y, b[i].bytes.data() + at, 4);
      // The words are compared as bits, so 0.0 and -0.0 differ here although FloatsEqual takes
      // them as equal.
      if (x == y) continue;
      std::string name = "unnamed constant";
      const ShaderBindings* set = a[i].stage == 0 ? draw.vertex_bindings : draw.pixel_bindings;
      if (set != nullptr) {
        for (const auto& [constant_name, constant] : set->Constants()) {
          // A constant at offset 16 with size 64 covers bytes 16 to 79, so a difference at byte 76
          // gets its name and one at byte 80 does not. The sum is widened to 64 bits so that a
          // large offset cannot wrap round.
          if (constant.buffer == a[i].slot && at >= constant.offset && at < std::uint64_t{constant.offset} + constant.size) {
            name = constant_name;
            break;
          }
        }
      }
      // The count rises for each differing word across all buffers, but only the first 16 are
      // logged; the returned name is that of the first difference.
      if (logged++ < 16) {
        Core().info("Native scene constant difference: name={} stage={} slot={} byte={} native={:#x} visible={:#x}",
                    name, a[i].stage, a[i].slot, at, x, y);
      }
      if (first.empty()) first = name;
    }
  }
  // No differing word was found, so the inequality lies outside the constants that were compared.
  return first.empty() ? "pipeline/resources" : first;
}

// The producer's values into the group's animation entries.
void ApplyProducerAnimation(NativeQueuedSceneGroup& group, const NativeScenePassAnimation& animation) {
  // The values go into the group itself, not a copy, so they stay there after the audit that
  // applied them.
  for (NativeMaterialConstantRecord& constant : group.passConstants) {
    if (IsNativePassAnimationConstant(constant)) ApplyNativePassAnimationConstant(animation, constant);
  }
}

// What the audit knew of the animation when the bindings still differed:
// the pass's producer against the owner's latest, and the thread's
// producers.
void LogAnimationTiming(const NativeQueuedSceneGroup& group, const NativeAnimationProducerRecord& producers) {
  // Without a selected producer a default one stands in, so the line is still logged, with that
  // default's owner and values.
  const NativeAnimationProducer selected = group.selectedAnimation.value_or(NativeAnimationProducer{});
  const NativeAnimationProducer* latest = producers.Latest(selected.owner);
  const NativeAnimationProducer shown = latest != nullptr ? *latest : NativeAnimationProducer{};
  Core().info(
      "Native animation timing: owner={:#x} selected_water={:#x} latest_water={:#x} selected_counter={} "
      "latest_counter={} same_generation={}",
      selected.owner, selected.animation.water_time, shown.animation.water_time, selected.counter, shown.counter,
      latest != nullptr && latest->counter == selected.counter);
  std::size_t logged = 0;
  for (const NativeAnimationProducer& producer : producers.Recent()) {
    if (logged++ == 4) break;
    Core().info("Native animation producer: owner={:#x} water={:#x} counter={}", producer.owner,
                producer.animation.water_time, producer.counter);
  }
}

void LogComparison() {
  // Each audit raises exactly one of these four counters, so the sum is the number of audits: the
  // first four are logged, then each ten-thousandth.
  const std::uint64_t sum = g_counters.checked + g_counters.mismatched + g_counters.missing +
                            g_counters.animation_generation_differences;
  if (sum < 5 || sum % 10000 == 0) {
    Core().info("Native scene material comparison: checked={} mismatched={} missing={} animation_generation_differences={}",
                g_counters.checked, g_counters.mismatched, g_counters.missing,
                g_counters.animation_generation_differences);
  }
}

}  // namespace

NativeQueuedSceneGroup* QueuedSceneGroupForCaller(std::uint32_t caller) {
  return caller == kQueuedGroupDrawSite ? CurrentQueuedSceneGroup() : nullptr;
}

// This is the one combination in which QueueDraw never captures the live bindings: with the audit
// off, an owned draw is built from published data alone.
bool QueuedSceneDrawUsesSceneRecorder() { return Owned() && !Audit(); }

NativeSceneCapture BindPublishedSceneMaterial(Bridge& bridge, const NativeQueuedSceneGroup& group,
                                              const NativeQueuedSceneDraw& draw,
                                              const NativeTargetDescription& target) {
  // These checks run before the program is dereferenced. They are the same three the audit uses to
  // count a publication as missing.
  if (!group.groupMaterial || !group.groupMaterial->program || !group.materialInputsReady) {
    throw std::runtime_error("native material publication or pass missing");
  }
  const NativeSceneMaterialProgram& program = *group.groupMaterial->program;
  // A program published for another shader pair would bind constants laid out for different
  // shaders, so the draw is refused.
  if (program.vertex_shader != draw.vertex_shader || program.pixel_shader != draw.pixel_shader) {
    throw std::runtime_error("published shader pair differs from visible group");
  }
  if (target.target == nullptr) throw std::runtime_error("native material pass has no color target");
  if (draw.mesh == nullptr) throw std::runtime_error("queued draw has no mesh");
  NativeRetainedSceneStore& store = RetainedStore(bridge);
  const auto geometry = CreateNativeRetainedDraw(store, bridge.scene_backend, *draw.mesh, draw.start, draw.count,
                                                 draw.base);
  const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(store, group, *geometry);
  // Only material and view are filled. The world is left at its default, and an owned caller must
  // run WriteOwnedWorld after each bind.
  NativeSceneCapture capture;
  capture.material = bound.material;
  capture.view = bound.view;
  return capture;
}

bool NativeQueuedPassStateDiffers(const NativeQueuedSceneGroup& group, const std::array<float, 48>& camera,
                                  const NativeViewport& viewport, bool scissor, const NativeTargetDescription& target) {
  // Without a stored pass state there is nothing to compare with, so the answer is that it
  // differs; QueueDraw flushes on that only when instances are queued.
  if (!group.passStateValid) return true;
  return !FloatsEqual(group.passCamera, camera) || !ViewportsEqual(group.passViewport, viewport) ||
         group.passScissor != scissor || !TargetsEqual(group.passTarget, target);
}

NativeMaterialAuditMatch CompareAfterLatestProducer(const std::optional<NativeAnimationProducer>& selected,
                                                    const NativeAnimationProducerRecord& producers,
                                                    const std::function<bool()>& equal,
                                                    const std::function<void(const NativeAnimationProducer&)>& rebind) {
  // The equality test runs at most twice, with one rebind between. The rebind must change what the
  // test reads, as QueueDraw's does by replacing the bound capture that both callbacks share.
  if (equal()) return NativeMaterialAuditMatch::kFirst;
  const std::optional<NativeAnimationProducer> newer =
      selected ? NewerAnimationProducer(producers, *selected) : std::nullopt;
  if (!newer) return NativeMaterialAuditMatch::kDiffers;
  rebind(*newer);
  return equal() ? NativeMaterialAuditMatch::kAfterNewerProducer : NativeMaterialAuditMatch::kDiffers;
}

bool NativeOwnedRejectLogged(std::uint64_t rejected) { return rejected <= 4 || rejected % 10000 == 0; }

namespace {

// Steps 1 to 8; throws for the fallback.
void QueueDraw(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw, bool owned) {
  // The lifetime is looked up first, so an object without one falls back before this function has
  // changed the group.
  const NativeScenePartWorld part = RequireLifetime(bridge, group);
  const bool audit = Audit();
  // This is the flag as it stood before this draw; the audit below sets the group's own. With the
  // audit off it counts as done, so an owned draw needs no visible capture.
  const bool audited = audit ? group.audited : true;
  const NativeTargetDescription target = DescribeCurrentTargetLocked(GuestTargetStateLocked(bridge));

  std::optional<NativeSceneCapture> visible;
  // An owned draw captures the live bindings only when it is about to be audited; a draw that is
  // not owned always does, since that capture is what it queues.
  if (!(owned && audited)) visible = CaptureVisible(bridge, group, draw);

  std::optional<NativeSceneCapture> bound;
  if (owned) {
    bound = BindPublishedSceneMaterial(bridge, group, draw, target);
    WriteOwnedWorld(group, draw, part, *bound);
  }

  if (audit && !group.audited) {
    // Set before the comparison, so a comparison that throws is not repeated for the next draw
    // while the flag stays set.
    group.audited = true;
    try {
      // Only a draw that is not owned can be counted as missing here: an owned one has already
      // failed the same checks in BindPublishedSceneMaterial.
      if (!group.groupMaterial || !group.groupMaterial->program || !group.materialInputsReady) {
        ++g_counters.missing;
      } else {
        if (!bound) bound = BindPublishedSceneMaterial(bridge, group, draw, target);
        const NativeAnimationProducerRecord& producers = ThisThreadAnimationProducers();
        const NativeMaterialAuditMatch match = CompareAfterLatestProducer(
            group.selectedAnimation, producers,
            [&] { return NativeSceneBindingsEqual(*bound->material, *visible->material); },
            [&](const NativeAnimationProducer& newer) {
              ApplyProducerAnimation(group, newer.animation);
              bound = BindPublishedSceneMaterial(bridge, group, draw, target);
              // The rebind replaced the whole capture, including its world, so the published world
              // has to be written again before the world comparison and the queueing.
              if (owned) WriteOwnedWorld(group, draw, part, *bound);
            });
        if (match == NativeMaterialAuditMatch::kDiffers) {
          const std::string detail = DifferenceDetail(*bound->material, *visible->material, draw);
          LogAnimationTiming(group, producers);
          throw std::runtime_error("pass-time material bindings differ: " + detail);
        }
        const bool after_producer = match == NativeMaterialAuditMatch::kAfterNewerProducer;
        // The bindings matched only with the newer producer's values, so the group's selection
        // moves to it. The old selection is known to be set, as this result cannot arise without
        // one.
        if (after_producer) group.selectedAnimation = NewerAnimationProducer(producers, *group.selectedAnimation);
        if (!FloatsEqual(CameraOf(bound->view), CameraOf(visible->view))) {
          throw std::runtime_error("pass-time camera differs from visible capture");
        }
        // A bound capture that is not owned never received a world, so comparing it would report a
        // false difference.
        if (owned && !FloatsEqual(bound->world, visible->world)) {
          throw std::runtime_error("published native world differs from visible capture");
        }
        if (after_producer) {
          ++g_counters.animation_generation_differences;
        } else {
          ++g_counters.checked;
        }
      }
    } catch (const std::exception& error) {
      ++g_counters.mismatched;
      if (MismatchTexts().First(error.what())) {
        Core().info("Native scene material comparison mismatch: {}", error.what());
      }
      // An owned draw would queue the very material that failed, so it is rethrown to the
      // fallback, and the comparison is logged here because the call after the block is skipped.
      // Otherwise the mismatch is only reported and the visible capture is queued as usual.
      if (owned) {
        LogComparison();
        throw;
      }
    }
    LogComparison();
  }

  NativeSceneCapture& chosen = owned ? *bound : *visible;
  if (owned) {
    ++g_counters.constructed;
    if (g_counters.constructed < 5 || g_counters.constructed % 10000 == 0) {
      Core().info(
          "Native scene owned materials: constructed={} rejected={} live_binding_bypasses={} (published constants, "
          "native pass inputs and published world)",
          g_counters.constructed, g_counters.rejected, g_counters.live_binding_bypasses);
    }
  }

  // Observations are counted only while none is pending. A queued draw sets the pending material
  // below and a fallback clears it, so a run of queued draws does not count each one.
  if (!group.pendingObservationMaterial) {
    ++g_counters.observations;
    if (chosen.material == group.currentMaterial) ++g_counters.unchanged_observations;
  }
  group.currentMaterial = chosen.material;
  if (draw.mesh == nullptr) throw std::runtime_error("queued draw has no mesh");
  NativeRetainedSceneStore& store = RetainedStore(bridge);
  NativeSceneMaterialRecord record{chosen.material, chosen.world};
  const std::uint64_t observation = ObserveNativeSceneDraw(store, part.source, bridge.scene_backend, *draw.mesh,
                                                           draw.start, draw.count, draw.base, record);

  const std::array<float, 48> camera = CameraOf(chosen.view);
  // The flush must come before the pass state is overwritten. With three instances queued with the
  // scissor off and a fourth draw with it on, the three are flushed under the old state and the
  // fourth is added under the new one.
  if (!group.instances.empty() && NativeQueuedPassStateDiffers(group, camera, draw.viewport, draw.scissor, target)) {
    FlushNativeQueuedSceneGroup(bridge, group);
  }
  group.passStateValid = true;
  group.passCamera = camera;
  group.passViewport = draw.viewport;
  group.passScissor = draw.scissor;
  group.passTarget = target;
  // The flush records the batch with the pass's camera and viewport.
  group.sceneView.view = chosen.view.view;
  group.sceneView.projection = chosen.view.projection;
  group.sceneView.view_projection = chosen.view.view_projection;
  group.sceneView.view_projection_engaged = chosen.view.view_projection_engaged;
  const NativeBackendViewport& v = draw.viewport.viewport;
  group.sceneView.viewport = {v.x, v.y, v.width, v.height, v.min_depth, v.max_depth};
  group.sceneView.scissor = {draw.viewport.scissor.left, draw.viewport.scissor.top, draw.viewport.scissor.right,
                             draw.viewport.scissor.bottom};
  group.sceneView.scissor_enable = draw.scissor;

  // The instance is made after the flush, so it joins the batch whose state was just stored.
  NativeSceneInstanceRef instance = ReuseCachedSceneInstance(bridge, observation);
  group.instances.push_back(instance);
  group.pendingObservationMaterial = instance->desc.material;
  // Taken from the queued instance rather than from the chosen capture, replacing the value set
  // earlier, so the next draw is compared with the material that is really in the batch.
  group.currentMaterial = instance->desc.material;
  group.retainedMaterial = instance->desc.material;
  group.reversed = draw.reversed;
  // The shader keys and the retained material are what CaptureQueuedSceneInstance reads for later
  // objects; without the material it declines them.
  group.vertexShaderKey = draw.vertex_shader;
  group.pixelShaderKey = draw.pixel_shader;
  ResetRecordedDrawBindings(bridge, group);
}

}  // namespace

bool DrawQueuedSceneGroupDrawLocked(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw) {
  const bool owned = Owned();
  try {
    QueueDraw(bridge, group, draw, owned);
    ++g_queued_draws;
    return true;
  } catch (const kuv::system::GuestThreadExit&) {
    // A guest thread's exit is not a failed draw: it passes through without being counted, flushed
    // or recorded.
    throw;
  } catch (const std::exception& error) {
    // Each failure is counted as a fallback, and as rejected too when the draw was owned. The
    // rejection line is limited by count, the fallback line by distinct text.
    ++g_counters.fallback;
    if (owned) {
      ++g_counters.rejected;
      if (NativeOwnedRejectLogged(g_counters.rejected)) {
        Core().info("Native scene owned material rejected: count={} reason={}", g_counters.rejected, error.what());
      }
    }
    if (FallbackTexts().First(error.what())) Core().info("Native scene queued fallback: {}", error.what());
  }
  // Cleared so that the next draw that gets as far as its material counts as a new observation.
  group.pendingObservationMaterial.reset();
  // A failure of the flush or the recording is the override's.
  FlushNativeQueuedSceneGroup(bridge, group);
  if (draw.record_now) draw.record_now();
  // False tells the caller that the draw was not queued, whether or not it supplied a recording to
  // run.
  return false;
}

void LogNativeSceneQueued(std::uint64_t submitted) {
  if (!NativeGateEnabled(NativeGate::kSceneQueued) || submitted % 100000 != 0) return;
  Core().info("Native scene queued: objects={} rendered={} draws={} fallback={}", SceneQueueCounters().instances,
              NativeQueuedGroupFlushes(), g_queued_draws, g_counters.fallback);
}

NativeQueuedSceneDrawCounters QueuedSceneDrawCountersForTest() { return g_counters; }
void ResetQueuedSceneDrawCountersForTest() {
  g_counters = {};
  g_queued_draws = 0;
  // The texts are cleared with the counters, so a message already logged is logged again after a
  // reset.
  FallbackTexts().Clear();
  MismatchTexts().Clear();
}

}  // namespace qel::native
