#pragma once

// A material's decoded operation list kept from one activation to the
// next: every guest word the decode read is kept with it and compared, and
// every page it read (or found readable) stands while its heap's mapping
// epoch is unchanged. Any difference, or a read the epochs cannot vouch
// for, decodes again. One per thread; never shared with a nested
// activation.

#include <array>
#include <cstdint>
#include <vector>

#include "kuv/memory/memory.h"
#include "native_graphics/hooks/draw/native_material_operations.h"

namespace qel::native {

class GuestReader;
class NativeActivationDevice;

// What one decode relied on.
class NativeActivationInputs final {
 public:
  void Clear();
  // Bytes the decode used, at host bytes that stay valid under the pages
  // noted (or inside the device window).
  void AddWords(const std::uint8_t* host, std::uint64_t length);
  // A page of a heap the page table alone decided for, at its epoch.
  void AddPage(std::uint32_t page, const kuv::memory::BaseHeap* heap, std::uint64_t epoch);
  // A read the epochs cannot vouch for: the list is not kept.
  void Refuse() { refused_ = true; }
  bool refused() const { return refused_; }

  // Every noted heap is still at its epoch and every word unchanged.
  bool Unchanged(const kuv::memory::Memory& memory) const;

 private:
  struct Page {
    std::uint32_t page;
    const kuv::memory::BaseHeap* heap;
    std::uint64_t epoch;
  };
  struct Words {
    const std::uint8_t* host;
    std::uint32_t length;
    std::uint32_t offset;  // in bytes_
  };
  std::vector<Page> pages_;
  std::vector<Words> words_;
  std::vector<std::uint8_t> bytes_;
  bool refused_ = false;
};

class NativeActivationPlan final {
 public:
  // The kept list when it was decoded for this material and device
  // window and nothing it read changed; else null.
  const NativeActivationRecord* Find(const GuestReader& reader, std::uint32_t material,
                                       const NativeActivationDevice& device) const;
  // Clears the plan and opens its inputs for a decode into list().
  NativeActivationInputs& Start();
  // After a decode that succeeded: kept unless an input was refused.
  void Keep(std::uint32_t material, const NativeActivationDevice& device);
  NativeActivationRecord& list() { return list_; }

 private:
  NativeActivationRecord list_;
  NativeActivationInputs inputs_;
  std::uint32_t material_ = 0;
  std::uint32_t device_ = 0;
  const std::uint8_t* block_ = nullptr;
  bool valid_ = false;
};

}  // namespace qel::native
