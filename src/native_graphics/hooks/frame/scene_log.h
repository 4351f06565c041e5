#pragma once

// The scene steps' log lines: the "core" category, with the name of the
// override they belong to as the function name.

#include <cstdint>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {

inline constexpr const char* kSceneBeginName = "sub_8219C7A8";
inline constexpr const char* kSceneEndName = "sub_8219C930";
inline constexpr const char* kSceneViewportName = "sub_821371D0";
inline constexpr const char* kSceneCaptureName = "qel::native::(anonymous namespace)::CaptureScene";

// At the call site's file and line.
#define QEL_SCENE_LOG(function, level, ...)                                                   \
  ::kuv::GetLogger("core")->log(::spdlog::source_loc{__FILE__, __LINE__, (function)}, (level), \
                                __VA_ARGS__)

// "guest shader reference overflow" when the field would lie past 2^32.
std::uint32_t GuestField(std::uint32_t record, std::uint32_t offset);

}  // namespace qel::native
