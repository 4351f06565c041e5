#include "kuv/log_capture_sink.h"

#include <utility>

namespace kuv {

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string logger(msg.logger_name.data(), msg.logger_name.size());
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string text(formatted.data(), formatted.size());
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();

  // Declared after the strings, so that whatever the moves leave in them
  // (the replaced entry's buffers) is freed after the lock is released.
  std::lock_guard lock(ring_mutex);
  Entry& entry = entries[head];
  entry.level = msg.level;
  entry.logger = std::move(logger);
  entry.text = std::move(text);
  head = (head + 1) & 0x7FF;
  if (count < kCapacity) ++count;
  ++total;
}

void LogCaptureSink::flush_() {}

}  // namespace kuv
