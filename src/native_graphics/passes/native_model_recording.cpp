/*
 * Turns the resolved items of one view into scene instances, draw batches and motion records. For
 * each item a pose source is chosen and posed into batch worlds and a bone palette, then its draws
 * are walked, each one taking its material from a shared row and its object values from the
 * running constant lists. Item state carries posed values and instances between frames, so an
 * unmoved rigid draw can keep its instance. An item that is declined or throws leaves no draw
 * references behind. New object materials are interned together after the walk and handed to the
 * instances waiting for them, and only then are the references batched.
 */
#include "native_graphics/passes/native_model_recording.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_entry.h"
#include "native_graphics/post/native_skinning_reflection.h"
#include "native_graphics/scene/native_scene_object.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "native_graphics/world/native_skinning_semantics.h"

namespace qel::native {
namespace {

using ObjectMaterial = NativeModelRowState::ObjectMaterial;

// The pose inputs of one item, whichever of the three places they come from. The default of stale
// holds for instanced parts, which have no earlier pose, and keeps them out of interpolation.
struct PoseSource {
  NativePoseListPtr pose;
  NativePoseListPtr previous;
  std::uint64_t tick = 0;
  bool stale = true;
  bool instance = false;
  std::uint32_t index = 0;
  NativeRenderObjectConstantsPtr overrides;
};

// An instanced part is tested before an attachment, and an item with neither index uses the
// entry's own poses. The at() calls throw on a bad index, which the caller turns into a failure of
// this item alone.
PoseSource SourceOf(const NativeFullFrameModelGatherItem& item) {
  const NativeRenderEntry& entry = *item.entry;
  PoseSource source;
  if (item.part != kNativeModelNoIndex) {
    source.pose = entry.instanced_parts.at(item.part).matrices;
    source.instance = true;
    source.index = item.instance;
    source.overrides = entry.constants;
  } else if (item.attachment != kNativeModelNoIndex) {
    const NativeRenderAttachment& attachment = entry.attachments.at(item.attachment);
    source = {attachment.poses, attachment.previous_poses, attachment.previous_pose_tick, attachment.pose_snap, false,
              0, attachment.constants};
  } else {
    source = {entry.poses, entry.previous_poses, entry.previous_pose_tick, entry.pose_snap, false, 0, entry.constants};
  }
  return source;
}

// Also reports drawn items, under another kind. Class details are filled only when the entry has
// class information.
void Decline(NativeModelRecordingOutput& out, bool record, const NativeRenderEntry& entry, const char* reason,
             NativeModelDeclineKind kind = NativeModelDeclineKind::Declined) {
  if (!record) return;
  NativeModelDecline decline;
  decline.kind = kind;
  if (entry.class_info != nullptr) {
    decline.guestVtable = entry.class_info->vtable;
    decline.className = entry.class_info->name;
  }
  decline.reason = reason;
  out.declines.push_back(decline);
}

NativeNamedConstant ToNamed(const NativeMaterialConstantRecord& record) {
  // Bit 1 of the record's class selects the pixel or vertex stage and bit 0 marks floats, so a
  // value of 3 becomes stage 1, register class 1, and a value of 1 becomes stage 0, register class
  // 1.
  return {static_cast<std::uint8_t>((record.register_class & 2u) != 0 ? 1 : 0), record.name, record.bytes,
          static_cast<std::uint8_t>((record.register_class & 1u) != 0 ? 1 : 0)};
}

void ApplyMerged(std::vector<NativeMaterialConstantRecord>& constants, std::span<const NativeNamedConstant> merged) {
  for (const NativeNamedConstant& m : merged) {
    for (NativeMaterialConstantRecord& c : constants) {
      // Name alone is not enough, as both stages may declare the same name. Only float constants
      // are replaced, with the whole byte string of the merged copy.
      if ((c.register_class & 1u) != 0 && ((c.register_class & 2u) != 0 ? 1 : 0) == m.stage && c.name == m.name) {
        c.bytes = m.bytes;
      }
    }
  }
}

// Unlike the material key comparison this one compares the bytes of per-frame names too, since the
// values are already written into the material that would be reused.
bool SameNamed(std::span<const NativeNamedConstant> a, std::span<const NativeNamedConstant> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].stage != b[i].stage || a[i].name != b[i].name || a[i].bytes != b[i].bytes ||
        a[i].registerClass != b[i].registerClass) {
      return false;
    }
  }
  return true;
}

