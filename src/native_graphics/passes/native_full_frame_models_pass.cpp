/*
 * Records the models of one view: it turns guest memory and the frame's registry snapshot into a
 * camera, a pass record and a set of sources, runs the models builder on them, and publishes what
 * comes back. Opaque batches stay in the published frame, while sorted batches become blended
 * items that leave through the shared record, where the instance list and record count are also
 * put. The environment object supplies everything that depends on the host, such as targets,
 * locks, census and logging. Guest reads go through one bounds-checked helper that throws, and
 * only the gather order has its failure contained here. The source memo and the builder live as
 * long as the pass, so their caches carry over from view to view.
 */
#include "native_graphics/passes/native_full_frame_models_pass.h"

#include <fmt/format.h>

#include <bit>
#include <exception>
#include <stdexcept>
#include <utility>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_camera_matrix.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_render_registry.h"
#include "native_graphics/passes/guest_list_walks.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Reads one big-endian guest word into host order. The address is 64 bits wide so that callers can
// widen before adding an offset: 0xFFFFFFF8 + 16 arrives as 0x100000008 and throws, where a 32-bit
// sum would wrap to 8 and read the wrong word. 0xFFFFFFFC is the last address with four bytes left
// below the 32-bit limit.
std::uint32_t Word(const GuestReader& reader, std::uint64_t address) {
  if (address > 0xFFFFFFFCull) Overflow();
  return kuv::LoadBE32(reader.Bytes(static_cast<std::uint32_t>(address), 4));
}

// Holds what must survive between calls of Record: counters, builder caches, the source memo and
// the logging count. The counters and the builder are public because the accessor functions at the
// end reach them through a cast.
class NativeFullFrameModelsPass final : public NativeFramePass {
 public:
  NativeFullFrameModelsPass(const GuestReader& reader, std::shared_ptr<NativeFullFrameModelsShared> shared,
                            std::unique_ptr<NativeModelsPassEnvironment> env, NativeFullFrameModelsBuild build)
      : reader_(reader),
        shared_(std::move(shared)),
        memo_(16, 2048, 256, 8),
        env_(std::move(env)),
        build_(std::move(build)) {}

  const char* Name() const override { return "models"; }
  void Record(NativeFrameContext& context) override;

  NativeModelsPassCounters counters;
  NativeFullFrameModels models;
  NativeModelSourceMemo& memo() { return memo_; }

 private:
  void Statistics(const NativeFullFrameBuiltModels& built, const NativeFullFrameModelPass& pass,
                  std::uint64_t renderer_draws, const NativeEffectPassLocks& locks);
  void PreviousBounds(const NativeFullFrameBuiltModels& built, const NativeFullFrameModelCamera& camera,
                      std::uint64_t tick, float fraction);

  GuestReader reader_;
  std::shared_ptr<NativeFullFrameModelsShared> shared_;
  NativeModelSourceMemo memo_;
  std::unique_ptr<NativeModelsPassEnvironment> env_;
  NativeFullFrameModelsBuild build_;
  // Counts interpolated views, not all frames; PreviousBounds uses it alone to space out its log
  // lines.
  std::uint64_t previous_bounds_views_ = 0;
};

