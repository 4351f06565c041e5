// The demo's material activation as the guest does it: the shader pair,
// the constant groups through the upload routines, each texture through
// the texture setter and then its sampler words, each render state through
// the device's setter table. With the routines it calls.

#include <bit>
#include <cmath>
#include <cstdint>

#include "demo_guest_calls.h"
#include "demo_material.h"
#include "guest_records_material.h"
#include "guest_records_presentation_binds.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kVertexShaderSetter = 0x821498C8;
constexpr std::uint32_t kPixelShaderSetter = 0x82149608;
constexpr std::uint32_t kSamplerWordsSetter = 0x821A9480;
constexpr std::uint32_t kVertexUpload = 0x82149248;
constexpr std::uint32_t kPixelUpload = 0x82149358;
constexpr std::uint32_t kTextureSetter = 0x8213BA98;
constexpr std::uint32_t kRetirementGrowth = 0x82141440;

std::uint64_t DirtyMask(std::uint32_t first, std::uint32_t count) {
  std::uint64_t mask = 0;
  for (std::uint32_t g = first / 4; g <= (first + count - 1) / 4 && g < 64; ++g) mask |= std::uint64_t{1} << (63 - g);
  return mask;
}

// The u64 dirty word at `address` ORed with `mask`, high word first.
void OrDirty(std::uint8_t* base, std::uint32_t address, std::uint64_t mask) {
  PPC_STORE_U32(address, PPC_LOAD_U32(address) | static_cast<std::uint32_t>(mask >> 32));
  PPC_STORE_U32(address + 4, PPC_LOAD_U32(address + 4) | static_cast<std::uint32_t>(mask));
}

void Upload(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t routine, std::uint32_t ret,
            std::uint32_t first, std::uint32_t source, std::uint32_t count) {
  UploadDemoConstants(ctx, base, device, routine, ret, first, source, count);
}

void UploadGroup(PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t device,
                 std::uint32_t offset, bool indirect, std::uint32_t routine, std::uint32_t ret) {
  const std::uint32_t items = PPC_LOAD_U32(material + offset);
  const std::uint32_t count = PPC_LOAD_U32(material + offset + 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t item = items + 16 * i;
    if (indirect) {
      Upload(ctx, base, device, routine, ret, PPC_LOAD_U32(item + 12), PPC_LOAD_U32(PPC_LOAD_U32(item)),
             PPC_LOAD_U32(item + 8));
    } else {
      Upload(ctx, base, device, routine, ret, PPC_LOAD_U32(item), PPC_LOAD_U32(item + 4), PPC_LOAD_U32(item + 12));
    }
  }
}

void BindTexture(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t slot,
                 std::uint32_t texture, std::uint32_t words) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = slot;
  ctx.r5.u64 = texture;
  ctx.r6.u64 = std::uint64_t{1} << (43 - slot);
  PPC_CALL_GUEST(kTextureSetter, 0x821B9090);
  ctx.r3.u64 = device;
  ctx.r4.u64 = slot;
  ctx.r5.u64 = words;
  PPC_CALL_GUEST(kSamplerWordsSetter, 0x821B9094);
}

std::uint32_t Phys(std::uint32_t address) { return address >= 0xE0000000u ? 0x1000u : 0u; }

std::uint32_t MipWord(std::uint32_t word, std::uint32_t clamp, std::uint32_t min_clamp, std::uint32_t max_clamp) {
  std::uint32_t low = (clamp >> 2) & 15;
  if (low < min_clamp) low = min_clamp;
  std::uint32_t high = (clamp >> 6) & 15;
  if (high > max_clamp) high = max_clamp;
  return ((word & 0xFFFFFC03u) + 4 * (low & 15)) | (high << 6);
}

}  // namespace

