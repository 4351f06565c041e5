#pragma once

// Storage of effect draws kept per thread for the next build: a draw of
// 65,536 particles holds ~25 MB of vertex and encoded bytes, and memory
// the allocator has just handed back to the system costs a page fault per
// 4 KiB when it is touched again. A frame's draws are given back once the
// frame is recorded; builders and the encoding take from here first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/effects/native_effect_draw.h"

namespace qel::native {

template <typename T>
class NativeEffectBufferPool final {
 public:
  // Spare buffers kept, and the bytes they may hold in all.
  static constexpr std::size_t kMaxBuffers = 256;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  // An empty vector with room for at least `capacity` elements.
  std::vector<T> Take(std::size_t capacity) {
    std::vector<T> out;
    for (std::size_t i = spare_.size(); i-- > 0;) {
      if (spare_[i].capacity() >= capacity) {
        out.swap(spare_[i]);
        spare_[i].swap(spare_.back());
        spare_.pop_back();
        bytes_ -= out.capacity() * sizeof(T);
        break;
      }
    }
    out.reserve(capacity);
    return out;
  }
  void Give(std::vector<T>& buffer) {
    const std::size_t size = buffer.capacity() * sizeof(T);
    if (size == 0 || spare_.size() == kMaxBuffers || bytes_ + size > kMaxBytes) {
      std::vector<T>().swap(buffer);
      return;
    }
    buffer.clear();
    bytes_ += size;
    spare_.emplace_back().swap(buffer);
  }

 private:
  std::vector<std::vector<T>> spare_;
  std::size_t bytes_ = 0;
};

template <typename T>
NativeEffectBufferPool<T>& ThisThreadEffectBuffers() {
  static kuv::thread::ThreadSlot<NativeEffectBufferPool<T>> pool;
  return pool.Get();
}

// Gives the draws' vertex arrays and encoded buffers to this thread's
// pools; the draws are left empty.
inline void RecycleNativeEffectDraws(std::vector<NativeEffectDraw>& draws) {
  for (NativeEffectDraw& draw : draws) {
    ThisThreadEffectBuffers<NativeEffectParticle>().Give(draw.particles);
    ThisThreadEffectBuffers<NativeEffectParticleVertex>().Give(draw.quadVertices);
    ThisThreadEffectBuffers<NativeEffectRibbonVertex>().Give(draw.ribbonVertices);
    ThisThreadEffectBuffers<NativeEffectWireVertex>().Give(draw.elements);
    for (std::vector<std::uint8_t>& bytes : draw.encodedCalls) ThisThreadEffectBuffers<std::uint8_t>().Give(bytes);
    draw.encodedCalls.clear();
  }
}

}  // namespace qel::native
