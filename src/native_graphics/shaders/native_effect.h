#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::native {

// One entry point of a guest effect. Stage 0 is vertex, 1 is pixel; the
// profile is the guest's ("vs_3_0") and never chooses the native target.
struct GuestShaderEntry {
  std::uint8_t stage = 0;
  std::string name;
  std::string profile;

  bool operator==(const GuestShaderEntry&) const = default;
};

struct GuestShaderPassItem {
  std::string vertex_entry;
  std::string vertex_profile;
  std::string pixel_entry;
  std::string pixel_profile;
  // Carried as read; nothing here interprets them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> states;

  bool operator==(const GuestShaderPassItem&) const = default;
};

struct GuestShaderPass {
  std::string name;
  std::vector<GuestShaderPassItem> items;

  bool operator==(const GuestShaderPass&) const = default;
};

// A parsed guest shader set: its HLSL, its entries and its passes, in file
// order. Also built by the shader-registration hook from guest memory.
struct Effect {
  std::string hlsl;
  std::vector<GuestShaderEntry> entries;
  std::vector<GuestShaderPass> passes;

  bool operator==(const Effect&) const = default;
};

}  // namespace qel::native