// Material activation: r3 = material record, r4 = device.
PPC_FUNC_IMPL(sub_821B8E48) {
  EnterFrame(ctx, base, 144);
  const std::uint32_t material = ctx.r3.u32;
  const std::uint32_t device = ctx.r4.u32;
  // The pass's pair: its first word names the vertex object, its second
  // the pixel object; each holds its shader (the pixel one at +4).
  const std::uint32_t pair = PPC_LOAD_U32(material + 108);
  const std::uint32_t vertex_object = PPC_LOAD_U32(pair);
  const std::uint32_t pixel_object = PPC_LOAD_U32(pair + 4);
  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(vertex_object);
  PPC_CALL_GUEST(kVertexShaderSetter, 0x821B8E70);
  ctx.r3.u64 = device;
  ctx.r4.u64 = PPC_LOAD_U32(pixel_object + 4);
  PPC_CALL_GUEST(kPixelShaderSetter, 0x821B8E84);
  UploadGroup(ctx, base, material, device, 0, false, kVertexUpload, 0x821B8ED8);
  UploadGroup(ctx, base, material, device, 24, true, kVertexUpload, 0x821B8ED8);
  UploadGroup(ctx, base, material, device, 36, false, kPixelUpload, 0x821B8FBC);
  UploadGroup(ctx, base, material, device, 60, true, kPixelUpload, 0x821B8FBC);
  const std::uint32_t direct = PPC_LOAD_U32(material + 72);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(material + 80); i < n; ++i) {
    const std::uint32_t item = direct + 28 * i;
    BindTexture(ctx, base, device, PPC_LOAD_U32(item + 8), PPC_LOAD_U32(item + 4), item + 12);
  }
  const std::uint32_t shared = PPC_LOAD_U32(material + 84);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(material + 92); i < n; ++i) {
    const std::uint32_t record = PPC_LOAD_U32(shared + 8 * i);
    BindTexture(ctx, base, device, PPC_LOAD_U32(shared + 8 * i + 4), PPC_LOAD_U32(record + 28), record + 32);
  }
  const std::uint32_t states = PPC_LOAD_U32(material + 96);
  for (std::uint32_t i = 0, n = PPC_LOAD_U32(material + 104); i < n; ++i) {
    const std::uint32_t offset = PPC_LOAD_U32(states + 8 * i);
    ctx.r3.u64 = device;
    ctx.r4.u64 = PPC_LOAD_U32(states + 8 * i + 4);
    PPC_CALL_INDIRECT(PPC_LOAD_U32(device + kDeviceSetterTableOffset + offset), 0x821B920C);
  }
  LeaveFrame(ctx, base, 144);
}

// The stage words an earlier demo setter wrote; nothing calls them now.
PPC_FUNC_IMPL(sub_821A9400) { PPC_STORE_U32(ctx.r3.u32 + kDeviceShaderOffset, ctx.r4.u32); }
PPC_FUNC_IMPL(sub_821A9440) { PPC_STORE_U32(ctx.r3.u32 + kDeviceShaderOffset + 4, ctx.r4.u32); }

namespace {

struct DefaultWrite {
  std::uint32_t offset;
  std::uint32_t keep;
  std::uint32_t set;
};

// The shader's defaults table parsed whole (skip entries, copy runs, masked
// pairs), then applied: the stage's constant mask, the second pending bit
// for a non-zero flag, each write into the register shadow.
void ApplyShaderDefaults(std::uint8_t* base, std::uint32_t device, std::uint32_t shader, bool pixel) {
  const std::uint32_t anchor = shader + (pixel ? 0x28u : 0x368u);
  const std::uint32_t offset = PPC_LOAD_U32(anchor + 0x14);
  if (offset == 0) return;
  const std::uint32_t block = anchor + offset;
  const std::uint64_t mask = PPC_LOAD_U64(block);
  const bool flag = PPC_LOAD_U64(block + 8) != 0;
  const std::uint32_t length = PPC_LOAD_U32(block + 0x18);
  const std::uint32_t words = length / 4;
  const std::uint32_t table = block + 0x20;
  std::uint32_t at = 0;
  DefaultWrite writes[64];
  std::uint32_t count = 0;
  while (at < words) {
    const std::uint32_t header = PPC_LOAD_U32(table + 4 * at++);
    if ((header & 0xFFFF) == 0) break;
    ++at;
  }
  for (int section = 0; section < 2; ++section) {
    while (at < words) {
      const std::uint32_t header = PPC_LOAD_U32(table + 4 * at++);
      const std::uint32_t n = header & 0xFFFF;
      if (n == 0) break;
      const std::uint32_t target = header >> 16;
      for (std::uint32_t i = 0; i < (section == 0 ? n : n / 2) && count < 64; ++i) {
        if (section == 0) {
          writes[count++] = {target + 4 * i, 0, PPC_LOAD_U32(table + 4 * at++)};
        } else {
          const std::uint32_t keep = PPC_LOAD_U32(table + 4 * at++);
          writes[count++] = {target + 4 * i, keep, PPC_LOAD_U32(table + 4 * at++)};
        }
      }
    }
  }
  const std::uint32_t stage_mask = device + (pixel ? kDevicePixelDirtyOffset : kDeviceVertexDirtyOffset);
  PPC_STORE_U64(stage_mask, PPC_LOAD_U64(stage_mask) & ~mask);
  if (flag) PPC_STORE_U64(device + kDeviceStateDirtyBOffset, PPC_LOAD_U64(device + kDeviceStateDirtyBOffset) | 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t word = device + kDeviceFetchConstantsOffset + writes[i].offset;
    PPC_STORE_U32(word, (PPC_LOAD_U32(word) & writes[i].keep) | writes[i].set);
  }
}

// r3 = device, r4 = shader: the stage slot, the replaced shader retired
// (tag bit from the caller's stack word 48 below r1), the pending bits,
// the defaults.
void SetShader(PPCContext& ctx, std::uint8_t* base, bool pixel) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t shader = ctx.r4.u32;
  const std::uint32_t slot = device + (pixel ? kDevicePixelShaderOffset : kDeviceVertexShaderOffset);
  const std::uint32_t old = PPC_LOAD_U32(slot);
  const bool flagged = (PPC_LOAD_U8(ctx.r1.u32 - 0x30) & 0x80) != 0;
  RetireDemoDeviceResource(ctx, base, device, old, flagged, 0x80, pixel ? 0x82149664 : 0x82149924);
  PPC_STORE_U32(slot, shader);
  const std::uint32_t pending = device + kDeviceStateDirtyAOffset;
  if (pixel) {
    const std::uint64_t value = PPC_LOAD_U64(pending);
    PPC_STORE_U64(pending, value | 0x0010000000000000ull);
    PPC_STORE_U64(pending, value | 0x0012000000000000ull);
  } else {
    PPC_STORE_U8(device + kDeviceVertexFlagOffset, PPC_LOAD_U8(device + kDeviceVertexFlagOffset) & 0x7F);
    PPC_STORE_U64(pending, PPC_LOAD_U64(pending) | 0x0008000000000000ull);
  }
  if (shader != 0) ApplyShaderDefaults(base, device, shader, pixel);
}

}  // namespace

