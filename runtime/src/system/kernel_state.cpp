/*
 * Holds the state that guest threads and kernel calls share: the handle table, the kernel modules,
 * the list of live threads, the title id and the timer queue. One mutex guards the tables, and
 * methods copy or move references out under it so that waiting and destruction happen after it is
 * released. Threads add themselves through XThread::Create and leave through XThread::End, while
 * TerminateTitle and the destructor ask those still listed to stop.
 */
#include "kuv/system/kernel_state.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <spdlog/logger.h>

#include "kuv/chrono/clock.h"
#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/system/xthread.h"
#include "kuv/thread/timer_queue.h"

namespace kuv::system {
namespace {

// The release store in the constructor pairs with the acquire load in kernel_state(), so a thread
// that sees the pointer also sees the members set before it.
std::atomic<KernelState*> g_kernel_state{nullptr};

// Kernel records live at the top of the second image range, away from the
// title's image and its function table.
constexpr std::uint32_t kKernelMemoryHeap = 0x90000000;
constexpr std::uint32_t kHandleStep = 4;

// The four-iterator form of std::equal makes names of different length unequal. The unsigned char
// parameters matter because std::tolower is undefined for negative values.
bool SameModuleName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

KernelState* kernel_state() { return g_kernel_state.load(std::memory_order_acquire); }

KernelState::KernelState(Runtime* runtime, memory::Memory& memory, runtime::ExportResolver& export_resolver)
    : runtime_(runtime),
      memory_(&memory),
      export_resolver_(export_resolver),
      timer_queue_(std::make_unique<thread::TimerQueue>()) {
  // Starts the guest clock if nothing did yet.
  chrono::Clock::QueryGuestUptimeMillis();
  g_kernel_state.store(this, std::memory_order_release);
}

KernelState::~KernelState() {
  // Works on a copy of the list: RequestStop ends a thread that never started at once, which calls
  // UnregisterThread and so needs mutex_ and changes threads_.
  for (const auto& thread : LiveThreads()) thread->RequestStop();
  if (const std::size_t running = live_thread_count()) {
    GetLogger("cpu")->error("kernel state destroyed with {} guest threads still running", running);
  }
  // Joins the timer worker, so no timer callback runs while the objects below are let go.
  timer_queue_.reset();
  // Swapped out under the lock but destroyed when this function returns, so object destructors run
  // without mutex_ and after the global pointer is cleared.
  std::map<std::uint32_t, object_ref<XObject>> handles;
  std::vector<object_ref<XModule>> modules;
  {
    std::lock_guard lock(mutex_);
    handles.swap(handles_);
    modules.swap(modules_);
  }
  KernelState* self = this;
  // Clears the pointer only if it still names this instance; a newer kernel state stays published.
  g_kernel_state.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

std::uint32_t KernelState::title_id() const {
  std::lock_guard lock(mutex_);
  return title_id_;
}

void KernelState::set_title_id(std::uint32_t title_id) {
  std::lock_guard lock(mutex_);
  title_id_ = title_id;
}

// Sets the flag before listing threads, because XThread::Create reads it and marks later threads
// to stop. The flag is not reset here.
bool KernelState::TerminateTitle(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    terminating_ = true;
  }
  const auto threads = LiveThreads();
  if (threads.empty()) return true;
  const auto logger = GetLogger("cpu");
  logger->info("terminating the title: stopping {} guest threads", threads.size());
  for (const auto& thread : threads) thread->RequestStop();

  // One deadline covers all the threads: with a timeout of 1000 ms, five stuck threads cost about
  // one second in total, not five.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const XThread* const caller = XThread::GetCurrentThread();
  std::size_t still_running = 0;
  for (const auto& thread : threads) {
    // A guest thread calling this cannot wait for its own end, so it is skipped and not counted as
    // still running.
    if (thread.get() != caller && !thread->WaitForEnd(deadline)) ++still_running;
  }
  if (still_running) {
    logger->warn("{} guest threads did not stop within {} ms", still_running, timeout.count());
  }
  return still_running == 0;
}

bool KernelState::is_terminating() const {
  std::lock_guard lock(mutex_);
  return terminating_;
}

std::size_t KernelState::live_thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void KernelState::RegisterKernelModule(object_ref<XModule> module) {
  if (!module) return;
  std::lock_guard lock(mutex_);
  modules_.push_back(std::move(module));
}

object_ref<XModule> KernelState::GetKernelModule(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& module : modules_) {
    if (SameModuleName(module->name(), name)) return module;
  }
  return {};
}

// Returns 0 for a zero size, a missing heap or a failed allocation, so callers test the address
// against 0.
std::uint32_t KernelState::AllocateKernelMemory(std::uint32_t size) {
  memory::BaseHeap* heap = memory_->LookupHeap(kKernelMemoryHeap);
  if (!heap || size == 0) return 0;
  const auto address = heap->Alloc(size, 0, memory::kMemoryAllocationReserve | memory::kMemoryAllocationCommit,
                                   memory::kMemoryProtectRead | memory::kMemoryProtectWrite, true);
  return address.value_or(0);
}

void KernelState::FreeKernelMemory(std::uint32_t address) {
  if (memory::BaseHeap* heap = memory_->LookupHeap(address)) heap->Release(address);
}

std::uint32_t KernelState::CreateHandle(object_ref<XObject> object) {
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  const std::uint32_t handle = next_handle_;
  // Handles are not reused after CloseHandle; successive ones differ by 4.
  next_handle_ += kHandleStep;
  handles_.emplace(handle, std::move(object));
  return handle;
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
object_ref<XObject> KernelState::LookupHandle(std::uint32_t handle) const {
  std::lock_guard lock(mutex_);
  const auto found = handles_.find(handle);
  return found == handles_.end() ? object_ref<XObject>() : found->second;
}

bool KernelState::CloseHandle(std::uint32_t handle) {
  object_ref<XObject> object;
  {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    object = std::move(found->second);
    handles_.erase(found);
  }
  // The last reference may go here, outside the lock.
  return true;
}

std::uint32_t KernelState::AllocateThreadId() {
  std::lock_guard lock(mutex_);
  return next_thread_id_++;
}

// The list owns a reference of its own, which UnregisterThread gives back.
void KernelState::RegisterThread(XThread* thread) {
  std::lock_guard lock(mutex_);
  threads_.push_back(retain_object(thread));
}

void KernelState::UnregisterThread(XThread* thread) {
  // Declared outside the locked block so that, if this is the last reference, the thread's
  // destructor runs without mutex_.
  object_ref<XThread> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(threads_.begin(), threads_.end(), [thread](const auto& t) { return t.get() == thread; });
    if (found == threads_.end()) return;
    removed = std::move(*found);
    threads_.erase(found);
  }
}

std::vector<object_ref<XThread>> KernelState::LiveThreads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

}  // namespace kuv::system
