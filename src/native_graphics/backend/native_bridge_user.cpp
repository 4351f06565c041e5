/*
 * Ties a thread's stop function to an installed registry through a token, where 0 means not
 * registered. Constructing a user adds the entry, and Release removes it through the registry
 * installed at that moment.
 */
#include "native_graphics/backend/native_bridge_user.h"

#include <mutex>
#include <utility>

namespace qel::native {
namespace {

struct InstalledRegistry {
  std::mutex mutex;
  NativeBridgeUserRegistry registry;
};

InstalledRegistry& Installed() {
  static InstalledRegistry installed;
  return installed;
}

// Returns a copy so that callbacks run without the mutex; remove may wait for a stop on another
// thread.
NativeBridgeUserRegistry CurrentRegistry() {
  InstalledRegistry& installed = Installed();
  std::lock_guard lock(installed.mutex);
  return installed.registry;
}

}  // namespace

void SetNativeBridgeUserRegistry(NativeBridgeUserRegistry registry) {
  InstalledRegistry& installed = Installed();
  std::lock_guard lock(installed.mutex);
  installed.registry = std::move(registry);
}

NativeBridgeUser::NativeBridgeUser(std::string name, std::function<void()> stop_and_join) {
  const NativeBridgeUserRegistry registry = CurrentRegistry();
  if (registry.add) token_ = registry.add(std::move(name), std::move(stop_and_join));
}

NativeBridgeUser& NativeBridgeUser::operator=(NativeBridgeUser&& other) noexcept {
  if (this != &other) {
    // Drops the own registration first, or its token would be lost.
    Release();
    token_ = other.token_;
    other.token_ = 0;
  }
  return *this;
}

void NativeBridgeUser::Release() {
  if (token_ == 0) return;
  // Cleared before the call, so a repeated Release does nothing.
  const std::uint64_t token = std::exchange(token_, 0);
  if (const NativeBridgeUserRegistry registry = CurrentRegistry(); registry.remove) registry.remove(token);
}

}  // namespace qel::native