// Vertex and pixel shader setters.
PPC_FUNC_IMPL(sub_821498C8) { SetShader(ctx, base, false); }
PPC_FUNC_IMPL(sub_82149608) { SetShader(ctx, base, true); }

// Constant uploads: r3 = device, r4 = first register, r5 = source, r6 =
// count, r7 = dirty mask. Keeps r3 and r7 in the caller's frame as the
// guest's routine does.
static void ConstantUpload(PPCContext& ctx, std::uint8_t* base, std::uint32_t area, std::uint32_t dirty) {
  PPC_STORE_U32(ctx.r1.u32 - 32, ctx.r3.u32);
  PPC_STORE_U64(ctx.r1.u32 + 48, ctx.r7.u64);
  const std::uint32_t destination = ctx.r3.u32 + area + 16 * ctx.r4.u32;
  for (std::uint32_t word = 0; word < 4 * ctx.r6.u32; ++word) {
    PPC_STORE_U32(destination + 4 * word, PPC_LOAD_U32(ctx.r5.u32 + 4 * word));
  }
  OrDirty(base, ctx.r3.u32 + dirty, ctx.r7.u64);
}
PPC_FUNC_IMPL(sub_82149248) { ConstantUpload(ctx, base, kDeviceVertexConstantsOffset, kDeviceVertexDirtyOffset); }
PPC_FUNC_IMPL(sub_82149358) { ConstantUpload(ctx, base, kDevicePixelConstantsOffset, kDevicePixelDirtyOffset); }

namespace qel::demo {

void UploadDemoConstants(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t routine,
                         std::uint32_t return_address, std::uint32_t first, std::uint32_t source, std::uint32_t count) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = first;
  ctx.r5.u64 = source;
  ctx.r6.u64 = count;
  ctx.r7.u64 = DirtyMask(first, count);
  PPC_CALL_GUEST(routine, return_address);
}

void RetireDemoDeviceResource(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t old,
                              bool flagged, std::uint32_t frame, std::uint32_t return_address) {
  if (old == 0) return;
  const std::uint32_t tag = PPC_LOAD_U32(device + kDeviceRetirementTagOffset);
  if (tag != 0) {
    PPC_STORE_U32(old + 8, tag);
    return;
  }
  if ((PPC_LOAD_U32(old) & PPC_LOAD_U32(device + kDeviceRetirementMaskOffset)) == 0) return;
  std::uint32_t cursor = PPC_LOAD_U32(device + kDeviceRetirementCursorOffset);
  if (cursor >= PPC_LOAD_U32(device + kDeviceRetirementEndOffset)) {
    EnterFrame(ctx, base, frame);
    ctx.r3.u64 = device;
    PPC_CALL_GUEST(kRetirementGrowth, return_address);
    cursor = ctx.r3.u32;
    LeaveFrame(ctx, base, frame);
  }
  PPC_STORE_U32(cursor, (old >> 2) | (flagged ? 0x80000000u : 0u));
  PPC_STORE_U32(cursor + 4, 0xFFFFFFFFu);
  PPC_STORE_U32(device + kDeviceRetirementCursorOffset, cursor + 8);
}

}  // namespace qel::demo

