#pragma once

// A guest thread: a host thread running translated code with a register
// context, a guest stack and a processor control block of its own.
//
// A guest thread ends when its entry returns (exit code: r3) or when a
// GuestThreadExit is thrown on it (exit code: the exception's). Host code
// stops the current guest thread by throwing GuestThreadExit: the kernel
// does so at its next call once the title is terminated, and so does the
// function resolver for a call of an untranslated address. The thread's
// entry catches it; everything between unwinds normally.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kuv/ppc/ppc_context.h"
#include "kuv/system/xobject.h"

namespace kuv::system {

class KernelState;

// Not a std::exception on purpose: host code that catches std::exception
// at its boundaries (overrides, worker loops) must let it pass.
class GuestThreadExit final {
 public:
  explicit GuestThreadExit(std::uint32_t exit_code) : exit_code_(exit_code) {}
  std::uint32_t exit_code() const { return exit_code_; }

 private:
  std::uint32_t exit_code_;
};

// Guest layout of the processor control block that r13 points to.
constexpr std::uint32_t kPcrTlsPointerOffset = 0x000;
constexpr std::uint32_t kPcrStackBaseOffset = 0x070;        // top of the stack (exclusive)
constexpr std::uint32_t kPcrStackLimitOffset = 0x074;       // lowest stack address
constexpr std::uint32_t kPcrCurrentThreadOffset = 0x100;    // guest address of the thread record
constexpr std::uint32_t kPcrProcessorNumberOffset = 0x10C;  // one byte
// The thread's guest data area: control block, thread record, TLS slots.
constexpr std::uint32_t kThreadRecordOffset = 0x1000;
constexpr std::uint32_t kThreadTlsOffset = 0x2000;
constexpr std::uint32_t kThreadDataSize = 0x3000;

constexpr std::uint32_t kDefaultGuestStackSize = 256 * 1024;
// Left above the initial r1: an entry may read its caller's frame.
constexpr std::uint32_t kStackTopReserve = 0x100;
// MXCSR with every exception masked, round to nearest, FTZ and DAZ clear.
constexpr std::uint32_t kDefaultFpControl = 0x1F80;

class XThread final : public XObject {
 public:
  using HostEntry = std::function<void(PPCContext& ctx, std::uint8_t* base)>;

  struct CreateParams {
    std::string name;
    std::uint32_t stack_size = kDefaultGuestStackSize;
    // The guest entry, found through the function table when the thread
    // starts; ignored when host_entry is set.
    std::uint32_t start_address = 0;
    HostEntry host_entry;
    std::uint32_t start_context = 0;   // r3 at entry
    std::uint32_t start_context2 = 0;  // r4 at entry
    // Bits 24 to 29 of the creation flags: the CPUs the title asked for (0:
    // any). Kept for diagnostics; the host schedules freely.
    std::uint32_t cpu_mask = 0;
  };

  // The thread is created suspended (suspend count 1). Null, with a log
  // line, when guest memory has no room for its stack or data area.
  static object_ref<XThread> Create(KernelState& kernel_state, CreateParams params);
  ~XThread() override;

  // The guest thread running on this host thread, or null.
  static XThread* GetCurrentThread();
  // Throws GuestThreadExit when the current guest thread was asked to stop.
  static void ExitIfStopRequested();

  // Lowers the suspend count; the thread starts when it reaches 0. Answers
  // kStatusSuccess, or a failure when the thread has ended or the host
  // refused a thread (the thread then counts as ended).
  std::uint32_t Resume(std::uint32_t* previous_count = nullptr);
  // Signalled once the thread has ended.
  std::uint32_t Wait(std::uint32_t wait_reason, std::uint32_t processor_mode, bool alertable,
                     const std::int64_t* timeout) override;

  // Host side: waits until the thread ended or the deadline passed;
  // answers whether it ended. Never throws.
  bool WaitForEnd(std::chrono::steady_clock::time_point deadline);

  // Asks the thread to stop at its next kernel call and wakes it from
  // kernel waits. A thread that never started ends at once.
  void RequestStop();
  bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }
  // Sleeps until `deadline` on the current guest thread; returns early,
  // answering false, when a stop is requested.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline);

  PPCContext* context() { return context_.get(); }
  std::uint32_t thread_id() const { return thread_id_; }
  const std::string& name() const { return name_; }
  std::uint32_t cpu_mask() const { return params_.cpu_mask; }
  // The guest's base priority; answers the previous one. Any thread.
  std::int32_t SetBasePriority(std::int32_t priority) { return base_priority_.exchange(priority); }
  std::int32_t base_priority() const { return base_priority_.load(); }
  // Guest addresses of the thread's memory, given back when it ends.
  std::uint32_t pcr_address() const { return data_address_; }
  std::uint32_t stack_base() const { return stack_address_ + stack_size_; }
  std::uint32_t stack_limit() const { return stack_address_; }
  bool has_ended() const;
  // Meaningful once the thread has ended.
  std::uint32_t exit_code() const;

 private:
  enum class State { kCreated, kRunning, kEnded };

  XThread(KernelState& kernel_state, CreateParams params);
  void Run();
  void End(std::uint32_t exit_code);
  void FreeGuestMemory();

  KernelState* kernel_state_ = nullptr;  // null once the thread has ended
  CreateParams params_;
  std::string name_;
  std::uint32_t thread_id_ = 0;
  std::unique_ptr<PPCContext> context_;
  std::uint32_t stack_address_ = 0;
  std::uint32_t stack_size_ = 0;
  std::uint32_t data_address_ = 0;
  bool guest_memory_freed_ = false;

  mutable std::mutex mutex_;
  std::condition_variable state_changed_;
  State state_ = State::kCreated;
  std::uint32_t suspend_count_ = 1;
  std::atomic<bool> stop_requested_{false};
  std::atomic<std::int32_t> base_priority_{0};
  std::uint32_t exit_code_ = 0;
  std::thread host_thread_;
};

}  // namespace kuv::system
