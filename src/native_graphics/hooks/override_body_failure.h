#pragma once

// The level of an override body's own failure line: an error, or debug once
// the close took the renderer away under it (a close never reads as a
// failure).

#include <spdlog/common.h>

#include "native_graphics/hooks/override_boundary.h"

namespace qel::native {

inline spdlog::level::level_enum OverrideBodyFailureLevel() {
  return NativeOverridesClosing() ? spdlog::level::debug : spdlog::level::err;
}

}  // namespace qel::native
