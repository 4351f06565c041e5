/*
 * Gives the pipeline cache and manifest tests repeatable inputs, a builder that creates no real
 * pipeline, and direct access to manifest bytes. Shaders, descriptions and requests derive from a
 * small seed, so equal seeds give equal content. The fake builder reports through a state block
 * that a test can also point to, which lets one thread hold and release builds running on others.
 * After the byte helpers patch a file, Resign must come last, because the SHA-256 trailer covers
 * everything before it.
 */
#pragma once

// Descriptions, identities and a counting fake builder for the pipeline
// cache and manifest tests.

#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"
#include "native_graphics/cache/native_sha256.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

inline native::NativeSha256Bytes TestRootDigest(std::uint8_t fill = 0x5A) {
  native::NativeSha256Bytes digest;
  digest.fill(fill);
  return digest;
}

// The fill reaches only the root digest, so identities with different fills still agree on the
// adapter and driver fields.
inline native::NativePipelineManifestIdentity TestIdentity(std::uint8_t fill = 0x5A) {
  return {TestRootDigest(fill), 0x10DE, 0x2204, 0x1234, 0xA1, 0x0001000200030004ull};
}

// Byte i is the low byte of seed * 31 + i, so seed 1 starts 31, 32, 33. Seeds 256 apart give equal
// bytes at equal size (257 * 31 is 7967, low byte 31), but each call returns a new vector.
inline native::NativeShaderBytes TestShader(std::uint32_t seed, std::size_t size = 24) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return bytes;
}

// A distinct, reader-acceptable description per seed.
inline native::NativeD3D12PipelineDescription TestDescription(std::uint32_t seed) {
  native::NativeD3D12PipelineDescription description;
  description.vertex_shader = TestShader(seed);
  description.pixel_shader = TestShader(seed + 1000, 32);
  description.input_elements = {{"POSITION", 0, 6, 0, 0, 0, 0}, {"TEXCOORD", seed, 16, 1, 12, 1, 1}};
  // The seed in the first state word keeps descriptions distinct even where their shader bytes
  // repeat.
  description.state_words = {seed, 2, 3, 4, 15};
  description.topology_type = 3;
  description.render_target_count = 2;
  description.render_target_formats = {28, 10, 0, 0, 0, 0, 0, 0};
  description.depth_format = 40;
  description.sample_count = 1;
  return description;
}

struct TestPipelineState final : native::NativeD3D12PipelineStateObject {
  explicit TestPipelineState(std::uint32_t serial) : serial(serial) {}
  std::uint32_t serial;
};

// Counts builds; can hold every build until released and fail on request.
class FakePipelineBuilder final : public native::NativeD3D12PipelineBuilder {
 public:
  // The mutex guards hold and threads; the atomics can be read without it. builds counts successes
  // only, while started also counts held and failed calls.
  struct Shared {
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    std::atomic<std::uint32_t> builds{0};
    std::atomic<std::uint32_t> failures_left{0};
    std::atomic<std::uint32_t> started{0};
    std::vector<std::thread::id> threads;
  };

  explicit FakePipelineBuilder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::unique_ptr<native::NativeD3D12PipelineStateObject> CreatePipelineState(
      const native::NativeD3D12PipelineDescription&) override {
    // Counted before the lock and the wait, so a test can see that a build has arrived while it is
    // still held.
    ++shared_->started;
    std::unique_lock lock(shared_->mutex);
    shared_->threads.push_back(std::this_thread::get_id());
    // With hold false the call passes straight through. Waiting gives up the mutex, so other
    // builds can arrive and Release can take it.
    shared_->released.wait(lock, [&] { return !shared_->hold; });
    // Tested and lowered under the mutex, so two builds cannot both use up the last failure. A
    // failed call leaves builds unchanged.
    if (shared_->failures_left > 0) {
      --shared_->failures_left;
      throw std::runtime_error("D3D12 pipeline state creation failed: 0x80070057");
    }
    return std::make_unique<TestPipelineState>(++shared_->builds);
  }

