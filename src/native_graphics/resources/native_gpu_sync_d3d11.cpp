// The Direct3D 11 constructors of the completion queue, the signal queue and
// the GPU timer: each checks the context and wraps it in event or timer
// queries. Windows only.

#include <d3d11.h>

#include <memory>
#include <stdexcept>

#include "native_graphics/resources/native_completion_queue.h"
#include "native_graphics/resources/native_d3d11_event_queries.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "native_graphics/resources/native_signal_queue.h"

namespace qel::native {

// The context must be the device's immediate one, because Direct3D 11 does not read query data on
// a deferred context. A refusal is a std::runtime_error here but a std::invalid_argument in the
// signal queue and the timer, so a handler for one type does not catch the other.
NativeCompletionQueue NativeCompletionQueue::ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context,
                                                                std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity || !IsImmediateContextOf(device, context)) {
    throw std::runtime_error("invalid native completion queue context/capacity");
  }
  return ConstructOnEvents(std::make_unique<NativeD3D11EventQueries>(device, context), capacity);
}

// The checks run before the query wrapper is created, and the queue then takes ownership of that
// wrapper.
NativeSignalQueue NativeSignalQueue::ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context,
                                                        std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity || !IsImmediateContextOf(device, context)) {
    throw std::invalid_argument("invalid native signal context/capacity");
  }
  return ConstructOnEvents(std::make_unique<NativeD3D11EventQueries>(device, context), capacity);
}

// Asks for the largest capacity the check accepts; a refused context still throws from here rather
// than giving null.
std::unique_ptr<NativeSignalQueue> MakeNativeSignalQueueOnContext(ID3D11Device* device, ID3D11DeviceContext* context) {
  return std::make_unique<NativeSignalQueue>(
      NativeSignalQueue::ConstructOnContext(device, context, NativeSignalQueue::kMaxCapacity));
}

// A timer built this way holds timer queries, so its spans take the query path and not the
// back-end path.
NativeGpuTimer NativeGpuTimer::ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context,
                                                  std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity || !IsImmediateContextOf(device, context)) {
    throw std::invalid_argument("invalid native GPU timer context/capacity");
  }
  return ConstructOnQueries(std::make_unique<NativeD3D11TimerQueries>(device, context), capacity);
}

}  // namespace qel::native
