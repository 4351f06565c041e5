#pragma once

// Keeps the most recent log records in memory for the log console. The
// console reads the ring directly, so the members and their order are part
// of the interface with it.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace kuv {

class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::size_t kCapacity = 2048;

  struct Entry {
    spdlog::level::level_enum level = spdlog::level::info;
    // The logger's name, that is the log category.
    std::string logger;
    // Formatted by the sink's formatter, without trailing "\r" and "\n".
    std::string text;
  };

  LogCaptureSink() = default;

  // Read `entries`, `head`, `count` and `total` only while holding
  // `ring_mutex`. The oldest valid entry is at (head - count) % kCapacity.
  std::array<Entry, kCapacity> entries;
  // The slot written next.
  std::uint64_t head = 0;
  std::uint64_t count = 0;
  // Records captured since construction.
  std::uint64_t total = 0;
  std::mutex ring_mutex;

 protected:
  // Called by the base sink under its own mutex; takes `ring_mutex` only for
  // the update, after formatting.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
};

}  // namespace kuv
