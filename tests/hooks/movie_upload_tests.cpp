// The movie planes' upload from the decoder's captured locks: the owner's
// buffer and size, each lock against the published plane and its verified
// allocation, the rows packed into R8 textures by texture updates.

#include "native_graphics/hooks/draw/native_movie_upload.h"

#include <gtest/gtest.h>

#include <string>

#include "kuv/runtime/function_table.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "utility_draw_world.h"

namespace qel::native {
namespace {

using namespace utility_test;

constexpr std::uint32_t kMovie = 0x82400000;
constexpr std::uint32_t kPlanes[3] = {0x82401000, 0x82402000, 0x82403000};
constexpr std::uint32_t kRows = 0x82500000;
constexpr std::uint32_t kLockRecord = 0x82404000;

// The guest's lock as translated code leaves the registers: the status in
// r3, r4 to r6 changed. Plane p's rows start at kRows + 0x200000 * p.
void GuestLock(PPCContext& ctx, std::uint8_t* base) {
  std::uint32_t plane = 0;
  while (plane < 2 && kPlanes[plane] != ctx.r3.u32) ++plane;
  StoreGuestU32(base, ctx.r5.u32, plane == 0 ? 1280 : 768);
  StoreGuestU32(base, ctx.r5.u32 + 4, kRows + 0x200000 * plane);
  ctx.r3.u64 = 0;
  ctx.r4.u64 = 0x40;
  ctx.r5.u64 = 0;
  ctx.r6.u64 = 0x7FFF0000;
}

// The guest's decoder: its buffer's three planes locked through the table.
void GuestDecoder(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t buffer = LoadGuestU32(base, owner + 52);
  for (std::uint32_t p = 0; p < 3; ++p) {
    ctx.r3.u64 = LoadGuestU32(base, owner + 20 + 8 * p + 4 * buffer);
    ctx.r4.u64 = 0;
    ctx.r5.u64 = kLockRecord;
    ctx.r6.u64 = 0;
    kuv::runtime::ResolveIndirectFunction(kGuestTextureLockRoutine)(ctx, base);
  }
  ctx.r3.u64 = 0;
}

class MovieUploadTest : public UtilityDrawWorld {
 protected:
  void SetUp() override {
    UtilityDrawWorld::SetUp();
    backend_->make_buffers = true;
    Frame(1280, 720, 0);
  }
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      for (const std::uint32_t plane : kPlanes) {
        ResourcesLocked(bridge).registries.textures.erase(plane);
        ResourcesLocked(bridge).registries.texture_allocations.erase(plane);
      }
    }
    UtilityDrawWorld::TearDown();
  }
  // The owner's buffer `buffer` names the planes; allocations as the
  // decoder made them.
  void Frame(std::uint32_t width, std::uint32_t height, std::uint32_t buffer, std::uint32_t format = 0x28000002) {
    SetWord(kMovie + 52, buffer);
    SetWord(kMovie + 56, width);
    SetWord(kMovie + 60, height);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    for (std::uint32_t p = 0; p < 3; ++p) {
      SetWord(kMovie + 20 + 8 * p + 4 * (buffer & 1), kPlanes[p]);
      NativeTextureAllocation allocation;
      allocation.width = p == 0 ? width : width / 2;
      allocation.height = p == 0 ? height : height / 2;
      allocation.format = format;
      ResourcesLocked(bridge).registries.texture_allocations[kPlanes[p]] = allocation;
    }
  }
  NativeMovieLockCapture Locks(std::uint32_t y_pitch, std::uint32_t c_pitch) {
    NativeMovieLockCapture capture;
    for (std::uint32_t p = 0; p < 3; ++p) capture.locks.push_back({kPlanes[p], p == 0 ? y_pitch : c_pitch, kRows + 0x200000 * p});
    return capture;
  }
  // "" when it uploaded, else the refusal.
  std::string Upload(const NativeMovieLockCapture& capture) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    backend_->recorder.calls.clear();
    try {
      UploadNativeMoviePlanesLocked(bridge, GuestReader(Host(0)), kMovie, capture);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  NativeBridgeTexture Plane(std::uint32_t p) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return ResourcesLocked(bridge).registries.textures[kPlanes[p]];
  }
};

