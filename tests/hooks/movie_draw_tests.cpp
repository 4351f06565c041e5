// The movie quad through the utility draw override: the contract, the
// declaration, the framing into the target's 16:9 area, the decoded planes,
// the depth refusal, and a capture that fails after the quad was recorded.

#include "native_graphics/hooks/draw/native_movie_draw.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "native_graphics/hooks/fences/native_swap_movie_gate.h"
#include "utility_draw_world.h"

namespace qel::native {
namespace {

using namespace utility_test;

// Guest addresses of the Y, U and V textures, which also serve as their keys in the bridge's
// registries.
constexpr std::uint32_t kPlanes[3] = {0x82401000, 0x82402000, 0x82403000};

// Stands in for the effect compiler and notes each requested name. Stage 0 gets constants of 4, 4,
// 1 and 1 rows, matching the ten registers written in SetUp; the other stage gets one colour
// constant and a texture and sampler pair per plane.
std::unique_ptr<ShaderBindings> MovieCompile(const Effect&, const GuestShaderEntry& entry, bool) {
  g_compiled.push_back(entry.name);
  if (entry.stage == 0) {
    return Stage(0, entry.name, {{"TransformRows", 4}, {"ProjectionRows", 4}, {"Params", 1}, {"ShadowOffset", 1}},
                 false);
  }
  FakeShaderReflection table;
  table.AddBuffer("MoviePixelData", 0, 16, {FloatVariable("ColorFactor", 0, 16, kClassVector, 1, 4)});
  const char* textures[3] = {"YPlane", "UPlane", "VPlane"};
  const char* samplers[3] = {"YSampler", "USampler", "VSampler"};
  for (std::uint32_t i = 0; i < 3; ++i) table.AddTexture(textures[i], i).AddSampler(samplers[i], i);
  return std::make_unique<ShaderBindings>(1, entry.name, std::make_unique<FakeShaderReflection>(std::move(table)));
}

// Adds a complete, drawable movie to the utility draw world, so that each refusal test has to
// spoil just one thing.
class MovieDrawTest : public UtilityDrawWorld {
 protected:
  void SetUp() override {
    UtilityDrawWorld::SetUp();
    ResetMovieDrawForTest();
    SetNativeUtilityEffectCompilerForTest({&MovieCompile, [](const ShaderBindings&, const ShaderBindings&) {}});
    Declare2({0, 0x002C23A5, 0, 8, 0x002C23A5, 0x00050000});
    // c0..c9 for a movie over the 1280x720 canvas.
    const float rows[10][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {2.0f / 1280, 0, 0, -1},
                               {0, -2.0f / 720, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (std::uint32_t r = 0; r < 10; ++r) {
      for (std::uint32_t c = 0; c < 4; ++c) SetWord(kDevice + 0x700 + 16 * r + 4 * c, std::bit_cast<std::uint32_t>(rows[r][c]));
    }
    SetWord(kDevice + 0x2940, 0);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& sources = bridge.render_state->middleware_shaders;
    sources.by_handle[kVs] = {0x82060B70, false};
    sources.by_handle[kPs] = {0x82064428, true};
    // The table is edited in place here, so its revision is raised by hand as well.
    ++sources.revision;
    for (std::uint32_t p = 0; p < 3; ++p) {
      // The device's texture slots hold the plane addresses, and the registries below supply a
      // decoded texture under the same address.
      SetWord(kDevice + 0x2FF0 + 4 * p, kPlanes[p]);
      NativeBridgeTexture plane;
      plane.texture = std::make_shared<testing::TestTexture>();
      plane.valid = true;
      ResourcesLocked(bridge).registries.textures[kPlanes[p]] = plane;
      NativeTextureAllocation allocation;
      allocation.format = 0x28000002;
      ResourcesLocked(bridge).registries.texture_allocations[kPlanes[p]] = allocation;
    }
    FullSceneStateLocked(bridge).scenes.at(kOwner).output_surface->written = true;
  }
  // Undoes the movie's entries while the bridge's state is still there, before the base fixture
  // tears the world down.
  void TearDown() override {
    FLAGS_qel_native_scene_capture_storage_() = "";
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      for (const std::uint32_t plane : kPlanes) ResourcesLocked(bridge).registries.texture_allocations.erase(plane);
      auto& sources = bridge.render_state->middleware_shaders;
      sources.by_handle.clear();
    }
    ResetMovieDrawForTest();
    UtilityDrawWorld::TearDown();
  }
  void Declare2(const std::vector<std::uint32_t>& words) {
    BridgeLock lock(BridgeInstance());
    Declare(words);
  }
  // Swaps in an output surface of another size. The new surface starts its own state, so it is
  // marked as written again.
  void Output(std::uint32_t width, std::uint32_t height) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    auto& record = FullSceneStateLocked(bridge).scenes.at(kOwner);
    record.output_surface = NativeRenderSurface(*backend_, width, height, 28, 1);
    record.output_surface->written = true;
  }
  // Writes a quad of x, y, u, v corners, draws it through the guest's utility routine and returns
  // what was logged. The defaults form an accepted movie draw, so a test changes only the argument
  // it is about.
  std::string Movie(std::uint32_t primitive = 5, std::uint32_t count = 4, std::uint32_t stride = 16,
                    float right = 1280, float bottom = 720) {
    const float corners[4][4] = {{0, 0, 0, 0}, {right, 0, 1, 0}, {right, bottom, 1, 1}, {0, bottom, 0, 1}};
    // Corners repeat after four vertices, so a count of 6 still writes defined values for all 24
    // words.
    for (std::uint32_t i = 0; i < count * stride / 4; ++i) {
      SetWord(kVertices + 4 * i, std::bit_cast<std::uint32_t>(corners[(i / 4) % 4][i % 4]));
    }
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = primitive;
    ctx.r5.u64 = count;
    ctx.r6.u64 = kVertices;
    ctx.r7.u64 = stride;
    ctx.lr = 0x82300010;
    // Opened just before the call, so the returned text belongs to this draw alone.
    qel::test::LogCapture log;
    Call(kGuestUtilityDrawRoutine, ctx);
    return log.Text();
  }
  std::uint64_t Draws() {
    BridgeLock lock(BridgeInstance());
    return MovieDrawCountersLockedForTest().draws;
  }
};

TEST_F(MovieDrawTest, AFrameOnThe1280By720TargetKeepsTheGuestBlock) {
  // The counter is not assumed to start at zero, so the test compares against its value before the
  // draw.
  const std::uint64_t frames = MovieFrameCounter().load();
  const std::string log = Movie();
  EXPECT_NE(log.find("Native movie draw: submitted=1, PS=PS_Movie, output_initialized=true, frame_complete=false"),
            std::string::npos)
      << log;
  // 1280x720 is already 16:9, so the quad needs no framing and no line is logged.
  EXPECT_EQ(log.find("Native movie framing"), std::string::npos);
  EXPECT_EQ(MovieFrameCounter().load(), frames + 1);
  EXPECT_TRUE(BridgeInstance().movie_frame.load());
  Movie();
  // Two draws leave three names, an odd number, so the second draw did not simply repeat the
  // compiles of the first.
  EXPECT_EQ(g_compiled.size(), 3u);
}

TEST_F(MovieDrawTest, Framing) {
  // At 1920 wide a 16:9 picture is 1080 high, less than the 1200 available. The 2560x1080 target
  // below is the opposite case, where 1080 high allows only 1920 wide.
  Output(1920, 1200);
  EXPECT_NE(Movie().find("Native movie framing: full-target quad into the 16:9 area of 1920x1200 (pixel centre 0.5)"),
            std::string::npos);
  ResetMovieDrawForTest();
  Output(2560, 1080);
  EXPECT_NE(Movie().find("Native movie framing: full-target quad into the 16:9 area of 2560x1080 (pixel centre 0.5)"),
            std::string::npos);
  // Starts the draw counter again, which the final check for exactly one draw depends on.
  ResetMovieDrawForTest();
  Output(1920, 1080);
  const std::string canvas = Movie(5, 4, 16, 853.3333f, 480);
  EXPECT_EQ(Draws(), 1u) << canvas;
}

TEST_F(MovieDrawTest, RefusedDraws) {
  // These three calls each change one argument of the accepted draw: the topology, the vertex
  // count, then the stride.
  EXPECT_NE(Movie(6).find("Native movie draw: unsupported movie output/topology"), std::string::npos);
  EXPECT_NE(Movie(5, 6).find("Native movie draw: unsupported movie output/topology"), std::string::npos);
  EXPECT_NE(Movie(5, 4, 20).find("Native movie draw: unsupported movie output/topology"), std::string::npos);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).registries.textures[kPlanes[1]].valid = false;
  }
  EXPECT_NE(Movie().find("Native movie draw: movie draw missing decoded native plane"), std::string::npos);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The plane is made valid again so that the next refusal can come only from the bound depth
    // surface.
    ResourcesLocked(bridge).registries.textures[kPlanes[1]].valid = true;
    bridge.render_state->publications = {};
    bridge.render_state->publications.PublishNativeRenderState(kDevice, {0x10, 2, 0x30, 0x40, 15, 0}, 0x82139638, 63);
  }
  EXPECT_NE(Movie().find("Native movie draw: movie requires an unbound depth/stencil surface"), std::string::npos);
  // None of the five refused calls may count as a draw.
  EXPECT_EQ(Draws(), 0u);
}

// The quad is recorded before the capture: a capture that cannot be
// written is logged, and the draw stays submitted.
TEST_F(MovieDrawTest, AnExistingCaptureKeepsTheDrawSubmitted) {
  const std::filesystem::path prefix = std::filesystem::temp_directory_path() / "movie_draw_capture";
  std::filesystem::remove(prefix.string() + ".movie.1.bmp");
  // Occupies the path that the first movie capture would use, which makes the capture fail after
  // the quad is recorded.
  std::ofstream(prefix.string() + ".movie.1.bmp") << "earlier";
  FLAGS_qel_native_scene_capture_storage_() = prefix.string();
  const std::string log = Movie();
  EXPECT_NE(log.find("Native movie draw: native movie capture path already exists"), std::string::npos) << log;
  EXPECT_EQ(Draws(), 1u);
  // Taken only now because Draws() above locks the bridge for itself.
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(UtilityDrawCountersLocked().movie_submitted, 1u);
  std::filesystem::remove(prefix.string() + ".movie.1.bmp");
}

}  // namespace
}  // namespace qel::native
