/*
 * Builds a complete draw request and its environment out of test doubles, so a test can change one
 * part and see what the state memory records for it. The free functions make the shader sets and
 * input elements; RecordedDrawFixture owns them and points env and request at its own members.
 * Bind sends that pair through memory and returns the recorder's log. The request holds raw
 * pointers to the shader sets, so a test that replaces a set must also update the request.
 */
#pragma once

// One recorded draw over table reflections: a vertex set with a constant
// buffer at slot 1, a pixel set with one at slot 0 and a texture and
// sampler, three input elements, one colour and one depth target, for the
// recorded-state memory's tests and benchmark.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/resources/native_recorded_state_memory.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native::testing {

using test::FakeShaderReflection;
using test::FloatVariable;

inline constexpr std::uint32_t kTextureSlot = 0;

// With texture set, the vertex stage gets a texture and sampler at slot 0, the same slot number
// the pixel set uses.
inline std::unique_ptr<ShaderBindings> VertexSet(bool texture = false) {
  FakeShaderReflection table;
  table.AddBuffer("cbv", 1, 16, {FloatVariable("g_Offset", 0, 16, kClassVector, 1, 4)});
  if (texture) table.AddTexture("g_VertexTexture", 0).AddSampler("g_VertexTexture", 0);
  return std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
}

// The slot argument moves only the constant buffer; the texture and sampler stay at kTextureSlot.
inline std::unique_ptr<ShaderBindings> PixelSet(std::uint32_t slot = 0) {
  FakeShaderReflection table;
  table.AddBuffer("cbp", slot, 16, {FloatVariable("g_Tint", 0, 16, kClassVector, 1, 4)});
  table.AddTexture("g_Texture", kTextureSlot).AddSampler("g_Texture", kTextureSlot);
  return std::make_unique<ShaderBindings>(1, "PS", std::make_unique<FakeShaderReflection>(table));
}

inline const std::vector<std::uint8_t> kCode(16, 0xAB);

inline std::vector<NativeBackendInputElement> Elements(std::size_t count, std::uint32_t slot = 0,
                                                std::uint32_t slot_class = 0) {
  std::vector<NativeBackendInputElement> elements;
  for (std::uint32_t i = 0; i < count; ++i) elements.push_back({"TEXCOORD", i, 2, 0, 16 * i, 0, 0});
  // Only the last element takes the caller's slot and class: Elements(3, 1) changes the third
  // alone. The check also keeps back() off an empty vector.
  if (!elements.empty()) {
    elements.back().input_slot = slot;
    elements.back().input_slot_class = slot_class;
  }
  return elements;
}

struct RecordedDrawFixture {
  RecordedTestBackend backend;
  StateLogRecorder& recorder = backend.recorder;
  TestColourTarget colour;
  TestColourTarget depth;
  std::shared_ptr<TestTexture> texture = std::make_shared<TestTexture>();
  std::shared_ptr<TestTexture> other_texture = std::make_shared<TestTexture>();
  TestSampler sampler;
  std::unique_ptr<ShaderBindings> vertex = VertexSet();
  std::unique_ptr<ShaderBindings> pixel = PixelSet();
  std::vector<NativeBackendInputElement> elements = Elements(3);
  NativeRecordedStateMemory memory;
  NativeRecordedDrawEnvironment env;
  NativeRecordedDrawRequest request;
  std::array<float, 4> factor{0.5f, 0.25f, 1.0f, 1.0f};

  RecordedDrawFixture() {
    // The names must match those PixelSet declares. A new pixel set starts without these bindings.
    pixel->BindNamedTexture("g_Texture", texture);
    pixel->BindNamedSampler("g_Texture", &sampler);
    env.backend = &backend;
    env.recorder = &recorder;
    env.targets.count = 1;
    env.targets.colors[0] = &colour;
    env.targets.formats[0] = 10;
    env.targets.depth = &depth;
    env.targets.depth_format = 20;
    env.frame_serial = 4;
    env.bind_generation = 9;
    // Reads factor when called, so a test may change it between binds. The captured this ties env
    // to this fixture's address.
    env.blend_factor = [this] { return factor; };
    request.vertex = vertex.get();
    request.pixel = pixel.get();
    request.vertex_code.bytecode = kCode;
    request.pixel_code.bytecode = kCode;
    request.viewport.viewport = {0, 0, 640, 360, 0, 1};
    request.viewport.scissor = {0, 0, 640, 360};
    request.render_words = {0x10, 0x20, 0x30, 0x40, 15, 1};
    request.input_elements = elements;
    request.input_layout_hash = 0x1234;
    // The ull suffix keeps the doubling in 64 bits: the product is 0x104200200, which 32 bits
    // would cut to 0x04200200.
    request.vertex_key = 2 * 0x82100100ull;
    request.pixel_key = 0x82100180;
  }

  // The log is cleared but memory is not, so a second Bind shows what is recorded when the state
  // of the first is already remembered.
  std::vector<std::string> Bind() {
    recorder.calls.clear();
    memory.Bind(env, request);
    return recorder.calls;
  }
};

}  // namespace qel::native::testing
