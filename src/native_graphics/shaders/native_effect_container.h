#pragma once

// The title's effect container ("DXSL"): HLSL source, entry table and pass
// table, all little-endian with offsets from the record that holds them.

#include <cstdint>
#include <span>

#include "native_graphics/shaders/native_effect.h"

namespace qel::native {

// Parses a decoded container. Throws std::runtime_error with a fixed text
// for any malformed input; nothing partial is returned. Reentrant.
Effect ParseShaderEffect(std::span<const std::uint8_t> bytes);

}  // namespace qel::native
