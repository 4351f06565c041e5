/*
 * Turns a numeric DXGI format and a size in texels into the packed byte layout of one texture
 * level. D3D11PackedLevel first looks the block up through D3D11FormatBlock, so a format outside
 * the table throws before any size is worked out.
 */
#include "native_graphics/backend/d3d11/native_d3d11_format_block.h"

#include <stdexcept>
#include <string>

namespace qel::native {

D3D11TexelBlock D3D11FormatBlock(std::uint32_t format) {
  switch (format) {
    case 2:
      return {16, 1, 1};
    case 10:
    case 20:
      return {8, 1, 1};
    case 24:
    case 28:
    case 29:
    case 34:
    case 40:
    case 41:
    case 45:
    case 87:
    case 91:
      return {4, 1, 1};
    case 49:
    case 54:
      return {2, 1, 1};
    case 61:
      return {1, 1, 1};
    case 70:
    case 71:
    case 72:
      return {8, 4, 4};
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
      return {16, 4, 4};
    default:
      throw std::runtime_error("unsupported texture format " + std::to_string(format));
  }
}

D3D11LevelLayout D3D11PackedLevel(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  const D3D11TexelBlock block = D3D11FormatBlock(format);
  D3D11LevelLayout layout;
  // Partial blocks count as whole ones: with format 71 a 10 by 10 level has (10 + 4 - 1) / 4 = 3
  // columns and 3 rows, so 24 bytes a row and 72 in all. The 64-bit widening keeps the addition
  // from wrapping near the 32-bit limit.
  const std::uint64_t columns = (std::uint64_t{width} + block.width - 1) / block.width;
  layout.row_pitch = columns * block.bytes;
  layout.rows = (std::uint64_t{height} + block.height - 1) / block.height;
  if (__builtin_mul_overflow(layout.row_pitch, layout.rows, &layout.size)) {
    throw std::runtime_error("texture level size overflows 64 bits");
  }
  return layout;
}

}  // namespace qel::native
