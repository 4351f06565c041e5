/*
 * Carries out the guest's utility draw and its helper routines on the host, working on the guest's
 * own device record, shaders and stack in big-endian form. The draw installs its vertex stride,
 * takes the pending dirty masks and, when a program bit is set, runs the main state flush, which
 * picks the shader records, refreshes a variant or uploads, and derives the control words. Each
 * entry point runs inside a checked call: stores go through an undo log, and a refused access
 * rolls them back, restores the scalar registers and rethrows. Addresses are validated before they
 * are written.
 */
#include "native_graphics/hooks/draw/native_utility_draw_body.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/thread/global_critical_region.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_device.h"

namespace qel::native {
namespace {

// Bits count from the least significant end, so Bit(51) is 0x0008000000000000.
constexpr std::uint64_t Bit(int n) { return std::uint64_t{1} << n; }

// The dirty-mask bits the routines test and raise.
constexpr std::uint64_t kProgramGroup = 0x001E000000000000ull;  // bits 49..52
// Either of these makes the flush rebuild the control words; both lie inside the group that makes
// the draw call the flush at all.
constexpr std::uint64_t kProgramChange = Bit(51) | Bit(52);

// Device record offsets.
constexpr std::uint32_t kVertexConstantMask = 0x0000;
constexpr std::uint32_t kPixelConstantMask = 0x0008;
constexpr std::uint32_t kDirtyMask = 0x0010;
constexpr std::uint32_t kRenderMask2 = 0x0018;
constexpr std::uint32_t kRenderMask3 = 0x0020;
constexpr std::uint32_t kProgramControlA = 0x28A0;
constexpr std::uint32_t kProgramControlB = 0x28A4;
constexpr std::uint32_t kPixelProgramWord = 0x28A8;
constexpr std::uint32_t kDepthWord = 0x28B4;
constexpr std::uint32_t kAlphaWord = 0x28BC;
constexpr std::uint32_t kDerivedControl = 0x28C0;
constexpr std::uint32_t kProgramMode = 0x28D4;
constexpr std::uint32_t kFenceWordAddress = 0x2A10;
constexpr std::uint32_t kFenceStamp = 0x2A1C;
// These three flag bytes share the 32-bit word at 0x2A38, which is the unit logged when one of
// them changes.
constexpr std::uint32_t kStateFlags1 = 0x2A38;
constexpr std::uint32_t kDerivedFlags = 0x2A39;
constexpr std::uint32_t kStateFlags2 = 0x2A3A;
constexpr std::uint32_t kDeclaration = 0x2D10;
// Sixteen one-byte strides in units of four bytes, as last accepted by an upload or a variant
// check. The current strides have the same form.
constexpr std::uint32_t kExpectedStrides = 0x2D20;
constexpr std::uint32_t kRenderBlock4900 = 0x2D30;
constexpr std::uint32_t kDerivedEnable = 0x2D3C;
constexpr std::uint32_t kCurrentStrides = 0x2FE0;
constexpr std::uint32_t kPixelShader = 0x3080;
constexpr std::uint32_t kVertexShader = 0x3084;
constexpr std::uint32_t kEffectiveMode = 0x3088;
constexpr std::uint32_t kDeviceExtent = 0x3090;

// Guest routines and the return addresses the utility draw calls them with.
constexpr std::uint32_t kOuterSave = 0x821E7F78;
constexpr std::uint32_t kOuterRestore = 0x821E7FC8;
constexpr std::uint32_t kInnerSave = 0x821E7F60;
constexpr std::uint32_t kInnerRestore = 0x821E7FB0;
constexpr std::uint32_t kOuterSaveReturn = 0x821FD900;
constexpr std::uint32_t kInnerEntryReturn = 0x821FD91C;
constexpr std::uint32_t kInnerSaveReturn = 0x821FD430;
constexpr std::uint32_t kFlushReturn = 0x821FD4FC;
constexpr std::uint32_t kOuterFrame = 128;
constexpr std::uint32_t kInnerFrame = 176;
constexpr std::uint32_t kFlushFrame = 256;
// Everything the utility draw and its flush touch below the caller's r1.
constexpr std::uint32_t kUtilityStackReach = kOuterFrame + kInnerFrame + kFlushFrame;
// Distance between a shader's two variant entries: variant 1 starts 416 bytes after variant 0.
constexpr std::uint32_t kVariantEntrySize = 416;

// Number of threads inside the declaration counter's exchange loop, kept for the test accessor at
// the end.
std::atomic<int> g_identity_swaps{0};

// The sum is made in 64 bits so that it can't wrap to a low address: 0xFFFFFFF0 + 0x20 is
// 0x100000010 and throws.
std::uint32_t At(std::uint32_t address, std::uint64_t offset) {
  const std::uint64_t sum = std::uint64_t{address} + offset;
  if (sum > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(sum);
}

// Checked guest access for one call; every store is logged so that a
// refused access later in the call can put it back.
class RoutineMemory final {
 public:
  RoutineMemory(std::uint8_t* base, NativeGuestUndoLog& undo) : base_(base), reader_(base), undo_(undo) {}

  std::uint8_t* base() const { return base_; }
  const GuestReader& reader() const { return reader_; }

  std::uint8_t U8(std::uint32_t address) const { return *reader_.Bytes(address, 1); }
  std::uint32_t U32(std::uint32_t address) const { return kuv::LoadBE32(reader_.Bytes(address, 4)); }
  std::uint64_t U64(std::uint32_t address) const { return kuv::LoadBE64(reader_.Bytes(address, 8)); }
  std::uint32_t U32(std::uint32_t address, std::uint64_t offset) const { return U32(At(address, offset)); }
  std::uint64_t U64(std::uint32_t address, std::uint64_t offset) const { return U64(At(address, offset)); }

  std::uint8_t* Writable(std::uint32_t address, std::uint64_t length) {
    // Resolving comes first, so a refused address throws with nothing logged; the old bytes are
    // saved before the caller gets the pointer to write through.
    std::uint8_t* host = ResolveGuestWriteBytes(reader_, address, length, 4);
    undo_.Save(host, length);
    return host;
  }
  // Bytes already resolved writable: only logged.
  void Logged(std::uint8_t* host, std::uint64_t length) { undo_.Save(host, length); }
  void SetU32(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Writable(address, 4), value); }
  void SetU64(std::uint32_t address, std::uint64_t value) { kuv::StoreBE64(Writable(address, 8), value); }

 private:
  std::uint8_t* base_;
  GuestReader reader_;
  NativeGuestUndoLog& undo_;
};

// The device record: validated writable once, then read and written in
// place.
class DeviceRecord final {
 public:
  // Offsets passed to the accessors are not checked again, so each must stay below the resolved
  // extent. The highest field used, at 0x3088, ends at 0x308C.
  DeviceRecord(RoutineMemory& memory, std::uint32_t device)
      : memory_(memory), address_(device), host_(ResolveDevice(memory, device)) {}