// Early exits count the view as empty and leave the shared results cleared. After that the order
// is fixed: pass record, targets, sources, build, split into opaque and blended, publish.
void NativeFullFrameModelsPass::Record(NativeFrameContext& context) {
  // Cleared before any return or throw, so a view that draws nothing cannot leave the previous
  // view's transparent items or instances for whoever reads the shared record next.
  shared_->transparent_frame.reset();
  shared_->instance_list.reset();
  shared_->record_count = 0;

  std::shared_ptr<const NativeRenderRegistrySnapshot> snapshot =
      context.frame != nullptr ? context.frame->registry : nullptr;
  // A snapshot that is not null also proves that context.frame is not null, which the later reads
  // of the frame rely on without testing it again.
  if (!snapshot || snapshot->entries.empty() || context.view == 0) {
    ++counters.empty;
    return;
  }

  NativeFullFrameModelCamera camera;
  camera.view = ReadNativeFullFrameCamera(reader_, context.view);
  // The word holds the bits of a float, so it is reinterpreted and not converted: 0x3F800000
  // becomes 1.0.
  camera.lod_scale = std::bit_cast<float>(Word(reader_, kGuestLodScaleAddress));
  camera.lod_bias = std::bit_cast<float>(Word(reader_, kGuestLodBiasAddress));

  // This runs before the scene and pass camera are tested, so broken objects that were collected
  // are updated even when the view is then counted as empty.
  for (const NativeRenderEntry* entry : CollectNativeFullFrameModelObjects(
           *snapshot, MakeNativeModelCullCamera(camera), {camera.lod_scale, camera.lod_bias})) {
    // 0xFFFFFD3C + 708 is exactly 2^32, so from this address on the field at +708 would lie
    // outside the guest's address space.
    if (entry->object >= 0xFFFFFD3Cu) Overflow();
    // The registration test comes first and short-circuits: an entry from the snapshot may have
    // gone since, and then its memory must not be read. The object's first word, its vtable, then
    // picks out the broken objects.
    if (!env_->StillRegistered(*entry) || Word(reader_, entry->object) != kGuestBrokenObjectVtable) continue;
    UpdateNativeBrokenObject(reader_, entry->object);
    ++counters.broken_objects;
  }

  if (context.scene == 0 || !env_->PassCamera(camera.pass)) {
    ++counters.empty;
    return;
  }
  // With exactly one keyed entry its key is passed on. The flag is what tells that the key is set,
  // since 0 is also the key's default.
  if (snapshot->keyed_entries.size() == 1) {
    camera.single_entry_key = (*snapshot->keyed_entries.begin()).first;
    camera.single_entry = true;
  }

  NativeFullFrameModelPass pass;
  pass.palette_capacity = ReadNativeGuestPaletteCapacity(reader_);
  pass.frame_tag = NativeFullFrameModelFrameTag(env_->FrameSlot(), env_->GlobalFrame());
  const NativeFrameIdentity& identity = context.frame->identity;
  // Filled by position, so the values must follow the field order of NativeFullFrameModelIdentity.
  // The blend travels as raw float bits.
  pass.frame_identity = {identity.identity, std::bit_cast<std::uint32_t>(identity.blend), identity.serial,
                         identity.interpolate, identity.reported};
  // A failed gather costs the view its order but not its models.
  if (context.owner != 0) {
    try {
      pass.gather_order = GatherNativeFullFrameOrder(reader_, context.owner, pass.gather_split);
    } catch (const std::exception& error) {
      pass.gather_order.clear();
      // The walk writes the split while it runs, so a throw halfway could leave a position that
      // points into a list that was never returned. Both go back to their defaults together.
      pass.gather_split = 0xFFFFFFFFu;
      env_->Declined("models gather order", error.what());
    }
  }
  pass.fresh = context.frame->tick_frame ? 1 : 0;
  pass.view_index = context.index;
  pass.guest_frames = env_->GuestFrames();
  // The callbacks below hold this raw pointer; the pass owns the environment, which therefore
  // outlives the call.
  NativeModelsPassEnvironment* env = env_.get();
  pass.shared_parameter = [env](const std::string& name) { return env->SharedParameter(name); };
  pass.census = env_->CensusOn();
  pass.motion_vectors = env_->MotionVectors();

  // One lock record goes through target description, the sources and publishing, and Statistics
  // logs its slice count and times.
  NativeEffectPassLocks locks;
  if (!env_->DescribeTargets(context, pass, locks)) {
    ++counters.empty;
    if (pass.census) env_->Census(NativeCoverageState::Uncovered, "pass:models", "no_targets", 1);
    return;
  }

  // Read once, so every source of this build follows the same reuse setting.
  const bool reuse = !env_->ReuseOff();
  // The source callbacks capture this object and the lock record by reference, so they are valid
  // only until Record returns and must not be stored by a builder.
  const NativeModelSourceServices services = env_->Services(locks, memo_.counters.probe_failures);
  NativeFullFrameModelSources sources;
  sources.group_material = [this, reuse, &services](std::uint32_t object) {
    return memo_.GroupMaterial(object, reuse, services);
  };
  sources.retained_draw = [this, reuse, &services](const NativeModelBatchLayout& layout, std::uint32_t object) {
    return memo_.RetainedDraw(layout, object, reuse, services);
  };
  sources.intern_material = [env, &locks](std::shared_ptr<const NativeSceneMaterial> material) {
    return env->Intern(std::move(material), locks);
  };
  sources.run_locked = [env, &locks](const std::function<void()>& work) {
    // An empty function is refused before RunLocked is entered, with the exception that calling it
    // would throw.
    if (!work) throw std::bad_function_call();
    env->RunLocked(work, locks);
  };
  sources.source_generation = [this, reuse, &services] { return memo_.SourceGeneration(reuse, services); };
  // Always set, so the builder never finds the capture empty. An environment that does not
  // override Capture answers with an exception instead.
  sources.capture = [env](const NativeModelCaptureRequest& request) { return env->Capture(request); };
  // Used only when the frame has a single set of animation values. With several, the first would
  // be an arbitrary pick, so the defaults stay.
  if (context.frame->animations && context.frame->animations->size() == 1) {
    sources.animation = context.frame->animations->begin()->second;
  }
  if (env_->AuditOn()) {
    sources.audit = [this, &services](const NativeModelBatchLayout& layout, std::uint32_t object,
                                      const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>,
                                                      std::shared_ptr<const NativeRetainedDraw>>& kept) {
      memo_.Audit(layout, object, kept, services);
    };
  }
  const NativeFullFrameModelPhaseCallback phase = [env](NativeFullFrameModelPhase value) {
    env->Phase(static_cast<int>(value));
  };
  NativeFullFrameBuiltModels built;
  try {
    // A replacement build function gets the same builder object and can therefore use the caches
    // it keeps between views.
    built = build_ ? build_(models, *snapshot, camera, pass, sources, phase)
                   : models.Build(*snapshot, camera, pass, sources, phase);
  } catch (...) {
    // -1 tells the environment that no build phase is running any more. It is sent on the throwing
    // path too, or the last phase reported would stay current.
    env_->Phase(-1);
    throw;
  }
  env_->Phase(-1);
  // A build without a frame gets an empty one, so the steps below can dereference it and the view
  // is still published, with nothing in it.
  std::shared_ptr<NativeFullFrameModelFrame> frame = built.frame ? built.frame
                                                                  : std::make_shared<NativeFullFrameModelFrame>();
  // The census takes the two lists once, as one batch: a bucket-zero
  // decline is at parity, since the guest never draws bucket zero either.
  if (pass.census) {
    const std::vector<NativeCoverageObservation> batch = NativeModelCoverageObservations(built);
    if (!batch.empty()) env_->CensusBatch(batch);
  }
  if (built.gather.interpolated != 0) PreviousBounds(built, camera, snapshot->tick, identity.blend);
  // The context's draws are replaced only when there are new ones; otherwise the field keeps what
  // it held.
  if (pass.motion_vectors && !built.velocity_draws.empty()) {
    context.velocity_draws = std::make_shared<const NativeMotionVelocityDraws>(std::move(built.velocity_draws));
  }
  // Sorted batches go to the transparent pass one item each, back to front.
  std::uint32_t sorted_sequence = 0;
  // Unsorted batches move into the frame as they are. Each sorted batch becomes an item with its
  // own small snapshot, marked blended so that the split below can find it.
  for (NativeFullFrameModelBatch& batch : built.batches) {
    if (batch.sorted == 0) {
      frame->batches.push_back(std::move(batch));
      continue;
    }
    NativeFullFrameModelItem& item = frame->items.emplace_back();
    auto snapshot_of = std::make_shared<NativeSceneSnapshot>();
    std::vector<std::pair<NativeSceneOrderKey, NativeSceneInstanceRef>> listed;
    listed.reserve(batch.instances.size());
    // The second part of the key is the position in the batch, which keeps the instances in their
    // given order: three instances get {0,0}, {0,1} and {0,2}.
    for (const NativeSceneInstanceRef& instance : batch.instances) listed.push_back({{0, listed.size()}, instance});
    snapshot_of->instances = NativeSceneInstanceList::FromVector(listed);
    item.snapshot = std::move(snapshot_of);
    item.blended = 1;
    item.bucket = batch.key;
    // Counts sorted batches only: opaque, sorted, sorted gives the two items sequences 0 and 1.
    item.sequence = sorted_sequence++;
  }
  // The unsorted batches have been moved from, so the list is no longer usable. Statistics needs
  // only the counters.
  built.batches.clear();

  auto blended = std::make_shared<NativeFullFrameModelFrame>();
  std::vector<NativeFullFrameModelItem> opaque;
  opaque.reserve(frame->items.size());
  // Both lists keep the relative order of the items, which the back-to-front sequence of the
  // blended ones depends on. Items the builder itself put in the frame are sorted out here by the
  // same flag.
  for (NativeFullFrameModelItem& item : frame->items) {
    (item.blended != 0 ? blended->items : opaque).push_back(std::move(item));
  }
  frame->items = std::move(opaque);

  std::uint64_t renderer_draws = 0;
  // The frame now holds opaque work only. Blended items and instances are shared only if
  // publishing succeeds; otherwise the shared pointers stay null from the reset at the top and the
  // view counts as stale.
  if (env_->Publish(context, frame, snapshot, renderer_draws, locks)) {
    if (!blended->items.empty()) shared_->transparent_frame = std::move(blended);
    if (!frame->instances.empty()) {
      // The instances are moved out, so the frame no longer holds them after this.
      shared_->instance_list =
          std::make_shared<const std::vector<std::shared_ptr<const NativeSceneInstance>>>(std::move(frame->instances));
    }
  } else {
    ++counters.stale;
    if (pass.census) env_->Census(NativeCoverageState::Uncovered, "pass:models", "stale", 1);
  }
  shared_->record_count = static_cast<std::uint32_t>(frame->records.size());
  // Stale views are counted here as well. The count is raised before the test, so views 1 to 4,
  // 1000, 2000 and so on are logged.
  ++counters.frames;
  if (counters.frames < 5 || counters.frames % 1000 == 0) Statistics(built, pass, renderer_draws, locks);
}

