/*
 * Tests the hand-off that copies a finished frame into a snapshot and lends it to a consumer,
 * first as an object of its own and then through the bridge's entry points. Publish takes the
 * copy, and Visit passes it on with its sequence number, kind and gamma. VisitContext lends the
 * bare context and puts the renderer's state back afterwards. A refused publication also withdraws
 * the frame before it. CanShare decides which results to expect where the device lacks shared
 * handles or fences. Tests on the bridge hold its lock while they change it and leave its scope
 * before they consume.
 */
#include <gtest/gtest.h>

#include <new>

#include <d3d11_4.h>
#include <dxgi1_2.h>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/presentation/native_frame_handoff.h"
#include "native_handoff_test_support.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;
using test::ErrorOf;
using test::Rgba;

// NT handles for textures and ID3D11Device5 fences; Wine 8 has neither.
bool CanShare(ID3D11Device* device, ID3D11DeviceContext* context) {
  // Each interface is only asked for, and failure of one is enough for false. The tests then
  // expect a frame without handles instead of being skipped.
  ComPtr<ID3D11Device5> device5;
  ComPtr<ID3D11DeviceContext4> context4;
  ComPtr<ID3D11Texture2D> texture = test::MakeTexture(device, 1, 1);
  ComPtr<IDXGIResource1> resource;
  return SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&device5))) &&
         SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(&context4))) && SUCCEEDED(texture.As(&resource));
}

TEST(NativeFrameHandoffTest, RefusesContextsThatAreNotTheDevicesImmediateOne) {
  test::TestDevice a = test::MakeTestDevice();
  test::TestDevice b = test::MakeTestDevice();
  ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_HRESULT_SUCCEEDED(a.device->CreateDeferredContext(0, &deferred));
  struct Case {
    ID3D11Device* device;
    ID3D11DeviceContext* context;
  };
  // The three contexts are another device's immediate one, the right device's deferred one, and
  // none at all. The constructor gives the same message for each.
  for (const Case& c :
       {Case{a.device.Get(), b.context.Get()}, Case{a.device.Get(), deferred.Get()}, Case{a.device.Get(), nullptr}}) {
    EXPECT_EQ(ErrorOf([&] { NativeFrameHandoff handoff(c.device, c.context); }),
              "native frame handoff requires matching D3D11.1 immediate context");
  }
}

TEST(NativeFrameHandoffTest, NothingIsVisitedBeforeTheFirstPublication) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  // With no frame the answer is false before the consumer is looked at, so even an empty one does
  // not throw here.
  EXPECT_FALSE(handoff.Visit(NativeFrameConsumer{}));
  EXPECT_EQ(handoff.SharedFrame().texture_handle, nullptr);
  // VisitContext needs no published frame, so it gets as far as the consumer and refuses the empty
  // one.
  EXPECT_EQ(ErrorOf([&] { handoff.VisitContext(NativeContextConsumer{}); }), "native context consumer is empty");
}

TEST(NativeFrameHandoffTest, PublishedFrameIsACopyTheConsumerReads) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  ComPtr<ID3D11Texture2D> scene = test::MakeTexture(d.device.Get(), 8, 4);
  const Rgba colour{32, 128, 224, 255};
  test::Clear(d.device.Get(), d.context.Get(), scene.Get(), colour);
  // The mode is an arbitrary mark to recognise in the consumer, showing that the gamma travels
  // with its frame.
  NativeDisplayGamma gamma;
  gamma.mode = 3;
  handoff.Publish(scene.Get(), NativeFrameKind::Movie, &gamma);
  // Overwriting the source afterwards must not reach the snapshot.
  test::Clear(d.device.Get(), d.context.Get(), scene.Get(), Rgba{0, 0, 0, 0});

  // Now that a frame exists, the same empty consumer that was ignored before the first publication
  // is an error.
  EXPECT_EQ(ErrorOf([&] { handoff.Visit(NativeFrameConsumer{}); }), "native frame consumer is empty");
  // The expectations in the lambda prove nothing if it is never called, so the call itself is
  // recorded too.
  bool visited = false;
  EXPECT_TRUE(handoff.Visit([&](ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView& view,
                                std::uint64_t sequence, NativeFrameKind kind, const NativeDisplayGamma* seen) {
    visited = true;
    EXPECT_EQ(&device, d.device.Get());
    EXPECT_EQ(&context, d.context.Get());
    EXPECT_EQ(sequence, 1u);
    EXPECT_EQ(kind, NativeFrameKind::Movie);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->mode, 3u);
    // The view's resource is the snapshot and not the scene texture, which by now holds zeros.
    // Finding the first colour in it proves the copy.
    ComPtr<ID3D11Resource> snapshot;
    view.GetResource(&snapshot);
    for (const Rgba& pixel : test::ReadPixels(&device, &context, snapshot.Get())) EXPECT_EQ(pixel, colour);
  }));
  EXPECT_TRUE(visited);

  // The sequence counts publications, and the null gamma has to replace the earlier one: mode 3
  // must not stick to this frame.
  handoff.Publish(scene.Get(), NativeFrameKind::Scene, nullptr);
  EXPECT_TRUE(handoff.Visit([&](ID3D11Device&, ID3D11DeviceContext&, ID3D11ShaderResourceView&, std::uint64_t sequence,
                                NativeFrameKind kind, const NativeDisplayGamma* seen) {
    EXPECT_EQ(sequence, 2u);
    EXPECT_EQ(kind, NativeFrameKind::Scene);
    EXPECT_EQ(seen, nullptr);
  }));
}

