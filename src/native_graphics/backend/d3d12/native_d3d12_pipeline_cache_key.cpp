/*
 * Turns a pipeline description into one fixed byte sequence and digests it with SHA-256 into a
 * content key. The Feed functions write the fields through a sink, which either gathers bytes or
 * updates a running hash, so the one-shot key and the three-step key come from the same code. The
 * three-step route must run vertex prefix, pixel shader, finish, in that order, to give the same
 * digest. The request builder at the end fills the raw-byte prefix that repeat requests are
 * compared by.
 */
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_key.h"

#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/cache/native_sha256.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qel::native {
namespace {

template <typename Sink>
void AddU32(Sink& sink, std::uint32_t value) {
  // Low byte first whatever the host's byte order: 0x01020304 is fed as 04 03 02 01.
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  sink.Add(bytes);
}

template <typename Sink>
void AddU64(Sink& sink, std::uint64_t value) {
  // Low half first, so the eight bytes are little-endian as a whole.
  AddU32(sink, static_cast<std::uint32_t>(value));
  AddU32(sink, static_cast<std::uint32_t>(value >> 32));
}

template <typename Sink>
void AddBlob(Sink& sink, std::span<const std::uint8_t> bytes) {
  // The length goes in front so that neighbouring fields cannot run together: without it "ab" then
  // "c" would feed the same bytes as "a" then "bc".
  AddU64(sink, bytes.size());
  sink.Add(bytes);
}

// A null shader becomes an empty span, which AddBlob feeds as a length of zero, so a pipeline
// without a pixel shader still has a well-defined key.
std::span<const std::uint8_t> ShaderSpan(const NativeShaderBytes& shader) {
  return shader ? std::span<const std::uint8_t>(*shader) : std::span<const std::uint8_t>();
}

// The key fields up to and including the vertex shader: the same for every
// pipeline over one vertex shader.
template <typename Sink>
void FeedVertexPrefix(Sink& sink, std::span<const std::uint8_t> vertex_shader,
                      const NativeSha256Bytes& root_signature_digest) {
  // The view ends at the terminator, so the closing null of the array is not hashed.
  const std::string_view tag = kNativeD3D12PipelineKeyTag;
  AddBlob(sink, {reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()});
  // Needs no length in front, since a digest has a fixed size.
  sink.Add(root_signature_digest);
  AddBlob(sink, vertex_shader);
}

// The key fields after the shaders, in their fixed order.
template <typename Sink>
void FeedTail(Sink& sink, const NativeD3D12PipelineDescription& description) {
  // The count marks where the variable-length list ends and the state words begin.
  AddU64(sink, description.input_elements.size());
  for (const NativeD3D12InputElementRecord& element : description.input_elements) {
    AddBlob(sink, {reinterpret_cast<const std::uint8_t*>(element.semantic_name.data()), element.semantic_name.size()});
    AddU32(sink, element.semantic_index);
    AddU32(sink, element.format);
    AddU32(sink, element.input_slot);
    AddU32(sink, element.aligned_byte_offset);
    AddU32(sink, element.input_classification);
    AddU32(sink, element.instance_step_rate);
  }
  for (std::uint32_t word : description.state_words) AddU32(sink, word);
  AddU32(sink, description.topology_type);
  AddU32(sink, description.render_target_count);
  // The count is fed as given but the loop stays inside the array: a count of 10 feeds 10 and then
  // 8 formats. Formats past the count are left out, so leftovers there cannot change the key.
  const std::uint32_t hashed_formats = std::min(description.render_target_count, kNativeD3D12MaxRenderTargets);
  for (std::uint32_t i = 0; i < hashed_formats; ++i) AddU32(sink, description.render_target_formats[i]);
  AddU32(sink, description.depth_format);
  AddU32(sink, description.sample_count);
  AddU32(sink, description.sample_quality);
}

// The order here must stay that of the three-step functions below, or the two routes would give
// different keys for one pipeline.
template <typename Sink>
void FeedPipelineKey(Sink& sink, const NativeD3D12PipelineDescription& description,
                     const NativeSha256Bytes& root_signature_digest) {
  FeedVertexPrefix(sink, ShaderSpan(description.vertex_shader), root_signature_digest);
  AddBlob(sink, ShaderSpan(description.pixel_shader));
  FeedTail(sink, description);
}

struct ByteSink {
  std::vector<std::uint8_t> bytes;
  void Add(std::span<const std::uint8_t> more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
};

}  // namespace

NativeD3D12RequestPrefixBytes NativeD3D12RequestPrefixBytesOf(const NativeD3D12PipelineRequestPrefix& prefix) {
  NativeD3D12RequestPrefixBytes bytes;
  // A plain copy is enough because the header asserts that the prefix has no padding, so equal
  // fields give equal bytes.
  std::memcpy(bytes.data(), &prefix, bytes.size());
  return bytes;
}

std::vector<std::uint8_t> NativeD3D12PipelineKeyBytesForTest(const NativeD3D12PipelineDescription& description,
                                                             const NativeSha256Bytes& root_signature_digest) {
  ByteSink sink;
  FeedPipelineKey(sink, description, root_signature_digest);
  // The move is spelled out because a member of a local is not moved from implicitly.
  return std::move(sink.bytes);
}

namespace {

// A thread slot: MinGW frees a thread_local's storage before its destructor.
ByteSink& ThisThreadSink() {
  // One slot object serves the process and hands each thread its own sink.
  // ComputeNativeD3D12PipelineKey and FinishNativeD3D12PipelineKey share that sink, so neither may
  // call the other while its bytes are in use.
  static kuv::thread::ThreadSlot<ByteSink> slot;
  return slot.Get();
}

}  // namespace

NativePipelineKey ComputeNativeD3D12PipelineKey(const NativeD3D12PipelineDescription& description,
                                                const NativeSha256Bytes& root_signature_digest) {
  // One digest call over the gathered bytes: a system hash call per field
  // costs more than copying the bytecode once.
  ByteSink& sink = ThisThreadSink();
  // Drops the last key's bytes but keeps the capacity, so later keys on this thread seldom
  // allocate.
  sink.bytes.clear();
  FeedPipelineKey(sink, description, root_signature_digest);
  return Sha256Digest(sink.bytes);
}

namespace {

// Passes each field straight to a running hash. It holds only a reference, so the hash must
// outlive the sink.
struct HashSink {
  Sha256& hash;
  void Add(std::span<const std::uint8_t> more) { hash.Update(more); }
};

}  // namespace

Sha256 NativeD3D12PipelineKeyVertexPrefix(std::span<const std::uint8_t> vertex_shader,
                                          const NativeSha256Bytes& root_signature_digest) {
  // Hashed field by field: this runs once per vertex shader, not per pipeline.
  Sha256 hash;
  HashSink sink{hash};
  FeedVertexPrefix(sink, vertex_shader, root_signature_digest);
  return hash;
}

Sha256 ContinueNativeD3D12PipelineKeyWithPixelShader(const Sha256& vertex_prefix,
                                                     std::span<const std::uint8_t> pixel_shader) {
  // Works on a copy, so one vertex prefix can be continued with many pixel shaders.
  Sha256 hash = vertex_prefix.Copy();
  HashSink sink{hash};
  AddBlob(sink, pixel_shader);
  return hash;
}

NativePipelineKey FinishNativeD3D12PipelineKey(const Sha256& shader_prefix,
                                               const NativeD3D12PipelineDescription& description) {
  ByteSink& sink = ThisThreadSink();
  sink.bytes.clear();
  // The tail is many small fields, so it is gathered first and hashed with one Update. Splitting
  // the input between updates does not change a SHA-256 digest.
  FeedTail(sink, description);
  // Finishing ends a hash, so the copy leaves shader_prefix ready for the next description.
  Sha256 hash = shader_prefix.Copy();
  hash.Update(sink.bytes);
  NativePipelineKey key{};
  hash.Finish(key);
  return key;
}

NativeD3D12PipelineRequest MakeNativeD3D12PipelineRequest(const NativeBackendPipelineDesc& desc,
                                                          std::vector<NativeD3D12InputElement>& element_storage) {
  NativeD3D12PipelineRequest request;
  NativeD3D12PipelineRequestPrefix& prefix = request.prefix;
  prefix.vertex_shader_key = desc.vertex_shader_key;
  prefix.pixel_shader_key = desc.pixel_shader_key;
  prefix.input_layout_key = desc.input_layout_key;
  std::copy_n(desc.render_state.begin(), prefix.state_words.size(), prefix.state_words.begin());
  prefix.topology_type = NativeTopologyType(desc.topology);
  prefix.render_target_count = desc.render_target_count;
  // Formats past the count stay zero from the prefix's initialiser. Were they copied too, two
  // requests that differ only in unused slots would not compare equal as raw bytes.
  const std::uint32_t formats = std::min(desc.render_target_count, kNativeD3D12MaxRenderTargets);
  std::copy_n(desc.render_target_formats.begin(), formats, prefix.render_target_formats.begin());
  prefix.depth_format = desc.depth_format;
  prefix.sample_count = desc.sample_count;
  prefix.sample_quality = 0;

  element_storage.clear();
  element_storage.reserve(desc.input_layout.size());
  for (const NativeBackendInputElement& element : desc.input_layout) {
    // Only the low byte of the slot class is kept: 0x101 becomes 1. The semantic name is stored as
    // a pointer, so its text must outlive the request.
    element_storage.push_back({element.semantic_name, element.semantic_index, element.format, element.input_slot,
                               element.aligned_byte_offset, element.input_slot_class & 0xFFu,
                               element.instance_step_rate});
  }
  request.vertex_shader = desc.vertex_shader;
  request.pixel_shader = desc.pixel_shader;
  // Taken after the last push_back, since a reallocation would leave the span dangling. Reusing
  // element_storage for another request invalidates this one.
  request.input_elements = element_storage;
  return request;
}

// Builds a one-line summary with keys and state words in hex. Of the colour formats only the first
// is printed, so different requests can give the same text.
std::string FormatNativeD3D12PipelineRequest(const NativeD3D12PipelineRequestPrefix& prefix) {
  return fmt::format(
      "vs={:#x} ps={:#x} layout={:#x} blend={:#x} depth={:#x} raster={:#x} alpha={:#x} mask={:#x} topology={} rts={} "
      "rt0={} ds={} samples={}",
      prefix.vertex_shader_key, prefix.pixel_shader_key, prefix.input_layout_key, prefix.state_words[0],
      prefix.state_words[1], prefix.state_words[2], prefix.state_words[3], prefix.state_words[4],
      prefix.topology_type, prefix.render_target_count, prefix.render_target_formats[0], prefix.depth_format,
      prefix.sample_count);
}

}  // namespace qel::native
