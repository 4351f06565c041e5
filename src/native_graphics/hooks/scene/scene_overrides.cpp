/*
 * Installs the scene override families one after another and folds their results into one flag. A
 * failed family neither stops the later ones nor gets undone here, so false can mean that some
 * overrides are in place.
 */
#include "native_graphics/hooks/scene/scene_overrides.h"

#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/hooks/scene/camera_overrides.h"
#include "native_graphics/hooks/scene/membership_overrides.h"
#include "native_graphics/hooks/scene/render_object_overrides.h"
#include "native_graphics/hooks/scene/scene_source_overrides.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/static_walk_overrides.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/hooks/scene/world_dispatch.h"

namespace qel::native {

bool InstallSceneOverrides() {
  bool installed = InstallSceneMembershipOverrides();
  // With the operands swapped, short-circuiting would skip every family after the first failure.
  installed = InstallStaticWalkOverrides() && installed;
  installed = InstallSceneSourceOverrides() && installed;
  installed = InstallBucketDispatchOverride() && installed;
  installed = InstallVisibilityGatherOverride() && installed;
  installed = InstallSceneTreeOverride() && installed;
  installed = InstallWorldDispatchOverrides() && installed;
  installed = InstallRenderObjectOverrides() && installed;
  installed = InstallCameraOverrides() && installed;
  return installed;
}

}  // namespace qel::native
