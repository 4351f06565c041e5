/*
 * Wraps the guest's loading routines in bodies that call the displaced routine and record events,
 * counts and durations around it. InstallLoadingOverrides ties each hook to its static
 * GuestOverride record; a guest call then enters the hook, passes through RunGuestOverride and
 * reaches the guest routine through CallOriginal. Hooks nest on one thread: a map load raises the
 * thread-local depth that the map-building hooks read to decide whether to time themselves.
 * Arguments and the caller are taken from the registers before CallOriginal, because the guest
 * routine may overwrite them.
 */
#include "native_graphics/hooks/loading/loading_overrides.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/hooks/loading/resource_callback_snapshot.h"
#include "native_graphics/hooks/loading/script_load_timing.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// The hook-timing phase of one resource-worker pass.
constexpr int kPhaseLoadResourceOneshot = 142;
// Mission script indices come from the guest and may exceed the counters, so larger ones share
// this last slot: index kLastScriptNative + 5 is counted under kLastScriptNative.
constexpr std::uint32_t kLastScriptNative = kLoadTraceNatives - 1;

// A count and not a flag, so the end of an inner map load leaves the outer one marked (0, 1, 2, 1,
// 0). Per thread, so a load on one guest thread does not switch on timing in another.
thread_local std::uint32_t t_map_load_depth = 0;
thread_local std::uint8_t t_in_presenter = 0;

GuestOverride g_map_load{"map load", kGuestMapLoadAddress};
GuestOverride g_mission_begin{"mission begin", kGuestMissionBeginAddress};
GuestOverride g_request_begin{"load request begin", kGuestLoadRequestBeginAddress};
GuestOverride g_request_finish{"load request finish", kGuestLoadRequestFinishAddress};
GuestOverride g_presenter{"loading presenter", kGuestLoadingPresenterAddress};
GuestOverride g_resource_worker{"resource worker", kGuestResourceWorkerAddress};
GuestOverride g_menu_dispatcher{"menu script dispatcher", kGuestMenuScriptDispatcherAddress};
GuestOverride g_mission_dispatcher{"mission script dispatcher", kGuestMissionScriptDispatcherAddress};

bool LoadTimings() { return FLAGS_qel_native_load_timings_storage_(); }
bool LoadTrace() { return FLAGS_qel_native_load_trace_storage_(); }

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

template <typename... Args>
void LogInfo(const char* function, spdlog::format_string_t<Args...> format, Args&&... args) {
  spdlog::logger* core = CoreLogger();
  if (core == nullptr) return;
  core->log(spdlog::source_loc{"src/native_graphics/hooks/loading/loading_overrides.cpp", 0, function},
            spdlog::level::info, format, std::forward<Args>(args)...);
}

std::uint32_t Caller(const PPCContext& ctx) { return static_cast<std::uint32_t>(ctx.lr); }

// Clamped because the result is unsigned: with start 500 and now 300 a plain subtraction would
// wrap to nearly 2^64, while this gives 0.
std::uint64_t Elapsed(std::int64_t start) {
  const std::int64_t now = HookClockNow();
  return now > start ? static_cast<std::uint64_t>(now - start) : 0;
}

// Raises a thread-local value for one guest call and puts the old one back
// on every exit, the guest's exceptions included.
template <typename T>
class ThreadValueScope final {
 public:
  // The old value is copied in the initializer list, before the body overwrites it. T is deduced
  // from both arguments, so they must have the same type.
  ThreadValueScope(T& value, T raised) : value_(value), previous_(value) { value_ = raised; }
  ~ThreadValueScope() { value_ = previous_; }
  ThreadValueScope(const ThreadValueScope&) = delete;
  ThreadValueScope& operator=(const ThreadValueScope&) = delete;

 private:
  T& value_;
  T previous_;
};

void MapLoadHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_map_load, ctx, base, [](OverrideCall& call) {
    ThreadValueScope depth(t_map_load_depth, t_map_load_depth + 1);
    LoadTraceState& trace = NativeLoadTraceState();
    const std::uint32_t caller = Caller(call.ctx());
    LoadTraceEvent(trace, "map_load_begin", caller, false, false);
    // An exception out of CallOriginal (a guest thread's exit, or a close during the routine)
    // skips the duration and the end event; only the depth is restored.
    if (LoadTrace()) {
      const std::int64_t start = HookClockNow();
      call.CallOriginal();
      AddLoadTiming(LoadTimingCategory::MapLoad, Elapsed(start));
    } else {
      call.CallOriginal();
    }
    LoadTraceEvent(trace, "map_load_end", caller, false, false);
  });
}

void MissionBeginHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_mission_begin, ctx, base, [](OverrideCall& call) {
    LoadTraceState& trace = NativeLoadTraceState();
    const std::uint32_t caller = Caller(call.ctx());
    LoadTraceEvent(trace, "mission_begin", caller, false, false);
    call.CallOriginal();
    LoadTraceEvent(trace, "mission_begin_end", caller, false, false);
  });
}

// r3 manager, r4 mode.
void LoadRequestBeginHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_request_begin, ctx, base, [](OverrideCall& call) {
    const std::uint32_t manager = call.ctx().r3.u32;
    const std::uint32_t mode = call.ctx().r4.u32;
    const std::uint32_t caller = Caller(call.ctx());
    // Read once, so that a change of the option during the guest routine cannot leave a begin line
    // without its armed line.
    const bool timings = LoadTimings();
    if (timings) {
      LogInfo("sub_821A4170", "Native load request: begin manager={:#x} mode={} caller={:#x}", manager, mode,
              caller);
    }
    // Any nonzero mode is traced as a mission: 0 gives begin_loading_menu, 1 and 2 both give
    // begin_loading_mission.
    LoadTraceEvent(NativeLoadTraceState(), mode != 0 ? "begin_loading_mission" : "begin_loading_menu", caller, true,
                   false);
    call.CallOriginal();
    if (timings) LogInfo("sub_821A4170", "Native load request: armed manager={:#x}", manager);
  });
}

// r3 manager.
void LoadRequestFinishHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_request_finish, ctx, base, [](OverrideCall& call) {
    const std::uint32_t manager = call.ctx().r3.u32;
    const std::uint32_t caller = Caller(call.ctx());
    const bool timings = LoadTimings();
    if (timings) {
      LogInfo("sub_821A41E8", "Native load request: finish manager={:#x} caller={:#x}", manager, caller);
    }
    LoadTraceEvent(NativeLoadTraceState(), "end_loading", caller, false, false);
    call.CallOriginal();
    if (timings) LogInfo("sub_821A41E8", "Native load request: disarmed manager={:#x}", manager);
  });
}

// r4 detail.
void LoadingPresenterHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_presenter, ctx, base, [](OverrideCall& call) {
    // The braces give the value the type of t_in_presenter; a plain 1 is an int, and the deduction
    // of T would conflict.
    ThreadValueScope presenter(t_in_presenter, std::uint8_t{1});
    LoadTraceState& trace = NativeLoadTraceState();
    LoadTraceEvent(trace, "presenter_start", call.ctx().r4.u32, true, false);
    call.CallOriginal();
    LoadTraceEvent(trace, "presenter_exit", 0, false, false);
  });
}

// r3 manager.
void ResourceWorkerHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_resource_worker, ctx, base, [](OverrideCall& call) {
    const std::uint32_t manager = call.ctx().r3.u32;
    const bool timings = LoadTimings();
    if (timings) {
      LogInfo("sub_821A4FC0", "Native resource worker: begin manager={:#x}", manager);
      LogResourceCallbackSnapshot(call.base(), manager);
    }
    {
      // The inner block ends the timing's lifetime before the end line is logged, so the cost of
      // that line stays out of it.
      HookTiming timing(kPhaseLoadResourceOneshot, timings);
      call.CallOriginal();
    }
    if (timings) LogInfo("sub_821A4FC0", "Native resource worker: end manager={:#x}", manager);
  });
}

// r6 mode, r7 index.
void MenuDispatcherHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_menu_dispatcher, ctx, base, [](OverrideCall& call) {
    ScriptLoadTiming timing("menu", call.ctx().r6.u32, call.ctx().r7.u32, LoadTimings());
    call.CallOriginal();
  });
}

