#pragma once

// The key of an input layout in pipeline and draw keys. Every path that
// keys a shared cache by a layout uses this one hash, so equal layouts
// meet under equal keys.

#include <cstdint>
#include <span>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// 64-bit FNV-1a: per element the name's bytes, then the index, format,
// slot, offset, the slot class's low 8 bits and the step rate, each mixed
// as one whole value. Allocates nothing.
std::uint64_t HashNativeInputElements(std::span<const NativeBackendInputElement> elements);

}  // namespace qel::native
