/*
 * Chooses the source publication for a pass. With the owning gate on it takes the one attached to
 * this thread's render view; with the gate off, or when the view has no sources, it asks the scene
 * mirror to publish.
 */
#include "native_graphics/hooks/frame/scene_sources_for_pass.h"

#include <spdlog/logger.h>

#include <atomic>

#include "kuv/logging.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/scene_hooks_log.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
namespace {

// Counts only the reads answered from a render view; reads served by the mirror leave it alone.
std::atomic<std::uint64_t> g_published_reads{0};

}  // namespace

std::shared_ptr<const NativeSceneSources::Publication> NativeSceneSourcesForPass(Bridge&) {
  if (NativeGateEnabled(NativeGate::kSceneSourcesOwned)) {
    // The render view's scene is the step's NativeScenePublication
    // (NativeBetweenFrameScene::Publish is its only writer).
    const auto* publication = static_cast<const NativeScenePublication*>(ThisThreadRenderView().scene.get());
    // The gate alone is not enough: a thread whose view carries no publication goes on to the
    // mirror.
    if (publication != nullptr && publication->sources) {
      const std::uint64_t count = g_published_reads.fetch_add(1, std::memory_order_relaxed) + 1;
      if (SceneCountLogged(count, 100000)) {
        if (spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"))) {
          core->info("Native published source reads: count={} tick={}", count,
                     publication->snapshot ? publication->snapshot->tick : 0);
        }
      }
      return publication->sources;
    }
  }
  return SceneMirror().sources.Publish();
}

std::uint64_t NativePublishedSourceReadsForTest() { return g_published_reads.load(std::memory_order_relaxed); }

}  // namespace qel::native