// Texture setter: r3 = device, r4 = slot, r5 = texture (0 unbinds), r6 =
// the slot's dirty bit. Merges the texture's fetch constant into the
// slot's, replaces the slot's texture and retires the one that left.
PPC_FUNC_IMPL(sub_8213BA98) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t slot = ctx.r4.u32;
  const std::uint32_t texture = ctx.r5.u32;
  const bool flagged = (PPC_LOAD_U8(ctx.r1.u32 - 80) & 0x80) != 0;
  const std::uint32_t pointer = device + kDeviceBoundTexturesOffset + 4 * slot;
  const std::uint32_t old = PPC_LOAD_U32(pointer);
  if (texture != 0) {
    const std::uint32_t fetch = device + kDeviceFetchConstantsOffset + 24 * slot;
    std::uint32_t t[6], d[6];
    for (std::uint32_t i = 0; i < 6; ++i) {
      t[i] = PPC_LOAD_U32(texture + 28 + 4 * i);
      d[i] = PPC_LOAD_U32(fetch + 4 * i);
    }
    PPC_STORE_U32(fetch, (t[0] & 0xFFC003FFu) | (d[0] & 0x003FFC00u));
    PPC_STORE_U32(fetch + 4, (((t[1] & 0x1FFFFFFFu) + Phys(t[1])) & 0x3FFFF7FFu) | (d[1] & 0x800u));
    PPC_STORE_U32(fetch + 8, t[2]);
    PPC_STORE_U32(fetch + 12, (t[3] & 0x8007FFFFu) | (d[3] & 0x7FF80000u));
    PPC_STORE_U32(fetch + 16, MipWord(d[4], t[4], PPC_LOAD_U8(device + kDeviceMinMipOffset + slot),
                                      PPC_LOAD_U8(device + kDeviceMaxMipOffset + slot)));
    PPC_STORE_U32(fetch + 20, ((t[5] & 0x1FFFFE00u) + Phys(t[5])) | (d[5] & 0x1FFu));
    PPC_STORE_U64(device + kDeviceStateDirtyAOffset, PPC_LOAD_U64(device + kDeviceStateDirtyAOffset) | ctx.r6.u64);
  }
  PPC_STORE_U32(pointer, texture);
  RetireDemoDeviceResource(ctx, base, device, old, flagged, 160, 0x8213BBE0);
}

// Retirement queue growth: r3 = device. The device's queue is drained (the
// GPU is done with everything queued); answers the new cursor.
PPC_FUNC_IMPL(sub_82141440) {
  const std::uint32_t device = ctx.r3.u32;
  const bool command = device == kDemoCommandDeviceAddress;
  const std::uint32_t queue = command ? kDemoCommandQueueAddress : kDemoRetirementQueueAddress;
  const std::uint32_t size = command ? kDemoCommandQueueSize : kDemoRetirementQueueSize;
  PPC_STORE_U32(device + kDeviceRetirementCursorOffset, queue);
  PPC_STORE_U32(device + kDeviceRetirementEndOffset, queue + size);
  ctx.r3.u64 = queue;
}

