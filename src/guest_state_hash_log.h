#pragma once

// Log lines of the exactness gate on the "core" category, each naming the
// function it comes from.

#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::gate {

template <typename... Args>
void GateLog(spdlog::level::level_enum level, const char* function, spdlog::format_string_t<Args...> format,
             Args&&... args) {
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  if (core == nullptr || !core->should_log(level)) return;
  core->log(spdlog::source_loc{"src/guest_state_hash", 0, function}, level, format, std::forward<Args>(args)...);
}

}  // namespace qel::gate