  std::uint32_t address() const { return address_; }
  std::uint8_t U8(std::uint32_t offset) const { return host_[offset]; }
  std::uint32_t U32(std::uint32_t offset) const { return kuv::LoadBE32(host_ + offset); }
  std::uint64_t U64(std::uint32_t offset) const { return kuv::LoadBE64(host_ + offset); }
  void SetU8(std::uint32_t offset, std::uint8_t value) {
    // Logs the aligned word around the byte: a change at 0x2A3A saves 0x2A38..0x2A3B, and only the
    // one byte is then written.
    Save(offset & ~3u, 4);
    host_[offset] = value;
  }
  void SetU32(std::uint32_t offset, std::uint32_t value) {
    Save(offset, 4);
    kuv::StoreBE32(host_ + offset, value);
  }
  void SetU64(std::uint32_t offset, std::uint64_t value) {
    Save(offset, 8);
    kuv::StoreBE64(host_ + offset, value);
  }
  void SetFlag8(std::uint32_t offset, std::uint8_t mask, bool on) {
    SetU8(offset, on ? static_cast<std::uint8_t>(U8(offset) | mask) : static_cast<std::uint8_t>(U8(offset) & ~mask));
  }
  // Both halves read before either is written.
  void CopyStridesToExpected() {
    const std::uint64_t low = U64(kCurrentStrides);
    const std::uint64_t high = U64(kCurrentStrides + 8);
    SetU64(kExpectedStrides, low);
    SetU64(kExpectedStrides + 8, high);
  }

