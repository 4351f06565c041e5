// POSIX host space: one PROT_NONE reservation, a memfd as physical memory
// mapped MAP_FIXED over the view segments, and mprotect for access.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host_space.h"

namespace kuv::memory::detail {
namespace {

int ProtectionOf(HostAccess access) {
  switch (access) {
    case HostAccess::kNone: return PROT_NONE;
    case HostAccess::kRead: return PROT_READ;
    case HostAccess::kReadWrite: return PROT_READ | PROT_WRITE;
  }
  // Reached only by a value outside the enumerators, which then gets no access.
  return PROT_NONE;
}

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string("cannot map the guest address space: ") + what + ": " +
                           std::strerror(errno));
}

}  // namespace

HostSpace::HostSpace(std::span<const HostSegment> segments, std::uint64_t physical_size)
    : segments_(segments.begin(), segments.end()), physical_size_(physical_size) {
  // As the segments follow each other from 0, the end of the last one is the total size.
  total_size_ = segments_.empty() ? 0 : segments_.back().offset + segments_.back().size;
  // Claims addresses only: PROT_NONE keeps them inaccessible until Commit, and MAP_NORESERVE sets
  // no swap space aside.
  void* base = mmap(nullptr, total_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) Fail("reserve");
  base_ = static_cast<std::uint8_t*>(base);

  const int fd = memfd_create("qelvane-physical", MFD_CLOEXEC);
  if (fd < 0) {
    munmap(base_, total_size_);
    Fail("memfd_create");
  }
  physical_handle_ = fd;
  // The destructor does not run when a constructor throws, so the descriptor and the reservation
  // are given back by hand.
  const auto release = [&](const char* what) {
    close(fd);
    munmap(base_, total_size_);
    Fail(what);
  };
  if (ftruncate(fd, static_cast<off_t>(physical_size_)) != 0) release("ftruncate");
  for (const HostSegment& segment : segments_) {
    // Other segments stay part of the anonymous reservation.
    if (!segment.physical_view) continue;
    // MAP_FIXED inside our own reservation cannot clobber anyone else's mapping.
    if (mmap(base_ + segment.offset, segment.size, PROT_NONE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
      release("physical view");
    }
  }
}

HostSpace::~HostSpace() {
  munmap(base_, total_size_);
  close(static_cast<int>(physical_handle_));
}

bool HostSpace::Commit(std::uint64_t offset, std::uint64_t size, HostAccess access) {
  // Only the start is looked up, so the range is expected to stay within one segment.
  const HostSegment* segment = SegmentAt(offset);
  if (!segment || mprotect(base_ + offset, size, ProtectionOf(access)) != 0) return false;
  if (!segment->physical_view) return true;
  const std::uint64_t physical = offset - segment->offset;
  for (const HostSegment& alias : segments_) {
    // A view too short for the whole range is skipped: offset 0x1000 with size 0x1000 does not fit
    // a view of 0x1000 bytes.
    if (!alias.physical_view || &alias == segment || physical + size > alias.size) continue;
    if (mprotect(base_ + alias.offset + physical, size, PROT_READ | PROT_WRITE) != 0) return false;
  }
  return true;
}

bool HostSpace::Decommit(std::uint64_t offset, std::uint64_t size) {
  const HostSegment* segment = SegmentAt(offset);
  if (!segment || mprotect(base_ + offset, size, PROT_NONE) != 0) return false;
  // Dropping private anonymous pages makes them read as zero when next committed. For the shared
  // memfd that would leave the contents in the file, hence the hole below.
  if (!segment->physical_view) return madvise(base_ + offset, size, MADV_DONTNEED) == 0;
  // Punching a hole zeroes the pages for every view and gives the memory back.
  return fallocate(static_cast<int>(physical_handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                   static_cast<off_t>(offset - segment->offset), static_cast<off_t>(size)) == 0;
}

// Unlike Commit, this changes one view and leaves the aliases as they are.
bool HostSpace::Protect(std::uint64_t offset, std::uint64_t size, HostAccess access) {
  return mprotect(base_ + offset, size, ProtectionOf(access)) == 0;
}

}  // namespace kuv::memory::detail
