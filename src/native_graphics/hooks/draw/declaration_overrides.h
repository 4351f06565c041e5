#pragma once

// The guest's vertex declarations: a host copy of every declaration the
// guest creates or fills (0x82149AB0, 0x82147BA0), and each device's
// current one as the declaration setter (0x82149A90, done on the host while
// the native path is on) and the routine that builds the device's embedded
// declaration (0x8214B0A0) leave it.

#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kDeclarationCreate = 0x82149AB0;
inline constexpr std::uint32_t kDeclarationInitialize = 0x82147BA0;
inline constexpr std::uint32_t kEmbeddedDeclarationBuild = 0x8214B0A0;
inline constexpr std::uint32_t kDeclarationSetter = 0x82149A90;

// With the native path on and a declaration: under the bridge mutex
// (timed), registers the N elements (N at +24, 64 at most, 12 bytes each
// from +52) as the declaration's published copy. A failure erases the
// declaration's entry, so that no draw uses the elements of an earlier
// declaration at the address, and throws "invalid published declaration
// count", "guest shader reference overflow" or the reader's errors.
void PublishNativeVertexDeclaration(std::uint8_t* base, std::uint32_t declaration);

// With the native path on: the device's current declaration, under the
// bridge gate, then the mutex (timed).
void RecordDeviceDeclaration(std::uint32_t device, std::uint32_t declaration);

// The four through the one boundary; logs "Native declaration overrides:
// installed=N of 4". UI thread, start-up.
bool InstallDeclarationOverrides();

}  // namespace qel::native
