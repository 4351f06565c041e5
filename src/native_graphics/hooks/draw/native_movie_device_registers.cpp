/*
 * Copies the movie constants out of guest memory as raw bytes, still in guest byte order, and
 * derives the pixel offset from one bit of the control word.
 */
#include "native_graphics/hooks/draw/native_movie_device_registers.h"

#include <cstring>
#include <stdexcept>

namespace qel::native {

NativeMovieDeviceRegisters ReadNativeMovieDeviceRegisters(const GuestReader& reader, std::uint32_t device,
                                                          bool pixel_centers) {
  // The control word is the farther of the two reads.
  if (std::uint64_t{device} + kDeviceVertexControlOffset + 4 > (std::uint64_t{1} << 32)) {
    // The sum is made in 64 bits because a 32-bit one would wrap; the highest device address that
    // passes is 0xFFFFD6BC.
    throw std::runtime_error("guest shader reference overflow");
  }
  NativeMovieDeviceRegisters registers;
  std::memcpy(registers.vertex_block.data(), reader.Bytes(device + kDeviceVertexFloatsOffset, kMovieRegisterBlockBytes),
              kMovieRegisterBlockBytes);
  const std::uint8_t* control = reader.Bytes(device + kDeviceVertexControlOffset, 4);
  const bool centred = (control[3] & 1) != 0;  // bit 0 of the big-endian word
  registers.pixel_offset = pixel_centers && !centred ? 0.5 : 0.0;
  return registers;
}

}  // namespace qel::native
