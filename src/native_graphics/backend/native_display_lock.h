#pragma once

#include <mutex>

namespace qel::native {

// Under Wine every DXGI factory and Direct3D 11 device makes an OpenGL
// context, and Wine holds the X display's lock while Mesa sends that request
// through XCB; a Vulkan present on another thread sends through XCB on the
// same display and needs that lock back. Each then waits for the other, for
// ever. Calls that can reach either path take this lock first.
inline std::mutex& NativeDisplayMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace qel::native
