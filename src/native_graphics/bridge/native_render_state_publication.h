#pragma once

// The guest side of the render-state publication table: the setter
// overrides publish the words their setter wrote, and the audits and the
// live draw paths read the device's render words.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>

#include "kuv/byte_order.h"

#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

class GuestReader;

// After a guest setter ran: copies the words the setter owns from the guest
// device into the device's entry. Takes `bridge_mutex` (timed). Never
// throws: a failure is one error line ("Native render-state publication
// failed: ...") and leaves no entry for the device.
void PublishNativeRenderStateWith(std::mutex& bridge_mutex, NativeRenderStatePublications& table,
                                  const GuestReader& reader, std::uint32_t device, std::uint32_t producer);

// Whether the setters publish at all (an audit or the owned state is on,
// and the shader bridge gate). Inline: every setter call asks first.
namespace detail {
// The options' storage, which holds its value from before any initialiser.
inline const bool& g_render_state_audit = FLAGS_qel_native_render_state_audit_storage_();
inline const bool& g_owned_render_state = FLAGS_qel_native_owned_render_state_storage_();
inline const bool& g_shader_bridge = FLAGS_qel_native_shader_bridge_storage_();
}  // namespace detail
inline bool NativeRenderStatePublicationWanted() {
  return (detail::g_render_state_audit || detail::g_owned_render_state) &&
         (detail::g_shader_bridge || (NativeFeatureGateMask() & NativeGateBit(NativeGate::kShaderBridge)) != 0);
}
// The same publication with the bridge mutex already held.
void PublishNativeRenderStateLocked(NativeRenderStatePublications& table, const GuestReader& reader,
                                    std::uint32_t device, std::uint32_t producer);

// Several setters in order, their words already read (as
// ReadGuestDeviceRenderWords gives them). Same failure handling.
void PublishNativeRenderStateValuesLocked(NativeRenderStatePublications& table, std::uint32_t device,
                                          std::span<const std::uint32_t> producers, const NativeRenderWords& words);

// The six live words of a device: the six words at +0x28B4 in one read
// (depth-stencil, blend, colour, -, -, mode control), the low nibble of the
// byte at +0x285F and whether the word at +0x2D40 is non-zero. Throws
// "guest shader reference overflow" for a device of 0xFFFFD74C or more
// (0xFFFFD2C0 before the scissor word) and the reader's messages.
NativeRenderWords ReadGuestDeviceRenderWords(const GuestReader& reader, std::uint32_t device);

// The same over any reader with Bytes(address, length): the guest reader
// or a window over the device.
template <typename Reader>
NativeRenderWords ReadGuestDeviceRenderWordsFrom(const Reader& reader, std::uint32_t device) {
  constexpr std::uint32_t kControlWords = 0x28B4;
  constexpr std::uint32_t kTarget0MaskByte = 0x285F;
  constexpr std::uint32_t kScissor = 0x2D40;
  if (device >= 0xFFFFD74Cu) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* controls = reader.Bytes(device + kControlWords, 24);
  NativeRenderWords words{};
  words[0] = kuv::LoadBE32(controls + 4);
  words[1] = kuv::LoadBE32(controls);
  words[2] = kuv::LoadBE32(controls + 20);
  words[3] = kuv::LoadBE32(controls + 8);
  words[4] = *reader.Bytes(device + kTarget0MaskByte, 1) & 0xFu;
  if (device >= 0xFFFFD2C0u) throw std::runtime_error("guest shader reference overflow");
  words[5] = kuv::LoadBE32(reader.Bytes(device + kScissor, 4)) != 0 ? 1u : 0u;
  return words;
}

}  // namespace qel::native
