/*
 * Gathers log text in one process-wide sink and lets a test search it. Constructing a LogCapture
 * empties the shared buffer, so a test makes one before the code whose output it checks. Captures
 * hold no text of their own: a second one clears what the first was reading.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "kuv/logging.h"

namespace qel::test {

// Collects the log lines of every category while it lives. One sink is
// added to the runtime's logging for the whole test process.
class LogCapture final {
 public:
  LogCapture() { Sink().Clear(); }

  bool Contains(std::string_view fragment) const { return Text().find(fragment) != std::string::npos; }
  std::string Text() const { return Sink().Text(); }
  // Counts occurrences, not lines, and without overlap: "aa" in "aaaa" is found at 0 and 2, giving
  // 2. An empty fragment counts 0, though Contains finds it in any text.
  std::size_t Count(std::string_view fragment) const {
    const std::string text = Text();
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); !fragment.empty() && at != std::string::npos;
         at = text.find(fragment, at + fragment.size())) {
      ++count;
    }
    return count;
  }

 private:
  class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    void Clear() {
      std::lock_guard lock(lines_mutex_);
      text_.clear();
    }
    std::string Text() const {
      std::lock_guard lock(lines_mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      // spdlog's base_sink holds its own mutex here, but Clear and Text never take that one, so
      // lines_mutex_ guards the buffer.
      std::lock_guard lock(lines_mutex_);
      // Only the raw payload is kept, without the logger's pattern.
      text_.append(message.payload.data(), message.payload.size());
      text_ += '\n';
    }
    void flush_() override {}

   private:
    mutable std::mutex lines_mutex_;
    std::string text_;
  };

  static CollectingSink& Sink() {
    // Registered on first use only; a sink per capture would add another to the logging each time.
    static const std::shared_ptr<CollectingSink> sink = [] {
      auto created = std::make_shared<CollectingSink>();
      kuv::AddSink(created);
      return created;
    }();
    return *sink;
  }
};

}  // namespace qel::test
