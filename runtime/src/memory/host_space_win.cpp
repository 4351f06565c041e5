// Windows host space: the segments are laid at fixed addresses inside a free
// block found by a throw-away reservation; physical memory is one pagefile
// section (SEC_RESERVE, committed page by page through the views).

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "host_space.h"

namespace kuv::memory::detail {
namespace {

// Another thread may take part of the block between its release and the
// placement of the segments; then the whole placement starts over elsewhere.
constexpr int kPlacementAttempts = 16;

DWORD ProtectionOf(HostAccess access) {
  switch (access) {
    case HostAccess::kNone: return PAGE_NOACCESS;
    case HostAccess::kRead: return PAGE_READONLY;
    case HostAccess::kReadWrite: return PAGE_READWRITE;
  }
  return PAGE_NOACCESS;
}

void ReleaseSegments(std::uint8_t* base, std::span<const HostSegment> segments) {
  for (const HostSegment& segment : segments) {
    if (segment.physical_view) {
      UnmapViewOfFile(base + segment.offset);
    } else {
      VirtualFree(base + segment.offset, 0, MEM_RELEASE);
    }
  }
}

bool PlaceSegments(std::uint8_t* base, std::span<const HostSegment> segments, HANDLE section) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const HostSegment& segment = segments[i];
    void* const wanted = base + segment.offset;
    // Both calls give exactly the wanted address or none.
    void* placed = segment.physical_view
                       ? MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, segment.size, wanted)
                       : VirtualAlloc(wanted, segment.size, MEM_RESERVE, PAGE_NOACCESS);
    if (placed != wanted) {
      ReleaseSegments(base, segments.first(i));
      return false;
    }
  }
  return true;
}

[[noreturn]] void Fail(const char* what, DWORD error) {
  throw std::runtime_error(std::string("cannot map the guest address space: ") + what + " (error " +
                           std::to_string(error) + ")");
}

}  // namespace

HostSpace::HostSpace(std::span<const HostSegment> segments, std::uint64_t physical_size)
    : segments_(segments.begin(), segments.end()), physical_size_(physical_size) {
  total_size_ = segments_.empty() ? 0 : segments_.back().offset + segments_.back().size;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                      static_cast<DWORD>(physical_size_ >> 32),
                                      static_cast<DWORD>(physical_size_), nullptr);
  if (!section) Fail("section", GetLastError());
  physical_handle_ = reinterpret_cast<std::intptr_t>(section);
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    void* block = VirtualAlloc(nullptr, total_size_, MEM_RESERVE, PAGE_NOACCESS);
    if (!block) break;
    // A view cannot be mapped into a reservation, so the block is given back
    // and re-taken segment by segment.
    VirtualFree(block, 0, MEM_RELEASE);
    if (PlaceSegments(static_cast<std::uint8_t*>(block), segments_, section)) {
      base_ = static_cast<std::uint8_t*>(block);
      return;
    }
  }
  const DWORD error = GetLastError();
  CloseHandle(section);
  Fail("placement", error);
}

HostSpace::~HostSpace() {
  ReleaseSegments(base_, segments_);
  CloseHandle(reinterpret_cast<HANDLE>(physical_handle_));
}

bool HostSpace::Commit(std::uint64_t offset, std::uint64_t size, HostAccess access) {
  // Committing committed pages is allowed and sets the protection anew.
  void* const address = base_ + offset;
  return VirtualAlloc(address, size, MEM_COMMIT, ProtectionOf(access)) == address;
}

bool HostSpace::Decommit(std::uint64_t offset, std::uint64_t size) {
  const HostSegment* segment = SegmentAt(offset);
  if (!segment) return false;
  void* const address = base_ + offset;
  if (!segment->physical_view) return VirtualFree(address, size, MEM_DECOMMIT) != 0;
  // Pages of a mapped section cannot be decommitted: they are zeroed and
  // closed in this view instead, and stay committed in the section.
  DWORD old = 0;
  if (!VirtualProtect(address, size, PAGE_READWRITE, &old)) return false;
  std::memset(address, 0, size);
  return VirtualProtect(address, size, PAGE_NOACCESS, &old) != 0;
}

bool HostSpace::Protect(std::uint64_t offset, std::uint64_t size, HostAccess access) {
  DWORD old = 0;
  return VirtualProtect(base_ + offset, size, ProtectionOf(access), &old) != 0;
}

}  // namespace kuv::memory::detail
