/*
 * Splits an index range into contiguous slices, runs the first on the calling thread and queues
 * the others on a worker pool, then joins them. The slice count follows from the pool's threads
 * and the number of items, so a pool without threads or a short range runs wholly on the caller.
 * The shared pool is built once, sized from an option or from the core count.
 */
#include "native_graphics/hooks/frame/native_preload_slices.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <thread>

#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_worker_pool.h"

namespace qel::native {

std::uint64_t NativeSliceCount(std::uint64_t worker_count, std::uint64_t count) {
  // With 3 workers and 100 items this is min(4, 17, 3) = 3; below 64 items it is 1.
  return std::min({worker_count + 1, kNativeSliceLimit, std::max<std::uint64_t>(1, count / kNativeSliceMinimum)});
}

void RunNativeSlices(NativeWorkerPool& workers, std::uint64_t count,
                     const std::function<void(std::uint64_t, std::uint64_t)>& body) {
  const std::uint64_t slices = NativeSliceCount(workers.ThreadCount(), count);
  if (slices <= 1) {
    body(0, count);
    return;
  }
  // Rounded up so that the slices cover the whole range: 100 items in 3 slices give a size of 34
  // and the ranges 0-34, 34-68 and 68-100.
  const std::uint64_t size = (count + slices - 1) / slices;
  std::array<std::uint64_t, kNativeSliceLimit - 1> jobs{};
  std::size_t queued = 0;
  for (std::uint64_t i = 1; i < slices; ++i) {
    const std::uint64_t begin = std::min(i * size, count);
    const std::uint64_t end = std::min(begin + size, count);
    if (begin < end) jobs[queued++] = workers.Enqueue([&body, begin, end] { body(begin, end); });
  }
  // The workers' slices reference `body` and the caller's results, so they
  // are joined before any error of this thread's slice leaves.
  std::exception_ptr failure;
  try {
    body(0, std::min(size, count));
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::size_t i = 0; i < queued; ++i) workers.WaitFor(jobs[i]);
  if (failure) std::rethrow_exception(failure);
}

unsigned NativePreloadWorkerCount(std::int32_t option, unsigned hardware_concurrency) {
  if (option < 0) return hardware_concurrency >= 8 ? 3 : hardware_concurrency >= 4 ? 1 : 0;
  return std::min(static_cast<unsigned>(option), kNativePreloadWorkerLimit);
}

NativeWorkerPool& NativePreloadWorkers() {
  static const std::unique_ptr<NativeWorkerPool> workers = std::make_unique<NativeWorkerPool>(
      NativePreloadWorkerCount(FLAGS_qel_native_preload_workers_storage_(), std::thread::hardware_concurrency()));
  return *workers;
}

}  // namespace qel::native