// r6 mode, r7 index; with the load trace, the index's script-native count.
void MissionDispatcherHook(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_mission_dispatcher, ctx, base, [](OverrideCall& call) {
    const std::uint32_t index = call.ctx().r7.u32;
    ScriptLoadTiming timing("mission", call.ctx().r6.u32, index, LoadTimings());
    if (!LoadTrace()) {
      call.CallOriginal();
      return;
    }
    // With both options on, the two measurements share one start. With timings off, start_ns() is
    // still 0, so the clock has to be read here.
    const std::int64_t start = timing.enabled() ? timing.start_ns() : HookClockNow();
    call.CallOriginal();
    NativeLoadTraceState().CountNative(std::min(index, kLastScriptNative), Elapsed(start));
  });
}

// The 34 map-building routines: one override record, label and host
// function each.
struct MapBuildingSite {
  explicit MapBuildingSite(std::uint32_t address) : site("map building", address) {
    // Four characters, eight hex digits and the terminator take 13 of the 16 bytes: 0x820ADD28
    // becomes map.820ADD28.
    std::snprintf(label, sizeof(label), "map.%08X", static_cast<unsigned>(address));
  }
  GuestOverride site;
  char label[16];
};

template <std::size_t... I>
auto MakeMapBuildingSites(std::index_sequence<I...>) {
  // GuestOverride can be neither copied nor moved, so the elements are built in place from the
  // braced list and the array is returned without a copy; filling a default-constructed array in a
  // loop would not compile.
  return std::array<MapBuildingSite, sizeof...(I)>{MapBuildingSite(kGuestMapBuildingAddresses[I])...};
}

auto& MapBuildingSites() {
  static auto sites = MakeMapBuildingSites(std::make_index_sequence<kGuestMapBuildingAddresses.size()>());
  return sites;
}

template <std::size_t I>
void MapBuildingHook(PPCContext& ctx, std::uint8_t* base) {
  MapBuildingSite& entry = MapBuildingSites()[I];
  RunGuestOverride(entry.site, ctx, base, [&entry](OverrideCall& call) {
    // Outside a map load the routine is never timed.
    ScriptLoadTiming timing(entry.label, 0, 0, t_map_load_depth != 0 && LoadTimings());
    call.CallOriginal();
  });
}

template <std::size_t... I>
constexpr std::array<PPCFunc*, sizeof...(I)> MakeMapBuildingHooks(std::index_sequence<I...>) {
  return {&MapBuildingHook<I>...};
}

// Entry i runs on record i, since both arrays are expanded from the same index sequence; the
// installation loop relies on that pairing.
constexpr auto kMapBuildingHooks = MakeMapBuildingHooks(std::make_index_sequence<kGuestMapBuildingAddresses.size()>());

}  // namespace

bool InstallLoadingOverrides() {
  bool installed = InstallGuestOverride(g_map_load, &MapLoadHook);
  // The install call stands left of &&, so it runs even after an earlier failure; the other way
  // round, one refused slot would keep the later overrides from being installed.
  installed = InstallGuestOverride(g_mission_begin, &MissionBeginHook) && installed;
  installed = InstallGuestOverride(g_request_begin, &LoadRequestBeginHook) && installed;
  installed = InstallGuestOverride(g_request_finish, &LoadRequestFinishHook) && installed;
  installed = InstallGuestOverride(g_presenter, &LoadingPresenterHook) && installed;
  installed = InstallGuestOverride(g_resource_worker, &ResourceWorkerHook) && installed;
  installed = InstallGuestOverride(g_menu_dispatcher, &MenuDispatcherHook) && installed;
  installed = InstallGuestOverride(g_mission_dispatcher, &MissionDispatcherHook) && installed;
  auto& sites = MapBuildingSites();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    installed = InstallGuestOverride(sites[i].site, kMapBuildingHooks[i]) && installed;
  }
  return installed;
}

std::uint32_t MapLoadDepthForTest() { return t_map_load_depth; }

bool InLoadingPresenterForTest() { return t_in_presenter != 0; }

}  // namespace qel::native
