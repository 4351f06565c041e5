#pragma once

// Two big-endian guest words at a base plus an offset, read as one 64-bit
// value (the first word in the high half), from a prefetched window where
// it holds them and through the checked guest reader otherwise. The shader
// default copy reads its 8-byte values this way.

#include <cstdint>

#include "native_graphics/bridge/guest_read_window.h"

namespace qel::native {

class NativeGuestShaderWords {
 public:
  // Without a window every read goes through `reader`.
  NativeGuestShaderWords(const GuestReader& reader, std::uint32_t base) : reader_(&reader), base_(base) {}
  NativeGuestShaderWords(const NativeSceneCpuWindow<GuestReader>& window, std::uint32_t base)
      : reader_(&window.root_reader()), window_(&window), base_(base) {}

  // Throws "guest shader reference overflow" when base + offset or the
  // second word's address leaves the address space, "invalid guest shader
  // address" for a second word that would end past it, and the reader's
  // errors.
  std::uint64_t ReadGuestShaderWords(std::uint32_t offset) const;

 private:
  std::uint32_t Word(std::uint32_t address) const;

  const GuestReader* reader_;
  const NativeSceneCpuWindow<GuestReader>* window_ = nullptr;
  std::uint32_t base_;
};

}  // namespace qel::native
