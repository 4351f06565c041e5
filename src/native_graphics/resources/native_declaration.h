#pragma once

// Guest vertex declarations by owner address: private copies of the
// declaration bytes that draws find without parsing guest memory again.
// Read and written under the bridge lock.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

struct NativeDeclaration {
  // Whole 12-byte guest elements, without the terminating element.
  std::vector<std::uint8_t> bytes;
  // Derived layout data, left empty by registration.
  std::uint64_t derived_words[2] = {0, 0};
  std::shared_ptr<const void> derived_layout;
  std::shared_ptr<const void> derived_conversions;
};

using NativeDeclarationRegistry = std::map<std::uint32_t, std::shared_ptr<const NativeDeclaration>>;

// "invalid native declaration extent" above 768 bytes or off whole elements;
// an empty span is allowed.
std::shared_ptr<const NativeDeclaration> MakeNativeDeclaration(NativeByteSpan bytes);
// Replaces any earlier declaration of the owner; owner 0 is refused.
void RegisterNativeDeclaration(NativeDeclarationRegistry& registry, std::uint32_t owner, NativeByteSpan bytes);

}  // namespace qel::native
