/*
 * Refreshes cached scene trees from guest memory and publishes the retained scene for the render
 * side. The tree refresh fills the shared static walk state, and a later publish takes its current
 * images from there, together with the mirror's sources, membership and group orders. The finished
 * publication goes into the shared render sources while the bridge is locked. Failures in either
 * half are caught, counted and logged here, so they do not end the engine step.
 */
#include "native_graphics/hooks/frame/between_frame_scene.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/scene/native_scene_tree_image.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {
namespace {

void Log(spdlog::level::level_enum level, const std::string& text) {
  if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) core->log(level, text);
}

}  // namespace

void NativeBetweenFrameScene::RefreshTrees(const GuestReader& reader,
                                           const std::vector<std::uint32_t>& published_roots) {
  NativeStaticWalkState& state = StaticWalkState();
  std::vector<std::uint32_t> owners;
  {
    // The keys are copied so that the re-reads below run without this mutex and do not depend on
    // iterators into the map.
    std::lock_guard lock(state.mutex);
    for (const auto& entry : state.tree_images) owners.push_back(entry.first);
  }
  GuestPageCache cache(reader, nullptr);
  for (const std::uint32_t owner : owners) {
    // These roots already got a current image during this step, so reading them again would be
    // wasted work.
    if (std::find(published_roots.begin(), published_roots.end(), owner) != published_roots.end()) continue;
    try {
      AcquireSceneTreeImage(state, cache, owner);
    } catch (const std::exception& error) {
      // The owner's image stays stale, so no walk reads it.
      if (SceneCountLogged(++tree_failures_, 1000)) {
        Log(spdlog::level::warn, fmt::format("Native scene trees: owner 0x{:08X} could not be re-read: {} (count={})",
                                             owner, error.what(), tree_failures_));
      }
    }
  }
}

bool NativeBetweenFrameScene::HasSomethingToPublish() const {
  BridgeLock lock(bridge_);
  const NativeRetainedSceneStore* store = bridge_.retained_scene.get();
  // An emptied store still counts once it has a publication, so the now empty scene can replace
  // the old one. A missing store, or one with neither objects nor a publication, gives false.
  return store != nullptr && (!store->source_objects.empty() || store->publication.load() != nullptr);
}

void NativeBetweenFrameScene::Publish(std::uint64_t scene_tick, bool membership_owned, bool sources_owned) {
  try {
    BridgeLock lock(bridge_);
    if (!bridge_.retained_scene) return;
    NativeSceneMirror& mirror = SceneMirror();
    std::map<std::uint32_t, std::shared_ptr<const NativeSceneTreeImage>> images;
    std::map<std::uint32_t, std::shared_ptr<const std::vector<std::uint32_t>>> orders;
    // When the mirror does not own the membership, both maps stay empty and the membership
    // argument below is null.
    if (membership_owned) {
      images = StaticWalkState().CurrentTreeImages();
      for (const auto& [world, order] : mirror.producer.group_orders) orders.emplace(world, order);
    }
    NativeScenePublicationRef publication =
        PublishNativeScene(*bridge_.retained_scene, scene_tick, sources_owned ? mirror.sources.Publish() : nullptr,
                           membership_owned ? mirror.membership.Publish() : nullptr, std::move(images),
                           std::move(orders));
    // Taken before the publication is moved away below, because the log line still needs the
    // count.
    const std::size_t objects = publication->source_index.size();
    // The stage holds the frame bridge's mutex; the render helper reads
    // this under it.
    PublishedRenderSources().scene = std::move(publication);
    if (SceneCountLogged(++publications_, 1000)) {
      Log(spdlog::level::info, fmt::format("Native scene step publication: tick={} sources={} count={}", scene_tick,
                                           objects, publications_));
    }
  } catch (const std::exception& error) {
    // The counter goes up on each failure, whether or not this one is logged.
    if (SceneCountLogged(++failures_, 1000)) {
      Log(spdlog::level::warn, fmt::format("Native scene step publication failed at tick {}: {} (count={})",
                                           scene_tick, error.what(), failures_));
    }
  }
}

bool StepPublishesNativeScene() { return NativeGateEnabled(NativeGate::kSceneQueued); }

}  // namespace qel::native
