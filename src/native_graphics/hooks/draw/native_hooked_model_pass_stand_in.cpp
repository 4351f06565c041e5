/*
 * Asks the model passes' program cache for one material's program and logs what comes back.
 * Failures arrive as texts through a callback and are thinned before logging, the first program
 * obtained is described in full, and the cache's own counters line follows a thinned schedule
 * taken from its call count. g_log carries the failure count and the last program seen from one
 * call to the next.
 */
#include "native_graphics/hooks/draw/native_hooked_model_pass_stand_in.h"

#include <spdlog/spdlog.h>

#include <string>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

// Under the bridge mutex.
struct StandInLog {
  std::uint64_t failures = 0;
  // Only compared, never dereferenced, and it does not keep the program alive.
  const NativeSceneMaterialProgram* described = nullptr;
};
StandInLog g_log;

// True for 0 to 4 and for multiples of 1000. Failures are counted before the test, so failures 1
// to 4 are logged, then 1000, 2000 and so on.
bool Sampled(std::uint64_t count) { return count < 5 || count % 1000 == 0; }

}  // namespace

void HookedModelPassStandInLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t material) {
  if (material == 0) return;
  GuestPageCache cache(reader, nullptr);
  const auto logger = kuv::GetLogger("core");
  const std::shared_ptr<const NativeSceneGroupMaterial> answer =
      NativeModelPassProgramLocked(bridge, cache, material, false, [&](const std::string& text) {
        if (Sampled(++g_log.failures)) {
          logger->warn("Native model pass program failed: {} (material={:#x}, failure {})", text, material,
                       g_log.failures);
        }
      });
  if (answer && answer->program && answer->program.get() != g_log.described) {
    const NativeSceneMaterialProgram& program = *answer->program;
    if (g_log.described == nullptr) {
      logger->info(
          "Native model pass program: material={:#x} vertex={:#x} pixel={:#x} constants={} vertex_ranges={} "
          "textures={} states={} samplers={} (stand-in model pass: the demo mesh's material)",
          material, program.vertex_shader, program.pixel_shader, answer->values.size(),
          program.vertex_parameters.size(), program.texture_entries.size(), program.state_overrides.size(),
          program.samplers.size());
    }
    g_log.described = answer->program.get();
  }
  const std::uint64_t calls = ModelPassProgramsLocked(bridge).calls;
  if (Sampled(calls)) logger->info("{}", NativeModelPassProgramsLineLocked(bridge));
}

}  // namespace qel::native
