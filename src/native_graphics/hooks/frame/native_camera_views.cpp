#include "native_graphics/hooks/frame/native_camera_views.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

namespace qel::native {
namespace {

std::uint32_t At(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

}  // namespace

NativeCameraViewMap ReadNativeCameraViews(const GuestReader& reader, std::uint32_t scene) {
  NativeCameraViewMap views;
  std::uint32_t node = ReadGuestU32(reader, scene);
  const std::uint32_t end = ReadGuestU32(reader, At(scene, 12));
  std::uint32_t count = 0;
  while (node != end) {
    if (++count > kNativeMaxCameraViews) {
      throw std::runtime_error("native camera publication view list is cyclic or excessive");
    }
    const std::uint32_t view = ReadGuestU32(reader, At(node, 8));
    NativeScenePassCamera camera;
    camera.projection = ReadGuestMatrix(reader, At(view, 32));
    camera.view = ReadGuestMatrix(reader, At(view, 96));
    camera.view_projection = ReadGuestMatrix(reader, At(view, 160));
    views.insert_or_assign(view, camera);
    node = ReadGuestU32(reader, node);
  }
  return views;
}

bool NativeCameraViewPublisher::Step(const GuestReader& reader, std::uint32_t scene, NativeCameraViewStore& store,
                                     std::mutex& bridge_mutex) {
  NativeCameraViewMap views = ReadNativeCameraViews(reader, scene);
  if (last_ && last_->size() == views.size() && SameNativeCameraViews(*last_, views)) return false;
  LockBridgeMutexTimed(bridge_mutex);
  const std::lock_guard<std::mutex> lock(bridge_mutex, std::adopt_lock);
  PublishNativeCameraViews(store, std::move(views));
  last_ = store.current;
  return true;
}

}  // namespace qel::native
