#pragma once

// What a movie draw takes from the guest device: the vertex float
// constants c0 to c9 (the movie register block) and the pixel offset the
// device's vertex-control word asks for.

#include <array>
#include <cstdint>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_movie_register_block.h"

namespace qel::native {

inline constexpr std::uint32_t kDeviceVertexFloatsOffset = 1792;
// PA_SU_VTX_CNTL; bit 0 set means pixel centres already sit at .5.
inline constexpr std::uint32_t kDeviceVertexControlOffset = 10560;

struct NativeMovieDeviceRegisters {
  std::array<std::uint8_t, kMovieRegisterBlockBytes> vertex_block{};
  double pixel_offset = 0;
};

// `pixel_centers` is qel_native_pixel_centers: with it, a clear bit 0 gives
// a pixel offset of 0.5, else 0. A device whose words would pass the end of
// the address space gives "guest shader reference overflow"; an unreadable
// one the reader's error.
NativeMovieDeviceRegisters ReadNativeMovieDeviceRegisters(const GuestReader& reader, std::uint32_t device,
                                                          bool pixel_centers);

}  // namespace qel::native