NativeSceneMatrix HostWorld(const NativeGuestWorldMatrix& guest, bool transposed) {
  NativeSceneMatrix world{};
  for (std::size_t i = 0; i < 16; ++i) {
    const float value = std::bit_cast<float>(kuv::LoadBE32(guest.data() + 4 * i));
    // Each big-endian word becomes a host float. When transposed, word 1 goes to element 4 and
    // word 7 to (7 % 4) * 4 + 7 / 4 = 13; otherwise the index is kept.
    world[transposed ? (i % 4) * 4 + i / 4 : i] = value;
  }
  return world;
}

// Tells whether some selected value was not set by the item itself, meaning it ran on from the
// base constants or an earlier object. It only feeds a counter. Without own overrides the answer
// is true, so callers ask only when the merged values are not empty.
bool Carried(const PoseSource& source, std::span<const NativeNamedConstant> merged) {
  if (source.overrides == nullptr) return true;
  for (const NativeNamedConstant& m : merged) {
    bool own = false;
    for (const NativeRenderObjectConstant& o : *source.overrides) own = own || o.name == m.name;
    if (!own) return true;
  }
  return false;
}

// Walks the draws of one item after another and keeps the merged constant list of the current
// item. References to the recording, the output and the list of new materials are held, so these
// must outlive it.
class ItemRecorder {
 public:
  ItemRecorder(const NativeModelRecording& recording, NativeModelRecordingOutput& out,
               std::vector<std::shared_ptr<ObjectMaterial>>& made)
      : r_(recording), out_(out), made_(made) {}

