/*
 * Answers which program and constant values a guest material is drawn with, from a cache keyed by
 * material address. A lookup first tests the cached entry, then compares its constants with guest
 * memory and swaps in a new material object only if some bytes differ; an entry that fails either
 * step is built again. Failed builds stamp the entry with the render tick, which holds back
 * another attempt until the tick changes. The static group path goes through the same lookup and
 * then publishes the result for its group, while retiring and releasing drop entries.
 */
#include "native_graphics/hooks/draw/native_model_pass_program.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/draw/native_material_constants.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "native_graphics/hooks/frame/native_step_render_tick.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_material_parameters.h"

namespace qel::native {
namespace {

// Bounds the set of remembered texts, which is emptied only by the test reset; after 32 different
// texts no further one is logged.
constexpr std::size_t kRefreshTextLimit = 32;

// Process-wide, under the bridge mutex.
std::set<std::string>& LoggedRefreshTexts() {
  static std::set<std::string> texts;
  return texts;
}

void LogRefreshFailure(const std::string& text) {
  std::set<std::string>& logged = LoggedRefreshTexts();
  // The size test comes first, so a full set takes no more insertions; below the limit, a failed
  // insertion means the text was logged before.
  if (logged.size() >= kRefreshTextLimit || !logged.insert(text).second) return;
  kuv::GetLogger("core")->info("Native model pass program refresh failed, rebuilding: {}", text);
}

bool LeftToCaller(const NativeMaterialConstantValue& value, bool keep_palette) {
  // A constant that is not global is refreshed even when it carries one of these names.
  if (value.global == 0) return false;
  return value.name == "g_mWorld" || (keep_palette && value.name == "g_mWorldArray");
}

// The entry's material with its constants brought up to guest memory: the
// same object while nothing changed, else a copy with the new values.
std::shared_ptr<const NativeSceneGroupMaterial> Refresh(GuestPageCache& cache, NativeModelPassProgramEntry& entry,
                                                        bool keep_palette) {
  const NativeSceneGroupMaterial& material = *entry.material;
  // The loop below uses one index for both lists, so unequal lengths must stop here. The throw
  // makes the caller rebuild the entry.
  if (entry.slots.size() != material.values.size()) {
    throw std::runtime_error("native model material constants do not match their layout");
  }
  std::optional<std::vector<NativeMaterialConstantValue>> changed;
  for (std::size_t i = 0; i < entry.slots.size(); ++i) {
    const NativeMaterialConstantValue& value = material.values[i];
    if (LeftToCaller(value, keep_palette)) continue;
    const NativeMaterialConstantSlot& slot = entry.slots[i];
    const std::uint8_t* now = ResolveNativeMaterialConstantBytes(cache, entry.parameters->parameters, slot);
    // The sizes are compared first because memcmp reads slot.size bytes from the stored value.
    if (value.bytes.size() == slot.size && std::memcmp(value.bytes.data(), now, slot.size) == 0) continue;
    // The value list is copied at the first difference only, so an unchanged material costs no
    // allocation here.
    if (!changed) changed.emplace(material.values);
    (*changed)[i].bytes.assign(now, now + slot.size);
  }
  if (changed) {
    auto copy = std::make_shared<NativeSceneGroupMaterial>(material);
    copy->values = std::move(*changed);
    // Earlier answers may still be held elsewhere, so the old object is replaced, not edited.
    // `material` refers into that old object, which this assignment may free, so it must not be
    // used afterwards.
    entry.material = std::move(copy);
  }
  return entry.material;
}

std::shared_ptr<const NativeSceneGroupMaterial> Build(Bridge& bridge, GuestPageCache& cache, std::uint32_t address,
                                                      NativeModelPassProgramEntry& entry,
                                                      const NativeModelPassFailure& failed) {
  NativeModelPassPrograms& programs = ModelPassProgramsLocked(bridge);
  ++programs.builds;
  std::string text;
  try {
    return BuildNativeModelPassProgramLocked(bridge, cache, address, entry);
  } catch (const std::exception& error) {
    // The text is copied because the exception ends with this handler, while `failed` is called
    // after it.
    text = error.what();
  }
  ++programs.failures;
  // The entry is marked as failed before `failed` runs, so a callback that throws still leaves the
  // tick stamp behind.
  entry.material.reset();
  entry.failure_tick = CurrentNativeRenderTick();
  failed(text);
  return nullptr;
}

}  // namespace

NativeModelPassPrograms& ModelPassProgramsLocked(Bridge& bridge) {
  std::shared_ptr<NativeModelPassPrograms>& programs = ResourcesLocked(bridge).model_pass_programs;
  if (!programs) programs = std::make_shared<NativeModelPassPrograms>();
  return *programs;
}

std::int64_t CurrentNativeRenderTick() {
  // The tick is returned signed so that it compares directly with failure_tick, whose initial -1
  // stands for no failure yet.
  if (const std::optional<std::uint64_t>& step = ThisThreadStepRenderTick()) return static_cast<std::int64_t>(*step);
  return static_cast<std::int64_t>(ThisThreadRenderHelperState().step.tick);
}

std::shared_ptr<const NativeSceneGroupMaterial> NativeModelPassProgramLocked(Bridge& bridge, GuestPageCache& cache,
                                                                            std::uint32_t material, bool keep_palette,
                                                                            const NativeModelPassFailure& failed) {
  // An empty callback is refused up front, before any counter or entry changes, instead of
  // surfacing only when a build fails.
  if (!failed) throw std::bad_function_call();
  NativeModelPassPrograms& programs = ModelPassProgramsLocked(bridge);
  ++programs.calls;
  // An unknown address gets a blank entry here. Its failure tick of -1 does not match tick 0, so
  // the first lookup outside a render helper call still builds.
  NativeModelPassProgramEntry& entry = programs.entries[material];
  if (entry.material) {
    // The order matters: the program must be known to exist before the activation test
    // dereferences it, and the capture is compared only once that test passes.
    const bool valid = entry.material->program &&
                       ActivateMaterialParametersLocked(bridge, *entry.material->program, material, entry.parameters) &&
                       entry.capture.StillMatches(cache);
    if (valid) {
      try {
        const NativeSceneGroupMaterial* before = entry.material.get();
        std::shared_ptr<const NativeSceneGroupMaterial> answer = Refresh(cache, entry, keep_palette);
        // Comparing addresses is enough, because a refreshed copy is allocated while the old
        // object is still alive and so cannot share its address.
        if (answer.get() != before) ++programs.refreshed;
        return answer;
      } catch (const std::exception& error) {
        LogRefreshFailure(error.what());
        // A refresh that throws has not replaced entry.material, so the build still finds the old
        // program there to offer for reuse.
        return Build(bridge, cache, material, entry, failed);
      }
    }
  } else if (entry.failure_tick == CurrentNativeRenderTick()) {
    return nullptr;
  }
  return Build(bridge, cache, material, entry, failed);
}

std::shared_ptr<const NativeSceneGroupMaterial> NativeStaticGroupModelPassLocked(const GuestReader& reader,
                                                                                std::uint32_t group,
                                                                                std::uint32_t material) {
  Bridge& bridge = BridgeInstance();
  GuestPageCache cache(reader, nullptr);
  NativePublishedMaterialLoads& loads = ResourcesLocked(bridge).published_material_loads;
  // The old load goes before the lookup, so a lookup that fails or throws leaves none behind for
  // this group.
  loads.erase(group);
  std::shared_ptr<const NativeSceneGroupMaterial> answer =
      NativeModelPassProgramLocked(bridge, cache, material, false, [material](const std::string& text) {
    static std::uint64_t failures = 0;  // under the bridge mutex
    // Failures 1 to 4 are logged, then 1000, 2000 and so on; the count covers all materials
    // together.
    if (++failures < 5 || failures % 1000 == 0) {
      kuv::GetLogger("core")->info(
          "Native scene group material keeps the preload's program: {} (material={:#x}, failure {})", text, material,
          failures);
    }
  });
  if (!answer || !answer->program) return answer;
  // The lookup above created this entry if it was absent, so at() finds it.
  const NativeModelPassProgramEntry& entry = ModelPassProgramsLocked(bridge).entries.at(material);
  loads[group] = {answer->program, entry.parameters, entry.slots};
  return answer;
}

void RetireNativeModelPassProgramsLocked(Bridge& bridge, std::uint32_t address, std::uint32_t count) {
  // The pointer is tested directly because ModelPassProgramsLocked would create a cache just to
  // erase nothing from it.
  if (!ResourcesLocked(bridge).model_pass_programs) return;
  NativeModelPassPrograms& programs = *ResourcesLocked(bridge).model_pass_programs;
  // Computed in 64 bits so that a range near the top of the address space does not wrap. Address
  // 0x1000 with two 112-byte records ends at 0x10E0 and covers the entries at 0x1000 and 0x1070.
  const std::uint64_t end = std::uint64_t{address} + std::uint64_t{count} * kGuestMaterialRecordSize;
  const std::size_t before = programs.entries.size();
  // Both branches drop the same entries, and the shorter walk is taken: 3 records against 500
  // entries take three erasures by key, 10000 records against 500 entries take one scan of the
  // map.
  if (count <= programs.entries.size()) {
    for (std::uint64_t at = address; at < end; at += kGuestMaterialRecordSize) {
      programs.entries.erase(static_cast<std::uint32_t>(at));
    }
  } else {
    std::erase_if(programs.entries, [&](const auto& item) {
      return item.first >= address && item.first < end && (item.first - address) % kGuestMaterialRecordSize == 0;
    });
  }
  programs.erased += before - programs.entries.size();
}

// The counters go with the entries; the next use starts a new cache from zero.
void ReleaseNativeModelPassProgramsLocked(Bridge& bridge) { ResourcesLocked(bridge).model_pass_programs.reset(); }

std::string NativeModelPassProgramsLineLocked(Bridge& bridge) {
  const NativeModelPassPrograms& p = ModelPassProgramsLocked(bridge);
  return fmt::format(
      "Native model pass programs: calls={} builds={} reused_programs={} refreshed={} failures={} entries={} erased={}",
      p.calls, p.builds, p.reused_programs, p.refreshed, p.failures, p.entries.size(), p.erased);
}

void ResetNativeModelPassRefreshLogForTest() { LoggedRefreshTexts().clear(); }

}  // namespace qel::native
