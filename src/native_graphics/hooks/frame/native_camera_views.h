#pragma once

// The between-frame step's camera publication: the matrices of every view
// in the guest scene's view list, published only when one changed, so that
// unchanged cameras take no lock.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "native_graphics/scene/native_camera_view_store.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeMaxCameraViews = 256;

class NativeCameraViewPublisher final {
 public:
  // Reads the views and publishes them into `store` under `bridge_mutex`
  // when they differ from the last map published here; true when it
  // locked.
  bool Step(const GuestReader& reader, std::uint32_t scene, NativeCameraViewStore& store, std::mutex& bridge_mutex);

  const NativeCameraViewMapPtr& last() const { return last_; }

  // One view of the list as the last full read met it: its node, and the
  // three matrices as the guest's bytes (view +32 to +224).
  struct WalkedView {
    std::uint32_t node = 0;
    std::uint32_t view = 0;
    std::array<std::uint8_t, 192> matrices{};
  };

 private:
  NativeCameraViewMapPtr last_;
  // The list that gave `last_`, in list order; the end word last.
  std::vector<WalkedView> walk_;
  std::uint32_t walk_end_ = 0;
  // The walk of the read in progress; swapped in when it is kept.
  std::vector<WalkedView> reading_;
};

// The views of the list at scene +0 (first node) to scene +12 (end). With
// `walk`, the nodes and views as read, in list order, and the end word.
NativeCameraViewMap ReadNativeCameraViews(const GuestReader& reader, std::uint32_t scene,
                                          std::vector<NativeCameraViewPublisher::WalkedView>* walk = nullptr,
                                          std::uint32_t* walk_end = nullptr);

}  // namespace qel::native
