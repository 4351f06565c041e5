#pragma once

// The scene steps' log lines: the "core" category, with the name of the
// override they belong to as the function name.

#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {

inline constexpr const char* kSceneBeginName = "sub_8219C7A8";
inline constexpr const char* kSceneEndName = "sub_8219C930";
inline constexpr const char* kSceneViewportName = "sub_821371D0";
inline constexpr const char* kSceneCaptureName = "qel::native::(anonymous namespace)::CaptureScene";

template <typename... Args>
void SceneLog(const char* function, spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
              Args&&... args) {
  kuv::GetLogger("core")->log(spdlog::source_loc{__FILE__, __LINE__, function}, level, format,
                              std::forward<Args>(args)...);
}

// "guest shader reference overflow" when the field would lie past 2^32.
std::uint32_t GuestField(std::uint32_t record, std::uint32_t offset);

}  // namespace qel::native
