// Render-state operations of a native activation: the setter's device
// words written from the decoded state, the optional oracle that runs the
// real setter once per (offset, value), and the publication of the words
// the native renderer draws with. The scissor setter runs as guest code.

#include <array>
#include <bit>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Once the set holds this many pairs, ArmOracle refuses even new ones, so the audit's memory and
// the number of extra setter runs stay bounded.
constexpr std::size_t kOracleKeyLimit = 4096;

std::mutex g_oracle_mutex;
std::set<std::uint64_t> g_oracle_keys;

// True only the first time an (id, value) pair is seen. The id fills the high half of the key and
// the value the low half, so id 0x10 with value 2 gives 0x0000001000000002. The mutex covers both
// the size test and the insert.
bool ArmOracle(const NativeActivationStateSetter& operation) {
  std::lock_guard lock(g_oracle_mutex);
  if (g_oracle_keys.size() >= kOracleKeyLimit) return false;
  return g_oracle_keys.insert((std::uint64_t{operation.id} << 32) | operation.value).second;
}

}  // namespace

// Applies one setter to the device and queues its producer for PublishNativeStateOperations. An
// exception on the way leaves the producer out of the queue, because Add is the last step.
void RunNativeStateOperation(NativeActivationSteps& record, const NativeActivationStateSetter& operation) {
  const NativeActivationDevice& device = record.device;
  NativeActivationRegisters& ctx = record.ctx;
  // The registers are filled as for a guest call to the setter, with the device in r3, the value
  // in r4 and the target in ctr. The scissor and oracle runs below take their arguments from here,
  // so this must come before both.
  ctx.r3.u64 = device.device();
  ctx.r4.u64 = operation.value;
  ctx.ctr = operation.producer;
  ctx.lr = 0x821B920C;
  // Both dirty words are read before any store, since the write list is built from their values as
  // the operation found them.
  const std::uint64_t dirty_a = device.Word64(16);
  const std::uint64_t dirty_b = device.Word64(24);
  NativeActivationStateBlock& kept = record.state_block;
  // The state operations write only device words: a colour scale outside
  // the block stays as checked until a guest routine runs.
  if (!kept.scale_checked || kGuestColorScaleAddress - device.device() < kNativeDeviceBlockSize) {
    // The unsigned difference is below the block size only when the scale lies inside the device
    // block, as an address below the device wraps to a large number. In that case a state write
    // could change the scale, so it is checked again for each operation.
    CheckNativeMaterialColorScale(device);
    kept.scale_checked = true;
  }
  // A scissor operation returns here, before the decoded state is used and before Add, so it
  // queues no publication.
  if (operation.id == kNativeScissorStateId) {
    MarkCurrentGroupBoundary(kBoundaryStateCallback);
    RunActivationGuestRoutine(record, ctx, operation.producer);
    return;
  }
  // Decoded in place: the writes below leave the device with this state.
  if (!kept.loaded) kept.state = ReadNativeMaterialStateWords(device);
  // The flag stays false while the decoded state and the device words may disagree. If building or
  // writing the list throws, the next operation decodes the state from the device again.
  kept.loaded = false;
  const NativeMaterialStateWrites list =
      BuildNativeMaterialStateWrites(kept.state, operation.id, operation.value, dirty_a, dirty_b);

  // The flag is tested first, so no key is used up while the audit is off.
  const bool oracle = FLAGS_qel_native_material_state_audit_storage_() && ArmOracle(operation);
  // One slot per write, filled in list order, so an audited list may hold at most eight pairs.
  std::array<std::uint32_t, 8> saved{};
  std::size_t index = 0;
  if (oracle) {
    for (const NativeMaterialStateWrites::Pair& write : list.writes()) saved[index++] = device.Word(write.offset);
  }
  // Every write offset lies inside the block.
  for (const NativeMaterialStateWrites::Pair& write : list.writes()) device.SetWord(write.offset, write.value);
  kept.loaded = true;

  // The native result is decoded, the old words are put back, and the real setter then runs from
  // the same starting state. All old words were saved before the first write, so the restore is
  // right even if an offset occurs twice in the list.
  if (oracle) {
    const NativeMaterialState native = ReadNativeMaterialState(device);
    index = 0;
    for (const NativeMaterialStateWrites::Pair& write : list.writes()) {
      device.SetU32(device.At(write.offset), saved[index++]);
    }
    MarkCurrentGroupBoundary(kBoundaryAuditOracle);
    RunActivationGuestRoutine(record, ctx, operation.producer);
    // The words are compared singly first, so that the error can name the offset that differs.
    for (const NativeMaterialStateWrites::Pair& write : list.writes()) {
      if (device.U32(device.At(write.offset)) != write.value) {
        throw std::runtime_error("native material CPU state word differs from original at " +
                                 std::to_string(write.offset));
      }
    }
    // The whole decoded state is compared as well, which catches a decoded word that the setter
    // changed and the write list does not contain.
    if (!NativeRenderStateEquals(ReadNativeMaterialState(device), native)) {
      throw std::runtime_error("native material CPU state differs from original");
    }
    kuv::GetLogger("core")->info("Native activation state oracle: offset={:#x} value={:#x} words_and_dirty_match=true",
                                 operation.id, operation.value);
  }
  record.publications.Add(operation.id, operation.producer);
}

