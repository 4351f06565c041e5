#pragma once

// The between-frame step's camera publication: the matrices of every view
// in the guest scene's view list, published only when one changed, so that
// unchanged cameras take no lock.

#include <cstdint>
#include <mutex>

#include "native_graphics/scene/native_camera_view_store.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeMaxCameraViews = 256;

// The views of the list at scene +0 (first node) to scene +12 (end).
NativeCameraViewMap ReadNativeCameraViews(const GuestReader& reader, std::uint32_t scene);

class NativeCameraViewPublisher final {
 public:
  // Reads the views and publishes them into `store` under `bridge_mutex`
  // when they differ from the last map published here; true when it
  // locked.
  bool Step(const GuestReader& reader, std::uint32_t scene, NativeCameraViewStore& store, std::mutex& bridge_mutex);

  const NativeCameraViewMapPtr& last() const { return last_; }

 private:
  NativeCameraViewMapPtr last_;
};

}  // namespace qel::native
