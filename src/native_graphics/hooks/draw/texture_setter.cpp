/*
 * Binds a texture to a device slot on the host, or passes the call to the guest's setter.
 * sub_8213BA98 chooses the way; BindTexture reads the device record, merges the fetch words, plans
 * the retirement of the old texture, and only then stores. Up to the first store a failure leaves
 * the guest's setter an untouched call; a failed queue refill comes later and needs the slot word
 * put back first.
 */
#include "native_graphics/hooks/draw/texture_setter.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/device_setter_steps.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/materials/native_static_group_tracker.h"

namespace qel::native {
namespace {

// Guest device record.
constexpr std::uint32_t kDirtyMask = 0x10;
constexpr std::uint32_t kFetchConstants = 0x400;  // + 24 * slot, six words
constexpr std::uint32_t kLowerClamps = 0x2D9E;    // + slot
constexpr std::uint32_t kUpperClamps = 0x2DB8;    // + slot
constexpr std::uint32_t kSlotTextures = 0x2FF0;   // + 4 * slot
// Slots run from 0 to 25. The lower clamps end at 0x2D9E + 25 = 0x2DB7, directly before the upper
// ones, so slot 26 would read a byte of the other table.
constexpr std::uint32_t kSlotCount = 26;
// Guest texture: the header's fetch words.
constexpr std::uint32_t kTextureHeader = 28;

GuestOverride g_texture{"sub_8213BA98", kGuestTextureSetter};

// 0x1000 for an address at or above 0xE0000000.
std::uint32_t Mirror(std::uint32_t address) { return (((address >> 20) + 0x200) & 0x1000); }

void BindTexture(OverrideCall& call) {
  const PPCContext& ctx = call.ctx();
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t slot = ctx.r4.u32;
  const std::uint32_t texture = ctx.r5.u32;
  const std::uint64_t mask = ctx.r6.u64;
  const GuestReader reader(call.base());
  if (slot >= kSlotCount) throw std::runtime_error("native texture binding slot exceeds device range");
  std::uint8_t* const record = ResolveDeviceRecord(reader, device);
  std::uint8_t* const slot_word = record + kSlotTextures + 4 * slot;
  std::uint8_t* const fetch = record + kFetchConstants + 24 * slot;
  std::uint8_t* const dirty = record + kDirtyMask;
  const std::uint32_t previous = kuv::LoadBE32(slot_word);
  std::array<std::uint32_t, 6> words{};
  // Texture 0 unbinds: the slot's fetch words and the dirty mask stay as they are, while the slot
  // word and the retirement are handled all the same.
  if (texture != 0) {
    std::array<std::uint32_t, 6> current;
    for (std::uint32_t i = 0; i < 6; ++i) current[i] = kuv::LoadBE32(fetch + 4 * i);
    const std::array<std::uint32_t, 6> header = ReadGuestWords6(reader, GuestOffset(texture, kTextureHeader));
    words = NativeTextureFetchWords(header, current, record[kLowerClamps + slot], record[kUpperClamps + slot]);
  }
  const NativeRetirementPlan plan =
      PlanDeviceRetirement(reader, ctx, device, record, previous, kTextureSetterRetirement);

  call.MarkGuestVisible();
  if (texture != 0) {
    for (std::uint32_t i = 0; i < 6; ++i) ExchangeGuestU32(fetch + 4 * i, words[i]);
    OrGuestDirtyMask(dirty, mask);
  }
  ExchangeGuestU32(slot_word, texture);
  std::optional<std::string> refill_failure;
  try {
    CommitDeviceRetirement(reader, ctx, call.base(), plan);
  } catch (const NativeRetirementRefillError& error) {
    // The text is copied because the exception ends with this handler, while the guest's setter
    // runs after it.
    refill_failure = error.what();
  }
  if (refill_failure) {
    // The guest's setter finds the slot as the call found it, so that it
    // retires the texture that leaves it; its fetch words and mask come out
    // the same as the ones stored here.
    ExchangeGuestU32(slot_word, previous);
    FinishThroughGuestSetter(call, *refill_failure);
  }
}

}  // namespace

// Takes the header's words except for the bits the slot keeps: bits 10 to 21 of word 0, bit 11 of
// word 1, bits 19 to 30 of word 3, the low nine of word 5, and all of word 4 but its mip range.
// Merging again over the result gives the same words, which the refill fallback relies on. A
// header word 1 of 0xE0001002 becomes 0x1002 + 0x1000 = 0x2002 before the slot's bit 11 is added.
std::array<std::uint32_t, 6> NativeTextureFetchWords(const std::array<std::uint32_t, 6>& header,
                                                     const std::array<std::uint32_t, 6>& current,
                                                     std::uint8_t lower_clamp, std::uint8_t upper_clamp) {
  // With a header range of 0 to 8 and clamps 2 and 5, word 4 gets (2 << 2) | (5 << 6) = 0x148. The
  // outer mask keeps lowest within its four bits when the clamp byte is over 15; highest needs
  // none, being at most the header's four-bit value.
  const std::uint32_t lowest = std::max<std::uint32_t>((header[4] >> 2) & 0xF, lower_clamp) & 0xF;
  const std::uint32_t highest = std::min<std::uint32_t>((header[4] >> 6) & 0xF, upper_clamp);
  return {
      (header[0] & 0xFFC003FFu) | (current[0] & 0x003FFC00u),
      (((header[1] & 0x1FFFFFFFu) + Mirror(header[1])) & 0x3FFFF7FFu) | (current[1] & 0x00000800u),
      header[2],
      (header[3] & 0x8007FFFFu) | (current[3] & 0x7FF80000u),
      (current[4] & 0xFFFFFC03u) | (lowest << 2) | (highest << 6),
      ((header[5] & 0x1FFFFE00u) + Mirror(header[5])) | (current[5] & 0x000001FFu),
  };
}

void sub_8213BA98(PPCContext& ctx, std::uint8_t* base) {
  // Read once and captured, so the test here and the one inside the override agree even if the
  // switch changes in between.
  const bool native = NativeMaterialActivationEnabled();
  if (!native && CurrentNativeStaticGroupTracker() == nullptr) {
    CallGuestPath(g_texture, ctx, base);
    return;
  }
  RunGuestOverride(g_texture, ctx, base, [native](OverrideCall& call) {
    if (native && !NativeStaticGroupCaptureActive()) {
      BindTexture(call);
      return;
    }
    // Reject mode throws here, before the guest's setter: the boundary
    // then finishes the call through it.
    MarkCurrentGroupBoundary(kBoundaryTextureBinding);
    call.CallOriginal();
  });
}

bool InstallTextureSetter() {
  const bool installed = InstallGuestOverride(g_texture, &sub_8213BA98);
  kuv::GetLogger("core")->info("Native texture setter: installed={} of 1", installed ? 1 : 0);
  return installed;
}

}  // namespace qel::native
