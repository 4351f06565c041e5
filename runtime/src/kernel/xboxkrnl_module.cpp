#include "kuv/kernel/xboxkrnl_module.h"

#include <atomic>
#include <chrono>

#include "kuv/byte_order.h"
#include "kuv/chrono/clock.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/timer_queue.h"

namespace kuv::kernel::xboxkrnl {
namespace {

constexpr auto kTimeStampPeriod = std::chrono::milliseconds(1);

// Guest threads read the fields while this writes them: one aligned store
// each, so that no reader sees half a value.
template <typename T>
void StoreField(std::uint8_t* bundle, std::uint32_t offset, T value) {
  std::atomic_ref<T>(*reinterpret_cast<T*>(bundle + offset)).store(ByteSwap(value), std::memory_order_relaxed);
}

}  // namespace

void UpdateTimeStampBundle(std::uint8_t* bundle) {
  StoreField<std::uint64_t>(bundle, kTimeStampInterruptTimeOffset, chrono::Clock::QueryGuestInterruptTime());
  StoreField<std::uint64_t>(bundle, kTimeStampSystemTimeOffset, chrono::Clock::QueryGuestSystemTime());
  StoreField<std::uint32_t>(bundle, kTimeStampTickCountOffset, chrono::Clock::QueryGuestUptimeMillis());
}

XboxkrnlModule::XboxkrnlModule(std::uint32_t timestamp_bundle,
                               std::weak_ptr<thread::TimerQueueWaitItem> timestamp_timer)
    : XModule(kModuleName), timestamp_bundle_(timestamp_bundle), timestamp_timer_(std::move(timestamp_timer)) {}

XboxkrnlModule::~XboxkrnlModule() {
  if (const auto timer = timestamp_timer_.lock()) timer->Disarm();
}

system::object_ref<XboxkrnlModule> XboxkrnlModule::Create(system::KernelState& kernel_state) {
  const std::uint32_t bundle = kernel_state.AllocateKernelMemory(kTimeStampBundleSize);
  if (!bundle) return {};
  // The bundle lives as long as the guest memory; the timer stops with the
  // kernel state, before the memory goes.
  std::uint8_t* host_bundle = kernel_state.memory()->TranslateVirtual(bundle);
  UpdateTimeStampBundle(host_bundle);
  const auto timer = kernel_state.timer_queue().CreatePeriodic(kTimeStampPeriod,
                                                               [host_bundle] { UpdateTimeStampBundle(host_bundle); });
  return system::object_ref<XboxkrnlModule>(new XboxkrnlModule(bundle, timer));
}

}  // namespace kuv::kernel::xboxkrnl
