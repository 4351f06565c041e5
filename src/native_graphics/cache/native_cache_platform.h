#pragma once

// The few system calls behind the cache files, one implementation per
// platform.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qel::native {

std::uint64_t NativeCacheProcessId();

// Replaces `target` with `source` in one step; false when the system refuses.
bool MoveFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target) noexcept;

// Creates the file `probe` and deletes it again at once.
bool CanCreateProbeFile(const std::filesystem::path& probe) noexcept;

std::optional<std::filesystem::path> NativeExecutablePath();

// The variable's text, absent when it is not set.
std::optional<std::filesystem::path::string_type> NativeEnvironmentText(const char* name);

}  // namespace qel::native