  // False: the walk stopped at this draw (declined, counted).
  bool Draw(const NativeFullFrameModelGatherItem& item, const PoseSource& source, NativeFullFrameModelItemState& state,
            NativeModelDraw& draw, const NativeModelBatchDescriptor*& descriptor, std::uint8_t& blended) {
    const NativeRenderEntry& entry = *item.entry;
    const bool skinned = state.layout->skinned != 0;
    // Row state is shared by draws with the same sources, so the code below copies the row's
    // constants before it writes object values or a palette into them.
    NativeModelRowState& row = UpdateNativeModelRow(*r_.rows, *r_.row, draw.sources.first, draw.sources.second,
                                                    draw.slot, skinned, out_.rows);
    if (row.stateAllowed == 0) {
      ++out_.counters.scissorDeclines;
      Decline(out_, r_.recordDeclines, entry, "models_scissor");
      return false;
    }
    if (row.sameBackend == 0) {
      ++out_.counters.missingGeometry;
      Decline(out_, r_.recordDeclines, entry, "models_missing_geometry");
      return false;
    }
    // The first use of a row is not a hit; each later one is.
    if (row.uses++ != 0) ++out_.rows.memoHits;

    std::vector<NativeNamedConstant> merged;
    if (!row.constantSlots.empty()) {
      // Merged at the first draw that needs it and shared by the item's other draws. The base is
      // what earlier entries left in force, and the item's own overrides go on top and win.
      if (!itemList_) {
        NativeRenderObjectConstantsPtr base;
        if (r_.objectConstants != nullptr) {
          const auto found = r_.objectConstants->map.find(item.entry);
          if (found != r_.objectConstants->map.end()) base = found->second;
        }
        itemList_ = std::make_shared<const NativeRenderObjectConstants>(
            MergedNativeObjectConstants(base, source.overrides));
      }
      std::vector<NativeNamedConstant> named;
      named.reserve(row.constants.size());
      // The constants are converted in row order with none left out, because the row's slots are
      // indices into this list.
      for (const NativeMaterialConstantRecord& c : row.constants) named.push_back(ToNamed(c));
      merged = SelectNativeObjectSlotOverrides(named, row.constantSlots, itemList_);
    }
    const NativeGuestWorldMatrix& guest_world = state.worlds.at(draw.batch);
    const bool reuse = r_.row->reuse;

    if (!skinned) {
      // No world is compared here: Pose drops the instance whenever the posed values changed, so
      // one that is still present has the right world. What remains to check is the row's captured
      // material and the object values.
      if (draw.instance && draw.material == row.capture.material && SameNamed(draw.constants, merged)) {
        ++out_.rows.reused;
      } else {
        NativeSceneMaterialRef material = row.capture.material;
        std::shared_ptr<ObjectMaterial> object;
        // Without object values the draw uses the row's captured material directly.
        if (!merged.empty()) {
          if (!row.capture.material) throw std::runtime_error("native full-frame model row has no pipeline half");
          if (reuse && row.objectConstantsCacheable != 0) {
            // Cached object materials are copies of one captured material, so a new one makes them
            // all useless. The key is cleared first and set only after the capture succeeded; if
            // that throws, the next draw finds a null key and tries again.
            if (row.baseCaptureMaterial != row.capture.material) {
              row.baseCapture.reset();
              row.baseCaptureMaterial.reset();
              row.objectMaterials.clear();
              row.objectMaterialCount = 0;
              row.baseCapture = BaseCapture(row, draw);
              row.baseCaptureMaterial = row.capture.material;
            }
            std::vector<std::shared_ptr<ObjectMaterial>>& bucket =
                row.objectMaterials[HashNativeObjectConstants(merged)];
            for (const std::shared_ptr<ObjectMaterial>& candidate : bucket) {
              // The hash only picks the bucket. Different values can share it, so the constants
              // are compared in full before a material is reused.
              if (SameNamed(candidate->constants, merged)) {
                object = candidate;
                break;
              }
            }
            if (!object) {
              object = std::make_shared<ObjectMaterial>();
              object->constants = merged;
              // The object joins the bucket only after a material was made, so a failed build
              // leaves no entry without one.
              RunNativeModelMaterialWork(*r_.row, [&] { object->material = row.baseCapture->Build(merged); });
              if (!object->material) throw std::runtime_error("native full-frame model capture made no material");
              bucket.push_back(object);
              ++row.objectMaterialCount;
              made_.push_back(object);
              ++out_.rows.objectMaterialsMade;
            }
            object->lastFrame = r_.row->frameIndex;
            material = object->material;
          } else {
            // This material is not kept in the row. Another draw gets it only through interning,
            // or this draw through its own memo.
            material = Specialise(row, draw, merged);
            ++out_.rows.objectMaterialsBuilt;
          }
          ++out_.rows.objectConstants;
          if (Carried(source, merged)) ++out_.rows.carried;
        }
        auto instance = MakeInstance(draw, material, HostWorld(guest_world, row.capture.world_transposed));
        // The object's material may still be replaced by an interned one at the end of the
        // recording. Until then its instances are listed so that they can be given the final one.
        if (object && object->finalized == 0) object->waiting.push_back(instance);
        draw.instance = std::move(instance);
        // The row's material is remembered, not the specialised one, because the reuse check
        // compares against the row. The merged values beside it cover the object's part.
        draw.material = row.capture.material;
        draw.constants = std::move(merged);
        draw.objectMaterial = object;
        ++out_.rows.derived;
      }
    } else {
      // The palette into copies of the row's "g_mWorldArray" constants.
      std::vector<NativeNamedConstant> world_arrays;
      world_arrays.reserve(row.worldArrayConstants.size());
      for (const std::size_t index : row.worldArrayConstants) world_arrays.push_back(ToNamed(row.constants.at(index)));
      // One constant too small for the palette declines the whole item, as the caller drops the
      // references of its earlier draws as well.
      if (!FillNativeWorldArrayConstants(world_arrays, state.palette)) {
        ++out_.counters.paletteDeclines;
        Decline(out_, r_.recordDeclines, entry, "models_palette");
        return false;
      }
      if (!merged.empty()) {
        ++out_.rows.objectConstants;
        if (Carried(source, merged)) ++out_.rows.carried;
      }
      NativeSceneMaterialRef material;
      bool transposed = row.capture.world_transposed;
      if (reuse && row.capture.paletteCapture) {
        // Only the object values and the palette change from the capture.
        std::vector<NativeNamedConstant> uploads = merged;
        // The object values stay in front and the palettes follow. The palette copies are moved
        // out and must not be read after this.
        uploads.insert(uploads.end(), std::make_move_iterator(world_arrays.begin()),
                       std::make_move_iterator(world_arrays.end()));
        RunNativeModelMaterialWork(*r_.row, [&] { material = row.capture.paletteCapture->Build(uploads); });
        if (!material) throw std::runtime_error("native full-frame model capture made no material");
        ++out_.rows.paletteCaptures;
      } else {
        std::vector<NativeMaterialConstantRecord> constants = row.constants;
        for (std::size_t k = 0; k < world_arrays.size(); ++k) {
          // World array k was copied from the constant at index worldArrayConstants[k], so the
          // same index puts its bytes back.
          constants.at(row.worldArrayConstants[k]).bytes = std::move(world_arrays[k].bytes);
        }
        ApplyMerged(constants, merged);
        NativeModelCaptureRecord record = Capture(row, draw, std::move(constants), true);
        material = std::move(record.material);
        // A fresh capture reports its own matrix order, which replaces the one taken from the row.
        transposed = record.world_transposed;
      }
      // Skinned draws get a new material and instance at each recording, even when the pose
      // stands; the memo check above serves rigid draws only.
      draw.instance = MakeInstance(draw, std::move(material), HostWorld(guest_world, transposed));
      draw.material = row.capture.material;
      draw.constants = std::move(merged);
      draw.objectMaterial.reset();
      ++out_.rows.derived;
      ++out_.rows.palettes;
    }
    // This points into the row, and the caller keeps it until batching. The row must neither move
    // nor go away while the items are walked.
    descriptor = &row.descriptor;
    blended = row.blended;
    return true;
  }

