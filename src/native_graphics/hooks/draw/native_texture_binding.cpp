// Texture operations of a native activation: the guest texture setter's
// effects (fetch-constant merge, slot pointer, retirement of the texture
// that leaves the slot, dirty bit), then the material's sampler words.

#include <algorithm>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kFetchConstants = 0x400;
constexpr std::uint32_t kBoundTextures = 0x2FF0;
constexpr std::uint32_t kRetirementTag = 0x2A1C;
constexpr std::uint32_t kRetirementMask = 0x2A20;
constexpr std::uint32_t kQueueCursor = 0x335C;
constexpr std::uint32_t kQueueEnd = 0x3360;
constexpr std::uint32_t kDeviceSlots = 26;
constexpr NativeRetirementRow kTextureRetirement{160, 80, 0x8213BBE0, "invalid native texture setter stack",
                                                 "invalid native texture retirement tag"};

// Added after the top three address bits are masked off: 0xE0001000 becomes 0x1000, then 0x2000,
// while 0xA0001000 stays at 0x1000.
std::uint32_t Physical(std::uint32_t address) { return address >= 0xE0000000u ? 0x1000u : 0u; }

// `slot` is below kDeviceSlots: every offset lies inside the block.
void MergeFetchConstant(const NativeActivationDevice& device, std::uint32_t slot, std::uint32_t texture) {
  // Each slot owns six words, so slot 2 starts at 0x430. The texture's own six words start 28
  // bytes into it.
  const std::uint32_t fetch = kFetchConstants + 24 * slot;
  const std::uint32_t source = NativeGuestOffset(texture, 28);
  const std::uint8_t* words = device.ReadBytes(source, 24);
  std::uint32_t t[6];
  for (std::uint32_t i = 0; i < 6; ++i) t[i] = kuv::LoadBE32(words + 4 * i);
  std::uint32_t d[6];
  for (std::uint32_t i = 0; i < 6; ++i) d[i] = device.Word(fetch + 4 * i);
  const std::uint32_t min_clamp = device.Byte(0x2D9Eu + slot);
  const std::uint32_t max_clamp = device.Byte(0x2DB8u + slot);
  std::uint32_t w[6];
  // Each word takes most bits from the texture and keeps the masked rest from the device: here
  // bits 10 to 21, below bit 11 of word 1, bits 19 to 30 of word 3 and the low nine bits of word
  // 5.
  w[0] = (t[0] & 0xFFC003FFu) | (d[0] & 0x003FFC00u);
  w[1] = (((t[1] & 0x1FFFFFFFu) + Physical(t[1])) & 0x3FFFF7FFu) | (d[1] & 0x00000800u);
  w[2] = t[2];
  w[3] = (t[3] & 0x8007FFFFu) | (d[3] & 0x7FF80000u);
  // The texture's two four-bit fields are narrowed by the slot's device bytes. Fields 0 and 9 with
  // limits 2 and 5 give low 2 and high 5, which add 8 + 320 = 0x148 to the cleared bits 2 to 9 of
  // word 4.
  const std::uint32_t low = std::max((t[4] >> 2) & 15, min_clamp) & 15;
  const std::uint32_t high = std::min((t[4] >> 6) & 15, max_clamp);
  w[4] = ((d[4] & 0xFFFFFC03u) + 4 * low) | (high << 6);
  w[5] = ((t[5] & 0x1FFFFE00u) + Physical(t[5])) | (d[5] & 0x000001FFu);
  // One save for the six words.
  std::uint8_t* words_host = device.WriteBytes(device.At(fetch), 24);
  for (std::uint32_t i = 0; i < 6; ++i) StoreGuestU32Release(words_host + 4 * i, w[i]);
  const std::uint32_t dirty = device.At(16);
  // Slot 0 sets bit 43 and slot 25 bit 18; the bits of other slots are kept by the OR.
  device.SetU64(dirty, device.Word64(16) | (std::uint64_t{1} << (43 - slot)));
}

// Runs after the merge, so its two words are the last written at offsets 12 and 16 of the slot's
// fetch constant. It runs for a zero texture too.
void ApplySamplerWords(const NativeActivationDevice& device, const NativeActivationTexture& texture) {
  NativeMaterialSamplerState entry = ReadNativeMaterialSamplerStateFromWindow(device, texture.slot);
  std::array<std::uint32_t, 5> words;
  ApplyNativeSamplerOverride(words, entry, NativeActivationSamplerOverride(texture));
  const std::uint32_t fetch = kFetchConstants + 24 * texture.slot;
  std::uint8_t* words_host = device.WriteBytes(device.At(fetch + 12), 8);
  StoreGuestU32Release(words_host, words[1]);
  StoreGuestU32Release(words_host + 4, words[2]);
  device.SetWord64Halves(16, device.Word64(16) | (std::uint64_t{1} << (43 - texture.slot)));
}

}  // namespace

