#include "native_graphics/native_bridge.h"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {

BridgeUsers::Token BridgeUsers::Register(std::function<void()> stop_and_join) {
  std::lock_guard lock(mutex_);
  if (stopped_) throw std::logic_error("the native bridge has shut down");
  const Token token = next_++;
  stops_.emplace(token, std::move(stop_and_join));
  return token;
}

bool BridgeUsers::Unregister(Token token) {
  std::lock_guard lock(mutex_);
  return stops_.erase(token) != 0;
}

void BridgeUsers::StopAll() {
  std::map<Token, std::function<void()>> stops;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stops.swap(stops_);
  }
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
    if (!it->second) continue;
    try {
      it->second();
    } catch (const std::exception& error) {
      kuv::GetLogger("core")->error("Native bridge shutdown: a user failed to stop: {}", error.what());
    } catch (...) {
      kuv::GetLogger("core")->error("Native bridge shutdown: a user failed to stop");
    }
  }
}

bool BridgeUsers::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

Bridge::~Bridge() { users.StopAll(); }

BridgeLock::BridgeLock(std::mutex& mutex) : mutex_(&mutex) { lock(); }

BridgeLock::~BridgeLock() {
  if (owns_) mutex_->unlock();
}

void BridgeLock::lock() {
  if (mutex_ == nullptr) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  if (owns_) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  LockBridgeMutexTimed(*mutex_);
  owns_ = true;
}

void BridgeLock::unlock() {
  if (!owns_) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  mutex_->unlock();
  owns_ = false;
}

void AttachMeshWatchAudit(std::weak_ptr<GuestMeshWatchAudit> audit) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  bridge.mesh_watch_audit = std::move(audit);
}

}  // namespace qel::native