// The entries an interpolated view draws only because their previous
// bounds are in view: the first few views and every 1000th are logged.
void NativeFullFrameModelsPass::PreviousBounds(const NativeFullFrameBuiltModels& built,
                                               const NativeFullFrameModelCamera& camera, std::uint64_t tick,
                                               float fraction) {
  const std::uint64_t n = ++previous_bounds_views_;
  // Leaving here also saves the search through the gathered items for views that are not logged.
  if (n > 4 && n % 1000 != 0) return;
  for (const NativeModelKeptByPreviousBounds& kept :
       FindNativeModelsKeptByPreviousBounds(built.gather, MakeNativeModelCullCamera(camera))) {
    env_->Log(fmt::format("Native full frame models: kept by previous bounds: views={} object={:#010x} current={} "
                          "previous_view={:.2f},{:.2f},{:.2f} items={} drawn={} tick={} fraction={:.3f}",
                          n, kept.entry->object, static_cast<int>(kept.current), kept.previousView[0],
                          kept.previousView[1], kept.previousView[2], kept.items, built.counters.drawn, tick,
                          fraction));
  }
}

// Builds one log line in three appends and mixes scopes: `f` belongs to this build, `counters`
// runs over the life of the pass, the lock times cover this view, and the cache sizes are those at
// the moment of logging. Labels and arguments match by position, so a new field needs both in the
// same place.
void NativeFullFrameModelsPass::Statistics(const NativeFullFrameBuiltModels& built, const NativeFullFrameModelPass& pass,
                                           std::uint64_t renderer_draws, const NativeEffectPassLocks& locks) {
  const NativeFullFrameModelFrameCounters& f = built.counters;
  const NativeFullFrameModelsState& state = models.state();
  const NativeModelSourceCounters& m = memo_.counters;
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line),
                 "Native full frame models: frames={} empty={} stale={} entries={} opaque={} transparent={} "
                 "culled={}/{}/{} attachments={} no_attachment={} items={} drawn={} blended={} interpolate={} draws={} "
                 "renderer_draws={} resolves={} captures={} palettes={} cache_hits={} memo_hits={} reused={} ",
                 counters.frames, counters.empty, counters.stale, f.entries, f.opaque, f.transparent, f.culled[0],
                 f.culled[1], f.culled[2], f.attachments, f.no_attachment, f.items, f.drawn, f.blended,
                 pass.frame_identity.interpolate, f.draws, renderer_draws, f.resolves, f.captures, f.palettes,
                 f.cache_hits, f.memo_hits, f.reused);
  // The cached pair prints second_cache before first_cache, and states prints the keyed states
  // before the ordered ones.
  fmt::format_to(std::back_inserter(line),
                 "derived={} object_constants={} object_materials={}/{} carried={} calls={} unlisted={} gathered={} "
                 "pool_reseeds={} sourced={} providers={}/{} rows={}/{} sources={}/{} cached={}/{} states={}/{} "
                 "missing={}/{} failed={} broken_objects={} ",
                 f.derived, f.object_constants, f.object_materials[0], f.object_materials[1], f.carried, f.calls,
                 f.unlisted, pass.gather_order.size(), f.pool_reseeds, f.sourced, f.providers[0], f.providers[1],
                 f.rows[0], f.rows[1], f.sources[0], f.sources[1], state.second_cache.size(), state.first_cache.size(),
                 state.states.size(), state.ordered_states.size(), f.missing[0], f.missing[1], f.failed,
                 counters.broken_objects);
  // Lock times are kept in nanoseconds and printed in milliseconds: 2500000 is shown as 2.500.
  fmt::format_to(std::back_inserter(line),
                 "lock_slices={} lock_ms={:.3f} lock_longest_ms={:.3f} source_generation={} source_memo={} "
                 "source_validated={} source_advances={}/{}/{}/{} source_equivalents={} source_reuses={} "
                 "source_audits={}/{} source_probe_failures={}",
                 locks.slices, static_cast<double>(locks.total_ns) / 1e6, static_cast<double>(locks.longest_ns) / 1e6,
                 memo_.generation(), memo_.size(), m.validated, m.advances, m.advances_backend, m.advances_changed,
                 m.advances_pruned, m.equivalents, m.reuses, m.audits, m.audit_mismatches, m.probe_failures);
  env_->Log(fmt::to_string(line));
}

}  // namespace

