/*
 * Swaps in a new camera map only when some view differs, so an unchanged scene keeps the same
 * shared pointer.
 */
#include "native_graphics/scene/native_camera_view_store.h"

#include <cstring>

namespace qel::native {
namespace {

bool SameMatrix(const std::array<float, 16>& a, const std::array<float, 16>& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

}  // namespace

bool SameNativeCameraViews(const NativeCameraViewMap& a, const NativeCameraViewMap& b) {
  // Both maps iterate in key order, so equal key sets pair up step by step.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !SameMatrix(ia->second.projection, ib->second.projection) ||
        !SameMatrix(ia->second.view, ib->second.view) ||
        !SameMatrix(ia->second.view_projection, ib->second.view_projection)) {
      return false;
    }
  }
  return true;
}

void PublishNativeCameraViews(NativeCameraViewStore& store, NativeCameraViewMap views) {
  if (store.current && store.current->size() == views.size() && SameNativeCameraViews(*store.current, views)) return;
  // A fresh map, never an edit in place: readers may still hold the old pointer.
  store.current = std::make_shared<const NativeCameraViewMap>(std::move(views));
}

}  // namespace qel::native