// Keeps each producer once, in order of its last use. The alpha reference is dropped, and the
// blend factor is held apart with only its latest producer.
void NativePendingStatePublications::Add(std::uint32_t offset, std::uint32_t producer) {
  if (offset == kNativeAlphaReferenceStateId) return;
  if (offset == kNativeBlendFactorStateId) {
    blend_factor_ = true;
    blend_producer_ = producer;
    return;
  }
  // A producer published again moves behind the others, as if published
  // after each operation.
  std::size_t kept = 0;
  // Closes the gap left by the producer in place: with A, B, C stored, adding A leaves B, C here
  // and ends as B, C, A.
  for (std::size_t i = 0; i < count_; ++i) {
    if (producers_[i] != producer) producers_[kept++] = producers_[i];
  }
  count_ = kept;
  // Tested after the old entry is removed, so a producer already in a full list can still be added
  // again.
  if (count_ == producers_.size()) throw std::runtime_error("native activation publication list overflow");
  producers_[count_++] = producer;
}

// Gathers what it can before taking the bridge mutex, and returns without the lock when there is
// nothing to publish. The record is const, so the pending list is not emptied here and a second
// call would publish it again.
void PublishNativeStateOperations(const NativeActivationSteps& record) {
  const NativePendingStatePublications& pending = record.publications;
  const bool states = !pending.producers().empty() && NativeRenderStatePublicationWanted();
  const bool shaders = pending.shader_set(0) || pending.shader_set(1);
  if (!states && !pending.blend_factor() && !shaders) return;
  const std::uint32_t device = record.device.device();
  std::array<float, 4> factor{};
  if (pending.blend_factor()) {
    for (std::uint32_t i = 0; i < 4; ++i) factor[i] = std::bit_cast<float>(record.device.Word(0x2860 + 4 * i));
  }
  // With the window the six words are read once, before the lock.
  NativeRenderWords values{};
  const bool windowed = record.device.block() != nullptr;
  if (states && windowed) values = ReadNativeMaterialStateWords(record.device).Words();
  Bridge& bridge = BridgeInstance();
  LockBridgeMutexTimed(bridge.mutex);
  // The mutex is already held from the timed lock above; the guard adopts it and only releases it.
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  NativeRenderStatePublications& table = bridge.render_state->publications;
  if (states) {
    if (windowed) {
      // With the window, one set of values serves every producer. Without it, each producer is
      // published through the record's reader, under the lock.
      PublishNativeRenderStateValuesLocked(table, device, pending.producers(), values);
    } else {
      for (const std::uint32_t producer : pending.producers()) {
        PublishNativeRenderStateLocked(table, record.reader, device, producer);
      }
    }
  }
  if (pending.blend_factor()) table.PublishNativeBlendFactor(device, factor, pending.blend_producer());
  for (std::uint32_t stage = 0; stage < 2; ++stage) {
    if (pending.shader_set(stage)) {
      PublishNativeShaderBinding(bridge.render_state->shader_pairs, device, stage, pending.shader(stage));
    }
  }
}

void ResetNativeStateOracleForTest() {
  std::lock_guard lock(g_oracle_mutex);
  g_oracle_keys.clear();
}

}  // namespace qel::native