// The default for environments that offer no capture. It throws instead of returning an empty
// record, which could pass for a captured row.
NativeModelCaptureRecord NativeModelsPassEnvironment::Capture(const NativeModelCaptureRequest&) {
  throw std::runtime_error("native full-frame model pass has no capture");
}

// Joins the declines of the gathering with those of the build, in that order and without merging
// duplicates. A kind other than Drawn or BucketZero falls through to Uncovered, so a newly added
// kind shows up as a gap until it is mapped here.
std::vector<NativeCoverageObservation> NativeModelCoverageObservations(const NativeFullFrameBuiltModels& built) {
  std::vector<NativeCoverageObservation> batch;
  batch.reserve(built.gather.declines.size() + built.declines.size());
  for (const std::vector<NativeModelDecline>* list : {&built.gather.declines, &built.declines}) {
    for (const NativeModelDecline& decline : *list) {
      NativeCoverageObservation note;
      note.state = decline.kind == NativeModelDeclineKind::Drawn        ? NativeCoverageState::Covered
                   : decline.kind == NativeModelDeclineKind::BucketZero ? NativeCoverageState::Parity
                                                                        : NativeCoverageState::Uncovered;
      note.vtable = decline.guestVtable;
      note.class_name = decline.className;
      note.reason = decline.reason;
      batch.push_back(note);
    }
  }
  return batch;
}

