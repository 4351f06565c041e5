#include "native_graphics/hooks/scene/scene_overrides.h"

#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/membership_overrides.h"
#include "native_graphics/hooks/scene/render_object_overrides.h"
#include "native_graphics/hooks/scene/scene_source_overrides.h"
#include "native_graphics/hooks/scene/static_walk_overrides.h"

namespace qel::native {

bool InstallSceneOverrides() {
  bool installed = InstallSceneMembershipOverrides();
  installed = InstallStaticWalkOverrides() && installed;
  installed = InstallSceneSourceOverrides() && installed;
  installed = InstallRenderObjectOverrides() && installed;
  installed = InstallCameraOverrides() && installed;
  return installed;
}

}  // namespace qel::native
