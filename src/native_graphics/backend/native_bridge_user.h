#pragma once

// A thread that uses the renderer (a UI ticker, a window host, the geometry
// workers, the pipeline prebuild workers, the manifest writer) registers how
// to stop and join it, so that the bridge's shutdown stops every one before
// the process ends. The bridge installs the registry; without one (a test of
// a single part) a registration does nothing.

#include <cstdint>
#include <functional>
#include <string>

namespace qel::native {

struct NativeBridgeUserRegistry {
  // A token other than 0; throws std::logic_error once the bridge has shut
  // down, so a thread started afterwards cannot go unjoined.
  std::function<std::uint64_t(std::string name, std::function<void()> stop_and_join)> add;
  // Removes a registration; while the shutdown runs that user's stop on
  // another thread, waits for it to finish.
  std::function<void(std::uint64_t token)> remove;
};

// Replaces the installed registry (empty functions: none).
void SetNativeBridgeUserRegistry(NativeBridgeUserRegistry registry);

// One registration, removed when released or destroyed.
class NativeBridgeUser {
 public:
  NativeBridgeUser() = default;
  NativeBridgeUser(std::string name, std::function<void()> stop_and_join);
  ~NativeBridgeUser() { Release(); }
  NativeBridgeUser(const NativeBridgeUser&) = delete;
  NativeBridgeUser& operator=(const NativeBridgeUser&) = delete;
  NativeBridgeUser(NativeBridgeUser&& other) noexcept : token_(other.token_) { other.token_ = 0; }
  NativeBridgeUser& operator=(NativeBridgeUser&& other) noexcept;

  // Call before the owner stops the thread itself: afterwards the shutdown
  // no longer runs the stop, and no stop of it runs on another thread.
  void Release();
  bool registered() const { return token_ != 0; }

 private:
  std::uint64_t token_ = 0;
};

}  // namespace qel::native
