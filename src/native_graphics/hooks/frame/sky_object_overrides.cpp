/*
 * Wraps a guest constructor and destructor to keep one atomic object address current. The address
 * is stored after the guest constructor has run and withdrawn before the guest destructor starts,
 * so it is not offered while its object is half built or being torn down.
 */
#include "native_graphics/hooks/frame/sky_object_overrides.h"

#include <bit>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

constexpr const char* kConstructorName = "sub_820BB460";
constexpr const char* kDestructorName = "sub_820BB3D8";

GuestOverride g_sky_constructor{kConstructorName, kGuestSkyConstructorAddress};
GuestOverride g_sky_destructor{kDestructorName, kGuestSkyDestructorAddress};

std::atomic<std::uint64_t> g_constructions{0};

void LogConstruction(std::uint32_t object, std::uint64_t n) {
  // Keeps the log short as the count grows: 5, 6 and 7 are silent, 8 is logged, then 16.
  if (n >= 5 && !std::has_single_bit(n)) return;
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  spdlog::logger* logger = kuv::GetLoggerRaw(core);
  if (logger == nullptr) return;
  logger->log(spdlog::source_loc{"src/native_graphics/hooks/frame/sky_object_overrides.cpp", 0, kConstructorName},
              spdlog::level::info, "Native sky: constructed clSky {:#x} (constructions={})", object, n);
}

}  // namespace

std::atomic<std::uint32_t>& CurrentGuestSkyObject() {
  static std::atomic<std::uint32_t> object{0};
  return object;
}

std::uint64_t GuestSkyConstructionsForTest() { return g_constructions.load(); }

void sub_820BB460(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_sky_constructor, ctx, base, [](OverrideCall& call) {
    // Taken before the guest code runs, which may overwrite r3.
    const std::uint32_t object = call.ctx().r3.u32;
    call.CallOriginal();
    // The release store makes the constructor's writes visible to a reader that loads the address
    // with acquire order.
    CurrentGuestSkyObject().store(object, std::memory_order_release);
    LogConstruction(object, g_constructions.fetch_add(1) + 1);
  });
}

void ForgetSkyObject(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_sky_destructor, ctx, base, [](OverrideCall& call) {
    // A local copy, because a failed exchange writes the recorded address into it. With 0x200
    // recorded, destroying 0x100 changes nothing.
    std::uint32_t expected = call.ctx().r3.u32;
    // A newer sky recorded meanwhile stays.
    CurrentGuestSkyObject().compare_exchange_strong(expected, 0);
    call.CallOriginal();
  });
}

bool InstallSkyObjectOverrides() {
  bool installed = InstallGuestOverride(g_sky_constructor, &sub_820BB460);
  // The install call stands left of the &&, so the destructor is hooked even if the constructor
  // was not; the result is true only when both succeeded.
  installed = InstallGuestOverride(g_sky_destructor, &ForgetSkyObject) && installed;
  return installed;
}

void ResetSkyObjectForTest() {
  CurrentGuestSkyObject() = 0;
  g_constructions = 0;
}

}  // namespace qel::native
