/*
 * Supplies the interface's default behaviour and the hash that identifies a pipeline description.
 * Optional back-end operations that are not overridden mostly report zero, null, false or an empty
 * value. The recorder's vector and constant-block calls fall back to the plain span calls.
 */
#include "native_graphics/backend/native_render_backend.h"

#include <stdexcept>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {

// Field order and widths decide the value. Shaders and input layout count only through their keys,
// so different contents need different keys. All eight format entries are hashed, even those past
// render_target_count, so unused ones should hold the same value in equal descriptions.
std::uint64_t NativePipelineDescriptionHash(const NativeBackendPipelineDesc& desc) {
  std::uint64_t hash = kFnv1a64OffsetBasis;
  hash = Fnv1a64Append(hash, desc.vertex_shader_key);
  hash = Fnv1a64Append(hash, desc.pixel_shader_key);
  hash = Fnv1a64Append(hash, desc.input_layout_key);
  for (std::uint32_t word : desc.render_state) hash = Fnv1a64Append(hash, word);
  hash = Fnv1a64Append(hash, desc.topology);
  hash = Fnv1a64Append(hash, desc.render_target_count);
  for (std::uint32_t format : desc.render_target_formats) hash = Fnv1a64Append(hash, format);
  hash = Fnv1a64Append(hash, desc.depth_format);
  hash = Fnv1a64Append(hash, desc.sample_count);
  return hash;
}

// Copies only plain values, so the description's spans may end afterwards. Of the target formats
// only the first is kept, though the hash covers them all.
void NativeBackendPipeline::SetDescription(const NativeBackendPipelineDesc& desc) {
  vertex_shader_key = desc.vertex_shader_key;
  pixel_shader_key = desc.pixel_shader_key;
  input_layout_key = desc.input_layout_key;
  render_state = desc.render_state;
  render_target_count = desc.render_target_count;
  first_render_target_format = desc.render_target_formats[0];
  depth_format = desc.depth_format;
  sample_count = desc.sample_count;
  topology = desc.topology;
  description_hash = NativePipelineDescriptionHash(desc);
}

void NativeBackendRecorder::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                       std::uint32_t stride) {
  // Passes a view of the bytes and leaves the caller's vector untouched; an override may take its
  // storage instead.
  SetTransientVertices(slot, bytes, stride);
}

void NativeBackendRecorder::SetConstantBlock(NativeShaderStage stage, std::uint32_t slot,
                                             NativeConstantBlock& block) {
  // Uploads the bytes on each call and leaves the block's frame and address fields alone.
  SetConstants(stage, slot, block.bytes);
}

NativeBackendRecorder& NativeBackendRecorder::Underlying() { return *this; }

std::uint64_t NativeRenderBackend::TimestampFrequency() { return 0; }

std::unique_ptr<NativeBackendTimestamps> NativeRenderBackend::CreateTimestamps(std::uint32_t) { return nullptr; }

bool NativeRenderBackend::ReadTimestamps(NativeBackendTimestamps&, std::uint32_t, std::span<std::uint64_t>) {
  return false;
}

std::shared_ptr<NativeBackendCompletion> NativeRenderBackend::CreateCompletion() {
  // Throws rather than returning null, unlike CreateTimestamps.
  throw std::runtime_error("backend queue completion is unavailable");
}

NativeBackendStatistics NativeRenderBackend::Statistics() { return {}; }

std::string NativeRenderBackend::PipelineCacheReport() { return {}; }

bool NativeRenderBackend::WaitForPresentSlot(std::uint32_t) { return false; }

NativeBackendDisplayStatistics NativeRenderBackend::DisplayStatistics() { return {}; }

NativeD3D12RawAccess* NativeRenderBackend::RawAccess() { return nullptr; }

// Reports success at once, without waiting.
bool NativeRenderBackend::WaitForSubmittedWork(std::uint32_t) { return true; }

}  // namespace qel::native