  // To be called before the draws of each item. Otherwise the item would take the merged constants
  // of the one before it.
  void NextItem() { itemList_.reset(); }

 private:
  // A capture of the row's program over the draw's geometry for the view.
  NativeModelCaptureRequest Request(const NativeModelRowState& row, const NativeModelDraw& draw,
                                    std::vector<NativeMaterialConstantRecord> constants) const {
    NativeModelCaptureRequest request;
    request.program = row.program;
    request.geometry = draw.sources.second;
    request.constants = std::move(constants);
    request.pass_state = r_.row->pass_state;
    request.sampler_override = r_.row->sampler_override;
    request.reversed_depth = r_.row->reversed_depth;
    return request;
  }

  NativeModelCaptureRecord Run(const NativeModelCaptureRequest& request) {
    const NativeModelRowContext& context = *r_.row;
    // Both the pointer and the function behind it may be empty. The throw is caught per item, so
    // rows without a capture cost only the items that need one.
    if (context.capture == nullptr || !*context.capture) {
      throw std::runtime_error("native full-frame model row has no capture");
    }
    NativeModelCaptureRecord record;
    // The record is returned right after this call, so the work must be finished by the time it
    // comes back.
    RunNativeModelMaterialWork(context, [&] { record = (*context.capture)(request); });
    return record;
  }

