#pragma once

// Runs guest functions for host code (an audio worker calling the title's
// callback, say) on a guest thread of the dispatcher's own, one call at a
// time. The thread starts with the first call.

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include "kuv/system/xobject.h"

namespace kuv::system {
class KernelState;
class XThread;
}  // namespace kuv::system

namespace kuv::runtime {

class FunctionDispatcher final {
 public:
  explicit FunctionDispatcher(system::KernelState& kernel_state);
  // Ends the thread and waits for it.
  ~FunctionDispatcher();
  FunctionDispatcher(const FunctionDispatcher&) = delete;
  FunctionDispatcher& operator=(const FunctionDispatcher&) = delete;

  // Calls the guest function with up to eight integer arguments (r3 to r10)
  // and waits for it; answers r3. Nothing when the call ended the thread
  // (the next call gets a new one), the title is being terminated or the
  // dispatcher is going away.
  std::optional<std::uint64_t> Execute(std::uint32_t guest_address, std::initializer_list<std::uint64_t> args = {});

 private:
  struct Call {
    std::uint32_t guest_address = 0;
    std::vector<std::uint64_t> args;
    std::optional<std::uint64_t> result;
    bool done = false;
  };

  void Serve(system::XThread& thread);

  system::KernelState& kernel_state_;
  // One call at a time.
  std::mutex call_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  Call* pending_ = nullptr;
  system::object_ref<system::XThread> thread_;
};

}  // namespace kuv::runtime
