#pragma once

// The demo's per-object instance constants: an object whose per-instance
// vertex parameter list (+16 begin, +20 end, 12-byte entries: data, first
// register, count) names the light direction at c4, set after the mesh's
// material is activated. The record is laid out on the first call.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestInstanceSetup = 0x821D9600;      // r3 object, r4 device
inline constexpr std::uint32_t kDemoInstanceMeshSetup = 0x821A9700;   // r3 device

inline constexpr std::uint32_t kDemoInstanceObjectAddress = 0x8202C000;
inline constexpr std::uint32_t kDemoInstanceObjectSize = 0x40;
inline constexpr std::uint32_t kDemoInstanceEntriesAddress = 0x8202C040;
inline constexpr std::uint32_t kDemoInstanceEntryCount = 1;
inline constexpr std::uint32_t kDemoInstanceDataAddress = 0x8202C080;
inline constexpr std::uint32_t kDemoInstanceDataSize = 0x10;
inline constexpr std::uint32_t kDemoInstanceRangeEnd = 0x8202C100;
inline constexpr std::uint32_t kDemoInstanceMagic = 0x51454C49;  // "QELI", set once laid out
inline constexpr std::uint32_t kDemoInstanceFirstRegister = 4;
inline constexpr std::uint32_t kDemoInstanceRegisterCount = 1;

// The guest's vertex constants and their dirty mask in the device block.
inline constexpr std::uint32_t kInstanceDeviceVertexConstants = 0x700;
inline constexpr std::uint32_t kInstanceDeviceVertexDirty = 0x00;

}  // namespace qel::demo
