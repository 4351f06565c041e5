#pragma once

// The text half of the instanced variant: from the preprocessed effect, a
// source whose companion entry (a copy of the entry with four per-instance
// inputs) reads g_mWorld from those inputs.
// Portable; the reflection checks and the compile sit beside the compiler.

#include <string>
#include <variant>

namespace qel::native {

inline constexpr const char kInstancedEntry[] = "qel_instance_entry";

struct InstancedSource {
  std::string source;
};

struct InstancedRefusal {
  std::string message;
};

// `preprocessed` as the preprocessor returned it; `transpose_world` for a
// column-packed world.
std::variant<InstancedSource, InstancedRefusal> BuildInstancedSource(std::string preprocessed,
                                                                     const std::string& entry,
                                                                     bool transpose_world);

}  // namespace qel::native
