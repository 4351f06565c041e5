#pragma once

// Shader files as the title ships them: any file of its Shader folder may be
// stored in the compressed "SGSL" form, which these functions expand.
// Reentrant; failures are std::runtime_error and nothing partial is returned.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qel::native {

inline constexpr std::uint64_t kShaderAssetSizeLimit = 16'777'216;

// An "SGSL" asset expanded; anything else returned unchanged.
std::vector<std::uint8_t> DecodeShaderAsset(std::span<const std::uint8_t> bytes);

// The whole file, read raw without sharing restrictions, then decoded. The
// texts carry the path.
std::vector<std::uint8_t> ReadShaderAssetFile(const std::filesystem::path& path);

// The raw bytes of a file of at most 16 MiB (the platform part of the above).
std::vector<std::uint8_t> ReadShaderFileBytes(const std::filesystem::path& path);

}  // namespace qel::native
