#pragma once

// The demo title's image range and a function table over it, as hook tests
// and benchmarks install their guest stand-ins.

#include <cstdint>

#include "kuv/runtime/image_info.h"

namespace qel::test {

inline constexpr std::uint32_t kGuestImageBase = 0x82000000;
inline constexpr std::uint32_t kGuestImageSize = 0x5A0000;

// The image as the demo title's, with `functions` (ended by {0, nullptr}).
inline kuv::PPCImageInfo GuestTestImage(const PPCFuncMapping* functions) {
  kuv::PPCImageInfo info;
  info.image_base = kGuestImageBase;
  info.image_size = kGuestImageSize;
  info.code_base = 0x820A0000;
  info.code_size = 0x4AD7B8;
  info.func_mappings = functions;
  return info;
}

}  // namespace qel::test