// Each case differs from the accepted texture in one property: format, mip count, device or being
// there at all.
TEST(NativeFrameHandoffTest, RefusedPublicationsLeaveTheHandoffUnpublished) {
  test::TestDevice d = test::MakeTestDevice();
  test::TestDevice other = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  ComPtr<ID3D11Texture2D> good = test::MakeTexture(d.device.Get(), 4, 4);
  struct Case {
    const char* name;
    ComPtr<ID3D11Texture2D> texture;
  };
  const Case cases[] = {
      {"half float",
       test::MakeTexture(d.device.Get(), 4, 4, D3D11_BIND_SHADER_RESOURCE, DXGI_FORMAT_R16G16B16A16_FLOAT)},
      {"mip chain", test::MakeTexture(d.device.Get(), 4, 4, D3D11_BIND_SHADER_RESOURCE, DXGI_FORMAT_R8G8B8A8_UNORM, 3)},
      {"other device", test::MakeTexture(other.device.Get(), 4, 4)},
      {"none", nullptr},
  };
  for (const Case& c : cases) {
    // A good frame is published anew in each round, so the checks below show that the refusal
    // withdrew it and not that none was there.
    handoff.Publish(good.Get(), NativeFrameKind::Scene, nullptr);
    EXPECT_EQ(ErrorOf([&] { handoff.Publish(c.texture.Get(), NativeFrameKind::Scene, nullptr); }),
              "native frame publication requires same-device single-level RGBA8 surface")
        << c.name;
    EXPECT_FALSE(handoff.Published()) << c.name;
    // An empty consumer would throw if a frame were still published, so the plain false confirms
    // the withdrawal a second way.
    EXPECT_FALSE(handoff.Visit(NativeFrameConsumer{})) << c.name;
  }
}

// Publishes one size twice and then another, and follows both the snapshot's size and the handles
// given to other devices.
TEST(NativeFrameHandoffTest, ANewSizeRecreatesTheSnapshot) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  const bool shares = CanShare(d.device.Get(), d.context.Get());
  struct Case {
    UINT width;
    UINT height;
  };
  HANDLE fence = nullptr;
  std::uint64_t last_value = 0;
  for (const Case& c : {Case{16, 8}, Case{16, 8}, Case{32, 20}}) {
    ComPtr<ID3D11Texture2D> scene = test::MakeTexture(d.device.Get(), c.width, c.height);
    handoff.Publish(scene.Get(), NativeFrameKind::Scene, nullptr);
    handoff.Visit([&](ID3D11Device&, ID3D11DeviceContext&, ID3D11ShaderResourceView& view, std::uint64_t,
                      NativeFrameKind, const NativeDisplayGamma*) {
      ComPtr<ID3D11Resource> resource;
      view.GetResource(&resource);
      ComPtr<ID3D11Texture2D> snapshot;
      ASSERT_HRESULT_SUCCEEDED(resource.As(&snapshot));
      D3D11_TEXTURE2D_DESC desc{};
      snapshot->GetDesc(&desc);
      EXPECT_EQ(desc.Width, c.width);
      EXPECT_EQ(desc.Height, c.height);
      // Equality, not a bit test: the snapshot must be readable by shaders and carry no other
      // binding, whatever the scene texture had.
      EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
    });
    const NativeCrossDeviceFrame shared = handoff.SharedFrame();
    if (!shares) {
      // Without NT handles the snapshot serves only its own device.
      EXPECT_EQ(shared.texture_handle, nullptr);
      EXPECT_EQ(shared.fence_handle, nullptr);
      EXPECT_EQ(shared.format, 0u);
      continue;
    }
    EXPECT_EQ(shared.width, c.width);
    EXPECT_EQ(shared.height, c.height);
    EXPECT_EQ(shared.format, 28u);
    // The first round has no earlier handle to compare with. Later ones expect the same fence even
    // when the size changes, so whoever opened it need not do so again.
    if (fence != nullptr) {
      EXPECT_EQ(shared.fence_handle, fence);
    }
    // The value must rise with each publication, also when the size stays the same, or a waiter
    // could take an old signal for the new frame. Starting from 0 requires the first one to be
    // positive.
    EXPECT_GT(shared.fence_value, last_value);
    fence = shared.fence_handle;
    last_value = shared.fence_value;
  }
}

