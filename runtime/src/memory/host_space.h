#pragma once

// The host side of the guest address space: one block of host addresses laid
// out in fixed segments, each either a plain reservation or a view of the one
// physical memory. The platform files implement it; everything above works
// with byte offsets from base().

#include <cstdint>
#include <span>
#include <vector>

namespace kuv::memory::detail {

enum class HostAccess : std::uint8_t { kNone, kRead, kReadWrite };

struct HostSegment {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Maps physical memory from its start; otherwise reserved address space.
  bool physical_view = false;
};

class HostSpace final {
 public:
  // The segments follow each other from offset 0 without gaps. Throws
  // std::runtime_error when the host refuses.
  HostSpace(std::span<const HostSegment> segments, std::uint64_t physical_size);
  ~HostSpace();
  HostSpace(const HostSpace&) = delete;
  HostSpace& operator=(const HostSpace&) = delete;

  std::uint8_t* base() const { return base_; }

  // Makes the pages accessible. Fresh virtual pages read as zero, and so do
  // physical pages that no view had committed since they were decommitted.
  // Physical pages committed in one view become readable and writable
  // through the other views too, as the views of a Windows section do.
  bool Commit(std::uint64_t offset, std::uint64_t size, HostAccess access);
  // Makes the pages inaccessible and their contents zero (for physical
  // memory: in every view).
  bool Decommit(std::uint64_t offset, std::uint64_t size);
  bool Protect(std::uint64_t offset, std::uint64_t size, HostAccess access);

 private:
  const HostSegment* SegmentAt(std::uint64_t offset) const {
    for (const HostSegment& segment : segments_) {
      if (offset - segment.offset < segment.size) return &segment;
    }
    return nullptr;
  }

  std::vector<HostSegment> segments_;
  std::uint64_t total_size_ = 0;
  std::uint64_t physical_size_ = 0;
  std::uint8_t* base_ = nullptr;
  // Windows: the section's HANDLE; POSIX: the memfd.
  std::intptr_t physical_handle_ = -1;
};

}  // namespace kuv::memory::detail
