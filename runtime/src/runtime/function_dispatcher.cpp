#include "kuv/runtime/function_dispatcher.h"

#include <algorithm>
#include <chrono>

#include "kuv/memory/memory.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"

namespace kuv::runtime {
namespace {

constexpr std::size_t kMaxArguments = 8;
// The idle thread looks at its stop request this often.
constexpr auto kIdlePollInterval = std::chrono::milliseconds(20);

}  // namespace

FunctionDispatcher::FunctionDispatcher(system::KernelState& kernel_state) : kernel_state_(kernel_state) {}

FunctionDispatcher::~FunctionDispatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The thread leaves Serve within one poll interval unless a guest call
  // is still running; the runtime terminates the title before this.
  while (thread_ && !thread_->WaitForEnd(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
  }
}

std::optional<std::uint64_t> FunctionDispatcher::Execute(std::uint32_t guest_address,
                                                         std::initializer_list<std::uint64_t> args) {
  std::lock_guard call_lock(call_mutex_);
  Call call;
  call.guest_address = guest_address;
  call.args.assign(args.begin(), args.begin() + std::min(args.size(), kMaxArguments));

  std::unique_lock lock(mutex_);
  if (stopping_ || kernel_state_.is_terminating()) return std::nullopt;
  if (!thread_ || thread_->has_ended()) {
    system::XThread::CreateParams params;
    params.name = "function dispatcher";
    params.host_entry = [this](PPCContext&, std::uint8_t*) { Serve(*system::XThread::GetCurrentThread()); };
    thread_ = system::XThread::Create(kernel_state_, std::move(params));
    if (!thread_) return std::nullopt;
    thread_->Resume();
  }
  pending_ = &call;
  changed_.notify_all();
  const system::object_ref<system::XThread> thread = thread_;
  while (!call.done) {
    if (thread->has_ended()) break;
    changed_.wait_for(lock, kIdlePollInterval);
  }
  pending_ = nullptr;
  return call.result;
}

void FunctionDispatcher::Serve(system::XThread& thread) {
  PPCContext& ctx = *thread.context();
  const PPCContext initial = ctx;
  std::uint8_t* const base = kernel_state_.memory()->virtual_membase();
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!pending_ || pending_->done) {
      if (stopping_ || thread.stop_requested()) return;
      changed_.wait_for(lock, kIdlePollInterval);
    }
    Call& call = *pending_;
    lock.unlock();

    ctx = initial;
    PPCRegister* const registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
    for (std::size_t i = 0; i < call.args.size(); ++i) registers[i]->u64 = call.args[i];
    ctx.ctr = call.guest_address;
    ctx.indirect_call_target = call.guest_address;
    // A GuestThreadExit ends this thread and leaves the call without result.
    ResolveIndirectFunction(call.guest_address)(ctx, base);

    lock.lock();
    call.result = ctx.r3.u64;
    call.done = true;
    changed_.notify_all();
  }
}

}  // namespace kuv::runtime
