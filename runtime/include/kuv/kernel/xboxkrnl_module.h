#pragma once

// The guest kernel module "xboxkrnl.exe": its export ordinals and the
// timestamp bundle that titles read as their clock.

#include <cstdint>
#include <memory>
#include <string_view>

#include "kuv/system/xmodule.h"

namespace kuv::system {
class KernelState;
}
namespace kuv::thread {
class TimerQueueWaitItem;
}

namespace kuv::kernel::xboxkrnl {

inline constexpr std::string_view kModuleName = "xboxkrnl.exe";

inline constexpr std::uint32_t kOrdinalDbgPrint = 3;
inline constexpr std::uint32_t kOrdinalExCreateThread = 13;
inline constexpr std::uint32_t kOrdinalExTerminateThread = 14;
inline constexpr std::uint32_t kOrdinalKeDelayExecutionThread = 90;
inline constexpr std::uint32_t kOrdinalKeQueryPerformanceCounter = 140;
inline constexpr std::uint32_t kOrdinalKeQueryPerformanceFrequency = 141;
inline constexpr std::uint32_t kOrdinalKeSetEvent = 145;
inline constexpr std::uint32_t kOrdinalKeSetBasePriorityThread = 147;
inline constexpr std::uint32_t kOrdinalKeTimeStampBundle = 173;
inline constexpr std::uint32_t kOrdinalKeUnlockL2 = 167;
inline constexpr std::uint32_t kOrdinalKfAcquireSpinLock = 158;
inline constexpr std::uint32_t kOrdinalKfReleaseSpinLock = 180;
inline constexpr std::uint32_t kOrdinalNtAllocateVirtualMemory = 204;
inline constexpr std::uint32_t kOrdinalNtClose = 187;
inline constexpr std::uint32_t kOrdinalNtFreeVirtualMemory = 220;
inline constexpr std::uint32_t kOrdinalNtOpenFile = 202;
inline constexpr std::uint32_t kOrdinalNtReadFile = 218;
inline constexpr std::uint32_t kOrdinalRtlFillMemoryUlong = 283;
inline constexpr std::uint32_t kOrdinalNtResumeThread = 224;
inline constexpr std::uint32_t kOrdinalNtWaitForSingleObjectEx = 239;

// A guest kernel event (KEVENT, 16 bytes, big-endian): type byte at 0, the
// signal state (s32) at 4, the wait list at 8.
inline constexpr std::uint32_t kKernelEventSize = 16;
inline constexpr std::uint32_t kKernelEventSignalStateOffset = 4;

// KeTimeStampBundle, big-endian: interrupt time and system time (100 ns
// units), then the millisecond tick count.
inline constexpr std::uint32_t kTimeStampBundleSize = 24;
inline constexpr std::uint32_t kTimeStampInterruptTimeOffset = 0;
inline constexpr std::uint32_t kTimeStampSystemTimeOffset = 8;
inline constexpr std::uint32_t kTimeStampTickCountOffset = 16;

// Writes the current guest times into a bundle (host pointer), one aligned
// store a field: guest threads read it without a lock.
void UpdateTimeStampBundle(std::uint8_t* bundle);

class XboxkrnlModule final : public system::XModule {
 public:
  // Allocates and fills the timestamp bundle and arms the kernel's 1 ms
  // timer that keeps it current. Null when guest memory has no room.
  static system::object_ref<XboxkrnlModule> Create(system::KernelState& kernel_state);
  ~XboxkrnlModule() override;

  std::uint32_t timestamp_bundle() const { return timestamp_bundle_; }
  // The kernel's timer for the bundle; a program with a timer of its own
  // disarms it.
  const std::weak_ptr<thread::TimerQueueWaitItem>& timestamp_timer() const { return timestamp_timer_; }

 private:
  XboxkrnlModule(std::uint32_t timestamp_bundle, std::weak_ptr<thread::TimerQueueWaitItem> timestamp_timer);

  std::uint32_t timestamp_bundle_ = 0;
  std::weak_ptr<thread::TimerQueueWaitItem> timestamp_timer_;
};

}  // namespace kuv::kernel::xboxkrnl
