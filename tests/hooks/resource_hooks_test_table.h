/*
 * Provides the world in which the resource hooks are tested. A function table maps guest addresses
 * to small routines that count their calls and answer with values the test has set, and the hooks
 * are installed over that table. The fixture also commits a range of guest memory and gives the
 * process-wide bridge fresh resources and a back end that counts what it creates. A test prepares
 * the answers, runs an address through Call, and then looks at what the routines, the back end and
 * the compiler recorded. The bridge and the options outlive each test, so both SetUp and TearDown
 * set them.
 */
#pragma once

// The resource hooks over a guest function table of stand-in routines, a
// runtime memory with committed data pages, the process bridge on a back
// end whose objects exist, and the shader compiler replaced by the test's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records_resources.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/resources/resource_hook_bodies.h"
#include "native_graphics/hooks/resources/resource_overrides.h"
#include "native_graphics/hooks/resources/shader_registration.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/fake_render_backend.h"
#include "test_support/guest_test_image.h"
#include "test_support/recording_mesh_backend.h"

namespace qel::native::resource_test {

using namespace qel::demo;

// The committed range is 0x40000000 up to 0x40400000. The stack top is 0x403FF000, one 0x1000 page
// below the end, so reads above the stack pointer, such as the import's at r1 + 0x94, stay in
// committed memory.
inline constexpr std::uint32_t kData = 0x40000000;
inline constexpr std::uint32_t kDataSize = 0x00400000;
inline constexpr std::uint32_t kStackTop = kData + kDataSize - 0x1000;

// What the stand-in routines saw and answer.
struct Guest {
  // One counter per row of the function table, with slots 0 to 16. The members are static because
  // guest routines are plain functions with no object to keep state in.
  static inline std::atomic<int> calls[17]{};
  // Returned in r3 by the plain routines and by the import, while the allocation and device
  // surface routines return the handle instead.
  static inline std::uint64_t result = 1;
  static inline std::uint32_t handle = 0;
  static inline std::uint32_t seen_r1 = 0;
  static inline std::uint32_t seen_r7 = 0;
  // Written by both the device surface and the resolution routine, so it holds whatever the later
  // of the two read.
  static inline std::uint32_t seen_words = 0;
  static inline bool seen_inside_import = false;
  static void Reset() {
    for (auto& count : calls) count = 0;
    result = 1;
    handle = 0;
    seen_r1 = seen_r7 = seen_words = 0;
    seen_inside_import = false;
  }
};

// Guest words are big-endian. Building the value byte by byte gives the same result on any host
// and needs no alignment: the bytes 40 00 12 34 become 0x40001234. The address is not checked, so
// it must be mapped.
inline std::uint32_t LoadU32(std::uint8_t* base, std::uint32_t address) {
  const std::uint8_t* p = PPCHostAddress(base, address);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void StoreU32(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  std::uint8_t* p = PPCHostAddress(base, address);
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

// The slot is a template parameter because a guest routine does not learn which table row it was
// called through.
template <int Slot>
void Answer(PPCContext& ctx, std::uint8_t*) {
  ++Guest::calls[Slot];
  ctx.r3.u64 = Guest::result;
}
// The loader writes its texture handle into the variable named on its stack.
inline void ImportGuest(PPCContext& ctx, std::uint8_t* base) {
  ++Guest::calls[2];
  // With a stack pointer outside the data range the variable becomes 0, which fails the range test
  // below, so nothing is read or stored. This lets a test call the import without setting up a
  // stack.
  const bool stack_mapped = ctx.r1.u32 >= kData && ctx.r1.u32 < kData + kDataSize;
  const std::uint32_t variable = stack_mapped ? LoadU32(base, ctx.r1.u32 + 0x94) : 0;
  if (variable >= kData && variable < kData + kDataSize) StoreU32(base, variable, Guest::handle);
  // Its inner allocation runs inside the import.
  alignas(64) PPCContext inner{};
  inner.r3.u64 = 4;
  kuv::runtime::ResolveIndirectFunction(kGuestAllocateTexture)(inner, base);
  ctx.r3.u64 = Guest::result;
}
inline void AllocateGuest(PPCContext& ctx, std::uint8_t*) {
  ++Guest::calls[6];
  // Notes whether the allocation ran within a texture import, which lets a test tell the nested
  // call from a direct one.
  Guest::seen_inside_import = InsideTextureImport();
  ctx.r3.u64 = Guest::handle;
}
inline void DeviceSurfaceGuest(PPCContext& ctx, std::uint8_t* base) {
  ++Guest::calls[8];
  Guest::seen_r1 = ctx.r1.u32;
  Guest::seen_r7 = ctx.r7.u32;
  // The first stack word is read only when r7 is nonzero; otherwise seen_words keeps its earlier
  // value and r1 need not point at mapped memory.
  if (ctx.r7.u32 != 0) Guest::seen_words = LoadU32(base, ctx.r1.u32);
  ctx.r3.u64 = Guest::handle;
}
inline void ResolutionGuest(PPCContext& ctx, std::uint8_t* base) {
  ++Guest::calls[9];
  // Unlike the device surface routine, this one reads through r7 without a test for zero, so the
  // caller must pass a mapped address. It leaves r3 as it was.
  Guest::seen_words = LoadU32(base, ctx.r7.u32);
}

inline kuv::PPCImageInfo ResourceTestImage() {
  // The rows are in ascending address order and end with a null row. The number in Answer is the
  // index of the call counter and has nothing to do with the row's position.
  static const PPCFuncMapping kFunctions[] = {{0x820AB2F8, &Answer<1>},
                                              {0x821340D0, &Answer<16>},
                                              {0x82134220, &Answer<7>},
                                              {0x82135418, &Answer<14>},
                                              {0x82139638, &Answer<12>},
                                              {0x82139760, &Answer<13>},
                                              {0x82139A40, &ResolutionGuest},
                                              {0x8213B730, &AllocateGuest},
                                              {0x8213B850, &DeviceSurfaceGuest},
                                              {0x821B6880, &Answer<0>},
                                              {0x821B8828, &Answer<15>},
                                              {0x821B88B0, &Answer<11>},
                                              {0x821B8C30, &Answer<10>},
                                              {0x821FFB38, &Answer<3>},
                                              {0x822001E0, &Answer<4>},
                                              {0x822009B0, &Answer<5>},
                                              {0x82201458, &ImportGuest},
                                              {0, nullptr}};
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
  return info;
}

class TestTexture final : public NativeBackendTexture {
 public:
  TestTexture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

// The target holds its texture by value and takes its size from it, so the two always agree. The
// pointer from Texture is valid only as long as the target lives.
class TestTarget final : public NativeBackendRenderTarget {
 public:
  TestTarget(std::uint32_t width, std::uint32_t height) : texture_(width, height) {}
  std::uint32_t Width() const override { return texture_.Width(); }
  std::uint32_t Height() const override { return texture_.Height(); }
  NativeBackendTexture* Texture() override { return &texture_; }

 private:
  TestTexture texture_;
};

// Textures and targets exist; the recorder writes its calls as text.
class ResourceTestBackend final : public testing::FakeRenderBackend {
 public:
  // Creation always succeeds and the pixel data is ignored; a test sees only the count and the
  // size.
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc, NativeByteSpan) override {
    ++textures_created;
    return std::make_unique<TestTexture>(desc.width, desc.height);
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override {
    ++targets_created;
    return std::make_unique<TestTarget>(desc.width, desc.height);
  }
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }

  testing::MeshTestRecorder recorder;
  int textures_created = 0;
  int targets_created = 0;
};

class ResourceHooksTest : public ::testing::Test {
 protected:
  // The order is fixed at the start: the table must be filled before hooks can be installed into
  // it. A failed assertion ends the setup at once.
  void SetUp() override {
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, ResourceTestImage()));
    ASSERT_TRUE(InstallResourceHooks());
    ASSERT_TRUE(memory.LookupHeap(kData)->AllocFixed(
        kData, kDataSize, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    Guest::Reset();
    ResetNativeOverridesStoppedForTest();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_owned_render_state_storage_() = true;
    FLAGS_qel_native_shader_workers_storage_() = 0;
    Bridge& bridge = BridgeInstance();
    backend = std::make_shared<ResourceTestBackend>();
    {
      // The bridge is shared by the process, so its state is replaced under its lock. New
      // resources keep textures and shaders registered by an earlier test out of this one.
      BridgeLock lock(bridge);
      bridge.resources = MakeBridgeResources();
      bridge.scene_backend = backend;
      bridge.frame_open = false;
      bridge.device_ready.store(true);
      BridgeInstance().render_state->publications = {};
    }
    // The counter goes up before anything can throw, so failed attempts are counted too. Names
    // starting with "bad" always fail, those starting with "flat" fail only when reversed depth is
    // asked for, and the rest succeed with null bindings.
    SetNativeShaderEntryCompilerForTest([this](const Effect&, const GuestShaderEntry& entry,
                                               const std::filesystem::path&,
                                               bool reversed) -> std::unique_ptr<ShaderBindings> {
      ++compiled;
      if (entry.name.starts_with("bad")) throw std::runtime_error("cannot compile " + entry.name);
      // A compiler that cannot build the reversed-depth wrapper of these.
      if (reversed && entry.name.starts_with("flat")) throw std::runtime_error("cannot wrap " + entry.name);
      return nullptr;
    });
    SetNativeRenderDimensionsForTest(0, 0, true);
  }

  void TearDown() override {
    // The compiler installed by SetUp captures the fixture, so it has to be removed before the
    // fixture is destroyed.
    SetNativeShaderEntryCompilerForTest(nullptr);
    SetNativeRenderDimensionsForTest(0, 0, false);
    ResetNativeShaderPoolForTest();
    Bridge& bridge = BridgeInstance();
    {
      BridgeLock lock(bridge);
      bridge.resources = MakeBridgeResources();
      // This drops the bridge's share of the back end only; the fixture's own pointer keeps the
      // object until the fixture goes.
      bridge.scene_backend.reset();
      bridge.frame_open = false;
      bridge.frame_retained.clear();
      bridge.device_ready.store(false);
      BridgeInstance().render_state->publications = {};
    }
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_owned_render_state_storage_() = false;
    FLAGS_qel_native_shader_workers_storage_() = -1;
    ResetNativeOverridesStoppedForTest();
    kuv::runtime::ShutdownFunctionTable();
  }

  std::uint8_t* base() { return memory.virtual_membase(); }

  // The context is passed by value, so the caller's copy is unchanged and the result is in the
  // returned one. The lookup goes through the table, where the installed hooks stand.
  PPCContext Call(std::uint32_t address, PPCContext ctx) {
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }

  // Copies the bytes as they are, so words must already be in big-endian order, and the whole
  // block has to fit in committed memory.
  void Put(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), PPCHostAddress(base(), address));
  }

  NativeResourceRegistries& Registries() { return BridgeInstance().resources->registries; }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  // Declared after the memory and the exports it is built from, because members are constructed in
  // this order and destroyed in reverse.
  kuv::system::KernelState kernel{nullptr, memory, exports};
  std::shared_ptr<ResourceTestBackend> backend;
  std::atomic<int> compiled{0};
};

}  // namespace qel::native::resource_test
