#pragma once

// A guest address space with one committed read-write range, a reader and a
// page cache over it, and big-endian access, for the scene models' tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"

namespace qel::native::scene_test {

inline constexpr std::uint32_t kGuestBase = 0x82000000;
inline constexpr std::uint32_t kGuestSize = 0x100000;

class SceneGuestMemory {
 public:
  SceneGuestMemory() {
    memory.LookupHeap(kGuestBase)
        ->AllocFixed(kGuestBase, kGuestSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                     kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  }
  std::uint8_t* Host(std::uint32_t address) { return memory.TranslateVirtual(address); }
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }
  void SetFloat(std::uint32_t address, float value) { kuv::StoreBEFloat(Host(address), value); }
  GuestPageCache Cache() { return GuestPageCache(reader, nullptr); }

  kuv::memory::Memory memory;
  GuestReader reader{memory.virtual_membase(), &memory};
};

// The text of the std::runtime_error `action` throws, or "" without one.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace qel::native::scene_test
