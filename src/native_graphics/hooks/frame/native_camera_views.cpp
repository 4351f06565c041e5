#include "native_graphics/hooks/frame/native_camera_views.h"

#include <bit>
#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

namespace qel::native {
namespace {

std::uint32_t At(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

bool SameMatrix(GuestPageCache& cache, std::uint32_t address, const std::array<float, 16>& published) {
  const std::uint8_t* bytes = cache.Resolve(address, 64, false);
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (kuv::LoadBE32(bytes + 4 * i) != std::bit_cast<std::uint32_t>(published[i])) return false;
  }
  return true;
}

// Whether the guest's views are exactly the published ones, compared in
// place through one page cache: no map is built. Anything unusual (a
// failed read, a view met twice, another count) answers false, and the
// full read decides.
bool SameAsPublished(const GuestReader& reader, std::uint32_t scene, const NativeCameraViewMap& published) {
  try {
    GuestPageCache cache(reader, nullptr);
    const auto word = [&cache](std::uint32_t address) { return kuv::LoadBE32(cache.Resolve(address, 4, false)); };
    std::uint32_t node = word(scene);
    const std::uint32_t end = word(At(scene, 12));
    std::size_t count = 0;
    while (node != end) {
      if (++count > published.size()) return false;
      const auto found = published.find(word(At(node, 8)));
      if (found == published.end()) return false;
      const std::uint32_t view = found->first;
      if (!SameMatrix(cache, At(view, 32), found->second.projection) ||
          !SameMatrix(cache, At(view, 96), found->second.view) ||
          !SameMatrix(cache, At(view, 160), found->second.view_projection)) {
        return false;
      }
      node = word(node);
    }
    return count == published.size();
  } catch (const std::exception&) {
    return false;
  }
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
  if (last_ && SameAsPublished(reader, scene, *last_)) return false;
  NativeCameraViewMap views = ReadNativeCameraViews(reader, scene);
  if (last_ && last_->size() == views.size() && SameNativeCameraViews(*last_, views)) return false;
  LockBridgeMutexTimed(bridge_mutex);
  const std::lock_guard<std::mutex> lock(bridge_mutex, std::adopt_lock);
  PublishNativeCameraViews(store, std::move(views));
  last_ = store.current;
  return true;
}

}  // namespace qel::native
