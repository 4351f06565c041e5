#pragma once

// Which embedded shader code a middleware shader handle was created from:
// a created handle says nothing of its code, and the utility draw
// recognises the middleware's draws by it. Inserted or overwritten, never
// erased. A member of the Bridge, guarded by the bridge mutex.

#include <cstdint>
#include <unordered_map>

namespace qel::native {

struct NativeMiddlewareShaderSource {
  std::uint32_t source = 0;  // guest address of the embedded shader code
  bool pixel = false;
};

struct NativeMiddlewareShaderSources {
  std::unordered_map<std::uint32_t, NativeMiddlewareShaderSource> by_handle;
  // Advanced after every insertion: readers that cache a classification
  // compare it to notice a change.
  std::uint64_t revision = 0;
};

}  // namespace qel::native
