#pragma once

// The guest's present profiling without a GPU. Its present writes a GPU
// timestamp marker before and after the swap into one of eight marker slots
// of the display device and later asks for the result (query kind 6). Here
// the markers become the start and end of present-profiling spans on one
// host GPU timer per device, the query answers from that timer in f1, and
// the device's drop routine drops the timer. Native when qel_native_host or
// the host gate is on; otherwise the guest routines run.

#include <cstdint>
#include <functional>
#include <memory>

namespace qel::native {

struct Bridge;
class NativeGpuTimer;

inline constexpr std::uint32_t kProfilingMarkerAddress = 0x821390B8;
inline constexpr std::uint32_t kProfilingQueryAddress = 0x82138158;
inline constexpr std::uint32_t kProfilingDropAddress = 0x82138E00;
// The present's two marker calls return here.
inline constexpr std::uint32_t kBeginMarkerReturn = 0x82151544;
inline constexpr std::uint32_t kEndMarkerReturn = 0x8215162C;
inline constexpr std::uint32_t kPresentQueryKind = 6;
inline constexpr std::uint32_t kMarkerAreaOffset = 0x2A10;
inline constexpr std::uint32_t kMarkerSlotsOffset = 0x40;
inline constexpr std::uint32_t kConsumerSequenceOffset = 0x4E50;
inline constexpr std::uint32_t kProducerSequenceOffset = 0x4E54;
inline constexpr std::uint32_t kProfilingUpperBoundAddress = 0x82003E3C;
inline constexpr std::uint32_t kProfilingLowerBoundAddress = 0x820009A4;
inline constexpr std::uint32_t kCurrentDisplayDeviceGlobal = 0x82000720;

// How a device's timer is made (room for 4 spans): by default on the scene
// back end's timestamps ("d3d12") or on the bridge's Direct3D 11 context.
// Tests put it on fakes; null restores the default. Expects the bridge
// mutex.
using NativePresentTimerFactory = std::function<std::unique_ptr<NativeGpuTimer>(Bridge&)>;
void SetNativePresentTimerFactoryForTest(NativePresentTimerFactory factory);
bool NativePresentTimerExistsForTest(std::uint32_t device);
// Drops every timer and restarts the overrides' failure log counts.
void ResetNativePresentMarkersForTest();

bool InstallNativePresentMarkerOverrides();

}  // namespace qel::native