  NativeModelCaptureRecord Capture(const NativeModelRowState& row, const NativeModelDraw& draw,
                                   std::vector<NativeMaterialConstantRecord> constants, bool skinned) {
    NativeModelCaptureRequest request = Request(row, draw, std::move(constants));
    request.skinned = skinned;
    NativeModelCaptureRecord record = Run(request);
    if (!record.material) throw std::runtime_error("native full-frame model capture made no material");
    return record;
  }

  // The row's captured material captured for object values; its object
  // materials are copies of it with their values written in.
  std::shared_ptr<NativeModelPaletteCapture> BaseCapture(const NativeModelRowState& row, const NativeModelDraw& draw) {
    NativeModelCaptureRequest request = Request(row, draw, row.constants);
    // The vertex variant the captured material's binding took.
    request.reversed_depth = row.capture.pipelineVariant;
    // A base asks for a capture of values on top of this existing material, and the answer is
    // expected in paletteCapture instead of material.
    request.base = row.capture.material;
    NativeModelCaptureRecord record = Run(request);
    if (!record.paletteCapture) throw std::runtime_error("native full-frame model capture made no base capture");
    return std::move(record.paletteCapture);
  }

  // Built afresh from the row's constants with the object values.
  NativeSceneMaterialRef Specialise(const NativeModelRowState& row, const NativeModelDraw& draw,
                                    std::span<const NativeNamedConstant> merged) {
    std::vector<NativeMaterialConstantRecord> constants = row.constants;
    ApplyMerged(constants, merged);
    NativeSceneMaterialRef material = Capture(row, draw, std::move(constants), false).material;
    // Interning can swap the material for an equal shared one. A null answer keeps the one just
    // built.
    if (r_.intern) {
      NativeSceneMaterialRef interned = r_.intern(material);
      if (interned) material = std::move(interned);
    }
    return material;
  }

  std::shared_ptr<NativeSceneInstance> MakeInstance(const NativeModelDraw& draw, NativeSceneMaterialRef material,
                                                    const NativeSceneMatrix& world) {
    auto instance = std::make_shared<NativeSceneInstance>();
    // The serial is shared through the recording and raised first: after 41 the next key is 42, so
    // instances made from the same serial have different keys.
    instance->key = ++*r_.instanceSerial;
    instance->desc.geometry = draw.sources.second;
    instance->desc.material = std::move(material);
    instance->desc.world = world;
    // With both worlds equal the instance itself shows no motion; movement is recorded separately
    // by Velocity.
    instance->previous_world = world;
    return instance;
  }

  const NativeModelRecording& r_;
  NativeModelRecordingOutput& out_;
  std::vector<std::shared_ptr<ObjectMaterial>>& made_;
  NativeRenderObjectConstantsPtr itemList_;
};