 private:
  static std::uint8_t* ResolveDevice(RoutineMemory& memory, std::uint32_t device) {
    // Called for its overflow check alone; a record that would run past the 32-bit address space
    // throws here.
    At(device, kDeviceExtent);
    return ResolveGuestWriteBytes(memory.reader(), device, kDeviceExtent, 4);
  }
  // The whole record was resolved writable on entry; resolving each store
  // again costs a page-table walk, or a host region query where the guest
  // pages are not in a heap.
  void Save(std::uint32_t offset, std::uint32_t length) { memory_.Logged(host_ + offset, length); }

  RoutineMemory& memory_;
  std::uint32_t address_;
  std::uint8_t* host_;
};

// The guest stack below r1, validated writable once: the frame pushes and
// the flush's slots are stores into it, logged without resolving each.
class StackWindow final {
 public:
  // The caller must have checked that top is at least reach, or the low end would wrap.
  StackWindow(RoutineMemory& memory, std::uint32_t top, std::uint32_t reach)
      : memory_(memory), low_(top - reach), reach_(reach),
        host_(ResolveGuestWriteBytes(memory.reader(), top - reach, reach, 4)) {}

  std::uint32_t U32(std::uint32_t address) const { return kuv::LoadBE32(Host(address)); }
  void SetU32(std::uint32_t address, std::uint32_t value) {
    std::uint8_t* host = Host(address);
    memory_.Logged(host, 4);
    kuv::StoreBE32(host, value);
  }

 private:
  std::uint8_t* Host(std::uint32_t address) const {
    // An address below the window wraps to a huge unsigned offset, so the one comparison refuses
    // both ends. With a reach of 256, the last word allowed is at offset 252.
    const std::uint32_t offset = address - low_;
    if (offset > reach_ - 4) throw std::runtime_error("invalid native utility draw stack");
    return host_ + offset;
  }

