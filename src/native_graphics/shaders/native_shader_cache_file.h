#pragma once

// The shader cache's file image: "QELDXBC1", the key digest, the SHA-256 of
// the bytecode, its u64 length, the bytecode. The payload digest only
// catches damage; whoever can write the cache folder can plant bytecode.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/cache/native_sha256.h"

namespace qel::native {

inline constexpr std::uint64_t kNativeShaderCacheFileLimit = 16u * 1024u * 1024u;

std::vector<std::uint8_t> BuildNativeShaderCacheFile(const NativeDigest& key, std::span<const std::uint8_t> bytecode);

// The bytecode of a file written for `key`; throws NativeCacheFormatError
// with the first check that fails.
std::vector<std::uint8_t> ParseNativeShaderCacheFile(std::span<const std::uint8_t> file, const NativeDigest& key);

}  // namespace qel::native
