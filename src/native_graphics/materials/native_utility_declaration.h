#pragma once

// The guest's "Utility" 2D vertex declarations (untextured: position and
// colour in 24 bytes; textured: position, texture coordinate and colour in
// 36) as the utility draw binds them natively. Guest thread of the draw.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qel::native {

struct NativeDeclaration;

// The native copy: the untextured form's position becomes two floats. A
// size other than the form's gives "unsupported Utility declaration size",
// any other field "unsupported Utility vertex elements".
std::vector<std::uint8_t> NormalizeNativeUtilityDeclaration(std::span<const std::uint8_t> bytes, bool textured);

// The normalized declaration in `slot`, replacing what it held; on a
// failure the slot is left as it was.
void BuildNativeUtilityDeclaration(std::span<const std::uint8_t> bytes, bool textured,
                                   std::shared_ptr<const NativeDeclaration>& slot);

}  // namespace qel::native
