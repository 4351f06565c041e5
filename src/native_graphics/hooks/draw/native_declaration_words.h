#pragma once

// A bounded read of a private copy of a guest vertex declaration: the UI
// draw compares a two-element declaration with the one it expects.

#include <array>
#include <cstdint>
#include <span>

#include "native_graphics/resources/native_declaration.h"

namespace qel::native {

// The six big-endian words at `offset` (two 12-byte elements) in host
// order; "native declaration read outside owned extent" unless the copy
// holds offset + 24 bytes.
std::array<std::uint32_t, 6> ReadNativeDeclarationWords(std::span<const std::uint8_t> declaration,
                                                        std::uint64_t offset);
std::array<std::uint32_t, 6> ReadNativeDeclarationWords(const NativeDeclaration& declaration, std::uint64_t offset);
// One 12-byte element's three words; the same refusal unless the copy
// holds offset + 12 bytes.
std::array<std::uint32_t, 3> ReadNativeDeclarationElement(std::span<const std::uint8_t> declaration,
                                                          std::uint64_t offset);

}  // namespace qel::native
