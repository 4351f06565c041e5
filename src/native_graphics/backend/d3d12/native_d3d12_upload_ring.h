#pragma once

// Fence-retired ring bookkeeping shared by the upload buffer slices and the
// shader-visible descriptor slices. It owns no memory: positions grow without
// wrapping and the caller takes position modulo capacity.

#include "native_graphics/backend/native_spin_lock.h"

#include <array>
#include <cstdint>

namespace qel::native {

enum class NativeRingStatus : std::uint32_t { Ok = 0, Full = 1, TooLarge = 2 };

struct NativeRingAllocation {
  NativeRingStatus status = NativeRingStatus::Ok;
  std::uint64_t position = 0;  // 0 unless Ok
};

// Every operation takes the ring's own lock: another recorder's thread may
// retire this ring while its owner allocates. The owner allocates per draw,
// so the lock is a user-space one, and each ring has cache lines of its own
// (the rings of several workers' recorders sit side by side).
class alignas(64) NativeUploadRing final {
 public:
  static constexpr std::uint32_t kMaxFramesInFlight = 16;

  // Throws std::runtime_error "upload ring capacity must be non-zero".
  explicit NativeUploadRing(std::uint64_t capacity);
  // Movable so rings can live in a vector; moving a ring that another thread
  // is using is not allowed.
  NativeUploadRing(NativeUploadRing&& other) noexcept;
  NativeUploadRing& operator=(NativeUploadRing&& other) noexcept;
  NativeUploadRing(const NativeUploadRing&) = delete;
  NativeUploadRing& operator=(const NativeUploadRing&) = delete;

  // Throws "upload ring alignment must be a power of two" (also for size 0).
  NativeRingAllocation Allocate(std::uint64_t size, std::uint64_t alignment);

  // Throw "upload ring frame already open", "upload ring has more frames in
  // flight than it can track", "upload ring fence values must increase".
  void OpenFrame(std::uint64_t fence_value);
  // Throws "upload ring has no open frame".
  void CloseFrame();
  // Reclaims the space of every closed frame whose fence value is <= completed.
  void Retire(std::uint64_t completed_fence_value);

  std::uint64_t Capacity() const;
  std::uint64_t Head() const;
  std::uint64_t Tail() const;
  std::uint64_t HighWater() const;
  std::uint64_t FullCount() const;
  std::uint64_t AllocationCount() const;
  std::uint64_t LastFence() const;
  bool FrameOpen() const;
  std::uint32_t FramesInFlight() const;

 private:
  struct FrameMark {
    std::uint64_t fence_value = 0;
    std::uint64_t head = 0;
  };

  void TakeFieldsFrom(const NativeUploadRing& other);

  mutable NativeSpinLock mutex_;
  std::uint64_t capacity_ = 0;
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t high_water_ = 0;
  std::uint64_t full_count_ = 0;
  std::uint64_t allocation_count_ = 0;
  std::uint64_t last_fence_ = 0;
  std::uint64_t open_fence_ = 0;
  bool open_ = false;
  std::array<FrameMark, kMaxFramesInFlight> history_{};
  std::uint32_t history_start_ = 0;
  std::uint32_t history_count_ = 0;
};

}  // namespace qel::native
