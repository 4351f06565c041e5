/*
 * Walks the attachment sources named by an object's class row and appends what they hold to the
 * registry's scratch entry. For each model the layout is captured and the poses are read, then
 * both are set against the object's published entry so that the previous-pose rule can carry
 * motion from tick to tick. The scratch entry and scratch constants must be reset by the caller
 * beforehand, since this code only adds to them. Weapon and sphere counts from guest memory are
 * bounded before their arrays are walked; a bad one throws and leaves the scratch entry partly
 * filled.
 */
#include "native_graphics/hooks/frame/native_render_attachments.h"

#include <stdexcept>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_mother_sphere_math.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWeaponSize = 1408;
constexpr std::uint32_t kVehicleWeaponSize = 1504;
constexpr std::uint32_t kSphereRecordSize = 20;

// Guest object fields.
constexpr std::uint32_t kWorldMatrix = 224;
constexpr std::uint32_t kSphereModel = 1172;
constexpr std::uint32_t kSphereTime = 1216;
constexpr std::uint32_t kSphereRecords = 1220;
constexpr std::uint32_t kSphereCount = 1228;
constexpr std::uint32_t kWeaponPresent = 1584;
constexpr std::uint32_t kWeaponModel = 1588;
constexpr std::uint32_t kWeaponPoses = 1636;
constexpr std::uint32_t kWeaponArrayOff = 1768;
constexpr std::uint32_t kWeaponArray = 1824;
constexpr std::uint32_t kWeaponCount = 1832;

std::uint32_t U32At(GuestPageCache& cache, std::uint32_t base, std::uint64_t offset) {
  return CachedU32(cache, GuestAddressAt(base, offset));
}
std::uint8_t U8At(GuestPageCache& cache, std::uint32_t base, std::uint64_t offset) {
  return CachedU8(cache, GuestAddressAt(base, offset));
}

// Array address and count; a count above 32 or storage 0 with a count fails.
std::pair<std::uint32_t, std::uint32_t> WeaponArray(GuestPageCache& cache, std::uint32_t array_address,
                                                    std::uint32_t count_address, const char* message) {
  const std::uint32_t array = CachedU32(cache, array_address);
  const std::uint32_t count = CachedU32(cache, count_address);
  if (count > kNativeMaxWeapons || (array == 0 && count != 0)) throw std::runtime_error(message);
  return {array, count};
}

// Builds the object's sphere set from one model layout and a list with one matrix per sphere. The
// matrices go through the registry's scratch list first, so they can be compared with the
// published set before anything is allocated.
void ReadMotherSphereSet(NativeEntryRead& read) {
  NativeRenderRegistry& registry = read.registry;
  NativeRenderModelRef model;
  const std::uint32_t instance = GuestAddressAt(read.object, kSphereModel);
  CaptureNativeModelLayout(registry, model, read.cache, read.record, read.object, instance, 0, read.reader,
                           read.buffers, read.ok, 0);
  ReadNativeMotherSpheres(read.cache, read.object, registry.scratch_spheres);
  registry.stats[NativeRenderStat::kSphereRecords] += registry.scratch_spheres.size();

  const NativeMotherSphereSet* previous = nullptr;
  if (read.previous) {
    // Sets are matched by the guest address of the sphere model. Without a match the set starts
    // with no history.
    for (const NativeMotherSphereSet& set : read.previous->mother_spheres) {
      if (set.instance == instance) {
        previous = &set;
        break;
      }
    }
  }
  NativeMotherSphereSet set;
  set.instance = instance;
  set.layout = model.layout;
  // Equal matrices keep the published list, so both entries share one allocation. A changed list
  // is copied out of the scratch list, which the next sphere read clears.
  if (previous && previous->spheres && SameNativePoseList(*previous->spheres, registry.scratch_spheres)) {
    set.spheres = previous->spheres;
  } else {
    set.spheres = std::make_shared<const NativePoseList>(registry.scratch_spheres);
  }
  NativePoseHolder holder;
  if (previous) {
    // The holder points into the published entry instead of copying the list, so that entry must
    // stay alive until the rule has run.
    holder.poses = &previous->spheres;
    holder.previous = {previous->previous_spheres, previous->previous_sphere_tick, previous->sphere_snap};
  }
  // The lookup above already matched the instance, so only the layout is left to compare.
  const bool unchanged = previous != nullptr && previous->layout == set.layout;
  const NativePreviousPoses rule =
      ApplyNativePreviousPoseRule(set.spheres, previous ? &holder : nullptr, unchanged, read.continuity, read.tick);
  set.previous_spheres = rule.previous_poses;
  set.previous_sphere_tick = rule.tick;
  set.sphere_snap = rule.snap;
  // The sphere model is read without a pose vector, so it is an instanced
  // model: the guest draws it once per sphere, each with its own matrix.
  registry.scratch_entry.instanced_parts.push_back({set.instance, set.layout, set.spheres});
  // Moved last, because the instanced part above still takes its layout and sphere list from
  // `set`.
  registry.scratch_entry.mother_spheres.push_back(std::move(set));
}

}  // namespace

