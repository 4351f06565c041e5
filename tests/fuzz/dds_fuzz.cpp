// The DDS decoder over any bytes: a texture whose every subresource lies in
// the input (compressed) or in its own converted pixels (uncompressed), or
// one of the documented refusals.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "fuzz_support.h"
#include "native_graphics/shaders/native_dds_texture.h"

namespace {

bool Inside(const std::uint8_t* data, std::uint64_t size, const std::uint8_t* begin, std::uint64_t length) {
  return data >= begin && size <= length && static_cast<std::uint64_t>(data - begin) <= length - size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::native;
  DecodedDdsTexture texture;
  try {
    texture = DecodeDdsTexture(std::span<const std::uint8_t>(data, size));
  } catch (const std::exception& error) {
    if (*error.what() == '\0') qel::fuzz::Finding("a refusal without a reason");
    return 0;
  }
  if (texture.width == 0 || texture.height == 0 || texture.subresources.empty()) {
    qel::fuzz::Finding("an accepted texture without pixels");
  }
  std::uint64_t total = 0;
  for (const DdsSubresource& sub : texture.subresources) {
    total += sub.size;
    bool held = Inside(sub.data, sub.size, data, size);
    for (const auto& pixels : texture.decoded) held = held || Inside(sub.data, sub.size, pixels.data(), pixels.size());
    if (!held) qel::fuzz::Finding("a subresource outside the input and the converted pixels");
    if (sub.size == 0 || sub.rowPitch == 0) qel::fuzz::Finding("an empty subresource");
  }
  if (total > kDdsDecodedSizeLimit) qel::fuzz::Finding("more bytes than the decoded size limit");
  return 0;
}
