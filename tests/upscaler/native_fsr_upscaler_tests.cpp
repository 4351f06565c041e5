// The upscaler on the real Direct3D 12 back end with a fake FidelityFX entry
// table: the raw pass and its transitions run for real, the table records
// every descriptor it is handed.

#include "native_graphics/upscaler/native_fsr_upscaler.h"

#include <d3d12.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"
#include "test_support/fake_render_backend.h"
#include "test_support/forwarding_backend.h"

namespace qel::native {
namespace {

// Script and log of the fake entry table in one place: a case sets the result fields before a call
// and reads afterwards what the call was handed. A result of 0 is success, any other value is a
// failure the upscaler has to report or work around.
struct FakeLibrary {
  NativeFfxReturnCode create_result = 0;
  NativeFfxReturnCode phase_result = 0;
  std::int32_t phases = 24;
  NativeFfxReturnCode reactive_result = 0;
  NativeFfxReturnCode upscale_result = 0;
  bool offers_upscaler = true;
  // Starts at 1 so that the first handle is not null; each later one differs, so a case can tell
  // which context was destroyed.
  int next_context = 1;
  std::vector<NativeFfxContext> created;
  std::vector<NativeFfxContext> destroyed;
  // A shallow copy. What its header chains to is read during the call, and the type and device
  // found there go into the two fields below.
  NativeFfxCreateUpscale create;
  std::uint64_t create_next_type = 0;
  ID3D12Device* create_device = nullptr;
  std::vector<NativeFfxDispatchUpscale> upscales;
  std::vector<NativeFfxDispatchReactive> reactives;
};
// The entries are plain functions without a state argument, so they all work on this one global.
// SetUp assigns it anew for every case.
FakeLibrary library;

// Copies the descriptor before looking at create_result, so a refused creation still shows what
// was asked for, but it writes no handle and adds nothing to created.
NativeFfxReturnCode FakeCreate(NativeFfxContext* context, NativeFfxHeader* header, const void*) {
  library.create = *reinterpret_cast<const NativeFfxCreateUpscale*>(header);
  library.create_next_type = header->next ? header->next->type : 0;
  // Reading the chained header this way holds only for a D3D12 back end header, which is why its
  // type is recorded too and checked beside the device.
  if (header->next) library.create_device = reinterpret_cast<NativeFfxBackendD3D12*>(header->next)->device;
  if (library.create_result != 0) return library.create_result;
  *context = reinterpret_cast<NativeFfxContext>(static_cast<std::uintptr_t>(library.next_context++));
  library.created.push_back(*context);
  return 0;
}

NativeFfxReturnCode FakeDestroy(NativeFfxContext* context, const void*) {
  library.destroyed.push_back(*context);
  return 0;
}

// Tells the queries apart by the header's type, then casts to the full descriptor that begins with
// that header. A type it doesn't know gets 1, a failure.
NativeFfxReturnCode FakeQuery(NativeFfxContext*, NativeFfxHeader* header) {
  switch (header->type) {
    case kNativeFfxQueryGetVersions: {
      auto* query = reinterpret_cast<NativeFfxQueryGetVersions*>(header);
      static const char* const name = "fake upscaler";
      // With offers_upscaler off, or for another kind of descriptor, the count is 0 and the query
      // still succeeds: "nothing offered" is an answer, not an error.
      const bool offered = query->create_descriptor_type == kNativeFfxCreateUpscale && library.offers_upscaler;
      *query->output_count = offered ? 1 : 0;
      // The arrays are optional, so a caller can ask for the count alone by leaving version_ids
      // null. One that passes ids must pass names too, as both are written under this one check.
      if (offered && query->version_ids) {
        query->version_ids[0] = 7;
        query->version_names[0] = name;
      }
      return 0;
    }
    case kNativeFfxQueryProviderVersion:
      reinterpret_cast<NativeFfxQueryProviderVersion*>(header)->version_name = "fake 3.1";
      return 0;
    case kNativeFfxQueryGpuMemory:
      reinterpret_cast<NativeFfxQueryGpuMemoryUsage*>(header)->usage->total = 4096;
      return 0;
    case kNativeFfxQueryJitterPhaseCount:
      *reinterpret_cast<NativeFfxQueryJitterPhaseCount*>(header)->phase_count = library.phases;
      // The count has been written even when this result is a failure. The upscaler must therefore
      // go by the return code: with a result of 9 it has 24 in hand and must not use it.
      return library.phase_result;
    case kNativeFfxQueryJitterOffset: {
      // The offset depends on the index, so a case can see that its index arrived: 3 gives 0.375.
      // Multiples of 0.125 are exact in a float, which allows a plain equality check.
      auto* query = reinterpret_cast<NativeFfxQueryJitterOffset*>(header);
      *query->x = 0.125f * static_cast<float>(query->index);
      *query->y = -0.25f;
      return 0;
    }
    default: return 1;
  }
}

// Logs the descriptor before returning the scripted result, so failed dispatches are in the
// vectors as well. DispatchFailures reads one of them there.
NativeFfxReturnCode FakeDispatch(NativeFfxContext*, const NativeFfxHeader* header) {
  if (header->type == kNativeFfxDispatchReactiveMask) {
    library.reactives.push_back(*reinterpret_cast<const NativeFfxDispatchReactive*>(header));
    return library.reactive_result;
  }
  if (header->type == kNativeFfxDispatchUpscale) {
    library.upscales.push_back(*reinterpret_cast<const NativeFfxDispatchUpscale*>(header));
    return library.upscale_result;
  }
  return 1;
}

// The lambda captures nothing, so it converts to the plain function pointer the table holds.
NativeFfxEntryPoints FakeEntries() {
  NativeFfxEntryPoints entries;
  entries.create_context = FakeCreate;
  entries.destroy_context = FakeDestroy;
  entries.configure = [](NativeFfxContext*, const NativeFfxHeader*) -> NativeFfxReturnCode { return 0; };
  entries.query = FakeQuery;
  entries.dispatch = FakeDispatch;
  return entries;
}

// Fails the chosen texture creation (1-based), else the real back end's.
class TextureFailingBackend final : public test::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override {
    // Logged before the failure check, so the failing call counts itself: with fail_at 3 the third
    // call finds a size of 3 and returns null. Render targets come from another method and are not
    // counted.
    created.push_back(desc);
    if (fail_at != 0 && created.size() == fail_at) return nullptr;
    return ForwardingBackend::CreateTexture(desc, initial);
  }
  // Zero fails nothing. The count runs from the last time created was cleared, not from the start
  // of the suite.
  std::size_t fail_at = 0;
  std::vector<NativeBackendTextureDesc> created;
};

constexpr std::uint32_t kRgba8 = 28;
constexpr std::uint32_t kRgba16Float = 10;

// Shares one back end between the cases, while the fake library, the texture log and the failure
// point start fresh in SetUp. The upscalers are locals of the cases and never shared.
class NativeFsrUpscalerTest : public ::testing::Test {
 protected:
  // One device for the suite.
  static void SetUpTestSuite() { backend_ = new TextureFailingBackend(CreateNativeD3D12Backend(false, 0)); }
  // Runs after the last case, when the upscalers, being locals, are gone, so none outlives the
  // back end it was prepared on.
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  // Called by GoogleTest once per TEST_F and again by hand before each case. The previous case's
  // upscaler has ended by then, so its destroy calls land in the old log and not in the new one.
  void SetUp() override {
    library = {};
    backend_->fail_at = 0;
    backend_->created.clear();
  }