TEST(NativeFrameHandoffTest, SharedImportNeedsHandlesAndSharedFences) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  ComPtr<ID3D11Texture2D> scene = test::MakeTexture(d.device.Get(), 4, 4);
  // Puts a frame in place, so that the first refused import has something to withdraw.
  handoff.Publish(scene.Get(), NativeFrameKind::Scene, nullptr);
  // An event is a real kernel handle, but neither a texture nor a fence. It passes for a handle
  // until something tries to open it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    NativeCrossDeviceFrame frame;
  };
  // In turn: an empty frame, one whose second handle is null, and one with both handles but 0 as
  // the value that follows them.
  const Case cases[] = {{{}}, {{event, nullptr, 1, 4, 4, 28}}, {{event, event, 0, 4, 4, 28}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { handoff.PublishShared(c.frame, NativeFrameKind::Scene, nullptr); }),
              "native shared frame import failed");
    EXPECT_FALSE(handoff.Published());
  }
  if (!CanShare(d.device.Get(), d.context.Get())) {
    // Wine 8: even well-formed handles stop here, the device has no fences.
    EXPECT_EQ(ErrorOf([&] {
                handoff.PublishShared({event, event, 1, 4, 4, 28}, NativeFrameKind::Scene, nullptr);
              }),
              "native shared frame import failed");
  } else {
    // With sharing available the frame passes the first checks and fails when the texture is
    // opened. rfind with position 0 can match only at the start, so the text after the colon is
    // free to vary.
    EXPECT_EQ(ErrorOf([&] {
                handoff.PublishShared({event, event, 1, 4, 4, 28}, NativeFrameKind::Scene, nullptr);
              }).rfind("native shared frame texture import failed: ", 0),
              0u);
  }
  CloseHandle(event);
}

// The consumer's state is private: it starts cleared and the renderer's own
// bindings come back afterwards, also when the consumer throws.
TEST(NativeFrameHandoffTest, AConsumerThatThrowsLeavesThePreviousStateRestored) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameHandoff handoff(d.device.Get(), d.context.Get());
  ComPtr<ID3D11Texture2D> target = test::MakeTexture(d.device.Get(), 4, 4);
  ComPtr<ID3D11RenderTargetView> view = test::TargetView(d.device.Get(), target.Get());
  // Four different numbers, so that a swapped or default field would show in the comparison at the
  // end.
  const D3D11_VIEWPORT renderer{1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 1.0f};
  d.context->RSSetViewports(1, &renderer);
  d.context->OMSetRenderTargets(1, view.GetAddressOf(), nullptr);

  // Asks the context itself, which is the one lent to the consumer, so it sees whichever state is
  // current at the moment of the call. The ComPtr releases the reference the getter adds.
  const auto bound_views = [&] {
    ComPtr<ID3D11RenderTargetView> bound;
    d.context->OMGetRenderTargets(1, &bound, nullptr);
    return bound;
  };
  // With a null array the call reports how many viewports are bound, and none are expected in a
  // cleared state.
  const auto bound_viewports = [&] {
    UINT count = 0;
    d.context->RSGetViewports(&count, nullptr);
    return count;
  };
  // First checks that nothing of the renderer's is bound, then binds state of its own that would
  // show up afterwards if it leaked.
  const auto consumer = [&](ID3D11Device&, ID3D11DeviceContext& context) {
    EXPECT_EQ(bound_views(), nullptr);
    EXPECT_EQ(bound_viewports(), 0u);
    const D3D11_VIEWPORT own{0.0f, 0.0f, 9.0f, 9.0f, 0.0f, 1.0f};
    context.RSSetViewports(1, &own);
    context.OMSetRenderTargets(1, view.GetAddressOf(), nullptr);
  };
  // One ordinary visit comes first. The throwing visit runs the same checks again, so it also
  // proves that the first left nothing behind.
  handoff.VisitContext(consumer);
  EXPECT_EQ(ErrorOf([&] {
              handoff.VisitContext([&](ID3D11Device& device, ID3D11DeviceContext& context) {
                consumer(device, context);
                throw std::runtime_error("consumer failed");
              });
            }),
            "consumer failed");
  // The consumer bound this very view too, so the viewport, which it set to 9 x 9, is what tells
  // restored state from leaked state.
  EXPECT_EQ(bound_views(), view);
  UINT count = 1;
  D3D11_VIEWPORT seen{};
  d.context->RSGetViewports(&count, &seen);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(seen.Width, renderer.Width);
  EXPECT_EQ(seen.TopLeftY, renderer.TopLeftY);
  // The private state is left cleared for the next consumer.
  handoff.VisitContext([&](ID3D11Device&, ID3D11DeviceContext&) { EXPECT_EQ(bound_views(), nullptr); });
}

