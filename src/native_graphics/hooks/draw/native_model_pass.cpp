/*
 * Takes a guest model draw through checks, recording and replay, using a set of services that the
 * caller can replace. The published layout and pose are matched against the guest's live words,
 * the guest write targets are resolved, the draws are recorded, and only then are guest memory and
 * device state changed. The order is the contract: false is returned only up to the recording, and
 * a std::exception thrown after it leaves as NativeModelPassCommittedFailure. Counters and log
 * lines go through process-wide state shared with NativeModelPassLog.
 */
#include "native_graphics/hooks/draw/native_model_pass.h"

#include <spdlog/spdlog.h>

#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/native_bone_worlds.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "native_graphics/hooks/draw/native_model_geometry.h"
#include "native_graphics/hooks/draw/native_model_pass_services.h"

namespace qel::native {
namespace {

using Reason = NativeModelPassReason;

constexpr std::uint32_t kRenderObjectWord = 0x8257C02C;
constexpr std::uint32_t kDeviceHolderWord = 0x8257BFB4;
// Keeps both frame subtractions from wrapping: the lowest accepted stack, 4400, puts the scratch
// address at 4400 - 304 = 4096.
constexpr std::uint32_t kMinimumStack = 4400;
constexpr std::uint32_t kScratchFrame = 304;
constexpr std::uint32_t kInnerFrame = 128;

// Raised when a guest base plus its field offset would pass 32 bits. It is thrown and not counted
// as a decline, so it reaches the caller of the pass.
[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Returns false in every case, so a check can count its reason and leave the pass in one
// statement.
bool Decline(std::uint32_t model, Reason reason) {
  NativeModelPassLog::CountFallback(model, reason);
  return false;
}
bool Decline(std::uint32_t model, Reason reason, const std::exception& e) {
  NativeModelPassLog::LogDeclined(e.what());
  return Decline(model, reason);
}

std::uint8_t ReadByte(const GuestReader& reader, std::uint32_t address) { return *reader.Bytes(address, 1); }

// The draw items in mesh, batch and item order.
std::vector<NativeModelDrawItem> DrawItemsOf(const NativeModelLayout& layout) {
  // Mesh 0 with batches holding slots {5, 7} and {2} gives {0,0,5}, {0,0,7}, {0,1,2}. The
  // eligibility loop, the recording and the replay all take this one list, so they agree on the
  // order.
  std::vector<NativeModelDrawItem> items;
  for (std::uint32_t m = 0; m < layout.batches.size(); ++m) {
    const NativeModelBatch& mesh = layout.batches[m];
    for (std::uint32_t b = 0; b < mesh.draws.size(); ++b) {
      for (const std::uint32_t item : mesh.draws[b].slots) items.push_back({m, b, item});
    }
  }
  return items;
}

// The first failing publication check, or none.
std::optional<Reason> PublicationReason(const NativeModelPassServices& services,
                                        const std::optional<NativeModelPassPublication>& publication,
                                        std::uint32_t word0, std::uint32_t word1, std::uint32_t argument,
                                        std::uint8_t skinned, const NativeTrackedPosePublicationPtr& poses,
                                        std::uint32_t model, bool dependent, NativeTrackedModelPosePtr& pose) {
  // The checks run from cheap identity tests to per-mesh ones, and the first failure is the one
  // counted. Later tests rely on earlier ones, such as a non-null layout and a pose of the right
  // size.
  if (!publication || !publication->layout) return Reason::kUnpublished;
  const NativeModelLayout& layout = *publication->layout;
  // The address alone does not prove that this is still the published model, so its first two
  // words and the call's argument must match too.
  if (layout.classWord != word0 || layout.resource != word1 || layout.pose_vector != argument) return Reason::kStale;
  // A zero guest flag needs an unskinned layout. A nonzero flag of whatever value needs skinning
  // enabled and layout.skinned equal to exactly 1.
  if (skinned == 0 ? layout.skinned != 0 : (!services.skinned_enabled() || layout.skinned != 1)) {
    return Reason::kSkinned;
  }
  if (!poses || static_cast<std::int64_t>(poses->tick) != services.render_tick()) return Reason::kPoseTick;
  const auto found = poses->poses.find(model);
  // The serial ties the pose to this very publication, and the size test lets bone indices be
  // checked against the matrix count further down.
  if (found == poses->poses.end() || !found->second || found->second->serial != publication->id ||
      !found->second->matrices || found->second->matrices->size() != layout.boneCount) {
    return Reason::kPose;
  }
  // Set before the remaining checks, so the caller may use it only when no reason comes back.
  // Holding the shared pointer keeps the matrices alive for the whole pass.
  pose = found->second;
  if (dependent) return Reason::kRenderDependent;
  if (layout.skinned != 0 && pose->matrices->empty()) return Reason::kPose;
  for (const NativeModelBatch& mesh : layout.batches) {
    // A bound mesh must name an existing matrix: with 20 matrices, bone 19 passes and bone 20
    // declines. An unbound mesh is accepted only in a skinned model.
    if ((mesh.boneBound != 0 && mesh.bone >= pose->matrices->size()) || (mesh.boneBound == 0 && layout.skinned == 0)) {
      return Reason::kBone;
    }
    for (const NativeModelBatchLayout& batch : mesh.draws) {
      if (batch.vertex_generation == 0 || batch.index_generation == 0) return Reason::kBuffers;
    }
  }
  return std::nullopt;
}

// The last mesh bound to a bone, or none.
const NativeModelBatch* LastBoneBound(const NativeModelLayout& layout) {
  // The world block holds a single matrix, so only the last bound mesh decides what remains in it;
  // searching from the end finds that mesh first.
  for (auto mesh = layout.batches.rbegin(); mesh != layout.batches.rend(); ++mesh) {
    if (mesh->boneBound == 1) return &*mesh;
  }
  return nullptr;
}

// The guest writes of the side effects, checked before anything is
// recorded: the two stack words, the palette rows and the world.
struct GuestTargets {
  // A null pointer means that the write does not take place: the palette stays null for an
  // unskinned model or zero rows, the world when no mesh is bound to a bone.
  std::uint8_t* inner_word = nullptr;
  std::uint8_t* outer_word = nullptr;
  std::uint8_t* palette = nullptr;
  std::uint8_t* world = nullptr;
};

std::array<float, 16> Transposed(const NativePoseMatrix& m) {
  std::array<float, 16> t{};
  for (int r = 0; r < 4; ++r) {
    // Element (r, c) moves to (c, r): m[1] lands in t[4] and m[12] in t[3].
    for (int c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
  }
  return t;
}

// The last batch of the last mesh with batches, as the guest's setters
// leave it bound.
std::optional<NativeModelDrawLayout> RetiredLayout(const NativeModelLayout& layout) {
  for (auto mesh = layout.batches.rbegin(); mesh != layout.batches.rend(); ++mesh) {
    // Trailing meshes without batches bind nothing, so the search goes on to the mesh before them.
    if (mesh->draws.empty()) continue;
    const NativeModelBatchLayout& batch = mesh->draws.back();
    NativeModelDrawLayout draw;
    draw.vertex_buffer = batch.vertex_buffer_object;
    draw.index_buffer = batch.index_buffer_object;
    draw.declaration = batch.declaration;
    draw.stride = batch.stride;
    draw.index_count = batch.index_count;
    draw.draw_item = batch.slots.empty() ? 0 : batch.slots.back();
    return draw;
  }
  return std::nullopt;
}

// The device as the replay left it must hold the pass's last state and,
// as every touched slot's sampler words are restored, the initial samplers.
void AuditHandoff(const NativeModelPassServices& services, const GuestReader& reader, std::uint32_t model,
                  std::uint32_t device, const NativeMaterialState& final_state,
                  const NativeDrawMaterialState& initial) {
  const NativeDrawMaterialState now = services.initial_state(reader, device);
  const bool render_equal = NativeRenderStateEquals(now.state, final_state);
  bool samplers_equal = true;
  for (std::size_t slot = 0; slot < now.samplers.size(); ++slot) {
    // Compared as raw bytes, so a sampler word counts as equal only when its bits are.
    samplers_equal = samplers_equal &&
                     std::memcmp(&now.samplers[slot], &initial.samplers[slot], sizeof(NativeMaterialSamplerState)) == 0;
  }
  if (render_equal && samplers_equal) return;
  // Both results are logged here because the exception text does not say which half differed.
  if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
    core->error("Native model handoff mismatch: instance={:#x} render_equal={} samplers_equal={}", model, render_equal,
                samplers_equal);
  }
  throw std::runtime_error("native model handoff differs from the pass cursor");
}

}  // namespace

bool RenderNativeModelPass(PPCContext& ctx, std::uint8_t* base, const std::vector<NativePoseMatrix>* poses,
                           bool use_supplied_poses, bool render_dependent) {
  return RenderNativeModelPassWith(NativeModelPassServicesInstance(), ctx, base, poses, use_supplied_poses,
                                   render_dependent);
}

bool RenderNativeModelPassWith(const NativeModelPassServices& services, PPCContext& ctx, std::uint8_t* base,
                               const std::vector<NativePoseMatrix>* supplied, bool use_supplied_poses,
                               bool render_dependent) {
  NativeModelPassCounters& counters = NativeModelPassCountersInstance();
  const GuestReader reader(base);
  const std::uint32_t model = ctx.r3.u32;
  const std::uint32_t argument = ctx.r4.u32;
  // Counted before the first check, so declined passes are included; LogStatistics samples its
  // output on this number.
  ++counters.objects;

  // Steps 2 to 7: the publication, without a bridge lock.
  const std::optional<NativeModelPassPublication> publication = services.find(model);
  // The mark is stored under the publication's id, so a later call without the flag can still find
  // the model dependent through is_dependent below.
  if (render_dependent && publication) services.mark_dependent(model, publication->id);
  const std::uint32_t word0 = ReadGuestU32(reader, model);
  // 0xFFFFFFFC + 4 would wrap to address 0. The limits further down follow the same pattern, each
  // being 2^32 minus the offset read next.
  if (model >= 0xFFFFFFFCu) Overflow();
  const std::uint32_t word1 = ReadGuestU32(reader, model + 4);
  const NativeTrackedPosePublicationPtr pose_publication = services.poses();
  const bool dependent = render_dependent || (publication && services.is_dependent(model, publication->id));
  if (model >= 0xFFFFFFF4u) Overflow();
  const std::uint8_t skinned_flag = ReadByte(reader, model + 12);
  NativeTrackedModelPosePtr pose;
  if (const std::optional<Reason> reason = PublicationReason(services, publication, word0, word1, argument,
                                                             skinned_flag, pose_publication, model, dependent, pose)) {
    return Decline(model, *reason);
  }
  const NativeModelLayout& layout = *publication->layout;
  const bool skinned = layout.skinned != 0;
  // Bone indices were checked against the published pose, so supplied matrices may stand in for it
  // only with the same count.
  if (use_supplied_poses && (supplied == nullptr || supplied->size() != pose->matrices->size())) {
    return Decline(model, Reason::kPose);
  }
  const std::vector<NativePoseMatrix>& matrices = use_supplied_poses ? *supplied : *pose->matrices;
  const std::vector<NativeModelDrawItem> items = DrawItemsOf(layout);

  // Steps 8 to 13: guest targets, without a lock.
  const std::uint32_t render_object = ReadGuestU32(reader, kRenderObjectWord);
  if (render_object >= 0xFFFFFFE0u) Overflow();
  const std::uint32_t cell = ReadGuestU32(reader, render_object + 32);
  const std::uint32_t world = cell == 0 ? 0 : ReadGuestU32(reader, cell);
  // The world address is reached through two pointers, and a zero in either one declines before
  // anything is read through it.
  if (cell == 0 || world == 0) return Decline(model, Reason::kWorld);
  std::uint32_t palette = 0;
  std::uint32_t capacity = 0;
  // Stays all zero for an unskinned model; only the skinned branch fills it from the guest's world
  // block.
  NativeGuestMatrixBytes model_world{};
  GuestTargets targets;
  if (skinned) {
    if (render_object >= 0xFFFFFFDCu) Overflow();
    const std::uint32_t descriptor = ReadGuestU32(reader, render_object + 36);
    if (descriptor == 0) return Decline(model, Reason::kPalette);
    palette = ReadGuestU32(reader, descriptor);
    if (palette == 0) return Decline(model, Reason::kPalette);
    if (descriptor >= 0xFFFFFFF0u) Overflow();
    capacity = ReadGuestU32(reader, descriptor + 16);
    // The smaller of the two bounds the write: 60 matrices with a capacity of 50 give 50 rows, or
    // 2400 bytes at 48 bytes a row.
    const std::uint64_t rows = std::min<std::uint64_t>(matrices.size(), capacity);
    try {
      if (rows > 0) targets.palette = ResolveGuestWriteBytes(reader, palette, rows * 48, 4);
      // Copied out now because the side effects may later overwrite this same block with a bone's
      // matrix.
      std::memcpy(model_world.data(), reader.Bytes(world, 64), 64);
    } catch (const std::exception& e) {
      return Decline(model, Reason::kPalette, e);
    }
  }
  std::vector<NativeGuestMatrixBytes> bone_worlds;
  try {
    bone_worlds = ComposeNativeModelBoneWorlds(layout.batches, matrices, model_world);
  } catch (const std::exception& e) {
    return Decline(model, Reason::kWorld, e);
  }
  const std::uint32_t holder = ReadGuestU32(reader, kDeviceHolderWord);
  if (holder >= 0xFFFFFFF8u) Overflow();
  const std::uint32_t device = ReadGuestU32(reader, holder + 8);
  const std::uint32_t stack = ctx.r1.u32;
  if (stack < kMinimumStack) return Decline(model, Reason::kEligibility);
  const std::uint32_t scratch = stack - kScratchFrame;
  try {
    // One ineligible item declines the whole model, since a partly native model would leave the
    // guest nothing it could draw correctly.
    for (const NativeModelDrawItem& item : items) {
      const NativeModelDrawLayout draw =
          ReadNativeModelLayout(reader, layout.batches[item.mesh].draws[item.batch], item.draw_item);
      const std::uint32_t code = services.eligibility(reader, device, scratch, draw);
      if (code == 0) continue;
      // The low three bits choose one of eight counters, so code 9 shares a counter with code 1;
      // the log line prints the full code.
      const std::uint64_t n = ++counters.eligibility[code & 7];
      if (n < 5 || std::has_single_bit(n)) {
        if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
          core->info("Native model pass eligibility: reason={} occurrences={}", code, n);
        }
      }
      return Decline(model, Reason::kEligibility);
    }
    // The side effects' stack words, checked now so that nothing after the
    // recording can fail but the retirement and the replay.
    targets.inner_word = ResolveGuestWriteBytes(reader, stack - kInnerFrame, 4, 4);
    targets.outer_word = ResolveGuestWriteBytes(reader, scratch, 4, 4);
  } catch (const std::exception& e) {
    return Decline(model, Reason::kEligibility, e);
  }
  const NativeModelBatch* bound = LastBoneBound(layout);
  if (bound != nullptr) {
    try {
      targets.world = ResolveGuestWriteBytes(reader, world, 64, 4);
    } catch (const std::exception& e) {
      return Decline(model, Reason::kWorld, e);
    }
  }
  // Read before any guest write. It is the starting state for the recording and the replay, and
  // the sampler baseline for the audit.
  NativeDrawMaterialState initial;
  try {
    initial = services.initial_state(reader, device);
  } catch (const std::exception& e) {
    return Decline(model, Reason::kPassState, e);
  }

