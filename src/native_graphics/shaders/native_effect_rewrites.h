#pragma once

// Text rewrites that let the guest's Shader Model 3 effects compile as
// Shader Model 5: a zero-safe normalize, a clamped DXT5 normal
// reconstruction, and the reversed-depth entry. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel::native {

// Overloads first, then the macro, so the overloads still reach the
// intrinsic while every later normalize reaches them.
extern const std::string_view kNativeNormalizePrelude;

// Clamps the square root's argument inside the first tex2D_DXT5N_xGxR
// definition; a source without one, or already fixed, comes back unchanged.
// Throws "unrecognized authored DXT5 normal reconstruction".
std::string FixAuthoredDxt5NormalReconstruction(std::string source);

inline constexpr std::string_view kReversedDepthEntry = "qel_native_reversed_depth_entry";

// The preprocessor as the compiler runs it for this effect: the text, or
// nothing when it fails.
using NativePreprocess = std::function<std::optional<std::string>(const std::string& source)>;

struct ReversedDepthSource {
  std::string source;
  std::string entry;
};

// The preprocessed source with a second entry: a copy of `entry` whose every
// return turns its position's z into w - z. Throws with the refusal's text.
ReversedDepthSource RewriteForReversedDepth(const std::string& source, std::uint8_t stage, const std::string& entry,
                                            const NativePreprocess& preprocess);

// Drops the trailing NULs the preprocessor leaves.
std::string TrimTrailingNuls(std::string text);

}  // namespace qel::native
