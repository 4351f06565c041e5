#pragma once

// The FidelityFX records the upscaler passes through the library's entry
// points: header-chained descriptors (type, next, then the fields in the
// library's order) and the resource record. Whether a given library build
// agrees with this layout cannot be checked without it.

#include <cstdint>

#include "native_graphics/presentation/native_fidelityfx.h"

struct ID3D12Device;

namespace qel::native {

inline constexpr std::uint64_t kNativeFfxBackendD3D12 = 0x00000002;
inline constexpr std::uint64_t kNativeFfxQueryProviderVersion = 0x00000006;
inline constexpr std::uint64_t kNativeFfxDispatchUpscale = 0x00010001;
inline constexpr std::uint64_t kNativeFfxQueryJitterPhaseCount = 0x00010004;
inline constexpr std::uint64_t kNativeFfxQueryJitterOffset = 0x00010005;
inline constexpr std::uint64_t kNativeFfxDispatchReactiveMask = 0x00010006;
inline constexpr std::uint64_t kNativeFfxQueryGpuMemory = 0x00010008;

inline constexpr std::uint32_t kNativeFfxUpscaleFlags = 0x29;  // HDR, inverted depth, automatic exposure
inline constexpr std::uint32_t kNativeFfxReactiveFlags = 0xD;  // tone map, threshold, component maximum
inline constexpr std::uint32_t kNativeFfxStateComputeRead = 4;
inline constexpr std::uint32_t kNativeFfxStateUnorderedAccess = 2;

struct NativeFfxDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NativeFfxFloat2 {
  float x = 0.0f;
  float y = 0.0f;
};

struct NativeFfxResourceDescription {
  std::uint32_t type = 0;
  std::uint32_t format = 0;
  std::uint32_t width = 0;   // a buffer's size
  std::uint32_t height = 0;  // a buffer's stride
  std::uint32_t depth = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t flags = 0;
  std::uint32_t usage = 0;
};

struct NativeFfxResource {
  void* resource = nullptr;
  NativeFfxResourceDescription description;
  std::uint32_t state = 0;
};

using NativeFfxMessage = void (*)(std::uint32_t type, const wchar_t* message);

struct NativeFfxBackendD3D12 {
  NativeFfxHeader header{kNativeFfxBackendD3D12, nullptr};
  ID3D12Device* device = nullptr;
};

struct NativeFfxCreateUpscale {
  NativeFfxHeader header{kNativeFfxCreateUpscale, nullptr};
  std::uint32_t flags = 0;
  NativeFfxDimensions max_render_size;
  NativeFfxDimensions max_upscale_size;
  NativeFfxMessage message = nullptr;
};

struct NativeFfxQueryProviderVersion {
  NativeFfxHeader header{kNativeFfxQueryProviderVersion, nullptr};
  std::uint64_t version_id = 0;
  const char* version_name = nullptr;
};

struct NativeFfxGpuMemory {
  std::uint64_t total = 0;
  std::uint64_t aliasable = 0;
};

struct NativeFfxQueryGpuMemoryUsage {
  NativeFfxHeader header{kNativeFfxQueryGpuMemory, nullptr};
  NativeFfxGpuMemory* usage = nullptr;
};

struct NativeFfxQueryJitterPhaseCount {
  NativeFfxHeader header{kNativeFfxQueryJitterPhaseCount, nullptr};
  std::uint32_t render_width = 0;
  std::uint32_t display_width = 0;
  std::int32_t* phase_count = nullptr;
};

struct NativeFfxQueryJitterOffset {
  NativeFfxHeader header{kNativeFfxQueryJitterOffset, nullptr};
  std::int32_t index = 0;
  std::int32_t phase_count = 0;
  float* x = nullptr;
  float* y = nullptr;
};

struct NativeFfxDispatchReactive {
  NativeFfxHeader header{kNativeFfxDispatchReactiveMask, nullptr};
  void* command_list = nullptr;
  NativeFfxResource opaque_only;
  NativeFfxResource colour_before_upscale;
  NativeFfxResource output_reactive;
  NativeFfxDimensions render_size;
  float scale = 0.0f;
  float cutoff_threshold = 0.0f;
  float binary_value = 0.0f;
  std::uint32_t flags = 0;
};

struct NativeFfxDispatchUpscale {
  NativeFfxHeader header{kNativeFfxDispatchUpscale, nullptr};
  void* command_list = nullptr;
  NativeFfxResource colour;
  NativeFfxResource depth;
  NativeFfxResource motion_vectors;
  NativeFfxResource exposure;
  NativeFfxResource reactive;
  NativeFfxResource transparency_and_composition;
  NativeFfxResource output;
  NativeFfxFloat2 jitter_offset;
  NativeFfxFloat2 motion_vector_scale;
  NativeFfxDimensions render_size;
  NativeFfxDimensions upscale_size;
  bool enable_sharpening = false;
  float sharpness = 0.0f;
  float frame_time_delta = 0.0f;  // milliseconds
  float pre_exposure = 0.0f;
  bool reset = false;
  float camera_near = 0.0f;
  float camera_far = 0.0f;
  float camera_fov_vertical = 0.0f;
  float view_space_to_meters = 0.0f;
  std::uint32_t flags = 0;
};

// The library's surface format for a DXGI format; 0 for formats it lacks.
std::uint32_t NativeFfxSurfaceFormat(std::uint32_t dxgi_format);
// The resource usage bits a format implies (depth, depth and stencil, or
// read-only), before unordered access is added.
std::uint32_t NativeFfxFormatUsage(std::uint32_t dxgi_format);

}  // namespace qel::native
