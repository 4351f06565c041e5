#pragma once

// The guest kernel of one runtime: title, modules, handles, guest threads
// and the kernel's own data in guest memory.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kuv/system/achievement_manager.h"
#include "kuv/system/xmodule.h"
#include "kuv/system/xobject.h"

namespace kuv {
class Runtime;
}
namespace kuv::memory {
class Memory;
}
namespace kuv::runtime {
class ExportResolver;
}
namespace kuv::thread {
class TimerQueue;
}

namespace kuv::system {

class XThread;

class KernelState final {
 public:
  static constexpr std::chrono::milliseconds kTerminateTimeout{2000};

  // Becomes the process's kernel_state() until destroyed. The runtime may
  // be null (tests).
  KernelState(Runtime* runtime, memory::Memory& memory, runtime::ExportResolver& export_resolver);
  // Guest threads must have ended; threads never started are ended here.
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  Runtime* runtime() const { return runtime_; }
  memory::Memory* memory() const { return memory_; }
  runtime::ExportResolver& export_resolver() const { return export_resolver_; }
  thread::TimerQueue& timer_queue() const { return *timer_queue_; }
  AchievementManager& achievement_manager() { return achievement_manager_; }

  std::uint32_t title_id() const;
  void set_title_id(std::uint32_t title_id);

  // Asks every guest thread to stop at its next kernel call, wakes those
  // waiting in the kernel, and waits up to `timeout` for all but the
  // calling one to end. Answers whether they did; threads created later
  // stop as soon as they start.
  bool TerminateTitle(std::chrono::milliseconds timeout = kTerminateTimeout);
  bool is_terminating() const;
  // Guest threads started or waiting to start that have not ended.
  std::size_t live_thread_count() const;

  void RegisterKernelModule(object_ref<XModule> module);
  // Null for a module nobody registered. Names compare without case.
  object_ref<XModule> GetKernelModule(std::string_view name) const;

  // Zeroed, committed, writable guest memory for kernel records, from the
  // top of the 0x90000000 range; 0 when there is no room.
  std::uint32_t AllocateKernelMemory(std::uint32_t size);
  void FreeKernelMemory(std::uint32_t address);

  // Guest handles of kernel objects; the table holds a reference each.
  std::uint32_t CreateHandle(object_ref<XObject> object);
  object_ref<XObject> LookupHandle(std::uint32_t handle) const;
  bool CloseHandle(std::uint32_t handle);

 private:
  friend class XThread;
  std::uint32_t AllocateThreadId();
  // Keeps the thread alive until it ended.
  void RegisterThread(XThread* thread);
  void UnregisterThread(XThread* thread);
  std::vector<object_ref<XThread>> LiveThreads() const;

  Runtime* runtime_ = nullptr;
  memory::Memory* memory_ = nullptr;
  runtime::ExportResolver& export_resolver_;
  std::unique_ptr<thread::TimerQueue> timer_queue_;
  AchievementManager achievement_manager_;

  mutable std::mutex mutex_;
  std::uint32_t title_id_ = 0;
  bool terminating_ = false;
  std::uint32_t next_thread_id_ = 1;
  std::vector<object_ref<XThread>> threads_;
  std::vector<object_ref<XModule>> modules_;
  std::uint32_t next_handle_ = 0xF8000004;
  std::map<std::uint32_t, object_ref<XObject>> handles_;
};

// The kernel state of the runtime set up last; null before any exists.
KernelState* kernel_state();

}  // namespace kuv::system
