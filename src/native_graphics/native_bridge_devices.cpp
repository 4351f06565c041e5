/*
 * Keeps one process-wide table of device functions under a mutex; the setter swaps it whole and
 * the getter copies it, so callers run the functions without holding that mutex.
 */
#include "native_graphics/native_bridge_devices.h"

#include <mutex>
#include <utility>

namespace qel::native {
namespace {

struct Installed {
  std::mutex mutex;
  NativeBridgeDevices devices;
};

Installed& State() {
  // Built on first use, so an installer running during static initialisation finds it ready.
  static Installed installed;
  return installed;
}

}  // namespace

NativeBridgeDevices SetNativeBridgeDevices(NativeBridgeDevices devices) {
  Installed& state = State();
  std::lock_guard lock(state.mutex);
  std::swap(state.devices, devices);
  return devices;
}

NativeBridgeDevices InstalledNativeBridgeDevices() {
  Installed& state = State();
  std::lock_guard lock(state.mutex);
  return state.devices;
}

}  // namespace qel::native
