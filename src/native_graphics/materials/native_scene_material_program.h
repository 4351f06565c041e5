#pragma once

// The program of a published group material as the retained scene keeps
// it: compared by identity, so only the members the scene reads are here.
// The materials subsystem grows it (shaders, render-state overrides,
// samplers).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel::native {

class NativeRenderBackend;

struct NativeMaterialConstantRecord {
  std::uint32_t register_class = 0;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t final_word = 0;
  bool operator==(const NativeMaterialConstantRecord&) const = default;
};

struct NativeSceneMaterialProgram {
  std::shared_ptr<NativeRenderBackend> backend;  // possibly none
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t pipeline_words[2] = {0, 0};
  std::vector<NativeMaterialConstantRecord> constants;
};

}  // namespace qel::native
