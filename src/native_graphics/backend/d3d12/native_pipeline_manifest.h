#pragma once

// The pipeline manifest file: the pipeline descriptions and sampler tables
// recent runs used, so a new run can build them before the game asks. It
// holds descriptions (bytecode, input layout, state), never driver blobs, so
// every pipeline is rebuilt from it on any adapter. Portable.

#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_key.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qel::native {

inline constexpr std::array<char, 8> kNativePipelineManifestMagic = {'Q', 'E', 'L', 'P', 'S', 'O', '0', '1'};
inline constexpr std::uint32_t kNativePipelineManifestVersion = 1;
inline constexpr std::uint64_t kNativePipelineManifestHeaderBytes = 72;
inline constexpr std::uint64_t kNativePipelineManifestMaxBytes = 256ull << 20;
inline constexpr std::uint64_t kNativePipelineManifestMaxShaders = 65536;
inline constexpr std::uint64_t kNativePipelineManifestMaxShaderBytes = 4ull << 20;
inline constexpr std::uint64_t kNativePipelineManifestMaxPipelines = 65536;
inline constexpr std::uint64_t kNativePipelineManifestMaxInputElements = 32;
inline constexpr std::uint64_t kNativePipelineManifestMaxSemanticBytes = 256;
inline constexpr std::uint64_t kNativePipelineManifestMaxSamplerTables = 65536;
inline constexpr std::uint64_t kNativePipelineManifestMaxSamplerTableWidth = 8;
inline constexpr std::size_t kNativePipelineManifestSamplerRecordBytes = 52;
// Checking the keys hashes each vertex shader once and each pixel shader once
// per vertex shader it is paired with; that work may exceed the file's size
// by at most this much, so a file cannot make the reader hash without end.
inline constexpr std::uint64_t kNativePipelineManifestKeyHashAllowance = 64ull << 20;

// One D3D12_SAMPLER_DESC as the sampler cache keys it.
using NativeSamplerRecord = std::array<std::uint8_t, kNativePipelineManifestSamplerRecordBytes>;
using NativeSamplerTableRecords = std::vector<NativeSamplerRecord>;

// Who wrote the file: a changed root signature invalidates it, a changed
// adapter or driver only gets noted.
struct NativePipelineManifestIdentity {
  NativeSha256Bytes root_signature_digest{};
  std::uint32_t adapter_vendor_id = 0;
  std::uint32_t adapter_device_id = 0;
  std::uint32_t adapter_subsystem_id = 0;
  std::uint32_t adapter_revision = 0;
  std::uint64_t driver_version = 0;
};

struct NativePipelineManifestPipeline {
  NativePipelineKey key{};
  NativeD3D12PipelineDescription description;
  std::uint32_t last_used_generation = 0;
};

struct NativePipelineManifestContents {
  std::uint32_t generation = 0;
  bool adapter_changed = false;
  std::vector<NativePipelineManifestPipeline> pipelines;
  std::vector<NativeSamplerTableRecords> sampler_tables;
};

// Returns the one shared copy of a bytecode blob.
using NativeShaderInterner = std::function<NativeShaderBytes(std::span<const std::uint8_t>)>;

// Validates the whole file and returns what it holds. Throws
// NativeCacheFormatError with the reader's fixed messages for any defect.
NativePipelineManifestContents ParseNativePipelineManifest(std::span<const std::uint8_t> file,
                                                           const NativePipelineManifestIdentity& current,
                                                           const NativeShaderInterner& intern_shader);

struct NativePipelineManifestRecord {
  const NativePipelineKey* key = nullptr;
  const NativeD3D12PipelineDescription* description = nullptr;
  std::uint32_t last_used_generation = 0;
};

struct NativePipelineManifestWriteCounts {
  std::uint64_t pipelines_written = 0;
  std::uint64_t pipelines_skipped = 0;
  std::uint64_t sampler_tables_skipped = 0;
};

// The writer's bounds: the reader's, unless a test asks for smaller ones.
struct NativePipelineManifestWriteLimits {
  std::uint64_t max_bytes = kNativePipelineManifestMaxBytes;
  std::uint64_t key_hash_allowance = kNativePipelineManifestKeyHashAllowance;
};

// True when the reader accepts the description's shaders, elements and
// target count.
bool NativePipelineManifestAccepts(const NativeD3D12PipelineDescription& description);

// The complete file for these records, in their order, with its trailer.
// The writer keeps to the reader's limits: a record or sampler table the
// reader would refuse, or one that would take the file past its bound, is
// left out (and counted) instead of spoiling the whole file; so is one whose
// shader pair would make checking the keys cost more than the reader allows.
std::vector<std::uint8_t> SerializeNativePipelineManifest(const NativePipelineManifestIdentity& identity,
                                                          std::uint32_t generation,
                                                          std::span<const NativePipelineManifestRecord> records,
                                                          std::span<const NativeSamplerTableRecords> sampler_tables,
                                                          NativePipelineManifestWriteCounts* counts = nullptr,
                                                          const NativePipelineManifestWriteLimits& limits = {});

}  // namespace qel::native