// Step 1 to 6 of an item: the pose chosen, posed, compared and stored.
void Pose(const NativeModelRecording& r, const PoseSource& source, NativeFullFrameModelItemState& state,
          NativeModelRecordingCounters& counters) {
  const NativeModelInterpolation& ip = r.interpolation;
  const float f = ip.fraction;
  // Blending needs an earlier pose from the interpolation's own tick, not marked stale and of the
  // same length. A fraction of 1 or more, or one that is not finite, means the current pose alone.
  // With 0.25 the pose is blended; with 1.0 previous is null and the stored fraction is 1.0.
  const bool interpolated = ip.enabled == 1 && source.previous != nullptr && !source.stale && source.tick == ip.tick &&
                            std::isfinite(f) && f < 1.0f && source.pose != nullptr &&
                            source.pose->size() == source.previous->size();
  const NativePoseListPtr previous = interpolated ? source.previous : nullptr;
  const float fraction = interpolated ? f : 1.0f;
  if (interpolated) ++counters.blended;
  const std::uint64_t frame = r.build->frameIndex;
  // Pose lists are compared by pointer, so this relies on a list not being changed once published.
  // The fraction matters only while blending and is compared by its bits. If all inputs match, the
  // posing work is skipped.
  const bool stands = state.recorded == 1 && state.pose == source.pose && state.previousPose == previous &&
                      (previous == nullptr || std::bit_cast<std::uint32_t>(state.fraction) ==
                                                  std::bit_cast<std::uint32_t>(fraction)) &&
                      state.instanceIndex == source.index && state.paletteCapacity == r.paletteBones;
  if (!stands) {
    std::span<const NativePoseMatrix> posed;
    if (source.pose != nullptr) posed = *source.pose;
    if (previous != nullptr) {
      // The blended matrices are only viewed here, not owned. They are consumed below before
      // another blend can be asked of the same object.
      posed = BlendNativePose(*r.poses, source.pose, {previous, ip.tick, 0}, {ip.tick, fraction, true});
    }
    std::vector<NativeGuestWorldMatrix> worlds;
    std::vector<std::uint32_t> palette;
    std::uint32_t count = 0;
    if (source.instance) {
      // Instanced parts take a single matrix by index and have no palette; the index is checked
      // because the span access is not.
      if (source.index >= posed.size()) throw std::out_of_range("native full-frame instance matrix out of range");
      worlds = BuildNativeInstanceWorlds(*state.layout, posed[source.index]);
    } else {
      NativeModelPalette built = BuildNativeModelPalette(*state.layout, posed, r.paletteBones);
      worlds = std::move(built.worlds);
      palette = std::move(built.palette);
      count = built.paletteBones;
    }
    const std::uint8_t skinned = state.layout->skinned;
    // A new pose list often holds the same values. Comparing results instead of pointers lets such
    // an item keep its instances and materials.
    const bool unchanged = state.recorded == 1 && skinned == state.skinned && count == state.paletteCount &&
                           worlds == state.worlds && palette == state.palette;
    if (!unchanged) {
      // The instances carry the old world, so they are dropped here and the draws are made again
      // when walked.
      for (NativeModelDraw& draw : state.draws) {
        draw.material.reset();
        draw.instance.reset();
        draw.objectMaterial.reset();
      }
      if (state.recorded == 1) {
        // Values recorded earlier in this same frame are not history, so a second pose within the
        // frame leaves the previous set alone. If frame 7 was recorded and frame 8 moves, the
        // values of 7 are saved with previousFrame 7 and validFrame 8; another change within frame
        // 8 keeps those of 7.
        if (state.recordFrame != frame) {
          state.previousWorlds = state.worlds;
          state.previousPalette = state.palette;
          state.previousPaletteCount = state.paletteCount;
          state.previousSkinned = state.skinned;
          state.previousFrame = state.recordFrame;
        }
        state.validFrame = frame;
      } else {
        // A first recording has nothing to move from. With both at zero the test in Velocity
        // fails, since 0 + 1 is not 0.
        state.previousFrame = 0;
        state.validFrame = 0;
      }
      // Must follow the save above, which reads the old values. The posing that can throw on bad
      // input is already done, so such a throw leaves the earlier values whole.
      state.worlds = std::move(worlds);
      state.palette = std::move(palette);
      state.paletteCount = count;
      state.skinned = skinned;
    }
  }
  // The inputs are stored even when the results were unchanged, so the next recording with the
  // same lists takes the short way.
  state.pose = source.pose;
  state.previousPose = previous;
  state.fraction = fraction;
  state.instanceIndex = source.index;
  state.paletteCapacity = r.paletteBones;
  state.recorded = 1;
  // Advances for resting items too. An item still through frames 5 to 8 that moves in 9 then has 8
  // as its previous frame and gets its motion recorded.
  state.recordFrame = frame;
}

bool Differs(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Written as a negated equality so that NaN counts as a difference, while 0.0 and -0.0 count
    // as equal.
    if (!(a[i] == b[i])) return true;
  }
  return false;
}

// The palette words are already in host order, so their bits are taken as floats without a byte
// swap.
std::shared_ptr<const std::vector<float>> PaletteFloats(const std::vector<std::uint32_t>& words) {
  auto floats = std::make_shared<std::vector<float>>(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) (*floats)[i] = std::bit_cast<float>(words[i]);
  return floats;
}

