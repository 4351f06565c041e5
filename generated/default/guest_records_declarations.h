#pragma once

// The title's vertex declarations as its declaration routines build them:
// an element list ended by an element of stream 0xFF, and a declaration of
// the element count at +24 and the elements from +52, 12 bytes each; one
// made at load from the coloured vertex's list, and the one embedded in a
// device at +0x2E90, built from the same list.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestDeclarationCreate = 0x82149AB0;
inline constexpr std::uint32_t kGuestDeclarationInitialize = 0x82147BA0;
inline constexpr std::uint32_t kGuestEmbeddedDeclarationBuild = 0x8214B0A0;

inline constexpr std::uint32_t kDeclarationCountOffset = 24;
inline constexpr std::uint32_t kDeclarationElementsOffset = 52;
inline constexpr std::uint32_t kDeclarationElementBytes = 12;
// The guest takes at most 64 elements; a longer list is cut there.
inline constexpr std::uint32_t kDeclarationElementLimit = 64;
inline constexpr std::uint16_t kDeclarationEndStream = 0xFF;
inline constexpr std::uint32_t kDeclarationRecordSize = 0x340;

inline constexpr std::uint32_t kDeviceEmbeddedDeclarationOffset = 0x2E90;
inline constexpr std::uint32_t kDeviceEmbeddedElementListOffset = 0x2F80;
inline constexpr std::uint32_t kDeviceCurrentDeclarationOffset = 0x2D10;
inline constexpr std::uint32_t kDeviceDirtyMaskOffset = 0x10;
inline constexpr std::uint64_t kDeviceDeclarationDirty = 0x0008000000000000ull;

// The element list, the declarations the creation hands out (the word
// before them counts them) and the word that keeps the load's one. The
// title makes five: the load's, the HUD's two, the post quads' and the
// movie's.
inline constexpr std::uint32_t kDemoDeclarationListAddress = 0x82067000;
inline constexpr std::uint32_t kDemoDeclarationsMadeAddress = 0x820670FC;
inline constexpr std::uint32_t kDemoDeclarationPoolAddress = 0x82067100;
inline constexpr std::uint32_t kDemoDeclarationPoolCapacity = 8;
inline constexpr std::uint32_t kDemoLoadDeclarationAddress = 0x820670F8;
inline constexpr std::uint32_t kDemoDeclarationsReturn = 0x82149C10;

}  // namespace qel::demo
