#pragma once

// Texel blocks of the DXGI formats the Direct3D 11 back end creates with
// contents, updates and reads back: rows are sized by whole blocks.

#include <cstdint>

namespace qel::native {

struct D3D11TexelBlock {
  std::uint32_t bytes = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Throws "unsupported texture format <n>" for a format outside the table.
D3D11TexelBlock D3D11FormatBlock(std::uint32_t format);

struct D3D11LevelLayout {
  std::uint64_t row_pitch = 0;
  std::uint64_t rows = 0;
  std::uint64_t size = 0;
};

// Packed rows of one level of the given size (each at least 1).
D3D11LevelLayout D3D11PackedLevel(std::uint32_t format, std::uint32_t width, std::uint32_t height);

}  // namespace qel::native
