/*
 * Builds one guest object's render entry in the registry's scratch entry, from its transform and
 * flag words through poses, constants and models to its attachments. Each part is set against the
 * entry published for the same object, so unchanged pose lists are shared and the previous
 * transform and poses follow the object from tick to tick. The scratch entry is reused between
 * reads and therefore reset first. A failed node tree read clears `ok` and the read goes on, while
 * a bad LOD table throws; publishing the result is left to the caller.
 */
#include "native_graphics/hooks/frame/native_render_entry_reader.h"

#include <exception>
#include <stdexcept>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/hooks/frame/guest_model_pose_readers.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"
#include "native_graphics/hooks/frame/native_model_node_tree.h"
#include "native_graphics/hooks/frame/native_render_attachments.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kTransform = 288;
constexpr std::uint32_t kTransformWord = 352;
constexpr std::uint32_t kLodTable = 1128;
constexpr std::uint32_t kLodCount = 1136;
constexpr std::uint32_t kLodRecordSize = 48;

std::uint32_t U32At(GuestPageCache& cache, std::uint32_t base, std::uint64_t offset) {
  return CachedU32(cache, GuestAddressAt(base, offset));
}

// Empties what a read may leave unset. Fields not touched here, such as the first four transform
// words, transform_word and previous_transform, are assigned on each read before its first early
// return.
void ResetScratch(NativeRenderEntry& entry, std::uint32_t object, const NativeRenderRecord& record) {
  entry.lod_words.clear();
  entry.models.clear();
  entry.attachments.clear();
  entry.mother_spheres.clear();
  entry.instanced_parts.clear();
  entry.poses.reset();
  entry.previous_poses.reset();
  entry.constants.reset();
  entry.pose_vector = 0;
  entry.previous_pose_tick = 0;
  entry.pose_snap = false;
  std::fill(entry.transform.begin() + 4, entry.transform.end(), 0u);
  entry.object = object;
  entry.serial = record.serial;
  entry.class_info = record.class_info;
}

// Gives the transform the object had before its latest move, with the tick of that move. Last
// built at tick 10 with A and read at 11 with B, it returns A marked 11.
NativePreviousTransform PreviousTransform(const NativeRenderEntry& entry, const NativeRenderEntry* previous,
                                          const NativeReadContinuity& continuity, std::uint64_t tick) {
  // History counts only for the same serial and a last build in this tick or the one before; last
  // built at 11 and read at 13, the object starts afresh.
  if (previous == nullptr || !continuity.same_serial || !continuity.has_last ||
      !(continuity.last == tick || continuity.last + 1 == tick)) {
    return {};
  }
  // Without a move the older record is passed on with its old tick, so the tick still tells when
  // the motion happened.
  if (entry.transform_word == previous->transform_word && entry.transform == previous->transform) {
    return previous->previous_transform;
  }
  // A second read within one tick keeps the transform recorded by the first, so the previous value
  // does not become one from the middle of this tick.
  if (continuity.last == tick && previous->previous_transform.valid && previous->previous_transform.tick == tick) {
    return previous->previous_transform;
  }
  return {true, tick, previous->transform, previous->transform_word};
}

// Compares in place, without building a list first. `bytes` must hold 64 bytes for each pose; for
// an empty list it is not touched and may be null.
bool SameAsGuest(const NativePoseList& poses, const std::uint8_t* bytes) {
  for (std::size_t m = 0; m < poses.size(); ++m) {
    if (!SameNativePoseMatrix(poses[m], SwappedMatrix(bytes + 64 * m))) return false;
  }
  return true;
}

}  // namespace

