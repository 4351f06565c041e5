/*
 * Runs each guest thread on a host thread of its own, with a guest stack, a per-thread data block
 * and a register context. Create allocates and registers the thread, Resume starts it once the
 * suspend count reaches zero, and Run calls the guest entry and finishes through End. Stopping is
 * cooperative: RequestStop sets a flag, and waits or explicit checks turn it into a
 * GuestThreadExit exception that unwinds to Run. The thread's mutex guards its state, suspend
 * count and exit code, and its condition variable announces both a stop request and the end.
 */
#include "kuv/system/xthread.h"

#include <xmmintrin.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <spdlog/logger.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime/function_table.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "wait_deadline.h"

namespace kuv::system {
namespace {

// Stays null on host threads that run no guest code; the static checks and Wait rely on that to
// tell the two apart.
thread_local XThread* t_current_thread = nullptr;

// Stacks come from the top of the 64 KiB-page heap, below the device window.
constexpr std::uint32_t kStackRangeLow = 0x70000000;
constexpr std::uint32_t kStackRangeHigh = 0x7EFFFFFF;
constexpr std::uint32_t kStackGranularity = 0x10000;

// A guest thread waiting on another object looks at its own stop request
// this often; sleeps of its own wake at once.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

}  // namespace

XThread::XThread(KernelState& kernel_state, CreateParams params)
    : kernel_state_(&kernel_state),
      params_(std::move(params)),
      name_(params_.name),
      thread_id_(kernel_state.AllocateThreadId()),
      context_(std::make_unique<PPCContext>()) {
  memory::Memory& memory = *kernel_state.memory();
  // Rounds up to whole 64 KiB units with one unit as the minimum: 0x14000 becomes 0x20000, and 0
  // becomes 0x10000.
  const std::uint32_t stack_size =
      (std::max(params_.stack_size, kStackGranularity) + kStackGranularity - 1) & ~(kStackGranularity - 1);
  if (memory::BaseHeap* heap = memory.LookupHeap(kStackRangeLow)) {
    if (auto stack = heap->AllocRange(kStackRangeLow, kStackRangeHigh, stack_size, 0,
                                      memory::kMemoryAllocationReserve | memory::kMemoryAllocationCommit,
                                      memory::kMemoryProtectRead | memory::kMemoryProtectWrite, true)) {
      stack_address_ = *stack;
      stack_size_ = stack_size;
    }
  }
  data_address_ = kernel_state.AllocateKernelMemory(kThreadDataSize);
  // Failure shows only as a zero address, which Create checks before anyone else sees the object.
  if (!stack_address_ || !data_address_) return;

  std::uint8_t* pcr = memory.TranslateVirtual(data_address_);
  StoreBE32(pcr + kPcrTlsPointerOffset, data_address_ + kThreadTlsOffset);
  StoreBE32(pcr + kPcrStackBaseOffset, stack_base());
  StoreBE32(pcr + kPcrStackLimitOffset, stack_limit());
  StoreBE32(pcr + kPcrCurrentThreadOffset, data_address_ + kThreadRecordOffset);
  pcr[kPcrProcessorNumberOffset] = 0;

  PPCContext& ctx = *context_;
  // Follows the PowerPC calling convention: r1 is the stack pointer, starting below the top
  // because stacks grow down, and r3 and r4 carry the first two arguments. r13 points at the
  // thread's data block.
  ctx.r1.u64 = stack_base() - kStackTopReserve;
  ctx.r13.u64 = data_address_;
  ctx.r3.u64 = params_.start_context;
  ctx.r4.u64 = params_.start_context2;
  ctx.fpscr = kDefaultFpControl;
}

object_ref<XThread> XThread::Create(KernelState& kernel_state, CreateParams params) {
  object_ref<XThread> thread(new XThread(kernel_state, std::move(params)));
  if (!thread->stack_address_ || !thread->data_address_) {
    GetLogger("cpu")->error("no guest memory for the stack and data of thread '{}'", thread->name_);
    // One of the two allocations may have succeeded, and it is given back here while kernel_state_
    // is still set.
    thread->FreeGuestMemory();
    std::lock_guard lock(thread->mutex_);
    thread->kernel_state_ = nullptr;
    thread->state_ = State::kEnded;
    return {};
  }
  // A thread created during termination is still registered, but Run will skip its guest code.
  if (kernel_state.is_terminating()) thread->stop_requested_.store(true, std::memory_order_release);
  kernel_state.RegisterThread(thread.get());
  return thread;
}

// Destroying a joinable std::thread terminates the process, and a thread cannot join itself, so
// each case needs its own way out.
XThread::~XThread() {
  if (!host_thread_.joinable()) return;
  // The last reference may go on the thread itself, as its final act.
  if (host_thread_.get_id() == std::this_thread::get_id()) {
    host_thread_.detach();
  } else {
    host_thread_.join();
  }
}

XThread* XThread::GetCurrentThread() { return t_current_thread; }

// Does nothing on a host thread without a guest thread. Elsewhere the exception has to reach Run,
// so frames in between must not swallow it.
void XThread::ExitIfStopRequested() {
  if (t_current_thread && t_current_thread->stop_requested()) throw GuestThreadExit(kStatusThreadIsTerminating);
}

std::uint32_t XThread::Resume(std::uint32_t* previous_count) {
  std::unique_lock lock(mutex_);
  if (previous_count) *previous_count = suspend_count_;
  if (state_ == State::kEnded) return kStatusUnsuccessful;
  // Only the step from 1 to 0 starts the thread: with a count of 2, the first call reports 2 and
  // leaves 1, the second reports 1 and starts it.
  if (suspend_count_ == 0 || --suspend_count_ > 0 || state_ != State::kCreated) return kStatusSuccess;
  state_ = State::kRunning;
  // The host thread's own reference, given back as its last act.
  Retain();
  try {
    // mutex_ stays held until host_thread_ is assigned. The new thread needs it in End, so it
    // cannot drop its reference, and perhaps destroy this object, before then.
    host_thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    // End locks mutex_ itself, so it must be free by now.
    lock.unlock();
    GetLogger("cpu")->error("no host thread for guest thread '{}': {}", name_, error.what());
    End(kStatusUnsuccessful);
    Release();
    return kStatusUnsuccessful;
  }
  return kStatusSuccess;
}

void XThread::Run() {
  t_current_thread = this;
  PPCContext& ctx = *context_;
  // The floating-point control register belongs to the host thread, so the guest's setting is
  // loaded before guest code runs.
  _mm_setcsr(ctx.fpscr);
  // This value stands if a stop was requested before the guest entry was called.
  std::uint32_t exit_code = kStatusThreadIsTerminating;
  if (!stop_requested()) {
    try {
      std::uint8_t* base = kernel_state_->memory()->virtual_membase();
      if (params_.host_entry) {
        params_.host_entry(ctx, base);
      } else {
        ctx.ctr = params_.start_address;
        ctx.indirect_call_target = params_.start_address;
        runtime::ResolveIndirectFunction(params_.start_address)(ctx, base);
      }
      // A guest function returns its result in r3, which becomes the exit code on a normal return.
      exit_code = ctx.r3.u32;
    } catch (const GuestThreadExit& exit) {
      exit_code = exit.exit_code();
    } catch (const std::exception& error) {
      GetLogger("cpu")->error("guest thread '{}' ({}) ended by an exception: {}", name_, thread_id_, error.what());
      exit_code = kStatusUnsuccessful;
    } catch (...) {
      GetLogger("cpu")->error("guest thread '{}' ({}) ended by an unknown exception", name_, thread_id_);
      exit_code = kStatusUnsuccessful;
    }
  }
  t_current_thread = nullptr;
  End(exit_code);
  // May delete this object, so nothing may touch a member afterwards.
  Release();
}

// Unregistering drops the kernel's reference, so the caller must hold one of its own throughout.
void XThread::End(std::uint32_t exit_code) {
  // Everything that touches the kernel goes before the thread counts as
  // ended: a waiter may tear the runtime down right after.
  FreeGuestMemory();
  KernelState* kernel_state = kernel_state_;
  if (kernel_state) kernel_state->UnregisterThread(this);
  {
    std::lock_guard lock(mutex_);
    kernel_state_ = nullptr;
    exit_code_ = exit_code;
    state_ = State::kEnded;
  }
  state_changed_.notify_all();
}

void XThread::FreeGuestMemory() {
  // The addresses stay readable for the thread's owners.
  if (!kernel_state_ || guest_memory_freed_) return;
  guest_memory_freed_ = true;
  if (stack_address_) {
    if (memory::BaseHeap* heap = kernel_state_->memory()->LookupHeap(stack_address_)) heap->Release(stack_address_);
  }
  if (data_address_) kernel_state_->FreeKernelMemory(data_address_);
}

void XThread::RequestStop() {
  stop_requested_.store(true, std::memory_order_release);
  bool never_started = false;
  {
    // Taking mutex_ after setting the flag also prevents a lost wake-up: a sleeper that saw the
    // flag unset is waiting by the time the lock is free, so the notify reaches it.
    std::lock_guard lock(mutex_);
    if (state_ == State::kCreated) {
      // Resume no longer starts it.
      state_ = State::kRunning;
      never_started = true;
    }
  }
  state_changed_.notify_all();
  // No host thread exists to run End in this case, so the caller does it.
  if (never_started) End(kStatusThreadIsTerminating);
}

// Returns false if a stop was requested, even when the deadline has also passed.
bool XThread::SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Some hosts wake a little early; the guest asked for at least this.
  while (!stop_requested() && std::chrono::steady_clock::now() < deadline) state_changed_.wait_until(lock, deadline);
  return !stop_requested();
}

std::uint32_t XThread::Wait(std::uint32_t, std::uint32_t, bool, const std::int64_t* timeout) {
  const auto deadline = detail::DeadlineOf(timeout);
  XThread* const waiter = GetCurrentThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before the deadline, so a zero timeout works as a poll and still reports success for
    // an ended thread.
    if (state_ == State::kEnded) return kStatusSuccess;
    if (waiter && waiter->stop_requested()) {
      lock.unlock();
      throw GuestThreadExit(kStatusThreadIsTerminating);
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return kStatusTimeout;
    if (!waiter && !deadline) {
      state_changed_.wait(lock);
    } else {
      auto until = deadline.value_or(std::chrono::steady_clock::time_point::max());
      // RequestStop notifies the waiter's own condition variable, not this thread's, so the wait
      // is cut into slices of at most 20 ms to notice it.
      if (waiter) until = std::min(until, now + kStopPollInterval);
      state_changed_.wait_until(lock, until);
    }
  }
}

bool XThread::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return state_changed_.wait_until(lock, deadline, [this] { return state_ == State::kEnded; });
}

bool XThread::has_ended() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kEnded;
}

std::uint32_t XThread::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace kuv::system
