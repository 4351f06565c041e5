#pragma once

// The loading hooks: overrides of the guest routines that drive a load (the
// map load, the mission begin, the load requests, the loading presenter,
// the resource worker, the menu and mission script dispatchers and 34
// map-building routines). Each runs the guest routine unchanged and adds
// diagnostics around it: load-trace events and counters while
// qel_native_load_trace is on; script timings, load-request lines and the
// resource worker's callback snapshot while qel_native_load_timings is on.

#include <array>
#include <cstdint>

namespace qel::native {

inline constexpr std::uint32_t kGuestMapLoadAddress = 0x820CBD28;
inline constexpr std::uint32_t kGuestMissionBeginAddress = 0x820CD448;
inline constexpr std::uint32_t kGuestLoadRequestBeginAddress = 0x821A4170;
inline constexpr std::uint32_t kGuestLoadRequestFinishAddress = 0x821A41E8;
inline constexpr std::uint32_t kGuestLoadingPresenterAddress = 0x8216EBC0;
inline constexpr std::uint32_t kGuestResourceWorkerAddress = 0x821A4FC0;
inline constexpr std::uint32_t kGuestMenuScriptDispatcherAddress = 0x820C7220;
inline constexpr std::uint32_t kGuestMissionScriptDispatcherAddress = 0x820D1518;

// Timed only inside a map load; labelled "map." and the address.
inline constexpr std::array<std::uint32_t, 34> kGuestMapBuildingAddresses = {
    0x820ADD28, 0x820B3B00, 0x820B4858, 0x820B4D58, 0x820B6458, 0x820B6FA8, 0x820B77A0, 0x820BE628, 0x821A6158,
    0x821A6278, 0x821AA130, 0x821AAB70, 0x821AB520, 0x821AB708, 0x821ACAD8, 0x821ACBD0, 0x821B24C0, 0x821B2850,
    0x821B3C98, 0x821B5568, 0x821B7278, 0x821B8090, 0x821CB550, 0x821CB6A0, 0x821D6448, 0x821D6AE0, 0x821D6C20,
    0x821D7850, 0x821D79D8, 0x821D7C18, 0x821D85B8, 0x821D8770, 0x821D88C0, 0x821DB008};

// All 41; true when each took its table slot.
bool InstallLoadingOverrides();

// The calling thread's nesting of guest map loads (0: outside any).
std::uint32_t MapLoadDepthForTest();
// Whether the calling thread runs the guest's loading presenter.
bool InLoadingPresenterForTest();

}  // namespace qel::native
