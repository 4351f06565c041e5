#pragma once

// A guest range validated once for reading; reads inside it cost one
// subtraction and two comparisons. A window stays trusted for its whole
// life: later protection changes are not observed.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

// `Source` is GuestReader, or the parent window of a nested window.
template <typename Source>
class NativeSceneCpuWindow final {
 public:
  NativeSceneCpuWindow(const Source& source, std::uint32_t window_base, std::uint64_t window_size)
      : reader(&source), base(window_base), size(window_size) {
    if (base == 0 || size > (std::uint64_t{1} << 32) - base) throw std::runtime_error("invalid guest read window");
    host = ValidateGuestReadRange(root_reader(), base, size);
  }

  const GuestReader& root_reader() const {
    if constexpr (std::is_same_v<Source, GuestReader>) {
      return *reader;
    } else {
      return reader->root_reader();
    }
  }

  // Host bytes of the range when it lies inside this window, else null.
  const std::uint8_t* Hit(std::uint32_t address, std::uint64_t length) const {
    if (host == nullptr || address < base) return nullptr;
    const std::uint32_t offset = address - base;
    if (offset > size || size - offset < length) return nullptr;
    return host + offset;
  }

  const std::uint8_t* Bytes(std::uint32_t address, std::uint64_t length) const {
    if (const std::uint8_t* bytes = Hit(address, length)) return bytes;
    return root_reader().Bytes(address, length);
  }

  const std::uint8_t* BytesThroughParent(std::uint32_t address, std::uint64_t length) const
    requires(!std::is_same_v<Source, GuestReader>)
  {
    if (const std::uint8_t* bytes = Hit(address, length)) return bytes;
    if (const std::uint8_t* bytes = reader->Hit(address, length)) return bytes;
    return root_reader().Bytes(address, length);
  }

  std::array<std::uint32_t, 4> ReadWords4(std::uint32_t address) const { return ReadWords<4>(address); }

  template <std::size_t N>
  std::array<std::uint32_t, N> ReadWords(std::uint32_t address) const {
    const std::uint8_t* bytes = Bytes(address, N * 4);
    std::array<std::uint32_t, N> words;
    for (std::size_t i = 0; i < N; ++i) words[i] = kuv::LoadBE32(bytes + 4 * i);
    return words;
  }

  // Stores `value` big-endian with one atomic exchange. The window was
  // validated for reading only, so before its first store through the fast
  // path it is validated for writing as a whole; a window that is not
  // writable as a whole sends every store through the checked write.
  void WriteU32(std::uint32_t address, std::uint32_t value) const {
    if (address % 4 == 0 && address >= base && size != 0 && host != nullptr) {
      const std::uint32_t offset = address - base;
      const std::uint8_t* target = host + offset;
      if (offset <= size && size - offset >= 4 && reinterpret_cast<std::uintptr_t>(target) % 4 == 0 &&
          WritableAsWhole()) {
        ExchangeGuestU32(const_cast<std::uint8_t*>(target), value);
        return;
      }
    }
    ExchangeGuestU32(ResolveGuestWriteBytes(root_reader(), address, 4, 4), value);
  }

  const Source* reader = nullptr;
  std::uint32_t base = 0;
  const std::uint8_t* host = nullptr;
  std::uint64_t size = 0;

 private:
  enum class WriteTrust : std::uint8_t { kUnknown, kWindow, kPerStore };

  bool WritableAsWhole() const {
    if (write_trust_ == WriteTrust::kUnknown) {
      try {
        ResolveGuestWriteBytes(root_reader(), base, size, 4);
        write_trust_ = WriteTrust::kWindow;
      } catch (const std::runtime_error&) {
        write_trust_ = WriteTrust::kPerStore;
      }
    }
    return write_trust_ == WriteTrust::kWindow;
  }

  mutable WriteTrust write_trust_ = WriteTrust::kUnknown;
};

template <typename Reader>
using GuestReadWindow = NativeSceneCpuWindow<Reader>;

template <typename Source>
std::array<std::uint32_t, 10> ReadGuestWords10InWindow(const NativeSceneCpuWindow<Source>& window,
                                                       std::uint32_t address) {
  return window.template ReadWords<10>(address);
}

}  // namespace qel::native
