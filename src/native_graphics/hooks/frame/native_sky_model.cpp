/*
 * Turns one guest sky object into a status and, when it can be drawn, a list of draws.
 * BuildNativeSkyOutcome works in stages: flag bytes, posed hierarchy, mesh layout, buffer checks,
 * then one draw per pass, and a stage that fails ends the run with an empty draw list. The layout
 * is kept in a cache owned by the caller and reused while StillValid agrees. The draws point into
 * that cache, so they have to be consumed before the next call that uses it.
 */
#include "native_graphics/hooks/frame/native_sky_model.h"

#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/frame/native_model_pose_read.h"
#include "native_graphics/hooks/frame/native_sky_pass_state.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kAddressSpace = 0x100000000ull;

std::uint32_t SkyField(std::uint32_t sky, std::uint32_t offset, std::uint32_t size) {
  // Summed in 64 bits so that the check itself can't wrap. With sky 0xFFFFFF00, offset 412 and
  // size 8 the end is 0x1000000A4, which throws; an end of exactly 0x100000000 is accepted.
  if (std::uint64_t{sky} + offset + size > kAddressSpace) throw std::runtime_error("guest shader reference overflow");
  return sky + offset;
}

NativePoseMatrix MatrixAt(const GuestReader& reader, std::uint32_t address) {
  const std::uint8_t* bytes = reader.Bytes(address, 64);
  NativePoseMatrix m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(kuv::LoadBE32(bytes + 4 * i));
  return m;
}

// The published buffer of `object` as a lookup sees it now.
std::shared_ptr<const NativeTrackedModelBuffer> Published(const NativeModelBufferSource& source, std::uint32_t object,
                                                          NativeModelBufferKind kind) {
  if (source.buffers == nullptr) return nullptr;
  std::unique_lock<std::mutex> lock;
  if (source.mutex != nullptr) {
    // The mutex is locked through the timed helper and then adopted, so the unique_lock releases
    // it on each return path. A null mutex means the lookup runs unlocked.
    LockBridgeMutexTimed(*source.mutex);
    lock = std::unique_lock<std::mutex>(*source.mutex, std::adopt_lock);
  }
  const NativeTrackedModelBuffer* found = source.buffers->Find(object);
  if (found == nullptr || found->kind != kind) return nullptr;
  // Returns a copy of the entry, so the caller can go on reading it after the lock is gone,
  // whatever happens to the table.
  return std::make_shared<const NativeTrackedModelBuffer>(*found);
}

bool SameBuffer(const std::shared_ptr<const NativeTrackedModelBuffer>& cached,
                const std::shared_ptr<const NativeTrackedModelBuffer>& now) {
  // Two missing buffers count as equal. A layout decoded before its buffers were published
  // therefore stays cached, and is decoded again once a lookup finds one.
  if (!cached || !now) return !cached && !now;
  return cached->generation == now->generation && cached->revision == now->revision;
}

NativeSkyLayoutKey KeyOf(const GuestReader& reader, std::uint32_t sky) {
  const std::uint32_t instance = SkyField(sky, kSkyModelOffset, 8);
  const std::uint8_t* words = reader.Bytes(instance, 8);
  return {instance, kuv::LoadBE32(words), kuv::LoadBE32(words + 4), SkyField(sky, kSkyPoseVectorOffset, 12)};
}

bool StillValid(const NativeSkyLayoutCache& cache, const NativeSkyLayoutKey& key, std::uint32_t pose_count,
                bool skinned, const NativeModelBufferSource& buffers) {
  // The cheap comparisons come first; the loop below takes the mutex twice per batch, once for
  // each buffer.
  if (!cache.layout || !(cache.key == key) || cache.pose_count != pose_count || cache.skinned != skinned) return false;
  for (const NativeSkyMesh& mesh : cache.layout->batches) {
    for (const NativeSkyBatch& batch : mesh.draws) {
      if (!SameBuffer(batch.vertex_buffer,
                      Published(buffers, batch.vertex_buffer_object, NativeModelBufferKind::kVertex)) ||
          !SameBuffer(batch.index_buffer, Published(buffers, batch.index_buffer_object, NativeModelBufferKind::kIndex))) {
        return false;
      }
    }
  }
  return true;
}

NativeSkyLayout Decode(const GuestReader& reader, std::uint32_t sky, std::uint32_t pose_count,
                       const NativeModelBufferSource& buffers) {
  if (sky % 4 != 0) throw std::runtime_error("invalid native model instance");
  std::unique_lock<std::mutex> lock;
  if (buffers.mutex != nullptr) {
    // Held until the decode returns, because the buffer table is passed in and must not change
    // meanwhile. The caller must not already hold this mutex: std::mutex is not recursive.
    LockBridgeMutexTimed(*buffers.mutex);
    lock = std::unique_lock<std::mutex>(*buffers.mutex, std::adopt_lock);
  }
  return DecodeNativeModelLayout(reader, buffers.buffers, SkyField(sky, kSkyModelOffset, 16),
                                 SkyField(sky, kSkyPoseVectorOffset, 12), pose_count, sky);
}

// Drops draws and palette so that a failure halfway through the draw loop can't leak a partial
// list. The sky address, pose and pass state stay in the outcome.
NativeSkyOutcome Declined(NativeSkyOutcome outcome, const char* reason) {
  outcome.status = NativeSkyStatus::kDeclined;
  outcome.reason = reason;
  outcome.draws.clear();
  outcome.palette.clear();
  return outcome;
}

}  // namespace

