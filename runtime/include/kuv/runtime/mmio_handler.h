#pragma once

// Loads from the device-register window 0x7F000000-0x7FFFFFFF, which no
// guest heap maps. Translated code asks the handler for the value and uses
// it as the register value, without byte swapping.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kuv::runtime {

class MMIOHandler final {
 public:
  static constexpr std::uint32_t kWindowBase = 0x7F000000;
  static constexpr std::uint32_t kWindowEnd = 0x80000000;  // exclusive

  // Given the guest address, answers the register's value.
  using ReadCallback = std::function<std::uint32_t(std::uint32_t address)>;

  static MMIOHandler* global_handler();

  // Stores a value for every address: the register's value inside the
  // window (0 for a register nobody serves), 0 outside it. True inside.
  bool CheckLoad(std::uint32_t address, std::uint32_t* value);

  // Serves [base, base + size) of the window from now on; a later range
  // wins where two overlap. False for a range outside the window.
  bool RegisterRange(std::uint32_t base, std::uint32_t size, ReadCallback read);
  void ClearRanges();

 private:
  struct Range {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    ReadCallback read;
  };

  std::mutex mutex_;
  std::vector<Range> ranges_;
};

}  // namespace kuv::runtime
