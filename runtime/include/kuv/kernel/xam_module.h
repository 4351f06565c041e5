#pragma once

// The module "xam.xex": the ordinals of its exports a title may call.

#include <cstdint>
#include <string_view>

namespace kuv::kernel::xam {

inline constexpr std::string_view kModuleName = "xam.xex";
inline constexpr std::uint32_t kOrdinalXamInputGetState = 401;
inline constexpr std::uint32_t kOrdinalXamInputSetState = 402;
inline constexpr std::uint32_t kOrdinalXamUserWriteAchievements = 564;
// At most this many achievements in one write.
inline constexpr std::uint32_t kMaxAchievementsPerWrite = 64;

}  // namespace kuv::kernel::xam
