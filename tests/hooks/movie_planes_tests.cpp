/*
 * Builds the movie vertex and pixel binding sets over fake reflection tables and checks how
 * register blocks and plane textures reach them. Each test first makes a layout object from one
 * vertex set and one pixel set, then hands it back together with sets that must be those same
 * objects. Register blocks go in as big-endian bytes and are read back from the constant buffer
 * images as host floats. Refusals are compared by their exact message, and weak pointers show
 * whether a texture is still held.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_movie_planes.h"
#include "shaders/fake_shader_reflection.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

class PlaneTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 16; }
  std::uint32_t Height() const override { return 16; }
};

// Returns the message of a thrown std::exception, or an empty string when the action returns
// normally, so a call that should have been refused shows up as a message mismatch.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

// The movie shader's interface: MovieVertexData, and MoviePixelData with
// the three planes. `params_elements` 2 gives a Params of two registers.
std::unique_ptr<ShaderBindings> MovieVertex(std::uint32_t params_elements = 0) {
  auto table = std::make_unique<FakeShaderReflection>();
  // With the default 0, Params is one 16-byte register: ShadowOffset starts at 144 and the buffer
  // is 160 bytes, or 40 floats. With 2, Params takes 32 bytes, ShadowOffset moves to 160 and the
  // buffer grows to 176.
  const std::uint32_t params_size = params_elements == 0 ? 16 : 16 * params_elements;
  table->AddBuffer("MovieVertexData", 0, 144 + params_size,
                   {FloatVariable("TransformRows", 0, 64, kClassVector, 1, 4, 4),
                    FloatVariable("ProjectionRows", 64, 64, kClassVector, 1, 4, 4),
                    FloatVariable("Params", 128, params_size, kClassVector, 1, 4, params_elements),
                    FloatVariable("ShadowOffset", 128 + params_size, 16, kClassVector, 1, 4)});
  return std::make_unique<ShaderBindings>(0, "VS_Movie", std::move(table));
}

std::unique_ptr<ShaderBindings> MoviePixel(bool with_vplane = true) {
  auto table = std::make_unique<FakeShaderReflection>();
  table->AddBuffer("MoviePixelData", 0, 16, {FloatVariable("ColorFactor", 0, 16, kClassVector, 1, 4)});
  table->AddTexture("YPlane", 0).AddTexture("UPlane", 1);
  // Only the texture is left out; VSampler stays, so the set still has a sampler for the plane it
  // lacks.
  if (with_vplane) table->AddTexture("VPlane", 2);
  table->AddSampler("YSampler", 0).AddSampler("USampler", 1).AddSampler("VSampler", 2);
  return std::make_unique<ShaderBindings>(1, "PS_Movie", std::move(table));
}

// `count` big-endian floats 1, 2, 3, ...
std::vector<std::uint8_t> Counting(std::size_t count, float first = 1) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const float value = first + static_cast<float>(i);
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    // Highest byte first: 1.0f is 0x3F800000 and is stored as 3F 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

NativeMovieLayouts Layouts(const ShaderBindings& vertex, const ShaderBindings& pixel) {
  std::optional<NativeMovieLayouts> layouts;
  BuildNativeMovieLayouts(layouts, vertex, pixel);
  // Dereferencing needs a filled optional, so the build call has to come first.
  return *layouts;
}

std::vector<float> Image(const ShaderBindings& set) {
  const std::vector<std::uint8_t>& image = set.ConstantBuffers().at(0).image;
  std::vector<float> values(image.size() / 4);
  // The bytes are taken in host order, so on a little-endian host the expected values appear only
  // if the upload swapped the guest's words.
  std::memcpy(values.data(), image.data(), values.size() * 4);
  return values;
}

TEST(MovieBindingStateTest, UploadsTheTenRegistersAndTheColourFactor) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel();
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  CheckNativeMovieBindings(state, *vertex, *pixel, Counting(40), Counting(4, 100));
  const std::vector<float> vertex_image = Image(*vertex);
  ASSERT_EQ(vertex_image.size(), 40u);
  // Float 0 holds 1 and float 39 holds 40, so a shifted, swapped or skipped register is reported
  // at its own index.
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(vertex_image[i], static_cast<float>(i + 1)) << i;
  EXPECT_EQ(Image(*pixel), (std::vector<float>{100, 101, 102, 103}));
}

TEST(MovieBindingStateTest, RefusesBlocksOfOtherSizesBeforeWriting) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel();
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  const std::vector<float> before = Image(*vertex);
  // 39 and 44 floats are 156 and 176 bytes against the 160 wanted; 3 and 8 are 12 and 32 bytes
  // against 16. One block of the right size does not excuse the other.
  const struct { std::size_t vertex_floats, pixel_floats; } sizes[] = {{39, 4}, {44, 4}, {40, 3}, {40, 8}, {0, 0}};
  for (const auto& size : sizes) {
    EXPECT_EQ(ErrorOf([&] {
                CheckNativeMovieBindings(state, *vertex, *pixel, Counting(size.vertex_floats),
                                               Counting(size.pixel_floats));
              }),
              "invalid native movie register blocks");
  }
  EXPECT_EQ(Image(*vertex), before);
}

TEST(MovieBindingStateTest, SetsItWasNotMadeForAreStale) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel();
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  // The second pair has the same shape as the first, so only the identity of the sets can tell
  // them apart.
  auto other_vertex = MovieVertex();
  auto other_pixel = MoviePixel();
  EXPECT_EQ(ErrorOf([&] { CheckNativeMovieBindings(state, *other_vertex, *pixel, Counting(40), Counting(4)); }),
            "stale native movie vertex bindings");
  EXPECT_EQ(ErrorOf([&] { CheckNativeMovieBindings(state, *vertex, *other_pixel, Counting(40), Counting(4)); }),
            "stale native movie pixel bindings");
  // Nothing was uploaded into the vertex set while the pixel set was stale.
  EXPECT_EQ(Image(*vertex), std::vector<float>(40, 0.0f));
  // With the sets swapped both are wrong, and the message shows that the vertex set is judged
  // first.
  EXPECT_EQ(ErrorOf([&] { CheckNativeMovieBindings(state, *pixel, *vertex, Counting(40), Counting(4)); }),
            "stale native movie vertex bindings");
}

// The layouts hold the planes' handles unchecked: a pixel shader without a
// plane is refused when that plane is bound, and its other planes bind.
TEST(MovieBindingStateTest, APlaneTheShaderLacksIsRefusedWhenBound) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel(false);
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  // Called outside ErrorOf, so a throw here fails the test.
  BindNativeMoviePlane(state, *pixel, 0, std::make_shared<PlaneTexture>());
  EXPECT_EQ(ErrorOf([&] { BindNativeMoviePlane(state, *pixel, 2, std::make_shared<PlaneTexture>()); }),
            "invalid native movie plane binding");
  EXPECT_EQ(ErrorOf([&] { NativeMoviePlaneSampler(state, 3); }), "invalid native movie plane binding");
  EXPECT_TRUE(pixel->BindSampler(NativeMoviePlaneSampler(state, 2), nullptr));
}

TEST(MoviePlaneTest, BindsEachPlaneToItsSlotAndReleasesTheReference) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel();
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  for (std::uint32_t plane = 0; plane < 3; ++plane) {
    auto texture = std::make_shared<PlaneTexture>();
    // A weak pointer watches the texture without keeping it alive; once the local reference is
    // reset, only the binding can hold it.
    const std::weak_ptr<PlaneTexture> watch = texture;
    BindNativeMoviePlane(state, *pixel, plane, texture);
    EXPECT_EQ(pixel->TextureAt(plane), texture) << plane;
    texture.reset();
    EXPECT_FALSE(watch.expired()) << "the binding holds the plane";
  }
}

TEST(MoviePlaneTest, PlaneThreeAndForeignSetsAreRefusedAndTheTextureReleased) {
  auto vertex = MovieVertex();
  auto pixel = MoviePixel();
  auto other_pixel = MoviePixel();
  const NativeMovieLayouts state = Layouts(*vertex, *pixel);
  // 3 is the first index past the planes, 0xFFFFFFFF would be -1 in a signed comparison, and the
  // last case pairs a good index with a set the layouts were not made from.
  const struct {
    std::uint32_t plane;
    ShaderBindings* set;
  } cases[] = {{3, pixel.get()}, {0xFFFFFFFF, pixel.get()}, {0, other_pixel.get()}};
  for (const auto& c : cases) {
    auto texture = std::make_shared<PlaneTexture>();
    const std::weak_ptr<PlaneTexture> watch = texture;
    // The move gives the test's only reference to the call, so the expired watch below proves that
    // a refused bind drops it.
    EXPECT_EQ(ErrorOf([&] { BindNativeMoviePlane(state, *c.set, c.plane, std::move(texture)); }),
              "invalid native movie plane binding");
    EXPECT_TRUE(watch.expired()) << c.plane;
  }
  EXPECT_EQ(other_pixel->TextureAt(0), nullptr);
}

}  // namespace
}  // namespace qel::native