// Captures the layout, reads the poses, derives the previous poses and appends the result. The
// constants come from the registry's scratch state, so pools that belong to this attachment must
// be read before the call.
void ReadNativeRenderAttachment(NativeEntryRead& read, std::uint32_t instance, std::uint32_t pose_vector) {
  NativeRenderRegistry& registry = read.registry;
  NativeRenderAttachment attachment;
  NativeRenderModelRef model;
  CaptureNativeModelLayout(registry, model, read.cache, read.record, read.object, instance, pose_vector, read.reader,
                           read.buffers, read.ok, 0);
  attachment.instance = instance;
  attachment.layout = model.layout;
  attachment.pose_vector = pose_vector;

  const NativeRenderAttachment* previous = nullptr;
  if (read.previous) {
    for (const NativeRenderAttachment& candidate : read.previous->attachments) {
      // Matched by pose vector address, not by position in the list: when an earlier weapon is
      // skipped this tick, the later ones still find their own history.
      if (candidate.pose_vector == pose_vector) {
        previous = &candidate;
        break;
      }
    }
  }
  attachment.poses =
      ReadGuestModelPoses(registry, read.cache, pose_vector, previous ? previous->poses : NativePoseListPtr());
  NativePoseHolder holder;
  if (previous) {
    holder.poses = &previous->poses;
    holder.previous = {previous->previous_poses, previous->previous_pose_tick, previous->pose_snap};
  }
  // Another model or layout behind the same pose vector is reported to the rule as a change,
  // although a published attachment was found.
  const bool unchanged = previous != nullptr && previous->instance == instance && previous->layout == attachment.layout;
  const NativePreviousPoses rule = ApplyNativePreviousPoseRule(attachment.poses, previous ? &holder : nullptr,
                                                               unchanged, read.continuity, read.tick);
  attachment.previous_poses = rule.previous_poses;
  attachment.previous_pose_tick = rule.tick;
  attachment.pose_snap = rule.snap;
  attachment.constants =
      ShareNativeRenderObjectConstants(registry, previous ? previous->constants : NativeRenderObjectConstantsPtr());
  registry.scratch_entry.attachments.push_back(std::move(attachment));
}

// Replaces the contents of `spheres`. A count of 0 is valid whatever the record address is and
// leaves the list empty; with records present, the address must be nonzero and a multiple of 4.
void ReadNativeMotherSpheres(GuestPageCache& cache, std::uint32_t object, NativePoseList& spheres) {
  spheres.clear();
  const std::uint32_t records = U32At(cache, object, kSphereRecords);
  const std::uint32_t count = U32At(cache, object, kSphereCount);
  if (count > kNativeMaxSphereRecords) throw std::runtime_error("invalid native mother sphere records");
  if (count == 0) return;
  if (records == 0 || records % 4 != 0) throw std::runtime_error("invalid native mother sphere records");
  const float time = CachedF32(cache, GuestAddressAt(object, kSphereTime));
  const NativePoseMatrix world = CachedMatrix(cache, GuestAddressAt(object, kWorldMatrix));
  const std::uint8_t* bytes = CachedBytes(cache, records, std::uint64_t{count} * kSphereRecordSize);
  spheres.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const NativePoseMatrix words = [&] {
      // The matrix serves only as a holder for four values; its other elements stay zero and are
      // not read.
      NativePoseMatrix m{};
      // Words 1 to 4 of the record; word 0 is not used.
      for (std::size_t w = 0; w < 4; ++w) {
        // Record 2 starts at byte 40, so its four words are bytes 44 to 59. Each is swapped from
        // big endian and its bits are copied unchanged, with no numeric conversion.
        const std::uint32_t word = kuv::LoadBE32(bytes + std::size_t{kSphereRecordSize} * i + 4 + 4 * w);
        std::memcpy(&m[w], &word, 4);
      }
      return m;
    }();
    spheres.push_back(NativeMotherSphereMatrix({words[0], words[1], words[2], words[3]}, time, world));
  }
}

