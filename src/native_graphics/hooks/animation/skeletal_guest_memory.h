#pragma once

// Guest memory as the translated skeletal routines touch it: big-endian
// words and floats translated by their own start address, 16-byte blocks
// at aligned addresses (which never straddle 0xE0000000), and byte-wise
// stores that translate every byte. No range checks: the routines go
// where the translated code goes.

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline std::uint32_t GuestWord(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE32(PPCHostAddress(base, address));
}
inline void SetGuestWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}
inline double GuestSingle(std::uint8_t* base, std::uint32_t address) {
  return static_cast<double>(std::bit_cast<float>(GuestWord(base, address)));
}
inline void SetGuestSingle(std::uint8_t* base, std::uint32_t address, double value) {
  SetGuestWord(base, address, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}
inline std::int32_t GuestHalf(std::uint8_t* base, std::uint32_t address) {
  return static_cast<std::int16_t>(kuv::LoadBE16(PPCHostAddress(base, address)));
}

// The aligned 16-byte block holding `address`, as four singles.
inline std::array<float, 4> GuestBlock(std::uint8_t* base, std::uint32_t address) {
  const std::uint8_t* at = PPCHostAddress(base, address & ~15u);
  std::array<float, 4> v;
  for (int k = 0; k < 4; ++k) v[k] = std::bit_cast<float>(kuv::LoadBE32(at + 4 * k));
  return v;
}
// Four singles into the aligned block holding `address`.
inline void SetGuestBlock(std::uint8_t* base, std::uint32_t address, const std::array<float, 4>& v) {
  std::uint8_t* at = PPCHostAddress(base, address & ~15u);
  for (int k = 0; k < 4; ++k) kuv::StoreBE32(at + 4 * k, std::bit_cast<std::uint32_t>(v[k]));
}

// The first 16 - (address mod 16) bytes of a row's big-endian bytes, up to
// the next 16-byte boundary; the whole row at an aligned address.
inline void SetGuestRowToBoundary(std::uint8_t* base, std::uint32_t address, const std::array<float, 4>& v) {
  if ((address & 15u) == 0) {
    SetGuestBlock(base, address, v);
    return;
  }
  std::array<std::uint8_t, 16> bytes;
  for (int k = 0; k < 4; ++k) kuv::StoreBE32(bytes.data() + 4 * k, std::bit_cast<std::uint32_t>(v[k]));
  const std::uint32_t count = 16 - (address & 15u);
  for (std::uint32_t i = 0; i < count; ++i) *PPCHostAddress(base, address + i) = bytes[i];
}

// The processor in the guest's vector mode (flush-to-zero and
// denormals-are-zero) or its scalar mode (neither), the context's copy
// kept in step; the register is written only when the copy changes.
inline void EnterGuestVectorMode(PPCContext& ctx) {
  if ((ctx.fpscr & kPPCVectorFpMask) == kPPCVectorFpMask) return;
  ctx.fpscr |= kPPCVectorFpMask;
  _mm_setcsr(ctx.fpscr);
}
inline void EnterGuestScalarMode(PPCContext& ctx) {
  if ((ctx.fpscr & kPPCVectorFpMask) == 0) return;
  ctx.fpscr &= ~kPPCVectorFpMask;
  _mm_setcsr(ctx.fpscr);
}

}  // namespace qel::native