  RoutineMemory& memory_;
  std::uint32_t low_;
  std::uint32_t reach_;
  std::uint8_t* host_;
};

// The word at the slot is an offset from shader + 0x368: a stored 0x20 gives the record at shader
// + 0x388.
std::uint32_t VertexProgramRecord(const RoutineMemory& memory, std::uint32_t shader, std::uint32_t slot) {
  return At(At(shader, 0x368), memory.U32(shader, slot));
}

// Advances the guest's shared counter and returns the new value. The counter is not logged, so a
// rollback leaves a gap and does not hand the same number out twice.
std::uint32_t NewDeclarationIdentity(RoutineMemory& memory) {
  // Resolved before the lock and the running count, so a refused address throws with neither
  // taken.
  std::uint8_t* host = ResolveGuestWriteBytes(memory.reader(), kGuestDeclarationIdentityCounter, 4, 4);
  const std::lock_guard region(kuv::thread::global_critical_region::mutex());
  g_identity_swaps.fetch_add(1, std::memory_order_acq_rel);
  // The word holds big-endian bytes, so it is swapped before the addition and swapped back for the
  // exchange.
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(host));
  std::uint32_t identity = 0;
  for (;;) {
    std::uint32_t seen = word.load(std::memory_order_acquire);
    const std::uint32_t old = kuv::ByteSwap(seen);
    identity = old + 1;
    if (!word.compare_exchange_strong(seen, kuv::ByteSwap(identity), std::memory_order_acq_rel)) continue;
    // Keeps 0 and 0xFFFFFFFF from being handed out: old 0xFFFFFFFE stores 0xFFFFFFFF and goes
    // round, that stores 0 and goes round, and old 0 then yields 1. Zero must stay free because it
    // marks a declaration with no identity yet.
    if (old < 0xFFFFFFFEu) break;
  }
  g_identity_swaps.fetch_sub(1, std::memory_order_acq_rel);
  return identity;
}

// Replaces bits 20..23 of the output word and keeps the rest, unless a bit pattern in the vertex
// or pixel record says to leave the word alone.
void OutputPatch(RoutineMemory& memory, std::uint32_t vertex_record, std::uint32_t output, std::uint32_t pixel) {
  if ((memory.U8(At(vertex_record, 8)) & 7) == 7 || (memory.U32(vertex_record, 0x14) & 0x00040000) != 0) return;
  std::uint32_t pixel_word = 0;
  if (pixel != 0) {
    pixel_word = memory.U32(pixel, 0x14);
    if ((pixel_word & 0x00020000) != 0) return;
  }
  // A pixel word ending in 0x03 gives 2, one ending in 0x10 gives 15. With no pixel record, or
  // with its low five bits zero, the field becomes 0.
  const std::uint32_t n = (pixel == 0 || (pixel_word & 0x1F) == 0) ? 0 : (((pixel_word & 0xFF) - 1) & 0xF);
  memory.SetU32(output, (memory.U32(output) & ~0x00F00000u) | (n << 20));
}

void ShaderUpload(RoutineMemory& memory, DeviceRecord& device, bool patch, std::uint32_t output,
                  std::uint32_t vertex_record, std::uint32_t pixel) {
  if (patch) OutputPatch(memory, vertex_record, output, pixel);
  // Remembers whether the last upload was patched. While the bit is set the flush avoids the
  // variant path, so the next program change uploads again and can clear it.
  device.SetFlag8(kStateFlags2, 0x80, patch);
  device.CopyStridesToExpected();
}

// Returns 1 when the variant entry fits the declaration and current strides, rewriting it if
// necessary, and 0 when it must change but is still in use. The 0 comes before any store, so the
// caller can fall back to an upload.
std::uint32_t VariantCheck(RoutineMemory& memory, DeviceRecord& device, std::uint32_t shader,
                           std::uint32_t declaration, std::uint32_t variant) {
  const std::uint32_t entry = At(shader, std::uint64_t{kVariantEntrySize} * variant);
  std::uint32_t identity = memory.U32(declaration, 48);
  const std::uint64_t strides_low = device.U64(kCurrentStrides);
  const std::uint64_t strides_high = device.U64(kCurrentStrides + 8);
  // Strides are compared only where the declaration's masks have bits set, so a difference in a
  // stream the masks leave out still counts as a match.
  const bool matches = identity == memory.U32(entry, 40) &&
                       ((memory.U64(declaration, 32) & (memory.U64(entry, 48) ^ strides_low)) |
                        (memory.U64(declaration, 40) & (memory.U64(entry, 56) ^ strides_high))) == 0;
  if (!matches) {
    const std::uint32_t stamp = memory.U32(entry, 64);
    if (stamp != 0) {
      const std::uint32_t current = device.U32(kFenceStamp);
      const std::uint32_t completed = memory.U32(device.U32(kFenceWordAddress));
      // Ages are unsigned differences from the current stamp, which keeps the test right across a
      // wrap. With current 10 and completed 7, an entry stamped 9 is still in use (1 < 3), while
      // one stamped 7 may be rewritten (3 < 3 fails).
      if (current - stamp < current - completed) return 0;
    }
    if (identity == 0) {
      const std::uint32_t slot = At(declaration, 48);
      memory.Writable(slot, 4);  // validated and logged before the counter moves
      identity = NewDeclarationIdentity(memory);
      memory.SetU32(slot, identity);
    }
    memory.SetU32(At(entry, 40), identity);
    memory.SetU64(At(entry, 48), strides_low);
    memory.SetU64(At(entry, 56), strides_high);
  }
  // The stamp is renewed on a match too, so that a later rewrite waits for this use as well.
  memory.SetU32(At(entry, 64), device.U32(kFenceStamp));
  device.CopyStridesToExpected();
  return 1;
}

// Recomputes the two low bits of the derived control word and one derived flag from the depth
// word, enable word and pixel record, then raises bit 8 in the mask it returns.
std::uint64_t DerivedState(RoutineMemory& memory, DeviceRecord& device, std::uint64_t mask) {
  const std::uint32_t pixel = device.U32(kPixelShader);
  const bool f = pixel == 0 || (memory.U8(At(At(pixel, memory.U32(pixel, 0x40)), 0x30)) & 8) == 0;
  const std::uint32_t z = device.U32(kDepthWord);
  const std::uint32_t enable = device.U32(kDerivedEnable);
  const std::uint32_t k = device.U32(kDerivedControl);
  const bool k4 = (k & 0x10) != 0;
  const bool z1 = (z & 2) != 0;
  const bool b = z1 && (device.U8(kStateFlags2) & 0x20) != 0;
  device.SetU32(kDerivedControl, (device.U32(kDerivedControl) & ~1u) | (b ? 1u : 0u));
  const std::uint32_t t = z & 0x50;
  bool h = false;
  // With bit 21 clear, bit 20 alone decides. With it set, the answer comes from the depth word,
  // the pixel record and the bit just computed.
  if ((enable & 0x00200000) == 0) {
    h = (enable & 0x00100000) != 0;
  } else {
    // For example 0x22 passes through its 0x20 field, and 0x12 passes when control bit 4 is clear,
    // but not when it is set.
    const bool zt = (z & 0x70) == 0x20 || t == (k4 ? 0x40u : 0x10u);
    h = z1 && zt && f && b;
    // When the lowest depth bit is set, further fields of the word must be zero too; the topmost
    // group matters only if bit 7 is set.
    if ((z & 1) != 0) h = h && (z & 0x000E3800) == 0 && ((z & 0x80) == 0 || (z & 0xE3800000) == 0);
  }
  device.SetU32(kDerivedControl, (device.U32(kDerivedControl) & ~2u) | (h ? 2u : 0u));
  // The flag has three outcomes: cleared, set, or left as it was when neither condition holds. A
  // depth word of 0x16 with control bit 4 set takes the second.
  if (h) {
    device.SetFlag8(kDerivedFlags, 4, false);
  } else if ((z & 6) == 6 && (t == 0x50 || (t == 0x10 && k4) || (t == 0x40 && !k4))) {
    device.SetFlag8(kDerivedFlags, 4, true);
  }
  return mask | Bit(8);
}

// Brings the shader-dependent part of the device record up to date and returns the mask with bits
// raised or dropped for what it did. It takes r1 by value, so the caller's stack pointer doesn't
// move.
std::uint64_t MainStateFlush(RoutineMemory& memory, std::uint32_t device_address, std::uint64_t mask,
                             std::uint32_t r1) {
  // Must precede the stack window, whose low end is r1 less the frame size.
  if (r1 < kFlushFrame) throw std::runtime_error("invalid native main-state stack");
  DeviceRecord device(memory, device_address);
  StackWindow stack(memory, r1, kFlushFrame);
  stack.SetU32(r1 - kFlushFrame, r1);
  stack.SetU32(r1 - 172, 0xFFFFFFFFu);
  stack.SetU32(r1 - 168, 0xFFFFFFFFu);
  // Holds the vertex record's control word. An upload may patch it in place, and it is read back
  // for the control words near the end.
  const std::uint32_t slot = r1 - 176;
  const std::uint32_t vs = device.U32(kVertexShader);
  const std::uint32_t ps = device.U32(kPixelShader);
  const std::uint32_t declaration = device.U32(kDeclaration);
  std::uint32_t vx = VertexProgramRecord(memory, vs, 0x380);
  std::uint32_t g = 0;
  std::uint32_t f0 = 0;
  std::uint32_t c0 = 0;
  std::uint32_t q = 0;
  std::uint32_t alt = 0;
  if (ps != 0) {
    const std::uint32_t px = At(ps, memory.U32(ps, 0x40));
    // Compares a three-bit field: 0x20000000 and above set the flag, 0x10000000 and below leave it
    // as it was.
    if ((memory.U32(px, 0x30) & 0x70000000u) > 0x10000000u) device.SetFlag8(kStateFlags2, 8, true);
    if ((mask & Bit(52)) != 0) {
      device.SetU32(kPixelProgramWord, memory.U32(px, 0x40));
      const std::uint32_t mode = device.U32(kProgramMode);
      // If the low three mode bits are already 4, only bit 46 is raised. Otherwise the mode is
      // rewritten, and bit 51 makes the program choice below run again.
      if ((mode & 7) == 4) {
        mask |= Bit(46);
      } else {
        device.SetU32(kProgramMode, (mode & ~7u) | 4);
        mask |= Bit(51) | Bit(46) | Bit(3);
      }
    }
    // Zero when the pixel and vertex records agree in these 19 bits; anything else calls for a
    // patched upload.
    g = (memory.U32(px, 0x3C) ^ memory.U32(vx, 0x14)) & 0x0007FFFF;
    f0 = memory.U32(px, 0x34);
    c0 = memory.U32(px, 0x30);
    // Based so that the patch routine's word at +0x14 is px + 0x3C, the same pixel word compared
    // just above.
    q = At(px, 0x28);
  } else {
    // With no pixel shader, a vertex shader carrying this flag switches to its second record, and
    // variant 1 is checked in place of variant 0.
    if ((memory.U32(vs, 0x368) & 0x20) != 0) {
      vx = VertexProgramRecord(memory, vs, 0x388);
      alt = 1;
    }
    const std::uint32_t mode = device.U32(kProgramMode);
    if ((mode & 7) != 5) {
      device.SetU32(kProgramMode, (mode & ~7u) | 5);
      mask |= Bit(51) | Bit(3);
    }
    // No pixel word to compare with, so any of the vertex record's low five bits asks for the
    // patch.
    g = memory.U32(vx, 0x14) & 0x1F;
  }
  // Read again because either branch above may have changed the mode.
  const std::uint32_t z = device.U32(kProgramMode);
  stack.SetU32(slot, memory.U32(vx, 0x08));
  std::uint32_t v = z & 0xFF;
  if ((device.U8(kStateFlags1) & 0x40) != 0) {
    // The mode is kept when a pixel record exists and either the alpha word or that record asks
    // for it; otherwise the effective mode is forced to 5.
    const bool keep = q != 0 && ((device.U32(kAlphaWord) & 8) != 0 || (memory.U32(q, 0x1C) & 0x30) != 0);
    const std::uint32_t w = keep ? z : ((z & ~7u) | 5);
    if (w != device.U32(kEffectiveMode) || (mask & Bit(3)) != 0) {
      device.SetU32(kEffectiveMode, w);
      mask |= Bit(3);
    }
    v = w & 0xFF;
  }
  const std::uint8_t flags = device.U8(kStateFlags2);
  // True when the effective mode differs from the program mode, for example 4 forced to 5.
  const bool mode_moved = ((v ^ z) & 7) != 0;
  // The variant path needs matching records and no patch left over from an earlier upload.
  if (g == 0 && (flags & 0x80) == 0) {
    if ((mask & Bit(51)) != 0) {
      device.SetFlag8(kStateFlags2, 0x40, false);
      const std::uint32_t shader_flags = memory.U32(vs, 0x368);
      if (declaration == 0 || (shader_flags & 0x40) != 0) {
        if (mode_moved && (shader_flags & 0x20) != 0) device.SetFlag8(kStateFlags2, 0x40, true);
      } else if ((device.U8(kStateFlags1) & 0x80) != 0) {
        ShaderUpload(memory, device, false, slot, vx, q);
      } else {
        // A busy variant falls back to a plain upload. The second check prepares variant 1 for the
        // moved mode, and the flag is set only if that succeeds.
        if (VariantCheck(memory, device, vs, declaration, alt) == 0) ShaderUpload(memory, device, false, slot, vx, q);
        if (mode_moved && (shader_flags & 0x20) != 0 && VariantCheck(memory, device, vs, declaration, 1) != 0) {
          device.SetFlag8(kStateFlags2, 0x40, true);
        }
      }
    }
  } else if ((mask & kProgramChange) != 0) {
    device.SetU8(kStateFlags2, static_cast<std::uint8_t>(flags & ~0x40));
    ShaderUpload(memory, device, g != 0, slot, vx, q);
  }
  // Must follow the upload, which may have changed the field in bits 20..23 of the stacked word.
  // Without a pixel shader the two words ORed in are zero.
  if ((mask & kProgramChange) != 0) {
    device.SetU32(kProgramControlB, memory.U32(vx, 0x0C) | f0);
    device.SetU32(kProgramControlA, stack.U32(slot) | c0);
    mask |= Bit(47) | Bit(48);
  }
  // In this state the effective mode was already stored above, so bit 3 is dropped again, along
  // with the two bits raised for the control words.
  if ((device.U8(kStateFlags1) & 0x40) != 0) {
    mask &= ~Bit(3);
    if ((mask & Bit(48)) != 0) mask &= ~(Bit(47) | Bit(48));
  }
  if ((mask & Bit(49)) != 0) mask = DerivedState(memory, device, mask);
  return mask;
}

// Stores the old r1 at the new stack top, as the guest's own frame push does: from 0x70001000 with
// size 128, the word lands at 0x70000F80.
void PushFrame(PPCContext& ctx, StackWindow& stack, std::uint32_t size) {
  stack.SetU32(ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

// Runs the outer and inner guest routines as one, keeping their frames and register moves so that
// the translated save and restore routines find what they expect.
void UtilityDraw(PPCContext& ctx, RoutineMemory& memory) {
  // The reach is 128 + 176 + 256 = 560 bytes: both frames plus the flush's, which starts below
  // them.
  if (ctx.r1.u32 < kUtilityStackReach) throw std::runtime_error("invalid native utility draw stack");
  // The save routines are translated code and write the stack unchecked.
  StackWindow stack(memory, ctx.r1.u32, kUtilityStackReach);
  DeviceRecord device(memory, ctx.r3.u32);
  std::uint8_t* const base = memory.base();

  ctx.r12.u64 = ctx.lr;
  CallGuestAddress(ctx, base, kOuterSave, kOuterSaveReturn);
  PushFrame(ctx, stack, kOuterFrame);
  ctx.r28.u64 = ctx.r6.u64;
  ctx.r29.u64 = ctx.r7.u64;
  ctx.r6.u64 = ctx.r7.u64;
  ctx.r31.u64 = ctx.r3.u64;
  ctx.r30.u64 = ctx.r5.u64;

  ctx.r12.u64 = kInnerEntryReturn;
  CallGuestAddress(ctx, base, kInnerSave, kInnerSaveReturn);
  PushFrame(ctx, stack, kInnerFrame);
  ctx.r24.u64 = ctx.r5.u64;
  ctx.r31.u64 = ctx.r3.u64;
  ctx.r23.u64 = ctx.r4.u64;

  // r6 holds the caller's r7 by now. Strides are kept in words, so 16 bytes become 4; r22 gets the
  // total size in words, 16 for four such vertices.
  const std::uint8_t stride = static_cast<std::uint8_t>(ctx.r6.u32 >> 2);
  ctx.r22.s64 = static_cast<std::int32_t>(ctx.r6.u32 * ctx.r5.u32) >> 2;
  // The draw's stride replaces the stream's only for the length of this call; r25 keeps the old
  // byte, which is put back before the frames are popped.
  ctx.r25.u64 = device.U8(kCurrentStrides);
  device.SetU8(kCurrentStrides, stride);
  // Raised before the dirty mask is read below, so that a changed stride alone is enough to start
  // the flush.
  if (stride != device.U8(kExpectedStrides)) device.SetU64(kDirtyMask, device.U64(kDirtyMask) | Bit(51));

  const std::uint64_t vertex_constants = device.U64(kVertexConstantMask);
  const std::uint64_t pixel_constants = device.U64(kPixelConstantMask);
  std::uint64_t mask = device.U64(kDirtyMask);
  const std::uint64_t render2 = device.U64(kRenderMask2);
  const std::uint64_t render3 = device.U64(kRenderMask3);
  if (vertex_constants != 0) device.SetU64(kVertexConstantMask, 0);
  if (pixel_constants != 0) device.SetU64(kPixelConstantMask, 0);
  if (mask != 0) {
    if ((mask & kProgramGroup) != 0) {
      ctx.r3.u64 = device.address();
      ctx.r4.u64 = mask;
      ctx.lr = kFlushReturn;
      mask = MainStateFlush(memory, device.address(), mask, ctx.r1.u32);
      ctx.r3.u64 = mask;
    }
    if ((mask & 0xFFF) != 0 && (mask & Bit(8)) != 0) {
      mask &= ~Bit(8);
      ctx.r3.u64 = mask;
    }
    // Cleared only after the flush, which works on the copy of the mask passed to it.
    device.SetU64(kDirtyMask, 0);
  }
  if (render2 != 0) {
    if ((render2 & 2) != 0) device.SetU64(kRenderBlock4900, 0xFFFFFFFFFF000000ull);
    device.SetU64(kRenderMask2, 0);
  }
  if (render3 != 0) device.SetU64(kRenderMask3, 0);
  device.SetU8(kCurrentStrides, static_cast<std::uint8_t>(ctx.r25.u32));
  ctx.r3.u64 = 0;

  // The guest branches to its restore routines, which return through the
  // link register they load.
  ctx.r1.u64 = ctx.r1.u32 + kInnerFrame;
  LookupGuestFunction(ctx, base, kInnerRestore)(ctx, base);
  ctx.r1.u64 = ctx.r1.u32 + kOuterFrame;
  LookupGuestFunction(ctx, base, kOuterRestore)(ctx, base);
}

// One call of a host form: a refused access puts back every store of the
// call and the context as it was on entry. The forms call one another
// directly, never through these entry points, so each call keeps its own
// log on the stack: no per-thread state, whose lookup under MinGW costs
// more than the form itself.
template <class Run>
void RunChecked(PPCContext& ctx, std::uint8_t* base, Run&& run) {
  // Declared outside the try block so that it still exists when the handler rolls back.
  NativeGuestUndoLog undo;
  RoutineMemory memory(base, undo);
  // The forms and the translated save and restore routines they call touch
  // only the integer, link, count, fixed-point and condition registers: the
  // floating-point and vector files (most of the context) need no copy.
  constexpr std::size_t kScalarBytes = offsetof(PPCContext, f);
  alignas(64) std::uint8_t entry[kScalarBytes];
  std::memcpy(entry, &ctx, kScalarBytes);
  try {
    run(memory);
  } catch (...) {
    // Memory and registers both go back before the rethrow, so the caller sees the guest state as
    // the log and the register copy recorded it.
    undo.Rollback();
    std::memcpy(&ctx, entry, kScalarBytes);
    throw;
  }
}

}  // namespace

void RunGuestBody821FD8F8(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) { UtilityDraw(ctx, memory); });
}