void Velocity(const NativeModelRecording& r, const PoseSource& source, const NativeFullFrameModelItemState& state,
              NativeMotionVelocityDraws& velocity) {
  const std::uint64_t frame = r.build->frameIndex;
  // Motion needs values that changed in this frame and earlier ones from the frame directly
  // before, both of the same shape. Last recorded in 7 and changed in 8 passes; last recorded in 5
  // and changed in 8 does not, because the step would span three frames.
  if (state.validFrame != frame || state.previousFrame + 1 != state.validFrame ||
      state.worlds.size() != state.previousWorlds.size() || state.skinned != state.previousSkinned ||
      state.palette.size() != state.previousPalette.size()) {
    return;
  }
  bool palettes_differ = false;
  for (std::size_t i = 0; i < state.palette.size(); ++i) {
    if (!(std::bit_cast<float>(state.palette[i]) == std::bit_cast<float>(state.previousPalette[i]))) {
      palettes_differ = true;
    }
  }
  // Converted at the first draw that needs them and shared by the item's other motion records.
  std::shared_ptr<const std::vector<float>> palette, previous;
  for (const NativeModelDraw& draw : state.draws) {
    const std::shared_ptr<const NativeRetainedDraw>& geometry = draw.sources.second;
    // Draws without geometry, or whose batch has no world, are left out without a decline.
    if (!geometry || draw.batch >= state.worlds.size()) continue;
    if (state.skinned != 0 && !state.palette.empty()) {
      // What the draw's own vertex shader reads.
      const std::uint16_t semantics = draw.sources.first && draw.sources.first->program
                                          ? FindSkinningSemantics(*draw.sources.first->program)
                                          : 0;
      // Only a shader that reads bone indices moves with the palette. A skinned draw whose shader
      // reads none, or whose palette is unchanged, falls through to the comparison of batch
      // worlds.
      if (palettes_differ && (semantics & kNativeSkinningIndices) != 0) {
        if (!palette) {
          palette = PaletteFloats(state.palette);
          previous = PaletteFloats(state.previousPalette);
        }
        NativeMotionVelocityDraw record;
        record.kind = 1;
        record.retained_draw = geometry;
        record.palette = palette;
        record.previous_palette = previous;
        // Without a weights input in the shader, the record says that weights must not be used.
        record.weights_allowed = (semantics & kNativeSkinningWeights) != 0 ? 1 : 0;
        velocity.push_back(std::move(record));
        continue;
      }
    }
    NativeMotionVelocityDraw record;
    record.kind = source.instance ? 2 : 0;
    record.retained_draw = geometry;
    record.world = TransposeBigEndianMatrix(std::span<const std::uint8_t, 64>(state.worlds[draw.batch]));
    record.previous_world =
        TransposeBigEndianMatrix(std::span<const std::uint8_t, 64>(state.previousWorlds[draw.batch]));
    // A draw that did not move adds no record.
    if (Differs(record.world, record.previous_world)) velocity.push_back(std::move(record));
  }
}

}  // namespace

// A 64-bit FNV-1a hash over the constants in order. The sizes are mixed in ahead of the name and
// the bytes, so the names "ab" and "a" cannot trade characters with the data that follows them.
// They go in as host-order bytes, which suits a table in memory but not a stored key.
std::uint64_t HashNativeObjectConstants(std::span<const NativeNamedConstant> constants) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  const auto mix = [&h](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  };
  for (const NativeNamedConstant& c : constants) {
    mix(&c.stage, 1);
    mix(&c.registerClass, 1);
    const std::uint64_t name_size = c.name.size();
    mix(&name_size, sizeof(name_size));
    mix(c.name.data(), c.name.size());
    const std::uint64_t byte_size = c.bytes.size();
    mix(&byte_size, sizeof(byte_size));
    mix(c.bytes.data(), c.bytes.size());
  }
  return h;
}