TEST(NativeBridgeHandoffTest, EntryPointsReachTheBridgesHandoff) {
  Bridge& bridge = BridgeInstance();
  NativeCrossDeviceFrame frame;
  // 7 is a value no call here would produce, so finding it again shows that the failed query did
  // not write to the count.
  std::uint64_t count = 7;
  {
    BridgeLock lock(bridge);
    // The bridge is shared by the tests of this process, and one of them may have left a hand-off
    // behind.
    ResetBridgeFrameHandoffLocked(bridge);
  }
  EXPECT_FALSE(ConsumePresentedContextLocked([](ID3D11Device&, ID3D11DeviceContext&) { FAIL(); }));
  EXPECT_FALSE(ConsumePresentedFrameLocked(NativeFrameConsumer{}));
  EXPECT_FALSE(PublishedSharedFrameLocked(frame, count));
  EXPECT_EQ(count, 7u);

  test::TestDevice d = test::MakeTestDevice();
  ComPtr<ID3D11Texture2D> scene = test::MakeTexture(d.device.Get(), 4, 4);
  {
    BridgeLock lock(bridge);
    EXPECT_EQ(ErrorOf([&] { EnsureBridgeFrameHandoffLocked(bridge); }),
              "the native bridge has no D3D11 device for frame hand-off");
    ID3D11Device* device = d.device.Get();
    ID3D11DeviceContext* context = d.context.Get();
    // The bridge's shared_ptr gives back one COM reference through its deleter. This AddRef
    // supplies it, as the references held by d are released separately.
    device->AddRef();
    context->AddRef();
    bridge.d3d11_device = std::shared_ptr<ID3D11Device>(device, [](ID3D11Device* p) { p->Release(); });
    bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(context, [](ID3D11DeviceContext* p) { p->Release(); });
    // The same call threw above for want of a device, and with device and context set it creates
    // the hand-off that the publication uses.
    EnsureBridgeFrameHandoffLocked(bridge);
    NativeDisplayGamma gamma;
    gamma.mode = 1;
    // Publishing takes no gamma argument. The consumer below sees mode 1, so the captured value is
    // what goes with the frame.
    bridge.captured_gamma = gamma;
    PublishBridgeFrameLocked(bridge, scene.Get(), NativeFrameKind::Scene);
  }
  EXPECT_TRUE(ConsumePresentedContextLocked([](ID3D11Device&, ID3D11DeviceContext&) {}));
  std::uint64_t sequence = 0;
  EXPECT_TRUE(ConsumePresentedFrameLocked([&](ID3D11Device&, ID3D11DeviceContext&, ID3D11ShaderResourceView&,
                                              std::uint64_t seen, NativeFrameKind, const NativeDisplayGamma* g) {
    sequence = seen;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mode, 1u);
  }));
  EXPECT_EQ(sequence, 1u);
  // Whether a shared frame can be had depends on the device, but the count is 1 in both outcomes
  // once something has been published.
  EXPECT_EQ(PublishedSharedFrameLocked(frame, count), CanShare(d.device.Get(), d.context.Get()));
  EXPECT_EQ(count, 1u);

  BridgeLock lock(bridge);
  // The hand-off was built on this device and context, so it goes before them. Clearing all four
  // leaves the shared bridge without a device, as the start of this test expects it.
  ResetBridgeFrameHandoffLocked(bridge);
  bridge.captured_gamma.reset();
  bridge.d3d11_context.reset();
  bridge.d3d11_device.reset();
}

