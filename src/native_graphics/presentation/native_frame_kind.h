#pragma once

#include <cstdint>

namespace qel::native {

// The kind of a published frame.
enum class NativeFrameKind : std::uint32_t {
  Movie = 0,
  Scene = 1,
};

}  // namespace qel::native