  // Steps 14 to 28: resolution and recording under the bridge locks.
  NativeModelPassRecordRequest request;
  // The request points at locals of this function, so it must not be used after they are gone.
  request.reader = &reader;
  request.model = model;
  request.device = device;
  request.layout = &layout;
  request.items = items;
  request.poses = matrices;
  request.bone_worlds = bone_worlds;
  request.palette = palette;
  request.palette_capacity = capacity;
  request.initial = &initial;
  NativeModelPassRecording recording = services.record(request);
  // The last exit that hands the model back to the guest; the draw counters below therefore cover
  // recorded passes only.
  if (recording.declined) return Decline(model, *recording.declined);
  counters.draws += recording.draws;
  counters.passes += items.size();

  // Steps 29 to 33: the guest side effects; the model is drawn from here on.
  try {
    // The services get a copy with r1 moved below both frames, so the caller's registers stay as
    // they were.
    PPCContext copy = ctx;
    copy.r1.u64 = scratch;
    // The two words form a chain of frames: with the stack at 0x2000, address 0x1F80 receives
    // 0x2000 and 0x1ED0 receives 0x1F80.
    ExchangeGuestU32(targets.inner_word, stack);
    ExchangeGuestU32(targets.outer_word, stack - kInnerFrame);
    if (skinned && targets.palette != nullptr) {
      const std::vector<NativeBonePaletteRow> rows = CopyNativeBonePalette(matrices, capacity);
      // The target was resolved for the smaller of matrix count and capacity, so the copied rows
      // must not exceed that number.
      for (std::size_t k = 0; k < rows.size(); ++k) {
        for (std::size_t f = 0; f < 12; ++f) {
          std::uint32_t bits = 0;
          // The float bits are moved unchanged and stored big-endian, the guest's byte order; a
          // row is twelve words.
          std::memcpy(&bits, rows[k].data() + 4 * f, 4);
          kuv::StoreBE32(targets.palette + k * 48 + 4 * f, bits);
        }
      }
    }
    if (bound != nullptr) {
      // The bone was range-checked for every bound mesh earlier, and supplied matrices have the
      // same count, so at() finds its element.
      const std::array<float, 16> t = Transposed(matrices.at(bound->bone));
      StoreGuestMatrixBlock(std::span<std::uint8_t>(targets.world, 64), t);
    }
    if (const std::optional<NativeModelDrawLayout> retired = RetiredLayout(layout)) {
      services.retire(copy, base, device, *retired);
    }
    if (!recording.handoffs.empty()) {
      std::uint64_t replays = 0;
      const NativeStaticWorldHandoff handoff = services.replay(reader, device, initial, recording.handoffs,
                                                               recording.programs, items, copy, base, replays);
      counters.replays += replays;
      // The replay has to end in the state that the recording predicted. Publishing the applied
      // ids comes after this test, so a diverged state is never published.
      if (!(handoff.state == recording.final_state)) {
        throw std::runtime_error("native model handoff diverged from the pass cursor");
      }
      if (services.publish) services.publish(reader, base, device, handoff.applied_ids);
      if (services.audit_enabled && services.audit_enabled()) {
        AuditHandoff(services, reader, model, device, recording.final_state, initial);
      }
    }
  } catch (const std::exception& e) {
    // The draws are already recorded, so a plain exception would wrongly tell the caller that
    // nothing had happened yet.
    throw NativeModelPassCommittedFailure(e.what());
  }
  // Reached only by a completed pass, even one with no handoffs to replay. A committed failure
  // raises neither this counter nor a fallback.
  ++counters.handoffs;
  ++counters.native;
  NativeModelPassLog::LogStatistics();
  return true;
}

}  // namespace qel::native
