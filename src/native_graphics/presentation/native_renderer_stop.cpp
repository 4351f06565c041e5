/*
 * Keeps one process-wide stop callback behind a mutex and calls it with the reason for a stop.
 */
#include "native_graphics/presentation/native_renderer_stop.h"

#include <mutex>
#include <utility>

namespace qel::native {
namespace {

std::mutex& StopCallbackMutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static is built on first use, so even calls during static initialization find
// it ready.
std::function<void(const std::string&)>& StopCallback() {
  static std::function<void(const std::string&)> callback;
  return callback;
}

}  // namespace

void SetNativeBackendHostStopCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(StopCallbackMutex());
  StopCallback() = std::move(callback);
}

void ReportNativeRendererStopped(const std::string& reason) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(StopCallbackMutex());
    // Calling a copy outside the lock lets the callback replace itself without deadlocking.
    callback = StopCallback();
  }
  if (callback) callback(reason);
}

}  // namespace qel::native