// Sampler words of a slot: r3 = device, r4 = slot, r5 = the material's
// four sampler words (LOD bias, s2, s3, s4).
PPC_FUNC_IMPL(sub_821A9480) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t slot = ctx.r4.u32;
  const std::uint32_t words = ctx.r5.u32;
  const std::uint32_t fetch = device + kDeviceFetchConstantsOffset + 24 * slot;
  const std::uint32_t f3 = PPC_LOAD_U32(fetch + 12);
  const std::uint32_t f4 = PPC_LOAD_U32(fetch + 16);
  const std::uint32_t filter = PPC_LOAD_U32(kGuestSamplerFilterTable + 4 * PPC_LOAD_U8(device + kDeviceFilterIndexOffset + slot));
  const std::uint32_t b = PPC_LOAD_U8(device + kDeviceSamplerByteOffset + slot);
  const float scale = std::bit_cast<float>(PPC_LOAD_U32(kGuestSamplerBiasScale));
  const float bias = std::bit_cast<float>(PPC_LOAD_U32(words));
  const std::uint32_t s2 = PPC_LOAD_U32(words + 4);
  const std::uint32_t o = PPC_LOAD_U32(words + 8);
  const std::uint32_t c = PPC_LOAD_U32(words + 12);
  const std::uint32_t d = (o >> 2) | o | ((filter & (0u - (((c >> 2) & 1) | (o >> 2)))) << 4);
  const std::uint32_t new_f3 = (f3 & 0xF007FFFFu) | (((c | (c >> 2)) & 3) << 19) | ((d & 0x73) << 21) | ((s2 & 3) << 23);
  const std::uint32_t q = b >> 2;
  const std::uint32_t x = (((d & 1) << 1) | ((c | (c >> 2)) & 1)) & (q - 1);
  const float t = bias * scale;
  constexpr float kLimit = 9223372036854775808.0f;
  std::uint32_t bias_bits = 0;
  if (std::isnan(t) || t <= -kLimit || t == kLimit) {
    bias_bits = 0;
  } else if (t > kLimit) {
    bias_bits = 0x3FF000u;
  } else {
    bias_bits = static_cast<std::uint32_t>((static_cast<std::uint64_t>(static_cast<std::int64_t>(t)) << 12) & 0x3FF000u);
  }
  const std::uint32_t new_f4 =
      (f4 & 0xFFC003FCu) | ((c & 4) << 8) | ((o & 4) << 9) | ((x + ((0u - q) & b)) & 3) | bias_bits;
  PPC_STORE_U32(fetch + 12, new_f3);
  PPC_STORE_U32(fetch + 16, new_f4);
  OrDirty(base, device + kDeviceStateDirtyAOffset, std::uint64_t{1} << (43 - slot));
}

// Render-state setters, r3 = device, r4 = the value: the polygon mode
// (state 52, bits 3-10 of the mode control word), the alpha compare
// function (104, bits 0-2 of the colour control word) and the front
// stencil fail operation (124, bits 14-16 of the depth-stencil word); then
// their pending bits.
PPC_FUNC_IMPL(sub_82134EE8) {
  const std::uint32_t word = ctx.r3.u32 + kDeviceModeControlOffset;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~0x7F8u) | ((ctx.r4.u32 & 0xFFu) << 3));
  OrDirty(base, ctx.r3.u32 + kDeviceStateDirtyAOffset, 0x40);
}
PPC_FUNC_IMPL(sub_821353E8) {
  const std::uint32_t word = ctx.r3.u32 + kDeviceColorControlOffset;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~7u) | (ctx.r4.u32 & 7u));
  OrDirty(base, ctx.r3.u32 + kDeviceStateDirtyAOffset, 0x200);
}
PPC_FUNC_IMPL(sub_82135720) {
  const std::uint32_t word = ctx.r3.u32 + kDeviceDepthStencilControlOffset;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~(7u << 14)) | ((ctx.r4.u32 & 7u) << 14));
  OrDirty(base, ctx.r3.u32 + kDeviceStateDirtyAOffset, 0x800);
}

// Stencil enable (state 108), r3 = device, r4 = the value: the request is
// kept; the enable bit (bit 0 of the depth-stencil word) follows it only
// while a depth target is bound; then its pending bits.
PPC_FUNC_IMPL(sub_821355E8) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceStencilRequestOffset, ctx.r4.u32);
  const std::uint32_t word = device + kDeviceDepthStencilControlOffset;
  const std::uint32_t bit = PPC_LOAD_U32(device + kDeviceDepthTargetOffset) != 0 ? (ctx.r4.u32 & 1u) : 0u;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~1u) | bit);
  OrDirty(base, device + kDeviceStateDirtyAOffset, 0x0002000000000800ull);
}


// Write enables of render target 0 (state 212), r3 = device, r4 = the
// value: the request is kept; the target's nibble of the packed write
// masks follows it only while the target is bound; then its pending bit.
PPC_FUNC_IMPL(sub_82135B08) {
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceWriteEnableRequestOffset, ctx.r4.u32);
  const std::uint32_t word = device + kDeviceColourMaskOffset;
  const std::uint32_t nibble = PPC_LOAD_U32(device + kDeviceBoundColourSurfaceOffset) != 0 ? (ctx.r4.u32 & 0xFu) : 0u;
  PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~0xFu) | nibble);
  OrDirty(base, device + kDeviceStateDirtyBOffset, 0x40000);
}