TEST_F(MovieUploadTest, AFrameUploadsThreePlanes) {
  EXPECT_EQ(Upload(Locks(1280, 640)), "");
  EXPECT_EQ(Plane(0).width, 1280u);
  EXPECT_EQ(Plane(0).height, 720u);
  EXPECT_EQ(Plane(1).width, 640u);
  EXPECT_EQ(Plane(2).height, 360u);
  EXPECT_EQ(Plane(2).format, 61u);
  for (std::uint32_t p = 0; p < 3; ++p) EXPECT_TRUE(Plane(p).valid);
  // A wider pitch is read past; the rows alone are packed.
  EXPECT_EQ(Upload(Locks(1536, 768)), "");
}

TEST_F(MovieUploadTest, RefusedFrames) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t buffer;
    std::uint32_t format;
    std::uint32_t pitch;
    std::size_t locks;
    const char* error;
  };
  const Case cases[] = {
      {"odd width", 1279, 720, 0, 0x28000002, 1280, 3, "invalid movie buffer dimensions/index"},
      {"4098 wide", 4098, 720, 0, 0x28000002, 4098, 3, "invalid movie buffer dimensions/index"},
      {"buffer 2", 1280, 720, 2, 0x28000002, 1280, 3, "invalid movie buffer dimensions/index"},
      {"pitch 0x4001", 1280, 720, 0, 0x28000002, 0x4001, 3, "movie lock does not match published YUV buffer"},
      {"pitch short", 1280, 720, 0, 0x28000002, 1200, 3, "movie lock does not match published YUV buffer"},
      {"another format", 1280, 720, 0, 0x28000006, 1280, 3, "movie plane is not the verified linear 8-bit allocation"},
      {"two locks", 1280, 720, 0, 0x28000002, 1280, 2, "incomplete movie decode locks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame(c.width, c.height, c.buffer, c.format);
    NativeMovieLockCapture capture = Locks(c.pitch, c.pitch / 2 < c.width / 2 ? c.width / 2 : c.pitch / 2);
    capture.locks.resize(c.locks);
    EXPECT_EQ(Upload(capture), c.error);
  }
  NativeMovieLockCapture failed = Locks(1280, 640);
  failed.failed = true;
  Frame(1280, 720, 0);
  EXPECT_EQ(Upload(failed), "incomplete movie decode locks");
}

TEST_F(MovieUploadTest, AWrongSizedAllocation) {
  Frame(1280, 720, 1);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResourcesLocked(bridge).registries.texture_allocations[kPlanes[1]].width = 1280;
  }
  EXPECT_EQ(Upload(Locks(1280, 640)), "movie plane is not the verified linear 8-bit allocation");
}

// The decoder's locks through the overrides: each is captured by the
// texture and record it was called with, not by what the guest's lock left
// in its registers.
TEST_F(MovieUploadTest, TheDecodersLocksAreCapturedByTheirArguments) {
  // The image again, with the decoder and its lock in it.
  static const PPCFuncMapping kRoutines[] = {
      {kGuestTextureLockRoutine, &GuestLock}, {kGuestMovieUploadRoutine, &GuestDecoder}, {0, nullptr}};
  const kuv::PPCImageInfo image = qel::test::GuestTestImage(kRoutines);
  kuv::runtime::ShutdownFunctionTable();
  const std::uint32_t table = kuv::runtime::FunctionTableAddress(image);
  memory.LookupHeap(table)->Release(table);
  ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, image));
  ASSERT_TRUE(InstallMovieUploadOverrides());
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ResetMovieUploadForTest();
  }
  PPCContext ctx{};
  ctx.r3.u64 = kMovie;
  EXPECT_EQ(Call(kGuestMovieUploadRoutine, ctx).r3.u32, 0u);
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  EXPECT_EQ(MovieUploadCountersLockedForTest().frames, 1u);
  EXPECT_EQ(MovieUploadCountersLockedForTest().failures, 0u);
  for (const std::uint32_t plane : kPlanes) EXPECT_TRUE(ResourcesLocked(bridge).registries.textures[plane].valid);
}

}  // namespace
}  // namespace qel::native
