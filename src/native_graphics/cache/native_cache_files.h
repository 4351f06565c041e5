#pragma once

// Whole-file reads and writes for cache files. Neither throws: a file that
// cannot be read is absent, a file that cannot be written is a false result,
// and the caller treats both as a cache miss.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qel::native {

// Absent when the file cannot be opened or read or is larger than
// `maximum_bytes`; present and empty for a file of 0 bytes.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path,
                                                       std::uint64_t maximum_bytes) noexcept;

// Writes a temporary file beside the target and moves it over the target,
// so readers see the old or the new content whole. On failure the previous
// file is untouched and no temporary file is left.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) noexcept;

// The name of the file a temporary of WriteFileAtomically stands in for:
// its temporaries are named "<target name>.tmp<process id>-<number>", and
// nothing else is one. Absent for any other name.
std::optional<std::string_view> AtomicWriteTargetName(std::string_view name);

// Removes the temporaries in `folder` (not below it) that a write stopped
// before its move left, untouched for at least `age`: a write in progress
// lasts far less. Answers how many went.
std::size_t RemoveStaleAtomicWriteTemporaries(const std::filesystem::path& folder, std::chrono::seconds age) noexcept;

}  // namespace qel::native
