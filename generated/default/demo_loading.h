#pragma once

// The demo title's load: a load request, a map load (mission begin, the 34
// map-building routines, a mission script, the resource worker over three
// callbacks), the loading presenter, the request's finish and a menu
// script, at the real title's addresses of those routines.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

#define QEL_DEMO_MAP_BUILDING_ROUTINES(X)                                                                        \
  X(820ADD28) X(820B3B00) X(820B4858) X(820B4D58) X(820B6458) X(820B6FA8) X(820B77A0) X(820BE628) X(821A6158)   \
  X(821A6278) X(821AA130) X(821AAB70) X(821AB520) X(821AB708) X(821ACAD8) X(821ACBD0) X(821B24C0) X(821B2850)   \
  X(821B3C98) X(821B5568) X(821B7278) X(821B8090) X(821CB550) X(821CB6A0) X(821D6448) X(821D6AE0) X(821D6C20)   \
  X(821D7850) X(821D79D8) X(821D7C18) X(821D85B8) X(821D8770) X(821D88C0) X(821DB008)

#define QEL_DEMO_DECLARE_ROUTINE(address) void sub_##address(PPCContext& ctx, std::uint8_t* base);
QEL_DEMO_MAP_BUILDING_ROUTINES(QEL_DEMO_DECLARE_ROUTINE)
QEL_DEMO_DECLARE_ROUTINE(820C7220)  // menu script dispatcher
QEL_DEMO_DECLARE_ROUTINE(820CBD28)  // map load
QEL_DEMO_DECLARE_ROUTINE(820CD448)  // mission begin
QEL_DEMO_DECLARE_ROUTINE(820D1518)  // mission script dispatcher
QEL_DEMO_DECLARE_ROUTINE(8216EBC0)  // loading presenter
QEL_DEMO_DECLARE_ROUTINE(821A4170)  // load request begin
QEL_DEMO_DECLARE_ROUTINE(821A41E8)  // load request finish
QEL_DEMO_DECLARE_ROUTINE(821A4FC0)  // resource worker
#undef QEL_DEMO_DECLARE_ROUTINE

namespace qel::demo {

inline constexpr std::uint32_t kGuestMapLoad = 0x820CBD28;
inline constexpr std::uint32_t kGuestMissionBegin = 0x820CD448;
inline constexpr std::uint32_t kGuestLoadRequestBegin = 0x821A4170;
inline constexpr std::uint32_t kGuestLoadRequestFinish = 0x821A41E8;
inline constexpr std::uint32_t kGuestLoadingPresenter = 0x8216EBC0;
inline constexpr std::uint32_t kGuestResourceWorker = 0x821A4FC0;
inline constexpr std::uint32_t kGuestMenuScriptDispatcher = 0x820C7220;
inline constexpr std::uint32_t kGuestMissionScriptDispatcher = 0x820D1518;

// The load the entry point runs before its engine loop (inline in the
// entry, as translated code would have it).
void RunDemoLoad(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo
