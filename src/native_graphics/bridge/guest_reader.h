#pragma once

// Checked access of host code to guest memory. Every host-side read of guest
// memory goes through GuestReader::Bytes, which hands out a pointer into
// guest memory only for one contiguous, committed, readable stretch; callers
// byte-swap what they read (guest data are big-endian).

#include <array>
#include <cstdint>

namespace kuv::memory {
class BaseHeap;
class Memory;
}  // namespace kuv::memory

namespace qel::native {

class GuestReader final {
 public:
  // `memory_base` is the base that translated code passed to the hook; it
  // must be the runtime memory's virtual base.
  explicit GuestReader(const std::uint8_t* memory_base);
  // The same check against a given memory (tests, and hosts that own one).
  GuestReader(const std::uint8_t* memory_base, const kuv::memory::Memory* memory);

  // Host address of `address` when the `length` bytes from it may be read;
  // throws std::runtime_error otherwise.
  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const;

  const kuv::memory::Memory& memory() const { return *memory_; }
  // Host-code rule: virtual base + address + host offset of the heap holding it.
  std::uint8_t* HostAddress(std::uint32_t address) const;

 private:
  const kuv::memory::Memory* memory_ = nullptr;
};

// Steps 2 to 5 of GuestReader::Bytes; `address` and `length` must already
// have passed the caller's own range test.
const std::uint8_t* ValidateGuestReadRange(const GuestReader& reader, std::uint32_t address, std::uint64_t length);

// The option qel_native_guest_heap_reads: trust the runtime's page tables.
bool GuestHeapReadsEnabled();

// The heap holding both `address` and the last byte of the range when the
// range lies inside it, its page size is a power of two and every touched
// page-table entry has all bits of `entry_mask`; null otherwise.
const kuv::memory::BaseHeap* PageTableRangeHeap(const kuv::memory::Memory& memory, std::uint32_t address,
                                                std::uint64_t length, std::uint64_t entry_mask);

constexpr std::uint64_t kPageEntryReadableMask = 0x2100000000000000;
constexpr std::uint64_t kPageEntryWritableMask = 0x2300000000000000;

// Fixed blocks read with GuestReader::Bytes, every 32-bit word byte-swapped.
std::array<std::uint32_t, 4> ReadGuestWords4(const GuestReader& reader, std::uint32_t address);
std::array<std::uint32_t, 6> ReadGuestWords6(const GuestReader& reader, std::uint32_t address);
std::array<std::uint32_t, 10> ReadGuestWords10(const GuestReader& reader, std::uint32_t address);
// The first guest word is the low half.
std::uint64_t ReadGuestU32Pair(const GuestReader& reader, std::uint32_t address);
std::array<float, 3> ReadGuestVec3(const GuestReader& reader, std::uint32_t address);
std::array<float, 16> ReadGuestMatrix(const GuestReader& reader, std::uint32_t address);

std::uint32_t ReadGuestU32(const GuestReader& reader, std::uint32_t address);
float ReadGuestFloat(const GuestReader& reader, std::uint32_t address);

}  // namespace qel::native
