#pragma once

// The guest's material activation (0x821B8E48) done in host code: the
// shader pair, the constant uploads, the textures and sampler words and the
// render-state setters, with the guest function's effects on the device
// block, word for word. Aliased constant uploads, the growth of the
// retirement queue and the scissor setter still run as guest code.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

inline constexpr std::uint32_t kGuestMaterialActivation = 0x821B8E48;
inline constexpr std::uint32_t kGuestVertexConstantUpload = 0x82149248;
inline constexpr std::uint32_t kGuestPixelConstantUpload = 0x82149358;
inline constexpr std::uint32_t kGuestTextureSetter = 0x8213BA98;
inline constexpr std::uint32_t kGuestRetirementQueueGrowth = 0x82141440;
inline constexpr std::uint32_t kNativeActivationFrameSize = 144;

// `material` and `device` are the guest's r3 and r4; `ctx` is left as it
// is (every guest call runs on a private copy). Throws std::runtime_error
// with the fixed texts of the steps; the checks of the memory base, the
// device window, the material window, the operation list and the stack
// all come before the first guest word is written.
void ActivateNativeMaterial(const PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t device,
                            bool apply_state);

// The device's published shader pair dropped, so that its readers take the
// shader words the translated activation leaves in the device: its setters
// publish nothing. Takes the bridge mutex.
void ForgetPublishedNativeShaderPair(std::uint32_t device);

// Activations counted so far (process-wide).
std::uint64_t NativeMaterialActivationCountForTest();

// Whether the native activation path is on: (qel_native_shader_bridge or
// gate 1) and (qel_native_material_activation or gate 3).
bool NativeMaterialActivationEnabled();

// For tests: empties the constant and state audit key sets.
void ResetNativeActivationAuditsForTest();

}  // namespace qel::native
