// An unchanged guest float4x4 written through a kept constant handle, against
// a plain loop that byte-swaps and compares the same 64 bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// One constant buffer holding one float4x4 by rows.
class MatrixReflection final : public NativeShaderReflection {
 public:
  bool Describe(ReflectedShaderCounts& counts) const override {
    // One constant buffer and nothing else, which agrees with Input and Output below returning
    // false.
    counts = {1, 0, 0};
    return true;
  }
  bool Resource(std::uint32_t, ReflectedResource& resource) const override {
    resource = {"cb", kReflectedConstantBuffer, 0, 1};
    return true;
  }
  bool Buffer(const std::string&, ReflectedBuffer& desc) const override {
    // Sixteen floats of 4 bytes make the 64 bytes, the same size the variable and the guest matrix
    // have.
    desc = {64, 1};
    return true;
  }
  bool Variable(const std::string&, std::uint32_t, ReflectedVariable& variable) const override {
    variable = {"g_world", 0, 64, kVariableUsed, nullptr};
    return true;
  }
  bool VariableType(const std::string&, std::uint32_t, ReflectedConstantType& type) const override {
    type = {kClassMatrixRows, kTypeFloat, 4, 4, 0, 0, 0, "float4x4"};
    return true;
  }
  bool Input(std::uint32_t, ReflectedParameter&) const override { return false; }
  bool Output(std::uint32_t, ReflectedParameter&) const override { return false; }
};

std::array<std::uint8_t, 64> GuestMatrix() {
  std::array<std::uint8_t, 64> bytes{};
  // Yields 1, 8, 15, 22 and so on, wrapping at 256. The 64 bytes all differ, so swapping a word's
  // bytes always changes it.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

void UnchangedFloat4x4ThroughKeptHandle(benchmark::State& state) {
  ShaderBindings set(0, "bench", std::make_unique<MatrixReflection>());
  // The name is looked up once here, so the timed loop pays only for writing through the handle.
  const auto handle = set.UploadGuestFloats("g_world");
  const auto guest = GuestMatrix();
  // The first write stores the matrix. Without it the loop's first pass would time a changed
  // value.
  set.BindGuestConstantRegisters(handle, guest);
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.BindGuestConstantRegisters(handle, guest));
  }
}
BENCHMARK(UnchangedFloat4x4ThroughKeptHandle);

void SwapAndCompareLoop(benchmark::State& state) {
  const auto guest = GuestMatrix();
  std::array<std::uint8_t, 64> image{};
  // Fills the image with the swapped words beforehand, so each comparison in the timed loop finds
  // them equal. The first word's bytes 1, 8, 15, 22 are stored as 22, 15, 8, 1.
  for (std::size_t w = 0; w < 16; ++w) {
    std::uint32_t word;
    std::memcpy(&word, guest.data() + 4 * w, 4);
    word = __builtin_bswap32(word);
    std::memcpy(image.data() + 4 * w, &word, 4);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(guest.data());
    bool changed = false;
    for (std::size_t w = 0; w < 16; ++w) {
      std::uint32_t word;
      std::memcpy(&word, guest.data() + 4 * w, 4);
      word = __builtin_bswap32(word);
      std::uint32_t current;
      std::memcpy(&current, image.data() + 4 * w, 4);
      // Not taken in this run, as the image already matches; a pass costs sixteen swaps and
      // compares, and changed stays false.
      if (current != word) {
        std::memcpy(image.data() + 4 * w, &word, 4);
        changed = true;
      }
    }
    benchmark::DoNotOptimize(changed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SwapAndCompareLoop);

}  // namespace
}  // namespace qel::native
