// The frame trace's POSIX calls: the exclusive create, the CPU times (in
// the trace's 100 ns units) and the thread id.

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "native_graphics/hooks/fences/native_frame_trace.h"

namespace qel::native {
namespace {

// Makes the trace file, reads CPU clocks and names the calling thread through POSIX and Linux
// calls. Both clock queries go through one helper that turns a timespec into 100 ns units.
bool Hundreds(clockid_t clock, std::uint64_t& value) {
  timespec time{};
  if (clock_gettime(clock, &time) != 0) return false;
  // 1.5 s becomes 10,000,000 + 5,000,000 = 15,000,000 units; a rest below 100 ns is dropped.
  value = static_cast<std::uint64_t>(time.tv_sec) * 10'000'000u + static_cast<std::uint64_t>(time.tv_nsec) / 100u;
  return true;
}

}  // namespace

std::FILE* CreateNewFrameTraceFile(const std::filesystem::path& path, std::string& error) {
  // O_EXCL makes the existence test and the create one step.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    error = errno == EEXIST ? "frame trace output already exists" : "cannot create frame trace output";
    return nullptr;
  }
  // On success the stream owns the descriptor, so fclose closes both.
  std::FILE* file = ::fdopen(descriptor, "w");
  if (!file) {
    ::close(descriptor);
    error = "cannot create frame trace output";
  }
  return file;
}

bool QueryFrameTraceCpuTimes(std::uint64_t& process, std::uint64_t& thread) {
  return Hundreds(CLOCK_PROCESS_CPUTIME_ID, process) && Hundreds(CLOCK_THREAD_CPUTIME_ID, thread);
}

std::uint32_t FrameTraceThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace qel::native
