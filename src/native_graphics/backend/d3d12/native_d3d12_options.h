#pragma once

// Construction options of the Direct3D 12 back end. The device object reads
// warp through recorders; the back end reads the rest.

#include <cstdint>
#include <string>

namespace qel::native {

struct NativeD3D12Options {
  bool warp = false;
  bool debug_layer = false;
  std::uint32_t frames_in_flight = 3;
  // Split evenly between the recorders.
  std::uint64_t upload_bytes = 16ull * 1024 * 1024;
  // Shader-visible view descriptors, split evenly between the recorders.
  std::uint32_t view_descriptors = 65536;
  std::uint32_t sampler_table_width = 8;
  std::uint32_t sampler_tables = 256;
  std::uint32_t recorders = 1;
  std::uint32_t geometry_workers = 0;
  std::uint32_t worker_packet_minimum = 32;
  std::uint64_t buffer_pool_heap_bytes = 64ull * 1024 * 1024;
  std::uint64_t buffer_pool_max_buffer_bytes = 8ull * 1024 * 1024;
  std::uint32_t buffer_pool_pinned_heaps = 1;
  // Empty for no persistent pipeline manifest.
  std::wstring pipeline_manifest_path;
  std::uint32_t pipeline_prebuild_threads = 2;
};

}  // namespace qel::native
