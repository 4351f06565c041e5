#pragma once

// The portable half of guest effect compilation: rewrites, the cache key,
// the shader cache and the compiler seam, ending in bytecode. The Windows
// half adds the blob, the reflection and the device's shader object.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "native_graphics/shaders/native_effect.h"
#include "native_graphics/shaders/native_shader_cache.h"

namespace qel::native {

inline constexpr std::uint32_t kNativeShaderCompileFlags = 0x9000;

struct NativeEffectBytecode {
  NativeShaderBytes bytes;
  std::uint64_t source_hash = 0;
  std::uint64_t source_length = 0;
};

// The one define every effect is compiled with: "__DX__" as "1".
std::span<const NativeShaderMacro> NativeEffectMacros();

// FNV-1a, 64 bits.
std::uint64_t NativeSourceHash(std::string_view text);

// Throws the compile failure; every claim it takes ends on every exit.
NativeEffectBytecode CompileGuestEffectBytecode(const Effect& effect, const GuestShaderEntry& entry,
                                                const std::filesystem::path& effect_path, bool reversed_depth);

// Renderer-wide event counters read by the native swap's frame report.
struct NativeShaderEventCounters {
  std::atomic<std::uint64_t> shader_compiles{0};
  std::atomic<std::uint64_t> shader_cache_hits{0};
};
NativeShaderEventCounters& ShaderEventCounters();

}  // namespace qel::native
