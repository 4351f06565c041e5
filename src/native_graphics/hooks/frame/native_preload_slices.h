#pragma once

// The static preloads' parallel checks: a loop over groups split into
// slices of at least 32 items, the first on the calling thread and the rest
// on the preload workers, all joined before the call returns.

#include <cstdint>
#include <functional>

namespace qel::native {

class NativeWorkerPool;

inline constexpr std::uint64_t kNativeSliceMinimum = 32;
inline constexpr std::uint64_t kNativeSliceLimit = 17;
inline constexpr unsigned kNativePreloadWorkerLimit = 16;

// min(workers + 1, 17, max(1, count / 32)).
std::uint64_t NativeSliceCount(std::uint64_t worker_count, std::uint64_t count);

// Runs `body` over [0, count) in slices; the waits run also when the
// calling thread's own slice throws, and the error continues afterwards.
void RunNativeSlices(NativeWorkerPool& workers, std::uint64_t count,
                     const std::function<void(std::uint64_t begin, std::uint64_t end)>& body);

// Threads for qel_native_preload_workers: a negative value picks 3 on 8 or
// more cores, 1 on 4 or more, else 0; others are capped at 16.
unsigned NativePreloadWorkerCount(std::int32_t option, unsigned hardware_concurrency);

// The process-wide preload workers, made at the first call with the option
// read then; stopped at exit.
NativeWorkerPool& NativePreloadWorkers();

}  // namespace qel::native
