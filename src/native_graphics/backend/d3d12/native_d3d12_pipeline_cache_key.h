#pragma once

// What identifies a Direct3D 12 pipeline: the request prefix that repeat
// requests are found by, the owned description an entry keeps, and the
// content key over that description. Portable: no Direct3D header.

#include "native_graphics/cache/native_sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace qel::native {

struct NativeBackendPipelineDesc;

using NativeSha256Bytes = NativeDigest;
using NativePipelineKey = NativeSha256Bytes;
using NativeShaderBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr char kNativeD3D12PipelineKeyTag[] = "qel-d3d12-pipeline-v1";
inline constexpr std::uint32_t kNativeD3D12MaxRenderTargets = 8;

// Mirrors D3D12_INPUT_ELEMENT_DESC member for member.
struct NativeD3D12InputElement {
  const char* semantic_name = nullptr;
  std::uint32_t semantic_index = 0;
  std::uint32_t format = 0;
  std::uint32_t input_slot = 0;
  std::uint32_t aligned_byte_offset = 0;
  std::uint32_t input_classification = 0;  // 0 per vertex, 1 per instance
  std::uint32_t instance_step_rate = 0;
};

// The first 96 bytes of a request, compared as raw bytes: no padding.
struct NativeD3D12PipelineRequestPrefix {
  std::uint64_t vertex_shader_key = 0;
  std::uint64_t pixel_shader_key = 0;
  std::uint64_t input_layout_key = 0;
  std::array<std::uint32_t, 5> state_words{};  // blend, depth, raster, alpha, mask
  std::uint32_t topology_type = 0;
  std::uint32_t render_target_count = 0;
  std::array<std::uint32_t, kNativeD3D12MaxRenderTargets> render_target_formats{};
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t sample_quality = 0;
};
static_assert(sizeof(NativeD3D12PipelineRequestPrefix) == 96);
static_assert(std::has_unique_object_representations_v<NativeD3D12PipelineRequestPrefix>);

using NativeD3D12RequestPrefixBytes = std::array<std::uint8_t, sizeof(NativeD3D12PipelineRequestPrefix)>;

struct NativeD3D12PipelineRequest {
  NativeD3D12PipelineRequestPrefix prefix;
  std::span<const std::uint8_t> vertex_shader;
  std::span<const std::uint8_t> pixel_shader;
  std::span<const NativeD3D12InputElement> input_elements;
};

struct NativeD3D12InputElementRecord {
  std::string semantic_name;
  std::uint32_t semantic_index = 0;
  std::uint32_t format = 0;
  std::uint32_t input_slot = 0;
  std::uint32_t aligned_byte_offset = 0;
  std::uint32_t input_classification = 0;
  std::uint32_t instance_step_rate = 0;

  bool operator==(const NativeD3D12InputElementRecord&) const = default;
};

// Everything needed to create the pipeline state again in another run.
struct NativeD3D12PipelineDescription {
  NativeShaderBytes vertex_shader;
  NativeShaderBytes pixel_shader;
  std::vector<NativeD3D12InputElementRecord> input_elements;
  std::array<std::uint32_t, 5> state_words{};
  std::uint32_t reserved = 0;  // stands in for the scissor word; always 0
  std::uint32_t topology_type = 0;
  std::uint32_t render_target_count = 0;
  std::array<std::uint32_t, kNativeD3D12MaxRenderTargets> render_target_formats{};
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t sample_quality = 0;
};

NativeD3D12RequestPrefixBytes NativeD3D12RequestPrefixBytesOf(const NativeD3D12PipelineRequestPrefix& prefix);

// The exact bytes the pipeline key digests (tag, root-signature digest,
// bytecode, elements, state, targets, samples).
std::vector<std::uint8_t> NativeD3D12PipelineKeyBytesForTest(const NativeD3D12PipelineDescription& description,
                                                             const NativeSha256Bytes& root_signature_digest);
NativePipelineKey ComputeNativeD3D12PipelineKey(const NativeD3D12PipelineDescription& description,
                                                const NativeSha256Bytes& root_signature_digest);

// The same key in three steps, for many pipelines over few shaders: the
// hash after the tag, the root-signature digest and the vertex shader; that
// hash run on (on a copy) through the pixel shader; and a copy of that
// finished per description. The description's own shaders are not read
// again; they must be the ones the prefix holds.
Sha256 NativeD3D12PipelineKeyVertexPrefix(std::span<const std::uint8_t> vertex_shader,
                                          const NativeSha256Bytes& root_signature_digest);
Sha256 ContinueNativeD3D12PipelineKeyWithPixelShader(const Sha256& vertex_prefix,
                                                     std::span<const std::uint8_t> pixel_shader);
NativePipelineKey FinishNativeD3D12PipelineKey(const Sha256& shader_prefix,
                                               const NativeD3D12PipelineDescription& description);

// Builds the request of a back-end description. The elements are written to
// element_storage, which must outlive the request.
NativeD3D12PipelineRequest MakeNativeD3D12PipelineRequest(const NativeBackendPipelineDesc& desc,
                                                          std::vector<NativeD3D12InputElement>& element_storage);

std::string FormatNativeD3D12PipelineRequest(const NativeD3D12PipelineRequestPrefix& prefix);

}  // namespace qel::native
