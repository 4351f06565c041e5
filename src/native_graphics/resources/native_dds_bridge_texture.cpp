/*
 * Decodes a DDS file, joins its subresources into one contiguous buffer and creates a backend
 * texture from it. The result is then described by the decoded size, mip count, format and cube
 * flag.
 */
#include "native_graphics/resources/native_dds_bridge_texture.h"

#include <stdexcept>
#include <vector>

#include "native_graphics/shaders/native_dds_texture.h"

namespace qel::native {

NativeBridgeTexture CreateNativeDdsTexture(NativeRenderBackend& backend, NativeByteSpan file) {
  const DecodedDdsTexture decoded = DecodeDdsTexture(file);
  // Compressed levels lie inside the file and decoded ones within the
  // decoder's size limit, so the sum cannot overflow.
  std::uint64_t total = 0;
  for (const DdsSubresource& subresource : decoded.subresources) total += subresource.size;
  std::vector<std::uint8_t> contents;
  // Reserving the exact total avoids regrowing the buffer while the levels are appended.
  contents.reserve(total);
  // Subresources are packed without padding in the decoder's order, so the upload depends on that
  // order.
  for (const DdsSubresource& subresource : decoded.subresources) {
    contents.insert(contents.end(), subresource.data, subresource.data + subresource.size);
  }
  NativeBackendTextureDesc desc;
  desc.width = decoded.width;
  desc.height = decoded.height;
  desc.mip_levels = decoded.mipLevels;
  desc.array_layers = decoded.arraySize;
  desc.cube = decoded.cube;
  desc.format = decoded.format;
  desc.sample_count = 1;
  desc.clear_depth = 1.0f;
  std::unique_ptr<NativeBackendTexture> texture = backend.CreateTexture(desc, contents);
  if (!texture) throw std::runtime_error("native DDS texture creation failed");
  NativeBridgeTexture result;
  result.texture = std::move(texture);
  // Comes after the texture has been moved into the result, since the result is all this call is
  // given.
  AttachD3D11Views(result);
  result.width = decoded.width;
  result.height = decoded.height;
  result.mip_levels = decoded.mipLevels;
  result.format = decoded.format;
  result.cube = decoded.cube;
  // Reached only when no earlier step has thrown.
  result.valid = true;
  return result;
}

}  // namespace qel::native