// Repacks the guest camera into the words the builder takes. Floats are carried as bits, so no
// value is changed by rounding or conversion.
NativeFullFrameViewCamera ReadNativeFullFrameCamera(const GuestReader& reader, std::uint32_t view) {
  const NativeGuestViewCamera guest = ReadGuestViewCamera(reader, view);
  NativeFullFrameViewCamera camera;
  // The blocks and the two words must fill the 104-byte block exactly, since the copy below has no
  // bounds check of its own.
  static_assert(sizeof(guest.blocks) + sizeof(guest.words) == sizeof(camera.block));
  for (std::size_t i = 0; i < camera.matrices.size(); ++i) camera.matrices[i] = std::bit_cast<std::uint32_t>(guest.view[i]);
  std::size_t at = 0;
  for (const std::array<std::uint32_t, 8>& block : guest.blocks) {
    for (const std::uint32_t word : block) camera.block[at++] = word;
  }
  // The block starts at +288 and its first 24 words end at +384, so the words at +384 and +388 are
  // both its last two entries (24 and 25) and separate fields. Both copies must be filled from the
  // same source.
  camera.block[at++] = guest.words[0];
  camera.block[at] = guest.words[1];
  camera.word_384 = guest.words[0];
  camera.word_388 = guest.words[1];
  camera.word_400 = guest.pass_word;
  return camera;
}

// Follows two pointers: the reference object, its descriptor at +36, then the capacity at +16. A
// null descriptor gives 68, the same value the pass record starts with.
std::uint32_t ReadNativeGuestPaletteCapacity(const GuestReader& reader) {
  const std::uint32_t object = Word(reader, kGuestShaderReferenceAddress);
  const std::uint32_t descriptor = Word(reader, std::uint64_t{object} + 36);
  if (descriptor == 0) return 68;
  return Word(reader, std::uint64_t{descriptor} + 16);
}