  NativeRenderBackend& backend() { return *backend_; }
  // Dereferenced without a check, since the real D3D12 back end offers raw access; a back end that
  // offers none is tried in RefusedSizesAndBackEnds.
  NativeD3D12RawAccess& raw() { return *backend_->RawAccess(); }

  bool Prepare(NativeFsrUpscaler& upscaler, std::uint32_t rw, std::uint32_t rh, std::uint32_t dw, std::uint32_t dh,
               std::uint32_t format = kRgba8, std::string* error = nullptr) {
    return upscaler.Prepare(backend(), rw, rh, dw, dh, format, error);
  }

  // Colour, depth (sampled) and a dispatch of the prepared upscaler.
  std::string DispatchOnce(NativeFsrUpscaler& upscaler, NativeFsrDispatchInputs inputs, bool sampled_depth = true) {
    // The textures take their size from the upscaler, so Prepare must have succeeded before this
    // is called.
    NativeBackendTextureDesc colour_desc;
    colour_desc.width = upscaler.RenderWidth();
    colour_desc.height = upscaler.RenderHeight();
    colour_desc.format = kRgba16Float;
    colour_desc.sampled = true;
    auto colour = backend().CreateTexture(colour_desc, {});
    NativeBackendTextureDesc depth_desc = colour_desc;
    depth_desc.format = 40;  // D32_FLOAT
    depth_desc.depth = true;
    // Passing false makes a depth target that shaders can't read, which the upscaler has to
    // refuse.
    depth_desc.sampled = sampled_depth;
    auto depth = backend().CreateRenderTarget(depth_desc);
    // Fills in only what the caller left null. The inputs are a copy, so the caller's struct never
    // points at these textures, which end with this function, and can be passed again for a second
    // dispatch.
    if (!inputs.colour) inputs.colour = colour.get();
    if (!inputs.depth) inputs.depth = depth.get();
    // Kept for comparing addresses after the call. The textures that own them are released on
    // return, so they must not be dereferenced then.
    colour_ = raw().TextureResource(*colour);
    depth_ = raw().RenderTargetResource(*depth);
    backend().BeginFrame();
    // Stands for "nothing was thrown", which keeps that outcome apart from an exception with an
    // empty message.
    std::string error = "none";
    try {
      upscaler.Dispatch(backend(), backend().Recorder(0), inputs);
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    // Reached after a throw as well, so each BeginFrame has its Submit and the next dispatch can
    // start a frame.
    backend().Submit();
    // Checked after a refused dispatch just as after a good one.
    EXPECT_TRUE(backend().ValidationMessages().empty());
    return error;
  }

  // Each a case of its own, run in two processes: a device costs seconds.
  void PrepareMakesTheContextAndItsTextures();
  void RefusedSizesAndBackEnds();
  void ANewFormatRetiresTheOldContextForSixteenCalls();
  void AFailedPhaseQueryUsesTheLocalJitter();
  void AFailedTextureLeavesNoContext();
  void DispatchRecordsTheUpscaleThroughTheRawPass();
  void DispatchFailures();

  static TextureFailingBackend* backend_;
  // Given an entry table, the api uses the fake functions. The form with a path alone is used in
  // RefusedSizesAndBackEnds for a library that can't be had.
  NativeFidelityFxApi api_{L"C:\\fake\\amd_fidelityfx_dx12.dll", FakeEntries()};
  ID3D12Resource* colour_ = nullptr;
  ID3D12Resource* depth_ = nullptr;
};
TextureFailingBackend* NativeFsrUpscalerTest::backend_ = nullptr;

void NativeFsrUpscalerTest::PrepareMakesTheContextAndItsTextures() {
  NativeFsrUpscaler upscaler(&api_);
  std::string error;
  ASSERT_TRUE(Prepare(upscaler, 1280, 720, 1920, 1080, kRgba8, &error)) << error;
  EXPECT_TRUE(upscaler.Fresh());
  // 0x29 is bits 0, 3 and 5; a creation flag added or dropped in the upscaler shows up here.
  EXPECT_EQ(library.create.flags, 0x29u);
  EXPECT_EQ(library.create.max_render_size.width, 1280u);
  EXPECT_EQ(library.create.max_render_size.height, 720u);
  EXPECT_EQ(library.create.max_upscale_size.width, 1920u);
  EXPECT_EQ(library.create.max_upscale_size.height, 1080u);
  EXPECT_EQ(library.create.message, &NativeFfxMessageCallback);
  EXPECT_EQ(library.create_next_type, kNativeFfxBackendD3D12);
  EXPECT_EQ(library.create_device, raw().Device());
  EXPECT_EQ(upscaler.ProviderName(), "fake 3.1");
  EXPECT_EQ(upscaler.GpuMemory(), 4096u);
  // 24 is the fake's number. The local calculation gives 18 for these same sizes, so the two
  // sources can't be mistaken for each other.
  EXPECT_EQ(upscaler.JitterPhaseCount(), 24);
  EXPECT_TRUE(upscaler.PhasesFromProvider());
  EXPECT_EQ(upscaler.JitterOffset(3).x, 0.375f) << "the provider's jitter";

  // An ASSERT, since the loop below indexes four entries. The order of creation is part of the
  // expectation: two textures at display size, two at render size, the first two writable by
  // compute, and the third in the format passed to Prepare.
  ASSERT_EQ(backend_->created.size(), 4u);
  const struct {
    std::uint32_t width, height, format;
    bool compute_writable;
  } expected[] = {{1920, 1080, 10, true}, {1280, 720, 61, true}, {1920, 1080, kRgba8, false}, {1280, 720, 34, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(backend_->created[i].width, expected[i].width) << i;
    EXPECT_EQ(backend_->created[i].height, expected[i].height) << i;
    EXPECT_EQ(backend_->created[i].format, expected[i].format) << i;
    EXPECT_EQ(backend_->created[i].compute_writable, expected[i].compute_writable) << i;
  }
  ASSERT_NE(upscaler.Output(), nullptr);
  EXPECT_EQ(upscaler.Output()->Width(), 1920u);

  // Fresh describes the latest Prepare only: true when it made a context, false when it kept the
  // one it had.
  ASSERT_TRUE(Prepare(upscaler, 1280, 720, 1920, 1080));
  EXPECT_FALSE(upscaler.Fresh());
  EXPECT_EQ(library.created.size(), 1u) << "the same values keep the context";
}

void NativeFsrUpscalerTest::RefusedSizesAndBackEnds() {
  NativeFsrUpscaler upscaler(&api_);
  std::string error;
  // The render size may equal the display size, so the limit is inclusive.
  EXPECT_TRUE(Prepare(upscaler, 64, 32, 64, 32, kRgba8, &error)) << "native anti-aliasing: " << error;
  // The first two rows go one pixel over in one direction each. In the last row the render height
  // 32 is also above the display height 0, yet "empty scene" is expected, so the check for empty
  // sizes has to come before the comparison.
  const struct {
    std::uint32_t rw, rh, dw, dh;
    const char* error;
  } cases[] = {{65, 32, 64, 32, "render size above the display size"},
               {64, 33, 64, 32, "render size above the display size"},
               {0, 32, 64, 32, "empty scene"},
               {64, 32, 64, 0, "empty scene"}};
  for (const auto& row : cases) {
    // Neighbouring rows expect the same text; without this a message left by the row before could
    // pass for a new one.
    error.clear();
    EXPECT_FALSE(Prepare(upscaler, row.rw, row.rh, row.dw, row.dh, kRgba8, &error));
    EXPECT_EQ(error, row.error) << row.rw << 'x' << row.rh << " in " << row.dw << 'x' << row.dh;
  }
  EXPECT_TRUE(upscaler.HasContext()) << "a refusal before retiring leaves the context";
  EXPECT_EQ(library.created.size(), 1u);

  testing::FakeRenderBackend d3d11("d3d11");
  EXPECT_FALSE(upscaler.Prepare(d3d11, 64, 32, 64, 32, kRgba8, &error));
  EXPECT_EQ(error, "the scene backend d3d11 has no D3D12 raw access");

  library.offers_upscaler = false;
  // A second upscaler is needed because the first already holds a context for these values and
  // would keep it.
  NativeFsrUpscaler other(&api_);
  EXPECT_FALSE(Prepare(other, 64, 32, 64, 32, kRgba8, &error));
  EXPECT_EQ(error, "the FidelityFX DLL offers no upscaler");
  library.offers_upscaler = true;

  // The same object is tried again after its first refusal, so a failure must not stick: this
  // attempt gets as far as creating the context and reports that call's code.
  library.create_result = 3;
  EXPECT_FALSE(Prepare(other, 64, 32, 64, 32, kRgba8, &error));
  EXPECT_EQ(error, "ffxCreateContext(upscale) returned 3");
  EXPECT_FALSE(other.HasContext());

  // Declared before the upscaler that points to it, so it is destroyed after it.
  const NativeFidelityFxApi missing(L"C:\\nowhere\\amd_fidelityfx_dx12.dll");
  NativeFsrUpscaler unavailable(&missing);
  EXPECT_FALSE(Prepare(unavailable, 64, 32, 64, 32, kRgba8, &error));
  EXPECT_EQ(error, missing.Reason());
}

void NativeFsrUpscalerTest::ANewFormatRetiresTheOldContextForSixteenCalls() {
  {
    // The block around this upscaler ends it before the last check, which counts what its
    // destructor destroys.
    NativeFsrUpscaler upscaler(&api_);
    ASSERT_TRUE(Prepare(upscaler, 64, 32, 128, 64, kRgba8));
    ASSERT_TRUE(Prepare(upscaler, 64, 32, 128, 64, kRgba16Float));
    EXPECT_TRUE(upscaler.Fresh());
    ASSERT_EQ(library.created.size(), 2u);
    EXPECT_EQ(upscaler.RetiredCount(), 1u);
    // The Prepare that replaced the context doesn't count towards the sixteen. Calls 1 to 15 leave
    // the old context alone, and none of them makes a new one, as the values stay the same.
    for (int call = 1; call <= 15; ++call) {
      ASSERT_TRUE(Prepare(upscaler, 64, 32, 128, 64, kRgba16Float));
      EXPECT_TRUE(library.destroyed.empty()) << "call " << call;
    }
    ASSERT_TRUE(Prepare(upscaler, 64, 32, 128, 64, kRgba16Float));
    ASSERT_EQ(library.destroyed.size(), 1u) << "the 16th call destroys it";
    // It has to be the first handle, the replaced one, and not the context in use.
    EXPECT_EQ(library.destroyed[0], library.created[0]);
    EXPECT_EQ(upscaler.Counters().retired_destroyed, 1u);
    EXPECT_EQ(upscaler.RetiredCount(), 0u);
    // Makes a third context and retires the second. When the block ends, these two join the one
    // already destroyed, which gives the 3 below.
    ASSERT_TRUE(Prepare(upscaler, 64, 32, 128, 64, kRgba8));
  }
  EXPECT_EQ(library.destroyed.size(), 3u) << "destruction ends the current and the retired context";
}

void NativeFsrUpscalerTest::AFailedPhaseQueryUsesTheLocalJitter() {
  library.phase_result = 9;
  NativeFsrUpscaler upscaler(&api_);
  ASSERT_TRUE(Prepare(upscaler, 1280, 720, 1920, 1080));
  // 18 agrees with FSR's usual phase count, 8 * (1920 / 1280)^2 = 8 * 2.25. The fake had also
  // written 24, which must be ignored because its query failed.
  EXPECT_EQ(upscaler.JitterPhaseCount(), 18);
  EXPECT_FALSE(upscaler.PhasesFromProvider());
  // Calculated by the same function from the same index and count, so exact equality holds. The
  // provider's offset for index 5 would have been 0.625.
  const NativeFsrPixelJitter local = NativeFsrJitter(5, 18);
  EXPECT_EQ(upscaler.JitterOffset(5).x, local.x);
  EXPECT_EQ(upscaler.JitterOffset(5).y, local.y);
}

void NativeFsrUpscalerTest::AFailedTextureLeavesNoContext() {
  NativeFsrUpscaler upscaler(&api_);
  // By the third texture the context and two textures exist, so Prepare has something to undo.
  backend_->fail_at = 3;
  std::string error;
  EXPECT_FALSE(Prepare(upscaler, 64, 32, 64, 32, kRgba8, &error));
  EXPECT_EQ(error, "FSR texture creation failed");
  EXPECT_FALSE(upscaler.HasContext());
  EXPECT_EQ(upscaler.Output(), nullptr);
  // Destroyed within the failing call, without the sixteen-call wait of a replaced context.
  EXPECT_EQ(library.destroyed.size(), 1u);
  backend_->fail_at = 0;
  // The sizes and format are the ones that just failed. They must not have been remembered as
  // current, or this call would take them as unchanged and make nothing.
  EXPECT_TRUE(Prepare(upscaler, 64, 32, 64, 32, kRgba8, &error)) << error;
  EXPECT_EQ(library.created.size(), 2u) << "the next Prepare starts over";
}

void NativeFsrUpscalerTest::DispatchRecordsTheUpscaleThroughTheRawPass() {
  NativeFsrUpscaler upscaler(&api_);
  ASSERT_TRUE(Prepare(upscaler, 32, 16, 64, 32));
  NativeFsrDispatchInputs inputs;
  inputs.jitter_x = 0.25f;
  inputs.jitter_y = -0.125f;
  inputs.motion_vector_scale_x = 32.0f;
  inputs.motion_vector_scale_y = 16.0f;
  // Sharpness and frame time both lie outside the accepted range on purpose: 3.0 has to arrive as
  // 1.0 and 0.01 as 0.1. The second dispatch tries the upper end of the frame time, where 500
  // becomes 200.
  inputs.sharpness = 3.0f;
  inputs.frame_time_delta = 0.01f;
  inputs.reset = true;
  inputs.camera = {0.5f, 900.0f, 1.1f, true};
  ASSERT_EQ(DispatchOnce(upscaler, inputs), "none");
  ASSERT_EQ(library.upscales.size(), 1u);
  EXPECT_TRUE(library.reactives.empty());
  // Refers into the vector, so it is good only until the next dispatch appends to it; all checks
  // on it come before the second DispatchOnce.
  const NativeFfxDispatchUpscale& sent = library.upscales[0];
  EXPECT_NE(sent.command_list, nullptr);
  EXPECT_EQ(sent.colour.resource, colour_);
  // The inputs are described in state 4 and whatever the pass writes in state 2: the output here,
  // the reactive mask further down. An input left out keeps state 4 with a null resource.
  EXPECT_EQ(sent.colour.state, 4u);
  EXPECT_EQ(sent.colour.description.type, 2u);
  // FidelityFX numbers its formats differently from DXGI: the colour texture was created with DXGI
  // format 10 and arrives as 4.
  EXPECT_EQ(sent.colour.description.format, 4u);
  EXPECT_EQ(sent.colour.description.width, 32u);
  EXPECT_EQ(sent.colour.description.height, 16u);
  EXPECT_EQ(sent.colour.description.mip_count, 1u);
  EXPECT_EQ(sent.depth.resource, depth_);
  // A sampled depth target is made typeless: R32_TYPELESS, read-only usage.
  EXPECT_EQ(sent.depth.description.format, 37u);
  EXPECT_EQ(sent.depth.description.usage, 0u);
  EXPECT_EQ(sent.depth.state, 4u);
  // The inputs name no motion vectors, so the upscaler has to supply a texture of its own instead
  // of passing null.
  EXPECT_NE(sent.motion_vectors.resource, nullptr) << "the zero motion vectors";
  EXPECT_EQ(sent.motion_vectors.description.format, 18u);
  EXPECT_EQ(sent.exposure.resource, nullptr);
  EXPECT_EQ(sent.exposure.state, 4u);
  EXPECT_EQ(sent.reactive.resource, nullptr);
  EXPECT_EQ(sent.output.state, 2u);
  EXPECT_EQ(sent.output.description.usage, 2u) << "compute-writable";
  EXPECT_EQ(sent.output.description.width, 64u);
  EXPECT_EQ(sent.jitter_offset.x, 0.25f);
  EXPECT_EQ(sent.jitter_offset.y, -0.125f);
  EXPECT_EQ(sent.motion_vector_scale.x, 32.0f);
  EXPECT_EQ(sent.render_size.width, 32u);
  EXPECT_EQ(sent.upscale_size.height, 32u);
  EXPECT_TRUE(sent.enable_sharpening);
  EXPECT_EQ(sent.sharpness, 1.0f);
  EXPECT_EQ(sent.frame_time_delta, 0.1f);
  EXPECT_EQ(sent.pre_exposure, 1.0f);
  EXPECT_TRUE(sent.reset);
  EXPECT_EQ(sent.camera_near, 0.5f);
  EXPECT_EQ(sent.camera_far, 900.0f);
  EXPECT_EQ(sent.camera_fov_vertical, 1.1f);
  EXPECT_EQ(sent.view_space_to_meters, 1.0f);
  EXPECT_EQ(upscaler.Counters().dispatches, 1u);
  EXPECT_EQ(upscaler.Counters().reset_dispatches, 1u);

  inputs.sharpness = 0.0f;
  inputs.frame_time_delta = 500.0f;
  inputs.reset = false;
  inputs.reactive = true;
  ASSERT_EQ(DispatchOnce(upscaler, inputs), "none");
  ASSERT_EQ(library.reactives.size(), 1u);
  const NativeFfxDispatchReactive& reactive = library.reactives[0];
  EXPECT_EQ(reactive.flags, 0xDu);
  EXPECT_EQ(reactive.cutoff_threshold, 0.2f);
  EXPECT_EQ(reactive.binary_value, 0.9f);
  // DispatchOnce has replaced colour_ with the texture of this second call, so the first call's
  // colour would not match.
  EXPECT_EQ(reactive.colour_before_upscale.resource, colour_);
  EXPECT_EQ(reactive.output_reactive.state, 2u);
  // at() throws if the second upscale was never recorded, where plain indexing would read past the
  // end.
  const NativeFfxDispatchUpscale& second = library.upscales.at(1);
  EXPECT_FALSE(second.enable_sharpening);
  EXPECT_EQ(second.sharpness, 0.0f);
  EXPECT_EQ(second.frame_time_delta, 200.0f);
  EXPECT_EQ(second.reactive.resource, reactive.output_reactive.resource) << "the mask the reactive pass made";
  EXPECT_EQ(upscaler.Counters().reactive_dispatches, 1u);
}

void NativeFsrUpscalerTest::DispatchFailures() {
  NativeFsrUpscaler upscaler(&api_);
  // Unlike DispatchOnce it makes no textures, so it also works before Prepare and with inputs
  // missing.
  const auto refusal = [&](const NativeFsrDispatchInputs& inputs) {
    std::string error = "none";
    backend().BeginFrame();
    try {
      upscaler.Dispatch(backend(), backend().Recorder(0), inputs);
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    backend().Submit();
    return error;
  };
  // Context and inputs are both missing here, and the message names the context, so that is
  // checked first.
  EXPECT_EQ(refusal({}), "FSR dispatch without a prepared context");
  ASSERT_TRUE(Prepare(upscaler, 16, 16, 16, 16));
  EXPECT_EQ(refusal({}), "FSR dispatch needs colour and depth");
  NativeFsrUpscaler other(&api_);
  ASSERT_TRUE(other.Prepare(*backend_, 16, 16, 16, 16, kRgba8));
  // Carries a D3D12 name, so the name alone gives no ground for the refusal. The recorder still
  // comes from the real back end, which is the one whose frame is opened and submitted.
  testing::FakeRenderBackend stranger("d3d12");
  backend().BeginFrame();
  EXPECT_THROW(other.Dispatch(stranger, backend().Recorder(0), {}), std::runtime_error) << "not its back end";
  backend().Submit();
  EXPECT_EQ(DispatchOnce(upscaler, {}, false), "FSR needs the scene depth sampled (qel_native_scene_depth_srv)");
  // Stays set for the rest of the case. In the last dispatch both results are failures, 6 for the
  // mask and 5 for the upscale, and the mask's is the one reported.
  library.upscale_result = 5;
  EXPECT_EQ(DispatchOnce(upscaler, {}), "ffxDispatch(upscale) returned 5");
  library.reactive_result = 6;
  NativeFsrDispatchInputs reactive;
  reactive.reactive = true;
  EXPECT_EQ(DispatchOnce(upscaler, reactive), "ffxDispatch(GENERATEREACTIVEMASK) returned 6");
  EXPECT_EQ(library.upscales.back().reactive.resource, nullptr) << "a failed mask is not used";
  EXPECT_EQ(upscaler.Counters().dispatches, 0u) << "failures count nothing";
}

// The cases share one TEST_F, for which GoogleTest calls SetUp just once, so each block calls it
// again. SCOPED_TRACE puts the case's name into its failures. A failed ASSERT returns only from
// the case's own function, so the blocks after it still run.
TEST_F(NativeFsrUpscalerTest, Prepare) {
  {
    SCOPED_TRACE("PrepareMakesTheContextAndItsTextures");
    SetUp();
    PrepareMakesTheContextAndItsTextures();
  }
  {
    SCOPED_TRACE("RefusedSizesAndBackEnds");
    SetUp();
    RefusedSizesAndBackEnds();
  }
  {
    SCOPED_TRACE("ANewFormatRetiresTheOldContextForSixteenCalls");
    SetUp();
    ANewFormatRetiresTheOldContextForSixteenCalls();
  }
  {
    SCOPED_TRACE("AFailedPhaseQueryUsesTheLocalJitter");
    SetUp();
    AFailedPhaseQueryUsesTheLocalJitter();
  }
  {
    SCOPED_TRACE("AFailedTextureLeavesNoContext");
    SetUp();
    AFailedTextureLeavesNoContext();
  }
}

// The order of the blocks doesn't matter, because SetUp clears the failure results that
// DispatchFailures leaves in the library.
TEST_F(NativeFsrUpscalerTest, Dispatch) {
  {
    SCOPED_TRACE("DispatchRecordsTheUpscaleThroughTheRawPass");
    SetUp();
    DispatchRecordsTheUpscaleThroughTheRawPass();
  }
  {
    SCOPED_TRACE("DispatchFailures");
    SetUp();
    DispatchFailures();
  }
}

}  // namespace
}  // namespace qel::native
