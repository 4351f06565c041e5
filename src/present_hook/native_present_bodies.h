#pragma once

// Host variants of the guest's present (0x82151460), of its gamma change
// (0x82151168) and of its scaler update (0x82150D60), in the translated
// routines' guest-context form with every GPU-facing step left out: no
// ring space, swap through the ring, packets, register write or display
// calls; the guest's frame counters, stack stores and the calls the
// renderer's overrides own stay as they are. Guest thread that presents.
// Failing checked accesses throw std::runtime_error.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

void RunGuestBody82151460(PPCContext& ctx, std::uint8_t* base);
// Checks, before anything is written, that the records the present's
// variant writes may be written: its stack frame and the device's words
// (r3), the command buffer and the busy-tick total. Throws
// std::runtime_error otherwise.
void CheckHostPresentRecords(const PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82151168(PPCContext& ctx, std::uint8_t* base);
void RunGuestBody82150D60(PPCContext& ctx, std::uint8_t* base);

// The register setup without its packet: r3 = device, r4 = seven words;
// r3 becomes 0.
void HostStep82151050(PPCContext& ctx, std::uint8_t* base);
// The present commands without the ring: r3 = 40 bytes, filled with 0xFF.
void HostStep821377E8(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::native