// Expects the record's class_info to be set, as it is dereferenced without a test. The order of
// the sources fixes the order of the attachments in the entry.
void ReadNativeRenderEntryAttachments(NativeEntryRead& read) {
  GuestPageCache& cache = read.cache;
  const std::uint32_t object = read.object;
  const NativeGuestClassInfo& info = *read.record.class_info;
  const std::uint8_t flags = NativeGuestClassAttachmentFlags(info);

  if ((flags & kNativeAttachSingleWeapon) != 0 && U8At(cache, object, kWeaponPresent) != 0) {
    ReadNativeRenderAttachment(read, GuestAddressAt(object, kWeaponModel), GuestAddressAt(object, kWeaponPoses));
  }
  // A nonzero word here switches the whole array off, and its address and count are then not even
  // validated.
  if ((flags & kNativeAttachWeaponArray) != 0 && U32At(cache, object, kWeaponArrayOff) == 0) {
    const auto [array, count] = WeaponArray(cache, GuestAddressAt(object, kWeaponArray),
                                            GuestAddressAt(object, kWeaponCount), "invalid native render weapon array");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t e = GuestAddressAt(array, std::uint64_t{kWeaponSize} * i);
      // An element counts only with both flag bytes and the word at 108 set; one whose word at 412
      // is 2 also needs a nonzero word at 804. Skipped elements leave no gap in the attachment
      // list.
      if (U8At(cache, e, 1404) != 0 && U8At(cache, e, 1405) != 0 && U32At(cache, e, 108) != 0 &&
          (U32At(cache, e, 412) != 2 || U32At(cache, e, 804) != 0)) {
        ReadNativeRenderAttachment(read, GuestAddressAt(e, 100), GuestAddressAt(e, 144));
      }
    }
  }
  for (int d = 0; d < 2; ++d) {
    const NativeVehicleWeaponDescriptor descriptor = NativeGuestClassVehicleWeapons(info, d);
    // A zero base means the class has no array in this position. The loop goes on, since the
    // second descriptor may be filled without the first.
    if (descriptor.base_offset == 0) continue;
    const std::uint64_t base = descriptor.base_offset;
    const auto [array, count] = WeaponArray(cache, GuestAddressAt(object, base + descriptor.array_offset),
                                            GuestAddressAt(object, base + descriptor.count_offset),
                                            "invalid native render vehicle weapon array");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t e = GuestAddressAt(array, std::uint64_t{kVehicleWeaponSize} * i);
      // The same test as for the weapon array with each offset 64 bytes further on (108 becomes
      // 172, 412 becomes 476), but with one flag byte instead of two. The model and pose offsets
      // below are shifted by the same 64.
      if (U8At(cache, e, 1468) != 0 && U32At(cache, e, 172) != 0 &&
          (U32At(cache, e, 476) != 2 || U32At(cache, e, 868) != 0)) {
        ReadNativeRenderAttachment(read, GuestAddressAt(e, 164), GuestAddressAt(e, 208));
      }
    }
  }
  const NativeComponentArray components = NativeGuestClassComponents(info);
  for (std::uint32_t i = 0; i < components.count; ++i) {
    // Components lie inside the object itself at a fixed stride, and their number comes from the
    // class row, not from guest memory, so no limit is checked.
    const std::uint32_t c =
        GuestAddressAt(object, std::uint64_t{components.base_offset} + std::uint64_t{i} * components.stride);
    // Both pools are read before the attachment, which takes its constants from the scratch state.
    // That state is not cleared between components here.
    ReadGuestRenderPools(cache, c, NativeGuestClassComponentConstant(info, 0), read.registry.scratch_constants);
    ReadGuestRenderPools(cache, c, NativeGuestClassComponentConstant(info, 1), read.registry.scratch_constants);
    ReadNativeRenderAttachment(read, GuestAddressAt(c, components.model_offset),
                               GuestAddressAt(c, components.pose_offset));
  }
  if ((flags & kNativeAttachMotherSpheres) != 0) ReadMotherSphereSet(read);
}

}  // namespace qel::native