// Releases a resource that left its slot in one of two ways: a nonzero device tag is stamped into
// the resource at offset 8, otherwise an eight-byte entry goes into the device's retirement queue.
void RetireNativeActivationResource(NativeActivationSteps& record, std::uint32_t old, const NativeRetirementRow& row) {
  const NativeActivationDevice& device = record.device;
  const std::uint32_t tag = device.Word(kRetirementTag);
  if (tag != 0) {
    device.SetGuestU32(NativeGuestOffset(old, 8), tag);
    return;
  }
  // A resource whose first word shares no bit with the device mask needs no queue entry.
  if ((device.GuestU32(old) & device.Word(kRetirementMask)) == 0) return;
  std::uint32_t cursor = device.Word(kQueueCursor);
  std::uint32_t end = device.Word(kQueueEnd);
  if (cursor >= end) {
    if (record.ctx.r1.u32 < row.frame) throw std::runtime_error(row.stack_text);
    // The setter's own frame, on the activation's private context (no
    // second copy): the next guest call there takes its registers from the
    // activation's again.
    PPCContext& grow = record.context.Materialize();
    grow.r1.u64 = grow.r1.u32 - row.frame;
    grow.r3.u64 = device.device();
    grow.lr = row.return_address;
    MarkCurrentGroupBoundary(kBoundaryRetirementAllocation);
    RunActivationGuestRoutine(grow, record.base, kGuestRetirementQueueGrowth);
    // The guest routine may have changed device words, so what was read before it cannot be
    // reused. The new cursor comes back in r3, and the end is read again below.
    device.Invalidate();
    cursor = grow.r3.u32;
  }
  end = device.Word(kQueueEnd);
  // The entry takes eight aligned bytes: cursor 0x1000 with end 0x1008 still fits, and end 0x1004
  // is refused.
  if (cursor % 8 != 0 || cursor > end || end - cursor < 8) {
    throw std::runtime_error("invalid native resource retirement queue extent");
  }
  const std::uint32_t stack = record.ctx.r1.u32;
  if (stack < row.tag) throw std::runtime_error(row.tag_text);
  const bool flagged = (device.StackU8(stack, -static_cast<std::int32_t>(row.tag)) & 0x80) != 0;
  // The address is stored shifted right by two, with the stack flag in the top bit: 0x40001000
  // becomes 0x10000400, or 0x90000400 when flagged.
  device.SetGuestU32(cursor, (old >> 2) | (flagged ? 0x80000000u : 0u));
  device.SetGuestU32(cursor + 4, 0xFFFFFFFFu);
  // The cursor moves only after both words of the entry are written.
  device.SetWord(kQueueCursor, cursor + 8);
}

void RunNativeTextureOperation(NativeActivationSteps& record, const NativeActivationTexture& operation) {
  const NativeActivationDevice& device = record.device;
  NativeActivationRegisters& ctx = record.ctx;
  // The registers are loaded before the path is chosen, so the guest setter finds its arguments in
  // place if it has to run.
  ctx.r3.u64 = device.device();
  ctx.r4.u64 = operation.slot;
  ctx.r5.u64 = operation.texture;
  ctx.r6.u64 = operation.slot <= 43 ? std::uint64_t{1} << (43 - operation.slot) : 0;
  ctx.lr = 0x821B9090;
  const NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
  if (!NativeMaterialActivationEnabled() || (group != nullptr && group->incompatible)) {
    RunActivationGuestRoutine(record, ctx, kGuestTextureSetter);
    return;
  }
  if (operation.slot >= kDeviceSlots) throw std::runtime_error("native texture binding slot exceeds device range");
  const std::uint32_t bound = kBoundTextures + 4 * operation.slot;
  // Read before the slot is overwritten below, since this is the only hold on the texture to
  // retire.
  const std::uint32_t old = device.Word(bound);
  if (operation.texture != 0) MergeFetchConstant(device, operation.slot, operation.texture);
  device.SetWord(bound, operation.texture);
  if (old != 0) RetireNativeActivationResource(record, old, kTextureRetirement);
  ApplySamplerWords(device, operation);
}

}  // namespace qel::native
