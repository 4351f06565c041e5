#pragma once

// Native shaders for guest shader sets: the set's record parsed from guest
// memory, its entries compiled in parallel and registered under the guest's
// compiled-shader handles, and an owner's shaders forgotten again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "native_graphics/native_bridge.h"
#include "native_graphics/shaders/native_effect.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kGuestShaderSetLimit = 4096;

// The shader set at `set`: its source text and entries. Throws "invalid
// guest shader count", "invalid guest shader stage", "guest shader
// reference overflow" and the string reader's refusals.
Effect ParseGuestShaderSet(const GuestReader& reader, std::uint32_t set);

// One entry compiled (with its instanced variant for a vertex shader) and
// reflected. Any thread; throws with the compiler's text.
using NativeShaderEntryCompiler =
    std::function<std::unique_ptr<ShaderBindings>(const Effect& effect, const GuestShaderEntry& entry,
                                                  const std::filesystem::path& effect_path, bool reversed_depth)>;
// Replaces the platform's compiler (tests); null restores it.
void SetNativeShaderEntryCompilerForTest(NativeShaderEntryCompiler compiler);

// Threads of the registration pool for qel_native_shader_workers = `option`.
unsigned NativeShaderWorkerThreads(std::int32_t option, unsigned hardware_threads);
// The pool's thread count once created, or -1 before the first registration.
std::int64_t NativeShaderPoolThreadsForTest();
// Drops the pool, so the next registration reads the option again (tests).
void ResetNativeShaderPoolForTest();

// After the guest created the set: registers every entry's native shader
// under its guest handle, for `owner`. Takes the bridge mutex (timed);
// throws the registration's refusals, leaving the registry unchanged.
void RegisterShaders(Bridge& bridge, const GuestReader& reader, std::uint32_t owner, const Effect& effect);

// Removes every registered shader of the owner. Takes the bridge mutex.
void ForgetOwner(Bridge& bridge, std::uint32_t owner);

}  // namespace qel::native
