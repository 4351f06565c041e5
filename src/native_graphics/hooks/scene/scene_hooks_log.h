#pragma once

// The scene overrides' log lines: the "core" category, named after the
// override they belong to.

#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {

inline spdlog::logger* SceneHooksLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

template <typename... Args>
void SceneHooksLog(const char* function, spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
                   Args&&... args) {
  spdlog::logger* core = SceneHooksLogger();
  if (core == nullptr) return;
  core->log(spdlog::source_loc{"src/native_graphics/hooks/scene", 0, function}, level, format,
            std::forward<Args>(args)...);
}

// The cadence of a counter's line: below 5, then every multiple of `every`.
inline bool SceneCountLogged(std::uint64_t count, std::uint64_t every) { return count < 5 || count % every == 0; }

}  // namespace qel::native
