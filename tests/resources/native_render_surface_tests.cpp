/*
 * These tests run depth targets, render surfaces and DDS textures against a recording back end,
 * which keeps the descriptions it was given and a text line for each recorded command. Creation
 * tests check size, format and sample limits and the errors raised when the back end fails.
 * Surface tests follow the written and valid flags: a clear marks a surface as written, and a
 * resolve then fills its result, either directly or through a conversion draw. Object names such
 * as target1 and texture2 carry a number that counts up across all kinds of object, so expected
 * command lists depend on creation order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "native_graphics/resources/native_depth_target.h"
#include "native_graphics/resources/native_dds_bridge_texture.h"
#include "native_graphics/resources/native_render_surface.h"
#include "surface_recording_backend.h"

namespace qel::native {
namespace {

using testing::ErrorOf;
using testing::SurfaceBackend;

// Stand-in bytecode that names the entry: the recording back end never runs it.
std::vector<std::uint8_t> FakeCompile(std::string_view, const char* entry, const char*) {
  // The terminating zero is left out, so entry VS yields exactly the two bytes V and S that the
  // pipeline test compares.
  return std::vector<std::uint8_t>(entry, entry + std::strlen(entry));
}

using Calls = std::vector<std::string>;

TEST(NativeDepthTarget, RefusesSizesFormatsSamplesAndClearDepths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint32_t width, height, format, samples;
    float depth;
    const char* error;
  };
  // 1.0000001f is the nearest float above 1, so the upper bound has no tolerance. NaN fails every
  // ordered comparison, so the range test must be written in a way that refuses it. Negative zero
  // compares equal to zero and is accepted, and 16384 is the largest side allowed.
  const Case cases[] = {
      {0, 16, 40, 1, 1.0f, "unsupported native depth target dimensions/format"},
      {16, 16385, 40, 1, 1.0f, "unsupported native depth target dimensions/format"},
      {16, 16, 41, 1, 1.0f, "unsupported native depth target dimensions/format"},
      {16, 16, 40, 3, 1.0f, "unsupported native sample count"},
      {16, 16, 40, 8, 1.0f, "unsupported native sample count"},
      {16, 16, 40, 1, 1.0000001f, "native depth target clear value outside [0,1]"},
      {16, 16, 40, 1, nan, "native depth target clear value outside [0,1]"},
      {16, 16, 40, 1, -0.5f, "native depth target clear value outside [0,1]"},
      {16384, 16384, 45, 1, -0.0f, "no error"},
  };
  for (const Case& c : cases) {
    SurfaceBackend backend;
    EXPECT_EQ(ErrorOf([&] { NativeDepthTarget(backend, c.width, c.height, c.format, c.samples, c.depth, false); }),
              c.error)
        << c.width << 'x' << c.height << " format " << c.format << " samples " << c.samples << " depth " << c.depth;
  }
  SurfaceBackend two_only;
  // Four samples is a count the target accepts in general, so this request gets past the first
  // sample check and fails on the back end's limit, with a different message from counts 3 and 8.
  two_only.max_samples = 2;
  EXPECT_EQ(ErrorOf([&] { NativeDepthTarget(two_only, 8, 8, 40, 4, 1.0f, false); }),
            "native format/sample count unavailable");
  // With 0 the very first target creation fails. The request itself is valid, so the creation
  // error is the one reported.
  two_only.fail_targets_after = 0;
  EXPECT_EQ(ErrorOf([&] { NativeDepthTarget(two_only, 8, 8, 40, 1, 1.0f, false); }),
            "native depth target creation failed");
}

TEST(NativeDepthTarget, MultisampledTargetIsNeverSampled) {
  SurfaceBackend backend;
  NativeDepthTarget single(backend, 8, 8, 20, 1, 0.5f, true);
  // Both targets ask to be sampled with the same arguments apart from the sample count. The
  // request is dropped without an error once there is more than one sample.
  NativeDepthTarget multi(backend, 8, 8, 20, 2, 0.5f, true);
  ASSERT_EQ(backend.target_descs.size(), 2u);
  EXPECT_TRUE(backend.target_descs[0].sampled);
  EXPECT_FALSE(backend.target_descs[1].sampled);
  EXPECT_TRUE(backend.target_descs[1].depth);
  EXPECT_EQ(backend.target_descs[1].clear_depth, 0.5f);
  EXPECT_TRUE(multi.has_stencil);
}

TEST(NativeDepthTarget, ClearsAreCheckedBeforeRecording) {
  SurfaceBackend backend;
  NativeDepthTarget depth_only(backend, 8, 8, 40, 1, 1.0f, false);
  EXPECT_FALSE(depth_only.has_stencil);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The four refusals are a stencil clear without a stencil part, a clear of nothing, a NaN depth
  // and a depth just above 1. Each must happen before anything is recorded or flagged, as the
  // checks after them show.
  EXPECT_EQ(ErrorOf([&] { ClearNativeDepthStencil(backend.recorder, depth_only, false, true, 1.0f, 0); }),
            "invalid native depth/stencil clear");
  EXPECT_EQ(ErrorOf([&] { ClearNativeDepthStencil(backend.recorder, depth_only, false, false, 1.0f, 0); }),
            "invalid native depth/stencil clear");
  EXPECT_EQ(ErrorOf([&] { ClearNativeDepthStencil(backend.recorder, depth_only, true, false, nan, 0); }),
            "invalid native depth/stencil clear");
  EXPECT_EQ(ErrorOf([&] { ClearNativeDepthStencil(backend.recorder, depth_only, true, false, 1.0000001f, 0); }),
            "invalid native depth/stencil clear");
  EXPECT_TRUE(backend.recorder.calls.empty());
  EXPECT_FALSE(depth_only.depth_cleared);

  // The depth value is passed on unchanged, so the record shows -0. The stencil value 7 is passed
  // on as well, although no stencil clear is asked for and the stencil flag stays false.
  ClearNativeDepthStencil(backend.recorder, depth_only, true, false, -0.0f, 7);
  EXPECT_TRUE(depth_only.depth_cleared);
  EXPECT_FALSE(depth_only.stencil_cleared);

  NativeDepthTarget stencil(backend, 8, 8, 45, 1, 1.0f, false);
  // NaN is accepted here because depth is not being cleared: the range check applies only when the
  // depth part is requested.
  ClearNativeDepthStencil(backend.recorder, stencil, false, true, nan, 3);
  EXPECT_TRUE(stencil.stencil_cleared);
  EXPECT_EQ(backend.recorder.calls, (Calls{"clear_depth target1 1 0 -0 7", "clear_depth target2 0 1 nan 3"}));
}

TEST(NativeRenderSurface, PlainSurfaceSizesAndFormats) {
  struct Case {
    std::uint32_t width, height, format;
    const char* error;
  };
  // Format 40, valid for a depth target, is refused here, while 41 is the reverse. Both sides may
  // reach 16384, and zero in either is refused.
  const Case cases[] = {
      {16384, 16384, 10, "no error"}, {16385, 16, 10, "invalid native render target dimensions"},
      {16, 16385, 10, "invalid native render target dimensions"}, {0, 16, 28, "invalid native render target dimensions"},
      {16, 0, 28, "invalid native render target dimensions"}, {16, 16, 40, "unsupported native render target format"},
      {16, 16, 41, "no error"}, {16, 16, 54, "no error"},
  };
  for (const Case& c : cases) {
    SurfaceBackend backend;
    EXPECT_EQ(ErrorOf([&] { NativeRenderSurface(backend, c.width, c.height, c.format, 1); }), c.error)
        << c.width << 'x' << c.height << " format " << c.format;
  }
  SurfaceBackend backend;
  // A surface makes two objects: the target drawn into, here with 4 samples and not sampled
  // itself, and a result texture that keeps a single sample whatever the target has.
  NativeRenderSurface surface(backend, 4, 2, 28, 4);
  EXPECT_EQ(backend.target_descs[0].sample_count, 4u);
  EXPECT_TRUE(backend.target_descs[0].render_target);
  EXPECT_FALSE(backend.target_descs[0].sampled);
  EXPECT_EQ(backend.texture_descs[0].sample_count, 1u);
  EXPECT_EQ(surface.result.format, 28u);
  EXPECT_FALSE(surface.written);
  EXPECT_FALSE(surface.result.valid);
}

TEST(NativeRenderSurface, ClearingAListDestroysEveryNodesSurface) {
  SurfaceBackend backend;
  NativeRenderSurfaceList surfaces;
  std::vector<std::weak_ptr<NativeBackendRenderTarget>> targets;
  for (std::uint32_t address : {0x1000u, 0x2000u, 0x3000u}) {
    // The surface is moved into the list, and the reference points at the stored one, so the
    // pointer taken next tracks the list's own target.
    NativeRenderSurface& surface = surfaces.emplace(address, NativeRenderSurface(backend, 4, 4, 10, 1)).first->second;
    targets.push_back(surface.target);
  }
  ClearNativeRenderSurfaceList(surfaces);
  EXPECT_TRUE(surfaces.empty());
  // The test holds only weak pointers, so an expired one proves that the last reference to that
  // target has gone. One that survived would mean something still held the surface's target.
  for (const auto& target : targets) EXPECT_TRUE(target.expired());
  // Clearing a list that is already empty must be harmless.
  ClearNativeRenderSurfaceList(surfaces);
  EXPECT_TRUE(surfaces.empty());
}

TEST(NativeRenderSurface, ClearWordIsArgbAndResolveNeedsAWrite) {
  SurfaceBackend backend;
  NativeRenderSurface surface(backend, 4, 4, 28, 1);
  // Nothing has been written yet, so the resolve records no command and leaves the result invalid
  // instead of publishing undefined contents.
  ResolveNativeRenderSurface(backend.recorder, surface);
  EXPECT_TRUE(backend.recorder.calls.empty());
  EXPECT_FALSE(surface.result.valid);

  // The top byte 0x80 is alpha and the next, 0xFF, is red. The recorder lists red, green, blue and
  // alpha, so the word comes out as 1 0 0 0.501961.
  ClearNativeColorTarget(backend.recorder, surface, 0x80FF0000);
  ResolveNativeRenderSurface(backend.recorder, surface);
  EXPECT_TRUE(surface.result.valid);
  // Alpha 128/255.
  EXPECT_EQ(backend.recorder.calls, (Calls{"clear target1 1 0 0 0.501961", "resolve texture2 target1"}));
}

TEST(NativeRenderSurface, ConvertingResolveDrawsBetweenPushAndPop) {
  SurfaceBackend backend;
  NativeRenderSurface surface = MakeColorConvertingSurface(backend, 8, 4, FakeCompile);
  ASSERT_EQ(backend.target_descs.size(), 2u);
  EXPECT_EQ(backend.target_descs[0].format, 10u);
  EXPECT_EQ(backend.target_descs[1].format, 28u);
  // The result is the converted target's own texture, so the conversion draw fills it directly and
  // no further copy is needed.
  EXPECT_EQ(surface.result.texture.get(), surface.converted_target->Texture());
  ASSERT_EQ(backend.pipelines.size(), 1u);
  const NativeBackendPipelineDesc& desc = backend.pipelines[0]->desc;
  EXPECT_EQ(desc.vertex_shader_key, 0x636F6E7600000001ull);
  EXPECT_EQ(desc.pixel_shader_key, 0x636F6E7600000012ull);
  EXPECT_EQ(desc.input_layout_key, 0x636F6E7600000002ull);
  EXPECT_EQ(desc.render_target_formats[0], 28u);
  EXPECT_EQ(backend.pipeline_bytecode[0], (std::vector<std::uint8_t>{'V', 'S'}));
  EXPECT_EQ(backend.pipeline_bytecode[1], (std::vector<std::uint8_t>{'P', 'S'}));

  ClearNativeColorTarget(backend.recorder, surface, 0xFF000000);
  // Dropping the recorded clear leaves only the commands of the resolve in the list compared
  // below.
  backend.recorder.calls.clear();
  ResolveNativeRenderSurface(backend.recorder, surface);
  // The conversion binds the second target without depth, sets the viewport to the full 8 by 4,
  // reads the first target's texture and draws 3 vertices from the shared vertex buffer. Every
  // state change sits between push and pop, so a command moved outside that pair would fail this
  // comparison.
  EXPECT_EQ(backend.recorder.calls,
            (Calls{"push", "targets target2 none", "viewport 0 0 8 4 0 1", "scissor 0 0 0 0 0", "pipeline",
                   "texture 1 0 target1.texture", "vertex_buffer 0 buffer3 8 0", "topology 0", "draw 3 0", "pop"}));
  EXPECT_TRUE(surface.result.valid);
}

TEST(NativeRenderSurface, ConvertingMakersAndTheirFailures) {
  SurfaceBackend backend;
  NativeRenderSurface scalar = MakeScalarConvertingSurface(backend, 1, 1, FakeCompile);
  NativeRenderSurface copy = MakeCopyConvertingSurface(backend, 1, 1, FakeCompile);
  EXPECT_EQ(scalar.kind, NativeSurfaceKind::ScalarConverting);
  EXPECT_EQ(scalar.target_format, 41u);
  // The scalar surface draws in format 41 but publishes format 10, so code that reads the result
  // must use the result's format and not the target's.
  EXPECT_EQ(scalar.result.format, 10u);
  EXPECT_EQ(copy.kind, NativeSurfaceKind::FourChannelConverting);
  EXPECT_EQ(backend.pipelines[0]->desc.pixel_shader_key, 0x636F6E7600000010ull);
  EXPECT_EQ(backend.pipelines[1]->desc.pixel_shader_key, 0x636F6E7600000011ull);

  SurfaceBackend first_fails;
  // The number is how many target creations succeed first. With 0 the drawn target fails, and with
  // 1 that one succeeds and the converted target fails, which gives each step its own message.
  first_fails.fail_targets_after = 0;
  EXPECT_EQ(ErrorOf([&] { MakeCopyConvertingSurface(first_fails, 4, 4, FakeCompile); }),
            "native converted render surface creation failed");
  SurfaceBackend second_fails;
  second_fails.fail_targets_after = 1;
  EXPECT_EQ(ErrorOf([&] { MakeCopyConvertingSurface(second_fails, 4, 4, FakeCompile); }),
            "native converted sampled texture creation failed");
  SurfaceBackend no_buffers;
  no_buffers.fail_buffers = true;
  EXPECT_EQ(ErrorOf([&] { MakeCopyConvertingSurface(no_buffers, 4, 4, FakeCompile); }),
            "native conversion vertex buffer creation failed");
  SurfaceBackend refused;
  // The compiler's exception must come through with its text unchanged, and no pipeline may have
  // been created by then.
  const NativeConvertShaderCompiler failing = [](std::string_view, const char*, const char*) -> std::vector<std::uint8_t> {
    throw std::runtime_error("native target conversion shader failed: unknown");
  };
  EXPECT_EQ(ErrorOf([&] { MakeScalarConvertingSurface(refused, 4, 4, failing); }),
            "native target conversion shader failed: unknown");
  EXPECT_TRUE(refused.pipelines.empty());
}

TEST(NativeRenderSurface, DirectFrameChecksThePairThenCopiesAndConverts) {
  SurfaceBackend backend;
  NativeRenderSurface source(backend, 8, 4, 10, 1);
  NativeRenderSurface destination = MakeCopyConvertingSurface(backend, 8, 4, FakeCompile);
  NativeRenderSurface plain(backend, 8, 4, 10, 1);
  NativeRenderSurface smaller = MakeCopyConvertingSurface(backend, 4, 4, FakeCompile);
  NativeRenderSurface rgba8(backend, 8, 4, 28, 1);
  // Each pair breaks one rule: the same surface twice, a destination that does not convert, a
  // destination of another size, and a source in format 28 instead of 10.
  EXPECT_EQ(ErrorOf([&] { ResolveDirectFrame(backend.recorder, destination, destination); }),
            "direct frame resolve aliases source");
  EXPECT_EQ(ErrorOf([&] { ResolveDirectFrame(backend.recorder, source, plain); }),
            "invalid direct frame conversion pair");
  EXPECT_EQ(ErrorOf([&] { ResolveDirectFrame(backend.recorder, source, smaller); }),
            "unsupported direct frame resolve source");
  EXPECT_EQ(ErrorOf([&] { ResolveDirectFrame(backend.recorder, rgba8, destination); }),
            "unsupported direct frame resolve source");

  // An unwritten source leaves the destination unwritten and invalid.
  destination.written = true;
  // Both flags are set by hand so that the resolve has stale state to reset. On a fresh surface
  // they would be false anyway and the checks would prove nothing.
  destination.result.valid = true;
  ResolveDirectFrame(backend.recorder, source, destination);
  EXPECT_FALSE(destination.written);
  EXPECT_FALSE(destination.result.valid);
  EXPECT_TRUE(backend.recorder.calls.empty());

  ClearNativeColorTarget(backend.recorder, source, 0xFF00FF00);
  backend.recorder.calls.clear();
  ResolveDirectFrame(backend.recorder, source, destination);
  EXPECT_TRUE(destination.written);
  EXPECT_TRUE(destination.result.valid);
  // The resolve takes two steps: the source goes into the texture of the destination's own target,
  // and the conversion then runs between push and pop. The commands in between are pinned by the
  // converting resolve test, so only the outline is checked here. The size is asserted first
  // because the list is indexed next.
  ASSERT_GE(backend.recorder.calls.size(), 3u);
  EXPECT_EQ(backend.recorder.calls[0], "resolve " + testing::NameOf(destination.target->Texture()) + " " +
                                           testing::NameOf(source.target.get()));
  EXPECT_EQ(backend.recorder.calls[1], "push");
  EXPECT_EQ(backend.recorder.calls.back(), "pop");
}

TEST(NativeRenderSurface, ZeroTonePageFillsOnlyAFreshOneTexelScalarSurface) {
  SurfaceBackend backend;
  NativeRenderSurface tone = MakeScalarConvertingSurface(backend, 1, 1, FakeCompile);
  NativeRenderSurface wide = MakeScalarConvertingSurface(backend, 2, 1, FakeCompile);
  std::vector<std::uint8_t> page(4096, 0);
  std::vector<std::uint8_t> short_page(4095, 0);
  std::vector<std::uint8_t> dirty_page(4096, 0);
  // Byte 4000 lies far into the page, so a check that looked only at the first bytes would wrongly
  // accept it.
  dirty_page[4000] = 1;
  EXPECT_FALSE(ImportUniformZeroTonePage(backend.recorder, tone, short_page));
  EXPECT_FALSE(ImportUniformZeroTonePage(backend.recorder, tone, dirty_page));
  // The page is good here and the width of 2 is what gets it refused. The three refusals must
  // leave no command and no valid result behind.
  EXPECT_FALSE(ImportUniformZeroTonePage(backend.recorder, wide, page));
  EXPECT_TRUE(backend.recorder.calls.empty());
  EXPECT_FALSE(tone.result.valid);

  EXPECT_TRUE(ImportUniformZeroTonePage(backend.recorder, tone, page));
  EXPECT_TRUE(tone.result.valid);
  // The upload is not simply the page's zeros: it also carries 3c values, so an implementation
  // that copied the page into the texture would fail here.
  EXPECT_EQ(backend.recorder.calls,
            (Calls{"update_texture " + testing::NameOf(tone.result.texture.get()) + " 0 0 0 3c 0 3c 0 3c"}));
  // Valid now: a second import does nothing.
  EXPECT_FALSE(ImportUniformZeroTonePage(backend.recorder, tone, page));
}

std::vector<std::uint8_t> ReadTestData(const std::string& name) {
  const char* root = std::getenv("QELVANE_TEST_DATA");
  // An unset variable becomes an empty root, and a file that cannot be opened yields an empty
  // vector instead of an error. Callers therefore have to check for empty data.
  std::ifstream file(std::string(root ? root : "") + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(NativeDdsTexture, CubeIsUploadedWholeAtCreation) {
  const std::vector<std::uint8_t> file = ReadTestData("dds/nv_cube_rgba.dds");
  ASSERT_FALSE(file.empty()) << "QELVANE_TEST_DATA must hold dds/nv_cube_rgba.dds";
  SurfaceBackend backend;
  const NativeBridgeTexture texture = CreateNativeDdsTexture(backend, file);
  ASSERT_EQ(backend.texture_descs.size(), 1u);
  const NativeBackendTextureDesc& desc = backend.texture_descs[0];
  EXPECT_TRUE(desc.cube);
  EXPECT_EQ(desc.array_layers, 6u);
  EXPECT_EQ(desc.format, 28u);
  // The texture is a plain one for reading shaders' input data from the file, so none of the
  // target or sampling flags in its description may be set.
  EXPECT_FALSE(desc.render_target || desc.depth || desc.sampled);
  std::uint64_t expected = 0;
  for (std::uint32_t level = 0; level < desc.mip_levels; ++level) {
    // Each side is held at 1 because the shift reaches 0 on the smaller side of a long mip chain.
    // At 4 bytes a texel, a 4 by 4 face with three levels takes 64 + 16 + 4 = 84 bytes, or 504 for
    // six faces.
    expected += std::uint64_t{std::max(desc.width >> level, 1u)} * std::max(desc.height >> level, 1u) * 4;
  }
  // The downcast holds because the texture was created by this test's recording back end, which
  // keeps the uploaded bytes in contents.
  const auto& made = static_cast<const testing::SurfaceTexture&>(*texture.texture);
  EXPECT_EQ(made.contents.size(), expected * 6);
  EXPECT_TRUE(texture.valid);
  EXPECT_TRUE(texture.cube);
  EXPECT_EQ(texture.mip_levels, desc.mip_levels);
}

TEST(NativeDdsTexture, DecoderRefusalCreatesNothing) {
  SurfaceBackend backend;
  std::vector<std::uint8_t> file(128, 0);
  // Any error will do, since the wording belongs to the decoder. What matters is that 128 zero
  // bytes, which lack the DDS signature, are refused before a texture is created.
  EXPECT_NE(ErrorOf([&] { CreateNativeDdsTexture(backend, file); }), "no error");
  EXPECT_TRUE(backend.texture_descs.empty());
}

}  // namespace
}  // namespace qel::native