  static void Release(Shared& shared) {
    {
      // Clearing hold under the mutex keeps a builder from missing the wake-up between its check
      // and its sleep.
      std::lock_guard lock(shared.mutex);
      shared.hold = false;
    }
    shared.released.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A request whose bytes live in the holder.
struct TestRequest {
  native::NativeD3D12PipelineDescription description;
  std::vector<native::NativeD3D12InputElement> elements;
  native::NativeD3D12PipelineRequest request;

  // A nonzero identity replaces the seed as vertex shader key: TestRequest(3, 99) carries key 99
  // over the bytes of seed 3. Zero means the seed is used.
  explicit TestRequest(std::uint32_t seed, std::uint64_t identity = 0) : description(TestDescription(seed)) {
    for (const auto& element : description.input_elements) {
      // The names point into description's own strings, so description must stay unchanged while
      // the request is in use.
      elements.push_back({element.semantic_name.c_str(), element.semantic_index, element.format, element.input_slot,
                          element.aligned_byte_offset, element.input_classification, element.instance_step_rate});
    }
    auto& prefix = request.prefix;
    prefix.vertex_shader_key = identity ? identity : seed;
    prefix.pixel_shader_key = seed + 1000;
    prefix.input_layout_key = 7;
    prefix.state_words = description.state_words;
    prefix.topology_type = description.topology_type;
    prefix.render_target_count = description.render_target_count;
    prefix.render_target_formats = description.render_target_formats;
    prefix.depth_format = description.depth_format;
    prefix.sample_count = description.sample_count;
    request.vertex_shader = *description.vertex_shader;
    request.pixel_shader = *description.pixel_shader;
    request.input_elements = elements;
  }
};

// Recomputes the trailer after a deliberate change of the body.
inline void Resign(std::vector<std::uint8_t>& file) {
  // Needs at least 32 bytes: with fewer, the unsigned subtraction wraps.
  const auto digest = native::Sha256Digest(std::span(file).first(file.size() - 32));
  std::copy(digest.begin(), digest.end(), file.end() - 32);
}

// Least significant byte first: 65537 becomes 01 00 01 00. at() throws if the four bytes run past
// the end.
inline void PutU32(std::vector<std::uint8_t>& file, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutU64(std::vector<std::uint8_t>& file, std::size_t offset, std::uint64_t value) {
  PutU32(file, offset, static_cast<std::uint32_t>(value));
  PutU32(file, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// A manifest built byte by byte, for layouts the writer never produces.
struct CraftedManifest {
  std::vector<native::NativeShaderBytes> shaders;
  struct Pipeline {
    std::uint32_t vertex_index = 0;
    std::uint32_t pixel_index = 0;
    native::NativeD3D12PipelineDescription description;  // shaders and input elements ignored: none written
    native::NativePipelineKey key{};
  };
  std::vector<Pipeline> pipelines;

  std::vector<std::uint8_t> Bytes() const;
};

// Writes the fields in the order the reader takes them, under the default TestIdentity(). A
// pipeline takes 128 bytes here: 40 for key and indices, 8 for the element count and 80 for the
// fixed state.
inline std::vector<std::uint8_t> CraftedManifest::Bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(1u << 16);
  auto u32 = [&](std::uint32_t v) {
    const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  auto u64 = [&](std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  };
  const native::NativePipelineManifestIdentity id = TestIdentity();
  out.insert(out.end(), native::kNativePipelineManifestMagic.begin(), native::kNativePipelineManifestMagic.end());
  u32(native::kNativePipelineManifestVersion);
  out.insert(out.end(), id.root_signature_digest.begin(), id.root_signature_digest.end());
  for (std::uint32_t word :
       {id.adapter_vendor_id, id.adapter_device_id, id.adapter_subsystem_id, id.adapter_revision}) {
    u32(word);
  }
  u64(id.driver_version);
  u32(5);
  u64(shaders.size());
  for (const native::NativeShaderBytes& shader : shaders) {
    u64(shader->size());
    out.insert(out.end(), shader->begin(), shader->end());
  }
  u64(pipelines.size());
  for (const Pipeline& p : pipelines) {
    const native::NativeD3D12PipelineDescription& d = p.description;
    out.insert(out.end(), p.key.begin(), p.key.end());
    u32(p.vertex_index);
    u32(p.pixel_index);
    u64(0);  // no input elements
    for (std::uint32_t word : d.state_words) u32(word);
    u32(0);
    u32(d.topology_type);
    u32(d.render_target_count);
    for (std::uint32_t format : d.render_target_formats) u32(format);
    u32(d.depth_format);
    u32(d.sample_count);
    u32(d.sample_quality);
    u32(5);
  }
  u64(0);  // no sampler tables
  // Room for the trailer must exist before Resign, which hashes all but the last 32 bytes and
  // overwrites those.
  out.resize(out.size() + 32);
  Resign(out);
  return out;
}

}  // namespace qel::test