void ReadNativeRenderEntry(NativeRenderRegistry& registry, GuestPageCache& cache, std::uint64_t tick,
                           std::uint32_t object, NativeRenderRecord& record, const GuestReader& reader,
                           const NativeModelBufferSource& buffers, bool& ok) {
  NativeEntryRead read{registry, cache, tick, object, record, reader, buffers, ok};
  read.previous = registry.FindEntry(object);
  // The serial guards against a different object at the same address, whose published entry must
  // not count as this one's past.
  read.continuity = {read.previous != nullptr && read.previous->serial == record.serial, record.built,
                     record.last_built_tick};
  const NativeRenderEntry* previous = read.previous;

  NativeRenderEntry& entry = registry.scratch_entry;
  ResetScratch(entry, object, record);
  const NativeGuestClassInfo& info = *record.class_info;

  // The 64-byte matrix is read in two pieces, and the first is copied out before the cache is
  // asked again. PreviousTransform below compares the matrix and its extra word, so both must be
  // filled before it is called.
  const std::uint8_t* first = CachedBytes(cache, GuestAddressAt(object, kTransform), 16);
  for (std::size_t i = 0; i < 4; ++i) entry.transform[i] = kuv::LoadBE32(first + 4 * i);
  const std::uint8_t* rest = CachedBytes(cache, GuestAddressAt(object, kTransform + 16), 48);
  for (std::size_t i = 0; i < 12; ++i) entry.transform[4 + i] = kuv::LoadBE32(rest + 4 * i);
  entry.transform_word = U32At(cache, object, kTransformWord);
  entry.guest_word_76 = U32At(cache, object, 76);
  entry.guest_word_56 = U32At(cache, object, 56);
  entry.guest_word_52 = U32At(cache, object, 52);
  const std::uint8_t* flag_bytes = CachedBytes(cache, GuestAddressAt(object, 64), 2);
  entry.guest_flag_64 = flag_bytes[0] != 0 || flag_bytes[1] != 0;
  entry.previous_transform = PreviousTransform(entry, previous, read.continuity, tick);
  ++record.read_count;

  const std::uint32_t model_offset = NativeGuestClassModelOffset(info);
  const std::uint32_t pose_offset = NativeGuestClassPoseOffset(info);
  // A class without a model or pose offset ends here, with transform and flags but no models or
  // attachments.
  if (model_offset == 0 || pose_offset == 0) return;

  registry.scratch_constants.clear();
  ReadGuestRenderPools(cache, object, NativeGuestClassConstant(info, 0), registry.scratch_constants);
  ReadGuestRenderPools(cache, object, NativeGuestClassConstant(info, 1), registry.scratch_constants);
  entry.constants = ShareNativeRenderObjectConstants(registry, previous ? previous->constants : nullptr);

  entry.pose_vector = GuestAddressAt(object, pose_offset);
  const NativePoseListPtr no_poses;
  // Both arms are named const pointers, so the reference binds directly and no shared pointer is
  // copied.
  const NativePoseListPtr& previous_poses = previous ? previous->poses : no_poses;
  std::uint64_t supplied_pose_count = 0;
  if (NativeGuestClassRootOffset(info) != 0) {
    try {
      entry.poses = ReadNativeModelNodeWorlds(registry, cache, object, record, previous_poses);
      // The flag marks the count as supplied, which keeps zero supplied poses distinct from the
      // plain 0 passed when none are supplied.
      supplied_pose_count = kNativeSuppliedPoseCount | entry.poses->size();
    } catch (const std::exception&) {
      // The entry continues without poses and the record's stored node matrices are dropped, so
      // neither keeps data from the failed read. The layout is still captured, with a supplied
      // count of zero.
      entry.poses.reset();
      record.node_worlds.matrices.reset();
      ++registry.stats[NativeRenderStat::kFramePosesFailed];
      ok = false;
      supplied_pose_count = kNativeSuppliedPoseCount;
    }
  } else {
    const std::uint64_t extent = ReadGuestModelPoseExtent(cache, entry.pose_vector);
    // The extent packs the address in its low half and the count in its high half:
    // 0x0000000340001000 means 3 matrices, 192 bytes, at 0x40001000.
    const auto begin = static_cast<std::uint32_t>(extent);
    const auto count = static_cast<std::uint32_t>(extent >> 32);
    const std::uint8_t* bytes = count == 0 ? nullptr : CachedBytes(cache, begin, std::uint64_t{count} * 64);
    // The size is compared first, so SameAsGuest stays within the bytes read, and an empty list
    // matches without using the null pointer.
    if (previous_poses && previous_poses->size() == count && (count == 0 || SameAsGuest(*previous_poses, bytes))) {
      entry.poses = previous_poses;
      ++registry.stats[NativeRenderStat::kPoseReuses];
    } else {
      auto poses = std::make_shared<NativePoseList>(count);
      for (std::uint32_t m = 0; m < count; ++m) (*poses)[m] = SwappedMatrix(bytes + 64 * std::size_t{m});
      entry.poses = std::move(poses);
    }
  }

  NativeRenderModelRef& main = entry.models.emplace_back();
  CaptureNativeModelLayout(registry, main, cache, record, object, GuestAddressAt(object, model_offset),
                           entry.pose_vector, reader, buffers, ok, supplied_pose_count);

  if (NativeGuestClassLodKind(info) == 2) {
    const std::uint32_t table = U32At(cache, object, kLodTable);
    const std::uint32_t count = U32At(cache, object, kLodCount);
    if (count > kNativeMaxLodRecords || (table == 0 && count != 0)) {
      throw std::runtime_error("invalid native render LOD table");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t lod = GuestAddressAt(table, std::uint64_t{kLodRecordSize} * i);
      // Each record holds one word followed by a model at offset 4. The main model was added
      // first, so lod_words[i] belongs to models[i + 1].
      entry.lod_words.push_back(CachedU32(cache, lod));
      NativeRenderModelRef& model = entry.models.emplace_back();
      CaptureNativeModelLayout(registry, model, cache, record, object, GuestAddressAt(lod, 4), entry.pose_vector,
                               reader, buffers, ok, 0);
    }
  }

  // Compared only after the LOD models are in, so a change in any of them counts as well as one in
  // the main model.
  const bool models_unchanged = previous != nullptr && previous->models == entry.models;
  NativePoseHolder holder;
  if (previous) {
    holder.poses = &previous->poses;
    holder.previous = {previous->previous_poses, previous->previous_pose_tick, previous->pose_snap};
  }
  const NativePreviousPoses rule =
      ApplyNativePreviousPoseRule(entry.poses, previous ? &holder : nullptr, models_unchanged, read.continuity, tick);
  entry.previous_poses = rule.previous_poses;
  entry.previous_pose_tick = rule.tick;
  entry.pose_snap = rule.snap;

  // Runs last because component pools are added to the scratch constants, from which the object's
  // own constants had to be taken first.
  ReadNativeRenderEntryAttachments(read);
}

}  // namespace qel::native