// Example: word 0x36 has bits 1 and 2 set and 3 in bits 4 to 6, which gives 0x300000101.
std::uint64_t NativeSkyDrawFlags(const NativeMaterialState& state) {
  const std::uint32_t word = state.depth_stencil_control;
  return std::uint64_t{(word >> 1) & 1u} | (std::uint64_t{(word >> 2) & 1u} << 8) |
         (std::uint64_t{(word >> 4) & 7u} << 32);
}

NativeSkyOutcome BuildNativeSkyOutcome(const GuestReader& reader, std::uint32_t sky, const NativeSkyViewInputs& inputs,
                                       NativeModelHierarchyCache& hierarchy, NativeSkyLayoutCache& layouts) {
  NativeSkyOutcome outcome;
  outcome.sky = sky;
  outcome.pass_state = inputs.pass_state;
  try {
    // One read of 66 bytes covers the vtable word, the released byte at 36 and the hidden bytes at
    // 64 and 65.
    const std::uint8_t* flags = reader.Bytes(SkyField(sky, 0, kSkyHiddenOffset + 2), kSkyHiddenOffset + 2);
    if (kuv::LoadBE32(flags) != kGuestSkyVtable) {
      outcome.status = NativeSkyStatus::kNotSky;
      outcome.reason = "object is not a clSky";
      return outcome;
    }
    if (flags[kSkyReleasedOffset] != 0) {
      outcome.status = NativeSkyStatus::kReleased;
      outcome.reason = "sky released";
      return outcome;
    }
    if (flags[kSkyHiddenOffset] != 0 || flags[kSkyHiddenOffset + 1] != 0) {
      outcome.status = NativeSkyStatus::kHidden;
      outcome.reason = "sky hidden";
      return outcome;
    }
  } catch (const std::exception&) {
    return Declined(std::move(outcome), "sky decode failed");
  }

  const NativeSkyLayout* layout = nullptr;
  try {
    const NativeModelHierarchy& tree = hierarchy.Acquire(reader, SkyField(sky, kSkyHierarchyOffset, 28));
    NativePoseMatrix root = MatrixAt(reader, SkyField(sky, kSkyWorldOffset, 64));
    // Elements 12 to 15 are the matrix's fourth row. Replacing them before composing moves the
    // whole hierarchy with the camera, while the sky's own first three rows are kept.
    for (std::size_t i = 0; i < 4; ++i) root[12 + i] = inputs.camera_row[i];
    outcome.pose = ComposeModelNodeWorlds(tree, root);

    const NativeSkyLayoutKey key = KeyOf(reader, sky);
    const std::uint32_t pose_count = ReadNativeModelPoseVector(reader, key.pose_vector).count;
    const bool skinned = *reader.Bytes(SkyField(sky, kSkySkinnedOffset, 1), 1) != 0;
    if (inputs.reuse_off || !StillValid(layouts, key, pose_count, skinned, inputs.buffers)) {
      // Decoded into a local first: if this throws, the cache still holds the old layout together
      // with the old key, count and skinned flag.
      NativeSkyLayout decoded = Decode(reader, sky, pose_count, inputs.buffers);
      layouts.layout = std::move(decoded);
      layouts.key = key;
      layouts.pose_count = pose_count;
      layouts.skinned = skinned;
      ++layouts.layout_decodes;
    }
    layout = &*layouts.layout;
  } catch (const std::exception&) {
    return Declined(std::move(outcome), "sky decode failed");
  }

  if (outcome.pose.bones.size() != layouts.pose_count) {
    return Declined(std::move(outcome), "pose vector size differs from the bone table");
  }
  for (const NativeSkyMesh& mesh : layout->batches) {
    for (const NativeSkyBatch& batch : mesh.draws) {
      // Reached with a cached layout too, since StillValid accepts buffers that are still missing.
      if (!batch.vertex_buffer || !batch.index_buffer) return Declined(std::move(outcome), "sky buffers unpublished");
    }
  }

  try {
    if (layout->skinned != 0) outcome.palette = CopyNativeBonePalette(outcome.pose.bones, inputs.palette_capacity);
    const NativeGuestMatrixBytes zero{};
    const std::vector<NativeGuestMatrixBytes> worlds =
        ComposeNativeModelBoneWorlds(layout->batches, outcome.pose.bones, zero);
    // Declared outside the loops on purpose: a state written by one pass stays in force for later
    // passes, batches and meshes until another override replaces it. Changing the loop order would
    // change the render states.
    NativeDrawMaterialState running = inputs.pass_state;
    for (std::size_t m = 0; m < layout->batches.size(); ++m) {
      const NativeSkyMesh& mesh = layout->batches[m];
      for (std::size_t b = 0; b < mesh.draws.size(); ++b) {
        const NativeSkyBatch& batch = mesh.draws[b];
        for (const std::uint32_t pass : batch.slots) {
          for (const NativeMaterialStateOverride& write : ReadNativeSkyPassStateOverrides(reader, pass)) {
            running.state.DecodeNativeMaterialStateOverride(write.id, write.value);
          }
          NativeSkyDraw& draw = outcome.draws.emplace_back();
          draw.mesh = static_cast<std::uint32_t>(m);
          draw.batch = static_cast<std::uint32_t>(b);
          draw.pass = pass;
          draw.layout = &batch;
          draw.world = worlds[m];
          draw.render_state = running;
          // Taken from the incoming pass state, not from the running one, so overrides don't
          // affect it.
          draw.state_last = inputs.pass_state.state.scissor_value;
          draw.flags = NativeSkyDrawFlags(running.state);
        }
      }
    }
  } catch (const std::exception&) {
    return Declined(std::move(outcome), "sky decode failed");
  }
  outcome.status = NativeSkyStatus::kDraw;
  return outcome;
}

}  // namespace qel::native