// Takes the device in r3 and the mask in r4, and returns the updated mask in r3.
void RunGuestBody8213ECB0(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) {
    ctx.r3.u64 = MainStateFlush(memory, ctx.r3.u32, ctx.r4.u64, ctx.r1.u32);
  });
}

// r4 is the patch switch, r6 the output word's address, r8 the vertex record and r9 the pixel
// record, which may be zero.
void RunGuestBody8213E950(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) {
    DeviceRecord device(memory, ctx.r3.u32);
    ShaderUpload(memory, device, ctx.r4.u32 != 0, ctx.r6.u32, ctx.r8.u32, ctx.r9.u32);
  });
}

void RunGuestBody8213E800(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) { OutputPatch(memory, ctx.r4.u32, ctx.r6.u32, ctx.r7.u32); });
}

// Device, shader, declaration and variant number come in r3 to r6; r3 returns 1 for ready or 0 for
// busy.
void RunGuestBody8213EB68(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) {
    DeviceRecord device(memory, ctx.r3.u32);
    ctx.r3.u64 = VariantCheck(memory, device, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32);
  });
}

// The mask comes in r4 and returns in r3 with bit 8 raised.
void RunGuestBody8213D750(PPCContext& ctx, std::uint8_t* base) {
  RunChecked(ctx, base, [&](RoutineMemory& memory) {
    DeviceRecord device(memory, ctx.r3.u32);
    ctx.r3.u64 = DerivedState(memory, device, ctx.r4.u64);
  });
}

int GuestIdentitySwapsRunningForTest() { return g_identity_swaps.load(std::memory_order_acquire); }

}  // namespace qel::native
