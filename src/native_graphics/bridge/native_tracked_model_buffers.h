#pragma once

// Stand-in for the tracked model buffers: guest buffers whose native
// objects the model hooks keep, by the guest address of the buffer record,
// each over a physical range and with its own range index. Guarded by the
// bridge mutex.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "native_graphics/bridge/native_write_range_index.h"

namespace qel::native {

struct NativeWriteSubscriptionHub;

struct NativeTrackedModelBuffer {
  std::uint32_t start = 0;  // physical
  std::uint32_t length = 0;
  bool active = true;
  bool index = false;  // an index buffer, else a vertex buffer
  std::uint64_t owner = 0;  // a new value each time the key is tracked again
  std::uint64_t version = 0;
  std::array<std::shared_ptr<void>, 4> native_objects;
};

class NativeTrackedModelBuffers final {
 public:
  void Track(std::uint32_t key, std::uint32_t start, std::uint32_t length, bool active = true, bool index = false);
  bool Forget(std::uint32_t key);
  const NativeTrackedModelBuffer* Find(std::uint32_t key) const;
  // The buffer of `key` when it is active and still tracked as `owner`.
  NativeTrackedModelBuffer* FindActive(std::uint32_t key, std::uint64_t owner);
  // Version + 1 and the native objects released; false for an unknown key.
  bool Invalidate(std::uint32_t key);

  template <class Add>
  void ForEachIndexed(Add&& add) const {
    for (const auto& [key, buffer] : buffers_) {
      if (buffer.active) add(key, buffer.start, buffer.length, buffer.owner);
    }
  }
  const std::map<std::uint32_t, NativeTrackedModelBuffer>& buffers() const { return buffers_; }

  NativeWriteRangeIndex index;
  // The hub whose subscriptions a buffer update bumps; none in tests that
  // need none.
  NativeWriteSubscriptionHub* hub = nullptr;

 private:
  std::map<std::uint32_t, NativeTrackedModelBuffer> buffers_;
  std::uint64_t next_owner_ = 1;
};

// The process's set, made on first use.
NativeTrackedModelBuffers& TrackedModelBuffers();

// True when the tracked-buffer index may be searched.
bool RefreshTrackedBufferIndex(NativeTrackedModelBuffers& buffers);

}  // namespace qel::native
