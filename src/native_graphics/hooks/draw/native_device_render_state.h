#pragma once

// The render words, viewport words and draw state of a guest device as the
// draw paths take them: setter-owned from the render-state publication
// table (qel_native_owned_render_state), audited against the live device
// words (qel_native_render_state_audit), or live. Callers hold the bridge
// mutex.

#include <array>
#include <cstdint>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/materials/native_material_state.h"

namespace qel::native {

class GuestReader;
template <typename Source>
class NativeSceneCpuWindow;

// The ten viewport words at device + 0x3058 (x, y, width, height, minimum
// and maximum depth as float bits, scissor left, top, right, bottom) and
// the scissor enable.
struct NativeDeviceViewportWords {
  std::array<std::uint32_t, 10> words{};
  std::uint32_t scissor_enable = 0;
};

struct NativeDeviceDrawState {
  NativeRenderWords words{};
  std::array<std::uint32_t, 10> viewport{};
  std::uint8_t scissor_enabled = 0;
  std::uint32_t target0_word = 0;
  std::uint32_t device_word_2ff0 = 0;
};

// The live words through the window; the same as the reader's form.
NativeRenderWords ReadGuestDeviceRenderWords(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);

// The render words a draw uses: the complete owned words (owned on, audit
// off), else the live words handed to the audit; owned off: the live words;
// both on: the owned words, "native render-state audit mismatch" when they
// differ. "native render-state ownership is incomplete" without all six.
NativeRenderWords AuditNativeRenderStateOwnership(const NativeSceneCpuWindow<GuestReader>& window,
                                                  std::uint32_t device);
NativeRenderWords ResolveNativeRenderWords(const GuestReader& reader, std::uint32_t device);

// The guest shader reference: the viewport block, always from the device;
// the scissor enable from the render words with owned on, from the live
// word at +0x2D40 with it off.
NativeDeviceViewportWords ReadGuestShaderReference(const GuestReader& reader, std::uint32_t device);
NativeDeviceViewportWords ReadGuestShaderReference(const NativeSceneCpuWindow<GuestReader>& window,
                                                       std::uint32_t device);

// The constant blend factor of a draw whose pipeline blends against one:
// the setter-owned factor (qel_native_owned_render_state), audited against
// the device's four words at +0x2860 while qel_native_render_state_audit is
// on; with both off those words as floats. A device at or above 0xFFFFD7A0
// is "guest shader reference overflow" before anything is read or counted.
std::array<float, 4> ResolveNativeDrawBlendFactor(const GuestReader& reader, std::uint32_t device);

// The viewport words made a native viewport (MakeNativeViewport).
NativeViewport ReadNativeDeviceViewport(const GuestReader& reader, std::uint32_t device);
NativeViewport ReadNativeDeviceViewport(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);

// What the utility draw reads per draw: render words as above, and
// entirely from the device.
NativeDeviceDrawState ReadNativeDeviceDrawState(const NativeSceneCpuWindow<GuestReader>& window,
                                                std::uint32_t device);
NativeDeviceDrawState ReadGuestDeviceDrawState(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t device);

}  // namespace qel::native
