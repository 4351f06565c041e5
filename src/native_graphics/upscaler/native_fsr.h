#pragma once

// The arithmetic of FSR upscaling, free of any device or FidelityFX state:
// modes, render sizes, LOD bias, the jitter sequence and its two applied
// forms, the camera FidelityFX needs, and when the history must go.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel::native {

class NativeBackendTexture;

enum class NativeFsrMode : std::uint32_t {
  Off = 0,
  NativeAa = 1,
  Quality = 2,
  Balanced = 3,
  Performance = 4,
  UltraPerformance = 5,
};

struct NativeFsrPixelJitter {
  float x = 0.0f;
  float y = 0.0f;
};

struct NativeFsrFrameJitter {
  float dispatch_x = 0.0f;  // pixels, handed to FidelityFX
  float dispatch_y = 0.0f;
  float clip_x = 0.0f;  // clip-space units, added to the projection
  float clip_y = 0.0f;
};

struct NativeFsrCamera {
  float near_plane = 0.1f;
  float far_plane = 10000.0f;
  float vertical_fov = 1.0f;  // radians
  bool valid = false;
};

struct NativeFsrMotionState {
  NativeBackendTexture* motion_vectors = nullptr;
  bool reset_request = false;
  float near_plane = 0.0f;
  float far_plane = 0.0f;
  float vertical_fov = 0.0f;
};

struct NativeFsrViewInputs {
  NativeBackendTexture* motion_vectors = nullptr;
  bool reset = false;
  NativeFsrCamera camera;
};

struct NativeFsrHistoryKey {
  std::uint64_t sequence = 0;
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  std::uint32_t format = 0;
  std::uint32_t mode = 0;
  std::uint8_t side = 0;
  NativeFsrCamera camera;
  bool reset_request = false;
};

struct NativeFsrHistory {
  NativeFsrHistoryKey previous;
  bool has_previous = false;
};

inline constexpr std::uint32_t kNativeFsrResetFirst = 0x1;
inline constexpr std::uint32_t kNativeFsrResetResize = 0x2;
inline constexpr std::uint32_t kNativeFsrResetFormat = 0x4;
inline constexpr std::uint32_t kNativeFsrResetRoute = 0x8;
inline constexpr std::uint32_t kNativeFsrResetAbSide = 0x10;
inline constexpr std::uint32_t kNativeFsrResetCut = 0x20;
inline constexpr std::uint32_t kNativeFsrResetMotion = 0x40;
inline constexpr std::uint32_t kNativeFsrResetMode = 0x80;

// The render scale of a view FSR upscales: its native (render) size and the
// guest's (display) size.
struct NativeUpscaleSize {
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  std::uint32_t guest_width = 0;
  std::uint32_t guest_height = 0;
  // All four sizes set and the native size not the guest's.
  bool Scales() const {
    return native_width != 0 && native_height != 0 && guest_width != 0 && guest_height != 0 &&
           (native_width != guest_width || native_height != guest_height);
  }
};

// Row-major, element (r, c) at r * 4 + c, row vectors multiplied on the left.
using NativeFsrMatrix = std::array<float, 16>;

std::optional<NativeFsrMode> ParseNativeFsrMode(std::string_view text);
std::string_view NativeFsrModeName(NativeFsrMode mode);
// The upscaler sizes by the scale factor and hands FidelityFX no quality
// mode: no caller yet.
std::uint32_t NativeFsrQualityMode(NativeFsrMode mode);
float NativeFsrScaleFactor(NativeFsrMode mode);
std::pair<std::uint32_t, std::uint32_t> NativeFsrRenderSize(NativeFsrMode mode, std::uint32_t width,
                                                            std::uint32_t height);
float NativeFsrMipBias(std::uint32_t render_width, std::uint32_t display_width);
// In units of 1/32, the range of a signed 10-bit LOD bias.
std::int32_t NativeFsrMipBiasFixed(std::uint32_t render_width, std::uint32_t display_width);
// The option that keeps FSR off (those modes compare frames that must not be
// jittered), or null.
const char* NativeFsrBlockingAlternate(bool ab_alternate, bool reuse_off_alternate, bool shadow_render);
std::int32_t NativeFsrJitterPhaseCount(std::uint32_t render_width, std::uint32_t display_width);
float NativeFsrHalton(std::int32_t index, std::int32_t base);
NativeFsrPixelJitter NativeFsrJitter(std::int32_t index, std::int32_t phase_count);
NativeFsrFrameJitter NativeFsrJitterOffsets(NativeFsrPixelJitter jitter, std::uint32_t render_width,
                                            std::uint32_t render_height);
NativeFsrMatrix JitterNativeProjection(const NativeFsrMatrix& projection, float clip_x, float clip_y);
NativeFsrCamera NativeFsrCameraFromProjection(const NativeFsrMatrix& projection);
NativeFsrViewInputs NativeFsrCameraInputs(const NativeFsrMotionState& state, const NativeFsrCamera& fallback);
// Stores the key; returns the reset reasons (0: the history carries on).
std::uint32_t UpdateNativeFsrHistory(NativeFsrHistory& history, const NativeFsrHistoryKey& key);
std::string NativeFsrResetReasonNames(std::uint32_t mask);

}  // namespace qel::native
