#pragma once

// DDS images as a back end creates them: block-compressed levels point into
// the input as they are, every uncompressed image becomes 8-bit RGBA.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel::native {

struct DdsSubresource {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  // Bytes between rows; for compressed images between rows of 4x4 blocks.
  std::uint32_t rowPitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DecodedDdsTexture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 1;
  std::uint32_t arraySize = 1;
  bool cube = false;
  std::uint32_t format = 0;  // DXGI_FORMAT: 71, 74, 77 or 28
  // The converted pixels of uncompressed images, one vector per subresource.
  std::vector<std::vector<std::uint8_t>> decoded;
  // Face by face, each face's levels from the largest. Compressed records
  // point into the input, which must outlive them; uncompressed ones into
  // `decoded`.
  std::vector<DdsSubresource> subresources;
};

inline constexpr std::uint32_t kDxgiFormatBc1Unorm = 71;
inline constexpr std::uint32_t kDxgiFormatBc2Unorm = 74;
inline constexpr std::uint32_t kDxgiFormatBc3Unorm = 77;
inline constexpr std::uint32_t kDxgiFormatR8G8B8A8Unorm = 28;
inline constexpr std::uint64_t kDdsDecodedSizeLimit = 268'435'456;

// Throws std::runtime_error naming the first problem found; nothing partial
// is returned. Any thread.
DecodedDdsTexture DecodeDdsTexture(std::span<const std::uint8_t> bytes);

}  // namespace qel::native