// The hand-off is the bridge's own: a bridge made later in the same storage,
// after one that went without shutdown, finds none of its predecessor's.
TEST(NativeBridgeHandoffTest, ABridgeInTheStorageOfAnEarlierOneFindsNoHandoff) {
  test::TestDevice d = test::MakeTestDevice();
  // Placement new needs storage aligned for Bridge. Using it twice gives both bridges the same
  // address, so a hand-off looked up by address would be found again by the second.
  alignas(Bridge) unsigned char storage[sizeof(Bridge)];
  Bridge* first = new (storage) Bridge();
  {
    // The lock refers to the bridge, so its scope has to close before the destructor is called by
    // hand below.
    BridgeLock lock(*first);
    ID3D11Device* device = d.device.Get();
    ID3D11DeviceContext* context = d.context.Get();
    device->AddRef();
    context->AddRef();
    first->d3d11_device = std::shared_ptr<ID3D11Device>(device, [](ID3D11Device* p) { p->Release(); });
    first->d3d11_context =
        std::shared_ptr<ID3D11DeviceContext>(context, [](ID3D11DeviceContext* p) { p->Release(); });
    EnsureBridgeFrameHandoffLocked(*first);
    ASSERT_NE(BridgeFrameHandoffLocked(*first), nullptr);
  }
  // No reset is called first: the destructor alone has to do away with the hand-off.
  first->~Bridge();
  Bridge* second = new (storage) Bridge();
  {
    BridgeLock lock(*second);
    EXPECT_EQ(BridgeFrameHandoffLocked(*second), nullptr);
  }
  second->~Bridge();
}

// The "d3d11" scene back end renders on the bridge's own device: its output
// reaches the window side as a copy on the one immediate context.
TEST(NativeBridgeHandoffTest, TheD3D11SceneOutputIsPublishedAsACopy) {
  test::TestDevice d = test::MakeTestDevice();
  test::BridgeDevice shared(d);
  // The back end works on the same device and context as the bridge, so its target can be copied
  // without shared handles.
  std::unique_ptr<NativeRenderBackend> backend = AdoptNativeD3D11Backend(d.device.Get(), d.context.Get());
  NativeBackendTextureDesc desc;
  desc.width = 16;
  desc.height = 8;
  desc.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.render_target = true;
  desc.sampled = true;
  std::unique_ptr<NativeBackendRenderTarget> target = backend->CreateRenderTarget(desc);
  backend->BeginFrame();
  backend->Recorder(0).ClearColor(*target, {0.0f, 1.0f, 0.0f, 1.0f});
  // Submit has to come before the publication, so that the clear precedes the copy on the shared
  // immediate context.
  backend->Submit();

  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    // An empty output is no frame.
    PublishSceneOutputLocked(bridge, NativeSceneOutput{target.get(), 28, nullptr, 0, 0, 8}, NativeFrameKind::Scene);
    // The hand-off itself must exist by now, since it is dereferenced, but the output of width 0
    // has put no frame in it. The next call differs only in its width of 16.
    EXPECT_FALSE(BridgeFrameHandoffLocked(bridge)->Published());
    PublishSceneOutputLocked(bridge, NativeSceneOutput{target.get(), 28, nullptr, 0, 16, 8}, NativeFrameKind::Scene);
  }
  std::vector<Rgba> pixels;
  EXPECT_TRUE(ConsumePresentedFrameLocked([&](ID3D11Device& device, ID3D11DeviceContext& context,
                                              ID3D11ShaderResourceView& view, std::uint64_t, NativeFrameKind,
                                              const NativeDisplayGamma*) {
    ComPtr<ID3D11Resource> snapshot;
    view.GetResource(&snapshot);
    pixels = test::ReadPixels(&device, &context, snapshot.Get());
  }));
  // Checked before the loop, which would pass without a single comparison if the consumer had
  // never filled the vector.
  ASSERT_EQ(pixels.size(), 16u * 8u);
  for (const Rgba& pixel : pixels) EXPECT_EQ(pixel, (Rgba{0, 255, 0, 255}));
}

}  // namespace
}  // namespace qel::native
