#pragma once

// What the steps of one native material activation share.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_operations.h"

namespace qel::native {

struct NativeActivationRecord {
  // The private copy of the caller's context, its frame pushed.
  PPCContext& ctx;
  std::uint8_t* base;
  const GuestReader& reader;
  const NativeActivationDevice& device;
};

// Runs the guest routine at `address` (through the function table, so an
// override standing there runs) on `ctx`.
void RunActivationGuestRoutine(PPCContext& ctx, std::uint8_t* base, std::uint32_t address);
// The same for the activation's steps; the device's page cache starts over.
void RunActivationGuestRoutine(const NativeActivationRecord& record, PPCContext& ctx, std::uint32_t address);

// The shader setter's effect for one stage: the shader's address in the
// device's shader word of the stage.
inline constexpr std::uint32_t kNativeDeviceShaderOffset = 0x2FE8;
void ApplyNativeShaderDefaults(NativeActivationRecord& record, std::uint32_t shader, std::uint32_t stage);

void RunNativeConstantUpload(NativeActivationRecord& record, const NativeConstantUpload& upload);
void RunNativeTextureOperation(NativeActivationRecord& record, const NativeTextureOperation& operation);
void RunNativeStateOperation(NativeActivationRecord& record, const NativeStateOperation& operation);

// The u64 dirty mask of a constant upload: bits 63 - g for the register
// groups g = register / 4 it touches.
std::uint64_t NativeConstantDirtyMask(std::uint32_t first, std::uint32_t count);

void ResetNativeConstantAuditForTest();
void ResetNativeStateOracleForTest();

}  // namespace qel::native