// Slot 0 uses the low 32 bits of the frame number. Other slots get 0x40000000 plus the slot in
// bits 8 to 17 and the low byte of frame + 1: slot 3 at frame 4 gives 0x40000305, and at frame 255
// the byte wraps to 0x40000300. Such tags repeat after 256 frames, and slots that differ by 1024
// share them.
std::uint32_t NativeFullFrameModelFrameTag(std::uint32_t slot, std::uint64_t frame) {
  if (slot == 0) return static_cast<std::uint32_t>(frame);
  return 0x40000000u + ((slot << 8) & 0x3FF00u) + static_cast<std::uint32_t>((frame + 1) & 0xFFu);
}

// Walks the world list and collects the members of two kinds of object into one order. `split` is
// the position at which the first world traversal object begins: if 12 members were gathered
// before it, split is 12. It stays 0xFFFFFFFF when there is no such object.
std::vector<std::uint32_t> GatherNativeFullFrameOrder(const GuestReader& reader, std::uint32_t world,
                                                      std::uint32_t& split) {
  split = 0xFFFFFFFFu;
  // Tested by subtraction because world + kWorldListFirst is a 32-bit sum and could wrap before a
  // comparison saw it.
  if (world > 0xFFFFFFFFu - kWorldListFirst) Overflow();
  GuestPageCache cache(reader, nullptr);
  NativeGatherOutput members;
  const auto gather = [&](std::uint64_t header) {
    // 0xFFFFFFF0 is the last address with 16 bytes left below the 32-bit limit.
    if (header > 0xFFFFFFF0ull) Overflow();
    GatherNativeFullFrameMembers(cache, static_cast<std::uint32_t>(header), members, kModelsGatherLimit);
  };
  WalkNativeWorldList(
      cache, world + kWorldListFirst,
      [&](std::uint32_t object) {
        if (object == 0) return;
        // The object's first word leads to its vtable, and one entry there tells the kind of
        // object. Objects that match neither value add nothing.
        const std::uint32_t slot = Word(reader, std::uint64_t{Word(reader, object)} + kVtableThirdEntry);
        if (slot == kStaticGroupContainerSlot) {
          gather(std::uint64_t{object} + 48);
        } else if (slot == kStaticWorldTraversalSlot) {
          // Taken before this object's own members are added, and only once; later objects of
          // either kind append behind it.
          if (split == 0xFFFFFFFFu) split = static_cast<std::uint32_t>(members.order.size());
          gather(std::uint64_t{object} + 372);
        }
      },
      kStaticWorldListLimit);
  // The order is a member of a local, which a plain return would copy; the explicit move avoids
  // that.
  return std::move(members.order);
}

// Copies the word at +708 to +712. The write has its own, lower limit, because 0xFFFFFD38 + 712 is
// 2^32 and the 32-bit sum would wrap to address 0.
void UpdateNativeBrokenObject(const GuestReader& reader, std::uint32_t object) {
  if (object >= 0xFFFFFD3Cu) Overflow();
  const std::uint32_t value = Word(reader, std::uint64_t{object} + 708);
  if (object >= 0xFFFFFD38u) Overflow();
  WriteGuestU32(reader, object + 712, value);
}

// The only way to make the pass from outside, since its class is local to this source. An empty
// build function selects the builder's own Build.
std::unique_ptr<NativeFramePass> MakeNativeFullFrameModelsPass(const GuestReader& reader,
                                                               std::shared_ptr<NativeFullFrameModelsShared> shared,
                                                               std::unique_ptr<NativeModelsPassEnvironment> environment,
                                                               NativeFullFrameModelsBuild build) {
  return std::make_unique<NativeFullFrameModelsPass>(reader, std::move(shared), std::move(environment),
                                                     std::move(build));
}

// The cast is to a reference, so a pass of another type throws std::bad_cast. The result refers
// into the pass and lives no longer than it does.
const NativeModelsPassCounters& NativeModelsPassCountersOfForTest(const NativeFramePass& pass) {
  return dynamic_cast<const NativeFullFrameModelsPass&>(pass).counters;
}
NativeModelSourceMemo& NativeModelsPassMemoOfForTest(NativeFramePass& pass) {
  return dynamic_cast<NativeFullFrameModelsPass&>(pass).memo();
}
// Gives out the live builder, not a copy: changes to its caches take effect in the next Record.
NativeFullFrameModels& NativeModelsPassBuilderOf(NativeFramePass& pass) {
  return dynamic_cast<NativeFullFrameModelsPass&>(pass).models;
}

}  // namespace qel::native