// Items and states are paired by index, and a null state or layout skips the item. Output is
// appended to and counters are added to, so one output can gather several calls. Exceptions from
// an item stay with that item, but those from the work after the loop reach the caller.
void RecordNativeModelItems(const NativeModelRecording& recording,
                            std::span<const NativeFullFrameModelGatherItem> items,
                            std::span<NativeFullFrameModelItemState* const> states, bool second,
                            NativeModelRecordingOutput& out) {
  std::vector<std::shared_ptr<ObjectMaterial>> made;
  ItemRecorder recorder(recording, out, made);
  std::vector<NativeModelDrawReference> references;
  for (std::size_t i = 0; i < items.size() && i < states.size(); ++i) {
    NativeFullFrameModelItemState* state = states[i];
    if (state == nullptr || state->layout == nullptr) continue;
    const NativeFullFrameModelGatherItem& item = items[i];
    const NativeRenderEntry& entry = *item.entry;
    // Marks where this item's references begin. A decline or a throw cuts the list back to here,
    // so an item is batched with all its draws or with none.
    const std::size_t first_reference = references.size();
    try {
      const PoseSource source = SourceOf(item);
      Pose(recording, source, *state, out.counters);
      recorder.NextItem();
      bool all = true;
      for (NativeModelDraw& draw : state->draws) {
        const NativeModelBatchDescriptor* descriptor = nullptr;
        std::uint8_t blended = 0;
        if (!recorder.Draw(item, source, *state, draw, descriptor, blended)) {
          all = false;
          break;
        }
        NativeModelDrawReference& ref = references.emplace_back();
        // The index in the input span, so gaps from skipped or dropped items remain.
        ref.item = static_cast<std::uint32_t>(i);
        ref.descriptor = descriptor;
        ref.instance = draw.instance;
        ref.slotPosition = draw.slotPosition;
        ref.drawWord = draw.drawWord;
        ref.slot = draw.slot;
        ref.pinned = blended;
        ref.key = item.key;
      }
      if (!all) {
        references.resize(first_reference);
        continue;
      }
      ++out.counters.drawn;
      Decline(out, recording.recordDeclines, entry, "models", NativeModelDeclineKind::Drawn);
      // Motion is recorded for the first view only; a second view of the same items would add the
      // same movement again.
      if (!second && recording.motionVectors) Velocity(recording, source, *state, out.velocity);
    } catch (const std::exception&) {
      references.resize(first_reference);
      ++out.counters.failed;
      Decline(out, recording.recordDeclines, entry, "models_failed");
    }
  }
  // The list also holds materials made by items that were declined later. They stay cached in
  // their rows, so they are finished here like the others.
  if (!made.empty()) {
    const NativeModelRowContext& context = *recording.row;
    const auto finalise = [&] {
      // Interning is optional. Without it the materials stay as built, yet the steps below still
      // run.
      if (!recording.intern) return;
      for (const std::shared_ptr<ObjectMaterial>& object : made) {
        NativeSceneMaterialRef interned = recording.intern(object->material);
        if (interned) object->material = std::move(interned);
      }
    };
    // The materials go through one run together instead of one run each, and are interned directly
    // when there is no runner.
    if (context.run != nullptr && *context.run) {
      (*context.run)(finalise);
    } else {
      finalise();
    }
    for (const std::shared_ptr<ObjectMaterial>& object : made) {
      // Runs after interning, so the waiting instances get the final material. Setting finalized
      // lets later instances take it at once, and clearing the list releases the references to
      // these.
      for (const std::shared_ptr<NativeSceneInstance>& waiting : object->waiting) waiting->desc.material = object->material;
      object->waiting.clear();
      object->finalized = 1;
    }
  }
  // Comes last because the references share the instances whose materials were just replaced.
  out.counters.draws += BatchNativeModelDraws(references, second, out.batches);
}

}  // namespace qel::native
